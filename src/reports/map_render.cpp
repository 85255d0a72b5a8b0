/*
 * Draws priced points, outlines and marks onto a Cairo image, working from the back to the front:
 * background, base layer, outlines, place names, points, radius, rings, subject, labels, selection
 * and scale bar. Positions go from metres to view pixels through MapViewport, while a separate
 * scale factor sets how many image pixels a view pixel takes. A view with few points gets a disc
 * for each; a crowded one is binned by writing the image's memory directly, which is why the
 * surface is flushed before and marked dirty after. One entry returns the surface, and the other
 * copies it into RGBA bytes. The scale bar, circle and cross take plain coordinates, so they also
 * serve drawings in other units.
 */
#include "reports/map_render.hpp"

#include "reports/palette.hpp"
#include "reports/pdf_flow.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace meridora::reports {

namespace {

using market::XY;
using pdf::rgb;

// Fewer points than this in view are drawn as discs; more are binned into pixels.
constexpr std::size_t DISC_LIMIT = 3000;

// A colour in bytes, for blending straight into the image's memory.
struct Rgb8 {
    std::uint8_t r, g, b;
};

// Components run from 0 to 1 and are rounded, not cut: 0.5 gives 127.5 and so 128.
Rgb8 rgb8(const char* hex) {
    const pdf::Rgb c = rgb(hex);
    return {static_cast<std::uint8_t>(std::lround(c.r * 255)),
            static_cast<std::uint8_t>(std::lround(c.g * 255)),
            static_cast<std::uint8_t>(std::lround(c.b * 255))};
}

// Every point in view binned into its pixel: the pixel takes the colour of its
// points' mean class, more opaque the more points share it.
void draw_binned(cairo_surface_t* surface, const market::MapIndex& index, const MapViewport& view,
                 const std::vector<std::uint32_t>& shown, double scale) {
    // These are image pixels, not view pixels. Writing to memory bypasses Cairo's own scaling, so
    // positions below are multiplied by `scale` by hand.
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // A lone point is a dot of 2 × 2 view pixels, so it stays visible.
    const int dot = std::max(2, static_cast<int>(std::lround(2 * scale)));
    std::vector<std::uint16_t> count(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::uint32_t> class_sum(count.size(), 0);
    const auto& items = index.items();
    for (std::uint32_t i : shown) {
        auto [px, py] = view.to_pixel(items[i].point);
        const int x = static_cast<int>(px * scale), y = static_cast<int>(py * scale);
        // The unrounded values are tested too, because the cast cuts towards zero: -0.4 would
        // become 0 and pull a point from outside into the first column.
        if (px < 0 || py < 0 || x < 0 || y < 0 || x >= w || y >= h) continue;
        const std::size_t at = static_cast<std::size_t>(y) * w + x;
        // At the counter's limit both count and sum stop, so their quotient remains the mean of
        // the points counted so far.
        if (count[at] < UINT16_MAX) {
            ++count[at];
            class_sum[at] += items[i].price_class;
        }
    }
    std::array<Rgb8, market::PRICE_CLASSES> colours;
    for (int k = 0; k < market::PRICE_CLASSES; ++k)
        colours[k] = rgb8(PRICE_CLASS_COLOURS[k]);
    // Finishes pending Cairo drawing before the pixels are read and changed directly.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            if (!count[at]) continue;
            // Adding half the count rounds the mean to the nearest class: classes 1, 2 and 2 give
            // (5 + 1) / 3 = 2, where plain division would give 1.
            const int cls = static_cast<int>((class_sum[at] + count[at] / 2) / count[at]);
            const Rgb8 c = colours[std::clamp(cls, 0, market::PRICE_CLASSES - 1)];
            // One point gives 0.55, two 0.70, four 0.85, and from eight on the dot is opaque.
            const double a = std::min(1.0, 0.55 + 0.15 * std::log2(double(count[at])));
            // The dot spreads right and down from its pixel and is cut at the image's edge.
            // Neighbouring dots overlap, and a later one blends over what an earlier one left.
            for (int dy = 0; dy < dot && y + dy < h; ++dy)
                for (int dx = 0; dx < dot && x + dx < w; ++dx) {
                    // The stride is in bytes, so the row is found through the byte pointer first;
                    // the column is then added in whole 32-bit pixels.
                    auto* px =
                        reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y + dy) * stride) +
                        (x + dx);
                    const std::uint32_t under = *px;
                    // Mixes one channel, taken from the lowest byte, hence the shifts at the
                    // calls. With a colour of 200 over 100 at 0.55 the result is 110 + 45 = 155.
                    auto blend = [a](std::uint32_t bg, std::uint8_t fg) {
                        return static_cast<std::uint32_t>(std::lround(fg * a + double(bg & 0xFF) * (1 - a)));
                    };
                    *px = 0xFF000000u | blend(under >> 16, c.r) << 16 | blend(under >> 8, c.g) << 8 |
                          blend(under, c.b);
                }
        }
    // Tells Cairo that the pixels changed behind its back; without it later drawing could use
    // stale contents.
    cairo_surface_mark_dirty(surface);
}

