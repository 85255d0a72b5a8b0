// Comparables: transaction points, the subject, the radius query and its
// join with the analysis set, on packages with hand-placed geometries.

#include "market/comparables.hpp"
#include "market/map_index.hpp"
#include "market/points.hpp"
#include "market/points_index.hpp"
#include "market/projection.hpp"

#include "core/folders.hpp"
#include "core/fixture.hpp"
#include "export/cells.hpp"
#include "export/wkb_builder.hpp"
#include "market/spatial_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

using namespace meridora;
using namespace meridora::market;
using namespace meridora::market::test;

namespace {

// Premises around the subject at known distances; see each line.
std::vector<Placed> layout() {
    // Ten rows make eight transactions, seven of them dated. A stands before F on purpose: both
    // are 300 m away, so only the tie-break on date can put F first in the result. For D the joint
    // box runs from 390 to 600 east and from 500 to 600 north of the subject, hence the centre at
    // +495, +550. For W it runs from -2000 to 2000 and from -5 to 5, so its centre is the subject
    // itself, and a search that measured single rows would miss it.
    return {
        {premises("A", "2024-03-10", 500000, 50), around(SX + 300, SY)},   // 300 m east
        {premises("F", "2024-02-10", 450000, 50), around(SX - 300, SY)},   // 300 m west, earlier
        {premises("B", "2024-04-10", 550000, 50), around(SX, SY + 1000), false},  // on the radius, no envelope
        {premises("C", "2024-05-10", 520000, 50), around(SX + 1000.5, SY)},       // just outside
        // Premises and their building in two tables: the point is the centre of the joint box,
        // (600495, 400550), neither row's own centre.
        {premises("D", "2024-06-10", 600000, 50), Rect{SX + 390, SY + 590, SX + 400, SY + 600}},
        {budynek("D", "2024-06-10", 600000), Rect{SX + 500, SY + 500, SX + 600, SY + 600}},
        {premises("E", "2024-07-10", 510000, 50), std::nullopt},  // no geometry at all
        // Two premises 4 km apart: each row 2 km away, their joint centre on the subject.
        {premises("W", "2024-08-10", 700000, 25), Rect{SX - 2000, SY - 5, SX - 1990, SY + 5}},
        {premises("W", "2024-08-10", 700000, 25), Rect{SX + 1990, SY - 5, SX + 2000, SY + 5}},
        {premises("G", std::nullopt, 530000, 50), around(SX + 100, SY)},  // no date: not in the analysis set
    };
}

struct Fixture : PackageTest {
    // The months span all of 2024, so no dated row of layout() falls out by its date. Only xy is
    // filled in, since check_subject accepts exactly one way of giving the position. The default
    // radius equals B's distance and puts B on the edge.
    ComparablesRequest request(double radius = 1000) {
        ComparablesRequest r;
        r.analysis.input_path = input;
        r.analysis.group = "lokalowe";
        r.analysis.from_month = "2024-01";
        r.analysis.to_month = "2024-12";
        r.subject.xy = "600000,400000";
        r.radius = radius;
        return r;
    }
};

// A fake of the parcel-location service.
places::HttpGet answering(std::string body, std::string* asked = nullptr) {
    // The body is copied into the lambda, but asked is kept as a plain pointer, so the caller's
    // string must outlive the returned function. The second argument plays no part in the answer.
    return [body, asked](const std::string& url, double) {
        if (asked) *asked = url;
        return body;
    };
}

// Two capital digits per byte, high half first: 0x2F becomes "2F". Reading the bytes as unsigned
// char matters, because a signed byte of 0x80 or more would give a negative index into H.
std::string hex(const std::string& bytes) {
    static const char* H = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += H[c >> 4];
        out += H[c & 15];
    }
    return out;
}

}  // namespace

using ComparablesEngine = Fixture;

