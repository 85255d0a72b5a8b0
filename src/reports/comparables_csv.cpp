/*
 * Builds the list of comparables as one semicolon-separated text, then hands it whole to the
 * replacing writer. Each comparable gives one row, left-out ones included with their reason, and
 * the notes on source and correction follow the table.
 */
#include "reports/comparables_csv.hpp"

#include "core/format.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/replacing_file.hpp"

namespace meridora::reports {

namespace {

// Two decimals, as the workbooks show money, unit prices, areas and distances:
// sums and corrections carry binary noise ("11153,925000000001") a file must not.
std::string number(double v) {
    // The decimal comma cannot be taken for a separator, as fields are split by semicolons, so
    // numbers go in unquoted.
    return decimal_comma(v, 2);
}

}  // namespace

std::string comparables_csv_text(const market::ComparablesResult& r) {
    // The UTF-8 byte order mark, by which spreadsheets recognise the encoding and show Polish
    // letters correctly.
    std::string out = "\xEF\xBB\xBF";
    out += "Lp.;Odległość [m];Numer transakcji;Data transakcji;Grupa;Nazwa gminy;Nazwa obrębu;Adres;"
           "Cena transakcji brutto [zł];Powierzchnia [m²];" +
           csv_field(r.county.unit_price_column) + ";Cena skorygowana na datę wyceny [zł/m²];Skorygowana trendem";
    for (const auto& f : market::FEATURE_COLUMNS)
        out += std::string(";") + f.header;
    out += ";Uwzględniona;Powód pominięcia\r\n";
    int n = 0;
    for (const auto& c : r.comparables) {
        out += std::to_string(++n) + ";" + number(c.distance) + ";" + csv_field(c.txid) + ";" + c.date + ";" + c.group +
               ";" + csv_field(c.gmina) + ";" + csv_field(c.obreb) + ";" + csv_field(c.address) + ";" + number(c.price) + ";" +
               number(c.area) + ";" + number(c.unit_price) + ";" + number(c.corrected_unit_price) + ";" + (c.corrected ? "tak" : "nie");
        // The same list in the same order as in the header keeps each feature under its own
        // heading.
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