void ring(cairo_t* cr, double x, double y, double radius, const char* colour, double width) {
    // Drops any path left over, as an arc would otherwise be joined to the current point by a
    // line.
    cairo_new_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
    pdf::set_source(cr, rgb(colour));
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// Adds the outline's rings to the current path.
void outline_path(cairo_t* cr, const MapViewport& view, const market::Outline& o) {
    // Each ring becomes a closed subpath of its own. Starting, filling and stroking the path is
    // left to the caller, so that many outlines can share one.
    for (const auto& r : o.rings) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            auto [px, py] = view.to_pixel(r[i]);
            if (i == 0) {
                cairo_move_to(cr, px, py);
            } else {
                cairo_line_to(cr, px, py);
            }
        }
        cairo_close_path(cr);
    }
}

// Compares bounding boxes, which is cheap but coarse: an outline whose box overlaps the view
// counts even if its shape misses it. The box starts inside out, so an outline without points
// meets nothing.
bool meets(const std::vector<std::vector<XY>>& rings, const market::Box& box) {
    market::Box b{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const auto& r : rings)
        for (const XY& p : r) {
            b.minx = std::min(b.minx, p.x);
            b.maxx = std::max(b.maxx, p.x);
            b.miny = std::min(b.miny, p.y);
            b.maxy = std::max(b.maxy, p.y);
        }
    return b.minx <= box.maxx && b.maxx >= box.minx && b.miny <= box.maxy && b.maxy >= box.miny;
}

// The outlines not of the set (item `items` or more), those in view only: a
// city's block holds thousands, so each kind is one path filled and stroked once.
void draw_context(cairo_t* cr, const MapViewport& view, const std::vector<market::Outline>& outlines,
                  std::size_t items) {
    const market::Box box = view.box();
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // Thin grey lines under the set: smoothing them is most of their cost and shows little.
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
    // Parcels are painted in the first pass and buildings in the second, so buildings lie on top.
    for (bool buildings : {false, true}) {
        cairo_new_path(cr);
        bool any = false;
        for (const auto& o : outlines) {
            // Outlines whose item is below `items` belong to the set and are left to the caller,
            // which colours them by price.
            if (o.item < items || o.building != buildings || !meets(o.rings, box)) continue;
            outline_path(cr, view, o);
            any = true;
        }
        if (!any) continue;
        pdf::set_source(cr, rgb(buildings ? CONTEXT_BUILDING_FILL : CONTEXT_FILL));
        cairo_fill_preserve(cr);
        pdf::set_source(cr, rgb(CONTEXT_RIM));
        cairo_set_line_width(cr, buildings ? 0.9 : 0.7);
        cairo_stroke(cr);
    }
    // Brings back the earlier smoothing for what is drawn after this.
    cairo_restore(cr);
}

// The ring of a comparable, a little wider than a point's disc.
constexpr double RING_RADIUS = 6.5;
constexpr double LABEL_SIZE = 11;

