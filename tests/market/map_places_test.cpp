// Place names for the map: a gmina at the middle of its transactions by the
// first gmina code of each, and a precinct at the middle of its outlines,
// only where a name is known.

#include "market/map_places.hpp"

#include <gtest/gtest.h>

using namespace meridora;
using namespace meridora::market;

namespace {

TEST(MapPlaces, GminasSitAtTheMedianOfTheirTransactionsAndUnnamedOnesAreLeftOut) {
    AnalysisResult result;
    MarketData data;
    std::vector<MapItem> items;
    // T0 … T4 in gmina A (one far out east), T5, T6 in B, T7 in an unnamed gmina, T8 with none.
    const char* gminas[] = {"A", "A", "A", "A", "A", "B", "B", "C", ""};
    const double xs[] = {100, 110, 120, 130, 9000, 500, 520, 700, 800};
    for (std::uint32_t i = 0; i < 9; ++i) {
        const std::string id = "T" + std::to_string(i);
        result.transactions.push_back({id, "2024-01-01", 1, 1, 1, 1, "", ""});
        MarketTransaction t;
        t.txid = id;
        if (*gminas[i]) t.gminas = {gminas[i], "B"};  // the first code counts
        data.transactions.push_back(t);
        items.push_back({{xs[i], 50.0 + i}, 1000.0 + i, i, i, 0});
    }
    data.gminas = {{"A", "Alfa"}, {"B", "Beta"}, {"C", ""}};
    const MapIndex index(items);
    const auto names = gmina_names_on_map(index, result, data);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].text, "Alfa");
    EXPECT_TRUE(names[0].gmina);
    EXPECT_DOUBLE_EQ(names[0].at.x, 120);  // the median, not pulled east by the one far out
    EXPECT_DOUBLE_EQ(names[0].at.y, 52);
    EXPECT_EQ(names[1].text, "Beta");
    EXPECT_DOUBLE_EQ(names[1].at.x, 520);
}

TEST(MapPlaces, PrecinctsTheCacheNamesAtTheMiddleOfTheirOutlines) {
    auto square = [](double x, double y, std::string id) {
        Outline o;
        o.item = NO_ITEM;
        o.rings = {{{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}, {x, y}}};
        o.identifier = std::move(id);
        return o;
    };
    const std::vector<Outline> outlines = {square(0, 0, "146501_1.0001.12/3"), square(20, 0, "146501_1.0001.14"),
                                           square(40, 0, "146501_1.0001.15_BUD"), square(90, 90, "146501_1.0002.1"),
                                           square(50, 50, "")};
    const auto names = precinct_names_on_map(outlines, {{"146501_1.0001", "Stare Miasto"}});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].text, "Stare Miasto");
    EXPECT_FALSE(names[0].gmina);
    EXPECT_DOUBLE_EQ(names[0].at.x, 25);
    EXPECT_DOUBLE_EQ(names[0].at.y, 5);
}

}  // namespace
