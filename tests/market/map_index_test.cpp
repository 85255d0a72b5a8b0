// The map's engine: the grid index against a brute-force scan, the quintile
// classes and their legend, and the set placed from a package with its outlines.

#include "market/map_index.hpp"

#include "core/folders.hpp"
#include "market/comparables.hpp"
#include "market/spatial_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace meridora;
using namespace meridora::market;
using namespace meridora::market::test;

namespace {

// Returns n + 1 items. Transaction i has the key 1000 + i, which the tests use to find an item
// again. The fixed seed makes a failing run repeatable.
std::vector<MapItem> random_items(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    // A dense centre and a sparse spread, as a city and its county are.
    std::normal_distribution<double> dense(0, 800);
    std::uniform_real_distribution<double> spread(-20000, 20000), price(3000, 20000);
    std::vector<MapItem> items;
    for (std::size_t i = 0; i < n; ++i) {
        // Three items in four fall in the dense centre, so some cells of the grid are crowded
        // while others stay empty.
        const bool city = i % 4 != 0;
        items.push_back(
            {{600000 + (city ? dense(rng) : spread(rng)), 480000 + (city ? dense(rng) : spread(rng))},
             price(rng),
             static_cast<std::uint32_t>(i),
             1000 + i,
             0});
    }
    // Two points on one spot, as several transactions of one building are.
    items.push_back({items[0].point, 9000, static_cast<std::uint32_t>(n), 1000 + n, 0});
    return items;
}

// Positions returned by the index refer to index.items(), whose order need not be that of the
// input. The test therefore compares transaction numbers and distances, never positions.
TEST(MapIndex, BoxQueriesAndTheNearestPointMatchABruteForceScan) {
    const auto items = random_items(20000, 7);
    const MapIndex index(items);
    ASSERT_EQ(index.items().size(), items.size());
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(-25000, 25000), size(0, 6000);
    // Boxes are written minx, maxx, miny, maxy. The third has no area, yet must return both items
    // that share the spot, because all four edges are inclusive.
    std::vector<Box> boxes = {
        {0, 1, 0, 1},                                                              // far outside
        {500000, 700000, 380000, 580000},                                          // everything
        {items[0].point.x, items[0].point.x, items[0].point.y, items[0].point.y},  // one spot, edges included
    };
    for (int i = 0; i < 200; ++i) {
        // Corners reach 25 km from the centre while the sparse items stop at 20 km, so some boxes
        // hang over the edge of the data or miss it.
        const double x = 600000 + at(rng), y = 480000 + at(rng);
        boxes.push_back({x, x + size(rng), y, y + size(rng)});
    }
    for (const Box& b : boxes) {
        std::vector<std::uint32_t> got;
        for (std::uint32_t i : index.query(b))
            got.push_back(index.items()[i].transaction);
        std::vector<std::uint32_t> want;
        for (const auto& it : items)
            if (it.point.x >= b.minx && it.point.x <= b.maxx && it.point.y >= b.miny && it.point.y <= b.maxy)
                want.push_back(it.transaction);
        // Sorting takes the order of the answers out of the comparison, while an item returned
        // twice would still show.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << b.minx << " " << b.miny;
    }
    EXPECT_EQ(index.query(boxes[2]).size(), 2u);

    // Dividing by ten keeps the points within 2.5 km of the centre, where a reach of 40 m can both
    // hit and miss. The scan starts from 41, so best stays above the reach when nothing is near
    // and the index must then return nothing. Distances are compared because two items on one spot
    // are equally near.
    for (int i = 0; i < 200; ++i) {
        const XY p{600000 + at(rng) / 10, 480000 + at(rng) / 10};
        const double reach = 40;
        double best = reach + 1;
        for (const auto& it : items)
            best = std::min(best, std::hypot(it.point.x - p.x, it.point.y - p.y));
        const auto found = index.nearest(p, reach);
        ASSERT_EQ(found.has_value(), best <= reach);
        if (found) {
            EXPECT_DOUBLE_EQ(
                std::hypot(index.items()[*found].point.x - p.x, index.items()[*found].point.y - p.y), best);
        }
    }
    // The first item, one near the start and the last of the random ones, then a key that no item
    // has.
    for (std::uint32_t i : {0u, 5u, 19999u}) {
        const auto item = index.item_of_key(1000 + i);
        ASSERT_TRUE(item);
        EXPECT_EQ(index.items()[*item].transaction, i);
    }
    EXPECT_FALSE(index.item_of_key(1));
    // An index without items has no bounds and answers a query with an empty list, so an empty map
    // needs no special case there.
    EXPECT_FALSE(MapIndex({}).bounds());
    EXPECT_TRUE(MapIndex({}).query(boxes[1]).empty());
}

TEST(MapIndex, QuintileClassesAndTheirLegend) {
    // Ten prices 1 000 … 10 000: the quintiles fall between them.
    std::vector<double> prices;
    for (int i = 1; i <= 10; ++i)
        prices.push_back(1000.0 * i);
    // The breaks sit at p · (n - 1) as well: 0.2 · 9 = 1.8 gives 2800 and 0.8 · 9 = 7.2 gives
    // 8200.
    const PriceClasses c = quintile_classes(prices);
    EXPECT_DOUBLE_EQ(c.min, 1000);
    EXPECT_DOUBLE_EQ(c.max, 10000);
    EXPECT_DOUBLE_EQ(c.breaks[0], 2800);
    EXPECT_DOUBLE_EQ(c.breaks[3], 8200);
    struct Case {
        double price;
        int cls;
    };
    // A break belongs to the class below it, so 2800 is in class 0 and 2800.01 in class 1. A price
    // above the maximum still gets the last class, which keeps the result usable as an index.
    for (const Case k : {Case{1000, 0}, Case{2800, 0}, Case{2800.01, 1}, Case{4600, 1}, Case{8200, 3},
                         Case{8201, 4}, Case{10000, 4}, Case{50000, 4}})
        EXPECT_EQ(c.class_of(k.price), k.cls) << k.price;
    // Every class holds two of the ten.
    int counts[PRICE_CLASSES] = {};
    for (double p : prices)
        ++counts[c.class_of(p)];
    for (int n : counts)
        EXPECT_EQ(n, 2);
    const auto legend = legend_texts(c);
    EXPECT_EQ(legend[0], "1 000 – 2 800 zł/m²");
    EXPECT_EQ(legend[4], "8 200 – 10 000 zł/m²");

    // Many equal prices: the classes of equal prices are one, and the legend still reads.
    const PriceClasses same = quintile_classes(std::vector<double>(7, 12345.6));
    EXPECT_EQ(same.class_of(12345.6), 0);
    EXPECT_EQ(legend_texts(same)[2], "12 346 – 12 346 zł/m²");
}

struct MapPackage : ::testing::Test {
    void SetUp() override { set_resource_dir(testkit::source_resources()); }
    void TearDown() override { set_resource_dir({}); }
    testkit::TempDir tmp;
    std::string input = (tmp / "1465_transakcje_ceny.gpkg").string();
};

// Follows a package through both readers: build_map_index places the transactions, and MapOutlines
// then finds the shapes for the placed items.
TEST_F(MapPackage, TheSetIsPlacedAndItsOutlinesReadThroughTheIndex) {
    Comp building{"transakcje_budynki", "A", {}, std::nullopt};
    building.values["dok_data"] = std::string("2024-03-10");
    write_spatial_package(
        input, {
                   {premises("A", "2024-03-10", 500000, 50), around(600000, 400000)},
                   {building,
                    Rect{599990, 399990, 600030, 400010}},  // A's building: A's point moves to its joint box
                   {premises("B", "2024-04-10", 400000, 50), around(601000, 400000)},
                   {premises("C", "2024-05-10", 450000, 50), std::nullopt},            // no geometry
                   {premises("X", "2024-05-10", 450000, 50), around(600010, 400000)},  // not in the shown set
               });
    TransactionPoints points(input);
    AnalysisResult shown;
    // The shown set is made by hand, so the test decides that X stays out although the package has
    // it. A gets the higher price per m², so that its class can be compared with B's.
    for (const char* id : {"A", "B", "C"})
        shown.transactions.push_back({id, "2024-03-10", 1, 1, id[0] == 'A' ? 10000.0 : 8000.0, 0, "", ""});
    const MapData data = build_map_index(shown, points);
    // Just C is counted as lacking a geometry; X is not in the shown set and affects neither
    // number.
    EXPECT_EQ(data.no_geometry, 1);
    ASSERT_EQ(data.index->items().size(), 2u);
    const auto a = data.index->item_of_key(TransactionPoints::key("A"));
    ASSERT_TRUE(a);
    const MapItem& item = data.index->items()[*a];
    // An item's transaction is its position in shown.transactions, and A was added first.
    EXPECT_EQ(item.transaction, 0u);
    EXPECT_NEAR(item.point.x, 600010, 0.05);  // premises 599994–600006, building 599990–600030
    EXPECT_NEAR(item.point.y, 400000, 0.05);
    EXPECT_GT(item.price_class,
              data.index->items()[*data.index->item_of_key(TransactionPoints::key("B"))].price_class);

    // Only the building of A lies in this box among the tables with outlines (premises have none).
    MapOutlines outlines(input);
    // X's premises also lie inside this box, yet one outline comes back, tied to A by its position
    // in the index.
    const auto read = outlines.read({599980, 600040, 399980, 400020}, *data.index);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].item, *a);
    EXPECT_TRUE(read[0].building);
    ASSERT_EQ(read[0].rings.size(), 1u);
    // A rectangle has four corners and the first is repeated to close the ring.
    EXPECT_EQ(read[0].rings[0].size(), 5u);
    EXPECT_DOUBLE_EQ(read[0].rings[0][2].x, 600030);
    EXPECT_TRUE(outlines.read({0, 1, 0, 1}, *data.index).empty());
}

