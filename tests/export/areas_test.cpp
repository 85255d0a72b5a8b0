#include "export/areas.hpp"
#include "test_rows.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace meridora;
using namespace meridora::txexport;
using test::RowMaker;

namespace {

// The package's unit, for values nothing else decides, is the one most decided values have.
TEST(GroundUnitDetector, MostDecidedValuesGiveThePackageUnit) {
    RowMaker m;
    GroundUnitDetector d;
    EXPECT_TRUE(d.values_in_m2());  // nothing decided: square metres
    for (const Row& r : m.rows({{{Col::dzi_pow_ewid, std::int64_t{1500}}, {Col::nier_pow_gruntu, 1500.5}},
                                {{Col::dzi_pow_ewid, "0,15"}, {Col::nier_pow_gruntu, "0.2"}}}))
        d.add_parcel(r);
    EXPECT_FALSE(d.values_in_m2());  // 1500 for m²; 0,15 and 0.2 for hectares; 1500.5 undecided
    d.add(Value(std::int64_t{820}));
    EXPECT_TRUE(d.values_in_m2());  // a tie is square metres
    // A parcel's outline outvotes its form: 2.5 over an outline of 25 000 m² is hectares.
    GroundUnitDetector map;
    map.vote(2.5, 25000);
    map.vote(2.5, std::nullopt);
    EXPECT_FALSE(map.values_in_m2());
}

TEST(GroundArea, WholeParcelsConvertedFromHectares) {
    RowMaker m;
    Rows parcels = m.rows({
        {{Col::dzi_id_dzialki, "A"}, {Col::dzi_pow_ewid, 0.12}, {Col::nier_udzial, "1/1"}},
        {{Col::dzi_id_dzialki, "B"}, {Col::dzi_pow_ewid, 0.30}, {Col::nier_udzial, "1/2"}},
    });
    // Below 1 is hectares whatever most of the package holds.
    EXPECT_DOUBLE_EQ(*get_transaction_ground_area_m2(parcels, {}, false), 1200.0);
    EXPECT_DOUBLE_EQ(*get_transaction_ground_area_m2(parcels, {}, true), 1200.0);

    // The same parcel twice counts once.
    Rows twice = m.rows({{{Col::dzi_id_dzialki, "A"}, {Col::dzi_pow_ewid, std::int64_t{1500}}},
                         {{Col::dzi_id_dzialki, "A"}, {Col::dzi_pow_ewid, std::int64_t{1500}}}});
    EXPECT_EQ(*get_transaction_ground_area_m2(twice, {}, true), 1500.0);
}

TEST(GroundArea, UnresolvableShareCountsTheParcel) {
    RowMaker m;
    Rows parcels =
        m.rows({{{Col::dzi_id_dzialki, "A"}, {Col::dzi_pow_ewid, "800"}, {Col::nier_udzial, "1/2, 1/8"}}});
    EXPECT_EQ(*get_transaction_ground_area_m2(parcels, {}, true), 800.0);
}

TEST(GroundArea, FallsBackToTheLargestPropertyGroundArea) {
    RowMaker m;
    Rows part_shares = m.rows({
        {{Col::dzi_id_dzialki, "A"},
         {Col::dzi_pow_ewid, 0.3},
         {Col::nier_udzial, "1/3"},
         {Col::nier_pow_gruntu, 0.5}},
        {{Col::dzi_id_dzialki, "B"},
         {Col::dzi_pow_ewid, 0.4},
         {Col::nier_udzial, "2/3"},
         {Col::nier_pow_gruntu, 0.2}},
    });
    EXPECT_DOUBLE_EQ(*get_transaction_ground_area_m2(part_shares, {}, false), 5000.0);

    Rows premises = m.rows({{{Col::nier_pow_gruntu, "0.7"}}});
    EXPECT_DOUBLE_EQ(*get_transaction_ground_area_m2(part_shares, premises, false), 7000.0);

    Rows no_ground =
        m.rows({{{Col::dzi_pow_ewid, 0.3}, {Col::nier_udzial, "1/3"}, {Col::nier_pow_gruntu, 0.0}}});
    EXPECT_EQ(get_transaction_ground_area_m2(no_ground, {}, false), std::nullopt);

    // A whole share without a readable area also falls back.
    Rows unreadable =
        m.rows({{{Col::nier_udzial, "1/1"}, {Col::dzi_pow_ewid, "brak"}, {Col::nier_pow_gruntu, 640.0}}});
    EXPECT_EQ(*get_transaction_ground_area_m2(unreadable, {}, true), 640.0);

    // A parcel of area 0 is added, so the result is 0 and no fallback happens.
    Rows zero = m.rows({{{Col::dzi_pow_ewid, std::int64_t{0}}, {Col::nier_pow_gruntu, 640.0}}});
    EXPECT_EQ(*get_transaction_ground_area_m2(zero, {}, true), 0.0);
}

TEST(TotalArea, SumsDistinctComponents) {
    RowMaker m;
    const std::vector<Col> keys = {Col::bud_id_budynku, Col::bud_nr_budynku};
    Rows same =
        m.rows({{{Col::bud_id_budynku, "B1"}, {Col::bud_nr_budynku, "1"}, {Col::bud_pow_uzyt, 120.0}},
                {{Col::bud_id_budynku, "B1"}, {Col::bud_nr_budynku, "1"}, {Col::bud_pow_uzyt, 120.0}}});
    EXPECT_EQ(get_total_area(same, keys, Col::bud_pow_uzyt), 120.0);
    Rows two = m.rows({{{Col::bud_id_budynku, "B1"}, {Col::bud_pow_uzyt, 120.0}},
                       {{Col::bud_id_budynku, "B2"}, {Col::bud_pow_uzyt, "120"}}});
    EXPECT_EQ(get_total_area(two, keys, Col::bud_pow_uzyt), 240.0);
    EXPECT_EQ(get_total_area(m.rows({{{Col::bud_id_budynku, "B1"}}}), keys, Col::bud_pow_uzyt), std::nullopt);
    EXPECT_EQ(get_total_area(m.rows({{{Col::bud_pow_uzyt, 0.0}}}), keys, Col::bud_pow_uzyt), 0.0);
}

}  // namespace