void draw_ring_labels(cairo_t* cr, const std::vector<RingLabel>& labels) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, LABEL_SIZE);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // White under the figures, so they read over points, outlines and the
    // radius: the text shifted about in white (cached glyphs, unlike a stroked path).
    for (const auto& l : labels) {
        // `l.y` is the ring's middle, while Cairo places text by its baseline. With an ascent of
        // 10 and a descent of 3 the baseline goes 3.5 lower, which centres the figures.
        const double x = l.x, y = l.y + (fe.ascent - fe.descent) / 2;
        pdf::set_source(cr, rgb(style::SURFACE));
        for (auto [dx, dy] : {std::pair{-1.2, 0.0}, {1.2, 0.0}, {0.0, -1.2}, {0.0, 1.2}}) {
            cairo_move_to(cr, x + dx, y + dy);
            cairo_show_text(cr, l.text.c_str());
        }
        pdf::set_source(cr, rgb(style::PRIMARY));
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, l.text.c_str());
    }
}

// Gmina names larger and bold, precinct names small, each centred on its
// point with a white halo; a name that would overlap one drawn before is left out.
void draw_place_names(cairo_t* cr, const MapViewport& view, const std::vector<market::PlaceName>& places) {
    // The rectangle of a name already drawn, in view pixels.
    struct Taken {
        double x0, y0, x1, y1;
    };
    std::vector<Taken> taken;
    std::vector<const market::PlaceName*> order;
    for (const auto& p : places) order.push_back(&p);
    // Gmina names go first and so win the space over precinct names. The sort is stable, so names
    // of one kind keep their given order and the same input gives the same map.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->gmina && !b->gmina; });
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const auto* p : order) {
        auto [x, y] = view.to_pixel(p->at);
        if (x < 0 || y < 0 || x > view.width || y > view.height) continue;
        cairo_select_font_face(cr, "DejaVu Sans", p->gmina ? CAIRO_FONT_SLANT_NORMAL : CAIRO_FONT_SLANT_ITALIC,
                               p->gmina ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, p->gmina ? 13 : 10.5);
        cairo_text_extents_t te;
        // Measured after the font has been set, since slant, weight and size change the extents.
        cairo_text_extents(cr, p->text.c_str(), &te);
        // The bearings lead from the text's origin to its ink, so subtracting them centres the ink
        // itself. With y at 100, a height of 10 and a bearing of -10, the baseline falls at 105.
        const double left = x - te.width / 2 - te.x_bearing, base = y - te.height / 2 - te.y_bearing;
        const Taken box{x - te.width / 2 - 2, y - te.height / 2 - 2, x + te.width / 2 + 2, y + te.height / 2 + 2};
        if (std::any_of(taken.begin(), taken.end(), [&](const Taken& t) {
                return box.x0 < t.x1 && t.x0 < box.x1 && box.y0 < t.y1 && t.y0 < box.y1;
            }))
            continue;
        // Reached by names that are drawn; one left out takes no space and blocks nobody after it.
        taken.push_back(box);
        cairo_new_path(cr);
        cairo_move_to(cr, left, base);
        cairo_text_path(cr, p->text.c_str());
        cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
        cairo_set_line_width(cr, 3.5);
        // The halo goes down before the letters: half of the 3.5 stroke falls outside the glyph,
        // and the fill then covers the half inside. The path is kept for that fill.
        cairo_stroke_preserve(cr);
        pdf::set_source(cr, rgb(p->gmina ? style::TEXT_2 : style::TEXT_3));
        cairo_fill(cr);
    }
}

}  // namespace

// A number is the place in `comparables` plus one, so entries that are skipped leave gaps and do
// not renumber the rest. `limit` bounds the labels, not the comparables they name.
std::vector<RingLabel> ring_labels(const market::MapIndex& index, const MapViewport& view,
                                   const std::vector<std::uint32_t>& comparables, std::size_t limit) {
    std::vector<RingLabel> out;
    // Comparables on one pixel share a label: flats of one building. A city's
    // radius finds thousands, so the spots are looked up, not scanned.
    std::unordered_map<std::uint64_t, std::size_t> spots;
    const auto& items = index.items();
    for (std::size_t n = 0; n < comparables.size(); ++n) {
        const std::uint32_t i = comparables[n];
        if (i >= items.size()) continue;
        auto [px, py] = view.to_pixel(items[i].point);
        // A centre slightly outside the view is still accepted, as part of its ring can be seen.
        if (px < -RING_RADIUS || py < -RING_RADIUS || px > view.width + RING_RADIUS ||
            py > view.height + RING_RADIUS)
            continue;
        // Packs the rounded x into the upper half of the key and y into the lower. Going through
        // 32 unsigned bits keeps a negative y from spilling its sign into the half that holds x.
        const auto spot = static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::lround(px))) << 32 |
                          static_cast<std::uint32_t>(std::lround(py));
        const std::string number = std::to_string(n + 1);
        if (auto k = spots.find(spot); k != spots.end()) {
            std::string& text = out[k->second].text;
            // A crowded spot names its first few and says there are more.
            static const std::string more = "…";
            // "1, 2, 3, 4, 5" is 13 bytes long and still takes ", 6". The seventh comparable adds
            // the ellipsis, and the eighth changes nothing.
            if (text.size() < 14)
                text += ", " + number;
            else if (!text.ends_with(more))
                text += more;
            continue;
        }
        // Checked after the lookup, so a comparable on a spot already labelled joins its label
        // even when the limit has been reached.
        if (out.size() >= limit) continue;
        // Remembers an index, since a pointer into `out` would go stale when the vector grows.
        spots.emplace(spot, out.size());
        out.push_back({px + RING_RADIUS + 3, py, number});
    }
    return out;
}

