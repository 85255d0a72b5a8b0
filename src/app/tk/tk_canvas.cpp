#include "app/tk/tk_canvas.hpp"

#include <algorithm>

namespace meridora::tk {

namespace {

Obj font_obj(const reports::Font& f) {
    return font(f.family, f.size, f.bold);
}

}  // namespace

// The charts are drawn from the canvas's <Configure>, where its size is already
// settled; forcing the idle work here would redraw the whole window per chart.
void TkCanvas::clear() {
    tk_.call({path_, "delete", "all"});
}

std::pair<int, int> TkCanvas::size() {
    return {tk_.call_int({"winfo", "width", path_}), tk_.call_int({"winfo", "height", path_})};
}

void TkCanvas::rectangle(double x1, double y1, double x2, double y2, const std::string& fill,
                         const std::string& outline, double width) {
    tk_.call({path_, "create", "rectangle", x1, y1, x2, y2, "-fill", fill, "-outline", outline, "-width",
              outline.empty() ? 0.0 : width});
}

void TkCanvas::line(double x1, double y1, double x2, double y2, const std::string& color, double width,
                    const std::vector<int>& dash) {
    Args words{path_, "create", "line", x1, y1, x2, y2, "-fill", color, "-width", width};
    if (!dash.empty()) {
        std::vector<Obj> pattern(dash.begin(), dash.end());
        words.insert(words.end(), {"-dash", Obj::list(pattern)});
    }
    tk_.call(words);
}

void TkCanvas::text(double x, double y, const std::string& text, reports::Anchor anchor,
                    const reports::Font& font, const std::string& color) {
    tk_.call({path_, "create", "text", x, y, "-text", text, "-anchor", reports::anchor_name(anchor), "-font",
              font_obj(font), "-fill", color});
}

void TkCanvas::arc(double x1, double y1, double x2, double y2, double start, double extent,
                   const std::string& fill, const std::string& outline, double width) {
    // Tk folds an extent of a full turn to nothing; a whole ring is just short of it.
    extent = std::clamp(extent, -359.999, 359.999);
    tk_.call({path_, "create", "arc", x1, y1, x2, y2, "-start", start, "-extent", extent, "-style",
              "pieslice", "-fill", fill, "-outline", outline, "-width", width});
}

void TkCanvas::oval(double x1, double y1, double x2, double y2, const std::string& fill,
                    const std::string& outline, double width) {
    tk_.call({path_, "create", "oval", x1, y1, x2, y2, "-fill", fill, "-outline", outline, "-width", width});
}

}  // namespace meridora::tk
