#include "core/stats.hpp"

#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"

#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>

namespace meridora {

namespace {

constexpr const char* MONTH_FORMAT_ERROR = "Zakres czasu podawaj w formacie RRRR-MM, np. 2024-01.";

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
    int m = std::atoi(std::string(month).c_str());
    if (m < 1 || m > 12) return std::nullopt;
    return std::pair{std::atoi(std::string(year).c_str()), m};
}

std::string month_text(int year, int month) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
    return buf;
}

// The month of a date text; a date that does not begin with a year and a
// month cannot be placed on the calendar.
std::pair<int, int> date_month(const std::string& date) {
    auto ym = parse_year_month(std::string_view(date).substr(0, 7));
    if (!ym) throw std::runtime_error("Nieprawidłowy format daty transakcji: " + date);
    return *ym;
}

// A stored text of a blob price, shown as the database shows it.
std::string blob_text(sql::Stmt& st, int col) {
    static const char* hex = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st.handle(), col));
    int n = sqlite3_column_bytes(st.handle(), col);
    std::string out = "X'";
    for (int i = 0; i < n; ++i) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
    }
    return out + "'";
}

double price_value(sql::Stmt& st, int col) {
    switch (st.column_type(col)) {
        case SQLITE_INTEGER: return static_cast<double>(st.column_int64(col));
        case SQLITE_FLOAT:
            if (double v = st.column_double(col); std::isfinite(v)) return v;
            throw std::runtime_error("Nieprawidłowa wartość ceny transakcji: " + st.column_text(col));
        case SQLITE_NULL: return 0.0;
        case SQLITE_BLOB: throw std::runtime_error("Nieprawidłowa wartość ceny transakcji: " + blob_text(st, col));
        default: break;
    }
    std::string raw = st.column_text(col);
    std::string text(trim(raw));
    if (text.empty()) return 0.0;
    // Only decimal numbers are prices: "inf", "nan" and hexadecimal forms
    // that strtod would take are not.
    bool plain = text.find_first_not_of("0123456789+-.eE") == std::string::npos;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (!plain || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v))
        throw std::runtime_error("Nieprawidłowa wartość ceny transakcji: " + sanitize_utf8(raw));
    return v;
}

StatsRecord empty_record(const char* period) {
    StatsRecord r;
    r.period_text = period;
    return r;
}

}  // namespace

StatsRecord collect_stats(const std::string& gpkg_path) {
    struct TxRow {
        std::string date;
        double price;
    };
    std::vector<TxRow> rows;
    {
        sql::Db db(gpkg_path, sql::Db::Mode::ReadOnly);
        std::string union_sql;
        for (auto table : TRANSACTION_TABLES) {
            if (!sql::table_exists(db, table)) continue;
            if (!union_sql.empty()) union_sql += " UNION ALL ";
            union_sql += "SELECT " + txid_sql(table) +
                         " AS txid, substr(dok_data, 1, 10) AS tx_date, COALESCE(tran_cena_brutto, 0) AS tx_price"
                         " FROM " + sql::quote_ident(table) + " WHERE dok_data IS NOT NULL";
        }
        if (union_sql.empty()) return empty_record(NO_TRANSACTIONS_TEXT);
        // One row per transaction: its earliest date and its highest price.
        auto st = db.prepare("SELECT MIN(tx_date), MAX(tx_price) FROM (" + union_sql + ") GROUP BY txid");
        while (st.step()) rows.push_back({st.column_text(0), price_value(st, 1)});
    }
    if (rows.empty()) return empty_record(NO_TRANSACTIONS_TEXT);

    std::map<std::string, MonthlyRow> months;
    std::string min_date, max_date;
    bool any_date = false;
    double total = 0.0;
    for (const auto& r : rows) {
        if (r.date.empty()) continue;
        auto& m = months[r.date.substr(0, 7)];
        m.count += 1;
        m.sum_price += r.price;
        total += r.price;
        if (!any_date || r.date < min_date) min_date = r.date;
        if (!any_date || r.date > max_date) max_date = r.date;
        any_date = true;
    }
    if (!any_date) return empty_record(NO_DATES_TEXT);

    auto [y0, m0] = date_month(min_date);
    auto [y1, m1] = date_month(max_date);
    StatsRecord rec;
    rec.transaction_count = static_cast<std::int64_t>(rows.size());
    rec.period_text = min_date + " - " + max_date;
    rec.total_price = total;
    for (const auto& month : month_range(month_text(y0, m0), month_text(y1, m1))) {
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

std::vector<std::string> month_range(const std::string& start_month, const std::string& end_month) {
    auto start = parse_year_month(start_month), end = parse_year_month(end_month);
    if (!start || !end) throw std::runtime_error(MONTH_FORMAT_ERROR);
    std::vector<std::string> out;
    auto [y, m] = *start;
    while (std::pair{y, m} <= *end) {
        out.push_back(month_text(y, m));
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return out;
}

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

std::string normalize_month(const std::string& value) {
    std::string_view text = trim(value);
    if (text.empty()) return "";
    auto ym = parse_year_month(text);
    if (!ym) throw std::runtime_error(MONTH_FORMAT_ERROR);
    return month_text(ym->first, ym->second);
}

StatsRecord filter_stats_by_month(const StatsRecord& stats, const std::string& from_month,
                                  const std::string& to_month) {
    std::string from = normalize_month(from_month), to = normalize_month(to_month);
    if (!from.empty() && !to.empty() && from > to)
        throw std::runtime_error("Data 'od' nie może być późniejsza niż data 'do'.");
    StatsRecord out;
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
    return out;
}

std::string current_year_month() { return local_time_text("%Y-%m"); }

}  // namespace meridora
