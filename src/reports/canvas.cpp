/*
 * Turns drawing calls into plain records instead of pixels. Each drawing method fills one Item and
 * appends it to the shared list, so the list order is the drawing order, and of_kind and texts
 * later filter that list without changing it. Fields that a kind does not use keep the defaults of
 * Item.
 */
#include "reports/canvas.hpp"

namespace meridora::reports {

const char* anchor_name(Anchor a) {
    switch (a) {
        case Anchor::n:
            return "n";
        case Anchor::ne:
            return "ne";
        case Anchor::e:
            return "e";
        case Anchor::se:
            return "se";
        case Anchor::s:
            return "s";
        case Anchor::sw:
            return "sw";
        case Anchor::w:
            return "w";
        case Anchor::nw:
            return "nw";
        case Anchor::center:
            return "center";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "center";
}

void RecordingCanvas::rectangle(double x1, double y1, double x2, double y2, const std::string& fill,
                                const std::string& outline, double width) {
    Item i;
    i.kind = "rectangle";
    i.coords = {x1, y1, x2, y2};
    i.fill = fill;
    i.outline = outline;
    i.width = width;
    items.push_back(std::move(i));
}

void RecordingCanvas::line(double x1, double y1, double x2, double y2, const std::string& color, double width,
                           const std::vector<int>& dash) {
    Item i;
    i.kind = "line";
    i.coords = {x1, y1, x2, y2};
    // A line has one colour and it is kept in fill; outline stays empty, so a check of line
    // colours must look at fill.
    i.fill = color;
    i.width = width;
    i.dash = dash;
    items.push_back(std::move(i));
}

void RecordingCanvas::text(double x, double y, const std::string& text, Anchor anchor, const Font& font,
                           const std::string& color) {
    Item i;
    i.kind = "text";
    // Just the anchor point, two numbers where the other kinds store four; the extent of the text
    // is not known here.
    i.coords = {x, y};
    i.text = text;
    i.anchor = anchor;
    i.font = font;
    i.fill = color;
    items.push_back(std::move(i));
}

void RecordingCanvas::arc(double x1, double y1, double x2, double y2, double start, double extent,
                          const std::string& fill, const std::string& outline, double width) {
    Item i;
    i.kind = "arc";
    i.coords = {x1, y1, x2, y2};
    // Angles are kept in degrees exactly as passed, with no conversion or normalising.
    i.start = start;
    i.extent = extent;
    i.fill = fill;
    i.outline = outline;
    i.width = width;
    items.push_back(std::move(i));
}

void RecordingCanvas::oval(double x1, double y1, double x2, double y2, const std::string& fill,
                           const std::string& outline, double width) {
    Item i;
    i.kind = "oval";
    i.coords = {x1, y1, x2, y2};
    i.fill = fill;
    i.outline = outline;
    i.width = width;
    items.push_back(std::move(i));
}

// Returns copies, so the result stays valid after clear or further drawing; a kind that was never
// drawn gives an empty vector.
std::vector<RecordingCanvas::Item> RecordingCanvas::of_kind(const std::string& kind) const {
    std::vector<Item> out;
    for (const auto& i : items)
        if (i.kind == kind) out.push_back(i);
    return out;
}

std::vector<std::string> RecordingCanvas::texts() const {
    std::vector<std::string> out;
    for (const auto& i : items)
        if (i.kind == "text") out.push_back(i.text);
    return out;
}

}  // namespace meridora::reports
