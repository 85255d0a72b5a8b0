/*
 * Draws charts on an existing Tk canvas widget by turning each drawing call into one "create"
 * command for the widget path given at construction. Item ids are not kept, so a picture is
 * changed by calling clear() and drawing it again; later items lie over earlier ones.
 */
#pragma once
// The chart canvas on a Tk canvas widget.

#include "app/tk/tk.hpp"
#include "reports/canvas.hpp"

#include <string>

namespace meridora::tk {

class TkCanvas : public reports::Canvas {
public:
    TkCanvas(Interp& interp, std::string path) : tk_(interp), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    void clear() override;
    std::pair<int, int> size() override;
    void rectangle(double x1, double y1, double x2, double y2, const std::string& fill,
                   const std::string& outline, double width) override;
    void line(double x1, double y1, double x2, double y2, const std::string& color, double width,
              const std::vector<int>& dash) override;
    void text(double x, double y, const std::string& text, reports::Anchor anchor, const reports::Font& font,
              const std::string& color) override;
    void arc(double x1, double y1, double x2, double y2, double start, double extent, const std::string& fill,
             const std::string& outline, double width) override;
    void oval(double x1, double y1, double x2, double y2, const std::string& fill, const std::string& outline,
              double width) override;

private:
    // Held by reference: the interpreter has to outlive this object, which neither creates nor
    // destroys the widget.
    Interp& tk_;
    std::string path_;
};

}  // namespace meridora::tk
