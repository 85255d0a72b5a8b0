/*
 * Pins down the text form of doubles from two sides. A table fixes the exact strings, including
 * where plain notation gives way to an exponent, and a second test sends random bit patterns to
 * text and back. The first guards the look, the second that no needed digit is lost.
 */
#include "core/real_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

struct Case {
    double value;
    const char* text;
};

TEST(RealText, ShortestDigitsWithPointAndExponentForms) {
    const Case cases[] = {
        {250000.0, "250000.0"},
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123.456, "123.456"},
        {0.0001, "0.0001"},
        {0.00015, "0.00015"},
        {1.5e-5, "1.5e-05"},
        {1e-7, "1e-07"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {-1e16, "-1e+16"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e22, "1e+22"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meridora::real_text(c.value), c.text) << c.text;
}

TEST(RealText, ReadsBackToTheSameDouble) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t b = bits(rng);
        double v;
        std::memcpy(&v, &b, sizeof v);
        // Patterns whose exponent bits are all set are infinities or NaN, which this round trip
        // does not cover.
        if (!std::isfinite(v)) continue;
        std::string t = meridora::real_text(v);
        double back = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), back);
        ASSERT_EQ(res.ptr, t.data() + t.size()) << t;
        // Comparing bytes instead of using == also tells -0.0 from 0.0.
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << t;
        // A point or an exponent must mark the text as a real: 3 reads "3.0".
        ASSERT_TRUE(t.find('.') != std::string::npos || t.find('e') != std::string::npos) << t;
    }
}

}  // namespace
