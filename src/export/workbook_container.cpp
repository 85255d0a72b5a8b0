/*
 * Builds the final workbook by walking the small one member by member, in its stored order.
 * Members without supplied rows are copied still compressed; for the others the sheet XML is
 * inflated, its dimension widened and the text split before the closing sheetData tag, so that the
 * already deflated rows can go between the halves. The helpers signal trouble with Failure, which
 * assemble_workbook turns into an error naming the output. An empty Failure message means that
 * errno holds the reason, which is why errno is cleared before each member.
 */
#include "export/workbook_container.hpp"

#include "core/folders.hpp"
#include "core/stop_point.hpp"
#include "export/parallel_deflate.hpp"

#include <unzip.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace meridora::txexport {

namespace {

constexpr std::string_view SHEET_DATA_END = "</sheetData>";
constexpr std::string_view DIMENSION = "<dimension ref=\"";
// The library's sheet XML around a header row is a few kilobytes; anything
// far larger is not the small workbook this module wrote.
constexpr std::uint64_t MAX_SHEET_FRAME = std::uint64_t{64} << 20;
constexpr std::size_t COPY_CHUNK = std::size_t{1} << 20;

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UnzCloser {
    void operator()(void* f) const { unzClose(f); }
};
// Runs only when assembly is abandoned, so the result of closing is dropped; the successful path
// releases the handle and checks zipClose itself.
struct ZipCloser {
    void operator()(void* f) const { zipClose(f, nullptr); }
};

std::string cell_name(CellPos p) {
    // The row is widened to 64 bits before the one is added, so the largest 32-bit row cannot wrap
    // to 0.
    return column_letters(p.col) + std::to_string(std::uint64_t{p.row} + 1);
}

// "AB12" → its zero-based position; nullopt for anything else.
std::optional<CellPos> parse_cell(std::string_view s) {
    std::size_t i = 0;
    unsigned col = 0;
    // Letters are base-26 digits from 1 to 26: "AB" gives 1 * 26 + 2 = 28, stored as column 27.
    // Stopping after four letters keeps the value small until the check against 16384, which is
    // column XFD.
    while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z' && i < 4)
        col = col * 26 + unsigned(s[i++] - 'A' + 1);
    if (i == 0 || i == s.size() || col == 0 || col > 16384) return std::nullopt;
    std::uint64_t row = 0;
    for (; i < s.size(); ++i) {
        // Tested before the multiplication, so row never exceeds 10485769 and fits the 32-bit cast
        // below however many digits follow.
        if (s[i] < '0' || s[i] > '9' || row > 1048576) return std::nullopt;
        row = row * 10 + unsigned(s[i] - '0');
    }
    // Row numbers in a reference start at 1; a zero would wrap when one is subtracted.
    if (row == 0) return std::nullopt;
    return CellPos{static_cast<std::uint32_t>(row - 1), static_cast<std::uint16_t>(col - 1)};
}

// One member of the small workbook, as stored.
struct MemberInfo {
    std::string name;
    unz_file_info64 info{};
};

// Copies the current member of `in` into `out` without inflating it.
void copy_raw(unzFile in, zipFile out, const MemberInfo& m, std::vector<char>& buf) {
    int method = 0, level = 0;
    // The last argument asks for the raw bytes; method and level are filled in from the member so
    // that the copy can declare the same ones.
    if (unzOpenCurrentFile2(in, &method, &level, 1) != UNZ_OK) throw Failure("nie można odczytać " + m.name);
    zip_fileinfo zi{};
    zi.dosDate = m.info.dosDate;
    zi.internal_fa = m.info.internal_fa;
    zi.external_fa = m.info.external_fa;
    // Decided before any data is written, because the local header has to reserve room for sizes
    // that do not fit 32 bits.
    const bool zip64 = m.info.uncompressed_size >= 0xffffffffu || m.info.compressed_size >= 0xffffffffu;
    // The 1 after level marks the data as already compressed. Flag bits 1 and 2 are masked out
    // because minizip sets them again from the level.
    int err = zipOpenNewFileInZip4_64(out, m.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level, 1,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, m.info.version,
                                      m.info.flag & ~6u, zip64);
    if (err != ZIP_OK) throw Failure("nie można dodać " + m.name);
    for (;;) {
        int n = unzReadCurrentFile(in, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) throw Failure("nie można odczytać " + m.name);
        if (n == 0) break;
        if (zipWriteInFileInZip(out, buf.data(), static_cast<unsigned>(n)) != ZIP_OK) throw Failure("");
    }
    unzCloseCurrentFile(in);
    // In raw mode the zip library sees only compressed bytes, so the original size and CRC must be
    // handed over from the source entry.
    if (zipCloseFileInZipRaw64(out, m.info.uncompressed_size, m.info.crc) != ZIP_OK) throw Failure("");
}

// The library's XML of a sheet, inflated (it holds the header row only).
std::string read_frame(unzFile in, const MemberInfo& m) {
    if (m.info.uncompressed_size > MAX_SHEET_FRAME) throw Failure("zbyt duży arkusz " + m.name);
    if (unzOpenCurrentFile(in) != UNZ_OK) throw Failure("nie można odczytać " + m.name);
    std::string xml(static_cast<std::size_t>(m.info.uncompressed_size), '\0');
    std::size_t got = 0;
    while (got < xml.size()) {
        int n = unzReadCurrentFile(in, xml.data() + got, static_cast<unsigned>(xml.size() - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A short read shows in the byte count, a damaged one in the close, which reports a CRC
    // mismatch once everything has been read.
    if (unzCloseCurrentFile(in) != UNZ_OK || got != xml.size()) throw Failure("nie można odczytać " + m.name);
    return xml;
}

// Writes a sheet member: the library's head (its dimension widened), the rows
// deflated ahead, and the library's tail, as one deflate stream.
void write_sheet(zipFile out, const MemberInfo& m, std::string xml, const SheetBody& body) {
    std::size_t end = xml.find(SHEET_DATA_END);
    if (end == std::string::npos) throw Failure("brak danych arkusza w " + m.name);
    if (std::size_t d = xml.find(DIMENSION); d != std::string::npos && d < end) {
        std::size_t from = d + DIMENSION.size(), to = xml.find('"', from);
        if (to == std::string::npos || to > end) throw Failure("nieczytelny zakres arkusza " + m.name);
        std::string ref = widened_dimension(std::string_view(xml).substr(from, to - from), body);
        // The split point moves with the text before it: "A1:I1" becoming "A1:I5001" shifts it by
        // 3.
        end += ref.size() - (to - from);
        xml.replace(from, to - from, ref);
    }

    zip_fileinfo zi{};
    zi.dosDate = m.info.dosDate;
    zi.internal_fa = m.info.internal_fa;
    zi.external_fa = m.info.external_fa;
    const bool zip64 = body.rows.raw_size + xml.size() >= 0xffffffffu || body.rows.size >= 0xffffffffu;
    // Opened raw, since ParallelDeflate delivers finished deflate data and the zip library must
    // not compress it again.
    int err = zipOpenNewFileInZip4_64(out, m.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      WORKBOOK_DEFLATE_LEVEL, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, m.info.version, m.info.flag & ~6u, zip64);
    if (err != ZIP_OK) throw Failure("nie można dodać " + m.name);
    ParallelDeflate deflate(WORKBOOK_DEFLATE_LEVEL, [out](const unsigned char* data, std::size_t size) {
        // The pieces are at most a chunk's deflate bound, far below 4 GiB.
        return zipWriteInFileInZip(out, data, static_cast<unsigned>(size)) == ZIP_OK;
    });
    // The head is flushed before the rows' bytes are appended, as those were compressed separately
    // and must follow all of the head's output. A sheet without rows gets just head and tail.
    bool ok = deflate.write(xml.data(), end) && deflate.flush();
    if (ok && body.rows.size > 0)
        ok = std::fseek(body.rows.file, 0, SEEK_SET) == 0 &&
             deflate.append_deflated(body.rows.file, body.rows.size, body.rows.raw_size, body.rows.crc);
    ok = ok && deflate.write(xml.data() + end, xml.size() - end) && deflate.finish();
    // Size and CRC come from the deflater, as they must cover head, rows and tail together.
    if (!ok || zipCloseFileInZipRaw64(out, deflate.total_in(), deflate.crc()) != ZIP_OK) throw Failure("");
}

}  // namespace

std::string column_letters(unsigned col) {
    std::string s;
    // There is no zero digit, hence the n - 1: column 27 starts as n = 28, gives 'B', then n = 1
    // gives 'A', making "AB".
    for (unsigned n = col + 1; n > 0; n = (n - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// Returns the smallest range covering both the old reference and the body's cells: "A1:I1" with
// cells from A2 to I5001 gives "A1:I5001". Without cells the reference is returned unparsed. A
// reference without a colon counts as both corners.
std::string widened_dimension(std::string_view ref, const SheetBody& body) {
    if (!body.any_cell) return std::string(ref);
    std::size_t colon = ref.find(':');
    auto a = parse_cell(ref.substr(0, colon));
    auto b = colon == std::string_view::npos ? a : parse_cell(ref.substr(colon + 1));
    if (!a || !b) throw std::runtime_error("Nieczytelny zakres arkusza: " + std::string(ref));
    CellPos lo{std::min({a->row, b->row, body.first.row}), std::min({a->col, b->col, body.first.col})};
    CellPos hi{std::max({a->row, b->row, body.last.row}), std::max({a->col, b->col, body.last.col})};
    if (lo.row == hi.row && lo.col == hi.col) return cell_name(lo);
    return cell_name(lo) + ":" + cell_name(hi);
}

// The keys of `bodies` must equal member names in the small workbook, and each body's file must
// still be open.
void assemble_workbook(const std::filesystem::path& small, const std::filesystem::path& target,
                       const std::map<std::string, SheetBody>& bodies, const std::string& shown) {
    auto fail = [&](const std::string& why) -> std::runtime_error {
        return std::runtime_error("Nie można zapisać pliku " + shown + (why.empty() ? "" : ": " + why));
    };
    std::unique_ptr<void, UnzCloser> in(unzOpen64(path_text(small).c_str()));
    if (!in) throw fail("nie można odczytać skoroszytu tymczasowego");
    errno = 0;
    std::unique_ptr<void, ZipCloser> out(zipOpen64(path_text(target).c_str(), APPEND_STATUS_CREATE));
    if (!out) throw fail(std::strerror(errno ? errno : EIO));

    std::set<std::string> joined;
    std::vector<char> buf(COPY_CHUNK);
    try {
        for (int at = unzGoToFirstFile(in.get()); at == UNZ_OK; at = unzGoToNextFile(in.get())) {
            MemberInfo m;
            char name[1024];
            if (unzGetCurrentFileInfo64(in.get(), &m.info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                throw Failure("nie można odczytać skoroszytu tymczasowego");
            m.name = name;
            errno = 0;
            if (auto it = bodies.find(m.name); it != bodies.end()) {
                write_sheet(out.get(), m, read_frame(in.get(), m), it->second);
                joined.insert(m.name);
                stop_point(STOP_EXPORT_SAVING);
            } else {
                copy_raw(in.get(), out.get(), m, buf);
            }
        }
        // A body whose name matched no member would otherwise lose its rows silently.
        if (joined.size() != bodies.size()) throw Failure("wiersze arkuszy nie trafiły do skoroszytu.");
        errno = 0;
        // Closing writes the archive's central directory, so its failure counts as a failed save.
        // The handle is released first to prevent a second close.
        if (zipClose(out.release(), nullptr) != ZIP_OK) throw Failure("");
    } catch (const Failure& f) {
        // Saved first, because the string work below may change errno.
        int err = errno;
        std::string why = f.what();
        if (why.empty()) why = std::strerror(err ? err : EIO);
        throw fail(why);
    }
}

}  // namespace meridora::txexport
