// Comparables on the command line and in its files: bad input refused before
// anything is written, the empty result, and the table read back as users will.

#include "market/spatial_fixture.hpp"
#include "market/comparables.hpp"
#include "market/points_index.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace meridora;
using namespace meridora::market;
using namespace meridora::market::test;
namespace fs = std::filesystem;

namespace {

// Five premises within 1 km of (600 000, 400 000), one outside, one without a geometry.
std::vector<Placed> layout() {
    // The address carries two characters a CSV must guard: the semicolon, which is its delimiter,
    // and the double quote. The outputs write the semicolons as commas, so the quotes remain to
    // test the quoting.
    Comp semicolon = premises("S", "2024-02-10", 450000, 50);
    semicolon.values["lok_adres"] = std::string("Miejscowość: Warszawa; Ulica: Długa \"Pod Lipą\"; Nr: 5");
    // Distances from the middle are A 300 m, S 400, B 1000, C 1000.5, D 700 and F 10; E has no
    // place. B lies on the very edge of a 1 km radius and C half a metre past it. The unit prices
    // are A 10 000, S 9000, B 11 000, C 10 400, D 12 000, E 10 200 and F 10 600.
    return {
        {premises("A", "2024-03-10", 500000, 50), around(SX + 300, SY)},
        {semicolon, around(SX - 400, SY)},
        {premises("B", "2024-04-10", 550000, 50), around(SX, SY + 1000)},
        {premises("C", "2024-05-10", 520000, 50), around(SX + 1000.5, SY)},
        {premises("D", "2024-06-10", 600000, 50), around(SX, SY - 700)},
        {premises("E", "2024-07-10", 510000, 50), std::nullopt},
        {premises("F", "2024-08-10", 530000, 50), around(SX + 10, SY)},
    };
}

// Members are made in the order written, and the later ones build on tmp, so tmp has to stay
// first. Google Test makes a new object for each test, so no test sees the files of another.
struct Package : ::testing::Test {
    testkit::TempDir tmp;
    testkit::EnvVar xdg{testkit::USER_DATA_ENV, (tmp / "xdg").c_str()};
    std::string input = (tmp / "1465_transakcje_ceny.gpkg").string();
    // All four output files at once, so that a single run shows whether each of them was written
    // or none was.
    std::string outputs = "--comparables-json '" + (tmp / "c.json").string() + "' --comparables-csv '" +
                          (tmp / "c.csv").string() + "' --comparables-xlsx '" + (tmp / "c.xlsx").string() +
                          "' --comparables-pdf '" + (tmp / "c.pdf").string() + "'";
    testkit::ProgramRun run(const std::string& args) {
        return testkit::run_meridora("--input '" + input + "' " + args, tmp);
    }
    // The comparables sheet as openpyxl reads it: rows of cell values.
    nlohmann::json sheet_rows() {
        // Needs c.xlsx from an earlier run with the outputs. default=str turns dates into text, as
        // JSON has no type for them, and an empty cell becomes null. The status is checked with
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        std::string out;
        EXPECT_EQ(testkit::run_command(
                      "/usr/bin/python3 -c 'import json, sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1])"
                      "[\"Porównywalne\"]; print(json.dumps([[c.value for c in r] for r in ws.iter_rows()], "
                      "default=str))' '" + (tmp / "c.xlsx").string() + "'",
                      &out),
                  0);
        return nlohmann::json::parse(out);
    }
};

}  // namespace

using ComparablesCli = Package;

