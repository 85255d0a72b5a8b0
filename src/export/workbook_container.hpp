#pragma once
// The workbook's ZIP container, assembled by the program itself.
//
// The XLSX writer writes a small workbook: its structure, the styles, and each
// big sheet with its header row only. The final file takes every member of
// that workbook as it is stored, without inflating it, except the big sheets:
// their data rows were deflated on every core while they were built, and they
// are joined in just before the sheet's "</sheetData>", between the deflated
// head and tail of the library's own sheet XML. The file format is unchanged.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace meridora::txexport {

// zlib's default level spends about 2.7 times the time of level 2 on sheet
// XML for a file a fifth smaller; on a county's workbook that is the
// difference between seconds and half a minute.
inline constexpr int WORKBOOK_DEFLATE_LEVEL = 2;

// A sheet's data rows, deflated ahead of the save (a flushed, unfinished
// raw deflate stream) in a file read from its start.
struct DeflatedRows {
    std::FILE* file = nullptr;
    std::uint64_t size = 0;      // deflated bytes
    std::uint64_t raw_size = 0;  // the rows' XML
    unsigned long crc = 0;       // CRC-32 of the rows' XML
};

// A zero-based cell, as the sheet's dimension counts them.
struct CellPos {
    std::uint32_t row = 0;
    std::uint16_t col = 0;
};

// The rows that go into one big sheet, and the cells they cover.
struct SheetBody {
    DeflatedRows rows;
    bool any_cell = false;  // without one, the dimension stays the library's
    CellPos first, last;    // the least and the greatest row and column with a cell
};

// Writes the workbook `target` from the small workbook `small`, joining in the
// rows of each sheet member named in `bodies` ("xl/worksheets/sheet2.xml").
// `shown` is the output's name for the user. A named member that is missing
// from the small workbook is an error, as is every ZIP or file failure.
void assemble_workbook(const std::filesystem::path& small, const std::filesystem::path& target,
                       const std::map<std::string, SheetBody>& bodies, const std::string& shown);

// A sheet's column as its letters: 0 → "A", 26 → "AA".
std::string column_letters(unsigned col);

// A sheet's dimension ("A1:H1" or "A1") widened to the cells of `body`.
std::string widened_dimension(std::string_view ref, const SheetBody& body);

}  // namespace meridora::txexport
