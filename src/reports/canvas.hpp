#pragma once
// A small drawing surface for charts: the window's canvas is one implementation,
// a recording canvas (below) another, so chart geometry is testable without a
// display. Coordinates are pixels with y growing downwards; colours are "#RRGGBB"
// texts and an empty colour means none.

#include <string>
#include <utility>
#include <vector>

namespace meridora::reports {

// Where a text sits relative to its point, as compass directions.
enum class Anchor { n, ne, e, se, s, sw, w, nw, center };

const char* anchor_name(Anchor a);  // "n", "ne", …, "center"

struct Font {
    std::string family;
    int size = 10;  // points
    bool bold = false;
    bool operator==(const Font&) const = default;
};

class Canvas {
public:
    virtual ~Canvas() = default;
    // Removes every item and lets pending geometry changes settle.
    virtual void clear() = 0;
    // The current size in pixels (width, height).
    virtual std::pair<int, int> size() = 0;
    virtual void rectangle(double x1, double y1, double x2, double y2, const std::string& fill,
                           const std::string& outline, double width = 1) = 0;
    // `dash` alternates pixels on and off; empty draws a solid line.
    virtual void line(double x1, double y1, double x2, double y2, const std::string& color, double width = 1,
                      const std::vector<int>& dash = {}) = 0;
    virtual void text(double x, double y, const std::string& text, Anchor anchor, const Font& font,
                      const std::string& color) = 0;
    // A pie slice of the ellipse in the box, from `start` degrees (3 o'clock,
    // growing anticlockwise) over `extent` degrees.
    virtual void arc(double x1, double y1, double x2, double y2, double start, double extent,
                     const std::string& fill, const std::string& outline, double width = 1) = 0;
    virtual void oval(double x1, double y1, double x2, double y2, const std::string& fill,
                      const std::string& outline, double width = 1) = 0;
};

// Keeps every drawing call as an item, for tests and for checking a chart's
// content without a window.
class RecordingCanvas : public Canvas {
public:
    struct Item {
        std::string kind;  // "rectangle", "line", "text", "arc", "oval"
        std::vector<double> coords;
        std::string fill;     // rectangles, arcs, ovals; a text's colour; a line's colour
        std::string outline;  // rectangles, arcs, ovals
        double width = 1;
        std::vector<int> dash;
        std::string text;
        Anchor anchor = Anchor::center;
        Font font;
        double start = 0, extent = 0;
    };

    RecordingCanvas(int width, int height) : width_(width), height_(height) {}
    void clear() override {
        items.clear();
        ++clears;
    }
    std::pair<int, int> size() override { return {width_, height_}; }
    void rectangle(double x1, double y1, double x2, double y2, const std::string& fill,
                   const std::string& outline, double width) override;
    void line(double x1, double y1, double x2, double y2, const std::string& color, double width,
              const std::vector<int>& dash) override;
    void text(double x, double y, const std::string& text, Anchor anchor, const Font& font,
              const std::string& color) override;
    void arc(double x1, double y1, double x2, double y2, double start, double extent, const std::string& fill,
             const std::string& outline, double width) override;
    void oval(double x1, double y1, double x2, double y2, const std::string& fill, const std::string& outline,
              double width) override;

    // The items of one kind, in drawing order.
    std::vector<Item> of_kind(const std::string& kind) const;
    // The texts written, in drawing order.
    std::vector<std::string> texts() const;

    std::vector<Item> items;
    int clears = 0;

private:
    int width_, height_;
};

}  // namespace meridora::reports
