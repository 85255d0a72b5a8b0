#include "reports/comparables_csv.hpp"

#include "reports/analysis_provenance.hpp"
#include "reports/replacing_file.hpp"

#include <charconv>

namespace meridora::reports {

namespace {

// The shortest digits that read back as the same number, with a decimal comma.
std::string number(double v) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out(buf, res.ptr);
    for (char& c : out)
        if (c == '.') c = ',';
    return out;
}

}  // namespace

std::string comparables_csv_text(const market::ComparablesResult& r) {
    std::string out = "\xEF\xBB\xBF";
    out += "Lp.;Odległość [m];Numer transakcji;Data transakcji;Grupa;Nazwa gminy;Nazwa obrębu;Adres;"
           "Cena transakcji brutto [zł];Powierzchnia [m2];" +
           csv_field(r.county.unit_price_column) + ";Cena 1m2 skorygowana na datę wyceny [zł];Skorygowana trendem";
    for (const auto& f : market::FEATURE_COLUMNS)
        out += std::string(";") + f.header;
    out += ";Uwzględniona;Powód pominięcia\r\n";
    int n = 0;
    for (const auto& c : r.comparables) {
        out += std::to_string(++n) + ";" + number(c.distance) + ";" + csv_field(c.txid) + ";" + c.date + ";" + c.group +
               ";" + csv_field(c.gmina) + ";" + csv_field(c.obreb) + ";" + csv_field(c.address) + ";" + number(c.price) + ";" +
               number(c.area) + ";" + number(c.unit_price) + ";" + number(c.corrected_unit_price) + ";" + (c.corrected ? "tak" : "nie");
        for (const auto& f : market::FEATURE_COLUMNS)
            out += ";" + csv_field(c.features.*f.field);
        out += std::string(";") + ticked_text(c) + ";" + csv_field(c.reason) + "\r\n";
    }
    out += provenance_csv_rows(r.county);
    if (!r.own_left_out.empty()) out += csv_field(market::own_left_out_text(r.own_left_out)) + "\r\n";
    return out;
}

void write_comparables_csv(const std::string& output_path, const market::ComparablesResult& result) {
    write_file_replacing(output_path, comparables_csv_text(result));
}

}  // namespace meridora::reports
