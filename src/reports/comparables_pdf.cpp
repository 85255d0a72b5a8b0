/*
 * Lays the report out as a flowing document: title block, criteria, county figures, then on a new
 * page the map, the comparables table, their features and, where there is something to tell, the
 * valuer's choices. A comparable's number is its place in `r.comparables` plus one. The map, both
 * tables and the list of reasons each work that number out for themselves, so they must keep to
 * the same vector and the same order. The map goes in as a callback that receives its position
 * from the document. The finished bytes are then written through a replacing file.
 */
#include "reports/comparables_pdf.hpp"

#include "core/format.hpp"
#include "core/text.hpp"
#include "market/code_labels.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/map_render.hpp"
#include "reports/palette.hpp"
#include "reports/pdf_report.hpp"
#include "reports/replacing_file.hpp"
#include "reports/report_frame.hpp"

#include <algorithm>
#include <cmath>

namespace meridora::reports {

namespace {

using pdf::MM;
using pdf::rgb;

constexpr const char* TITLE = "Transakcje porównywalne";


// A whole number is printed without decimals, another with one: 750 goes to format_int, 750.5 to
// decimal_comma. The upper bound keeps huge and infinite values out of the integer cast.
std::string radius_text(double v) {
    return v == std::floor(v) && v < 1e12 ? format_int(static_cast<std::int64_t>(v)) : decimal_comma(v, 1);
}

// An empty list means that the criterion was not set, hence "wszystkie" in place of an empty cell.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ", ") + market::code_label(s);
    return out.empty() ? "wszystkie" : out;
}

// Turns "A\nB" into "A, B". Copying byte by byte keeps Polish letters whole, since a newline byte
// cannot occur inside a multi-byte UTF-8 character.
std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string(", ") : std::string(1, c);
    return out;
}

}  // namespace

void draw_comparables_map(cairo_t* cr, pdf::Typesetter& ts, const pdf::Face& face,
                          const market::ComparablesResult& r, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    pdf::set_source(cr, rgb(style::SURFACE_2));
    cairo_fill_preserve(cr);
    pdf::set_source(cr, rgb(style::BORDER_STRONG));
    cairo_set_line_width(cr, 0.6);
    // The path is kept once more so that the same rectangle becomes the clip. Without the clip, a
    // comparable added by hand from beyond the radius could be drawn over the text around the map.
    cairo_stroke_preserve(cr);
    cairo_clip(cr);

    // The radius circle fills the shorter side with a margin; north is up.
    const double cx = x + w / 2, cy = y + h / 2;
    // The circle's diameter takes 2 / 2.3 of the shorter side. With a side of 340 points and a
    // radius of 1000 m the scale is 0.148, so the circle reaches 148 points of the 170 available.
    // The radius is a divisor and has to be above zero.
    const double scale = std::min(w, h) / (2.3 * r.radius);  // points per metre
    // Converts metres to page points around the subject. The y term is subtracted because northing
    // grows upwards and Cairo's y grows downwards.
    auto at = [&](market::XY p) {
        return std::pair{cx + (p.x - r.subject.point.x) * scale, cy - (p.y - r.subject.point.y) * scale};
    };
    draw_radius_circle(cr, cx, cy, r.radius * scale, style::PRIMARY_50, 1, 4, 3, 1);

    // The farthest first, so the nearest numbers stay on top.
    for (std::size_t i = r.comparables.size(); i-- > 0;) {
        auto [px, py] = at(r.comparables[i].point);
        cairo_new_path(cr);
        cairo_arc(cr, px, py, 6, 0, 2 * M_PI);
        pdf::set_source(cr, rgb(r.comparables[i].ticked ? style::PRIMARY : style::TEXT_3));  // grey: left out
        cairo_fill_preserve(cr);
        pdf::set_source(cr, rgb("#FFFFFF"));
        cairo_set_line_width(cr, 0.8);
        cairo_stroke(cr);
        // From 100 on the number has three digits and gets smaller type, to fit a dot 12 points
        // across.
        auto label = ts.layout(std::to_string(i + 1), {face.family, true}, i + 1 >= 100 ? 5 : 6.5);
        pdf::set_source(cr, rgb("#FFFFFF"));
        // Centres the number: up by half the text's height from the dot's middle, then down to its
        // baseline.
        pdf::Typesetter::show(cr, label.get(), px - pdf::Typesetter::width(label.get()) / 2,
                              py - pdf::Typesetter::height(label.get()) / 2 + pdf::Typesetter::baseline(label.get()));
    }

    // The subject: a cross in a ring.
    draw_subject_cross(cr, cx, cy, 6, 1.6);

    // Scale bar (bottom left) and north (top right).
    const double metres = scale_bar_metres(w * 0.25 / scale);
    // The bar is at most a quarter of the map's width. At 0.148 points per metre and a width of
    // 500 points that allows about 845 m, which is rounded down to 500 m, a bar of 74 points.
    const double bar = metres * scale, bx = x + 10, by = y + h - 12;
    draw_scale_bar(cr, bx, by, bar, 3, 1.2);
    auto scale_label = ts.layout(radius_text(metres) + " m", face, 7);
    pdf::Typesetter::show(cr, scale_label.get(), bx + bar + 4, by + 2);
    const double nx = x + w - 16, ny = y + 10;
    cairo_new_path(cr);
    cairo_move_to(cr, nx, ny);
    cairo_line_to(cr, nx - 4, ny + 10);
    cairo_line_to(cr, nx + 4, ny + 10);
    cairo_close_path(cr);
    // No colour is set for the arrow, so it takes the current one, last set in this function by
    // the call that draws the scale bar. Reordering these steps can change it.
    cairo_fill(cr);
    auto north = ts.layout("N", {face.family, true}, 7);
    pdf::Typesetter::show(cr, north.get(), nx - pdf::Typesetter::width(north.get()) / 2, ny + 19);
    // Also lifts the clip, so that what the document draws next is not cut to the map's frame.
    cairo_restore(cr);
}

