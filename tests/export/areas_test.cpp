#include "export/areas.hpp"
#include "test_rows.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace meridora::txexport;
using test::RowMaker;

namespace {

TEST(DetectGroundUnit, OneFractionalValueAnywhereMeansHectares) {
    RowMaker m;
    Rows parcels = m.rows({{{Col::dzi_pow_ewid, std::int64_t{1500}}, {Col::nier_pow_gruntu, 1500.0}},
                           {{Col::dzi_pow_ewid, "820"}, {Col::nier_pow_gruntu, "820"}}});
    EXPECT_TRUE(detect_ground_area_is_in_m2(parcels, {}));

    Rows premises = m.rows({{{Col::nier_pow_gruntu, "0.15"}}});
    EXPECT_FALSE(detect_ground_area_is_in_m2(parcels, premises));

    // Unreadable values are skipped; nothing readable at all means square metres.
    EXPECT_TRUE(detect_ground_area_is_in_m2(m.rows({{{Col::dzi_pow_ewid, "0,15"}}, {}}), {}));
    EXPECT_TRUE(detect_ground_area_is_in_m2({}, {}));
    // Parcel columns of building rows do not count.
    EXPECT_TRUE(detect_ground_area_is_in_m2({}, m.rows({{{Col::dzi_pow_ewid, 0.5}}})));
}

TEST(GroundArea, WholeParcelsConvertedFromHectares) {
    RowMaker m;
    Rows parcels = m.rows({
        {{Col::dzi_id_dzialki, "A"}, {Col::dzi_pow_ewid, 0.12}, {Col::nier_udzial, "1/1"}},
        {{Col::dzi_id_dzialki, "B"}, {Col::dzi_pow_ewid, 0.30}, {Col::nier_udzial, "1/2"}},
    });
    EXPECT_DOUBLE_EQ(*get_transaction_ground_area_m2(parcels, {}, false), 1200.0);
    EXPECT_DOUBLE_EQ(*get_transaction_ground_area_m2(parcels, {}, true), 0.12);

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

// A package that mixes hectares and square metres: the parcel's outline
// settles the unit of its register area where exactly one reading fits it.
TEST(ParcelArea, TheMapAreaSettlesTheUnitWhereExactlyOneReadingFits) {
    struct Case {
        double value;
        std::optional<double> map;
        bool package_in_m2;
        double m2;
        bool from_map, changed;
    } cases[] = {
        {1500, 1480, false, 1500, true, true},         // m² in a hectare package
        {0.15, 1480, true, 1500, true, true},          // hectares in a square-metre package
        {0.15, 1480, false, 1500, true, false},        // agrees with the package
        {1500, std::nullopt, false, 15000000, false, false},  // no outline: the package rule
        {1500, 0, false, 15000000, false, false},      // an empty outline neither
        {1500, 700, false, 15000000, false, false},    // m² reading just outside a factor of 2
        {1500, 750, false, 1500, true, true},          // ... and just inside
        {1, 50000, true, 1, false, false},             // neither fits
    };
    for (const auto& c : cases) {
        ParcelArea a = parcel_area_m2(c.value, c.map, c.package_in_m2);
        EXPECT_DOUBLE_EQ(a.m2, c.m2) << c.value << " " << c.map.value_or(-1);
        EXPECT_EQ(a.unit_from_map, c.from_map) << c.value << " " << c.map.value_or(-1);
        EXPECT_EQ(a.unit_changed, c.changed) << c.value << " " << c.map.value_or(-1);
    }
}
