/*
 * Lays the report out on one pdf::Document: criteria, figures, charts, period table and
 * transactions. Each call appends to the flow, so the order of statements is the order on the
 * pages, and the footer is set before the final render. The charts come from the shared chart code
 * through a cairo canvas. Tables are built as rows of ready text, and the writing function commits
 * the file only after all bytes are in it.
 */
#include "reports/analysis_pdf.hpp"

#include "core/format.hpp"
#include "core/text.hpp"
#include "market/code_labels.hpp"
#include "reports/analysis_charts.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/cairo_canvas.hpp"
#include "reports/palette.hpp"
#include "reports/pdf_flow.hpp"
#include "reports/pdf_report.hpp"
#include "reports/replacing_file.hpp"
#include "reports/report_frame.hpp"

#include <algorithm>
#include <cstdio>

namespace meridora::reports {

namespace {

using pdf::MM;
using pdf::rgb;

constexpr const char* TITLE = "Analiza rynku nieruchomości";

std::string decimal(double v, int digits) {
    return grouped_decimal(v, digits);
}

std::string money(double v) {
    return format_currency(v);
}

// An empty list means the criterion was not restricted, hence "wszystkie"; otherwise each code is
// shown by its label.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ", ") + market::code_label(s);
    return out.empty() ? "wszystkie" : out;
}

// Either bound may be absent. With both, the text reads "od … m² do … m²"; with only the upper one
// the separating space is left out.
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
    // The lambda refers to r without copying it, so r must live until the document has drawn the
    // chart. analysis_pdf_bytes meets this by rendering before it returns.
    doc.drawing(w, height,
                [&r, draw, family, w, height](cairo_t* cr, pdf::Typesetter& ts, double x, double y) {
                    // Chart code draws from (0, 0), so the origin is moved to the chart's place in
                    // the flow. The restore at the end undoes this; without it, later content
                    // would be shifted too.
                    cairo_save(cr);
                    cairo_translate(cr, x, y);
                    // The size is cut to whole units, so 198.4 becomes 198 and the canvas never
                    // exceeds the space reserved for it.
                    CairoCanvas canvas(cr, ts, static_cast<int>(w), static_cast<int>(height));
                    draw(canvas, r, family);
                    cairo_restore(cr);
                });
}

// chart takes a pointer to a function returning void, while the marked scatter returns its layout;
// this wrapper makes the types fit and drops the layout.
void draw_scatter_with_valuation_date(Canvas& canvas, const market::AnalysisResult& r, const std::string& family) {
    draw_unit_price_scatter_marked(canvas, r, family);
}

// The transactions behind the figures, by date; a city's set is cut to its
// first ones, and the list says so.
void add_transactions_list(pdf::Document& doc, const market::AnalysisResult& r, const PdfFonts& f,
                           const pdf::TextStyle& heading, const pdf::TextStyle& body) {
    doc.page_break();
    doc.paragraph("Transakcje w analizie", heading);
    const std::size_t total = r.transactions.size();
    // The cut keeps the front of the list, which is why the note below speaks of the first
    // transactions by date. A set within the limit gets no note.
    const std::size_t shown = std::min(total, PDF_TRANSACTIONS_LISTED);
    if (shown < total)
        doc.paragraph("Pokazano pierwsze " + format_int(static_cast<std::int64_t>(shown)) + " z " +
                          format_int(static_cast<std::int64_t>(total)) +
                          " transakcji (według daty); pełna lista jest w skoroszycie XLSX i w pliku JSON.",
                      body);
    pdf::TableStyle table = market_table_style(f);
    // One width per column, 180 mm together, the same total as the two-column tables. A new column
    // needs a width here and a cell in both the header and the row loop.
    table.col_widths = {10 * MM, 51 * MM, 21 * MM, 27 * MM, 18 * MM, 24 * MM, 29 * MM};
    std::vector<std::vector<std::string>> rows = {{"Lp.", "Numer transakcji", "Data", "Cena brutto [zł]",
                                                   "Pow. [m²]", "Cena 1 m² [zł/m²]", "Skorygowana [zł/m²]"}};
    rows.reserve(shown + 1);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& t = r.transactions[i];
        rows.push_back({format_int(static_cast<std::int64_t>(i + 1)), sanitize_utf8(shown_txid(t.txid)), t.date,
                        grouped_amount(t.price), grouped_amount(t.area), grouped_amount(t.unit_price),
                        grouped_amount(t.corrected_unit_price)});
    }
    doc.table(std::move(rows), table);
}

}  // namespace