// One run over layout() covers the joint boxes, the edge of the radius, the order of the results
// and the figures. The figures come from two different sets: county is the whole analysis set,
// while unit_price covers just the comparables found.
TEST_F(ComparablesEngine, RadiusJointBoxesWideTransactionsAndTheAnalysisSet) {
    write_spatial_package(input, layout());
    const ComparablesResult r = find_comparables(request());

    std::vector<std::string> ids;
    for (const auto& c : r.comparables)
        ids.push_back(c.txid);
    // By distance, then date: W at 0 m, F before A at 300 m, D, and B on the radius itself.
    EXPECT_EQ(ids, (std::vector<std::string>{"W", "F", "A", "D", "B"}));
    // An ASSERT, unlike the EXPECT before it, ends the test here, so the indexing below cannot run
    // past a shorter list.
    ASSERT_EQ(r.comparables.size(), 5u);
    EXPECT_DOUBLE_EQ(r.comparables[0].distance, 0);
    EXPECT_DOUBLE_EQ(r.comparables[1].distance, 300);
    // D lies about 739.95 m away, measured to the centre of its joint box.
    EXPECT_DOUBLE_EQ(r.comparables[3].distance, std::hypot(495.0, 550.0));
    EXPECT_DOUBLE_EQ(r.comparables[3].point.x, SX + 495);
    EXPECT_DOUBLE_EQ(r.comparables[3].point.y, SY + 550);
    // The radius is inclusive: exactly 1000 m is in, while C at 1000.5 m is missing from the list.
    EXPECT_DOUBLE_EQ(r.comparables[4].distance, 1000);
    EXPECT_EQ(r.comparables[2].group, "lokalowe");

    // E has no geometry and is counted; G has no date and stays the analysis's exclusion.
    EXPECT_EQ(r.no_geometry, 1);
    EXPECT_EQ(r.county.excluded.no_date, 1);
    // The correction's trend is the county set's (seven transactions), not the five comparables'.
    ASSERT_TRUE(r.county.trend);
    // The seven are A, F, B, C, D, E and W. C counts although it is outside the radius, and E
    // although it has no geometry, so neither the distance nor the lack of a point may thin out
    // the set behind the trend.
    EXPECT_EQ(r.county.trend->n, 7);
    // The comparables' own figures: 9 000, 10 000, 11 000, 12 000 and W's price per m² above them.
    ASSERT_TRUE(r.unit_price);
    // With five sorted values the quartiles fall exactly on the second, third and fourth, so W's
    // own price does not enter them as long as it is the highest.
    EXPECT_EQ(r.unit_price->n, 5);
    EXPECT_DOUBLE_EQ(r.unit_price->median, 11000);
    EXPECT_DOUBLE_EQ(r.unit_price->q1, 10000);
    EXPECT_DOUBLE_EQ(r.unit_price->q3, 12000);
}

// Finding no neighbours is a normal result and not an error, and the county analysis is still
// filled in.
TEST_F(ComparablesEngine, NothingWithinTheRadiusIsAnEmptyResult) {
    write_spatial_package(input, layout());
    auto req = request(50);
    // The subject moves 50 km east and 50 km north of the layout's centre, far beyond the 50 m
    // radius, yet stays inside the area check_subject accepts.
    req.subject.xy = "650000,450000";
    const ComparablesResult r = find_comparables(req);
    EXPECT_TRUE(r.comparables.empty());
    // Without comparables the figures are absent, not zero, so a caller has to test unit_price
    // before reading it.
    EXPECT_FALSE(r.unit_price);
    EXPECT_EQ(r.county.count, 7);
}

TEST_F(ComparablesEngine, TheSubjectParcelIsTheFirstRowWithAGeometry) {
    // P1 has the right parcel but no geometry and must be passed over, P2 is the row wanted, and
    // P3 would match too but comes later. P4's identifier merely begins with the one sought, so a
    // prefix match would be wrong.
    write_spatial_package(input, {
                                     {dzialka("P1", "146501_1.0001.7"), std::nullopt},
                                     {dzialka("P2", "146501_1.0001.7"), Rect{SX, SY, SX + 100, SY + 200}},
                                     {dzialka("P3", "146501_1.0001.7"), around(SX + 5000, SY)},
                                     {dzialka("P4", "146501_1.0001.70"), around(SX - 5000, SY)},
                                 });
    TransactionPoints points(input);
    auto p = points.parcel_point("146501_1.0001.7");
    ASSERT_TRUE(p);
    // Half of P2's 100 m by 200 m rectangle, added to its lower left corner.
    EXPECT_DOUBLE_EQ(p->x, SX + 50);
    EXPECT_DOUBLE_EQ(p->y, SY + 100);

    // The package is asked before the service: the point is again P2's centre, and the description
    // tells the user that it came from the file.
    const Subject s = resolve_subject({"146501_1.0001.7", "", ""}, points, answering("must not be asked"));
    EXPECT_DOUBLE_EQ(s.point.x, SX + 50);
    EXPECT_NE(s.description.find("z pliku"), std::string::npos);
}

