#pragma once
// The transactions map drawn with cairo into an image, off the event loop:
// zoomed out every point is binned into the pixel it falls on (a city's
// million points cost one pass, not a million shapes); zoomed in the parcels'
// and buildings' outlines are filled in their price class's colour, the
// points drawn as discs on top, then the subject, its radius and the marks.

#include "market/map_index.hpp"
#include "market/map_places.hpp"

#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::reports {

// Below this width of the view (metres) the outlines are drawn.
inline constexpr double OUTLINE_VIEW_WIDTH = 2500;
// Below this width the package's other parcels and buildings are drawn too:
// streets and blocks, where a city's centre would otherwise cost a redraw
// tens of thousands of shapes.
inline constexpr double CONTEXT_VIEW_WIDTH = 1200;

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
    bool shows_context() const { return width * metres_per_pixel <= CONTEXT_VIEW_WIDTH; }
};

// The view that shows all of `bounds` with a margin.
MapViewport fit_view(const market::Box& bounds, int width, int height);

// The grey of the package's own parcels and buildings drawn as context under
// the analysed set: fill and rim.
inline constexpr const char* CONTEXT_FILL = "#E6E8EE";
inline constexpr const char* CONTEXT_BUILDING_FILL = "#D5D8E0";
inline constexpr const char* CONTEXT_RIM = "#B9BDC8";

// A layer drawn first, under the transactions. None is drawn today (the map
// works offline and its context comes from the package); a tile layer would come in here.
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
    std::vector<market::PlaceName> places;   // gmina and precinct names, where their point is in view
};

// The number of a comparable (1 = the nearest) beside its ring; comparables
// on one pixel share one label ("1, 2, 5").
struct RingLabel {
    double x = 0, y = 0;  // the left end of the text's middle line, in view pixels
    std::string text;
};
// The labels of the ringed comparables in view, at most `limit` of them (the
// nearest first): the ring's right, where the subject's cross leaves room.
std::vector<RingLabel> ring_labels(const market::MapIndex& index, const MapViewport& view,
                                   const std::vector<std::uint32_t>& comparables, std::size_t limit = 400);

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
// The subject's mark: a cross reaching `half` from its centre each way, its
// arms starting `gap` from the centre (0: they meet).
void draw_subject_cross(cairo_t* cr, double x, double y, double half, double line_width, double gap = 0);
// "200 m", "2 km": the label of a scale bar of `metres`.
std::string scale_bar_text(double metres);

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// `outlines` are drawn only when the view shows outlines: those of an item on
// the map in its class colour, the others (item NO_ITEM) in grey beneath
// when it shows context.
MapPicture render_map(const market::MapIndex& index, const MapViewport& view, const MapMarks& marks,
                      const std::vector<market::Outline>& outlines, MapBaseLayer* base = nullptr);
// The same drawn `scale` times finer (scale × the view's pixels each way),
// with its scale bar unless `scale_bar` is false; for files.
SurfacePtr render_map_surface(const market::MapIndex& index, const MapViewport& view, const MapMarks& marks,
                              const std::vector<market::Outline>& outlines, double scale, bool scale_bar,
                              MapBaseLayer* base = nullptr);

}  // namespace meridora::reports
