/*
 * Turns cells into sheet XML in a memory buffer and passes it through a parallel compressor into a
 * temporary file. Each row runs from begin_row through its cells to end_row, which hands the
 * buffer on once it is large enough. finish pushes out the remainder and records the file, its
 * sizes and the checksum in body_, which also tracks the range of cells used. Write failures
 * surface as exceptions from whichever call next empties the buffer.
 */
#include "export/sheet_rows.hpp"

#include "core/safe_write.hpp"
#include "export/parallel_deflate.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace meridora::txexport {

namespace {

// Tested only in end_row, so a flush carries whole rows and the buffer may overshoot by one row.
constexpr std::size_t FLUSH_AT = std::size_t{1} << 20;

// What a byte becomes inside a cell's text: 0 = itself, 1 = an entity, 2 = _xHHHH_.
constexpr std::array<std::uint8_t, 256> BYTE_KIND = [] {
    std::array<std::uint8_t, 256> k{};
    for (int c = 1; c < 0x20; ++c)
        k[c] = 2;
    k['\t'] = 0;
    k['\n'] = 0;
    k['&'] = 1;
    k['<'] = 1;
    k['>'] = 1;
    return k;
}();

// The C locale's isspace, which decides the library's xml:space attribute.
bool c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void append_uint(std::string& out, std::uint64_t v) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, end);
}

}  // namespace

// Copies unchanged runs in one piece and breaks only at bytes that need escaping: a<b appends a,
// then the entity, then the tail b. A carriage return (0x0D) becomes _x000D_.
void append_cell_text_xml(std::string& out, std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        std::uint8_t kind = BYTE_KIND[b];
        if (kind == 0) continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        if (kind == 1) {
            out += b == '&' ? "&amp;" : b == '<' ? "&lt;" : "&gt;";
        } else {
            static constexpr char HEX[] = "0123456789ABCDEF";
            char esc[7] = {'_', 'x', '0', '0', HEX[b >> 4], HEX[b & 15], '_'};
            out.append(esc, sizeof esc);
        }
    }
    out.append(s.data() + start, s.size() - start);
}

// Sixteen significant digits turn 0.1 + 0.2 into 0.3; 1e20 comes out as 1E+20.
void append_cell_number(std::string& out, double value) {
    char text[40];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 16);
    for (char* p = text; p != end; ++p)
        if (*p == 'e') *p = 'E';
    out.append(text, end);
}

// The sheets' temporary files live where the C library puts them.
[[noreturn]] static void throw_write_error(int err) {
#if defined(P_tmpdir)
    const std::filesystem::path folder = P_tmpdir;
#else
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
#endif
    // The folder serves only the message. A zero err, as when compression failed rather than the
    // write, is reported as EIO.
    throw std::runtime_error(
        file_error_text("zapisać pliku tymczasowego skoroszytu w folderze", folder, err ? err : EIO));
}

SheetRows::SheetRows(std::uint32_t first_row, const CellStyles& styles) : styles_(styles), next_row_(first_row) {
    errno = 0;
    deflated_file_.reset(std::tmpfile());
    if (!deflated_file_) throw_write_error(errno);
    std::FILE* file = deflated_file_.get();
    // The sink saves errno at the failed write, since later calls may overwrite it before the
    // error is reported. It captures this, so the object must stay where it was built.
    deflate_ = std::make_unique<ParallelDeflate>(WORKBOOK_DEFLATE_LEVEL,
                                                 [this, file](const unsigned char* data, std::size_t size) {
                                                     errno = 0;
                                                     if (std::fwrite(data, 1, size, file) == size) return true;
                                                     deflate_errno_ = errno;
                                                     return false;
                                                 });
    buf_.reserve(FLUSH_AT + 64 * 1024);
}

// Defined here because the unique_ptr needs the complete ParallelDeflate. Members are destroyed in
// reverse order, so the compressor goes before its file is closed.
SheetRows::~SheetRows() = default;

