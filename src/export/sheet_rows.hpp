#pragma once
// Data rows of a big sheet, written by the program as exactly the XML the
// XLSX writer's cell calls would write, and deflated on every core as they
// are written into an unnamed temporary file. The workbook's container
// (workbook_container.hpp) puts them into the sheet when the workbook is
// saved: the rows' XML never touches the disk, and compressing it overlaps
// building it. The library's cell calls allocated, formatted and freed a cell
// at a time; for millions of cells that was most of the export.

#include "export/workbook_container.hpp"
#include "export/xlsxwriter_layout.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::txexport {

class ParallelDeflate;

class SheetRows {
public:
    // Rows from `first_row` on (zero-based: the header the library writes is
    // row 0), their cells styled through `styles`, which must outlive this.
    SheetRows(std::uint32_t first_row, const CellStyles& styles);
    ~SheetRows();
    SheetRows(const SheetRows&) = delete;
    SheetRows& operator=(const SheetRows&) = delete;

    // Starts the next row.
    void begin_row();
    // Cells of the current row, in ascending column order. A null format
    // writes the cell without a style, as the library does.
    void text(std::uint16_t col, std::string_view utf8, lxw_format* format);
    void number(std::uint16_t col, double value, lxw_format* format);
    void blank(std::uint16_t col, lxw_format* format);
    void end_row();

    // Ends the rows; throws when the temporary file cannot take them.
    void finish();
    // After finish: what the container puts into the sheet.
    const SheetBody& body() const { return body_; }

    // The last row with cells (zero-based; the header is row 0).
    std::uint32_t last_row() const { return body_.last.row; }

private:
    void cell_start(std::uint16_t col, lxw_format* format);
    void flush();

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    const CellStyles& styles_;
    std::unique_ptr<std::FILE, FileCloser> deflated_file_;
    std::unique_ptr<ParallelDeflate> deflate_;
    int deflate_errno_ = 0;
    SheetBody body_;
    std::string buf_;
    std::string row_text_;  // the current row number in decimal
    std::vector<std::string> col_names_;
    std::size_t row_start_ = 0;  // where the current row begins in buf_
    std::uint32_t next_row_ = 0;
    std::uint32_t row_ = 0;
    bool any_cell_ = false;  // in the current row
};

// The XML text of a cell's string the way the library writes it: &, < and >
// as entities and control characters other than tab and line feed as _xHHHH_.
void append_cell_text_xml(std::string& out, std::string_view utf8);

// A number the way the library writes it ("%.16G", point as the separator).
void append_cell_number(std::string& out, double value);

}  // namespace meridora::txexport
