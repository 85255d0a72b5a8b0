#pragma once
// The transactions map drawn with cairo into an image, off the event loop:
// zoomed out every point is binned into the pixel it falls on (a city's
// million points cost one pass, not a million shapes); zoomed in the parcels'
// and buildings' outlines are filled in their price class's colour, the
// points drawn as discs on top, then the subject, its radius and the marks.

#include "market/map_index.hpp"

#include <cairo.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::reports {

// Below this width of the view (metres) the outlines are drawn.
inline constexpr double OUTLINE_VIEW_WIDTH = 2500;

// The five price classes, cheapest first.
inline constexpr std::array<const char*, market::PRICE_CLASSES> PRICE_CLASS_COLOURS = {
    "#2B83BA", "#5AB4AC", "#D8B43A", "#F08A4B", "#D7191C"};

// What the map shows: the point at its centre and metres per pixel.
struct MapViewport {
    market::XY centre;
    double metres_per_pixel = 10;
    int width = 0, height = 0;

    market::Box box() const;
    market::XY to_world(double px, double py) const;
    std::pair<double, double> to_pixel(market::XY p) const;
    bool shows_outlines() const { return width * metres_per_pixel <= OUTLINE_VIEW_WIDTH; }
};

// The view that shows all of `bounds` with a margin.
MapViewport fit_view(const market::Box& bounds, int width, int height);

// A layer drawn first, under the transactions. None is drawn today (the map
// works offline); a tile layer would come in here.
class MapBaseLayer {
public:
    virtual ~MapBaseLayer() = default;
    virtual void draw(cairo_t* cr, const MapViewport& view) = 0;
};

struct MapMarks {
    std::optional<market::XY> subject;
    double radius = 0;                       // metres, with a subject
    std::vector<std::uint32_t> comparables;  // items ringed
    std::optional<std::uint32_t> selected;   // the item picked in the table or on the map
};

// Straight RGBA pixels, row by row, as a Tk photo takes them.
struct MapPicture {
    MapViewport view;
    std::vector<std::uint8_t> rgba;
};

// The largest 1–2–5 step of metres not above `at_most`, for a scale bar.
double scale_bar_metres(double at_most);
// A scale bar `length` long from (x, y) to the right, with end ticks `tick` high.
void draw_scale_bar(cairo_t* cr, double x, double y, double length, double tick, double line_width);
// The search radius: a circle filled with `fill` at `fill_alpha`, its rim dashed
// (`dash` on, `gap` off) in the primary colour.
void draw_radius_circle(cairo_t* cr, double x, double y, double radius, std::string_view fill, double fill_alpha,
                        double dash, double gap, double line_width);
// The subject's mark: a cross reaching `half` from its centre each way.
void draw_subject_cross(cairo_t* cr, double x, double y, double half, double line_width);

// `outlines` are drawn only when the view shows outlines.
MapPicture render_map(const market::MapIndex& index, const MapViewport& view, const MapMarks& marks,
                      const std::vector<market::Outline>& outlines, MapBaseLayer* base = nullptr);

}  // namespace meridora::reports
