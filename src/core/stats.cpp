/*
 * Computes transaction counts, price totals and monthly and yearly rows for a package. SQL
 * functions registered on the connection read dates and prices, so a single query can reduce the
 * table rows to one dated, priced entry per transaction; plain C++ then sums these entries.
 * Narrowing to a range of months works on a finished record and never reopens the database. Months
 * travel as zero-padded year-month text, which makes text order equal to time order, and the map
 * keys, comparisons and ranges all rely on that.
 */
#include "core/stats.hpp"

#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "core/tx_values.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>

namespace meridora {

namespace {

constexpr const char* MONTH_FORMAT_ERROR = "Zakres czasu podawaj w formacie RRRR-MM albo MM.RRRR, np. 2024-01 lub 01.2024.";

// Empty text is rejected too, so a caller never converts a missing number to 0.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// A four-digit year, a hyphen and a month 1-12 of one or two digits.
std::optional<std::pair<int, int>> parse_year_month(std::string_view text) {
    if (text.size() < 6 || text.size() > 7 || text[4] != '-') return std::nullopt;
    auto year = text.substr(0, 4), month = text.substr(5);
    if (!all_digits(year) || !all_digits(month)) return std::nullopt;
    // The digits and lengths were checked above, so atoi cannot meet a sign, a blank or an
    // overflow.
    int m = std::atoi(std::string(month).c_str());
    if (m < 1 || m > 12) return std::nullopt;
    return std::pair{std::atoi(std::string(year).c_str()), m};
}

// The padding is what keeps months sortable as text: 2024 and 3 give "2024-03", which sorts before
// "2024-11".
std::string month_text(int year, int month) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
    return buf;
}

// A stored value as the database shows it, for an error message.
std::string shown_value(sqlite3_value* v) {
    if (sqlite3_value_type(v) != SQLITE_BLOB) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return sanitize_utf8(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))));
    }
    // A blob is written as an SQL hex literal, two digits per byte: the bytes 10 and 255 give
    // X'0AFF'.
    static const char* hex = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
    int n = sqlite3_value_bytes(v);
    std::string out = "X'";
    for (int i = 0; i < n; ++i) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
    }
    return out + "'";
}

// Numbers are converted to text by SQLite, and the pointer is fetched before the length so that
// both describe the converted value. The view borrows SQLite's memory and must not be kept beyond
// the function call.
std::string_view value_text(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return {p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))};
}

// meridora_tx_date(dok_data): the row's date, or NULL when it has none.
void tx_date_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto& limits = *static_cast<const DateLimits*>(sqlite3_user_data(ctx));
    auto deed = transaction_date(value_text(argv[0]), limits);
    if (!deed.date) return sqlite3_result_null(ctx);
    sqlite3_result_text(ctx, deed.date->data(), static_cast<int>(deed.date->size()), SQLITE_TRANSIENT);
}

// meridora_tx_date_note(dok_data): DATE_FROM_INSTANT and DATE_IMPLAUSIBLE of the row's date.
void tx_date_note_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_int(ctx, 0);
    const auto& limits = *static_cast<const DateLimits*>(sqlite3_user_data(ctx));
    sqlite3_result_int(ctx, date_note(transaction_date(value_text(argv[0]), limits)));
}

// meridora_price(tran_cena_brutto): the price as a number, 0 where there is
// none; a value that is no price ends the statement with its Polish message.
void price_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        sqlite3_result_double(ctx, row_price(argv[0]));
    } catch (const std::exception& e) {
        // No C++ exception may pass through SQLite's C code, so it becomes an SQL error here, and
        // Stmt::step throws it again as sql::Error with the same text.
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// The connection keeps a bare pointer to `limits`, so the object must outlive every query that
// uses the date functions. It must also stay unchanged, since the deterministic flag lets SQLite
// reuse a result for equal arguments.
void register_value_functions(sql::Db& db, const DateLimits& limits) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    void* dates = const_cast<DateLimits*>(&limits);
    if (sqlite3_create_function_v2(db.handle(), "meridora_tx_date", 1, flags, dates, tx_date_function,
                                   nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db.handle(), "meridora_tx_date_note", 1, flags, dates,
                                   tx_date_note_function, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db.handle(), "meridora_price", 1, flags, nullptr, price_function, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        throw sql::Error(sqlite3_errmsg(db.handle()));
}

// The period field carries a message for the user here instead of a range of dates.
StatsRecord empty_record(const char* period) {
    StatsRecord r;
    r.period_text = period;
    return r;
}

}  // namespace

// NULL and text in which price_from_text finds no price count as 0. An infinite number or a blob
// leaves the switch and throws with the value shown, which stops the whole query when called from
// SQL.
double row_price(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL: return 0.0;
        case SQLITE_INTEGER: return static_cast<double>(sqlite3_value_int64(v));
        case SQLITE_FLOAT:
            if (double d = sqlite3_value_double(v); std::isfinite(d)) return d;
            break;
        case SQLITE_TEXT: return price_from_text(value_text(v)).value_or(0.0);
        default: break;
    }
    throw std::runtime_error(price_error(shown_value(v)));
}