// The package holds another parcel, so each lookup has to go on to the service. Three outcomes
// follow: an outline, an answer that the parcel is unknown, and a failed call. The last two need
// different messages, because only the first of them says anything about the parcel.
TEST_F(ComparablesEngine, AParcelNotInThePackageComesFromTheServiceOrASaysWhy) {
    write_spatial_package(input, {{dzialka("P1", "146501_1.0001.7"), around(SX, SY)}});
    TransactionPoints points(input);

    // The service's outline: EWKB with SRID 2180, as hexadecimal text after the status line.
    using namespace txexport::test;
    // The type word is 3 for a polygon plus the flag 0x20000000, which announces that an SRID
    // follows. Then come one ring and its five points, the last repeating the first to close it.
    // The rectangle measures 200 m by 100 m, so its centre is (637100, 486050).
    const std::string ewkb = Wkb()
                                 .order()
                                 .u32(0x20000003)
                                 .u32(2180)
                                 .u32(1)
                                 .u32(5)
                                 .f64(637000).f64(486000).f64(637200).f64(486000).f64(637200)
                                 .f64(486100).f64(637000).f64(486100).f64(637000).f64(486000)
                                 .bytes();
    std::string asked;
    const Subject s =
        resolve_subject({"146501_1.0005.12/3", "", ""}, points, answering("0\n" + hex(ewkb) + "\n", &asked));
    EXPECT_DOUBLE_EQ(s.point.x, 637100);
    EXPECT_DOUBLE_EQ(s.point.y, 486050);
    // The identifier goes into the address with its slash unescaped, and the "&" at the end of the
    // sought text proves that nothing was added to it or cut off.
    EXPECT_NE(asked.find("request=GetParcelById&id=146501_1.0005.12/3&"), std::string::npos) << asked;
    EXPECT_NE(s.description.find("ULDK"), std::string::npos);

    // FAIL is reached only if no exception comes. The whole message is compared, since it must
    // name the parcel and both places searched.
    try {
        resolve_subject({"146501_1.0005.99", "", ""}, points, answering("-1 brak wyników\n"));
        FAIL() << "an unknown parcel was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Nie znaleziono działki 146501_1.0005.99 ani w pliku, ani w usłudze ULDK.");
    }
    // When the call itself throws, its reason has to reach the user in brackets, and the parcel
    // must not be reported as simply not found.
    try {
        resolve_subject({"146501_1.0005.99", "", ""}, points,
                        [](const std::string&, double) -> std::string { throw std::runtime_error("Przekroczono czas"); });
        FAIL() << "an unreachable service went unsaid";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("usługa ULDK, która mogłaby ją wskazać, jest nieosiągalna (Przekroczono czas)"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(ComparablesEngine, APackageWithoutGeometriesIsRefused) {
    // No spatial index at all, and indexes with no geometry in them.
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "empty indexes" : "no index");
        if (indexed) {
            write_spatial_package(input, {{premises("A", "2024-03-10", 500000, 50), std::nullopt}});
        } else {
            write_market_package(input, {premises("A", "2024-03-10", 500000, 50)});
        }
        try {
            TransactionPoints points(input);
            FAIL() << "a package without geometries was opened";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), NO_GEOMETRY_TEXT);
        }
        EXPECT_FALSE(std::filesystem::exists(index_beside(input))) << "no points index kept for it";
    }
}

