#include "reports/xlsx_sheet.hpp"

#include <gtest/gtest.h>

#include <string>

namespace meridora::reports {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A workbook refuses a cell of more than 32 767 characters: the addresses of a
// deal of thousands of premises made the whole analysis workbook fail.
TEST(XmlCellTextTest, KeepsWhatACellCanHold) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"short text unchanged", "Warszawa, Długa 7", "Warszawa, Długa 7"},
        {"control characters dropped, tab and new line kept", "a\x01" "b\tc\nd\x1f", "ab\tc\nd"},
        {"exactly the limit kept whole", repeated("ą", 32767), repeated("ą", 32767)},
        {"two-byte characters cut after 32 767 of them", repeated("ą", 40000), repeated("ą", 32767)},
        {"four-byte characters never split", repeated("😀", 33000), repeated("😀", 32767)},
        {"dropped characters do not count", repeated("\x02" "x", 32800), repeated("x", 32767)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xml_cell_text(c.text), c.expected) << c.what;
}

}  // namespace
}  // namespace meridora::reports