// Four kinds of refusal are tried: bad option values, an output path that would replace the input,
// a package without geometry, and a filter without its command.
TEST_F(ComparablesCli, BadInputEndsWithStatusOneAndNothingWritten) {
    write_spatial_package(input, layout());
    const std::string bare = (tmp / "2222_transakcje_ceny.gpkg").string();
    write_market_package(bare, {premises("A", "2024-03-10", 500000, 50)});
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--comparables lokalowe --near-xy 100,100", "leży poza Polską"},
        {"--comparables lokalowe --near-wgs84 48.8566,2.3522", "leży poza Polską"},
        {"--comparables lokalowe --near-xy 600000,400000 --radius 0", "Promień musi być dodatnią liczbą metrów"},
        {"--comparables lokalowe --near-xy 600000,400000 --radius=-5", "Promień musi być dodatnią liczbą metrów"},
        {"--comparables lokalowe --near-xy abc", "Nieprawidłowe współrzędne w opcji --near-xy: abc"},
        {"--comparables lokalowe --near-wgs84 52.2", "Nieprawidłowe współrzędne w opcji --near-wgs84: 52.2"},
        {"--comparables lokalowe", "Podaj dokładnie jedno położenie"},
        {"--comparables garaze --near-xy 600000,400000", "Nieznana grupa transakcji: garaze"},
        {"--comparables lokalowe --near-xy 600000,400000 --market hurtowy", "Nieznany rynek: hurtowy"},
        {"--comparables lokalowe --near-xy 600000,400000 --comparables-svg x.svg", "comparables-svg"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args + " " + outputs);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        for (const char* f : {"c.json", "c.csv", "c.xlsx", "c.pdf"})
            EXPECT_FALSE(fs::exists(tmp / f)) << c.args << ": " << f;
    }
    // The JSON path is good and the CSV path is the input itself. The absence of c.json shows that
    // the paths are checked before the first file is written.
    auto r = run("--comparables lokalowe --near-xy 600000,400000 --comparables-json '" + (tmp / "c.json").string() +
                 "' --comparables-csv '" + input + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zastąpiłby plik wejściowy"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp / "c.json"));

    r = testkit::run_meridora("--input '" + bare + "' --comparables lokalowe --near-xy 600000,400000 " + outputs, tmp);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(NO_GEOMETRY_TEXT), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp / "c.json"));

    // A filter needs one of the two commands it serves.
    r = run("--market wtorny");
    // Status 2 is for options that do not fit together, status 1 for a well-formed command whose
    // values or data are refused.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("opcja --market wymaga opcji --analysis albo --comparables"), std::string::npos) << r.err;
}

// An empty result is an answer here and not an error, and all four files are written. This differs
// from --analysis, where filters that leave no transaction end with status 1.
TEST_F(ComparablesCli, NothingWithinTheRadiusIsStatusZeroWithEmptyTables) {
    write_spatial_package(input, layout());
    auto r = run("--comparables lokalowe --from 2024-01 --near-xy 650000,450000 --radius 50 " + outputs);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("W promieniu 50 m od położenia nie ma żadnej transakcji z wybranego zbioru.\n"
                         "Najbliższa transakcja zbioru leży 70 007 m od położenia.\n"),  // C, 48 999,5 m west, 50 km south
              std::string::npos)
        << r.out;
    // Five line ends are expected below: the heading row, the empty row, the source, the time and
    // the correction. A row of zeros in place of an empty table would make six.
    const std::string csv = testkit::read_file(tmp / "c.csv");
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBFLp.;Odległość [m];", 0), 0u);
    // The header alone, then after an empty row the source, the time and the correction.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5) << csv;
    EXPECT_NE(csv.find("\r\n\r\nPlik źródłowy;1465_transakcje_ceny.gpkg ("), std::string::npos) << csv;
    const auto json = nlohmann::json::parse(testkit::read_file(tmp / "c.json"));
    EXPECT_EQ(json["count"], 0);
    EXPECT_TRUE(json["comparables"].empty());
    EXPECT_TRUE(json["unit_price"].is_null());
    // C is nearest by only 0.35 m: it lies 70 006.79 m away and B hypot(50 000, 49 000) = 70
    // 007.14 m. Both would print as 70 007 m, so it is the tolerance here that tells them apart.
    EXPECT_NEAR(json["nearest_distance"].get<double>(), std::hypot(48999.5, 50000), 1e-6);
    EXPECT_EQ(json["trend"]["n"], 7);
    EXPECT_EQ(sheet_rows().size(), 1u);
    std::string text;
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + (tmp / "c.pdf").string() + "' -", &text), 0);
    EXPECT_NE(text.find("W promieniu 50 m od położenia nie ma żadnej transakcji"), std::string::npos) << text;
}

