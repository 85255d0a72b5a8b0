/*
 * Checks how areas are measured from GeoPackage geometry blobs, with expected values small enough
 * to work out by hand and compare exactly. A Wkb builder writes the body byte by byte, and gpkg or
 * gpkg_header puts a header in front. Three outcomes are kept apart: an area (0 included), no
 * area, and damage. Damage shows as a thrown GeometryError from the area call but as a
 * GeometryState from measure_gpkg_blob.
 */
#include "export/geometry.hpp"
#include "wkb_builder.hpp"

#include <gtest/gtest.h>

using namespace meridora::txexport;
using namespace meridora::txexport::test;

namespace {

std::optional<double> area(const std::string& blob) {
    return geometry_area_from_gpkg_blob(blob);
}

TEST(GeometryArea, PolygonsInBothByteOrdersWithHoles) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        EXPECT_EQ(area(gpkg(Wkb(little).polygon({square(0, 0, 10)}).bytes())), 100.0);
        // Rings after the first are holes and are subtracted: 10 * 10 - 2 * 2 = 96.
        EXPECT_EQ(area(gpkg(Wkb(little).polygon({square(0, 0, 10), square(2, 2, 2)}).bytes())), 96.0);
        // Holes larger than the outline give a negative total, which is kept.
        EXPECT_EQ(area(gpkg(Wkb(little).polygon({square(0, 0, 1), square(0, 0, 3)}).bytes())), -8.0);
    }
}

TEST(GeometryArea, RingsAreNotClosedImplicitly) {
    // The square starts at (1, 1) because an edge in line with the origin adds nothing to the
    // shoelace sum, which would hide a missing closing edge. Here that edge takes 10 off a sum of
    // 210: closed gives 200 / 2 = 100, open 210 / 2 = 105.
    Ring closed = square(1, 1, 10);
    Ring open(closed.begin(), closed.end() - 1);
    EXPECT_EQ(area(gpkg(Wkb().polygon({closed}).bytes())), 100.0);
    EXPECT_EQ(area(gpkg(Wkb().polygon({open}).bytes())), 105.0);
    EXPECT_EQ(_ring_area({{0, 0}, {1, 1}}), 0.0);
    // A polygon whose only ring has two points measures 0, which is an area, not nothing.
    EXPECT_EQ(area(gpkg(Wkb().polygon({{{0, 0}, {5, 5}}}).bytes())), 0.0);
    EXPECT_EQ(area(gpkg(Wkb().polygon({}).bytes())), 0.0);
}

TEST(GeometryArea, MultiPolygons) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        Wkb two(little);
        two.order().u32(6).u32(2).polygon({square(0, 0, 10)}).polygon({square(20, 0, 10)});
        EXPECT_EQ(area(gpkg(two.bytes())), 200.0);
    }
    // Members keep their own byte order.
    std::string mixed = Wkb(true).order().u32(6).u32(2).bytes() +
                        Wkb(false).polygon({square(0, 0, 10)}).bytes() +
                        Wkb(true).polygon({square(0, 0, 5)}).bytes();
    EXPECT_EQ(area(gpkg(mixed)), 125.0);

    Wkb zeros;
    // A multipolygon whose members total 0 has no area, unlike a single polygon, which keeps its
    // 0.0.
    zeros.order().u32(6).u32(2).polygon({{{0, 0}, {1, 1}}}).polygon({});
    EXPECT_EQ(area(gpkg(zeros.bytes())), std::nullopt);

    Wkb first_z;
    // A first member of type 1003 leaves the whole without an area, although the plain square
    // after it would measure 100.
    first_z.order().u32(6).u32(2).polygon({square(0, 0, 10)}, 1003).polygon({square(0, 0, 10)});
    EXPECT_EQ(area(gpkg(first_z.bytes())), std::nullopt);

    Wkb empty_multi;
    empty_multi.order().u32(6).u32(0);
    EXPECT_EQ(area(gpkg(empty_multi.bytes())), std::nullopt);
}