std::string analysis_pdf_bytes(const market::AnalysisResult& r, const AnalysisPdfContext& context) {
    // Comes first, before the faces are looked up and any text is set.
    register_pdf_fonts();
    const PdfFonts f = pdf_fonts();
    const pdf::TextStyle heading{f.bold_face, 13, 17, rgb(style::PRIMARY), 8, 6, false};
    const pdf::TextStyle body{f.regular_face, 9, 12, rgb(style::TEXT), 3, 0, false};
    pdf::TableStyle pairs = market_table_style(f);
    pairs.col_widths = {70 * MM, 110 * MM};
    pdf::TableStyle periods = market_table_style(f);
    // The style emphasizes whichever row is last, so the total "Razem" has to be added after all
    // periods.
    periods.emphasized_last_rows = 1;
    periods.emphasized_face = f.bold_face;
    periods.emphasized_background = rgb("#f6f8ff");

    const market::AnalysisRequest& q = r.request;
    pdf::Document doc;
    add_title_block(doc, title_block(TITLE, r, context), f);
    doc.paragraph("Grupa: " + q.group + " · cena jednostkowa: " + r.unit_price_column, body);

    doc.paragraph("Kryteria doboru transakcji", heading);
    // Indexed by the numeric value of the period setting, so the words must follow the order of
    // that enum, and a new period kind needs a word here.
    static const char* PERIOD_WORDS[] = {"miesiące", "kwartały", "lata"};
    // Empty strings and lists among the criteria stand for no restriction and are shown as
    // "wszystkie", not as blank cells.
    doc.table({{"Kryterium", "Wartość"},
               {"Zakres miesięcy", r.from_month + " – " + r.to_month},
               {"Okresy", PERIOD_WORDS[static_cast<int>(q.period)]},
               {"Rynek", q.market.empty() ? "wszystkie" : market::code_label(q.market)},
               {"Rodzaje transakcji", sanitize_utf8(joined(q.kinds))},
               {"Funkcje lokali", sanitize_utf8(joined(q.functions))},
               {"Tylko całe prawa (udział 1/1)", q.whole_only ? "tak" : "nie"},
               {"Gmina (TERYT)", q.gmina.empty() ? "wszystkie" : q.gmina},
               {"Powierzchnia", limit(q.area_min, q.area_max, "m²")},
               {"Cena transakcji", limit(q.price_min, q.price_max, "zł")},
               {"Wartości odstające (poza 1,5·IQR)", q.no_outliers ? "pominięte" : "uwzględnione"},
               {"Data wyceny", shown_date(r.valuation_date)}},
              pairs);

    doc.paragraph("Liczby i wskaźniki", heading);
    // The order of the first four rows matters: the causes are inserted below by position.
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
    // Position 4 follows the header, the count, the rows without a date and the filtered-out total
    // (0 to 3). A row added above that point means raising this number.
    figures.insert(figures.begin() + 4, causes.begin(), causes.end());
    for (const auto& [label, value] : trend_lines(r, "Trend"))
        figures.push_back({label, value});
    // Strips two bytes from the front and one from the back: a text such as " (abc)", 6 bytes
    // long, keeps 3 from index 2, "abc". It depends on the detail being wrapped that way.
    if (const std::string d = market::no_unit_price_detail(r.excluded); !d.empty())
        figures.push_back({"W tym bez ceny jednostkowej", d.substr(2, d.size() - 3)});
    // From here on, rows appear only when they have something to report, so an ordinary analysis
    // does not list zeros.
    if (r.ground_units.any())
        figures.push_back({"Jednostka powierzchni gruntu", market::ground_units_text(r.ground_units)});
    if (r.geometry_unreadable > 0)
        figures.push_back({"Uszkodzona geometria (bez pola z mapy)", format_int(r.geometry_unreadable)});
    if (r.geometry_repaired > 0) figures.push_back({"Naprawiona geometria", format_int(r.geometry_repaired)});
    for (const auto& c : market::date_rule_counts(r))
        figures.push_back({c.label, format_int(c.count)});
    doc.table(std::move(figures), pairs);

    doc.page_break();
    // The three charts take 220 mm plus two gaps of 8, to be weighed against the page height
    // before one is made taller.
    chart(doc, 80 * MM, draw_scatter_with_valuation_date, r, f.regular_face.family);
    doc.space(8);
    // This variant keeps separate boxes however narrow the slots are; the band is used only by the
    // fitted one.
    chart(doc, 70 * MM, draw_period_quartiles, r, f.regular_face.family);
    doc.space(8);
    chart(doc, 70 * MM, draw_unit_price_histogram, r, f.regular_face.family);

    doc.page_break();
    doc.paragraph("Ceny jednostkowe w okresach [zł/m²]", heading);
    std::vector<std::vector<std::string>> rows = {
        {"Okres", "n", "Średnia", "Mediana", "Kwartyl dolny", "Kwartyl górny", "Min", "Max", "Odch. std."}};
    // Gives each row nine cells to match the header, with a dash where there is no standard
    // deviation.
    auto add = [&](const std::string& name, const market::Figures& x) {
        rows.push_back({name, format_int(x.n), decimal(x.mean, 2), decimal(x.median, 2), decimal(x.q1, 2),
                        decimal(x.q3, 2), decimal(x.min, 2), decimal(x.max, 2),
                        x.std ? decimal(*x.std, 2) : "–"});
    };
    for (const auto& p : r.periods)
        add(p.period, p.figures);
    add("Razem", r.unit_price);
    doc.table(std::move(rows), periods);

    add_transactions_list(doc, r, f, heading, body);

    const std::string range = "Zakres: " + r.from_month + " – " + r.to_month;
    // Without a source name the footer shows the range alone, so no separator is left dangling in
    // front of it.
    set_report_footer(
        doc, f.regular_face,
        sanitize_utf8(context.source_name.empty() ? range : context.source_name + " · " + range));
    return doc.render(TITLE);
}

void write_analysis_pdf(const std::string& output_path, const market::AnalysisResult& result,
                        const AnalysisPdfContext& context) {
    // The bytes are produced after the file object is made but before the commit, so if building
    // the report throws, commit is not reached.
    ReplacingFile file(output_path);
    file.write(analysis_pdf_bytes(result, context));
    file.commit();
}

}  // namespace meridora::reports