StatsRecord collect_stats(const std::string& gpkg_path) {
    std::vector<DatedTransaction> rows;
    std::int64_t undated = 0, implausible = 0, from_instant = 0;
    {
        // Declared before the connection so that it is destroyed after it; the registered
        // functions point to it.
        const DateLimits limits;
        sql::Db db(gpkg_path, sql::Db::Mode::ReadOnly);
        register_value_functions(db, limits);
        std::string union_sql;
        for (auto table : TRANSACTION_TABLES) {
            // A package may lack some of the tables; naming a missing one would make the whole
            // query fail. In the rows that are read, the CASE skips the price function when there
            // is no date, so a bad price there raises no error.
            if (!sql::table_exists(db, table)) continue;
            if (!union_sql.empty()) union_sql += " UNION ALL ";
            // A row without a readable date (NULL, empty, blank or no date
            // at all) neither dates nor prices its transaction.
            union_sql +=
                "SELECT txid, tx_date, CASE WHEN tx_date IS NULL THEN NULL ELSE meridora_price(price) END"
                " AS tx_price, note FROM (SELECT " +
                txid_sql(table) +
                " AS txid, meridora_tx_date(dok_data) AS tx_date, meridora_tx_date_note(dok_data) AS note,"
                " tran_cena_brutto AS price FROM " +
                sql::quote_ident(table) + ")";
        }
        // Grouping happens outside the union, so rows from different tables with the same txid
        // form one transaction. Rows dated 2024-03-05 at 100 and 2024-02-10 at 250 give the date
        // 2024-02-10 and the price 250. The note bits are masked apart because a maximum over the
        // whole note could hide one of them.
        if (union_sql.empty()) return empty_record(NO_TRANSACTIONS_TEXT);
        // One row per transaction: its earliest date and its highest price,
        // and what the date rule did to its rows.
        auto st = db.prepare("SELECT MIN(tx_date), MAX(tx_price), MAX(note & " +
                             std::to_string(DATE_IMPLAUSIBLE) + "), MAX(note & " +
                             std::to_string(DATE_FROM_INSTANT) + ") FROM (" + union_sql + ") GROUP BY txid");
        while (st.step()) {
            // MIN skips NULLs, so a NULL here means that no row of the transaction had a date.
            // Implausible dates are counted only for such transactions, and dates taken from an
            // instant only for dated ones; a transaction with one good date does not count as
            // implausible.
            if (st.is_null(0)) {
                ++undated;
                implausible += st.column_int64(2) != 0;
            } else {
                rows.push_back({st.column_text(0), st.column_double(1)});
                from_instant += st.column_int64(3) != 0;
            }
        }
    }
    StatsRecord rec = stats_of_transactions(rows, undated);
    rec.implausible_count = implausible;
    rec.from_instant_count = from_instant;
    return rec;
}

// Expects one entry per transaction, with dates that begin with a four-digit year, a hyphen and a
// two-digit month. Other dates make month_range throw.
StatsRecord stats_of_transactions(const std::vector<DatedTransaction>& rows, std::int64_t undated) {
    // Without dated entries the period text tells apart a package whose transactions all lack
    // dates from one that has no transactions.
    if (rows.empty()) {
        StatsRecord r = empty_record(undated > 0 ? NO_DATES_TEXT : NO_TRANSACTIONS_TEXT);
        r.undated_count = undated;
        return r;
    }

    std::map<std::string, MonthlyRow> months;
    double total = 0.0;
    for (const auto& r : rows) {
        // The month is held only by the map key; the output rows below are built with their own
        // month text.
        auto& m = months[r.date.substr(0, 7)];
        m.count += 1;
        m.sum_price += r.price;
        total += r.price;
    }
    const auto [min_it, max_it] = std::minmax_element(
        rows.begin(), rows.end(), [](const DatedTransaction& a, const DatedTransaction& b) { return a.date < b.date; });

    StatsRecord rec;
    rec.transaction_count = static_cast<std::int64_t>(rows.size());
    rec.period_text = min_it->date + " - " + max_it->date;
    rec.total_price = total;
    rec.undated_count = undated;
    // Walks the calendar and not the map, so months without transactions appear as zero rows.
    // Entries in 2024-01 and 2024-03 give three rows, with 2024-02 at 0.
    for (const auto& month : month_range(min_it->date.substr(0, 7), max_it->date.substr(0, 7))) {
        auto it = months.find(month);
        MonthlyRow row{month, 0, 0.0};
        if (it != months.end()) {
            row.count = it->second.count;
            row.sum_price = it->second.sum_price;
        }
        rec.monthly_rows.push_back(row);
    }
    rec.yearly_rows = aggregate_yearly(rec.monthly_rows);
    return rec;
}

