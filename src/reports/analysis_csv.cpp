/*
 * Builds the whole CSV in memory, the period rows first, then the total and the provenance rows,
 * and passes it to write_file_replacing in one call.
 */
#include "reports/analysis_csv.hpp"

#include "core/format.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/replacing_file.hpp"

namespace meridora::reports {

namespace {

constexpr const char* HEADER =
    "Okres;Liczba transakcji;Średnia [zł/m²];Mediana [zł/m²];Kwartyl dolny [zł/m²];Kwartyl górny [zł/m²];"
    "Minimum [zł/m²];Maksimum [zł/m²];Odchylenie standardowe [zł/m²]\r\n";

// Two decimals, as the workbooks show money, unit prices, areas and distances:
// sums and corrections carry binary noise ("11153,925000000001") a file must not.
std::string number(double v) {
    return decimal_comma(v, 2);
}

// The order of the figures must match HEADER, so a new column means a change in both places. The
// period is written without quotes and must not contain ";".
void append(std::string& out, const std::string& period, const market::Figures& f) {
    out += period + ";" + std::to_string(f.n);
    for (double v : {f.mean, f.median, f.q1, f.q3, f.min, f.max})
        out += ";" + number(v);
    // A missing deviation leaves its field empty, not zero, and the row still has nine fields.
    out += ";" + (f.std ? number(*f.std) : std::string()) + "\r\n";
}

}  // namespace

std::string analysis_csv_text(const market::AnalysisResult& result) {
    std::string out = "\xEF\xBB\xBF";
    out += HEADER;
    for (const auto& p : result.periods)
        append(out, p.period, p.figures);
    append(out, "Razem", result.unit_price);
    return out + provenance_csv_rows(result);
}

void write_analysis_csv(const std::string& output_path, const market::AnalysisResult& result) {
    write_file_replacing(output_path, analysis_csv_text(result));
}

}  // namespace meridora::reports
