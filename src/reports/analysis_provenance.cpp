/*
 * Turns an analysis result into the lines, numbers, CSV rows and JSON that tell where its data
 * came from and what the trend did to the prices. The label and value lists are the common form:
 * the CSV rows are built from the source and filter lines plus the correction text, each passed
 * through the field quoting, while the JSON functions read the result directly and add keys to an
 * object the caller owns. Nothing is kept between calls.
 */
#include "reports/analysis_provenance.hpp"

#include "core/format.hpp"

namespace meridora::reports {

std::string shown_time(const std::string& iso) {
    // "2027-01-03T08:10:39+01:00": the date and the time, the zone being the reader's own.
    std::string out = iso.substr(0, 19);
    // A bare date such as "2027-01-03" has ten characters and no index 10, so the size check lets
    // it through unchanged.
    if (out.size() > 10 && out[10] == 'T') out[10] = ' ';
    return out;
}

std::string source_text(const market::SourceFile& s) {
    if (s.file.empty()) return "brak";
    return s.file + " (" + format_int(static_cast<std::int64_t>(s.size)) + " B, zmieniony " + shown_time(s.modified) +
           ")";
}

std::vector<Line> source_lines(const market::AnalysisResult& r) {
    return {{"Plik źródłowy", source_text(r.source)}, {"Analiza wykonana", shown_time(r.made)}};
}

std::vector<Line> trend_lines(const market::AnalysisResult& r, const std::string& prefix) {
    std::vector<Line> out;
    out.push_back({prefix, r.trend ? market::trend_text(*r.trend) : market::NO_TREND_TEXT});
    out.push_back({"Korekta cen na datę wyceny", market::correction_text(r.trend, r.request.trend_correction)});
    return out;
}

std::vector<NumberLine> trend_numbers(const market::AnalysisResult& r, const std::string& prefix) {
    const auto& t = r.trend;
    // Without a trend there are no rows at all, whereas trend_lines still gives its text line for
    // that case.
    if (!t) return {};
    return {{prefix + " [% na miesiąc]", t->percent_per_month, NumberLine::percent},
            {prefix + ": przedział 95 % od [% na miesiąc]", t->percent_per_month_ci95.first, NumberLine::percent},
            {prefix + ": przedział 95 % do [% na miesiąc]", t->percent_per_month_ci95.second, NumberLine::percent},
            {prefix + " [zł/m² na miesiąc]", t->slope_per_month, NumberLine::money},
            {"R² trendu (logarytmu ceny)", t->r2, NumberLine::ratio},
            {"p trendu (istotność nachylenia)", t->p_value, NumberLine::ratio},
            {"Liczba transakcji trendu", static_cast<double>(t->n), NumberLine::count}};
}

// Line breaks are folded before quoting, so a field always stays on one row: "A\r\nB" becomes "A,
// B", and breaks at the very start add nothing. A comma alone needs no quotes because the
// separator is the semicolon.
std::string csv_field(std::string text) {
    std::string flat;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') continue;
        if (text[i] == '\n') {
            if (!flat.empty()) flat += ", ";
            continue;
        }
        flat += text[i];
    }
    if (flat.find_first_of(";\"") == std::string::npos) return flat;
    std::string quoted = "\"";
    // Inside quotes a quote is written twice: a "b" becomes "a ""b""".
    for (char c : flat)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::vector<Line> filtered_out_lines(const market::Exclusions& excluded) {
    std::vector<Line> out;
    for (const auto& c : market::filter_causes(excluded.filtered_out_by))
        if (c.count > 0) out.push_back({std::string("Odfiltrowane: ") + c.label, format_int(c.count)});
    return out;
}

nlohmann::ordered_json filtered_out_by_json(const market::Exclusions& excluded) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Zero counts stay in, unlike in filtered_out_lines, so the set of keys does not depend on the
    // data.
    for (const auto& c : market::filter_causes(excluded.filtered_out_by))
        out[c.key] = c.count;
    return out;
}

std::string provenance_csv_rows(const market::AnalysisResult& r) {
    // The table's last row has already ended its line, so this break makes the empty row between
    // table and notes.
    std::string out = "\r\n";
    auto lines = source_lines(r);
    for (auto& line : filtered_out_lines(r.excluded))
        lines.push_back(std::move(line));
    lines.push_back({"Korekta cen na datę wyceny", market::correction_text(r.trend, r.request.trend_correction)});
    for (const auto& [label, value] : lines)
        out += csv_field(label) + ";" + csv_field(value) + "\r\n";
    return out;
}

void put_source_json(nlohmann::ordered_json& out, const market::AnalysisResult& r) {
    out["source"] = {{"file", r.source.file}, {"size", r.source.size}, {"modified", r.source.modified}};
    out["made"] = r.made;
}

void put_trend_json(nlohmann::ordered_json& out, const market::AnalysisResult& r) {
    if (const auto& t = r.trend)
        out["trend"] = {{"method", market::TREND_METHOD_KEY},
                        {"percent_per_month", t->percent_per_month},
                        {"percent_per_month_ci95", {t->percent_per_month_ci95.first, t->percent_per_month_ci95.second}},
                        {"slope_per_month", t->slope_per_month},
                        {"r2", t->r2},
                        {"n", t->n},
                        {"p_value", t->p_value},
                        {"significant", t->significant}};
    else
        out["trend"] = nullptr;
    // Written with or without a trend: "mode" is what was asked for, "applied" whether the prices
    // were in fact corrected.
    out["trend_correction"] = {{"mode", std::string(market::trend_correction_key(r.request.trend_correction))},
                               {"applied", r.prices_corrected},
                               {"method", market::TREND_METHOD_TEXT}};
}

}  // namespace meridora::reports
