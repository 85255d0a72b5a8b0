// The map image: where a point lands and in which colour, discs or binned
// pixels by how many points are in view, outlines only when zoomed in, and
// the subject's radius and the marks.

#include "reports/map_render.hpp"

#include "reports/palette.hpp"
#include "reports/pdf_flow.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace meridora;
using namespace meridora::reports;
using market::XY;

namespace {

std::array<int, 3> colour(const char* hex) {
    const auto c = pdf::rgb(hex);
    return {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255))};
}

std::array<int, 3> pixel(const MapPicture& p, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * p.view.width + x) * 4;
    return {p.rgba[at], p.rgba[at + 1], p.rgba[at + 2]};
}

// Five points a class apart on a line, 100 m apart.
std::vector<market::MapItem> line_of_five() {
    std::vector<market::MapItem> items;
    for (std::uint32_t i = 0; i < 5; ++i)
        items.push_back({{600000 + 100.0 * i, 400000}, 1000.0 * (i + 1), i, i, 0});
    return items;
}

TEST(MapRender, ViewportRoundTripAndFit) {
    MapViewport v{{600000, 400000}, 2, 800, 600};
    auto [px, py] = v.to_pixel({600100, 400050});
    EXPECT_DOUBLE_EQ(px, 450);
    EXPECT_DOUBLE_EQ(py, 275);  // north is up
    const XY back = v.to_world(px, py);
    EXPECT_DOUBLE_EQ(back.x, 600100);
    EXPECT_DOUBLE_EQ(back.y, 400050);
    const MapViewport fit = fit_view({590000, 610000, 395000, 405000}, 800, 600);
    const auto b = fit.box();
    EXPECT_LE(b.minx, 590000);
    EXPECT_GE(b.maxx, 610000);
    EXPECT_LE(b.miny, 395000);
    EXPECT_FALSE(fit.shows_outlines());
    EXPECT_TRUE((MapViewport{{0, 0}, 2, 800, 600}.shows_outlines()));
}

TEST(MapRender, EachPointInItsClassColourWithTheMarksOnTop) {
    const market::MapIndex index(line_of_five());
    const MapViewport view{{600200, 400000}, 1, 600, 400};
    const MapPicture p = render_map(index, view, {}, {});
    ASSERT_EQ(p.rgba.size(), 600u * 400 * 4);
    for (std::uint32_t i = 0; i < 5; ++i) {
        auto [x, y] = view.to_pixel(index.items()[*index.item_of_key(i)].point);
        EXPECT_EQ(pixel(p, int(x), int(y)), colour(PRICE_CLASS_COLOURS[i])) << i;
    }
    EXPECT_EQ(pixel(p, 5, 5), colour(style::SURFACE_2));

    // The subject at the first point, 150 m around it: the third point's ring is drawn.
    MapMarks marks;
    marks.subject = XY{600000, 400000};
    marks.radius = 150;
    marks.comparables = {*index.item_of_key(1)};
    marks.selected = *index.item_of_key(4);
    const MapPicture m = render_map(index, view, marks, {});
    auto [rx, ry] = view.to_pixel({600100, 400000});
    EXPECT_EQ(pixel(m, int(rx), int(ry) - 7), colour(style::PRIMARY));
    auto [sx, sy] = view.to_pixel({600400, 400000});
    EXPECT_EQ(pixel(m, int(sx), int(sy) - 10), colour(style::DANGER));
    // The dashed radius crosses the line 150 m east of the subject, between two points.
    auto [cx, cy] = view.to_pixel({600150, 400000});
    EXPECT_NE(pixel(m, int(cx), int(cy)), colour(style::SURFACE_2));
}

TEST(MapRender, RingsAreNumberedBesideThemAndTheSubjectsCrossLeavesTheFirstInSight) {
    // Two flats of one building where the subject is, a third 100 m east.
    std::vector<market::MapItem> items = line_of_five();
    items.push_back({{600000, 400000}, 1500, 5, 5, 0});
    const market::MapIndex index(items);
    const MapViewport view{{600200, 400000}, 1, 600, 400};
    const std::vector<std::uint32_t> comparables = {*index.item_of_key(0), *index.item_of_key(5),
                                                    *index.item_of_key(1)};
    const auto labels = ring_labels(index, view, comparables);
    ASSERT_EQ(labels.size(), 2u);
    auto [x0, y0] = view.to_pixel({600000, 400000});
    EXPECT_EQ(labels[0].text, "1, 2");
    EXPECT_GT(labels[0].x, x0 + 6.5);
    EXPECT_DOUBLE_EQ(labels[0].y, y0);
    EXPECT_EQ(labels[1].text, "3");
    // A crowded spot names its first few; a comparable out of view has no label.
    std::vector<std::uint32_t> many(12, *index.item_of_key(0));
    many.push_back(*index.item_of_key(4));
    EXPECT_EQ(ring_labels(index, MapViewport{{600000, 400000}, 1, 300, 300}, many).front().text,
              "1, 2, 3, 4, 5, 6…");
    EXPECT_EQ(ring_labels(index, MapViewport{{600000, 400000}, 1, 300, 300}, many).size(), 1u);
    EXPECT_EQ(ring_labels(index, view, comparables, 1).size(), 1u);

    MapMarks marks;
    marks.subject = XY{600000, 400000};
    marks.radius = 150;
    marks.comparables = comparables;
    const MapPicture m = render_map(index, view, marks, {});
    // The point under the subject keeps its colour (under the radius's faint
    // tint) and its ring; the cross stands outside the ring.
    const auto centre = pixel(m, int(x0), int(y0));
    const auto cls = colour(PRICE_CLASS_COLOURS[0]);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(centre[k], cls[k], 8) << k;
    EXPECT_EQ(pixel(m, int(x0), int(y0) - 7), colour(style::PRIMARY));
    EXPECT_EQ(pixel(m, int(x0) + 10, int(y0) - 11), colour(style::DANGER));
    for (int d = 0; d <= 5; ++d)
        EXPECT_NE(pixel(m, int(x0) + d, int(y0) - 1 - d), colour(style::DANGER)) << d;
    // The label's figures are drawn in the primary colour right of the ring.
    int figure_pixels = 0;
    for (int x = int(labels[0].x); x < int(labels[0].x) + 30; ++x)
        for (int y = int(y0) - 6; y <= int(y0) + 6; ++y)
            figure_pixels += pixel(m, x, y) == colour(style::PRIMARY);
    EXPECT_GT(figure_pixels, 10);
}

