#pragma once
// The map as a valuer attaches it: the view on screen on one landscape A4
// sheet with a title, the lines that say what it shows, a scale bar, a north
// arrow and a legend (price classes, the subject, the radius, the numbered
// comparables, the package's outlines), saved as a one-page PDF or as a PNG.

#include "market/map_index.hpp"
#include "reports/map_render.hpp"

#include <array>
#include <string>
#include <vector>

namespace meridora::reports {

struct MapSheet {
    MapViewport view;  // as on screen: the sheet shows at least this
    MapMarks marks;
    std::vector<market::Outline> outlines;  // as drawn on screen (they show only when zoomed in)
    std::array<std::string, market::PRICE_CLASSES> legend;  // the classes' price ranges
    std::string title = "Mapa transakcji";
    std::vector<std::string> lines;  // under the title: what, from which file, when, around where
};

// The sheet's size in points (A4 landscape) and the PNG's pixels per point.
inline constexpr double SHEET_WIDTH = 842, SHEET_HEIGHT = 595;
inline constexpr double SHEET_PNG_SCALE = 2;

// Where the map sits on the sheet, in points, and the view it is drawn with:
// the screen's centre, at a scale that keeps the whole screen's view in the frame.
struct SheetMap {
    double x = 0, y = 0, width = 0, height = 0;
    MapViewport view;  // one pixel a point
};
SheetMap sheet_map(const MapSheet& sheet);

std::string map_pdf_bytes(const market::MapIndex& index, const MapSheet& sheet);
std::string map_png_bytes(const market::MapIndex& index, const MapSheet& sheet);
// Through a temporary file beside the target: nothing half-written is left.
void write_map_pdf(const std::string& output_path, const market::MapIndex& index, const MapSheet& sheet);
void write_map_png(const std::string& output_path, const market::MapIndex& index, const MapSheet& sheet);

}  // namespace meridora::reports
