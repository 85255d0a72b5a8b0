/*
 * Lays out a landscape sheet holding a map, its captions and its legend, and turns it into PDF or
 * PNG bytes or files. Both formats go through draw_sheet, which works in points; they differ in
 * the cairo target and in how many raster pixels are drawn per point. draw_sheet asks sheet_map
 * for the frame and the view, renders the map to an image, paints that into the frame, then lays
 * the scale bar, north arrow and legend over or beside it. The file writers wrap the byte
 * functions and commit only once all the bytes are written.
 */
#include "reports/map_sheet.hpp"

#include "core/text.hpp"
#include "reports/palette.hpp"
#include "reports/pdf_flow.hpp"
#include "reports/pdf_report.hpp"
#include "reports/replacing_file.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace meridora::reports {

namespace {

using pdf::rgb;
using pdf::Typesetter;

constexpr double MARGIN = 36;
// Counted from the top margin, so the map's upper edge lies at 36 + 58 = 94 points.
constexpr double HEADER = 58;        // title and lines above the map
constexpr double LEGEND_WIDTH = 168;  // the column right of the map
constexpr double LEGEND_GAP = 14;
// The map's raster in the PDF: pixels per point (about 216 dpi).
constexpr double PDF_MAP_SCALE = 3;

struct Faces {
    pdf::Face regular, bold;
};

// The string goes through sanitize_utf8 first because titles, lines and price ranges come from the
// caller. `ellipsize` is the width the text may take; callers that leave it at 0 pass short fixed
// headings.
void text(cairo_t* cr, Typesetter& ts, const std::string& s, const pdf::Face& face, double size, const char* colour,
          double x, double y, double ellipsize = 0) {
    auto l = ts.layout(sanitize_utf8(s), face, size, 0, ellipsize);
    pdf::set_source(cr, rgb(colour));
    Typesetter::show(cr, l.get(), x, y);
}

void north_arrow(cairo_t* cr, Typesetter& ts, const Faces& f, double x, double y) {
    // A split arrowhead, dark on its left half: it reads at any size and in grey print.
    cairo_new_path(cr);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x - 7, y + 20);
    cairo_line_to(cr, x, y + 15);
    cairo_close_path(cr);
    pdf::set_source(cr, rgb(style::TEXT));
    cairo_fill(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + 7, y + 20);
    cairo_line_to(cr, x, y + 15);
    cairo_close_path(cr);
    pdf::set_source(cr, rgb(style::SURFACE));
    cairo_fill_preserve(cr);
    pdf::set_source(cr, rgb(style::TEXT));
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    auto n = ts.layout("N", f.bold, 9);
    pdf::set_source(cr, rgb(style::TEXT));
    Typesetter::show(cr, n.get(), x - Typesetter::width(n.get()) / 2, y + 31);
}

// Works down the column by moving `y`: the five price classes take 17 points each, then come the
// keys of the marks. A mark gets a key only when the sheet carries it, so the column's height
// varies.
void legend(cairo_t* cr, Typesetter& ts, const Faces& f, const MapSheet& sheet, double x, double y, double width) {
    text(cr, ts, "Cena 1 m² (kwintyle)", f.bold, 9, style::TEXT, x, y + 9);
    y += 20;
    // The legend and PRICE_CLASS_COLOURS are both sized by PRICE_CLASSES, so `k` is valid in both.
    for (std::size_t k = 0; k < sheet.legend.size(); ++k) {
        cairo_rectangle(cr, x, y, 11, 11);
        pdf::set_source(cr, rgb(PRICE_CLASS_COLOURS[k]));
        cairo_fill(cr);
        text(cr, ts, sheet.legend[k], f.regular, 8, style::TEXT_2, x + 17, y + 9, width - 17);
        y += 17;
    }
    y += 10;
    text(cr, ts, "Oznaczenia", f.bold, 9, style::TEXT, x, y + 9);
    y += 22;
    const double cx = x + 6;
    // Writes the text beside a symbol already drawn around (cx, y), then moves `y` to the next
    // symbol's centre. It captures `y` by reference, so the symbol must be drawn before the call.
    // Long texts wrap at width - 20, and the step grows with their height but is at least 18
    // points.
    auto key = [&](const std::string& s) {
        auto l = ts.layout(s, f.regular, 8, width - 20);
        pdf::set_source(cr, rgb(style::TEXT_2));
        Typesetter::show(cr, l.get(), x + 20, y + 3);
        y += std::max(18.0, Typesetter::height(l.get()) + 8);
    };
    if (sheet.marks.subject) {
        draw_subject_cross(cr, cx, y, 6, 1.8, 3);
        key("położenie wyceniane");
        draw_radius_circle(cr, cx, y, 6, style::PRIMARY, 0.08, 3, 2, 1);
        key("promień wyszukiwania");
    }
    if (!sheet.marks.comparables.empty()) {
        // cairo_arc joins the arc to a current point if there is one; a fresh path keeps a stray
        // line out of the ring.
        cairo_new_path(cr);
        cairo_arc(cr, cx, y, 5, 0, 2 * M_PI);
        pdf::set_source(cr, rgb(style::PRIMARY));
        cairo_set_line_width(cr, 1.6);
        cairo_stroke(cr);
        key("transakcja porównywalna, numer z tabeli (1 – najbliższa)");
    }
    if (!sheet.outlines.empty() && sheet.view.shows_outlines()) {
        cairo_rectangle(cr, cx - 6, y - 5, 12, 10);
        pdf::set_source(cr, rgb(CONTEXT_FILL));
        cairo_fill_preserve(cr);
        pdf::set_source(cr, rgb(CONTEXT_RIM));
        cairo_set_line_width(cr, 0.7);
        cairo_stroke(cr);
        key("działki i budynki z pliku (bez transakcji w analizie)");
    }
}