// The point reader on blobs as real packages store them: mended, or giving no place.
TEST(ComparablesPoints, DefectiveBlobsAreMendedOrGiveNoPlace) {
    using namespace txexport::test;
    using S = txexport::GeometryState;
    const Rect r{10, 20, 30, 50};
    const std::string poly = rect_blob(r, false).substr(8);
    const std::string point = Wkb().order().u32(1).f64(7).f64(8).bytes();
    const std::string multi = Wkb().order().u32(6).u32(2).raw(Wkb().polygon({square(0, 0, 1)}).bytes())
                                  .raw(Wkb().polygon({square(5, -3, 2)}).bytes()).bytes();
    const auto cut = [](const std::string& blob, std::size_t bytes) { return blob.substr(0, blob.size() - bytes); };
    const auto flags_only = [](int indicator) { return gpkg_header(indicator).substr(0, 8); };
    const std::string envelope = Wkb().f64(10).f64(30).f64(20).f64(50).bytes();
    struct Case {
        std::string name, blob;
        std::optional<Box> box;
        S state;
    } cases[] = {
        {"sound", rect_blob(r, true), Box{10, 30, 20, 50}, S::sound},
        {"polygon one byte short", cut(rect_blob(r, false), 1), Box{10, 30, 20, 50}, S::repaired},
        {"multipolygon one byte short", cut(gpkg(multi, 0), 1), Box{0, 7, -3, 1}, S::repaired},
        {"point one byte short", cut(gpkg(point, 0), 1), std::nullopt, S::unreadable},
        {"polygon a vertex and a byte short", cut(rect_blob(r, false), 17), std::nullopt, S::unreadable},
        {"envelope wider than the flags", flags_only(1) + envelope + Wkb().f64(0).f64(0).bytes() + poly,
         Box{10, 30, 20, 50}, S::repaired},
        {"envelope narrower than the flags", flags_only(2) + envelope + poly, Box{10, 30, 20, 50}, S::repaired},
        // The coordinates would be read as an envelope if the flags were trusted.
        {"no envelope although the flags say one", flags_only(1) + point, Box{7, 7, 8, 8}, S::repaired},
        {"garbage after the header", flags_only(0) + std::string(40, '\x55'), std::nullopt, S::unreadable},
        {"not a GeoPackage blob", "garbage in the geometry column", std::nullopt, S::unreadable},
        {"empty geometry", gpkg_header(0, true) + poly, std::nullopt, S::sound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geometry_state(c.blob), c.state) << c.name;
        auto box = geometry_box(c.blob);
        ASSERT_EQ(box.has_value(), c.box.has_value()) << c.name;
        if (!box) continue;
        EXPECT_DOUBLE_EQ(box->minx, c.box->minx) << c.name;
        EXPECT_DOUBLE_EQ(box->maxy, c.box->maxy) << c.name;
        // The header alone, as comparables read it in place, agrees with the whole blob.
        if (auto head = envelope_box(c.blob.substr(0, ENVELOPE_HEAD))) {
            EXPECT_DOUBLE_EQ(head->minx, c.box->minx) << c.name;
            EXPECT_DOUBLE_EQ(head->maxy, c.box->maxy) << c.name;
        }
    }
}

// Premises whose points are defective, beside a clean twin of the same package:
// the mended ones are found where the twin's are, the unreadable one is not
// found and is counted, in the comparables and on the map alike.
TEST_F(ComparablesEngine, DefectivePointsBesideACleanTwin) {
    using namespace txexport::test;
    const Rect a = around(SX + 300, SY), u = around(SX + 400, SY), m = around(SX + 500, SY), e = around(SX, SY + 600);
    const std::string point = gpkg(Wkb().order().u32(1).f64(SX + 400).f64(SY).bytes(), 0);
    const std::string wide = gpkg_header(1).substr(0, 8) +
                             Wkb().f64(e.x0).f64(e.x1).f64(e.y0).f64(e.y1).f64(0).f64(0).bytes() +
                             rect_blob(e, false).substr(8);
    const auto package = [&](bool damaged) {
        return std::vector<Placed>{
            {premises("A", "2024-03-10", 500000, 50), a},
            {premises("U", "2024-04-10", 550000, 50), u, true, damaged ? point.substr(0, point.size() - 1) : point},
            {premises("M", "2024-05-10", 520000, 50), m, false,
             damaged ? rect_blob(m, false).substr(0, rect_blob(m, false).size() - 1) : ""},
            {premises("E", "2024-06-10", 510000, 50), e, true, damaged ? wide : ""},
        };
    };
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "defective" : "clean twin");
        // The twins are written within one tick of the file system's clock, with the same size
        // and header: only their contents tell them apart, which the points' index does not read.
        std::filesystem::remove(input);
        std::filesystem::remove(index_beside(input));
        write_spatial_package(input, package(damaged));
        const ComparablesResult r = find_comparables(request());
        std::vector<std::string> ids;
        for (const auto& c : r.comparables)
            ids.push_back(c.txid);
        EXPECT_EQ(ids, damaged ? (std::vector<std::string>{"A", "M", "E"})
                               : (std::vector<std::string>{"A", "U", "M", "E"}));
        EXPECT_EQ(r.no_geometry, damaged ? 1 : 0);
        EXPECT_EQ(r.unreadable_geometry, damaged ? 1 : 0);
        EXPECT_EQ(r.repaired_geometry, damaged ? 2 : 0);
        for (const auto& c : r.comparables) {
            if (c.txid == "M") {
                EXPECT_DOUBLE_EQ(c.distance, 500);
            }
            if (c.txid == "E") {
                EXPECT_DOUBLE_EQ(c.distance, 600);
            }
        }

        TransactionPoints points(input);
        AnalysisResult shown;
        for (const char* id : {"A", "U", "M", "E"})
            shown.transactions.push_back({id, "2024-03-10", 1, 1, 10000.0, 0, "", ""});
        const MapData map = build_map_index(shown, points);
        EXPECT_EQ(map.index->items().size(), damaged ? 3u : 4u);
        EXPECT_EQ(map.no_geometry, damaged ? 1 : 0);
        EXPECT_EQ(map.unreadable_geometry, damaged ? 1 : 0);
        EXPECT_EQ(map.repaired_geometry, damaged ? 2 : 0);
        EXPECT_EQ(map.index->item_of_key(TransactionPoints::key("U")).has_value(), !damaged);
    }
}

