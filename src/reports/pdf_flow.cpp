/*
 * Lays out text, tables, images and drawings down a column of pages and writes them as a PDF into
 * a string. Document works in two phases: adding content measures it, picks its page and stores a
 * drawing function there, and render later runs those functions page by page. This is why the
 * functions hold their own copies or shared ownership of what they draw, and why the footer can
 * show the total number of pages. Typesetter does the measuring and the drawing with the same
 * Pango context, so the planned sizes hold in the output.
 */
#include "reports/pdf_flow.hpp"

#include <cairo-pdf.h>
#include "reports/pango_api.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <stdexcept>

namespace meridora::reports::pdf {

namespace {

// Returns a double so that the division by 255 in rgb is not an integer one.
double hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("kolor");
}

// Lets a shared_ptr release a layout through GLib's reference count, with the function found at
// run time.
struct LayoutUnref {
    void operator()(PangoLayout* l) const { pango().object_unref(l); }
};

// cairo hands over the PDF in pieces; closure is the string that render returns.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Takes exactly # and six hex digits, in either case, and throws on anything else. "#F08A4B" gives
// 240, 138 and 75, each divided by 255.
Rgb rgb(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') throw std::invalid_argument("kolor " + std::string(hex));
    auto byte = [&](size_t i) { return (hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1])) / 255.0; };
    return {byte(1), byte(3), byte(5)};
}