TEST_F(ComparablesCli, TheFilesHoldTheComparablesByDistanceWithTheCountyTrend) {
    write_spatial_package(input, layout());
    auto r = run("--comparables lokalowe --from 2024-01 --near-xy 600000,400000 " + outputs);
    ASSERT_EQ(r.status, 0) << r.err;
    // No --radius is given, so the 1 000 m is the default.
    EXPECT_NE(r.out.find("Położenie: punkt X = 600000,0, Y = 400000,0 (EPSG:2180), promień 1 000 m"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(", bez geometrii 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Znaleziono transakcji porównywalnych: 5\n"), std::string::npos) << r.out;
    // Sorted, the five unit prices are 9000, 10 000, 10 600, 11 000 and 12 000; the middle one
    // belongs to F.
    EXPECT_NE(r.out.find("Ceny porównywalnych: mediana 10 600,00 zł/m²"), std::string::npos) << r.out;

    const auto json = nlohmann::json::parse(testkit::read_file(tmp / "c.json"));
    EXPECT_DOUBLE_EQ(json["subject"]["x"].get<double>(), SX);
    EXPECT_DOUBLE_EQ(json["subject"]["y"].get<double>(), SY);
    EXPECT_DOUBLE_EQ(json["radius"].get<double>(), 1000);
    EXPECT_EQ(json["count"], 5);
    EXPECT_EQ(json["excluded"]["no_geometry"], 1);
    EXPECT_EQ(json["trend"]["n"], 7);  // the county set, E without geometry too, not the five
    EXPECT_EQ(json["source"]["file"], "1465_transakcje_ceny.gpkg");
    EXPECT_EQ(json["source"]["size"], fs::file_size(input));
    // Without --trend-correction the correction follows the significance of the trend, so the two
    // flags are compared with each other and not with a fixed value.
    EXPECT_EQ(json["trend_correction"]["applied"], json["trend"]["significant"]);
    EXPECT_TRUE(json["subject"]["own_transactions_left_out"].empty());
    EXPECT_EQ(json["unit_price"]["n"], 5);
    std::vector<std::string> ids;
    for (const auto& c : json["comparables"])
        ids.push_back(c["txid"]);
    // By distance: 10, 300, 400, 700 and 1000 m. B at exactly 1000 m is in, so the radius includes
    // its edge; C at 1000.5 m is out.
    EXPECT_EQ(ids, (std::vector<std::string>{"F", "A", "S", "D", "B"}));
    const auto& first = json["comparables"][0];
    for (const char* key : {"txid", "distance", "date", "group", "price", "area", "unit_price",
                            "corrected_unit_price", "corrected", "gmina", "obreb", "address", "rooms", "floor",
                            "function", "market", "right", "share", "kind", "parcel_id"})
        EXPECT_TRUE(first.contains(key)) << key;
    EXPECT_EQ(first["share"], "1/1");
    EXPECT_FALSE(first["function"].get<std::string>().empty());
    EXPECT_NE(first["function"], "lokalMieszkalny");  // its label, not its code
    EXPECT_DOUBLE_EQ(first["distance"].get<double>(), 10);
    EXPECT_EQ(json["comparables"][2]["address"], "Miejscowość: Warszawa, Ulica: Długa \"Pod Lipą\", Nr: 5");

    // The CSV quotes the address with its quote doubled; one line per comparable.
    const std::string csv = testkit::read_file(tmp / "c.csv");
    // 6 is the heading row with the five comparables; 4 is the empty row and the three closing
    // lines, the same as under an empty table.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6 + 4) << csv;
    EXPECT_NE(csv.find("\r\n1;10,00;F;2024-08-10;lokalowe;"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";Skorygowana trendem;Liczba izb;Kondygnacja;Funkcja lokalu;Rynek;Prawo;Udział;"
                       "Rodzaj transakcji;Identyfikator działki;Uwzględniona;Powód pominięcia\r\n"),
              std::string::npos)
        << csv;
    // The quotes inside the address are doubled and the whole cell is put in quotes, so a reader
    // gets one cell back. The price, the area and 450 000 / 50 = 9000 follow with decimal commas
    // and no grouping.
    EXPECT_NE(csv.find(";\"Miejscowość: Warszawa, Ulica: Długa \"\"Pod Lipą\"\", Nr: 5\";450000,00;50,00;9000,00;"),
              std::string::npos)
        << csv;

    const auto rows = sheet_rows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][1], "Odległość [m]");
    EXPECT_EQ(rows[1][2], "F");
    EXPECT_DOUBLE_EQ(rows[1][1].get<double>(), 10);
    EXPECT_EQ(rows[5][2], "B");
    EXPECT_EQ(rows[0][18], "Udział");
    EXPECT_EQ(rows[1][18], "1/1");
    EXPECT_DOUBLE_EQ(rows[5][1].get<double>(), 1000);

    // The report: the trend used, and the table numbered as the map's dots.
    std::string text;
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + (tmp / "c.pdf").string() + "' -", &text), 0);
    // The tail of S's address is enough: it is found whether or not the cell breaks earlier. The
    // page count is fixed too, so a table that runs on to a third page fails.
    for (const char* expected : {"Transakcje porównywalne", "Promień", "1 000 m", "Korekta cen na datę wyceny",
                                 "Plik źródłowy: 1465_transakcje_ceny.gpkg",
                                 "Pominięte: bez geometrii", "Mapa: położenie, promień 1 000 m",
                                 "Lipą\", Nr: 5", "Cechy transakcji porównywalnych", "Udział", "Strona 2 z 2"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // Each search starts where the last match was found, so the lines have to come in this order.
    // Their numbers 1, 2 and 5 are places in the table by distance.
    std::size_t at = 0;
    for (const char* line : {"1   10,0   2024-08-10", "2   300,0   2024-03-10", "5   1000,0   2024-04-10"}) {
        const std::string wanted = line;
        std::string squeezed;  // the columns' spacing varies with the layout: compare with single spaces
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == ' ' && i > 0 && text[i - 1] == ' ')) squeezed += text[i];
        // The wanted line has runs of spaces as well and must go through the same squeezing, or it
        // could not match.
        std::string w;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (!(wanted[i] == ' ' && i > 0 && wanted[i - 1] == ' ')) w += wanted[i];
        const auto pos = squeezed.find(w, at);
        EXPECT_NE(pos, std::string::npos) << w << "\n" << squeezed;
        if (pos != std::string::npos) at = pos;
    }
}