TEST(MapIndex, RingsOfPolygonsAndMultipolygonsOnly) {
    const std::string one = rect_blob({0, 0, 10, 20});
    EXPECT_EQ(geometry_rings(one).size(), 1u);
    EXPECT_EQ(geometry_rings(rect_blob({0, 0, 10, 20}, false))[0][1].x, 10);
    // A multipolygon of two squares, and a point, and a blob cut short.
    using namespace txexport::test;
    const std::string square = Wkb().polygon({{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}).bytes();
    std::string multi =
        std::string("GP\0\x01\x84\x08\0\0", 8) + Wkb().order().u32(6).u32(2).bytes() + square + square;
    EXPECT_EQ(geometry_rings(multi).size(), 2u);
    const std::string point =
        std::string("GP\0\x01\x84\x08\0\0", 8) + Wkb().order().u32(1).f64(1).f64(2).bytes();
    EXPECT_TRUE(geometry_rings(point).empty());
    // A last vertex cut short is dropped; a blob cut deeper gives nothing.
    const auto mended = geometry_rings(one.substr(0, one.size() - 4));
    ASSERT_EQ(mended.size(), 1u);
    EXPECT_EQ(mended[0].size(), 4u);
    EXPECT_TRUE(geometry_rings(one.substr(0, one.size() - 20)).empty());
}

}  // namespace
