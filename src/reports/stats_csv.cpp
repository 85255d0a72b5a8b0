/*
 * Builds the whole CSV in memory, then hands it to write_file_replacing in one piece. Each record
 * starts with the five group fields, followed by three for the year and three for the month, in
 * the order of HEADER. Text passes through text_field and prices through price_field, so
 * append_record can join fields without looking at them.
 */
#include "reports/stats_csv.hpp"

#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/real_text.hpp"
#include "core/text.hpp"
#include "reports/replacing_file.hpp"

#include <cmath>
#include <map>

namespace meridora::reports {

namespace {

constexpr const char* HEADER[] = {
    "grupa",
    "plik",
    "okres_transakcji",
    "liczba_transakcji",
    "suma_cen_transakcji",
    "rok",
    "liczba_transakcji_rok",
    "laczna_cena_transakcji_rok",
    "miesiac",
    "liczba_transakcji_miesiac",
    "laczna_cena_transakcji_miesiac",
};

// Quotes a field only if it holds a separator, a quote or a line break, and doubles the quotes
// inside: a;"b" becomes "a;""b""".
std::string text_field(std::string_view text) {
    std::string clean = sanitize_utf8(text);
    if (clean.find_first_of(";\"\r\n") == std::string::npos) return clean;
    std::string out = "\"";
    for (char c : clean) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A price that is not a number has no honest text; its field stays empty.
std::string price_field(double value) {
    return std::isfinite(value) ? real_text(round_to_grosz(value)) : std::string();
}

void append_record(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ';';
        out += fields[i];
    }
    out += "\r\n";
}

}  // namespace

std::string stats_csv_text(const std::vector<SplitOutput>& outputs) {
    std::string out = "\xEF\xBB\xBF";
    append_record(out, std::vector<std::string>(std::begin(HEADER), std::end(HEADER)));
    for (const auto& o : outputs) {
        const StatsRecord& s = o.stats;
        // These five fields must match the first five names in HEADER; they are copied into each
        // month's record.
        std::vector<std::string> group = {text_field(group_label(o.group_key)), text_field(o.path),
                                          text_field(s.period_text), std::to_string(s.transaction_count),
                                          price_field(s.total_price)};
        if (s.monthly_rows.empty()) {
            // A group without months still gets one record, padded with empty fields to the width
            // of the header.
            group.resize(std::size(HEADER));
            append_record(out, group);
            continue;
        }
        // Holds pointers into s.yearly_rows, which stays unchanged while they are used. If a year
        // occurred twice, emplace would keep the first.
        std::map<std::string, const YearlyRow*, std::less<>> years;
        for (const auto& y : s.yearly_rows) years.emplace(y.year, &y);
        for (const auto& m : s.monthly_rows) {
            std::vector<std::string> record = group;
            // "2023-04" gives "2023", the key into the yearly rows.
            std::string year = m.month.substr(0, 4);
            auto it = years.find(year);
            record.push_back(text_field(year));
            // A month whose year has no yearly row gets empty year fields, not zeros. The year's
            // figures repeat on each of its months, so adding up that column counts them several
            // times.
            record.push_back(it == years.end() ? "" : std::to_string(it->second->count));
            record.push_back(it == years.end() ? "" : price_field(it->second->sum_price));
            record.push_back(text_field(m.month));
            record.push_back(std::to_string(m.count));
            record.push_back(price_field(m.sum_price));
            append_record(out, record);
        }
    }
    return out;
}

void write_stats_csv(const std::string& output_path, const std::vector<SplitOutput>& outputs) {
    write_file_replacing(output_path, stats_csv_text(outputs));
}

}  // namespace meridora::reports
