/*
 * Saves a package's placed transactions as one binary index file and loads them back only while
 * the package is unchanged and the file is intact. Writing goes from the head through the padded
 * path to the checksummed contents, and reading has to take the same pieces in the same order. A
 * PackageStamp ties the file to one state of the package: it is copied into the head on writing
 * and compared on reading before any array is loaded. Both directions try the place beside the
 * package first and the user data folder second. A refused file or a failed write comes back as an
 * empty optional.
 */
#include "market/points_index.hpp"

#include "core/folders.hpp"
#include "core/platform.hpp"
#include "core/safe_write.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <type_traits>

namespace fs = std::filesystem;

namespace meridora::market {

namespace {

// Fills all 16 bytes with no terminating zero, so it is compared with memcmp over its size, not as
// a C string.
constexpr char MAGIC[16] = {'M', 'E', 'R', 'I', 'D', 'O', 'R', 'A', '-', 'I', 'N', 'D', 'E', 'K', 'S', '\n'};
// Read back as another number on a machine of the other byte order: refused there.
constexpr std::uint32_t ORDER_MARK = 0x01020304;
constexpr const char* SUFFIX = ".meridora-index";
// No table or column name comes near this; a longer one is damage.
constexpr std::uint64_t LONGEST_NAME = 4096;

// Boxes are written and read as raw memory, so their size and layout are part of the file format.
static_assert(sizeof(PlacedRows::FloatBox) == 16 && std::is_trivially_copyable_v<PlacedRows::FloatBox>);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Bytes that bring n up to a multiple of 8: 13 gives 3, 16 gives 0. The outer remainder turns the
// 8 of an exact multiple into 0.
std::size_t padding(std::size_t n) { return (8 - n % 8) % 8; }

// Over the contents as 64-bit words, each piece zero-padded to a whole word:
// cheap beside the reading, and any changed byte changes it.
struct Checksum {
    std::uint64_t h = 0x6A09E667F3BCC909ull;
    // Xor, multiplication by an odd constant and the xor-shift can each be undone, so two streams
    // that differ in a single word cannot end in the same sum.
    void word(std::uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 31;
    }
    void add(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            // Copied because the data need not be aligned for a 64-bit read. Words are taken in
            // native byte order, which holds because ORDER_MARK refuses files from the other
            // order.
            std::memcpy(&w, p + i, 8);
            word(w);
        }
        if (i < n) {
            std::uint64_t w = 0;
            std::memcpy(&w, p + i, n - i);
            word(w);
        }
    }
};

// Failure sticks: after one short write nothing more goes to the file, though the byte count and
// checksum run on. The totals describe the file only while ok() is true.
class Writer {
public:
    explicit Writer(std::FILE* f) : f_(f) {}
    void piece(const void* data, std::size_t n) {
        static const char zeros[8] = {};
        ok_ = ok_ && (n == 0 || std::fwrite(data, 1, n, f_) == n) &&
              (padding(n) == 0 || std::fwrite(zeros, 1, padding(n), f_) == padding(n));
        sum_.add(data, n);
        bytes_ += n + padding(n);
    }
    void u64(std::uint64_t v) { piece(&v, 8); }
    // The length goes first as a word of its own: it lets the reader limit its allocation, and it
    // separates texts that zero padding alone would make equal in the checksum.
    void text(const std::string& s) {
        u64(s.size());
        piece(s.data(), s.size());
    }
    template <class T>
    void array(const std::vector<T>& v) {
        u64(v.size());
        piece(v.data(), v.size() * sizeof(T));
    }
    bool ok() const { return ok_; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t checksum() const { return sum_.h; }

private:
    std::FILE* f_;
    Checksum sum_;
    bool ok_ = true;
    std::uint64_t bytes_ = 0;
};

// Reads back what Writer wrote, within a budget of left_ bytes that includes padding. A piece over
// the budget is refused before any read, and after one failure every later call fails too.
class Reader {
public:
    Reader(std::FILE* f, std::uint64_t bytes) : f_(f), left_(bytes) {}
    bool piece(void* data, std::size_t n) {
        const std::uint64_t whole = n + padding(n);
        if (!ok_ || whole > left_) return ok_ = false;
        char pad[8];
        ok_ = (n == 0 || std::fread(data, 1, n, f_) == n) &&
              (padding(n) == 0 || std::fread(pad, 1, padding(n), f_) == padding(n));
        left_ -= whole;
        sum_.add(data, n);
        return ok_;
    }
    bool u64(std::uint64_t& v) { return piece(&v, 8); }
    bool text(std::string& s) {
        std::uint64_t n = 0;
        if (!u64(n) || n > LONGEST_NAME) return ok_ = false;
        s.resize(n);
        return piece(s.data(), n);
    }
    // A length that the rest of the file cannot hold is damage, never an allocation.
    template <class T>
    bool array(std::vector<T>& v) {
        std::uint64_t n = 0;
        // Dividing avoids the overflow that multiplying a damaged count could cause. With 40 bytes
        // left after the count, an array of 64-bit values may hold 5 entries; a count of 6 is
        // refused.
        if (!u64(n) || n > left_ / sizeof(T)) return ok_ = false;
        v.resize(n);
        return piece(v.data(), n * sizeof(T));
    }
    // Unread bytes count as a failure as well, so contents longer than the expected arrays are
    // refused.
    bool done() const { return ok_ && left_ == 0; }
    std::uint64_t checksum() const { return sum_.h; }

private:
    std::FILE* f_;
    std::uint64_t left_;
    Checksum sum_;
    bool ok_ = true;
};

// The fixed head of the file, before the checked contents.
struct Head {
    char magic[16];
    std::uint32_t version, byte_order;
    std::uint64_t size;
    std::int64_t modified;
    std::uint8_t header[104];  // the SQLite header's 100 bytes, padded
    std::uint64_t log_size;
    std::int64_t log_modified;
    std::uint64_t path_bytes;  // the package's full path follows, padded
    std::uint64_t contents_bytes, checksum;
};
// The head is stored as raw memory, so adding, resizing or moving a member changes the format and
// calls for a new POINTS_INDEX_VERSION. A multiple of 8 keeps the path and contents on 8-byte
// offsets.
static_assert(std::is_trivially_copyable_v<Head> && sizeof(Head) % 8 == 0);

// Names the package the same way on writing and reading: "a/../b.gpkg" and "b.gpkg" give one text.
// Normalising is purely lexical, so symbolic links are not resolved. If no absolute path can be
// had, the path is used as given.
std::string full_path_text(const fs::path& package) {
    std::error_code ec;
    fs::path full = fs::absolute(package, ec);
    return path_text((ec ? package : full).lexically_normal());
}

// Whether the contents read hang together: every row of every table belongs to
// exactly one transaction, every number points inside its array. Fills each
// table's `tx`.
bool coherent(PlacedRows& p) {
    const std::size_t count = p.keys.size();
    // The sizes come first because the lines below index by them; with no transactions, `first`
    // must still hold its single 0.
    if (p.first.size() != count + 1 || p.boxes.size() != count || p.flags.size() != count) return false;
    if (p.first[0] != 0 || p.first[count] != p.rows.size()) return false;
    for (std::size_t t = 0; t < count; ++t) {
        // Offsets must rise strictly, so a transaction without rows is refused: {0, 2, 3} gives
        // two transactions, with rows 0-1 and row 2. The highest flag value is 7, all three bits
        // set.
        if (p.first[t] >= p.first[t + 1] || p.flags[t] > 7) return false;
        if (t && p.keys[t - 1] >= p.keys[t]) return false;
    }
    std::uint64_t total = 0;
    for (auto& table : p.tables) {
        if (table.unreadable.size() != table.rowids.size()) return false;
        for (std::size_t i = 1; i < table.rowids.size(); ++i)
            if (table.rowids[i - 1] >= table.rowids[i]) return false;
        if (std::any_of(table.unreadable.begin(), table.unreadable.end(), [](std::uint8_t u) { return u > 1; }))
            return false;
        // UINT32_MAX marks a row that no transaction has claimed yet.
        table.tx.assign(table.rowids.size(), UINT32_MAX);
        total += table.rowids.size();
    }
    if (total != p.rows.size()) return false;
    for (std::uint32_t t = 0; t < count; ++t)
        for (std::uint32_t i = p.first[t]; i < p.first[t + 1]; ++i) {
            // The table number is in the high 32 bits and the index in the low: 8589934597 is
            // table 2, index 5. Both are checked before use, and a slot already claimed means the
            // row is listed twice.
            const std::uint64_t table = p.rows[i] >> 32, index = p.rows[i] & 0xFFFFFFFFu;
            if (table >= p.tables.size() || index >= p.tables[table].tx.size()) return false;
            std::uint32_t& slot = p.tables[table].tx[index];
            if (slot != UINT32_MAX) return false;
            slot = t;
        }
    return true;  // as many rows as slots, none twice: every slot is filled
}

// Keeps the newest USER_FOLDER_INDEXES indexes in the user data folder.
void prune_user_folder(const fs::path& dir) {
    // Candidates are collected before any is removed, so the folder does not change under the
    // iterator. A file whose time cannot be read is left alone, and a failed removal is ignored.
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        if (name.size() <= std::strlen(SUFFIX) || !name.ends_with(SUFFIX)) continue;
        std::error_code t;
        const auto when = fs::last_write_time(it->path(), t);
        if (!t) found.emplace_back(when, it->path());
    }
    if (found.size() <= USER_FOLDER_INDEXES) return;
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = USER_FOLDER_INDEXES; i < found.size(); ++i) {
        std::error_code rm;
        fs::remove(found[i].second, rm);
    }
}

