/*
 * Finds the transactions of an analysed set that lie within a radius of a property, with their
 * addresses, features and price figures. Opening TransactionPoints groups the rows of the indexed
 * tables by a 64-bit transaction key and joins their R*Tree boxes, or takes this from a kept
 * index; a search then narrows by those boxes and measures the few left from their geometry blobs.
 * ComparablesFinder matches the hits with the analysis by the same key and builds the result,
 * which ticking, adding and excluding later change, with the figures recomputed after each change.
 * The prepared statements and blob handles are shared by the searches, so one TransactionPoints
 * serves one call at a time.
 */
#include "market/comparables.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/memory.hpp"
#include "core/read_lock.hpp"
#include "core/rtree_pack.hpp"
#include "core/split.hpp"
#include "core/sqlite.hpp"
#include "export/address.hpp"
#include "export/cells.hpp"
#include "market/points_index.hpp"
#include "market/projection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace meridora::market {

namespace {

// Transactions whose rows spread further than this from their point are kept
// in a short list of their own, so that the R*Tree query around a subject
// needs only this much more than the radius to meet every row of the rest.
constexpr double WIDE_HALF_EXTENT = 250;
// The R*Tree keeps 32-bit boxes rounded outwards: a metre covers it at any
// coordinate of the national grid.
constexpr double BOX_TOLERANCE = 1;

// Strips spaces, tabs and line ends at both ends and leaves inner ones alone; text of nothing else
// gives an empty string, which callers take as not given.
std::string trimmed(std::string_view text) {
    const auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(b, e - b + 1));
}

