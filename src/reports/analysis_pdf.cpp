#include "reports/analysis_pdf.hpp"

#include "core/format.hpp"
#include "core/text.hpp"
#include "reports/analysis_charts.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/cairo_canvas.hpp"
#include "reports/palette.hpp"
#include "reports/pdf_flow.hpp"
#include "reports/pdf_report.hpp"
#include "reports/replacing_file.hpp"

#include <cstdio>

namespace meridora::reports {

namespace {

using pdf::MM;
using pdf::rgb;

constexpr const char* TITLE = "Analiza rynku nieruchomości";

std::string decimal(double v, int digits) {
    return decimal_comma(v, digits);
}

std::string money(double v) {
    return format_currency(v);
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out.empty() ? "wszystkie" : out;
}

std::string limit(const std::optional<double>& lo, const std::optional<double>& hi, const char* unit) {
    if (!lo && !hi) return "bez ograniczeń";
    std::string out;
    if (lo) out += "od " + decimal(*lo, 2) + " " + unit;
    if (hi) out += std::string(lo ? " " : "") + "do " + decimal(*hi, 2) + " " + unit;
    return out;
}

// A chart of the frame's width drawn through the chart code on a cairo canvas.
void chart(pdf::Document& doc, double height,
           void (*draw)(Canvas&, const market::AnalysisResult&, const std::string&),
           const market::AnalysisResult& r, const std::string& family) {
    const double w = doc.frame_width();
    doc.drawing(w, height,
                [&r, draw, family, w, height](cairo_t* cr, pdf::Typesetter& ts, double x, double y) {
                    cairo_save(cr);
                    cairo_translate(cr, x, y);
                    CairoCanvas canvas(cr, ts, static_cast<int>(w), static_cast<int>(height));
                    draw(canvas, r, family);
                    cairo_restore(cr);
                });
}

}  // namespace

std::string analysis_pdf_bytes(const market::AnalysisResult& r, const AnalysisPdfContext& context) {
    register_pdf_fonts();
    const PdfFonts f = pdf_fonts();
    const pdf::TextStyle title{f.bold_face, 20, 22, rgb(style::PRIMARY), 0, 10, true};
    const pdf::TextStyle heading{f.bold_face, 13, 17, rgb(style::PRIMARY), 8, 6, false};
    const pdf::TextStyle body{f.regular_face, 9, 12, rgb(style::TEXT), 3, 0, false};
    pdf::TableStyle pairs = market_table_style(f);
    pairs.col_widths = {70 * MM, 110 * MM};
    pdf::TableStyle periods = market_table_style(f);
    periods.emphasized_last_rows = 1;
    periods.emphasized_face = f.bold_face;
    periods.emphasized_background = rgb("#f6f8ff");

    const market::AnalysisRequest& q = r.request;
    pdf::Document doc;
    doc.paragraph(TITLE, title);
    doc.paragraph("Grupa: " + q.group + " · cena jednostkowa: " + r.unit_price_column, body);
    doc.paragraph("Data wygenerowania: " + generated_time_text(context.clock), body);
    for (const auto& [label, value] : source_lines(r))
        doc.paragraph(label + ": " + sanitize_utf8(value), body);

    doc.paragraph("Kryteria doboru transakcji", heading);
    static const char* PERIOD_WORDS[] = {"miesiące", "kwartały", "lata"};
    doc.table({{"Kryterium", "Wartość"},
               {"Zakres miesięcy", r.from_month + " – " + r.to_month},
               {"Okresy", PERIOD_WORDS[static_cast<int>(q.period)]},
               {"Rynek", q.market.empty() ? "wszystkie" : q.market},
               {"Rodzaje transakcji", sanitize_utf8(joined(q.kinds))},
               {"Funkcje lokali", sanitize_utf8(joined(q.functions))},
               {"Tylko całe prawa (udział 1/1)", q.whole_only ? "tak" : "nie"},
               {"Gmina (TERYT)", q.gmina.empty() ? "wszystkie" : q.gmina},
               {"Powierzchnia", limit(q.area_min, q.area_max, "m²")},
               {"Cena transakcji", limit(q.price_min, q.price_max, "zł")},
               {"Wartości odstające (poza 1,5·IQR)", q.no_outliers ? "pominięte" : "uwzględnione"},
               {"Data wyceny", r.valuation_date}},
              pairs);

    doc.paragraph("Liczby i wskaźniki", heading);
    std::vector<std::vector<std::string>> figures = {
        {"Wielkość", "Wartość"},
        {"Liczba transakcji w analizie", format_int(r.count)},
        {"Pominięte: bez daty", format_int(r.excluded.no_date)},
        {"Pominięte: poza kryteriami", format_int(r.excluded.filtered_out)},
        {"Pominięte: bez ceny jednostkowej", format_int(r.excluded.no_unit_price)},
        {"Pominięte: odstające", format_int(r.excluded.outliers)},
        {"Średnia", money(r.unit_price.mean) + "/m²"},
        {"Mediana", money(r.unit_price.median) + "/m²"},
        {"Kwartyl dolny – górny", money(r.unit_price.q1) + " – " + money(r.unit_price.q3) + "/m²"},
        {"Minimum – maksimum", money(r.unit_price.min) + " – " + money(r.unit_price.max) + "/m²"},
        {"Odchylenie standardowe", r.unit_price.std ? money(*r.unit_price.std) + "/m²" : "brak (n < 2)"},
    };
    // Each filter's share right under the filtered-out total.
    std::vector<std::vector<std::string>> causes;
    for (auto& [label, value] : filtered_out_lines(r.excluded))
        causes.push_back({std::move(label), std::move(value)});
    figures.insert(figures.begin() + 4, causes.begin(), causes.end());
    for (const auto& [label, value] : trend_lines(r, "Trend"))
        figures.push_back({label, value});
    if (r.parcels_unit_from_map > 0)
        figures.push_back({"Działki z jednostką powierzchni z mapy", format_int(r.parcels_unit_from_map)});
    if (r.geometry_unreadable > 0)
        figures.push_back({"Uszkodzona geometria (bez pola z mapy)", format_int(r.geometry_unreadable)});
    if (r.geometry_repaired > 0) figures.push_back({"Naprawiona geometria", format_int(r.geometry_repaired)});
    for (const auto& c : market::date_rule_counts(r))
        figures.push_back({c.label, format_int(c.count)});
    doc.table(std::move(figures), pairs);

    doc.page_break();
    chart(doc, 80 * MM, draw_unit_price_scatter, r, f.regular_face.family);
    doc.space(8);
    chart(doc, 70 * MM, draw_period_quartiles, r, f.regular_face.family);
    doc.space(8);
    chart(doc, 70 * MM, draw_unit_price_histogram, r, f.regular_face.family);

    doc.page_break();
    doc.paragraph("Ceny jednostkowe w okresach [zł/m²]", heading);
    std::vector<std::vector<std::string>> rows = {
        {"Okres", "n", "Średnia", "Mediana", "Kwartyl dolny", "Kwartyl górny", "Min", "Max", "Odch. std."}};
    auto add = [&](const std::string& name, const market::Figures& x) {
        rows.push_back({name, format_int(x.n), decimal(x.mean, 2), decimal(x.median, 2), decimal(x.q1, 2),
                        decimal(x.q3, 2), decimal(x.min, 2), decimal(x.max, 2),
                        x.std ? decimal(*x.std, 2) : "–"});
    };
    for (const auto& p : r.periods)
        add(p.period, p.figures);
    add("Razem", r.unit_price);
    doc.table(std::move(rows), periods);

    const std::string range = "Zakres: " + r.from_month + " – " + r.to_month;
    set_report_footer(
        doc, f.regular_face,
        sanitize_utf8(context.source_name.empty() ? range : context.source_name + " · " + range));
    return doc.render(TITLE);
}

void write_analysis_pdf(const std::string& output_path, const market::AnalysisResult& result,
                        const AnalysisPdfContext& context) {
    ReplacingFile file(output_path);
    file.write(analysis_pdf_bytes(result, context));
    file.commit();
}

}  // namespace meridora::reports