TEST_F(ComparablesCli, AParcelOfThePackageIsNotItsOwnComparable) {
    // The subject is named by its parcel, and the sale of that parcel lies at distance 0. If it
    // stayed in, it would head the table, and the property's own price would count among the
    // prices it is compared with.
    Comp own{"transakcje_dzialki", "OWN", {}, std::nullopt};
    own.values = {{"dok_data", std::string("2024-03-01")}, {"tran_cena_brutto", 200000.0},
                  {"dzi_id_dzialki", std::string("146501_1.0001.7")}, {"dzi_pow_ewid", 1000.0}};
    // Both copies keep the date, price and area of own and differ in txid, parcel number and
    // place. At 150 m and 400 m they are within the radius of 500 m, so both must stay when OWN is
    // left out.
    Comp near = own, far = own;
    near.txid = "NEAR";
    near.values["dzi_id_dzialki"] = std::string("146501_1.0001.8");
    far.txid = "FAR";
    far.values["dzi_id_dzialki"] = std::string("146501_1.0001.9");
    write_spatial_package(input, {{own, around(SX, SY)}, {near, around(SX + 150, SY)}, {far, around(SX, SY - 400)}});
    auto r = run("--comparables niezabudowane --from 2024-01 --near 146501_1.0001.7 --radius 500 " + outputs);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Pominięto transakcję samej nieruchomości: OWN.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Znaleziono transakcji porównywalnych: 2\n"), std::string::npos) << r.out;
    const auto json = nlohmann::json::parse(testkit::read_file(tmp / "c.json"));
    EXPECT_EQ(json["subject"]["own_transactions_left_out"], nlohmann::json({"OWN"}));
    std::vector<std::string> ids;
    for (const auto& c : json["comparables"])
        ids.push_back(c["txid"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"NEAR", "FAR"}));
    std::string text;
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + (tmp / "c.pdf").string() + "' -", &text), 0);
    EXPECT_NE(text.find("Pominięto transakcję samej nieruchomości: OWN."), std::string::npos) << text;
}