// The whole trimmed text must be one finite number with a decimal point, whatever the locale.
// from_chars takes no leading plus, so that is stepped over first. "12.5m" stops before the end
// and is refused; "inf" and "nan" parse but fail the finite test.
std::optional<double> number(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    double v = 0;
    const char* begin = t.data();
    if (*begin == '+') ++begin;
    auto res = std::from_chars(begin, t.data() + t.size(), v);
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Exactly one comma is accepted, as the separator. Decimal commas therefore do not pass as a pair:
// "52,2297,21,0122" has three commas and gives nothing, while "52.2297,21.0122" gives both
// numbers.
std::optional<std::pair<double, double>> number_pair(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
    auto a = number(text.substr(0, comma)), b = number(text.substr(comma + 1));
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

std::string metres(double v) {
    return decimal_comma(v, 1);
}

// Transaction identifiers kept as 64-bit keys instead of strings.
std::uint64_t key_of(std::string_view text) {
    // Equal text gives an equal key, but two different identifiers could share one, so code that
    // must be sure of a transaction also compares the full txid, as add and find do.
    return text_key(text);
}

// Works on bytes, so a letter outside ASCII becomes one escape for each of its UTF-8 bytes: byte
// 0xC5 gives index 12 and index 5, hence "%C5". The bytes are taken as unsigned because a negative
// char would give a negative index into HEX. The slash stays as it is, since parcel identifiers
// may hold one.
std::string percent_encoded(std::string_view text) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// Two digits make one byte: "1F" is 1 and 15, so 16 + 15 = 31. An odd length or a character that
// is not a hexadecimal digit refuses the whole text; no partial bytes are returned.
std::optional<std::string> hex_bytes(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}


// The columns a transaction's features are read from, in whichever tables hold them.
enum Feature { ROOMS, FLOOR, FUNCTION, MARKET, RIGHT, SHARE, KIND, PARCEL_ID, FEATURE_COUNT };
// Indexed by Feature, so it must follow the order of that enum. A true entry makes details() turn
// the stored code into readable words before values are compared and joined.
constexpr bool CODED_FEATURE[FEATURE_COUNT] = {false, false, true, true, true, false, true, false};
// The constructor looks for these columns in each table and selects the ones present in this
// order, noting the feature of each in feature_of. A new source needs its column name here and a
// Feature that has its place in CODED_FEATURE and FEATURE_COLUMNS too.
const std::pair<const char*, int> FEATURE_SOURCES[] = {
    {"lok_liczba_izb", ROOMS},      {"lok_nr_kond", FLOOR}, {"lok_funkcja", FUNCTION},
    {"tran_rodzaj_rynku", MARKET}, {"nier_prawo", RIGHT},  {"nier_udzial", SHARE},
    {"tran_rodzaj_trans", KIND},   {"dzi_id_dzialki", PARCEL_ID},
};

}  // namespace

// Checks the form alone: two finite numbers with one comma. Whether the point lies in the country
// is left to check_in_poland, which callers run on the result.
XY parse_xy(std::string_view option, std::string_view text) {
    auto pair = number_pair(text);
    if (!pair)
        throw std::runtime_error("Nieprawidłowe współrzędne w opcji " + std::string(option) + ": " +
                                 std::string(text) +
                                 " (oczekiwano X,Y w metrach układu EPSG:2180, X na wschód, Y na północ, "
                                 "części dziesiętne po kropce, np. 637500.5,486200).");
    return {pair->first, pair->second};
}

// Latitude comes first. A swapped pair such as 21.0122,52.2297 is within the degree ranges, so it
// is left to the test against the country to refuse it. The point returned has passed both tests
// and needs no further check.
LatLon parse_lat_lon(std::string_view option, std::string_view text) {
    auto pair = number_pair(text);
    if (!pair || std::fabs(pair->first) > 90 || std::fabs(pair->second) > 180)
        throw std::runtime_error("Nieprawidłowe współrzędne w opcji " + std::string(option) + ": " +
                                 std::string(text) +
                                 " (oczekiwano SZEROKOŚĆ,DŁUGOŚĆ w stopniach WGS84, części dziesiętne po "
                                 "kropce, np. 52.2297,21.0122).");
    const LatLon p{pair->first, pair->second};
    if (!in_poland(p))
        throw std::runtime_error("Punkt " + std::string(trimmed(text)) +
                                 " (WGS84) leży poza Polską; podaj punkt w granicach kraju.");
    return p;
}

// Zero and negative values are refused here, infinite and not-a-number ones already by number().
// There is no upper limit on the radius.
double parse_radius(std::string_view text) {
    auto v = number(text);
    if (!v || *v <= 0)
        throw std::runtime_error("Promień musi być dodatnią liczbą metrów (podano: " + std::string(text) + ").");
    return *v;
}

void check_in_poland(XY p) {
    // Far outside the grid the inverse projection loses meaning: refuse first.
    const bool near_grid = p.x > -1e6 && p.x < 2e6 && p.y > -1e6 && p.y < 2e6;
    // The order matters: the projection is reached only for a point near the grid. A coordinate
    // that is not a number fails the range comparisons, so it is refused without being projected.
    if (!near_grid || !in_poland(cs92_to_wgs84(p)))
        throw std::runtime_error("Punkt X = " + metres(p.x) + ", Y = " + metres(p.y) +
                                 " (EPSG:2180) leży poza Polską; podaj punkt w granicach kraju.");
}

// Settles what can be told from the request alone, so that a mistyped place or radius fails before
// the package is read. Whether a parcel exists is not known until resolve_subject looks for it.
void check_subject(const SubjectRequest& s, double radius) {
    const int given = !s.parcel_id.empty() + !s.xy.empty() + !s.wgs84.empty();
    if (given != 1)
        throw std::runtime_error(
            "Podaj dokładnie jedno położenie nieruchomości: --near, --near-xy albo --near-wgs84.");
    // Written as a negation so that a radius that is not a number, for which each comparison is
    // false, is refused as well.
    if (!(radius > 0) || !std::isfinite(radius))
        throw std::runtime_error("Promień musi być dodatnią liczbą metrów.");
    if (!s.xy.empty()) check_in_poland(parse_xy("--near-xy", s.xy));
    if (!s.wgs84.empty()) parse_lat_lon("--near-wgs84", s.wgs84);
}

// ---------------------------------------------------------------------------

struct TransactionPoints::Impl {
    // How each placed table is read again: its addresses and features by row,
    // its R*Tree around a point, its geometries one by one.
    struct Access {
        std::string address;          // empty without its column
        sql::Stmt details;            // txid, address and features by rowid
        std::vector<int> feature_of;  // the feature of each column after the address
        sql::Stmt query;              // R*Tree ids in a box
        sqlite3_blob* blob = nullptr; // the geometry column, moved from row to row
        // The blob handle is a plain SQLite pointer and is closed here by hand; the statements
        // look after themselves.
        ~Access() {
            if (blob) sqlite3_blob_close(blob);
        }
        Access() = default;
        // Declaring the destructor takes away the implicit move, which the vector of accesses
        // needs when it grows. The moved-from object is left with a null handle, so that the blob
        // is closed once.
        Access(Access&& o) noexcept
            : address(std::move(o.address)), details(std::move(o.details)), feature_of(std::move(o.feature_of)),
              query(std::move(o.query)), blob(std::exchange(o.blob, nullptr)) {}
    };
    // Declared before the accesses, so destroyed after them: their statements and blob handles are
    // closed while the connection is still open.
    sql::Db db;
    PlacedRows placed;
    // Stands in the same order as placed.tables. The table number in the upper half of a row's
    // reference picks from both, so a reordering of one alone would read rows of the wrong table.
    std::vector<Access> access;       // one per placed table
    std::vector<std::uint32_t> wide;  // transactions spreading more than WIDE_HALF_EXTENT

    // A transaction's number is its position among the keys, which are ascending and unique, so a
    // binary search finds it. An unknown key gives UINT32_MAX, which must be tested before the
    // number is used as an index.
    std::uint32_t tx_of_key(std::uint64_t key) const {
        auto it = std::lower_bound(placed.keys.begin(), placed.keys.end(), key);
        return it != placed.keys.end() && *it == key ? static_cast<std::uint32_t>(it - placed.keys.begin())
                                                     : UINT32_MAX;
    }
    // Makes no range check: the number must belong to a known transaction, not be the UINT32_MAX
    // of an unknown one.
    bool placed_tx(std::uint32_t tx) const { return placed.flags[tx] & PlacedRows::PLACED; }

    // The box of one row's geometry blob, read in place: the header's envelope
    // where it has one, otherwise the whole blob measured.
    std::optional<Box> row_box(std::size_t table, std::int64_t rowid) {
        Access& a = access[table];
        const PlacedRows::Table& t = placed.tables[table];
        // An open handle is moved to the wanted row, which costs less than opening a new one.
        // Without a handle the made-up error code leads to the opening below.
        int rc = a.blob ? sqlite3_blob_reopen(a.blob, rowid) : SQLITE_ERROR;
        if (rc != SQLITE_OK) {
            // SQLite leaves a handle unusable after a failed move, for instance onto a row whose
            // geometry is NULL. It is dropped and a new one is tried, so one such row does not
            // spoil the reading of the next.
            if (a.blob) sqlite3_blob_close(a.blob);
            a.blob = nullptr;
            // A NULL geometry cannot be opened: that row has none.
            if (sqlite3_blob_open(db.handle(), "main", t.name.c_str(), t.geometry.c_str(), rowid, 0, &a.blob) !=
                SQLITE_OK) {
                if (a.blob) sqlite3_blob_close(a.blob);
                a.blob = nullptr;
                return std::nullopt;
            }
        }
        const int size = sqlite3_blob_bytes(a.blob);
        char head[ENVELOPE_HEAD];
        const int n = std::min(size, static_cast<int>(ENVELOPE_HEAD));
        // A GeoPackage header is 8 bytes and the smallest envelope, four doubles, another 32, so
        // fewer than 40 bytes cannot hold one. Reading just this head spares loading large
        // outlines when the box is already stated in it.
        if (n >= 40 && sqlite3_blob_read(a.blob, head, n, 0) == SQLITE_OK) {
            const auto flags = static_cast<unsigned char>(head[3]);
            // This flag bit of the GeoPackage header marks an empty geometry, which has no box,
            // whatever its envelope says.
            if (head[0] == 'G' && head[1] == 'P' && (flags & 0x10)) return std::nullopt;
            if (auto b = envelope_box(std::string_view(head, static_cast<std::size_t>(n)))) return b;
        }
        // Reached when the head gave no envelope. The size is held at zero or more for the string,
        // and an empty blob ends on the next line before anything is read.
        std::string whole(static_cast<std::size_t>(std::max(size, 0)), '\0');
        if (size <= 0 || sqlite3_blob_read(a.blob, whole.data(), size, 0) != SQLITE_OK) return std::nullopt;
        return geometry_box(whole);
    }
};

// Finds the geometry column and R*Tree of a table, along with its column names. Gives nothing when
// the table, the column or the index is absent; the constructor then leaves the table out, so its
// rows take no part in any search.
std::optional<IndexedGeometry> indexed_geometry(sql::Db& db, std::string_view table) {
    if (!sql::table_exists(db, table)) return std::nullopt;
    IndexedGeometry g;
    if (sql::table_exists(db, "gpkg_geometry_columns")) {
        auto st = db.prepare("SELECT column_name FROM gpkg_geometry_columns WHERE lower(table_name) = lower(?)");
        st.bind(1, table);
        if (st.step()) g.column = st.column_text(0);
    }
    auto st = db.prepare("SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step())
        g.columns.insert(st.column_text(0));
    // The column registered in gpkg_geometry_columns goes first; the plain name "geometry" is
    // tried when none is registered.
    if (g.column.empty() && g.columns.count("geometry")) g.column = "geometry";
    // The name follows the GeoPackage rule for spatial indexes: transakcje_lokale with the column
    // geometry gives rtree_transakcje_lokale_geometry. With no column found the name is
    // meaningless, but the next line then returns before using it.
    g.rtree = "rtree_" + std::string(table) + "_" + g.column;
    if (g.column.empty() || !g.columns.count(g.column) || !sql::table_exists(db, g.rtree)) return std::nullopt;
    return g;
}

namespace {

struct RowKey {
    std::uint64_t key;
    // Table 2, index 5 is 2 * 4294967296 + 5 = 8589934597; the upper half gives the table back and
    // the lower half the index. An index must therefore stay below 2^32.
    std::uint64_t ref;  // table * 2^32 + index in the table
    // Rows of one transaction come to stand side by side, in table order and then row order.
    // Breaking ties by reference makes the outcome the same from run to run.
    bool operator<(const RowKey& o) const { return key != o.key ? key < o.key : ref < o.ref; }
};

// What is known of one row, kept together: the R*Tree's entries come in the
// tree's order and the rows are taken in key order, each a jump in memory.
struct RowSlot {
    // Holds something meaningful only once `boxed` is 1.
    PlacedRows::FloatBox box;
    std::uint32_t tx = 0;    // its transaction, once the rows are grouped
    std::uint8_t state = 0;  // a GeometryState
    std::uint8_t boxed = 0;  // whether the R*Tree gave `box`
};

// One table's rows as read: each row's key and slot, the keys in order.
struct TableRead {
    // rowids, unreadable and slots run in parallel, by row number. The keys are sorted on their
    // own at the end, so they find their row through the index in the reference and not by
    // position.
    PlacedRows::Table table;
    std::vector<RowKey> keys;
    std::vector<RowSlot> slots;
};

// Rows a table is taken to hold before it is read, from its first and last
// row numbers; a range beyond this is left to grow as read.
constexpr double LIKELY_ROWS_CAP = 1 << 24;
// How many rows ahead a row's slot is fetched from memory.
constexpr std::size_t ENTRIES_AHEAD = 16;

// Two sequential reads of the table: its rows, then its R*Tree.
TableRead read_table(sql::Db& db, const PlacedTable& source, std::uint64_t ti) {
    TableRead r;
    PlacedRows::Table& t = r.table;
    t.name = source.name;
    t.geometry = source.geometry;
    t.rtree = source.rtree;
    {
        // Room made once: grown row by row, the arrays are copied over and over.
        // Each bound alone, so that SQLite takes it from the tree, not by a scan.
        const std::string q_table = sql::quote_ident(t.name);
        // Row numbers 10 to 14 give 14 - 10 + 1 = 5 rows; an empty table gives NULL and reserves
        // nothing. Gaps make this too high and the cap may make it too low, but it only sizes the
        // arrays, so neither changes the result.
        auto range = db.prepare("SELECT (SELECT max(rowid) FROM " + q_table + ") - (SELECT min(rowid) FROM " +
                                q_table + ") + 1");
        if (range.step() && !range.is_null(0)) {
            const auto rows = static_cast<std::size_t>(std::clamp(range.column_double(0), 0.0, LIKELY_ROWS_CAP));
            r.keys.reserve(rows);
            r.slots.reserve(rows);
            t.rowids.reserve(rows);
            t.unreadable.reserve(rows);
        }
    }
    // The order by rowid is relied on further on: the gap test compares the first and last
    // numbers, and the binary searches, here and in within(), need them ascending.
    auto scan = db.prepare("SELECT rowid, " + txid_sql(t.name) + ", " + sql::quote_ident(t.geometry) + " FROM " +
                           sql::quote_ident(t.name) + " ORDER BY rowid");
    while (scan.step()) {
        // A NULL geometry counts as sound: it is missing, not damaged, so it raises no flag. Such
        // a row places its transaction only if the R*Tree holds an entry for it.
        const txexport::GeometryState state =
            scan.is_null(2) ? txexport::GeometryState::sound : geometry_state(scan.column_blob(2));
        // The index is the count of rows so far, so this must come before the row number is added
        // on the next line.
        r.keys.push_back({key_of(scan.column_text_view(1)), ti << 32 | t.rowids.size()});
        t.rowids.push_back(scan.column_int64(0));
        t.unreadable.push_back(state == txexport::GeometryState::unreadable);
        r.slots.push_back({{}, 0, static_cast<std::uint8_t>(state), 0});
    }
    // Each R*Tree entry to its row: by position where the row numbers run
    // without gaps, as they nearly always do, else by a search.
    // Each entry is written a few entries later, its row's slot fetched meanwhile.
    std::array<std::pair<std::size_t, PlacedRows::FloatBox>, ENTRIES_AHEAD> pending;
    // Counts the entries accepted so far. Its remainder by ENTRIES_AHEAD is the place in the ring
    // where the next one waits.
    std::size_t queued = 0;
    const auto settle = [&r](const std::pair<std::size_t, PlacedRows::FloatBox>& entry) {
        RowSlot& slot = r.slots[entry.first];
        slot.box = entry.second;
        slot.boxed = 1;
    };
    const std::int64_t base = t.rowids.empty() ? 0 : t.rowids.front();
    // Numbers without gaps need no look at the row numbers themselves, each a
    // jump in memory of its own.
    const bool dense =
        !t.rowids.empty() && static_cast<std::uint64_t>(t.rowids.back() - base) == t.rowids.size() - 1;
    const auto place = [&](const split_engine::RtreeEntry& e) {
        // Row numbers 1, 2, 4, 5 and id 4 give index 4 - 1 = 3, where 5 stands, so the search
        // below finds the right index 2. Without the gap the first guess would be right. An id
        // below the base wraps to a huge index, and the test on the next line sends it to the
        // search too.
        std::size_t index = static_cast<std::size_t>(e.id - base);
        if (e.id < base || index >= t.rowids.size() || (!dense && t.rowids[index] != e.id)) {
            auto it = std::lower_bound(t.rowids.begin(), t.rowids.end(), e.id);
            // An index entry without a row in the table is dropped; it has no slot to go to.
            if (it == t.rowids.end() || *it != e.id) return;
            index = static_cast<std::size_t>(it - t.rowids.begin());
        }
        __builtin_prefetch(&r.slots[index], 1);
        auto& entry = pending[queued % ENTRIES_AHEAD];
        // From the 17th entry on the ring is full, and the place to be taken still holds the entry
        // from 16 steps before. That one is written to its slot now, or it would be lost.
        if (queued >= ENTRIES_AHEAD) settle(entry);
        entry = {index, {e.minx, e.maxx, e.miny, e.maxy}};
        ++queued;
    };
    // Straight from the tree's nodes; an index of another shape through its module.
    if (!split_engine::read_rtree(db, t.rtree, place)) {
        // The direct reading may have placed some entries before it gave up. They are forgotten
        // here, both the waiting and the written ones, so that the boxes come from one source.
        queued = 0;
        for (auto& slot : r.slots)
            slot.boxed = 0;
        auto st = db.prepare("SELECT id, minx, maxx, miny, maxy FROM " + sql::quote_ident(t.rtree));
        while (st.step())
            place({st.column_int64(0), static_cast<float>(st.column_double(1)),
                   static_cast<float>(st.column_double(2)), static_cast<float>(st.column_double(3)),
                   static_cast<float>(st.column_double(4))});
    }
    // Writes out what still waits in the ring. After 20 entries those are numbers 4 to 19, since
    // the last four calls already wrote 0 to 3; with 16 or fewer, the count starts at 0.
    for (std::size_t i = queued > ENTRIES_AHEAD ? queued - ENTRIES_AHEAD : 0; i < queued; ++i)
        settle(pending[i % ENTRIES_AHEAD]);
    // Sorted here, inside the reading of each table, so that place_rows only has to merge.
    std::sort(r.keys.begin(), r.keys.end());
    return r;
}

// Every row's transaction and geometry state, and its box from the R*Tree,
// read from the package. The parcels, most of a package, are read on a
// connection of their own beside the other tables.
PlacedRows place_rows(sql::Db& db, const std::string& path, const std::vector<PlacedTable>& tables) {
    using Box32 = PlacedRows::FloatBox;
    // Filled by table number, so the tables keep the order of `tables` whichever reading ends
    // first.
    std::vector<TableRead> read(tables.size());
    std::future<TableRead> first;
    if (!tables.empty())
        first = std::async(std::launch::async, [&path, &tables] {
            // A second connection lets both readings run at once without sharing one connection
            // between threads.
            sql::Db own(path, sql::Db::Mode::ReadOnly);
            return read_table(own, tables[0], 0);
        });
    // An error here is held back until the other reading has ended, because that one still uses
    // the path and the tables by reference. When both fail, the error of the first table is the
    // one thrown, as its get() comes first.
    std::exception_ptr failed;
    try {
        for (std::size_t ti = 1; ti < tables.size(); ++ti)
            read[ti] = read_table(db, tables[ti], ti);
    } catch (...) {
        failed = std::current_exception();
    }
    if (first.valid()) read[0] = first.get();
    if (failed) std::rethrow_exception(failed);

    PlacedRows p;
    std::vector<RowKey> row_keys;
    std::size_t total = 0;
    for (const auto& r : read)
        total += r.keys.size();
    row_keys.reserve(total);
    for (auto& r : read) {
        // Both stretches are already in order, so a merge at the old end is enough. The room
        // reserved above keeps the array from moving as it grows.
        const auto middle = row_keys.insert(row_keys.end(), r.keys.begin(), r.keys.end());
        std::inplace_merge(row_keys.begin(), middle, row_keys.end());
        let_go(r.keys);
        p.tables.push_back(std::move(r.table));
    }
    // Transactions in key order, each with its rows and its joint box; room
    // for as many as rows, of which only what is used is ever touched.
    p.rows.reserve(row_keys.size());
    p.keys.reserve(row_keys.size());
    p.first.reserve(row_keys.size() + 1);
    p.boxes.reserve(row_keys.size());
    p.flags.reserve(row_keys.size());
    for (std::size_t i = 0; i < row_keys.size(); ++i) {
        // The rows come in key order, so a key unlike the last one begins a new transaction. Its
        // number is its position in keys, and first, boxes and flags grow in step with it.
        if (p.keys.empty() || p.keys.back() != row_keys[i].key) {
            p.keys.push_back(row_keys[i].key);
            p.first.push_back(static_cast<std::uint32_t>(i));
            p.boxes.emplace_back();
            p.flags.push_back(0);
        }
        if (i + ENTRIES_AHEAD < row_keys.size()) {
            const std::uint64_t ahead = row_keys[i + ENTRIES_AHEAD].ref;
            __builtin_prefetch(&read[ahead >> 32].slots[ahead & 0xFFFFFFFFu]);
        }
        const std::uint64_t ref = row_keys[i].ref;
        p.rows.push_back(ref);
        const std::size_t ti = ref >> 32, index = ref & 0xFFFFFFFFu;
        RowSlot& slot = read[ti].slots[index];
        // Noted in the slot now in memory, and copied to the table in row order below.
        slot.tx = static_cast<std::uint32_t>(p.keys.size() - 1);
        const auto state = static_cast<txexport::GeometryState>(slot.state);
        std::uint8_t& flags = p.flags.back();
        // One such row marks the whole transaction; the flags gather over its rows and are never
        // taken back.
        if (state == txexport::GeometryState::repaired) flags |= PlacedRows::REPAIRED_ROW;
        // An index entry of a geometry that cannot be read places nothing.
        if (state == txexport::GeometryState::unreadable) {
            flags |= PlacedRows::UNREADABLE_ROW;
            continue;
        }
        // A row outside the R*Tree adds nothing to the box but stays in the transaction's list, so
        // details() still reads its address and features.
        if (!slot.boxed) continue;
        Box32& joint = p.boxes.back();
        const Box32& b = slot.box;
        // The first box is copied and not merged: joining it with the initial value would stretch
        // the box to coordinates no row has.
        if (!(flags & PlacedRows::PLACED)) {
            joint = b;
            flags |= PlacedRows::PLACED;
        } else {
            joint.minx = std::min(joint.minx, b.minx);
            joint.maxx = std::max(joint.maxx, b.maxx);
            joint.miny = std::min(joint.miny, b.miny);
            joint.maxy = std::max(joint.maxy, b.maxy);
        }
    }
    // A closing entry, so that the rows of transaction t are always first[t] up to but not
    // including first[t + 1]. Rows with keys A, A, B give first = 0, 2 and this adds 3; without it
    // the last transaction would have no end.
    p.first.push_back(static_cast<std::uint32_t>(row_keys.size()));
    // Turns the grouping round, from row to transaction, so that a row number returned by the
    // R*Tree leads straight to its transaction in within().
    for (std::size_t ti = 0; ti < p.tables.size(); ++ti) {
        auto& tx = p.tables[ti].tx;
        tx.resize(read[ti].slots.size());
        for (std::size_t i = 0; i < tx.size(); ++i)
            tx[i] = read[ti].slots[i].tx;
    }
    return p;
}

}  // namespace

// Prepares the statements of each table and gets the placed rows, from the kept index when one
// matches the package's stamp and otherwise by reading the package. A finished object has at least
// one placed transaction; a package without any throws. SQLite errors are reworded to name the
// package, others pass unchanged.
TransactionPoints::TransactionPoints(const std::string& path) : impl_(std::make_unique<Impl>()) {
    ensure_valid_input(path);
    Impl& im = *impl_;
    const std::filesystem::path package = path_from_text(path);
    try {
        // Taken before the package is read: a change meanwhile makes the index stale, never wrong.
        const std::optional<PackageStamp> stamp = package_stamp(package);
        im.db = sql::Db(path, sql::Db::Mode::ReadOnly);
        auto& db = im.db;
        std::vector<PlacedTable> sources;
        for (std::string_view table : TRANSACTION_TABLES) {
            auto indexed = indexed_geometry(db, table);
            if (!indexed) continue;
            const std::set<std::string>& columns = indexed->columns;
            sources.push_back({std::string(table), indexed->column, indexed->rtree});
            Impl::Access& a = im.access.emplace_back();
            const std::string prefix =
                table == "transakcje_dzialki" ? "dzi" : table == "transakcje_budynki" ? "bud" : "lok";
            if (columns.count(prefix + "_adres")) a.address = prefix + "_adres";
            std::string feature_columns;
            for (const auto& [column, feature] : FEATURE_SOURCES)
                if (columns.count(column)) {
                    feature_columns += ", " + sql::quote_ident(column);
                    a.feature_of.push_back(feature);
                }
            const std::string q_table = sql::quote_ident(table);
            // Column 0 is the identifier, 1 the address and from 2 on the features. NULL stands in
            // for a missing address column so that these positions hold for every table; details()
            // depends on them.
            a.details = db.prepare("SELECT " + txid_sql(table) + ", " +
                                   (a.address.empty() ? std::string("NULL") : sql::quote_ident(a.address)) +
                                   feature_columns + " FROM " + q_table + " WHERE rowid = ?");
            // Two boxes meet when each begins before the other ends, on both axes. The parameters
            // are, in order, the least and greatest x and the least and greatest y of the wanted
            // square.
            a.query = db.prepare("SELECT id FROM " + sql::quote_ident(indexed->rtree) +
                                 " WHERE minx <= ?2 AND maxx >= ?1 AND miny <= ?4 AND maxy >= ?3");
        }
        const auto placed_any = [&im] {
            return std::any_of(im.placed.flags.begin(), im.placed.flags.end(),
                               [](std::uint8_t f) { return f & PlacedRows::PLACED; });
        };
        std::optional<PlacedRows> kept;
        // The sources are passed along with the stamp because the kept rows are used with the
        // accesses just built, table by table.
        if (stamp) kept = read_points_index(package, *stamp, sources);
        if (kept) {
            im.placed = std::move(*kept);
        } else {
            im.placed = place_rows(db, path, sources);
            // Kept for the next opening unless the package changed while it was
            // read; a package that places nothing is refused without a file.
            if (stamp && placed_any() && package_stamp(package) == stamp)
                write_points_index(package, *stamp, im.placed);
        }
        if (!placed_any()) throw std::runtime_error(NO_GEOMETRY_TEXT);
        // Worked out at each opening, from kept rows as well as from fresh ones. A joint box of
        // 600 by 40 metres has a half extent of 300, above 250, so its transaction goes on the
        // list; one of 400 metres has 200 and does not.
        for (std::uint32_t tx = 0; tx < im.placed.boxes.size(); ++tx) {
            const auto& b = im.placed.boxes[tx];
            if (im.placed_tx(tx) && std::max(b.maxx - b.minx, b.maxy - b.miny) / 2 > WIDE_HALF_EXTENT)
                im.wide.push_back(tx);
        }
    } catch (const sql::Error& e) {
        throw std::runtime_error(package_error_text(package, e));
    }
}

TransactionPoints::~TransactionPoints() = default;

bool TransactionPoints::has_geometry(std::string_view txid) const {
    return has_geometry(key_of(txid));
}

// False both for a transaction the package does not hold and for one whose rows gave no usable
// box.
bool TransactionPoints::has_geometry(std::uint64_t key) const {
    const std::uint32_t tx = impl_->tx_of_key(key);
    return tx != UINT32_MAX && impl_->placed_tx(tx);
}

TransactionPoints::GeometryFlags TransactionPoints::geometry_flags(std::uint64_t key) const {
    return geometry_flags_of(impl_->tx_of_key(key));
}

// An unknown number, including the UINT32_MAX passed on by geometry_flags, is answered with
// neither flag set.
TransactionPoints::GeometryFlags TransactionPoints::geometry_flags_of(std::uint32_t tx) const {
    if (tx >= impl_->placed.flags.size()) return {};
    const std::uint8_t f = impl_->placed.flags[tx];
    return {(f & PlacedRows::UNREADABLE_ROW) != 0, (f & PlacedRows::REPAIRED_ROW) != 0};
}

// Tells that the package holds the transaction, not that it has a place: a number may still have
// no approximate point.
std::optional<std::uint32_t> TransactionPoints::number(std::uint64_t key) const {
    const std::uint32_t tx = impl_->tx_of_key(key);
    if (tx == UINT32_MAX) return std::nullopt;
    return tx;
}

// Walks both ordered lists once instead of searching for each key. The answers stand in the order
// of the question, with NO_NUMBER for a key not held. Own keys 3, 7, 9 asked for 7, 7, 8 give 1,
// 1, NO_NUMBER: the position stays on a match, so repeated keys are found again.
std::vector<std::uint32_t> TransactionPoints::numbers(const std::vector<std::uint64_t>& keys) const {
    const std::vector<std::uint64_t>& own = impl_->placed.keys;
    std::vector<std::uint32_t> out(keys.size(), NO_NUMBER);
    std::size_t at = 0;
    const auto find = [&](std::uint64_t key, std::uint32_t i) {
        while (at < own.size() && own[at] < key)
            ++at;
        if (at < own.size() && own[at] == key) out[i] = static_cast<std::uint32_t>(at);
    };
    // Keys asked in their order, as a finder asks them, need no sorting.
    if (std::is_sorted(keys.begin(), keys.end())) {
        for (std::uint32_t i = 0; i < keys.size(); ++i)
            find(keys[i], i);
        return out;
    }
    // The walk goes forward only, so unordered keys are sorted first, each with its original
    // position, through which the answer gets back to its place.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i)
        order[i] = {keys[i], i};
    std::sort(order.begin(), order.end());
    for (const auto& [key, i] : order)
        find(key, i);
    return out;
}

std::optional<XY> TransactionPoints::approximate_point(std::uint32_t tx) const {
    if (tx >= impl_->placed.boxes.size() || !impl_->placed_tx(tx)) return std::nullopt;
    const auto& b = impl_->placed.boxes[tx];
    // Widened to double before adding, so that the sum of two large coordinates is not rounded to
    // a float once more.
    return XY{(double{b.minx} + b.maxx) / 2, (double{b.miny} + b.maxy) / 2};
}

std::uint64_t TransactionPoints::key(std::string_view txid) {
    return key_of(txid);
}

// Takes the first row of the parcel, by row number, whose geometry can be measured, and passes
// over those that cannot. The point is the centre of the bounding box, the same measure as for
// transactions, so distances between them are comparable.
std::optional<XY> TransactionPoints::parcel_point(std::string_view parcel_id) {
    for (auto& t : impl_->placed.tables) {
        if (t.name != "transakcje_dzialki") continue;
        auto st = impl_->db.prepare("SELECT " + sql::quote_ident(t.geometry) + " FROM " + sql::quote_ident(t.name) +
                                    " WHERE trim(dzi_id_dzialki) = ? AND " + sql::quote_ident(t.geometry) +
                                    " IS NOT NULL ORDER BY rowid");
        st.bind(1, trimmed(parcel_id));
        while (st.step())
            if (auto box = geometry_box(st.column_blob(0))) return box->centre();
    }
    return std::nullopt;
}

// Lists each transaction the parcel occurs in once, with or without a geometry. find_comparables
// uses it to leave the property's own sales out.
std::vector<std::string> TransactionPoints::parcel_transactions(std::string_view parcel_id) {
    std::vector<std::string> out;
    for (auto& t : impl_->placed.tables) {
        if (t.name != "transakcje_dzialki") continue;
        auto st = impl_->db.prepare("SELECT DISTINCT " + txid_sql(t.name) + " FROM " + sql::quote_ident(t.name) +
                                    " WHERE trim(dzi_id_dzialki) = ?");
        st.bind(1, trimmed(parcel_id));
        while (st.step())
            out.push_back(st.column_text(0));
    }
    return out;
}

// Narrows in three steps. For a radius of 1000 m the R*Tree is asked for a square reaching 1251 m
// each way, then transactions whose rough centre is over 1001 m away fall out, and the rest are
// measured and kept up to 1000 m inclusive. The hits come in key order, not by distance.
std::vector<TransactionPoints::Hit> TransactionPoints::within(XY c, double radius,
                                                              const std::function<bool(std::uint64_t)>& keep) {
    Impl& im = *impl_;
    const PlacedRows& p = im.placed;
    // Rows of transactions that are not wide lie within their point's half
    // extent, so every row of a transaction within the radius meets this square.
    const double reach = radius + WIDE_HALF_EXTENT + BOX_TOLERANCE;
    std::vector<std::uint32_t> candidates;
    for (std::size_t k = 0; k < im.access.size(); ++k) {
        sql::Stmt& query = im.access[k].query;
        const PlacedRows::Table& t = p.tables[k];
        // A statement still standing on rows of the last search refuses new values, so it is reset
        // before binding.
        query.reset();
        query.bind(1, c.x - reach).bind(2, c.x + reach).bind(3, c.y - reach).bind(4, c.y + reach);
        while (query.step()) {
            const std::int64_t rowid = query.column_int64(0);
            auto it = std::lower_bound(t.rowids.begin(), t.rowids.end(), rowid);
            if (it != t.rowids.end() && *it == rowid) candidates.push_back(t.tx[it - t.rowids.begin()]);
        }
    }
    // Two parcels 2 km apart put the point of their transaction midway between them, where neither
    // need meet the square. These few are therefore tried in every search, and the doubles this
    // may cause go below.
    candidates.insert(candidates.end(), im.wide.begin(), im.wide.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<Hit> hits;
    for (std::uint32_t tx : candidates) {
        // The R*Tree's boxes put the point within a few centimetres: only
        // transactions near enough are measured exactly, from their blobs.
        if (!im.placed_tx(tx)) continue;
        const auto& fb = p.boxes[tx];
        const double ax = (double{fb.minx} + fb.maxx) / 2, ay = (double{fb.miny} + fb.maxy) / 2;
        if (std::hypot(ax - c.x, ay - c.y) > radius + BOX_TOLERANCE) continue;
        // Asked after the cheap distance test and before any blob is read, so transactions outside
        // the caller's set cost no reading of geometry.
        if (keep && !keep(p.keys[tx])) continue;
        std::optional<Box> joint;
        for (std::uint32_t i = p.first[tx]; i < p.first[tx + 1]; ++i) {
            const std::size_t table = p.rows[i] >> 32, index = p.rows[i] & 0xFFFFFFFFu;
            // Skipped here as in place_rows, so that damaged rows cannot shift the exact point
            // away from the rough one.
            if (p.tables[table].unreadable[index]) continue;
            if (auto b = im.row_box(table, p.tables[table].rowids[index])) {
                if (joint) {
                    joint->extend(*b);
                } else {
                    joint = b;
                }
            }
        }
        if (!joint) continue;
        const XY point = joint->centre();
        const double d = std::hypot(point.x - c.x, point.y - c.y);
        if (d <= radius) hits.push_back({tx, p.keys[tx], point, d});
    }
    return hits;
}

// Reads the rows of one transaction in all its tables and gathers distinct values in order of
// first appearance: rows with 2, 3 and 2 rooms give "2, 3". The number must be a valid one, as
// from a Hit or number(); it is not checked.
TransactionPoints::Details TransactionPoints::details(std::uint32_t tx) {
    Impl& im = *impl_;
    const PlacedRows& p = im.placed;
    Details out;
    // By table number, like the accesses, so that the addresses can be put in order of precision
    // at the end.
    std::vector<std::string> found[3];
    std::vector<std::string> values[FEATURE_COUNT];
    for (std::uint32_t i = p.first[tx]; i < p.first[tx + 1]; ++i) {
        const std::size_t ti = p.rows[i] >> 32;
        Impl::Access& a = im.access[ti];
        a.details.reset();
        a.details.bind(1, p.tables[ti].rowids[p.rows[i] & 0xFFFFFFFFu]);
        if (!a.details.step()) continue;
        if (out.txid.empty()) out.txid = a.details.column_text(0);
        if (!a.details.is_null(1)) found[ti].push_back(a.details.column_text(1));
        for (std::size_t c = 0; c < a.feature_of.size(); ++c) {
            // The identifier and the address take the first two columns.
            const int col = static_cast<int>(c) + 2;
            if (a.details.is_null(col)) continue;
            std::string v = trimmed(a.details.column_text(col));
            const int f = a.feature_of[c];
            if (CODED_FEATURE[f]) {
                // Done before the search for doubles, so two codes that read the same appear once.
                // A code with no readable form keeps its stored text.
                std::string label = txexport::humanize_coded_value(txexport::Value(std::string_view(v)));
                if (!label.empty()) v = std::move(label);
            }
            auto& list = values[f];
            if (!v.empty() && std::find(list.begin(), list.end(), v) == list.end()) list.push_back(std::move(v));
        }
    }
    for (std::size_t f = 0; f < FEATURE_COUNT; ++f) {
        std::string& slot = out.features.*FEATURE_COLUMNS[f].field;  // the same order as Feature
        for (const auto& v : values[f])
            slot += (slot.empty() ? "" : ", ") + v;
    }
    // The most precise address first: premises, then buildings, then parcels.
    std::vector<std::string_view> stored;
    for (std::string_view order : {"transakcje_lokale", "transakcje_budynki", "transakcje_dzialki"})
        for (std::size_t k = 0; k < p.tables.size(); ++k)
            if (p.tables[k].name == order) stored.insert(stored.end(), found[k].begin(), found[k].end());
    out.address = txexport::readable_addresses(stored);
    return out;
}

// An empty answer means the service does not know the parcel or replied with something unusable; a
// failed request throws instead, so the user is told that the service could not be reached and how
// else to give the place.
std::optional<XY> parcel_point_from_uldk(const std::string& parcel_id, const places::HttpGet& get) {
    std::string url = ULDK_PARCEL_BY_ID_URL;
    // 11 is the length of "{parcel_id}", braces included. The address template must contain that
    // mark.
    url.replace(url.find("{parcel_id}"), 11, percent_encoded(trimmed(parcel_id)));
    std::string body;
    try {
        body = get ? get(url, places::ULDK_TIMEOUT_SECONDS) : places::http_get()(url, places::ULDK_TIMEOUT_SECONDS);
    } catch (const std::exception& e) {
        throw std::runtime_error("Działki " + trimmed(parcel_id) +
                                 " nie ma w pliku, a usługa ULDK, która mogłaby ją wskazać, jest nieosiągalna (" +
                                 e.what() + "). Podaj położenie opcją --near-xy albo --near-wgs84.");
    }
    // "0" on the first line, then the outline as hexadecimal EWKB; anything else: unknown.
    const std::string text = trimmed(body);
    const auto newline = text.find('\n');
    if (newline == std::string::npos || trimmed(text.substr(0, newline)) != "0") return std::nullopt;
    std::string hex = trimmed(text.substr(newline + 1));
    // Keeps the hexadecimal digits of the first result and drops whatever follows on that line or
    // below. Without a separator the whole text stays.
    hex = hex.substr(0, hex.find_first_of(" \t\r\n;|"));
    auto wkb = hex_bytes(hex);
    if (!wkb) return std::nullopt;
    auto box = wkb_box(*wkb);
    if (!box) return std::nullopt;
    return box->centre();
}

// Expects a request that passed check_subject, with one place given. A parcel is looked for in the
// package first, so the network is used only for one the package cannot place. The text returned
// tells the reader which source the point came from.
Subject resolve_subject(const SubjectRequest& s, TransactionPoints& points, const places::HttpGet& get) {
    if (!s.xy.empty()) {
        const XY p = parse_xy("--near-xy", s.xy);
        check_in_poland(p);
        return {p, "punkt X = " + metres(p.x) + ", Y = " + metres(p.y) + " (EPSG:2180)"};
    }
    if (!s.wgs84.empty()) {
        const LatLon ll = parse_lat_lon("--near-wgs84", s.wgs84);
        const XY p = wgs84_to_cs92(ll);
        return {p, "punkt " + trimmed(s.wgs84) + " (WGS84), X = " + metres(p.x) + ", Y = " + metres(p.y)};
    }
    const std::string id = trimmed(s.parcel_id);
    if (auto p = points.parcel_point(id)) return {*p, "działka " + id + " (z pliku)"};
    auto p = parcel_point_from_uldk(id, get);
    if (!p)
        throw std::runtime_error("Nie znaleziono działki " + id + " ani w pliku, ani w usłudze ULDK.");
    check_in_poland(*p);
    return {*p, "działka " + id + " (położenie z usługi ULDK)"};
}

// Each part brings its own leading "; ", so the text can be hung directly on a sentence already
// begun; with both counts at zero it is empty.
std::string geometry_counts_text(std::int64_t unreadable, std::int64_t repaired) {
    std::string out;
    if (unreadable > 0) out += "; " + std::string(txexport::UNREADABLE_GEOMETRY) + ": " + format_int(unreadable);
    if (repaired > 0) out += "; " + std::string(txexport::REPAIRED_GEOMETRY) + ": " + format_int(repaired);
    return out;
}

// Makes a list of keys with pointers into county.transactions, so that result must outlive the
// finder and its list must not change meanwhile. The geometry counts cover the whole set and are
// taken once, since they do not depend on the subject.
ComparablesFinder::ComparablesFinder(const AnalysisResult& county, TransactionPoints& points)
    : county_(county), points_(points) {
    by_key_.reserve(county.transactions.size());
    for (const auto& t : county.transactions)
        by_key_.emplace_back(TransactionPoints::key(t.txid), &t);
    // Of two transactions under one key the set's first is found: the set's
    // transactions stand in one array, in its order.
    std::sort(by_key_.begin(), by_key_.end());
    std::vector<std::uint64_t> keys;
    keys.reserve(by_key_.size());
    for (const auto& entry : by_key_)
        keys.push_back(entry.first);
    for (const std::uint32_t tx : points.numbers(keys)) {
        // A transaction the package does not hold counts as having no geometry too, because its
        // NO_NUMBER has no approximate point.
        if (!points.approximate_point(tx)) ++no_geometry_;
        const TransactionPoints::GeometryFlags flags = points.geometry_flags_of(tx);
        unreadable_geometry_ += flags.unreadable;
        repaired_geometry_ += flags.repaired;
    }
}

// Goes by key alone; where identity matters the caller compares the txid of what is returned.
const AnalysedTransaction* ComparablesFinder::of_key(std::uint64_t key) const {
    auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                               [](const auto& entry, std::uint64_t k) { return entry.first < k; });
    return it != by_key_.end() && it->first == key ? it->second : nullptr;
}

// Joins three sources: prices and names from the analysis, the point and distance from the search,
// the address and features from the package. The details are taken by value so that their texts
// can be moved.
Comparable ComparablesFinder::comparable(const AnalysedTransaction& t, const TransactionPoints::Hit& hit,
                                         TransactionPoints::Details details) const {
    Comparable c;
    c.txid = t.txid;
    c.date = t.date;
    c.group = county_.request.group;
    c.distance = hit.distance;
    c.point = hit.point;
    c.price = t.price;
    c.area = t.area;
    c.unit_price = t.unit_price;
    c.corrected_unit_price = t.corrected_unit_price;
    c.corrected = t.corrected;
    c.gmina = t.gmina_names;
    c.obreb = t.obreb_names;
    c.address = std::move(details.address);
    c.features = std::move(details.features);
    return c;
}

// Puts in one transaction of the set by hand, even from beyond the radius. Throws when it is not
// in the set, is already listed or has no place on the map; nothing is changed in those cases.
void ComparablesFinder::add(ComparablesResult& found, std::string_view txid) const {
    const std::uint64_t key = TransactionPoints::key(txid);
    const AnalysedTransaction* in_set = of_key(key);
    if (!in_set || in_set->txid != txid)
        throw std::runtime_error("Transakcji " + std::string(txid) + " nie ma w analizowanym zbiorze.");
    for (const auto& c : found.comparables)
        if (c.txid == txid)
            throw std::runtime_error("Transakcja " + std::string(txid) + " jest już wśród porównywalnych.");
    const auto tx = points_.number(key);
    const auto near = tx ? points_.approximate_point(*tx) : std::nullopt;
    std::optional<TransactionPoints::Hit> hit;
    // Its exact point: the one transaction searched for close around its box's centre.
    if (near)
        for (const auto& h : points_.within(*near, 1.0, [key](std::uint64_t k) { return k == key; }))
            hit = h;
    if (!hit) throw std::runtime_error("Transakcja " + std::string(txid) + " nie ma położenia na mapie.");
    // The search measured from the transaction's own rough centre, so its distance is near zero
    // and is replaced by the one from the subject.
    hit->distance = std::hypot(hit->point.x - found.subject.point.x, hit->point.y - found.subject.point.y);
    Comparable c = comparable(*in_set, *hit, points_.details(hit->tx));
    c.added = true;
    // Goes to the end of the list whatever its distance, so the row numbers already shown to the
    // user stay valid.
    found.comparables.push_back(std::move(c));
    refigure(found);
}

// Builds the result from the set's transactions around the subject, those of the subject itself
// put aside by name. With nothing found it looks for the nearest one instead, and unit_price stays
// empty.
ComparablesResult ComparablesFinder::find(const Subject& subject, double radius) const {
    ComparablesResult res;
    res.subject = subject;
    res.radius = radius;
    res.no_geometry = no_geometry_;
    res.unreadable_geometry = unreadable_geometry_;
    res.repaired_geometry = repaired_geometry_;
    std::vector<double> prices;
    const auto in_set = [this](std::uint64_t key) { return of_key(key) != nullptr; };
    for (const auto& hit : points_.within(subject.point, radius, in_set)) {
        const AnalysedTransaction* found = of_key(hit.key);
        if (!found) continue;
        const AnalysedTransaction& t = *found;
        if (std::find(subject.own.begin(), subject.own.end(), t.txid) != subject.own.end()) {
            res.own_left_out.push_back(t.txid);
            continue;
        }
        TransactionPoints::Details details = points_.details(hit.tx);
        if (details.txid != t.txid) continue;  // two identifiers of one key: not this one
        prices.push_back(t.unit_price);
        res.comparables.push_back(comparable(t, hit, std::move(details)));
    }
    // Equal distances are common, as premises of one building may share a point. Date and then
    // identifier settle the order, so the row numbers in a report repeat from run to run.
    std::sort(res.comparables.begin(), res.comparables.end(), [](const Comparable& a, const Comparable& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.date != b.date) return a.date < b.date;
        return a.txid < b.txid;
    });
    std::sort(res.own_left_out.begin(), res.own_left_out.end());
    // Nothing within the radius: the nearest one, in rings twice as wide each time.
    const auto not_own = [&](std::uint64_t key) {
        const AnalysedTransaction* t = of_key(key);
        if (!t) return false;
        const std::string& txid = t->txid;
        return std::find(subject.own.begin(), subject.own.end(), txid) == subject.own.end();
    };
    // A radius of 1000 m gives rings of 2000, 4000 and so on; a radius under 1 m starts at 2. Each
    // ring is searched whole, so the least distance in the first one with a hit is the true
    // nearest. With comparables found the loop does not run and nearest_distance stays empty.
    for (double reach = std::max(radius, 1.0) * 2; res.comparables.empty(); reach *= 2) {
        // Cuts the last ring to the limit exactly, which also makes the test below end the loop.
        reach = std::min(reach, NEAREST_SEARCH_METRES);
        for (const auto& hit : points_.within(subject.point, reach, not_own))
            if (!res.nearest_distance || hit.distance < *res.nearest_distance) res.nearest_distance = hit.distance;
        if (res.nearest_distance || reach >= NEAREST_SEARCH_METRES) break;
    }
    if (!prices.empty()) res.unit_price = figures_of(std::move(prices));
    // Copies the figures and settings a reader compares with, field by field, and leaves the list
    // of transactions behind, so the result does not carry the whole county.
    const AnalysisResult& county = county_;
    res.county.request = county.request;
    res.county.from_month = county.from_month;
    res.county.to_month = county.to_month;
    res.county.valuation_date = county.valuation_date;
    res.county.unit_price_column = county.unit_price_column;
    res.county.count = county.count;
    res.county.excluded = county.excluded;
    res.county.dates_from_instant = county.dates_from_instant;
    res.county.fences = county.fences;
    res.county.unit_price = county.unit_price;
    res.county.trend = county.trend;
    res.county.prices_corrected = county.prices_corrected;
    res.county.source = county.source;
    res.county.made = county.made;
    return res;
}

// The tick comes first: a transaction added by hand and then unticked reads "nie".
const char* ticked_text(const Comparable& c) {
    return !c.ticked ? "nie" : c.added ? "tak (dodana ręcznie)" : "tak";
}

std::size_t ticked_count(const ComparablesResult& r) {
    return static_cast<std::size_t>(
        std::count_if(r.comparables.begin(), r.comparables.end(), [](const Comparable& c) { return c.ticked; }));
}

// The unticked rows in the form exclude_by_hand takes, so that one result's choices can be applied
// to another.
std::vector<HandExclusion> hand_exclusions(const ComparablesResult& r) {
    std::vector<HandExclusion> out;
    for (const auto& c : r.comparables)
        if (!c.ticked) out.push_back({c.txid, c.reason});
    return out;
}

// To be called after any change to the ticks or the list; the figures are not kept up by
// themselves. They are cleared first, so with no row ticked the result has none instead of old
// ones.
void refigure(ComparablesResult& r) {
    std::vector<double> prices;
    for (const auto& c : r.comparables)
        if (c.ticked) prices.push_back(c.unit_price);
    r.unit_price.reset();
    if (!prices.empty()) r.unit_price = figures_of(std::move(prices));
}

// The row counts from 0 in the present order, and one beyond the end is ignored. Ticking again
// also clears the reason, so a reason belongs to an unticked row only.
void set_ticked(ComparablesResult& r, std::size_t row, bool ticked, std::string reason) {
    if (row >= r.comparables.size()) return;
    Comparable& c = r.comparables[row];
    c.ticked = ticked;
    c.reason = ticked ? std::string() : trimmed(reason);
    refigure(r);
}

// Matches by identifier and recomputes once, after the last entry. An unknown identifier throws
// with earlier entries already unticked, so a result should not be used after that; the callers
// here let it go with the exception.
void exclude_by_hand(ComparablesResult& r, const std::vector<HandExclusion>& exclude) {
    for (const auto& e : exclude) {
        const std::string txid = trimmed(e.txid);
        auto it = std::find_if(r.comparables.begin(), r.comparables.end(),
                               [&](const Comparable& c) { return c.txid == txid; });
        if (it == r.comparables.end())
            throw std::runtime_error("Transakcji " + txid + " do pominięcia (--exclude) nie ma wśród " +
                                     "transakcji porównywalnych w promieniu.");
        it->ticked = false;
        it->reason = trimmed(e.reason);
    }
    refigure(r);
}

// Numbers count from 1 as the present order of rows has them, so the text must be made after the
// last change to the list. Empty when nothing is unticked.
std::string hand_exclusions_text(const ComparablesResult& r) {
    std::string s;
    for (std::size_t i = 0; i < r.comparables.size(); ++i) {
        const Comparable& c = r.comparables[i];
        if (c.ticked) continue;
        s += (s.empty() ? "Pominięte przez rzeczoznawcę: " : "; ") + std::to_string(i + 1) + " (" + c.txid + ")";
        if (!c.reason.empty()) s += " – " + c.reason;
    }
    return s;
}

// Meant for a result without comparables, since find() leaves the distance empty when it has some.
// The distance is rounded up, 1234.2 to 1235, so that a new radius of that many metres reaches the
// transaction.
std::string nearest_text(const ComparablesResult& r) {
    if (!r.nearest_distance)
        return "W promieniu " + format_int(static_cast<std::int64_t>(NEAREST_SEARCH_METRES / 1000)) +
               " km od położenia nie ma żadnej transakcji zbioru.";
    return "Najbliższa transakcja zbioru leży " + format_int(static_cast<std::int64_t>(std::ceil(*r.nearest_distance))) +
           " m od położenia.";
}

std::string own_left_out_text(const std::vector<std::string>& txids) {
    std::string s = txids.size() == 1 ? "Pominięto transakcję samej nieruchomości: "
                                      : "Pominięto transakcje samej nieruchomości: ";
    for (std::size_t i = 0; i < txids.size(); ++i)
        s += (i ? ", " : "") + txids[i];
    return s + ".";
}

ComparablesResult comparables_of(const AnalysisResult& county, TransactionPoints& points, const Subject& subject,
                                 double radius) {
    // The finder is made for this one search. For several subjects in one set it pays to keep a
    // finder, as making it sorts the whole set.
    return ComparablesFinder(county, points).find(subject, radius);
}

// Tells the three forms apart by shape: "52.2297,21.0122" is taken as degrees, "637500.5,486200"
// as grid metres and any text that is not two numbers as a parcel identifier. The text is stored
// as typed; check_subject and resolve_subject parse it again and refuse a point outside the
// country.
SubjectRequest subject_from_text(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.empty())
        throw std::runtime_error("Podaj położenie: identyfikator działki, punkt X,Y (EPSG:2180) albo "
                                 "szerokość,długość (WGS84).");
    SubjectRequest s;
    const auto comma = t.find(',');
    double a = 0, b = 0;
    auto number = [](std::string_view part, double& out) {
        const std::string p = trimmed(part);
        const auto res = std::from_chars(p.data(), p.data() + p.size(), out);
        return !p.empty() && res.ec == std::errc() && res.ptr == p.data() + p.size();
    };
    if (comma != std::string::npos && t.find(',', comma + 1) == std::string::npos &&
        number(std::string_view(t).substr(0, comma), a) && number(std::string_view(t).substr(comma + 1), b)) {
        // Degrees are small; metres of the Polish grid are six-digit numbers.
        if (std::fabs(a) <= 90 && std::fabs(b) <= 180)
            s.wgs84 = t;
        else
            s.xy = t;
    } else {
        s.parcel_id = t;
    }
    return s;
}

