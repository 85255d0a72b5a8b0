#pragma once
// The chart canvas on a cairo surface (the PDF report): charts drawn for the
// window draw the same items here, text set by pango.

#include "reports/canvas.hpp"
#include "reports/pdf_flow.hpp"

#include <cairo.h>

namespace meridora::reports {

class CairoCanvas : public Canvas {
public:
    // Draws into a box of `width` × `height` points at the context's current origin.
    CairoCanvas(cairo_t* cr, pdf::Typesetter& ts, int width, int height)
        : cr_(cr), ts_(ts), w_(width), h_(height) {}
    void clear() override {}
    std::pair<int, int> size() override { return {w_, h_}; }
    void rectangle(double x1, double y1, double x2, double y2, const std::string& fill,
                   const std::string& outline, double width = 1) override;
    void line(double x1, double y1, double x2, double y2, const std::string& color, double width = 1,
              const std::vector<int>& dash = {}) override;
    void text(double x, double y, const std::string& text, Anchor anchor, const Font& font,
              const std::string& color) override;
    void arc(double x1, double y1, double x2, double y2, double start, double extent, const std::string& fill,
             const std::string& outline, double width = 1) override;
    void oval(double x1, double y1, double x2, double y2, const std::string& fill, const std::string& outline,
              double width = 1) override;

private:
    void paint(const std::string& fill, const std::string& outline, double width);
    cairo_t* cr_;
    pdf::Typesetter& ts_;
    int w_, h_;
};

}  // namespace meridora::reports
