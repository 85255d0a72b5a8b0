#pragma once
// A streaming, read-only XLSX reader on libzip and expat: the workbook's
// sheets in order and each sheet's rows as the text forms of their cells.
//
// Every file is treated as hostile: member sizes are bounded before and while
// they are inflated, XML with a document type (and so with entities) is
// refused, and anything malformed or missing throws `XlsxDamaged`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::search {

// The file cannot be read as a workbook.
class XlsxDamaged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XlsxLimits {
    // Small parts parsed whole (workbook, relationships, styles); real ones are kilobytes.
    std::uint64_t max_part_bytes = 64ull << 20;
    // The shared strings part, streamed; what is kept of it is bounded below.
    std::uint64_t max_shared_strings_part_bytes = 2ull << 30;
    // Sheets are streamed, but a bound keeps a zip bomb from running for hours.
    std::uint64_t max_sheet_bytes = 16ull << 30;
    // Everything inflated for one workbook, every read of every part together:
    // far above a real export (about 300 MB of XML at Warsaw scale, read at
    // most twice), far below minutes of work.
    std::uint64_t max_workbook_bytes = 2ull << 30;
    // Inflated size per compressed byte beyond which a member is a bomb, not a sheet
    // (markup compresses well, but not a thousandfold), for members above `ratio_floor_bytes`.
    std::uint64_t max_ratio = 200;
    std::uint64_t ratio_floor_bytes = 16ull << 20;
    // One row's cells together; a spreadsheet cell holds at most 32 767 characters.
    std::uint64_t max_row_bytes = 16ull << 20;
    // The XML parser's own buffers on one thread (a start tag or a run of text is held whole).
    std::uint64_t max_parser_bytes = 64ull << 20;
    // The shared strings held for one workbook (their text and index). The
    // same bound holds for all workbooks read at once in the process, so the
    // memory does not grow with the number of threads: a reader waits for
    // another's strings to be freed.
    std::uint64_t max_shared_strings_bytes = 512ull << 20;
    // Worksheets listed by one workbook.
    std::size_t max_sheets = 10000;
};

struct XlsxCell {
    std::uint32_t column;   // 0 for column A
    std::string_view text;  // the cell's text form, never empty
};

struct XlsxRow {
    std::uint32_t number;  // 1 for the first row
    const std::vector<XlsxCell>& cells;  // non-empty cells in column order
};

struct XlsxSheet {
    std::string name;
    std::string member;  // path of the sheet's part inside the archive
};

// Text forms of stored values. Every form that is not the stored text itself
// is made of the characters of NON_TEXT_FORM_CHARS (lower-cased), which lets
// a search rule a sheet out from its raw bytes.
//  - text (shared, inline, a formula's text result, an error): the text as stored;
//  - number: shortest digits that read back the same, decimal comma, no exponent ("1234,5");
//  - number with a date format: "2021-05-04", with a time format "2021-05-04 12:30:00"
//    or "12:30:00" for a time alone;
//  - boolean: "PRAWDA" or "FAŁSZ".
inline constexpr std::string_view NON_TEXT_FORM_CHARS = "0123456789,-: prawdfłsz";

std::string number_text(double value);
// Serial day number of the workbook's date system to "YYYY-MM-DD[ HH:MM:SS]";
// empty when the value is no date.
std::string serial_date_text(double serial, bool date1904, bool with_date, bool with_time);

class XlsxReader {
public:
    // Opens the archive and reads the workbook's sheet list; throws XlsxDamaged.
    explicit XlsxReader(const std::filesystem::path& path, XlsxLimits limits = {});
    ~XlsxReader();
    XlsxReader(const XlsxReader&) = delete;
    XlsxReader& operator=(const XlsxReader&) = delete;

    // Worksheets in workbook order (chart sheets, which have no cells, are left
    // out; a part that several sheet names point to is listed once, under the first).
    const std::vector<XlsxSheet>& sheets() const;

    // Calls `on_row` for each row of the sheet until it returns false.
    // Throws XlsxDamaged on any fault of the sheet.
    void read_rows(std::size_t sheet, const std::function<bool(const XlsxRow&)>& on_row);

    // The sheet's XML as inflated, chunk by chunk, until `on_chunk` returns false.
    // The archive's checksum is verified when the member is read to its end.
    void read_sheet_bytes(std::size_t sheet, const std::function<bool(std::string_view)>& on_chunk);

    // True when some shared string satisfies `pred` (loads the shared strings).
    bool any_shared_string(const std::function<bool(std::string_view)>& pred);

    struct Impl;  // the open archive and the workbook's parts; opaque

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace meridora::search