// The whole sheet on `cr`, in points, with the map's raster `scale` pixels a point.
void draw_sheet(cairo_t* cr, Typesetter& ts, const Faces& f, const market::MapIndex& index, const MapSheet& sheet,
                double scale) {
    pdf::set_source(cr, rgb(style::SURFACE));
    cairo_paint(cr);
    text(cr, ts, sheet.title, f.bold, 15, style::PRIMARY, MARGIN, MARGIN + 12,
         SHEET_WIDTH - 2 * MARGIN);
    double line_y = MARGIN + 28;
    // Three lines fit above the map: they are placed at 64, 75 and 86 points, and the map begins
    // at 94.
    for (const auto& line : sheet.lines) {
        text(cr, ts, line, f.regular, 8.5, style::TEXT_2, MARGIN, line_y, SHEET_WIDTH - 2 * MARGIN);
        line_y += 11;
    }

    const SheetMap m = sheet_map(sheet);
    // The raster has `scale` pixels per point, so at 3 the 588 × 465 frame becomes 1764 × 1395
    // pixels. The renderer's own scale bar is switched off because the sheet draws one below.
    SurfacePtr picture = render_map_surface(index, m.view, sheet.marks, sheet.outlines, scale, false);
    cairo_save(cr);
    cairo_rectangle(cr, m.x, m.y, m.width, m.height);
    cairo_clip(cr);
    cairo_translate(cr, m.x, m.y);
    // Shrinks the raster back to points: 1764 pixels at 1/3 fill the frame's 588 points.
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_surface(cr, picture.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // Drawn after the restore, since the clip would cut away the outer half of the rim's stroke.
    cairo_rectangle(cr, m.x, m.y, m.width, m.height);
    pdf::set_source(cr, rgb(style::BORDER_STRONG));
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);

    // Scale bar on a white ground, bottom left; north arrow top right.
    const double metres = scale_bar_metres(m.width * 0.2 * m.view.metres_per_pixel);
    // The view has one pixel a point, so metres divided by metres per pixel give points. At 20 m
    // per point a fifth of the 588-point width is 2352 m; the 1–2–5 step below that is 2000 m, a
    // bar of 100 points.
    const double bar = metres / m.view.metres_per_pixel;
    const std::string label = scale_bar_text(metres);
    auto label_layout = ts.layout(label, f.regular, 8);
    const double bx = m.x + 10, by = m.y + m.height - 12;
    cairo_rectangle(cr, bx - 5, by - 12, bar + Typesetter::width(label_layout.get()) + 16, 18);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_fill(cr);
    draw_scale_bar(cr, bx, by, bar, 4, 1.2);
    pdf::set_source(cr, rgb(style::TEXT_2));
    Typesetter::show(cr, label_layout.get(), bx + bar + 5, by + 2);
    const double nx = m.x + m.width - 18, ny = m.y + 10;
    cairo_rectangle(cr, nx - 12, ny - 4, 24, 40);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_fill(cr);
    north_arrow(cr, ts, f, nx, ny);

    legend(cr, ts, f, sheet, m.x + m.width + LEGEND_GAP, m.y, LEGEND_WIDTH);
    auto note = ts.layout("Współrzędne: PUWG 1992 (EPSG:2180); północ u góry.", f.regular, 7, LEGEND_WIDTH);
    pdf::set_source(cr, rgb(style::TEXT_3));
    // Subtracting the height and adding the baseline sets the note's bottom edge level with the
    // map's, however many lines it wraps to.
    Typesetter::show(cr, note.get(), m.x + m.width + LEGEND_GAP,
                     m.y + m.height - Typesetter::height(note.get()) + Typesetter::baseline(note.get()));
}

