#include "reports/analysis_csv.hpp"

#include "reports/analysis_provenance.hpp"
#include "reports/replacing_file.hpp"

#include <charconv>

namespace meridora::reports {

namespace {

constexpr const char* HEADER =
    "Okres;Liczba transakcji;Średnia [zł/m²];Mediana [zł/m²];Kwartyl dolny [zł/m²];Kwartyl górny [zł/m²];"
    "Minimum [zł/m²];Maksimum [zł/m²];Odchylenie standardowe [zł/m²]\r\n";

// The shortest digits that read back as the same number, with a decimal comma.
std::string number(double v) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out(buf, res.ptr);
    for (char& c : out)
        if (c == '.') c = ',';
    return out;
}

void append(std::string& out, const std::string& period, const market::Figures& f) {
    out += period + ";" + std::to_string(f.n);
    for (double v : {f.mean, f.median, f.q1, f.q3, f.min, f.max})
        out += ";" + number(v);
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
