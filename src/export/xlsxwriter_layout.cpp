/*
 * Makes the text that ties sheet XML written by the program to the library's own numbering: member
 * paths counted from 1, and a style attribute per format, found by comparing pointers.
 */
#include "export/xlsxwriter_layout.hpp"

#include <stdexcept>

namespace meridora::txexport {

std::string worksheet_member(unsigned n) {
    return "xl/worksheets/sheet" + std::to_string(n) + ".xml";
}

CellStyles::CellStyles(std::initializer_list<lxw_format*> formats) {
    // The null entry gives cells without a format an empty attribute, so the lookup does not throw
    // for them.
    styles_.emplace_back(nullptr, std::string());
    for (lxw_format* f : formats) {
        // A format gets its index when first used; this is that first use.
        std::int32_t xf = lxw_format_get_xf_index(f);
        styles_.emplace_back(f, xf == 0 ? std::string() : " s=\"" + std::to_string(xf) + "\"");
    }
}

const std::string& CellStyles::attribute(lxw_format* format) const {
    for (const auto& [known, text] : styles_)
        if (known == format) return text;
    throw std::logic_error("a cell format that was not registered before the sheets were filled");
}

}  // namespace meridora::txexport