namespace {

// The county's analysis on this thread while `place` opens the points (and
// finds the subject) on another: both read the whole package, neither needs
// the other. A failure of `place` comes first, as when it ran first.
template <class Place>
std::pair<std::invoke_result_t<Place>, AnalysisResult> placed_beside_analysis(Place place,
                                                                              const AnalysisRequest& analysis,
                                                                              const ProgressFn& progress) {
    // The task may refer to its caller's variables, which is sound because get() below is reached
    // on every path before this function ends.
    auto placed = std::async(std::launch::async, std::move(place));
    std::optional<AnalysisResult> county;
    std::exception_ptr failed;
    try {
        county = run_analysis(analysis, progress);
    } catch (...) {
        failed = std::current_exception();
    }
    // Throws the failure of `place`, if any, ahead of the analysis's own. A failed analysis is
    // thrown only once the other task has ended.
    auto points = placed.get();
    if (failed) std::rethrow_exception(failed);
    return {std::move(points), std::move(*county)};
}

}  // namespace

// Runs a changed analysis again and carries over the subject, the radius and the choices made by
// hand. A transaction added or excluded by hand that the new search no longer offers makes it
// throw, so no choice is dropped in silence.
ComparablesResult rework_comparables(AnalysisRequest analysis, const ComparablesResult& choices,
                                     const ProgressFn& progress) {
    check_request(analysis);
    analysis.place_names = true;
    auto [points, county] = placed_beside_analysis(
        [path = analysis.input_path] { return std::make_unique<TransactionPoints>(path); }, analysis, progress);
    ComparablesFinder finder(county, *points);
    ComparablesResult found = finder.find(choices.subject, choices.radius);
    // Additions come before exclusions: one added by hand may have been unticked since, and
    // exclude_by_hand throws for a transaction not yet in the list.
    for (const auto& c : choices.comparables)
        if (c.added) finder.add(found, c.txid);
    exclude_by_hand(found, hand_exclusions(choices));
    return found;
}

