#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace meridora;

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\xC2\xA0x\xC2\xA0", "x"},             // no-break space
        {"\xE3\x80\x80y\xE2\x80\xA8", "y"},     // ideographic space, line separator
        {"\t\r\n", ""},
        {"ż", "ż"},                              // continuation bytes are no spaces
        {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},     // zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Utf8Upper, MapsPolishAndLatinLetters) {
    EXPECT_EQ(utf8_upper("zażółć gęślą jaźń"), "ZAŻÓŁĆ GĘŚLĄ JAŹŃ");
    EXPECT_EQ(utf8_upper("straße 12_x"), "STRASSE 12_X");
    EXPECT_EQ(utf8_upper("ÿ"), "Ÿ");
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
    struct Case {
        const char* in;
        size_t chars;
        const char* out;
    } cases[] = {
        {"Łódź", 2, "Łó"},              // two-byte letters stay whole
        {"a😀b", 2, "a😀"},             // a four-byte character is one
        {"abc", 10, "abc"},             // shorter than the limit
        {"abc", 0, ""},
        {"\xFF\xFEx", 2, "\xFF\xFE"},  // a malformed byte counts as one character
        {"ż\xC5", 2, "ż\xC5"},          // a cut-off sequence at the end
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.in, c.chars), c.out) << c.in << " " << c.chars;
}
