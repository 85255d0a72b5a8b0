#pragma once
// Transaction statistics of one group package and their narrowing to months.

#include <cstdint>
#include <string>
#include <vector>

typedef struct sqlite3_value sqlite3_value;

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
    // Transactions of the package without a readable date, left out of
    // everything above (0 in a narrowed record, which covers months only).
    std::int64_t undated_count = 0;
    // Of those, the transactions whose only readable dates lie before 1990
    // or after today.
    std::int64_t implausible_count = 0;
    // Dated transactions whose date was taken from a time with a zone.
    std::int64_t from_instant_count = 0;
    bool operator==(const StatsRecord&) const = default;
};

inline constexpr const char* NO_TRANSACTIONS_TEXT = "Brak transakcji";
inline constexpr const char* NO_DATES_TEXT = "Brak dat transakcji";
inline constexpr const char* NO_DATA_IN_RANGE_TEXT = "Brak danych w wybranym zakresie";
// The summary line of a group with transactions left out for want of a date.
inline constexpr const char* UNDATED_LINE = "  liczba transakcji bez poprawnej daty: ";
// Summary lines of what the date rule did, shown when nonzero.
inline constexpr const char* IMPLAUSIBLE_LINE = "    w tym z datą sprzed 1990 r. lub z przyszłości: ";
inline constexpr const char* FROM_INSTANT_LINE =
    "  liczba dat przeliczonych z czasu ze strefą na datę w Polsce: ";

// The summary's lines on dates (each ending in a line feed): the undated
// count, of them the implausible ones, and the dates taken from instants,
// each only when nonzero.
std::string date_summary_lines(std::int64_t undated, std::int64_t implausible, std::int64_t from_instant);

StatsRecord collect_stats(const std::string& gpkg_path);

// One dated transaction as the statistics see it: its earliest readable date
// and the highest price among its dated rows.
struct DatedTransaction {
    std::string date;  // YYYY-MM-DD
    double price = 0.0;
};
// The statistics of transactions given in identifier order (the order sums
// are taken in, as a package's statistics are), plus those without a date.
StatsRecord stats_of_transactions(const std::vector<DatedTransaction>& dated, std::int64_t undated);

// A row's "tran_cena_brutto" as the statistics read it: nothing is 0, text
// in Polish or plain notation is its number; anything else throws the
// Polish price error.
double row_price(sqlite3_value* stored);
StatsRecord filter_stats_by_month(const StatsRecord& stats, const std::string& from_month = "",
                                  const std::string& to_month = "");
std::vector<YearlyRow> aggregate_yearly(const std::vector<MonthlyRow>& rows);
std::vector<std::string> month_range(const std::string& start_month, const std::string& end_month);
std::string normalize_month(const std::string& value);
std::string current_year_month();

// Where the statistics period starts until the user picks another month.
inline constexpr const char* DEFAULT_FROM_MONTH = "2020-01";

}  // namespace meridora