// The view's extent in metres: 100 pixels at 2 m each reach 100 m to either side of the centre.
market::Box MapViewport::box() const {
    const double hw = width * metres_per_pixel / 2, hh = height * metres_per_pixel / 2;
    return {centre.x - hw, centre.x + hw, centre.y - hh, centre.y + hh};
}

// The inverse of to_pixel. The y term is subtracted because pixels count downwards and northing
// counts upwards.
XY MapViewport::to_world(double px, double py) const {
    return {centre.x + (px - width / 2.0) * metres_per_pixel,
            centre.y - (py - height / 2.0) * metres_per_pixel};
}

// The result is neither rounded nor limited to the view, so callers test it themselves. At 2 m per
// pixel in a view 800 wide, a point 100 m east of the centre falls at x = 450.
std::pair<double, double> MapViewport::to_pixel(XY p) const {
    return {width / 2.0 + (p.x - centre.x) / metres_per_pixel,
            height / 2.0 - (p.y - centre.y) / metres_per_pixel};
}

MapViewport fit_view(const market::Box& b, int width, int height) {
    MapViewport v;
    // A size of at least one pixel keeps the divisions below away from zero.
    v.width = std::max(width, 1);
    v.height = std::max(height, 1);
    v.centre = b.centre();
    // A tenth of the view's margin around everything; a single point shows a kilometre.
    const double span_x = std::max(b.maxx - b.minx, 1000.0), span_y = std::max(b.maxy - b.miny, 1000.0);
    // The larger ratio wins, so that both directions fit. A box of 9000 × 1800 m in 1000 × 500
    // pixels needs 10 m per pixel across and 4 m up, so the view takes 10.
    v.metres_per_pixel = std::max(span_x / (v.width * 0.9), span_y / (v.height * 0.9));
    return v;
}

