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