std::string comparables_pdf_bytes(const market::ComparablesResult& r, const AnalysisPdfContext& context) {
    register_pdf_fonts();
    const PdfFonts f = pdf_fonts();
    const pdf::TextStyle heading{f.bold_face, 13, 17, rgb(style::PRIMARY), 8, 6, false};
    const pdf::TextStyle body{f.regular_face, 9, 12, rgb(style::TEXT), 3, 0, false};
    const pdf::TextStyle note{f.regular_face, 8, 10, rgb(style::TEXT_3), 3, 0, false};
    pdf::TableStyle pairs = market_table_style(f);
    // The columns add up to 180 mm, as they do in the other tables of this report. Widening one
    // column means narrowing another to keep the tables equally wide.
    pairs.col_widths = {70 * MM, 110 * MM};

    const market::AnalysisResult& a = r.county;
    const market::AnalysisRequest& q = a.request;
    pdf::Document doc;
    add_title_block(doc, title_block(TITLE, a, context), f);
    doc.paragraph("Grupa: " + q.group + " · cena jednostkowa: " + a.unit_price_column, body);

    doc.paragraph("Położenie i kryteria", heading);
    doc.table({{"Kryterium", "Wartość"},
               {"Położenie", sanitize_utf8(r.subject.description)},
               {"X, Y (EPSG:2180)", decimal_comma(r.subject.point.x, 1) + ", " + decimal_comma(r.subject.point.y, 1)},
               {"Promień", radius_text(r.radius) + " m"},
               {"Zakres miesięcy", a.from_month + " – " + a.to_month},
               {"Rynek", q.market.empty() ? "wszystkie" : market::code_label(q.market)},
               {"Rodzaje transakcji", sanitize_utf8(joined(q.kinds))},
               {"Funkcje lokali", sanitize_utf8(joined(q.functions))},
               {"Gmina (TERYT)", q.gmina.empty() ? "wszystkie" : q.gmina},
               {"Data wyceny", shown_date(a.valuation_date)}},
              pairs);

    doc.paragraph("Zbiór powiatu i korekta cen", heading);
    // Collected in a vector because several rows depend on the data: the geometry rows appear when
    // their count is above zero, the subject's own transactions when there are some, and the price
    // rows when figures exist.
    std::vector<std::vector<std::string>> figures = {
        {"Wielkość", "Wartość"},
        {"Transakcje zbioru powiatu", format_int(a.count)},
        {"Pominięte: bez daty, poza kryteriami", format_int(a.excluded.no_date) + ", " + format_int(a.excluded.filtered_out)},
        {"Pominięte: bez ceny jednostkowej, odstające",
         format_int(a.excluded.no_unit_price) + ", " + format_int(a.excluded.outliers)},
        {"Pominięte: bez geometrii", format_int(r.no_geometry)},
    };
    for (const auto& [label, value] : filtered_out_lines(a.excluded))
        figures.push_back({label, value});
    if (r.unreadable_geometry > 0) figures.push_back({"Uszkodzona geometria", format_int(r.unreadable_geometry)});
    if (r.repaired_geometry > 0) figures.push_back({"Naprawiona geometria", format_int(r.repaired_geometry)});
    for (const auto& c : market::date_rule_counts(a))
        figures.push_back({c.label, format_int(c.count)});
    for (const auto& [label, value] : trend_lines(a, "Trend powiatu"))
        figures.push_back({label, value});
    if (!r.own_left_out.empty())
        figures.push_back({"Transakcje samej nieruchomości", sanitize_utf8(market::own_left_out_text(r.own_left_out))});
    figures.push_back({"Transakcje porównywalne", format_int(static_cast<std::int64_t>(r.comparables.size()))});
    figures.push_back({"Uwzględnione w cenach", format_int(static_cast<std::int64_t>(market::ticked_count(r)))});
    if (const auto& u = r.unit_price) {
        figures.push_back({"Mediana porównywalnych (uwzględnionych)", format_per_m2(u->median)});
        figures.push_back({"Kwartyl dolny – górny", format_currency(u->q1) + " – " + format_per_m2(u->q3)});
    }
    doc.table(std::move(figures), pairs);

    doc.page_break();
    doc.paragraph("Mapa: położenie, promień " + radius_text(r.radius) + " m i transakcje porównywalne", heading);
    const double mw = doc.frame_width(), mh = 120 * MM;
    const pdf::Face face = f.regular_face;
    // The callback keeps a reference to `r`, which is good for as long as this function runs;
    // render is called before it returns. The face and the sizes are copied.
    doc.drawing(mw, mh, [&r, face, mw, mh](cairo_t* cr, pdf::Typesetter& ts, double x, double y) {
        draw_comparables_map(cr, ts, face, r, x, y, mw, mh);
    });
    doc.paragraph("✕ położenie wyceniane · ● transakcja porównywalna z numerem z tabeli · linia przerywana: promień", note);

    doc.paragraph("Transakcje porównywalne", heading);
    // With no comparables one sentence about the nearest transaction stands in for the table, and
    // the sections on features and choices are left out with it.
    if (r.comparables.empty()) {
        doc.paragraph("W promieniu " + radius_text(r.radius) + " m od położenia nie ma żadnej transakcji z wybranego zbioru. " +
                          market::nearest_text(r),
                      body);
    } else {
        pdf::TableStyle table = market_table_style(f);
        table.col_widths = {10 * MM, 17 * MM, 21 * MM, 22 * MM, 24 * MM, 17 * MM, 69 * MM};
        std::vector<std::vector<std::string>> rows = {
            {"Lp.", "Odl. [m]", "Data", "Cena 1 m² [zł]", "Skorygowana [zł/m²]", "Pow. [m²]", "Adres, gmina, obręb"}};
        int n = 0;
        for (const auto& c : r.comparables) {
            // Joins address, gmina and obręb, skipping empty parts: an address of two lines "Leśna
            // 4" and "Leśna 6" with obręb "Górka" and no gmina gives "Leśna 4, Leśna 6; Górka".
            std::string where = one_line(c.address);
            for (const auto* part : {&c.gmina, &c.obreb})
                if (!part->empty()) where += (where.empty() ? "" : "; ") + one_line(*part);
            // One row can carry both marks: the seventh comparable, added by hand and then left
            // out, reads "7 ✗ +".
            rows.push_back({std::to_string(++n) + (c.ticked ? "" : " ✗") + (c.added ? " +" : ""),
                            decimal_comma(c.distance, 1), c.date, decimal_comma(c.unit_price, 2),
                            decimal_comma(c.corrected_unit_price, 2), decimal_comma(c.area, 2), sanitize_utf8(where)});
        }
        doc.table(std::move(rows), table);

        // The features side by side, by the same numbers.
        doc.paragraph("Cechy transakcji porównywalnych", heading);
        pdf::TableStyle features = market_table_style(f);
        features.col_widths = {10 * MM, 18 * MM};
        std::vector<std::string> head = {"Lp.", "Cena [zł]"};
        // Millimetres of each feature's column, by its place in the list.
        const double feature_mm[] = {14, 17, 21, 17, 17, 16, 26, 24};
        // Stops the build when a feature is added without a width. It compares lengths alone, so
        // reordering the features means reordering the widths by hand.
        static_assert(std::size(feature_mm) == std::size(market::FEATURE_COLUMNS));
        for (std::size_t k = 0; k < std::size(feature_mm); ++k) {
            head.push_back(market::FEATURE_COLUMNS[k].header);
            features.col_widths.push_back(feature_mm[k] * MM);
        }
        std::vector<std::vector<std::string>> feature_rows = {std::move(head)};
        // Counting starts again so that a row here has the same number as in the table above and
        // on the map.
        n = 0;
        for (const auto& c : r.comparables) {
            std::vector<std::string> row = {std::to_string(++n), decimal_comma(c.price, 2)};
            for (const auto& fc : market::FEATURE_COLUMNS)
                row.push_back(sanitize_utf8(c.features.*fc.field));
            feature_rows.push_back(std::move(row));
        }
        doc.table(std::move(feature_rows), features);

        const auto hand = market::hand_exclusions(r);
        const bool added = std::any_of(r.comparables.begin(), r.comparables.end(),
                                       [](const market::Comparable& c) { return c.added; });
        // An added comparable is enough to bring up the section, because the note explains the "+"
        // mark as well.
        if (!hand.empty() || added) {
            doc.paragraph("Wybór rzeczoznawcy", heading);
            doc.paragraph("✗ pominięta (nie wchodzi do cen) · + dodana ręcznie spoza promienia", note);
            pdf::TableStyle reasons = market_table_style(f);
            reasons.col_widths = {14 * MM, 70 * MM, 96 * MM};
            std::vector<std::vector<std::string>> reason_rows = {{"Lp.", "Numer transakcji", "Powód pominięcia"}};
            for (std::size_t i = 0; i < r.comparables.size(); ++i)
                if (!r.comparables[i].ticked)
                    reason_rows.push_back({std::to_string(i + 1), sanitize_utf8(r.comparables[i].txid),
                                           sanitize_utf8(r.comparables[i].reason)});
            // The heading row is already in the list, so more than one row means that at least one
            // comparable is unticked. When comparables were added and none left out, the note
            // stands without a table.
            if (reason_rows.size() > 1) doc.table(std::move(reason_rows), reasons);
        }
    }
    // The comparables the valuer left out by hand, each with the reason, follow the table here.

    const std::string range = "Zakres: " + a.from_month + " – " + a.to_month;
    // Without a source name the footer is the range of months alone, with no separator in front.
    set_report_footer(doc, f.regular_face,
                      sanitize_utf8(context.source_name.empty() ? range : context.source_name + " · " + range));
    return doc.render(TITLE);
}

// Rendering happens between opening the replacing file and the commit, so an exception while
// drawing leaves the function before the commit is reached.
void write_comparables_pdf(const std::string& output_path, const market::ComparablesResult& result,
                           const AnalysisPdfContext& context) {
    ReplacingFile file(output_path);
    file.write(comparables_pdf_bytes(result, context));
    file.commit();
}

}  // namespace meridora::reports