SurfacePtr render_map_surface(const market::MapIndex& index, const MapViewport& view, const MapMarks& marks,
                              const std::vector<market::Outline>& outlines, double scale, bool scale_bar,
                              MapBaseLayer* base) {
    const int w = std::max(view.width, 1), h = std::max(view.height, 1);
    // A view of 800 × 600 at scale 2 gives an image of 1600 × 1200. Sizes are rounded and kept to
    // at least one pixel.
    const int dw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int dh = std::max(1, static_cast<int>(std::lround(h * scale)));
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dw, dh), cairo_surface_destroy);
    // Declared after the surface, so the context is destroyed first when an exception unwinds
    // both.
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> owner(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = owner.get();
    // From here on Cairo coordinates are view pixels, so line widths, radii and type grow with the
    // image.
    cairo_scale(cr, scale, scale);

    pdf::set_source(cr, rgb(style::SURFACE_2));
    // Covers the whole image with an opaque colour; render_map relies on that when it copies
    // pixels without dividing by alpha.
    cairo_paint(cr);
    if (base) base->draw(cr, view);

    const auto& items = index.items();
    const market::Box box = view.box();
    // Points just outside still show part of their disc.
    const double reach = 6 * view.metres_per_pixel;
    // The result is a list of indexes into `items`. The margin of six pixels covers the larger
    // disc, whose radius is 4.5 plus half a pixel of rim.
    const std::vector<std::uint32_t> shown =
        index.query({box.minx - reach, box.maxx + reach, box.miny - reach, box.maxy + reach});

    if (view.shows_outlines()) {
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        // The package's other parcels and buildings first, in grey: the streets and blocks around.
        if (view.shows_context()) draw_context(cr, view, outlines, items.size());
        for (const auto& o : outlines) {
            // Outlines beyond the set have no item and no price class to read, so they must not
            // reach the lookup below.
            if (o.item >= items.size()) continue;
            cairo_new_path(cr);
            outline_path(cr, view, o);
            const pdf::Rgb c = rgb(PRICE_CLASS_COLOURS[items[o.item].price_class]);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, o.building ? 0.55 : 0.3);
            cairo_fill_preserve(cr);
            if (o.building) {
                pdf::set_source(cr, rgb(style::TEXT_3));
            } else {
                // A parcel's rim repeats its class colour at full strength around the faint fill,
                // while a building gets a grey rim.
                cairo_set_source_rgb(cr, c.r, c.g, c.b);
            }
            cairo_set_line_width(cr, o.building ? 1.2 : 1.0);
            cairo_stroke(cr);
        }
    }

    // The names are context: under the points, like the outlines.
    draw_place_names(cr, view, marks.places);

    // The limit itself still counts as few: 3000 points in view are drawn as discs and 3001 are
    // binned.
    if (shown.size() > DISC_LIMIT) {
        cairo_surface_flush(surface.get());
        draw_binned(surface.get(), index, view, shown, scale);
    } else {
        const double radius = view.shows_outlines() ? 4.5 : 3.5;
        for (std::uint32_t i : shown) {
            auto [px, py] = view.to_pixel(items[i].point);
            cairo_new_path(cr);
            cairo_arc(cr, px, py, radius, 0, 2 * M_PI);
            pdf::set_source(cr, rgb(PRICE_CLASS_COLOURS[items[i].price_class]));
            cairo_fill_preserve(cr);
            pdf::set_source(cr, rgb(style::SURFACE));
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
    }

    if (marks.subject) {
        auto [sx, sy] = view.to_pixel(*marks.subject);
        // The radius is in metres and becomes view pixels here, so the circle grows as the view
        // zooms in.
        draw_radius_circle(cr, sx, sy, marks.radius / view.metres_per_pixel, style::PRIMARY, 0.08, 6, 4, 1.5);
    }
    for (std::uint32_t i : marks.comparables) {
        if (i >= items.size()) continue;
        auto [px, py] = view.to_pixel(items[i].point);
        ring(cr, px, py, RING_RADIUS, style::PRIMARY, 2);
    }
    if (marks.subject) {
        // Its arms start outside a comparable's ring, so a comparable on the
        // subject's own spot (comparable 1, most often) shows through.
        auto [sx, sy] = view.to_pixel(*marks.subject);
        draw_subject_cross(cr, sx, sy, 12, 2.2, RING_RADIUS + 2);
    }
    // Follows the rings and the cross, so the figures lie above them.
    draw_ring_labels(cr, ring_labels(index, view, marks.comparables));
    if (marks.selected && *marks.selected < items.size()) {
        auto [px, py] = view.to_pixel(items[*marks.selected].point);
        // The wide light ring under the narrow one leaves 1.25 pixels showing on each side, which
        // sets the selection off from crowded points.
        ring(cr, px, py, 10, style::SURFACE, 5);
        ring(cr, px, py, 10, style::DANGER, 2.5);
    }

    if (scale_bar) {
        // Bottom left.
        const double metres = scale_bar_metres(w * 0.2 * view.metres_per_pixel);
        // The bar takes at most a fifth of the view. With 800 pixels at 2 m each that is 320 m,
        // rounded down to 200 m, a bar of 100 pixels.
        const double bar = metres / view.metres_per_pixel, bx = 12, by = h - 14;
        draw_scale_bar(cr, bx, by, bar, 4, 1.5);
        const std::string label = scale_bar_text(metres);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 11);
        cairo_move_to(cr, bx + bar + 6, by + 1);
        pdf::set_source(cr, rgb(style::TEXT_2));
        cairo_show_text(cr, label.c_str());
    }
    // Callers may read the pixels directly, so pending drawing has to be finished first.
    cairo_surface_flush(surface.get());
    return surface;
}