bool write_file(const fs::path& target, const fs::path& package, const PackageStamp& stamp, const PlacedRows& rows) {
    std::error_code ec;
    // The error is not looked at here: if the folder is missing, opening the temporary file fails
    // and the function returns false.
    fs::create_directories(target.parent_path(), ec);
    remove_stale_temporaries(target.parent_path());
    TemporaryFile temp(target);
    {
        File f(platform::open_file(temp.path(), "wb"));
        if (!f) return false;
        const std::string path = full_path_text(package);
        // Zeroed first, so the 4 bytes of `header` beyond the stamp's 100 have a fixed value.
        Head head{};
        std::memcpy(head.magic, MAGIC, sizeof MAGIC);
        head.version = POINTS_INDEX_VERSION;
        head.byte_order = ORDER_MARK;
        head.size = stamp.size;
        head.modified = stamp.modified;
        std::memcpy(head.header, stamp.header.data(), stamp.header.size());
        head.log_size = stamp.log_size;
        head.log_modified = stamp.log_modified;
        // The length without padding; the reader adds the padding itself.
        head.path_bytes = path.size();
        // The head goes first with the sizes unknown, and again at the end with them.
        if (std::fwrite(&head, sizeof head, 1, f.get()) != 1) return false;
        Writer w(f.get());
        w.piece(path.data(), path.size());
        const std::uint64_t path_bytes = w.bytes();
        // A new Writer restarts the byte count and checksum, so both cover only what follows the
        // path. The file position carries on.
        w = Writer(f.get());
        w.u64(rows.tables.size());
        for (const auto& t : rows.tables) {
            w.text(t.name);
            w.text(t.geometry);
            w.text(t.rtree);
            w.array(t.rowids);
            w.array(t.unreadable);
        }
        w.array(rows.keys);
        w.array(rows.first);
        w.array(rows.boxes);
        w.array(rows.flags);
        w.array(rows.rows);
        if (!w.ok() || path_bytes != path.size() + padding(path.size())) return false;
        head.contents_bytes = w.bytes();
        head.checksum = w.checksum();
        if (std::fseek(f.get(), 0, SEEK_SET) != 0 || std::fwrite(&head, sizeof head, 1, f.get()) != 1) return false;
        // Buffered data may fail to reach the disk only at closing, so the result is checked
        // before the commit. release() keeps the deleter from closing the file a second time.
        if (std::fclose(f.release()) != 0) return false;
    }
    try {
        temp.commit();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

std::uint64_t text_key(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    // Taking each character as unsigned keeps bytes above 127 from being sign-extended, so the key
    // does not depend on whether char is signed. The product wraps modulo 2^64.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::optional<PackageStamp> package_stamp(const fs::path& package) {
    PackageStamp s;
    std::error_code ec;
    s.size = fs::file_size(package, ec);
    if (ec) return std::nullopt;
    s.modified = static_cast<std::int64_t>(fs::last_write_time(package, ec).time_since_epoch().count());
    if (ec) return std::nullopt;
    File f(platform::open_file(package, "rb"));
    if (!f) return std::nullopt;
    // A file shorter than 100 bytes is accepted and the rest of the header stays zero; only
    // reading nothing at all gives no stamp.
    if (std::fread(s.header.data(), 1, s.header.size(), f.get()) == 0) return std::nullopt;
    // In SQLite's write-ahead mode, committed changes can sit in this log while the main file
    // stays as it was, so the log's size and time belong to the stamp.
    fs::path log = package;
    log += "-wal";
    if (fs::exists(log, ec)) {
        s.log_size = fs::file_size(log, ec);
        if (ec) return std::nullopt;
        s.log_modified = static_cast<std::int64_t>(fs::last_write_time(log, ec).time_since_epoch().count());
        if (ec) return std::nullopt;
    }
    return s;
}

fs::path index_beside(const fs::path& package) {
    fs::path p = package;
    p += SUFFIX;
    return p;
}

fs::path index_in_user_folder(const fs::path& package) {
    // Sixteen hexadecimal digits, zero-filled on the left, and the terminator. Two paths with the
    // same hash would share a name; the path stored in the file tells them apart on reading.
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(text_key(full_path_text(package))));
    return app_support_dir() / "indeksy" / (std::string(name) + SUFFIX);
}

std::optional<PlacedRows> read_points_index_file(const fs::path& file, const fs::path& package,
                                                 const PackageStamp& stamp, const std::vector<PlacedTable>& tables) {
    File f(platform::open_file(file, "rb"));
    if (!f) return std::nullopt;
    std::error_code ec;
    const std::uint64_t file_bytes = fs::file_size(file, ec);
    Head head{};
    if (ec || file_bytes < sizeof head || std::fread(&head, sizeof head, 1, f.get()) != 1) return std::nullopt;
    if (std::memcmp(head.magic, MAGIC, sizeof MAGIC) != 0 || head.version != POINTS_INDEX_VERSION ||
        head.byte_order != ORDER_MARK || head.size != stamp.size || head.modified != stamp.modified ||
        std::memcmp(head.header, stamp.header.data(), stamp.header.size()) != 0 || head.log_size != stamp.log_size ||
        head.log_modified != stamp.log_modified || head.path_bytes > LONGEST_NAME)
        return std::nullopt;
    const std::uint64_t path_bytes = head.path_bytes + padding(head.path_bytes);
    // The parts must add up to the file's size exactly, so a cut or extended file is refused
    // early: a 184-byte head, a 13-byte path padded to 16 and 4000 bytes of contents need 4200.
    if (file_bytes != sizeof head + path_bytes + head.contents_bytes) return std::nullopt;
    std::string path(head.path_bytes, '\0');
    // A separate Reader keeps the path out of the contents checksum, as on writing, and leaves the
    // file at the first word of the contents.
    if (!Reader(f.get(), path_bytes).piece(path.data(), path.size())) return std::nullopt;
    // A copy in the user data folder stands for one path only; the one beside
    // the package goes with it wherever it is moved.
    if (file != index_beside(package) && path != full_path_text(package)) return std::nullopt;

    PlacedRows p;
    Reader r(f.get(), head.contents_bytes);
    std::uint64_t count = 0;
    // Compared before the resize, so a damaged count never sets the size of an allocation.
    if (!r.u64(count) || count != tables.size()) return std::nullopt;
    p.tables.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& t = p.tables[i];
        if (!r.text(t.name) || !r.text(t.geometry) || !r.text(t.rtree) || !r.array(t.rowids) ||
            !r.array(t.unreadable))
            return std::nullopt;
        // Order matters as well as names, because `rows` refers to tables by their position.
        if (t.name != tables[i].name || t.geometry != tables[i].geometry || t.rtree != tables[i].rtree)
            return std::nullopt;
    }
    if (!r.array(p.keys) || !r.array(p.first) || !r.array(p.boxes) || !r.array(p.flags) || !r.array(p.rows))
        return std::nullopt;
    // coherent() runs last, on contents whose checksum already matches. It is also what fills each
    // table's `tx`, so it cannot be dropped as a mere check.
    if (!r.done() || r.checksum() != head.checksum || !coherent(p)) return std::nullopt;
    return p;
}

std::optional<PlacedRows> read_points_index(const fs::path& package, const PackageStamp& stamp,
                                            const std::vector<PlacedTable>& tables) {
    // A missing, outdated or damaged file here is no final answer: the user data folder may still
    // hold an index that fits the stamp.
    if (auto p = read_points_index_file(index_beside(package), package, stamp, tables)) return p;
    try {
        const fs::path other = index_in_user_folder(package);
        std::error_code ec;
        if (fs::exists(other, ec)) return read_points_index_file(other, package, stamp, tables);
    } catch (const std::exception&) {
        // No user data folder: no index there either.
    }
    return std::nullopt;
}

std::optional<fs::path> write_points_index(const fs::path& package, const PackageStamp& stamp,
                                           const PlacedRows& rows) {
    const fs::path beside = index_beside(package);
    try {
        if (write_file(beside, package, stamp, rows)) return beside;
    } catch (const std::exception&) {
        // A folder that takes no file: the user data folder instead.
    }
    try {
        const fs::path other = index_in_user_folder(package);
        if (!write_file(other, package, stamp, rows)) return std::nullopt;
        // Done only once the new index is in place, so that it counts among those kept.
        prune_user_folder(other.parent_path());
        return other;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace meridora::market
