#include "reports/comparables_csv.hpp"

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

// Names come one per line: in a cell they read as a list. A field holding the
// separator or a quote is quoted.
std::string field(std::string text) {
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
    for (char c : flat)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::string comparables_csv_text(const market::ComparablesResult& r) {
    std::string out = "\xEF\xBB\xBF";
    out += "Lp.;Odległość [m];Numer transakcji;Data transakcji;Grupa;Nazwa gminy;Nazwa obrębu;Adres;"
           "Cena transakcji brutto [zł];Powierzchnia [m2];" +
           field(r.county.unit_price_column) + ";Cena 1m2 skorygowana na datę wyceny [zł]\r\n";
    int n = 0;
    for (const auto& c : r.comparables) {
        out += std::to_string(++n) + ";" + number(c.distance) + ";" + field(c.txid) + ";" + c.date + ";" + c.group +
               ";" + field(c.gmina) + ";" + field(c.obreb) + ";" + field(c.address) + ";" + number(c.price) + ";" +
               number(c.area) + ";" + number(c.unit_price) + ";" + number(c.corrected_unit_price) + "\r\n";
    }
    return out;
}

void write_comparables_csv(const std::string& output_path, const market::ComparablesResult& result) {
    write_file_replacing(output_path, comparables_csv_text(result));
}

}  // namespace meridora::reports
