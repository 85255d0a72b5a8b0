#pragma once
// The figures of a set of unit prices: quartiles as a spreadsheet's
// QUARTILE.INC and spread, and calendar days and period names of transaction
// dates. The time trend is market/trend.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meridora::market {

struct Figures {
    std::int64_t n = 0;
    double mean = 0, median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
    std::optional<double> std;  // sample standard deviation; none for n < 2
};

// Linear interpolation between closest ranks of ascending `sorted` (not empty), p in [0, 1].
double quantile_inc(const std::vector<double>& sorted, double p);
// The figures of `values` (not empty).
Figures figures_of(std::vector<double> values);

// Days since 1970-01-01 of a "YYYY-MM-DD" text; none when it is not a calendar date.
std::optional<std::int64_t> day_number(std::string_view date);

// The "YYYY-MM-DD" text of a day number.
std::string date_text(std::int64_t day);
// The same, "2024-05-31", written into `out` without a string of its own, for
// a day from year 0 to 9999.
inline constexpr std::size_t DATE_TEXT_SIZE = 10;
void write_date_text(std::int64_t day, char* out);

enum class Period { month, quarter, year };
// "month", "quarter", "year"; an unknown name throws its Polish text.
Period parse_period(std::string_view name);
std::string_view period_key(Period p);
// "2024-03", "2024-Q1" or "2024" of a "YYYY-MM-DD" date.
std::string period_name(std::string_view date, Period p);

}  // namespace meridora::market