void set_source(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

Typesetter::Typesetter() {
    // A map of our own sees the fonts registered with fontconfig before it was made.
    map_ = pango().cairo_font_map_new();
    // At 72 dots per inch one unit is one point, the unit of the PDF surface.
    context_ = pango().font_map_create_context(map_);
    pango().cairo_context_set_resolution(context_, 72);
    // Unhinted metrics: what is measured here is what the PDF shows.
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    // Pango keeps its own copy of the options, so ours can be destroyed right after.
    pango().cairo_context_set_font_options(context_, opts);
    cairo_font_options_destroy(opts);
}

Typesetter::~Typesetter() {
    pango().object_unref(context_);
    pango().object_unref(map_);
}

// Wrapping takes precedence over shortening with an ellipsis, and with both widths at 0 or less
// the text keeps its natural width. Pango counts in units of 1 / PANGO_SCALE, hence the
// multiplications here and the divisions in the measuring methods.
std::shared_ptr<PangoLayout> Typesetter::layout(std::string_view text, const Face& face, double size,
                                                double wrap_width, double ellipsize_width) {
    std::shared_ptr<PangoLayout> l(pango().layout_new(context_), LayoutUnref{});
    PangoFontDescription* fd = pango().font_description_new();
    pango().font_description_set_family(fd, face.family.c_str());
    pango().font_description_set_weight(fd, face.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango().font_description_set_absolute_size(fd, size * PANGO_SCALE);
    pango().layout_set_font_description(l.get(), fd);
    // The layout has copied the description, so it can be freed here.
    pango().font_description_free(fd);
    if (wrap_width > 0) {
        pango().layout_set_width(l.get(), static_cast<int>(wrap_width * PANGO_SCALE));
        // Breaks between words, and inside a word only when it is too long for a line by itself.
        pango().layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
    } else if (ellipsize_width > 0) {
        pango().layout_set_width(l.get(), static_cast<int>(ellipsize_width * PANGO_SCALE));
        pango().layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
    }
    pango().layout_set_text(l.get(), text.data(), static_cast<int>(text.size()));
    return l;
}

double Typesetter::width(PangoLayout* l) {
    PangoRectangle logical;
    pango().layout_get_extents(l, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

double Typesetter::height(PangoLayout* l) {
    PangoRectangle logical;
    pango().layout_get_extents(l, nullptr, &logical);
    return static_cast<double>(logical.height) / PANGO_SCALE;
}

double Typesetter::baseline(PangoLayout* l) { return static_cast<double>(pango().layout_get_baseline(l)) / PANGO_SCALE; }

void Typesetter::show(cairo_t* cr, PangoLayout* l, double x, double y) {
    // Callers give the baseline, but Pango draws a layout from its top left corner, so y is moved
    // up by the distance between the two.
    cairo_move_to(cr, x, y - baseline(l));
    pango().cairo_show_layout(cr, l);
}

Document::Document() : Document(Geometry{}) {}

// Opens the first page at once, so pages_.back() is valid from the start.
Document::Document(Geometry g) : g_(g) { new_page(); }

Document::~Document() = default;

void Document::new_page() {
    pages_.emplace_back();
    y_ = g_.top;
}

void Document::need(double height) {
    // An item taller than a whole page stays where it is at the top, since another page would not
    // help. The small tolerance stops rounding in added heights from forcing a break.
    if (!at_top() && y_ + height > bottom_limit() + 1e-6) new_page();
}

void Document::space(double points) {
    // Space is dropped at the top of a page, and space that does not fit turns into a page break,
    // so it is not carried over.
    if (at_top()) return;
    if (y_ + points > bottom_limit()) {
        new_page();
        return;
    }
    y_ += points;
}

void Document::page_break() {
    // A page with nothing placed on it yet is kept, so repeated breaks leave no blank pages.
    if (!pages_.back().empty()) new_page();
}

void Document::paragraph(std::string_view text, const TextStyle& st) {
    space(st.space_before);
    const double width = frame_width();
    auto l = ts_.layout(text, st.face, st.size, width);
    // Lines are set `leading` apart whatever the font's own line height.
    struct Line {
        // The line belongs to its layout, so the layout is kept alive with it until render draws
        // it.
        std::shared_ptr<PangoLayout> owner;
        PangoLayoutLine* line;
        double x;
    };
    std::vector<Line> lines;
    for (int i = 0, n = pango().layout_get_line_count(l.get()); i < n; ++i) {
        PangoLayoutLine* line = pango().layout_get_line_readonly(l.get(), i);
        PangoRectangle logical;
        pango().layout_line_get_extents(line, nullptr, &logical);
        double w = static_cast<double>(logical.width) / PANGO_SCALE;
        lines.push_back({l, line, st.centred ? (width - w) / 2 : 0});
    }
    // The baseline sits where the font's ascent puts it within the leading.
    PangoFontMetrics* metrics =
        pango().context_get_metrics(pango().layout_get_context(l.get()), pango().layout_get_font_description(l.get()), nullptr);
    double ascent = static_cast<double>(pango().font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    double descent = static_cast<double>(pango().font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango().font_metrics_unref(metrics);
    // Centres ascent plus descent within the leading: with a leading of 14, ascent 10 and descent
    // 3, the baseline is 0.5 + 10 = 10.5 below the line's top.
    double first_baseline = (st.leading - (ascent + descent)) / 2 + ascent;

    for (const auto& line : lines) {
        // Room is checked line by line, so a long paragraph may continue on the next page.
        need(st.leading);
        double x = g_.left + line.x, y = y_ + first_baseline;
        Rgb color = st.color;
        pages_.back().push_back([line, x, y, color](cairo_t* cr) {
            set_source(cr, color);
            cairo_move_to(cr, x, y);
            pango().cairo_show_layout_line(cr, line.line);
        });
        y_ += st.leading;
    }
    y_ += st.space_after;
}

void Document::drawing(double width, double height, DrawFn draw) {
    need(height);
    double x = g_.left + (frame_width() - width) / 2, y = y_;
    // The stored function points at this document's own typesetter, so the document must stay in
    // place until it has been rendered.
    Typesetter* ts = &ts_;
    pages_.back().push_back([draw = std::move(draw), ts, x, y](cairo_t* cr) {
        cairo_save(cr);
        draw(cr, *ts, x, y);
        cairo_restore(cr);
    });
    y_ += height;
}

void Document::image(cairo_surface_t* png, double width, double height) {
    // Takes a reference of its own, so the caller may release the surface before render runs.
    std::shared_ptr<cairo_surface_t> img(cairo_surface_reference(png), cairo_surface_destroy);
    drawing(width, height, [img, width, height](cairo_t* cr, Typesetter&, double x, double y) {
        double iw = cairo_image_surface_get_width(img.get()), ih = cairo_image_surface_get_height(img.get());
        if (iw <= 0 || ih <= 0) return;
        cairo_translate(cr, x, y);
        // Width and height are scaled separately, so the picture fills the given box even if its
        // proportions differ: 400 × 200 pixels in a box of 200 × 50 are scaled by 0.5 and 0.25.
        cairo_scale(cr, width / iw, height / ih);
        cairo_set_source_surface(cr, img.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
        cairo_paint(cr);
    });
}

void Document::table(std::vector<std::vector<std::string>> rows, const TableStyle& style) {
    if (rows.empty()) return;
    // Drawn after this returns: the style travels with the rows.
    auto shared_style = std::make_shared<const TableStyle>(style);
    const TableStyle& st = *shared_style;
    const size_t ncols = std::max_element(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
                             return a.size() < b.size();
                         })->size();
    const int n = static_cast<int>(rows.size());
    const int header = std::min(st.header_rows, n);
    auto face_of = [&](int r) {
        if (r < header) return st.header_face;
        if (r >= n - st.emphasized_last_rows) return st.emphasized_face;
        return st.body_face;
    };

    // Column widths: given, or the widest text of the column plus padding.
    std::vector<double> widths = st.col_widths;
    // Given widths are used only if they cover the longest row; otherwise the whole set is
    // measured.
    if (widths.size() < ncols) {
        widths.assign(ncols, 0);
        for (int r = 0; r < n; ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                auto l = ts_.layout(rows[r][c], face_of(r), st.font_size);
                // The extra point keeps rounding from wrapping a text in the column it was
                // measured for: a 40-point text with padding 6 gets a column of 53 and a wrap
                // width of 41.
                widths[c] = std::max(widths[c], Typesetter::width(l.get()) + 2 * st.padding_x + 1);
            }
    }
    double total = 0;
    for (double w : widths) total += w;
    const double x0 = g_.left + (frame_width() - total) / 2;

    // Texts wider than their column wrap; the row grows to its tallest cell.
    struct Cell {
        std::shared_ptr<PangoLayout> layout;
        double x;
    };
    std::vector<std::vector<Cell>> cells(n);
    std::vector<double> heights(n, st.font_size * 1.2);
    for (int r = 0; r < n; ++r) {
        double x = x0;
        for (size_t c = 0; c < ncols; ++c) {
            const std::string text = c < rows[r].size() ? rows[r][c] : std::string();
            // At least 1, because a wrap width of 0 would switch wrapping off. Rows shorter than
            // the longest get empty cells.
            auto l = ts_.layout(text, face_of(r), st.font_size, std::max(1.0, widths[c] - 2 * st.padding_x));
            heights[r] = std::max(heights[r], Typesetter::height(l.get()));
            cells[r].push_back({std::move(l), x});
            x += widths[c];
        }
        heights[r] += 2 * st.padding_y;
    }

    auto place_row = [&](int r, int body_index) {
        Rgb bg = st.header_background, fg = st.header_text;
        bool fill = true;
        if (r >= header) {
            fg = st.body_text;
            if (r >= n - st.emphasized_last_rows) {
                bg = st.emphasized_background;
            } else if (!st.body_backgrounds.empty()) {
                bg = st.body_backgrounds[body_index % st.body_backgrounds.size()];
            } else {
                fill = false;
            }
        }
        const double y = y_, row_h = heights[r];
        // Runs long after this call ends, so it captures by value; the copied cells share
        // ownership of their layouts. The grid is stroked last, over the background and the text.
        pages_.back().push_back([row = cells[r], widths, x0, total, y, row_h, bg, fg, fill, shared_style](cairo_t* cr) {
            const TableStyle& st = *shared_style;
            if (fill) {
                set_source(cr, bg);
                cairo_rectangle(cr, x0, y, total, row_h);
                cairo_fill(cr);
            }
            set_source(cr, fg);
            for (const auto& cell : row) {
                PangoLayout* l = cell.layout.get();
                // Vertically centred on the row.
                cairo_move_to(cr, cell.x + st.padding_x, y + (row_h - Typesetter::height(l)) / 2);
                pango().cairo_show_layout(cr, l);
            }
            set_source(cr, st.grid);
            cairo_set_line_width(cr, st.grid_width);
            cairo_rectangle(cr, x0, y, total, row_h);
            double x = x0;
            for (size_t c = 0; c + 1 < widths.size(); ++c) {
                x += widths[c];
                cairo_move_to(cr, x, y);
                cairo_line_to(cr, x, y + row_h);
            }
            cairo_stroke(cr);
        });
        y_ += row_h;
    };

    // Page breaks, planned before anything is placed: a page holds the header and
    // at least KEEP data rows, and the closing rows never go to a page without
    // KEEP data rows above them; a table too short for both moves whole.
    constexpr int KEEP = 2;
    const int closing = std::min(st.emphasized_last_rows, n - header);
    // Rows from data_end on are the closing ones. They are limited to what is left after the
    // header, so a short table does not count a row twice.
    const int data_end = n - closing;
    double header_h = 0;
    for (int r = 0; r < header; ++r) header_h += heights[r];
    auto fill = [&](int r, double room, double above) {
        double y = above;
        int e = r;
        while (e < n && y + heights[e] <= room + 1e-6) y += heights[e++];
        return e;
    };
    // One past the last row a page starting at row `r` takes.
    auto page_end = [&](int r, double room, double above) {
        int e = fill(r, room, above);
        // Gives rows back so that at least KEEP data rows go on with the closing ones. With 12
        // rows, one header and one closing row, data_end is 11; if rows up to 10 fit, e = 11 drops
        // to 9, and rows 9, 10 and 11 move on together.
        if (e < n && data_end - e < KEEP) e = data_end - KEEP;
        return e;
    };
    const double fresh_room = bottom_limit() - g_.top;
    const double repeated = st.repeat_header ? header_h : 0;
    int end = page_end(header, bottom_limit() - y_, header_h);
    // A table with a single data row asks for just that one, hence the min. At the top of a page
    // there is nothing to gain from moving.
    if (!at_top() && end - header < std::min(KEEP, data_end - header)) {
        new_page();
        end = page_end(header, fresh_room, header_h);
    }
    // A page too small for the rule still takes what fits, and at least one row.
    if (end <= header) end = std::max(header + 1, fill(header, bottom_limit() - y_, header_h));
    // The forced row above can point past the end when the table has only header rows.
    end = std::min(end, n);

    for (int r = 0; r < header; ++r) place_row(r, 0);
    for (int r = header; r < n;) {
        // The stripe index counts from the first data row and not from the page's top, so colours
        // keep alternating across a break.
        for (; r < end; ++r) place_row(r, r - header);
        if (r >= n) break;
        new_page();
        if (st.repeat_header)
            for (int h = 0; h < header; ++h) place_row(h, 0);
        end = page_end(r, fresh_room, repeated);
        // Taking at least one row per page makes the loop end even if a row is taller than the
        // page.
        if (end <= r) end = std::max(r + 1, fill(r, fresh_room, repeated));
        end = std::min(end, n);
    }
}

// Replays the stored pages in order. Each function runs between save and restore, so its colours,
// transforms and line widths do not leak into the next.
std::string Document::render(std::string_view title) {
    std::string bytes;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(append_bytes, &bytes, g_.page_width, g_.page_height);
    std::string title_text(title);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title_text.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "MERIDORA RCN");
    cairo_t* cr = cairo_create(surface);
    const int count = page_count();
    for (int p = 0; p < count; ++p) {
        for (const auto& draw : pages_[p]) {
            cairo_save(cr);
            draw(cr);
            cairo_restore(cr);
        }
        if (footer_) {
            cairo_save(cr);
            // Pages are numbered from 1, and the total is already known because the layout was
            // finished before drawing began.
            footer_(cr, ts_, p + 1, count);
            cairo_restore(cr);
        }
        cairo_show_page(cr);
    }
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes the rest of the PDF into bytes, so it must come before the return. The
    // context's status is read before it is destroyed, and the surface's only after finishing, so
    // errors from that last write are caught too.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
    return bytes;
}

}  // namespace meridora::reports::pdf
