#pragma once
// Data rows of a big sheet, written straight into the worksheet's row file.
//
// In constant-memory mode the XLSX writer keeps each sheet's finished rows in
// a file of its own and copies it into the sheet when the workbook is saved.
// Its cell calls allocate, format and free a cell at a time; for millions of
// cells that was most of the export. This writer puts the same XML, byte for
// byte, into that file itself: the header row still goes through the library
// (with its height and style), then every further row comes from here.
//
// Where the program stores the workbook's members itself, the rows can
// instead be deflated as they are written, into an unnamed temporary file, and
// put into the sheet when the workbook is saved (SheetDataSplices): the rows'
// XML then never touches the disk, and compressing it overlaps building it.

#include "export/zip_members.hpp"

#include <xlsxwriter.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meridora::txexport {

class ParallelDeflate;

class SheetRows {
public:
    // `ws` must be a constant-memory sheet whose rows so far (the header)
    // went through the library; they are flushed to its row file now.
    // `deflate_ahead` needs zip_members_in_parallel().
    explicit SheetRows(lxw_worksheet* ws, bool deflate_ahead = false);
    ~SheetRows();
    SheetRows(const SheetRows&) = delete;
    SheetRows& operator=(const SheetRows&) = delete;

    // Starts the next row (the first one follows the header).
    void begin_row();
    // Cells of the current row, in ascending column order. A null format
    // writes the cell without a style, as the library does.
    void text(std::uint16_t col, std::string_view utf8, lxw_format* format);
    void number(std::uint16_t col, double value, lxw_format* format);
    void blank(std::uint16_t col, lxw_format* format);
    void end_row();

    // Hands the rest to the row file and widens the sheet's dimension to the
    // rows written. Throws when the row file cannot take them.
    void finish();

    // After finish, with deflate_ahead: the rows to put into the sheet's member.
    const DeflatedRows* deflated() const { return deflate_ ? &deflated_ : nullptr; }
    // The sheet's member in the saved workbook ("xl/worksheets/sheet2.xml").
    std::string member_name() const;

    // The last row with cells (zero-based; the header is row 0).
    std::uint32_t last_row() const { return last_row_; }

private:
    void cell_start(std::uint16_t col, lxw_format* format);
    // ` s="N"` for a cell of `format`, or nothing for the default style.
    const std::string& style_attribute(lxw_format* format);
    void flush();

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    lxw_worksheet* ws_;
    std::unique_ptr<std::FILE, FileCloser> deflated_file_;
    std::unique_ptr<ParallelDeflate> deflate_;
    int deflate_errno_ = 0;
    DeflatedRows deflated_;
    std::string buf_;
    std::string row_text_;  // the current row number in decimal
    std::vector<std::string> col_names_;
    std::vector<std::pair<lxw_format*, std::string>> styles_;
    std::size_t row_start_ = 0;    // where the current row begins in buf_
    std::uint32_t next_row_ = 0;
    std::uint32_t row_ = 0;
    std::uint32_t first_row_ = 0, last_row_ = 0;  // of the rows with cells
    std::uint16_t min_col_ = 0, max_col_ = 0;
    bool any_cell_ = false;  // in the current row
    bool any_row_ = false;
};

// The XML text of a cell's string the way the library writes it: &, < and >
// as entities and control characters other than tab and line feed as _xHHHH_.
void append_cell_text_xml(std::string& out, std::string_view utf8);

// A number the way the library writes it ("%.16G", point as the separator).
void append_cell_number(std::string& out, double value);

}  // namespace meridora::txexport
