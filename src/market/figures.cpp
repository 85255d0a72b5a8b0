/*
 * Turns a list of numbers into summary figures, and converts dates between ten-character text, a
 * day number and the name of a month, quarter or year. figures_of sorts its own copy once, so the
 * quantiles and both extremes read from one ascending list. Day numbers go through days_from_civil
 * and civil_from_days, while the digit checks and padding are done here. The functions share no
 * state.
 */
#include "market/figures.hpp"

#include "core/poland_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

namespace meridora::market {

// The rank h usually falls between two positions, and the result lies that far along the gap. For
// 10, 20, 30, 40 and p = 0.25, h = 3 * 0.25 = 0.75, which gives 10 + 0.75 * 10 = 17.5.
double quantile_inc(const std::vector<double>& sorted, double p) {
    const double h = (static_cast<double>(sorted.size()) - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    // At p = 1, or with a single value, there is no next element to interpolate towards.
    if (lo + 1 >= sorted.size()) return sorted.back();
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[lo + 1] - sorted[lo]);
}

Figures figures_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    Figures f;
    f.n = static_cast<std::int64_t>(values.size());
    const double n = static_cast<double>(values.size());
    f.mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
    f.median = quantile_inc(values, 0.5);
    f.q1 = quantile_inc(values, 0.25);
    f.q3 = quantile_inc(values, 0.75);
    f.min = values.front();
    f.max = values.back();
    // The divisor is n - 1, so a single value would divide by zero; std stays empty then.
    if (values.size() >= 2) {
        double ss = 0;
        for (double v : values)
            ss += (v - f.mean) * (v - f.mean);
        f.std = std::sqrt(ss / (n - 1));
    }
    return f;
}

std::optional<std::int64_t> day_number(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (date[i] < '0' || date[i] > '9') return std::nullopt;
    auto num = [&](std::size_t pos, std::size_t len) {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i)
            v = v * 10 + (date[i] - '0');
        return v;
    };
    int y = num(0, 4);
    const int m = num(5, 2), d = num(8, 2);
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is checked before it indexes DAYS. 2024-02-29 passes with 28 + 1 days, 1900-02-29
    // does not.
    if (m < 1 || m > 12 || d < 1 || d > DAYS[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
    return days_from_civil(y, m, d);
}

// Fills exactly DATE_TEXT_SIZE characters and adds no terminator.
void write_date_text(std::int64_t day, char* out) {
    const CivilDate c = civil_from_days(day);
    const auto digits = [&](int value, int count, char* at) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            at[i] = static_cast<char>('0' + value % 10);
    };
    digits(c.year, 4, out);
    out[4] = '-';
    digits(c.month, 2, out + 5);
    out[7] = '-';
    digits(c.day, 2, out + 8);
}

std::string date_text(std::int64_t z) {
    const CivilDate c = civil_from_days(z);
    // The fixed four-digit form would lose the leading digit of a longer year and has no place for
    // a sign.
    if (c.year >= 0 && c.year <= 9999) {
        std::string text(DATE_TEXT_SIZE, '0');
        write_date_text(z, text.data());
        return text;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

Period parse_period(std::string_view name) {
    if (name == "month") return Period::month;
    if (name == "quarter") return Period::quarter;
    if (name == "year") return Period::year;
    throw std::runtime_error("Nieznany okres: " + std::string(name) + " (dozwolone: month, quarter, year).");
}

std::string_view period_key(Period p) {
    switch (p) {
        case Period::month:
            return "month";
        case Period::quarter:
            return "quarter";
        case Period::year:
            break;
    }
    return "year";
}

std::string period_name(std::string_view date, Period p) {
    switch (p) {
        case Period::month:
            return std::string(date.substr(0, 7));
        case Period::quarter: {
            // The date is not checked here, so it must already be valid. May gives (5 - 1) / 3 + 1
            // = 2, hence "2024-Q2".
            const int month = (date[5] - '0') * 10 + (date[6] - '0');
            return std::string(date.substr(0, 4)) + "-Q" + std::to_string((month - 1) / 3 + 1);
        }
        case Period::year:
            break;
    }
    return std::string(date.substr(0, 4));
}

}  // namespace meridora::market