// The whole path from a request to a result. The request is checked first, then the county is
// analysed while the package is opened and the subject resolved beside it. `get` may thus be
// called on another thread than the caller's.
ComparablesResult find_comparables(ComparablesRequest request, const places::HttpGet& get,
                                   const ProgressFn& progress) {
    check_request(request.analysis);
    check_subject(request.subject, request.radius);
    request.analysis.place_names = true;
    // Resolving a parcel needs the opened points, so both are done in one task and returned
    // together.
    struct Placed {
        std::unique_ptr<TransactionPoints> points;
        Subject subject;
    };
    auto [placed, county] = placed_beside_analysis(
        [&request, &get] {
            Placed p{std::make_unique<TransactionPoints>(request.analysis.input_path), {}};
            p.subject = resolve_subject(request.subject, *p.points, get);
            // A parcel sold as land is the subject itself; in the premises group the
            // parcel only places the building, whose other premises stay comparable.
            if (!request.subject.parcel_id.empty() && request.analysis.group != "lokalowe")
                p.subject.own = p.points->parcel_transactions(request.subject.parcel_id);
            return p;
        },
        request.analysis, progress);
    ComparablesResult found = comparables_of(county, *placed.points, placed.subject, request.radius);
    // The exclusions refer to what the search found, so they come last; one outside the radius is
    // an error.
    exclude_by_hand(found, request.exclude);
    return found;
}

}  // namespace meridora::market