Faces faces() {
    register_pdf_fonts();
    const PdfFonts f = pdf_fonts();
    return {f.regular_face, f.bold_face};
}

// Cairo hands over the PNG in pieces, so each call adds to the string that `closure` points to.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

SheetMap sheet_map(const MapSheet& sheet) {
    SheetMap m;
    m.x = MARGIN;
    m.y = MARGIN + HEADER;
    // 842 - 72 - 168 - 14 = 588 points; the height comes to 595 - 36 - 94 = 465.
    m.width = SHEET_WIDTH - 2 * MARGIN - LEGEND_WIDTH - LEGEND_GAP;
    m.height = SHEET_HEIGHT - MARGIN - m.y;
    const MapViewport& v = sheet.view;
    m.view.centre = v.centre;
    m.view.width = static_cast<int>(std::lround(m.width));
    m.view.height = static_cast<int>(std::lround(m.height));
    // The larger ratio wins, so neither side of the screen's view is cut off. A screen of 1176 ×
    // 600 pixels at 10 m needs 11760 / 588 = 20 m per point across and 6000 / 465 ≈ 12.9 down; 20
    // is taken, and the sheet shows extra ground above and below. A width or height of 0 counts as
    // 1, which keeps the scale above zero for the divisions in draw_sheet.
    m.view.metres_per_pixel = std::max(std::max(v.width, 1) * v.metres_per_pixel / m.view.width,
                                       std::max(v.height, 1) * v.metres_per_pixel / m.view.height);
    return m;
}

std::string map_pdf_bytes(const market::MapIndex& index, const MapSheet& sheet) {
    const Faces f = faces();
    pdf::Document::Geometry g;
    g.page_width = SHEET_WIDTH;
    g.page_height = SHEET_HEIGHT;
    // No page margins here: draw_sheet sets its own, and the drawing takes the whole page.
    g.left = g.right = g.top = g.bottom = 0;
    pdf::Document doc(g);
    // `index` and `sheet` are held by reference, so the document has to be rendered before this
    // function returns, as it is below.
    doc.drawing(SHEET_WIDTH, SHEET_HEIGHT, [&index, &sheet, f](cairo_t* cr, Typesetter& ts, double, double) {
        draw_sheet(cr, ts, f, index, sheet, PDF_MAP_SCALE);
    });
    return doc.render(sheet.title);
}

std::string map_png_bytes(const market::MapIndex& index, const MapSheet& sheet) {
    const Faces f = faces();
    const int w = static_cast<int>(std::lround(SHEET_WIDTH * SHEET_PNG_SCALE));
    const int h = static_cast<int>(std::lround(SHEET_HEIGHT * SHEET_PNG_SCALE));
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy);
    {
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
        // Lets draw_sheet keep working in points on a 1684 × 1190 pixel image. The same factor is
        // passed as the map's raster scale, so one map pixel lands on one PNG pixel.
        cairo_scale(cr.get(), SHEET_PNG_SCALE, SHEET_PNG_SCALE);
        Typesetter ts;
        draw_sheet(cr.get(), ts, f, index, sheet, SHEET_PNG_SCALE);
        // Cairo keeps the first error in the context and ignores later drawing, so one check at
        // the end covers the whole sheet, including a surface that could not be created.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(cairo_status_to_string(cairo_status(cr.get())));
    }
    std::string bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), append, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
    return bytes;
}

void write_map_pdf(const std::string& output_path, const market::MapIndex& index, const MapSheet& sheet) {
    ReplacingFile file(output_path);  // an unwritable folder fails before the drawing
    file.write(map_pdf_bytes(index, sheet));
    file.commit();
}

// If drawing or encoding throws, commit is never reached.
void write_map_png(const std::string& output_path, const market::MapIndex& index, const MapSheet& sheet) {
    ReplacingFile file(output_path);
    file.write(map_png_bytes(index, sheet));
    file.commit();
}

}  // namespace meridora::reports