TEST(GeometryArea, OtherTypesHaveNoArea) {
    // The body is the same square each time, so the type number alone decides. Z and M variants
    // are not measured as their flat counterparts.
    for (std::uint32_t type : {1u, 2u, 7u, 1003u, 2003u, 3003u, 1006u, 0x80000003u}) {
        Wkb w;
        w.polygon({square(0, 0, 10)}, type);
        EXPECT_EQ(area(gpkg(w.bytes())), std::nullopt) << type;
    }
}

TEST(GeometryArea, HeaderEnvelopesAndRejectedBlobs) {
    std::string wkb = Wkb().polygon({square(0, 0, 10)}).bytes();
    for (int indicator = 0; indicator <= 7; ++indicator)
        EXPECT_EQ(area(gpkg_header(indicator) + wkb), 100.0) << indicator;

    EXPECT_EQ(gpkg_geometry_to_wkb(gpkg(wkb, 6))->size(), wkb.size());
    EXPECT_EQ(gpkg_geometry_to_wkb(gpkg(wkb, 4))->size(), wkb.size());
    EXPECT_EQ(area(gpkg_header(1, /*empty=*/true) + wkb), std::nullopt);
    EXPECT_EQ(area(gpkg_header(0)), std::nullopt);  // exactly 8 bytes
    EXPECT_EQ(area(gpkg_header(1)), std::nullopt);  // header without a body
    EXPECT_EQ(area("XP" + gpkg(wkb).substr(2)), std::nullopt);
    EXPECT_EQ(geometry_area_from_gpkg_blob(std::nullopt), std::nullopt);
    EXPECT_EQ(area(""), std::nullopt);
    EXPECT_EQ(area(gpkg_header(0) + "\x01\x03"), std::nullopt);  // fewer than 5 WKB bytes
}

TEST(GeometryArea, CutShortBlobsAreErrorsUnlessOnlyTheLastVertexIsShort) {
    // Header and envelope take 8 + 32 bytes, the polygon's start 9 and each ring 4 + 5 * 16 = 84,
    // so 217 in all. Lengths start at 45 because a body under 5 bytes means no area, not an error.
    std::string full = gpkg(Wkb().polygon({square(0, 0, 10), square(2, 2, 2)}).bytes());
    // A prefix that loses no more than the closing vertex measures as the whole
    // (the ring is closed again); every shorter one fails instead of measuring less.
    for (size_t len = 8 + 32 + 5; len < full.size(); ++len) {
        // Lengths 201 to 216 lose bytes of the closing vertex alone, which repeats the ring's
        // first and so can be restored. At 200 the vertex before it is damaged too.
        if (len >= full.size() - 16) {
            EXPECT_EQ(area(full.substr(0, len)), 96.0) << len;
            EXPECT_EQ(measure_gpkg_blob(full.substr(0, len)).state, GeometryState::repaired) << len;
        } else {
            EXPECT_THROW(area(full.substr(0, len)), GeometryError) << len;
            EXPECT_EQ(measure_gpkg_blob(full.substr(0, len)).state, GeometryState::unreadable) << len;
        }
    }

    std::string more_rings = gpkg(Wkb().order().u32(3).u32(3).u32(5).raw(std::string(80, '\0')).bytes());
    EXPECT_THROW(area(more_rings), GeometryError);

    // 4294967295 points of 16 bytes need a size beyond 32 bits, and no bytes follow. A failed
    // allocation would not pass here, as GeometryError is expected.
    std::string huge_count = gpkg(Wkb().order().u32(3).u32(1).u32(0xFFFFFFFFu).bytes());
    EXPECT_THROW(area(huge_count), GeometryError);

    std::string multi_short = gpkg(Wkb().order().u32(6).u32(3).polygon({square(0, 0, 10)}).bytes());
    EXPECT_THROW(area(multi_short), GeometryError);

    std::string multi_no_count = gpkg(Wkb().order().u32(6).raw("\x02").bytes());
    EXPECT_THROW(area(multi_no_count), GeometryError);
}