// A premises point one byte short gives no place and a cut polygon is mended:
// the outputs say so beside the premises without any geometry.
TEST_F(ComparablesCli, DefectivePointsAreCountedInEveryOutput) {
    using namespace txexport::test;
    std::vector<Placed> rows = layout();
    // The bytes are the byte order, the type 1 for a point, then x and y. Cut by one byte, y has
    // only seven of its eight bytes, so the point has no full position.
    const std::string point = gpkg(Wkb().order().u32(1).f64(SX + 20).f64(SY).bytes(), 0);
    const std::string mended = rect_blob(around(SX - 20, SY), false);
    rows.push_back({premises("U", "2024-09-10", 500000, 50), around(SX + 20, SY), true, point.substr(0, point.size() - 1)});
    // A closed ring ends on the point it began with, so the coordinate the cut spoils can still be
    // found in the ring's first point.
    rows.push_back({premises("M", "2024-10-10", 500000, 50), around(SX - 20, SY), false, mended.substr(0, mended.size() - 1)});
    write_spatial_package(input, rows);
    auto r = run("--comparables lokalowe --from 2024-01 --near-xy 600000,400000 " + outputs);
    ASSERT_EQ(r.status, 0) << r.err;
    // U appears in two counts: with E among the two without geometry, and as the one damaged. M
    // keeps its place and counts as mended, which makes the five of the layout six.
    EXPECT_NE(r.out.find(", bez geometrii 2; uszkodzona geometria: 1; naprawiona geometria: 1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Znaleziono transakcji porównywalnych: 6\n"), std::string::npos) << r.out;
    const auto json = nlohmann::json::parse(testkit::read_file(tmp / "c.json"));
    EXPECT_EQ(json["excluded"]["no_geometry"], 2);
    EXPECT_EQ(json["unreadable_geometry"], 1);
    EXPECT_EQ(json["repaired_geometry"], 1);
    std::string text;
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + (tmp / "c.pdf").string() + "' -", &text), 0);
    for (const char* expected : {"Uszkodzona geometria", "Naprawiona geometria"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// The valuer's own choice from the command line: the reasons go into every file
// and the figures are those of the ticked set alone.
TEST_F(ComparablesCli, ComparablesExcludedByHandWithTheirReasons) {
    write_spatial_package(input, layout());
    const std::string base = "--comparables lokalowe --from 2024-01 --near-xy 600000,400000 ";
    // The first three cases give --exclude and --exclude-reason in unequal numbers and end with
    // status 2. In the last the pair is complete, but C lies at 1000.5 m, outside the table, so
    // there is nothing to leave out: status 1.
    struct Case {
        std::string args, message;
        int status;
    } cases[] = {
        {"--exclude F", "każda opcja --exclude wymaga jednej opcji --exclude-reason z powodem (podano --exclude: 1, "
                        "--exclude-reason: 0)", 2},
        {"--exclude F --exclude-reason a --exclude-reason b", "(podano --exclude: 1, --exclude-reason: 2)", 2},
        {"--exclude-reason 'inny standard'", "(podano --exclude: 0, --exclude-reason: 1)", 2},
        {"--exclude C --exclude-reason daleko", "Transakcji C do pominięcia (--exclude) nie ma wśród", 1},
    };
    for (const auto& c : cases) {
        auto r = run(base + c.args + " " + outputs);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        for (const char* f : {"c.json", "c.csv", "c.xlsx", "c.pdf"})
            EXPECT_FALSE(fs::exists(tmp / f)) << c.args << ": " << f;
    }

    // F (10 600 zł/m²) and D (12 000) out: A, S and B give 10 000, 9 000 and 11 000.
    auto r = run(base + "--exclude F --exclude-reason 'inny standard' --exclude D --exclude-reason "
                        "'sprzedaż rodzinna' " + outputs);
    ASSERT_EQ(r.status, 0) << r.err;
    // The numbers 1 and 4 are places in the full table: leaving F out does not renumber D.
    EXPECT_NE(r.out.find("Pominięte przez rzeczoznawcę: 1 (F) – inny standard; 4 (D) – sprzedaż rodzinna\n"
                         "Uwzględnione: 3\n"),
              std::string::npos)
        << r.out;
    // Of 9000, 10 000 and 11 000 the median is 10 000, and the quartiles lie halfway to the
    // neighbours, at 9500 and 10 500. With all five sales the median would be 10 600.
    EXPECT_NE(r.out.find("Ceny porównywalnych: mediana 10 000,00 zł/m², kwartyle: 9 500,00 zł/m² – 10 500,00 zł/m²"),
              std::string::npos)
        << r.out;
    const auto json = nlohmann::json::parse(testkit::read_file(tmp / "c.json"));
    EXPECT_EQ(json["excluded_by_hand"], nlohmann::json::parse(R"([{"txid": "F", "reason": "inny standard"},
                                                                   {"txid": "D", "reason": "sprzedaż rodzinna"}])"));
    // count is the whole table and ticked the part the figures are made from: 5 - 2 = 3, the same
    // as n in unit_price.
    EXPECT_EQ(json["count"], 5);
    EXPECT_EQ(json["ticked"], 3);
    EXPECT_EQ(json["unit_price"]["n"], 3);
    EXPECT_DOUBLE_EQ(json["unit_price"]["median"].get<double>(), 10000);
    EXPECT_DOUBLE_EQ(json["unit_price"]["mean"].get<double>(), 10000);
    EXPECT_EQ(json["comparables"][0]["ticked"], false);
    EXPECT_EQ(json["comparables"][0]["reason"], "inny standard");
    EXPECT_EQ(json["comparables"][1]["ticked"], true);
    // A comparable that is kept has no reason member at all, not an empty one.
    EXPECT_FALSE(json["comparables"][1].contains("reason"));

    const std::string csv = testkit::read_file(tmp / "c.csv");
    EXPECT_NE(csv.find(";Uwzględniona;Powód pominięcia\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";nie;inny standard\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";nie;sprzedaż rodzinna\r\n"), std::string::npos) << csv;
    const auto rows = sheet_rows();
    ASSERT_EQ(rows.size(), 6u);
    // The reason is the last column and the mark of use the one before it, so both are found from
    // the end of the heading row. Row 1 is F, left out, and row 2 is A, kept.
    const std::size_t reason = rows[0].size() - 1;
    EXPECT_EQ(rows[0][reason], "Powód pominięcia");
    EXPECT_EQ(rows[1][reason], "inny standard");
    EXPECT_EQ(rows[1][reason - 1], "nie");
    EXPECT_EQ(rows[2][reason - 1], "tak");
    std::string text;
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + (tmp / "c.pdf").string() + "' -", &text), 0);
    for (const char* expected : {"Wybór rzeczoznawcy", "sprzedaż rodzinna", "inny standard", "Uwzględnione w cenach"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// The files are the same whether the points come from the package itself, from
// the index the first run keeps beside it, or from the package again past a
// damaged index.
TEST_F(ComparablesCli, TheSameFilesWithAndWithoutThePointsIndex) {
    write_spatial_package(input, layout());
    const fs::path index = index_beside(input);
    // One run gives one long text: what was printed, the JSON, the CSV and the cells of the
    // workbook. A difference in any of these makes two runs unequal.
    const auto files = [&] {
        auto r = run("--comparables lokalowe --from 2024-01 --near-xy 600000,400000 " + outputs);
        EXPECT_EQ(r.status, 0) << r.err;
        // When the analysis was made differs from run to run; nothing else may.
        static const std::regex moment(R"(\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}(:\d{2})?)");
        // The pattern needs a time after the date, so the dates of the sales, which have none,
        // stay in the comparison.
        return std::regex_replace(r.out + testkit::read_file(tmp / "c.json") + testkit::read_file(tmp / "c.csv") +
                                      sheet_rows().dump(),
                                  moment, "(chwila)");
    };
    // With an index already there, the first run could have read it and not the package.
    ASSERT_FALSE(fs::exists(index));
    const std::string without = files();
    ASSERT_TRUE(fs::is_regular_file(index));
    // The same time after the second run shows that the index was not written again.
    const auto made = fs::last_write_time(index);
    EXPECT_EQ(files(), without) << "read from the index";
    EXPECT_EQ(fs::last_write_time(index), made);
    // The unnamed stream is destroyed at the end of this statement, so its text is in the file
    // before the next run starts.
    std::ofstream(index, std::ios::trunc) << "uszkodzony";
    EXPECT_EQ(files(), without) << "past a damaged index";
    EXPECT_NE(fs::last_write_time(index), made);
}
