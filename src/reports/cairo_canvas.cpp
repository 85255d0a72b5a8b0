/*
 * Draws chart primitives onto a cairo context, one call at a time. Each shape builds a path and
 * hands it to paint, which fills and strokes it and then empties the path, so the next shape
 * starts fresh. Text goes another way: the typesetter lays it out and measures it, and the anchor
 * decides where the measured box lands.
 */
#include "reports/cairo_canvas.hpp"

#include <cmath>

namespace meridora::reports {

void CairoCanvas::paint(const std::string& fill, const std::string& outline, double width) {
    if (!fill.empty()) {
        // Fill comes before stroke so that the outline lies on top of it. Filling consumes the
        // path in cairo, hence the preserving variant when an outline is still to follow.
        pdf::set_source(cr_, pdf::rgb(fill));
        if (outline.empty())
            cairo_fill(cr_);
        else
            cairo_fill_preserve(cr_);
    }
    if (!outline.empty()) {
        pdf::set_source(cr_, pdf::rgb(outline));
        cairo_set_line_width(cr_, width);
        cairo_stroke(cr_);
    }
    cairo_new_path(cr_);
}

void CairoCanvas::rectangle(double x1, double y1, double x2, double y2, const std::string& fill,
                            const std::string& outline, double width) {
    // The corners may come in either order, so the smaller coordinate becomes the origin and the
    // size is made positive.
    cairo_rectangle(cr_, std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
    paint(fill, outline, width);
}

void CairoCanvas::line(double x1, double y1, double x2, double y2, const std::string& color, double width,
                       const std::vector<int>& dash) {
    std::vector<double> d(dash.begin(), dash.end());
    cairo_set_dash(cr_, d.data(), static_cast<int>(d.size()), 0);
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    paint({}, color, width);
    // The dash pattern is state of the context, not of the path; left set, it would also break up
    // the outlines of later shapes.
    cairo_set_dash(cr_, nullptr, 0, 0);
}

void CairoCanvas::text(double x, double y, const std::string& text, Anchor anchor, const Font& font,
                       const std::string& color) {
    auto l = ts_.layout(text, pdf::Face{font.family, font.bold}, font.size);
    const double w = pdf::Typesetter::width(l.get()), h = pdf::Typesetter::height(l.get());
    // Starts out centred on both axes; each anchor below overrides only what differs. A 40 by 12
    // text at (100, 50) has its corner at (80, 44) when centred and at (60, 44) with Anchor::e.
    double left = x - w / 2, top = y - h / 2;
    switch (anchor) {
        case Anchor::n:
            top = y;
            break;
        case Anchor::s:
            top = y - h;
            break;
        case Anchor::e:
            left = x - w;
            break;
        case Anchor::w:
            left = x;
            break;
        case Anchor::ne:
            left = x - w;
            top = y;
            break;
        case Anchor::nw:
            left = x;
            top = y;
            break;
        case Anchor::se:
            left = x - w;
            top = y - h;
            break;
        case Anchor::sw:
            left = x;
            top = y - h;
            break;
        case Anchor::center:
            break;
    }
    pdf::set_source(cr_, pdf::rgb(color));
    pdf::Typesetter::show(cr_, l.get(), left, top + pdf::Typesetter::baseline(l.get()));
}

void CairoCanvas::arc(double x1, double y1, double x2, double y2, double start, double extent,
                      const std::string& fill, const std::string& outline, double width) {
    const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = std::abs(x2 - x1) / 2,
                 ry = std::abs(y2 - y1) / 2;
    // A flat box would mean scaling by zero, which puts the cairo context into an error state and
    // stops all later drawing.
    if (rx <= 0 || ry <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    // Degrees anticlockwise from 3 o'clock, with y growing downwards.
    const double a0 = -start * M_PI / 180, a1 = -(start + extent) * M_PI / 180;
    cairo_move_to(cr_, 0, 0);
    if (extent >= 0)
        cairo_arc_negative(cr_, 0, 0, 1, a0, a1);
    else
        cairo_arc(cr_, 0, 0, 1, a0, a1);
    cairo_close_path(cr_);
    // Restoring before painting keeps the path but drops the scale, so the outline has the same
    // width all the way round.
    cairo_restore(cr_);
    paint(fill, outline, width);
}

void CairoCanvas::oval(double x1, double y1, double x2, double y2, const std::string& fill,
                       const std::string& outline, double width) {
    const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = std::abs(x2 - x1) / 2,
                 ry = std::abs(y2 - y1) / 2;
    if (rx <= 0 || ry <= 0) return;
    // A point left by the text before would join the circle with a line.
    cairo_new_path(cr_);
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr_);
    paint(fill, outline, width);
}

}  // namespace meridora::reports
