/*
 * Checks the number texts shown to Polish users: spaces between thousands, and for money a decimal
 * comma, two decimals and the currency. Each test walks a table of values and exact texts.
 */
#include "core/format.hpp"

#include <gtest/gtest.h>

#include <cmath>

using meridora::format_currency;
using meridora::format_int;

// Rounding comes before grouping: 999.999 first becomes 1000.00 and only then gets its space. A
// negative value that rounds to zero keeps its sign.
TEST(FormatCurrency, RoundsTheBinaryValueAndGroupsThousands) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1234567.891, "1 234 567,89 zł"},
        {0.0, "0,00 zł"},
        {-1234.5, "-1 234,50 zł"},
        {0.125, "0,12 zł"},  // exact tie goes to the even digit
        {0.375, "0,38 zł"},
        {2.675, "2,67 zł"},  // the double lies below 2.675
        {1000.0, "1 000,00 zł"},
        {999.999, "1 000,00 zł"},
        {100.0, "100,00 zł"},
        {123456789012.0, "123 456 789 012,00 zł"},
        {-0.001, "-0,00 zł"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_currency(c.value), c.text) << c.value;
}

TEST(FormatInt, GroupsThousandsWithSpaces) {
    struct Case {
        long long value;
        const char* text;
    } cases[] = {{1234567, "1 234 567"}, {999, "999"}, {1000, "1 000"}, {0, "0"}, {-1234, "-1 234"},
                 {100000, "100 000"}};
    for (const auto& c : cases) EXPECT_EQ(format_int(c.value), c.text) << c.value;
}
