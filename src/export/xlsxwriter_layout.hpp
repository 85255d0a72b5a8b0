#pragma once
// What the program relies on in libxlsxwriter beyond its documented calls,
// all in this one place. The workbook's big sheets are filled by the program
// (see workbook_container.hpp), so their cells must name the style index the
// library gives each format, and their rows must go into the member the
// library stores each sheet in. Both are the library's own layout, checked
// against the version below by the tests (the sheet XML is compared byte for
// byte with the library's); another version must pass them before it is used.

#include <xlsxwriter.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meridora::txexport {

inline constexpr std::string_view ASSUMED_XLSXWRITER_VERSION = "1.1.4";

// The `n`-th worksheet added to a workbook (from 1) is stored as this member.
std::string worksheet_member(unsigned n);

// The style attribute (` s="N"`, or nothing for the default style) of cells of
// each format. Built on one thread before any sheet is filled: it registers
// the formats in the order given, after which the library only reads them.
class CellStyles {
public:
    explicit CellStyles(std::initializer_list<lxw_format*> formats);
    // Of a format given to the constructor, or of no format (null).
    const std::string& attribute(lxw_format* format) const;

private:
    std::vector<std::pair<lxw_format*, std::string>> styles_;
};

}  // namespace meridora::txexport