void SheetRows::begin_row() {
    row_ = next_row_++;
    row_text_.clear();
    // Sheet XML counts rows from 1, so row_ 1 is written as 2; cell_start reuses this text in
    // every cell reference.
    append_uint(row_text_, std::uint64_t{row_} + 1);
    row_start_ = buf_.size();
    buf_ += "<row r=\"";
    buf_ += row_text_;
    buf_ += "\">";
    any_cell_ = false;
}

void SheetRows::cell_start(std::uint16_t col, lxw_format* format) {
    while (col_names_.size() <= col)
        col_names_.push_back(column_letters(static_cast<unsigned>(col_names_.size())));
    buf_ += "<c r=\"";
    buf_ += col_names_[col];
    buf_ += row_text_;
    buf_ += '"';
    buf_ += styles_.attribute(format);
    // The first cell of all sets both column bounds; any_cell_ covers that row until end_row sets
    // body_.any_cell. Cells in columns 2 and 5, then 0 in the next row, give the bounds 0 to 5.
    if (!any_cell_ && !body_.any_cell) body_.first.col = body_.last.col = col;
    if (col < body_.first.col) body_.first.col = col;
    if (col > body_.last.col) body_.last.col = col;
    any_cell_ = true;
}

void SheetRows::text(std::uint16_t col, std::string_view utf8, lxw_format* format) {
    if (utf8.empty()) {
        // An empty string is a blank cell when it has a format and nothing otherwise.
        if (format) blank(col, format);
        return;
    }
    cell_start(col, format);
    buf_ += " t=\"inlineStr\"><is><t";
    std::size_t mark = buf_.size();
    buf_ += '>';
    std::size_t text_start = buf_.size();
    append_cell_text_xml(buf_, utf8);
    // Looks at the escaped text, so a carriage return at either end, now _x000D_, does not count
    // as a space. The text is not empty here, so both reads are in range.
    if (c_space(buf_[text_start]) || c_space(buf_.back())) buf_.insert(mark, " xml:space=\"preserve\"");
    buf_ += "</t></is></c>";
}

void SheetRows::number(std::uint16_t col, double value, lxw_format* format) {
    cell_start(col, format);
    buf_ += "><v>";
    append_cell_number(buf_, value);
    buf_ += "</v></c>";
}

void SheetRows::blank(std::uint16_t col, lxw_format* format) {
    // A blank without a format is no cell at all.
    if (!format) return;
    cell_start(col, format);
    buf_ += "/>";
}

void SheetRows::end_row() {
    // The row number stays used up, so later rows keep their places and the numbering shows a gap.
    if (!any_cell_) {
        // The library leaves out a row without cells.
        buf_.resize(row_start_);
        return;
    }
    if (!body_.any_cell) body_.first.row = row_;
    body_.any_cell = true;
    body_.last.row = row_;
    buf_ += "</row>";
    if (buf_.size() >= FLUSH_AT) flush();
}

void SheetRows::flush() {
    if (buf_.empty()) return;
    bool ok = deflate_->write(buf_.data(), buf_.size());
    buf_.clear();
    if (!ok) throw_write_error(deflate_errno_);
}

void SheetRows::finish() {
    flush();
    std::FILE* file = deflated_file_.get();
    // Order matters: the compressor must hand over its last bytes before stdio's buffer is
    // emptied, and only then does the file position equal the compressed size.
    if (!deflate_->flush() || std::fflush(file) != 0) throw_write_error(deflate_errno_ ? deflate_errno_ : errno);
    long size = std::ftell(file);
    if (size < 0) throw_write_error(errno);
    // The checksum is valid only after the compressor's flush. The file pointer is borrowed: this
    // object still closes it, so it must outlive any use of the body.
    body_.rows = {file, static_cast<std::uint64_t>(size), deflate_->total_in(), deflate_->crc()};
}

}  // namespace meridora::txexport