MapPicture render_map(const market::MapIndex& index, const MapViewport& view, const MapMarks& marks,
                      const std::vector<market::Outline>& outlines, MapBaseLayer* base) {
    MapPicture out;
    out.view = view;
    // Has to match the limits in render_map_surface, which at scale 1 makes an image of exactly
    // this size.
    const int w = std::max(view.width, 1), h = std::max(view.height, 1);
    SurfacePtr surface = render_map_surface(index, view, marks, outlines, 1, true, base);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    // The background is opaque, so premultiplied pixels are straight ones.
    for (int y = 0; y < h; ++y) {
        // Rows are found by the stride, which may be longer than the width. The output has no
        // padding between rows.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        std::uint8_t* o = out.rgba.data() + static_cast<std::size_t>(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = row[x];
            // The shifts work on the pixel's value, so the result does not depend on the machine's
            // byte order.
            o[4 * x] = static_cast<std::uint8_t>(p >> 16);
            o[4 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            o[4 * x + 2] = static_cast<std::uint8_t>(p);
            o[4 * x + 3] = 0xFF;
        }
    }
    return out;
}

// Cuts to whole units, which suits the round lengths from scale_bar_metres: 200 gives "200 m" and
// 2000 gives "2 km".
std::string scale_bar_text(double metres) {
    return metres >= 1000 ? std::to_string(static_cast<long long>(metres / 1000)) + " km"
                          : std::to_string(static_cast<long long>(metres)) + " m";
}

// Finds the longest of 1, 2 or 5 times a power of ten that fits. For 320 the power is 100: 500 is
// too long and 200 fits. The small lower bound keeps the logarithm away from zero and negative
// input.
double scale_bar_metres(double at_most) {
    const double step = std::pow(10.0, std::floor(std::log10(std::max(at_most, 1e-9))));
    for (double m : {5.0, 2.0, 1.0})
        if (step * m <= at_most) return step * m;
    return step;
}

// One open line: down the left tick, along the bar at `y`, and up the right tick.
void draw_scale_bar(cairo_t* cr, double x, double y, double length, double tick, double line_width) {
    cairo_new_path(cr);
    pdf::set_source(cr, pdf::rgb(style::TEXT_2));
    cairo_set_line_width(cr, line_width);
    cairo_move_to(cr, x, y - tick);
    cairo_line_to(cr, x, y);
    cairo_line_to(cr, x + length, y);
    cairo_line_to(cr, x + length, y - tick);
    cairo_stroke(cr);
}

void draw_radius_circle(cairo_t* cr, double x, double y, double radius, std::string_view fill, double fill_alpha,
                        double dash, double gap, double line_width) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
    const pdf::Rgb f = pdf::rgb(fill);
    cairo_set_source_rgba(cr, f.r, f.g, f.b, fill_alpha);
    // Keeps the circle for the outline. `fill_alpha` applies to the fill alone, and the outline is
    // opaque.
    cairo_fill_preserve(cr);
    pdf::set_source(cr, pdf::rgb(style::PRIMARY));
    const double pattern[] = {dash, gap};
    cairo_set_dash(cr, pattern, 2, 0);
    cairo_set_line_width(cr, line_width);
    cairo_stroke(cr);
    // The dash pattern stays on the context until changed, so without this reset later lines would
    // be dashed too.
    cairo_set_dash(cr, nullptr, 0, 0);
}

void draw_subject_cross(cairo_t* cr, double x, double y, double half, double line_width, double gap) {
    cairo_new_path(cr);
    pdf::set_source(cr, pdf::rgb(style::DANGER));
    cairo_set_line_width(cr, line_width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Each of the four arms from `gap` (along the diagonal) out to the corner.
    const double g = gap / std::sqrt(2.0);
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
            // Limits the start to the corner, so a gap longer than the arm does not turn it
            // around. With a gap of 8.5 and a half of 12 each arm runs from about 6 to 12 in both
            // directions; with no gap the arms meet in the middle.
            cairo_move_to(cr, x + sx * std::min(g, half), y + sy * std::min(g, half));
            cairo_line_to(cr, x + sx * half, y + sy * half);
        }
    cairo_stroke(cr);
    // Returns to Cairo's default cap, which later lines on this context would otherwise not have.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

}  // namespace meridora::reports
