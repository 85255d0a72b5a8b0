#pragma once
// What every analysis and comparables output says beside its figures: the
// package it was read from (name, size, modification time), when it was made,
// and the trend with what it did to the prices. One list of lines for the
// workbooks, the PDFs, the command line and the window, and one JSON form.

#include "market/analysis.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace meridora::reports {

using Line = std::pair<std::string, std::string>;  // label, value

// "1465_transakcje_ceny.gpkg (12 345 B, zmieniony 2027-01-03 08:10:39)".
std::string source_text(const market::SourceFile& source);
// A local ISO time for people: "2027-01-03 08:10:39".
std::string shown_time(const std::string& iso);

// "Plik źródłowy" and "Analiza wykonana".
std::vector<Line> source_lines(const market::AnalysisResult& r);
// The trend in one line (the monthly change in per cent and its interval, the
// zł/m², R², n, the p-value, "trend nieistotny statystycznie" where it is not
// significant), and the correction made.
// `prefix` names the set ("Trend", "Trend powiatu").
std::vector<Line> trend_lines(const market::AnalysisResult& r, const std::string& prefix);

// The trend's numbers for a workbook's summary, each with the kind of its format.
struct NumberLine {
    enum Kind { count, money, percent, ratio };
    std::string label;
    double value = 0;
    Kind kind = count;
};
std::vector<NumberLine> trend_numbers(const market::AnalysisResult& r, const std::string& prefix);

// "Odfiltrowane: poza zakresem miesięcy" and its count, for each filter that left a transaction out.
std::vector<Line> filtered_out_lines(const market::Exclusions& excluded);
// {"month_range": 3, "market": 0, ...}: every filter, for `excluded.filtered_out_by`.
nlohmann::ordered_json filtered_out_by_json(const market::Exclusions& excluded);

// A CSV field: lines joined by ", ", quoted where it holds ";" or a quote.
std::string csv_field(std::string text);
// The source, when made and the correction, as "label;value" rows after an
// empty row, for the end of a CSV table.
std::string provenance_csv_rows(const market::AnalysisResult& r);

// "source": {"file", "size", "modified"}, "made".
void put_source_json(nlohmann::ordered_json& out, const market::AnalysisResult& r);
// The trend object (null without a trend) and "trend_correction".
void put_trend_json(nlohmann::ordered_json& out, const market::AnalysisResult& r);

}  // namespace meridora::reports
