#pragma once
// Transaction statistics of one group package and their narrowing to months.

#include <cstdint>
#include <string>
#include <vector>

namespace meridora {

struct MonthlyRow {
    std::string month;  // YYYY-MM
    std::int64_t count = 0;
    double sum_price = 0.0;
    bool operator==(const MonthlyRow&) const = default;
};

struct YearlyRow {
    std::string year;  // YYYY
    std::int64_t count = 0;
    double sum_price = 0.0;
    bool operator==(const YearlyRow&) const = default;
};

struct StatsRecord {
    std::int64_t transaction_count = 0;
    std::string period_text;
    double total_price = 0.0;
    std::vector<MonthlyRow> monthly_rows;
    std::vector<YearlyRow> yearly_rows;
    bool operator==(const StatsRecord&) const = default;
};

inline constexpr const char* NO_TRANSACTIONS_TEXT = "Brak transakcji";
inline constexpr const char* NO_DATES_TEXT = "Brak dat transakcji";
inline constexpr const char* NO_DATA_IN_RANGE_TEXT = "Brak danych w wybranym zakresie";

StatsRecord collect_stats(const std::string& gpkg_path);
StatsRecord filter_stats_by_month(const StatsRecord& stats, const std::string& from_month = "",
                                  const std::string& to_month = "");
std::vector<YearlyRow> aggregate_yearly(const std::vector<MonthlyRow>& rows);
std::vector<std::string> month_range(const std::string& start_month, const std::string& end_month);
std::string normalize_month(const std::string& value);
std::string current_year_month();

// Where the statistics period starts until the user picks another month.
inline constexpr const char* DEFAULT_FROM_MONTH = "2020-01";

}  // namespace meridora