// Both ends are included, and a start after the end gives an empty list. From 2023-11 to 2024-01
// it returns 2023-11, 2023-12 and 2024-01.
std::vector<std::string> month_range(const std::string& start_month, const std::string& end_month) {
    auto start = parse_year_month(start_month), end = parse_year_month(end_month);
    if (!start || !end) throw std::runtime_error(MONTH_FORMAT_ERROR);
    std::vector<std::string> out;
    auto [y, m] = *start;
    // Pairs compare by year first and then by month, so (2023, 12) comes before (2024, 1).
    while (std::pair{y, m} <= *end) {
        out.push_back(month_text(y, m));
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return out;
}

// The map puts the years in ascending order whatever the order of the input. A year whose months
// are all zero still gets a row.
std::vector<YearlyRow> aggregate_yearly(const std::vector<MonthlyRow>& rows) {
    std::map<std::string, YearlyRow> years;
    for (const auto& r : rows) {
        std::string year = r.month.substr(0, 4);
        auto& y = years[year];
        y.year = year;
        y.count += r.count;
        y.sum_price += r.sum_price;
    }
    std::vector<YearlyRow> out;
    out.reserve(years.size());
    for (auto& [_, y] : years) out.push_back(y);
    return out;
}

// Blank input returns an empty string, which the filter takes as no limit on that side. Otherwise
// the month is padded, so "2024-1" becomes "2024-01"; unreadable input throws.
std::string normalize_month(const std::string& value) {
    const std::string text = iso_typed_date(trim(value));
    if (text.empty()) return "";
    auto ym = parse_year_month(text);
    if (!ym) throw std::runtime_error(MONTH_FORMAT_ERROR);
    return month_text(ym->first, ym->second);
}

// Both limits are included. They are normalized first because the rows are compared as text, where
// an unpadded "2024-1" would sort wrongly.
StatsRecord filter_stats_by_month(const StatsRecord& stats, const std::string& from_month,
                                  const std::string& to_month) {
    std::string from = normalize_month(from_month), to = normalize_month(to_month);
    if (!from.empty() && !to.empty() && from > to)
        throw std::runtime_error("Data 'od' nie może być późniejsza niż data 'do'.");
    StatsRecord out;
    // Totals are rebuilt from whole monthly rows. Zero rows are kept as well, so a range of empty
    // months still has a period and differs from a range outside the data. The rows must come in
    // ascending order, since the period text is taken from the first and last one kept.
    for (const auto& row : stats.monthly_rows) {
        if (!from.empty() && row.month < from) continue;
        if (!to.empty() && row.month > to) continue;
        out.monthly_rows.push_back(row);
        out.transaction_count += row.count;
        out.total_price += row.sum_price;
    }
    out.period_text = out.monthly_rows.empty()
                          ? NO_DATA_IN_RANGE_TEXT
                          : out.monthly_rows.front().month + "-01 - " + out.monthly_rows.back().month;
    out.yearly_rows = aggregate_yearly(out.monthly_rows);
    // Undated transactions fall in no range: their count stays the package's,
    // and so do the counts of what the date rule did.
    out.undated_count = stats.undated_count;
    out.implausible_count = stats.implausible_count;
    out.from_instant_count = stats.from_instant_count;
    return out;
}

// Counts of zero leave out their line, so the result is empty when there is nothing to report.
// Each line ends with a newline, so more text can follow directly.
std::string date_summary_lines(std::int64_t undated, std::int64_t implausible, std::int64_t from_instant) {
    std::string out;
    if (undated > 0) out += UNDATED_LINE + std::to_string(undated) + "\n";
    if (implausible > 0) out += IMPLAUSIBLE_LINE + std::to_string(implausible) + "\n";
    if (from_instant > 0) out += FROM_INSTANT_LINE + std::to_string(from_instant) + "\n";
    return out;
}

// Uses local time and the same padded form as month_text, so it can be compared with stored
// months.
std::string current_year_month() { return local_time_text("%Y-%m"); }

}  // namespace meridora