// Each ground value on its own: its map area where exactly one reading fits
// it, else its form, else the package's unit.
TEST(GroundValue, MapThenFormThenPackage) {
    struct Case {
        double value;
        std::optional<double> map;
        bool package_in_m2;
        double m2;
        UnitHow how;
    } cases[] = {
        {1500, 1480, false, 1500, UnitHow::map},            // m² among hectares
        {0.15, 1480, true, 1500, UnitHow::map},             // hectares among m²
        {1500, 750, false, 1500, UnitHow::map},             // just inside a factor of 2
        {2.5, 700, true, 2.5, UnitHow::package},            // neither reading fits, one decimal decides nothing
        {1500, std::nullopt, false, 1500, UnitHow::form},   // no outline: a whole number is m²
        {1500, 0, false, 1500, UnitHow::form},              // an empty outline is none
        {0.5, std::nullopt, true, 5000, UnitHow::form},     // below 1: hectares
        {12.3456, std::nullopt, true, 123456, UnitHow::form},  // more than two decimals: hectares
        {12.34, std::nullopt, true, 12.34, UnitHow::package},  // two decimals decide nothing
        {12.34, std::nullopt, false, 123400, UnitHow::package},
        {1, 50000, true, 1, UnitHow::form},                 // neither fits the outline; 1 is whole
    };
    for (const auto& c : cases) {
        ParcelArea a = ground_value_m2(c.value, c.map, c.package_in_m2);
        EXPECT_DOUBLE_EQ(a.m2, c.m2) << c.value << " " << c.map.value_or(-1);
        EXPECT_EQ(a.how, c.how) << c.value << " " << c.map.value_or(-1);
    }
}

// The property's ground area is judged by the outlines of all its parcels.
TEST(GroundArea, PropertyGroundAreaJudgedByTheParcelsOutlines) {
    RowMaker m;
    Rows parcels = m.rows({
        {{Col::dzi_id_dzialki, "A"}, {Col::nier_udzial, "1/2"}, {Col::nier_pow_gruntu, 0.5},
         {Col::geometry, MeasuredArea{2000.0, {}}}},
        {{Col::dzi_id_dzialki, "B"}, {Col::nier_udzial, "1/2"}, {Col::nier_pow_gruntu, 0.5},
         {Col::geometry, MeasuredArea{3000.0, {}}}},
    });
    GroundArea a = transaction_ground_area(parcels, {}, true);
    EXPECT_DOUBLE_EQ(*a.m2, 5000);
    EXPECT_EQ(a.units, (UnitCounts{1, 0, 0}));
    EXPECT_TRUE(a.notes.empty());  // the outlines say what 0.5's form says
    // 5000.5 alone decides nothing: the outlines make it square metres, worth a note.
    Rows others = m.rows({{{Col::nier_pow_gruntu, 5000.5}}});
    GroundArea b = transaction_ground_area(m.rows({{{Col::dzi_id_dzialki, "A"}, {Col::nier_udzial, "1/2"},
                                                    {Col::geometry, MeasuredArea{5000.0, {}}}}}),
                                           others, false);
    EXPECT_DOUBLE_EQ(*b.m2, 5000.5);
    EXPECT_TRUE(b.notes.has(TxNote::unit_from_map));
}

// Text areas in the Polish form read as the clean twin's numbers; others are counted.
TEST(AreaValue, PolishTextReadsAndTheRestIsCounted) {
    struct Case {
        Value v;
        std::optional<double> area;
        bool unreadable;
    } cases[] = {
        {Value(std::string_view("58,47")), 58.47, false},
        {Value(std::string_view("1 152,5")), 1152.5, false},
        {Value(std::string_view("1\u00a0152,5")), 1152.5, false},
        {Value(58.47), 58.47, false},
        {Value(std::string_view("  ")), std::nullopt, false},
        {Value(), std::nullopt, false},
        {Value(std::string_view("58 m2")), std::nullopt, true},
    };
    for (const auto& c : cases) {
        bool unreadable = false;
        EXPECT_EQ(area_value(c.v, unreadable), c.area);
        EXPECT_EQ(unreadable, c.unreadable);
    }
}

// A premises sold in a share counts its area times the share.
TEST(PremisesArea, ASharedPremisesCountsByItsShare) {
    RowMaker m;
    Rows premises = m.rows({
        {{Col::lok_id_lokalu, "FLAT"}, {Col::lok_pow_uzyt, 55.0}, {Col::nier_udzial, "1/1"}},
        {{Col::lok_id_lokalu, "GARAGE"}, {Col::lok_pow_uzyt, "2 100"}, {Col::nier_udzial, "1/105"}},
    });
    TxNotes notes;
    EXPECT_DOUBLE_EQ(*premises_area(premises, notes), 75);
    EXPECT_TRUE(notes.has(TxNote::share_counted));
    for (auto [text, share] : {std::pair{"1/105", 1 / 105.0}, {"2/3", 2 / 3.0}, {"1/1", 1.0}, {"3/2", 1.0},
                               {"", 1.0}, {"udział", 1.0}, {"0/5", 1.0}})
        EXPECT_DOUBLE_EQ(row_share(m.rows({{{Col::nier_udzial, text}}})[0]), share) << text;
}