TEST(MapRender, ContextOutlinesInGreyUnderTheSetAndASurfaceDrawnFiner) {
    const market::MapIndex index(line_of_five());
    market::Outline other;  // a parcel of the package outside the set
    other.item = market::NO_ITEM;
    other.rings = {{{600030, 400030}, {600070, 400030}, {600070, 400070}, {600030, 400070}, {600030, 400030}}};
    market::Outline own;
    own.item = *index.item_of_key(2);
    own.rings = {{{600150, 400030}, {600180, 400030}, {600180, 400060}, {600150, 400060}, {600150, 400030}}};
    const MapViewport view{{600200, 400000}, 1, 600, 200};
    const MapPicture p = render_map(index, view, {}, {other, own});
    auto [gx, gy] = view.to_pixel({600050, 400050});
    EXPECT_EQ(pixel(p, int(gx), int(gy)), colour(CONTEXT_FILL));
    auto [ox, oy] = view.to_pixel({600165, 400045});
    EXPECT_NE(pixel(p, int(ox), int(oy)), colour(CONTEXT_FILL));
    EXPECT_NE(pixel(p, int(ox), int(oy)), colour(style::SURFACE_2));

    // Twice as fine: twice the pixels each way, the same picture.
    SurfacePtr fine = render_map_surface(index, view, {}, {other, own}, 2, false);
    EXPECT_EQ(cairo_image_surface_get_width(fine.get()), 1200);
    EXPECT_EQ(cairo_image_surface_get_height(fine.get()), 400);
    const auto* data = cairo_image_surface_get_data(fine.get());
    const int stride = cairo_image_surface_get_stride(fine.get());
    auto at = [&](double x, double y) {
        const std::uint32_t v =
            reinterpret_cast<const std::uint32_t*>(data + int(2 * y) * stride)[int(2 * x)];
        return std::array<int, 3>{int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
    };
    EXPECT_EQ(at(gx, gy), colour(CONTEXT_FILL));
    auto [px, py] = view.to_pixel({600300, 400000});
    EXPECT_EQ(at(px, py), colour(PRICE_CLASS_COLOURS[3]));
}

TEST(MapRender, ManyPointsAreBinnedIntoPixels) {
    std::vector<market::MapItem> items;
    // 10 000 points of the dearest class in a 100 × 100 m square, one a metre.
    for (std::uint32_t i = 0; i < 10000; ++i)
        items.push_back({{600000.0 + i % 100, 400000.0 + i / 100}, i < 5000 ? 1000.0 : 2000.0 + i, i, i, 0});
    const market::MapIndex index(items);
    // 4 m a pixel: sixteen points a pixel, which is then opaque.
    const MapViewport view{{600050, 400050}, 4, 300, 300};
    const MapPicture p = render_map(index, view, {}, {});
    // The top fifth holds the dearest, the lower half the cheapest.
    EXPECT_EQ(pixel(p, 150, 139), colour(PRICE_CLASS_COLOURS[4]));
    EXPECT_EQ(pixel(p, 150, 160), colour(PRICE_CLASS_COLOURS[0]));
    EXPECT_EQ(pixel(p, 20, 20), colour(style::SURFACE_2));
    // Drawn three times finer, the bins land on the same places.
    SurfacePtr fine = render_map_surface(index, view, {}, {}, 3, false);
    const auto* data = cairo_image_surface_get_data(fine.get());
    const int stride = cairo_image_surface_get_stride(fine.get());
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + 3 * 160 * stride)[3 * 150];
    EXPECT_EQ((std::array<int, 3>{int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}),
              colour(PRICE_CLASS_COLOURS[0]));
}

TEST(MapRender, OutlinesOnlyWhenZoomedIn) {
    const market::MapIndex index(line_of_five());
    market::Outline parcel;
    parcel.item = *index.item_of_key(2);
    parcel.rings = {
        {{600150, 400030}, {600180, 400030}, {600180, 400060}, {600150, 400060}, {600150, 400030}}};
    const std::vector<market::Outline> outlines = {parcel};
    const MapViewport near{{600200, 400000}, 1, 600, 200};
    auto [x, y] = near.to_pixel({600165, 400045});
    EXPECT_NE(pixel(render_map(index, near, {}, outlines), int(x), int(y)), colour(style::SURFACE_2));
    MapViewport far = near;
    far.metres_per_pixel = 20;  // 12 km wide
    auto [fx, fy] = far.to_pixel({600165, 400045});
    EXPECT_EQ(pixel(render_map(index, far, {}, outlines), int(fx), int(fy) - 3), colour(style::SURFACE_2));
}

}  // namespace