// Subjects are written as parcel, xy and wgs84. The message is matched as a part of the full text,
// so a row may quote just the piece that matters. Some rows are badly formed, such as a semicolon
// for the comma or a latitude of 95. Others are well formed but lie outside Poland, have a radius
// that is not positive, or give no position or two at once.
TEST(ComparablesInput, MalformedOrOutOfPlaceValuesAreRefusedInPolish) {
    struct Case {
        SubjectRequest subject;
        double radius;
        std::string message;
    } cases[] = {
        {{"", "637500", ""}, 1000, "Nieprawidłowe współrzędne w opcji --near-xy: 637500"},
        {{"", "637500,48x", ""}, 1000, "Nieprawidłowe współrzędne w opcji --near-xy"},
        {{"", "637500,486200,1", ""}, 1000, "Nieprawidłowe współrzędne w opcji --near-xy"},
        {{"", "637500;486200", ""}, 1000, "Nieprawidłowe współrzędne"},
        {{"", "", "52.2;21.0"}, 1000, "Nieprawidłowe współrzędne w opcji --near-wgs84"},
        {{"", "", "95,21"}, 1000, "Nieprawidłowe współrzędne w opcji --near-wgs84"},
        {{"", "100,100", ""}, 1000, "leży poza Polską"},
        {{"", "", "48.8566,2.3522"}, 1000, "leży poza Polską"},
        {{"", "637500,486200", ""}, 0, "Promień musi być dodatnią liczbą metrów"},
        {{"", "637500,486200", ""}, -5, "Promień musi być dodatnią liczbą metrów"},
        {{"", "", ""}, 1000, "Podaj dokładnie jedno położenie"},
        {{"146501_1.0001.7", "637500,486200", ""}, 1000, "Podaj dokładnie jedno położenie"},
    };
    for (const auto& c : cases) {
        try {
            check_subject(c.subject, c.radius);
            ADD_FAILURE() << c.subject.xy << c.subject.wgs84 << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A decimal fraction and a space after the comma are both accepted, so stricter parsing must
    // not turn these away.
    EXPECT_NO_THROW(check_subject({"", "637500.5,486200", ""}, 1000));
    EXPECT_NO_THROW(check_subject({"", "", "52.2297, 21.0122"}, 1000));
    // "1e400" looks like a number but is beyond the range of a double, so it has to be refused
    // like plain text.
    for (const char* bad : {"0", "-1", "abc", "", "1e400"})
        EXPECT_THROW(parse_radius(bad), std::runtime_error) << bad;
    EXPECT_DOUBLE_EQ(parse_radius("250.5"), 250.5);
}

// On the central meridian the grid's easting is its false easting, and its
// northing is the scaled meridian arc of GRS 1980 less the false northing:
// the definition of EPSG:2180 (k0 = 0.9993, FE = 500 000 m, FN = −5 300 000 m),
// with the arc integrated here independently of PROJ.
TEST(ComparablesProjection, Wgs84PointsLandWhereTheGridDefinitionPutsThem) {
    const double a = 6378137.0, f = 1 / 298.257222101, e2 = f * (2 - f);
    const double phi = 52 * std::numbers::pi / 180;
    // Simpson's rule needs an even number of intervals. The end points weigh 1, odd points 4 and
    // inner even points 2, and the sum is then multiplied by a third of the step, phi / n / 3.
    const int n = 20000;
    double arc = 0;
    for (int i = 0; i <= n; ++i) {
        const double x = phi * i / n, w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
        arc += w * a * (1 - e2) / std::pow(1 - e2 * std::sin(x) * std::sin(x), 1.5);
    }
    arc *= phi / n / 3;  // 5 763 343.550 m

    // Latitude goes in first, but the result has the easting in x and the northing in y.
    const XY p = wgs84_to_cs92({52, 19});
    EXPECT_NEAR(p.x, 500000, 0.001);
    EXPECT_NEAR(p.y, 0.9993 * arc - 5300000, 0.001);  // 459 309.209 m

    // Easting first: east of the central meridian is more than 500 km; north is more.
    const XY warsaw = wgs84_to_cs92({52.2297, 21.0122});
    // The two ranges do not overlap, so swapped axes would fail both. The way back must agree to
    // 1e-9 of a degree, roughly a tenth of a millimetre on the ground.
    EXPECT_GT(warsaw.x, 630000);
    EXPECT_LT(warsaw.x, 645000);
    EXPECT_GT(warsaw.y, 480000);
    EXPECT_LT(warsaw.y, 495000);
    const LatLon back = cs92_to_wgs84(warsaw);
    EXPECT_NEAR(back.lat, 52.2297, 1e-9);
    EXPECT_NEAR(back.lon, 21.0122, 1e-9);
}

TEST(ComparablesPoints, BoxesFromTheEnvelopeOrTheCoordinates) {
    using namespace txexport::test;
    // Rect lists minx, miny, maxx, maxy, while Box lists minx, maxx, miny, maxy. The same
    // rectangle is therefore {10, 20, 30, 50} here and {10, 30, 20, 50} in the expected boxes.
    const Rect r{10, 20, 30, 50};
    // Without an envelope the box has to be gathered from the coordinates, over all parts: squares
    // spanning 0 to 1 and 5 to 7 in x, 0 to 1 and -3 to -1 in y, give {0, 7, -3, 1}. A point gives
    // a box of no size, which is still a box, whereas an empty or truncated geometry gives none.
    struct Case {
        std::string name, blob;
        std::optional<Box> box;
    } cases[] = {
        {"envelope", rect_blob(r, true), Box{10, 30, 20, 50}},
        {"no envelope", rect_blob(r, false), Box{10, 30, 20, 50}},
        {"big-endian multipolygon, no envelope",
         gpkg(Wkb(false).order().u32(6).u32(2).raw(Wkb(false).polygon({square(0, 0, 1)}).bytes())
                  .raw(Wkb(false).polygon({square(5, -3, 2)}).bytes()).bytes(), 0),
         Box{0, 7, -3, 1}},
        {"point, no envelope", gpkg(Wkb().order().u32(1).f64(7).f64(8).bytes(), 0), Box{7, 7, 8, 8}},
        {"empty flag", gpkg_header(0, true) + Wkb().polygon({}).bytes(), std::nullopt},
        {"cut short", gpkg(Wkb().order().u32(3).u32(1).u32(5).f64(1).bytes(), 0), std::nullopt},
        {"not a GeoPackage blob", "XX\0\x01", std::nullopt},
    };
    for (const auto& c : cases) {
        auto box = geometry_box(c.blob);
        // Both sides must agree on whether there is a box, so after the skip below both can be
        // dereferenced.
        ASSERT_EQ(box.has_value(), c.box.has_value()) << c.name;
        if (!box) continue;
        EXPECT_DOUBLE_EQ(box->minx, c.box->minx) << c.name;
        EXPECT_DOUBLE_EQ(box->maxx, c.box->maxx) << c.name;
        EXPECT_DOUBLE_EQ(box->miny, c.box->miny) << c.name;
        EXPECT_DOUBLE_EQ(box->maxy, c.box->maxy) << c.name;
    }
}

TEST_F(ComparablesEngine, TheSubjectsOwnTransactionsAreLeftOutAndNamed) {
    const std::string own = "146501_1.0001.7";
    Comp flat = premises("L1", "2024-03-10", 500000, 50);
    Comp flat_parcel = dzialka("L1", own);  // the premises' share of the block's parcel
    write_spatial_package(input, {{dzialka("P1", own), around(SX, SY)},
                                  {dzialka("P2", own), around(SX, SY)},  // the same parcel sold again
                                  {dzialka("N1", "146501_1.0001.8"), around(SX + 200, SY)},
                                  {dzialka("N2", "146501_1.0001.9"), around(SX - 300, SY)},
                                  {flat, around(SX + 20, SY)},
                                  {flat_parcel, around(SX, SY)}});
    auto ids = [](const ComparablesResult& r) {
        std::vector<std::string> out;
        for (const auto& c : r.comparables)
            out.push_back(c.txid);
        return out;
    };
    // Land: the parcel's own sales are the subject, not its comparables.
    auto req = request(500);
    req.analysis.group = "niezabudowane";
    req.subject = {own, "", ""};
    ComparablesResult r = find_comparables(req);
    EXPECT_EQ(ids(r), (std::vector<std::string>{"N1", "N2"}));
    EXPECT_EQ(r.own_left_out, (std::vector<std::string>{"P1", "P2"}));
    EXPECT_EQ(own_left_out_text(r.own_left_out), "Pominięto transakcje samej nieruchomości: P1, P2.");
    // A point typed as coordinates has no transaction of its own.
    req.subject = {"", "600000,400000", ""};
    r = find_comparables(req);
    EXPECT_EQ(ids(r), (std::vector<std::string>{"P1", "P2", "N1", "N2"}));
    EXPECT_TRUE(r.own_left_out.empty());
    // Premises: the parcel only places the block, and a flat in it stays comparable.
    req.analysis.group = "lokalowe";
    req.subject = {own, "", ""};
    r = find_comparables(req);
    EXPECT_EQ(ids(r), (std::vector<std::string>{"L1"}));
    EXPECT_TRUE(r.own_left_out.empty());

    // A transaction picked on the map is the subject: the finder leaves it out.
    AnalysisRequest land = req.analysis;
    land.group = "niezabudowane";
    land.place_names = true;
    const AnalysisResult county = run_analysis(land);
    TransactionPoints points(input);
    const ComparablesResult picked = comparables_of(county, points, {{SX + 200, SY}, "transakcja N1", {"N1"}}, 500);
    EXPECT_EQ(ids(picked), (std::vector<std::string>{"P1", "P2", "N2"}));
    EXPECT_EQ(picked.own_left_out, (std::vector<std::string>{"N1"}));
}

// Each comparable's features as its rows store them: the columns a package may
// lack left empty, coded values with their labels, two premises' values joined.
TEST_F(ComparablesEngine, EachComparableCarriesItsFeaturesFromItsRows) {
    std::vector<Placed> rows = layout();
    rows.push_back({premises("D", "2024-06-10", 600000, 30, "rynekWtorny", "1/2", "146501_1.0001.AR_1.12/3.6",
                             "lokalUzytkowy"),
                    Rect{SX + 390, SY + 590, SX + 400, SY + 600}});
    rows.push_back({dzialka("D", "146501_1.0001.12/3"), std::nullopt});
    write_spatial_package(input, rows);
    {
        sql::Db db(input, sql::Db::Mode::ReadWrite);
        db.exec("ALTER TABLE transakcje_lokale ADD COLUMN lok_liczba_izb INTEGER");
        db.exec("ALTER TABLE transakcje_lokale ADD COLUMN lok_nr_kond TEXT");
        db.exec("ALTER TABLE transakcje_lokale ADD COLUMN nier_prawo TEXT");
        db.exec("UPDATE transakcje_lokale SET lok_liczba_izb = 3, lok_nr_kond = '2', nier_prawo = 'wlasnosc' "
                "WHERE tran_lokalny_id_iip = 'A'");
        db.exec("UPDATE transakcje_lokale SET lok_liczba_izb = gid, lok_nr_kond = 'parter' "
                "WHERE tran_lokalny_id_iip = 'D'");
    }
    const ComparablesResult r = find_comparables(request());
    auto of = [&](const std::string& txid) {
        auto it = std::find_if(r.comparables.begin(), r.comparables.end(),
                               [&](const Comparable& c) { return c.txid == txid; });
        EXPECT_NE(it, r.comparables.end()) << txid;
        return it == r.comparables.end() ? TransactionFeatures{} : it->features;
    };
    const TransactionFeatures a = of("A"), d = of("D"), f = of("F");
    EXPECT_EQ(a.rooms, "3");
    EXPECT_EQ(a.floor, "2");
    EXPECT_EQ(a.share, "1/1");
    EXPECT_EQ(a.parcel_id, "");
    EXPECT_EQ(a.function, txexport::humanize_coded_value(txexport::Value(std::string_view("lokalMieszkalny"))));
    EXPECT_NE(a.function, "lokalMieszkalny");
    EXPECT_NE(a.market.find("ynek"), std::string::npos) << a.market;
    EXPECT_NE(a.kind, "");
    EXPECT_NE(a.right, "") << "a coded right has a label";
    EXPECT_EQ(f.rooms, "");  // a row without the value
    // D: two premises, its building and its parcel.
    EXPECT_EQ(d.rooms, "5, 11");
    EXPECT_EQ(d.floor, "parter");
    EXPECT_EQ(d.share, "1/1, 1/2");
    EXPECT_EQ(d.parcel_id, "146501_1.0001.12/3");
    EXPECT_NE(d.function.find(", "), std::string::npos) << d.function;
}

// The valuer's hand on the list: one added from outside the radius, one
// unticked; the figures follow the ticked set, and a wrong choice is refused.
TEST_F(ComparablesEngine, AddedAndUntickedComparablesChangeTheFigures) {
    write_spatial_package(input, layout());
    TransactionPoints points(input);
    auto req = request();
    req.analysis.place_names = true;
    const AnalysisResult county = run_analysis(req.analysis);
    ComparablesFinder finder(county, points);
    ComparablesResult r = finder.find({{SX, SY}, "punkt"}, 1000);
    ASSERT_EQ(r.comparables.size(), 5u);  // W, F, A, D, B

    finder.add(r, "C");  // 1000,5 m east, 10 400 zł/m²
    ASSERT_EQ(r.comparables.size(), 6u);
    const Comparable& c = r.comparables.back();
    EXPECT_EQ(c.txid, "C");
    EXPECT_TRUE(c.added);
    EXPECT_NEAR(c.distance, 1000.5, 1e-6);
    EXPECT_EQ(c.features.share, "1/1");
    EXPECT_EQ(r.unit_price->n, 6);

    set_ticked(r, 0, false, "  inny standard ");  // W, the dearest
    EXPECT_EQ(ticked_count(r), 5u);
    ASSERT_EQ(hand_exclusions(r).size(), 1u);
    EXPECT_EQ(hand_exclusions(r)[0].txid, "W");
    EXPECT_EQ(hand_exclusions(r)[0].reason, "inny standard");
    // F 9 000, A 10 000, D 12 000, B 11 000, C 10 400.
    EXPECT_DOUBLE_EQ(r.unit_price->median, 10400);
    EXPECT_DOUBLE_EQ(r.unit_price->mean, (9000 + 10000 + 12000 + 11000 + 10400) / 5.0);
    EXPECT_EQ(hand_exclusions_text(r), "Pominięte przez rzeczoznawcę: 1 (W) – inny standard");
    set_ticked(r, 0, true);
    EXPECT_TRUE(hand_exclusions(r).empty());
    EXPECT_EQ(r.unit_price->n, 6);
    for (std::size_t i = 0; i < r.comparables.size(); ++i)
        set_ticked(r, i, false, "x");
    EXPECT_FALSE(r.unit_price);

    for (const char* txid : {"C", "A"})
        EXPECT_NE(testfix::error_of([&] { finder.add(r, txid); }).find("jest już wśród porównywalnych"),
                  std::string::npos);
    EXPECT_NE(testfix::error_of([&] { finder.add(r, "G"); }).find("nie ma w analizowanym zbiorze"), std::string::npos);
    EXPECT_NE(testfix::error_of([&] { finder.add(r, "E"); }).find("nie ma położenia na mapie"), std::string::npos);
}
