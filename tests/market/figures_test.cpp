// Quartiles and spread worked out by hand.

#include "market/figures.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace meridora::market;

// Checks summary figures of small price series and the reading of dates and periods against values
// worked out by hand, each call standing alone with no shared state.
TEST(Figures, QuartilesInterpolateBetweenClosestRanksForEvenAndOddCounts) {
    // A quartile p lies at sorted position p * (n - 1): for four values q1 is at 0.75, so 10000 +
    // 0.75 * 100 = 10075.
    struct Case {
        std::vector<double> values;
        double q1, median, q3;
    } cases[] = {
        {{10300, 10000, 10200, 10100}, 10075, 10150, 10225},         // even n: interpolated
        {{30000, 10000, 10100, 10300, 10200}, 10100, 10200, 10300},  // odd n: exact ranks
        {{7}, 7, 7, 7},
        {{1, 2}, 1.25, 1.5, 1.75},
    };
    for (const auto& c : cases) {
        Figures f = figures_of(c.values);
        EXPECT_DOUBLE_EQ(f.q1, c.q1);
        EXPECT_DOUBLE_EQ(f.median, c.median);
        EXPECT_DOUBLE_EQ(f.q3, c.q3);
    }
}

TEST(Figures, SampleStandardDeviationNeedsTwoValues) {
    Figures f = figures_of({10000, 10100, 10200, 10300});
    EXPECT_DOUBLE_EQ(f.mean, 10150);
    EXPECT_DOUBLE_EQ(f.min, 10000);
    EXPECT_DOUBLE_EQ(f.max, 10300);
    // Stops the test here when empty, since the next line dereferences it.
    ASSERT_TRUE(f.std);
    // Squared deviations from 10150 sum to 50000, divided by n - 1 = 3.
    EXPECT_NEAR(*f.std, std::sqrt(50000.0 / 3), 1e-9);
    // One value would divide by zero, so the deviation is absent, not 0.
    EXPECT_FALSE(figures_of({5}).std);
}

TEST(Figures, DaysAndPeriodNames) {
    EXPECT_EQ(day_number("1970-01-01"), 0);
    EXPECT_EQ(*day_number("2024-03-01") - *day_number("2024-01-01"), 60);  // leap February
    // Malformed or impossible dates give an empty result, while an unknown period name throws.
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-01x", ""})
        EXPECT_FALSE(day_number(bad)) << bad;
    EXPECT_EQ(period_name("2024-03-15", Period::month), "2024-03");
    EXPECT_EQ(period_name("2024-03-15", Period::quarter), "2024-Q1");
    EXPECT_EQ(period_name("2024-10-01", Period::quarter), "2024-Q4");
    EXPECT_EQ(period_name("2024-10-01", Period::year), "2024");
    EXPECT_THROW(parse_period("week"), std::runtime_error);
}