// Blobs as real packages store them: each shape mended to its whole area, or
// unreadable (no area, and never an error).
TEST(GeometryArea, DefectiveBlobsAreMendedOrUnreadable) {
    const std::string poly = Wkb().polygon({square(0, 0, 10)}).bytes();
    const std::string poly_be = Wkb(false).polygon({square(0, 0, 10)}).bytes();
    const std::string multi =
        Wkb().order().u32(6).u32(2).polygon({square(0, 0, 10)}).polygon({square(20, 0, 10)}).bytes();
    const std::string point = Wkb().order().u32(1).f64(7).f64(8).bytes();
    // The count must not exceed the blob's size, or the subtraction wraps and substr returns the
    // blob uncut.
    const auto cut = [](const std::string& blob, std::size_t bytes) { return blob.substr(0, blob.size() - bytes); };
    // Keeps the flags but drops the envelope they announce, so a case can append another size or
    // none. Indicator 1 puts the body at 8 + 32 = 40, while envelope48 moves it to 56.
    const auto flags_only = [](int indicator) { return gpkg_header(indicator).substr(0, 8); };
    const std::string envelope32(32, '\x7f'), envelope48(48, '\x7f');
    using S = GeometryState;
    struct Case {
        std::string name, blob;
        std::optional<double> area;
        GeometryState state;
    } cases[] = {
        {"sound", gpkg(poly), 100.0, S::sound},
        {"polygon one byte short", cut(gpkg(poly), 1), 100.0, S::repaired},
        {"big-endian polygon one byte short", cut(gpkg(poly_be), 1), 100.0, S::repaired},
        {"multipolygon one byte short", cut(gpkg(multi), 1), 200.0, S::repaired},
        {"polygon a vertex and a byte short", cut(gpkg(poly), 17), std::nullopt, S::unreadable},
        {"multipolygon without its second member's rings", cut(gpkg(multi), 84), std::nullopt, S::unreadable},
        {"envelope wider than the flags", flags_only(1) + envelope48 + poly, 100.0, S::repaired},
        {"envelope narrower than the flags", flags_only(2) + envelope32 + poly, 100.0, S::repaired},
        {"no envelope although the flags say one", flags_only(1) + poly, 100.0, S::repaired},
        {"an envelope the flags leave out", flags_only(0) + envelope32 + poly, 100.0, S::repaired},
        {"wider envelope and one byte short", cut(flags_only(1) + envelope48 + poly, 1), 100.0, S::repaired},
        {"garbage after the header", flags_only(0) + std::string(40, '\x55'), std::nullopt, S::unreadable},
        {"not a GeoPackage blob", "garbage in the geometry column", std::nullopt, S::unreadable},
        {"header without a body", gpkg_header(1), std::nullopt, S::unreadable},
        {"empty geometry", gpkg_header(0, true) + poly, std::nullopt, S::sound},
        // Points have no area; where they are placed is the point reader's.
        {"point", gpkg(point, 0), std::nullopt, S::sound},
    };
    for (const auto& c : cases) {
        // Both fields are compared because a missing area is ambiguous: a point has none and is
        // sound, a ruined polygon has none and is unreadable.
        const BlobArea a = measure_gpkg_blob(c.blob);
        EXPECT_EQ(a.area, c.area) << c.name;
        EXPECT_EQ(a.state, c.state) << c.name;
    }
    EXPECT_EQ(measure_gpkg_blob(std::nullopt).state, S::sound);
}

TEST(GeometryArea, ParsePolygonReportsItsEnd) {
    std::string wkb = Wkb(false).polygon({square(0, 0, 10)}).bytes() + "tail";
    auto [a, end] = _parse_polygon_area(wkb, 0);
    EXPECT_EQ(a, 100.0);
    // The end is the offset just past the polygon, so the 4 bytes of the tail stay unread.
    EXPECT_EQ(end, wkb.size() - 4);
    auto head = _read_wkb_byte_order(wkb, 0);
    EXPECT_FALSE(head.little_endian);
    // The same four type bytes read as little-endian would give 0x03000000.
    EXPECT_EQ(head.type, 3u);
    std::string line = Wkb().order().u32(2).bytes();
    EXPECT_EQ(_parse_polygon_area(line, 0), std::make_pair(std::optional<double>{}, size_t{0}));
}

}  // namespace
