/*
 * Writes workbooks from the sample statistics and reads them back with openpyxl, so cells are
 * judged as another program sees them. read_back() runs a Python script and reshapes its JSON into
 * titles and rows of value and type pairs, the same shape that the small builders s, n and R give
 * the expected data. Further tests cover text that XML cannot hold, a failed write and rounding.
 */
#include "reports/stats_xlsx.hpp"

#include "stats_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using namespace meridora;
using namespace meridora::reports;
using meridora::reports_test::sample_outputs;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each sheet as its title and its rows of [value, openpyxl type], read by openpyxl.
json read_back(const fs::path& xlsx) {
    std::string out;
    int rc = testkit::run_command("/usr/bin/python3 '" + std::string(MERIDORA_XLSX_DUMP) + "' '" +
                                      xlsx.string() + "'",
                                  &out);
    // A failed script is recorded with its output here; the parse below then throws if that output
    // is not JSON.
    EXPECT_EQ(rc, 0) << out;
    json sheets = json::array();
    for (const auto& ws : json::parse(out)) {
        json rows = json::array();
        for (const auto& row : ws["rows"]) {
            json cells = json::array();
            for (const auto& c : row) cells.push_back(json::array({c["v"], c["t"]}));
            rows.push_back(cells);
        }
        sheets.push_back({{"title", ws["title"]}, {"rows", rows}});
    }
    return sheets;
}

json s(const char* text) { return json::array({text, "s"}); }
// The JSON library compares numbers by value, so n(6) equals a 6 that the script printed as an
// integer.
json n(double value) { return json::array({value, "n"}); }
// openpyxl reports an empty cell as None with the number type.
const json EMPTY = json::array({nullptr, "n"});

template <class... Cells>
json R(Cells... cells) {
    // json::array is needed: in a plain braced list, pairs that begin with a string, as s() makes
    // them, would be taken for the keys and values of an object.
    return json::array({cells...});
}

}  // namespace

// The summary sheet comes first, then one sheet per group in the order of the outputs. Years and
// months are stored as text, counts and sums as numbers. Short rows of a group sheet are filled
// with EMPTY up to its three columns.
TEST(StatsXlsx, SheetsCellsAndTypesReadBack) {
    testkit::TempDir tmp;
    auto outputs = sample_outputs();
    write_stats_xlsx((tmp / "s.xlsx").string(), outputs);
    json got = read_back(tmp / "s.xlsx");

    const std::string p0 = outputs[0].path, p1 = outputs[1].path, p2 = outputs[2].path;
    const json header3 = R(s("Rok"), s("Liczba transakcji"), s("Łączna cena transakcji"));
    const json expected = {
        {{"title", "Podsumowanie"},
         {"rows",
          {R(s("Grupa"), s("Plik"), s("Okres transakcji"), s("Liczba transakcji"), s("Suma cen transakcji")),
           R(s("Niezabudowane"), s(p0.c_str()), s("2023-11-01 - 2024-01"), n(6), n(250000.5 + 1e16)),
           R(s("Zabudowane bez lokali"), s(p1.c_str()), s("2024-02-01 - 2024-02"), n(4), n(1234567.89)),
           R(s("Lokalowe"), s(p2.c_str()), s("Brak danych w wybranym zakresie"), n(0), n(0))}}},
        {{"title", "Niezabudowane"},
         {"rows",
          {R(s("Grupa"), s("Niezabudowane"), EMPTY),
           R(s("Plik"), s(p0.c_str()), EMPTY),
           R(s("Okres transakcji"), s("2023-11-01 - 2024-01"), EMPTY),
           R(s("Liczba transakcji"), n(6), EMPTY),
           R(s("Suma cen transakcji"), n(250000.5 + 1e16), EMPTY),
           R(EMPTY, EMPTY, EMPTY),
           header3,
           R(s("2023"), n(3), n(250000.5)),
           R(s("2024"), n(3), n(1e16)),
           R(EMPTY, EMPTY, EMPTY),
           R(s("Miesiąc"), s("Liczba transakcji"), s("Łączna cena transakcji")),
           R(s("2023-11"), n(1), n(250000)),
           R(s("2023-12"), n(2), n(0.5)),
           R(s("2024-01"), n(3), n(1e16))}}},
        {{"title", "Zabudowane bez lokali"},
         {"rows",
          {R(s("Grupa"), s("Zabudowane bez lokali"), EMPTY),
           R(s("Plik"), s(p1.c_str()), EMPTY),
           R(s("Okres transakcji"), s("2024-02-01 - 2024-02"), EMPTY),
           R(s("Liczba transakcji"), n(4), EMPTY),
           R(s("Suma cen transakcji"), n(1234567.89), EMPTY),
           R(EMPTY, EMPTY, EMPTY),
           header3,
           R(s("2024"), n(4), n(1234567.89)),
           R(EMPTY, EMPTY, EMPTY),
           R(s("Miesiąc"), s("Liczba transakcji"), s("Łączna cena transakcji")),
           R(s("2024-02"), n(4), n(1234567.89))}}},
        // No months in range: the year header, an empty row, the month header, nothing more.
        {{"title", "Lokalowe"},
         {"rows",
          {R(s("Grupa"), s("Lokalowe"), EMPTY),
           R(s("Plik"), s(p2.c_str()), EMPTY),
           R(s("Okres transakcji"), s("Brak danych w wybranym zakresie"), EMPTY),
           R(s("Liczba transakcji"), n(0), EMPTY),
           R(s("Suma cen transakcji"), n(0), EMPTY),
           R(EMPTY, EMPTY, EMPTY),
           header3,
           R(EMPTY, EMPTY, EMPTY),
           R(s("Miesiąc"), s("Liczba transakcji"), s("Łączna cena transakcji"))}}},
    };
    EXPECT_EQ(got, expected) << got.dump(1);
}

TEST(StatsXlsx, TextsThatXmlCannotHoldAndNonFinitePricesStillGiveAReadableWorkbook) {
    testkit::TempDir tmp;
    auto outputs = sample_outputs();
    // FF becomes U+FFFD, the control byte 01 and the noncharacters U+FFFE and U+FFFF are dropped,
    // and the tab stays because XML allows it.
    outputs[0].path = "/dane/\xff\x01x\xEF\xBF\xBE\xEF\xBF\xBFy\tz.gpkg";
    outputs[0].stats.total_price = std::numeric_limits<double>::infinity();
    outputs[0].stats.monthly_rows[0].sum_price = std::numeric_limits<double>::quiet_NaN();
    write_stats_xlsx((tmp / "s.xlsx").string(), outputs);
    json got = read_back(tmp / "s.xlsx");
    EXPECT_EQ(got[0]["rows"][1][1], s("/dane/\xEF\xBF\xBDxy\tz.gpkg"));
    EXPECT_EQ(got[0]["rows"][1][4], EMPTY);
    // Row index 11 is the first month: five rows of group data, a blank, the year header, two
    // years, a blank and the month header come before it. The NaN leaves an empty cell, and the
    // next month keeps its value.
    EXPECT_EQ(got[1]["rows"][11][2], EMPTY);
    EXPECT_EQ(got[1]["rows"][12][2], n(0.5));
}

TEST(StatsXlsx, FailureKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "s.xlsx", "earlier");
    auto outputs = sample_outputs();
    outputs.push_back(outputs[0]);  // a second sheet of the same name cannot be added
    // The writer has to fail before it touches the target, so the old bytes stay and the folder
    // still holds one entry.
    EXPECT_THROW(write_stats_xlsx((tmp / "s.xlsx").string(), outputs), std::runtime_error);
    EXPECT_EQ(testkit::read_file(tmp / "s.xlsx"), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Every reader parses the stored amount as the grosz value itself (the library
// writes 16 significant digits, which parse back to that same double).
TEST(StatsXlsx, MoneyIsWrittenToTheGrosz) {
    testkit::TempDir tmp;
    auto outputs = sample_outputs();
    outputs[1].stats.total_price = 80264909.43 + 3e-8;  // read back as 80264909.43000004 before
    write_stats_xlsx((tmp / "s.xlsx").string(), outputs);
    // Row 2 of the summary is the second group and column 4 its total, counted from zero.
    EXPECT_EQ(read_back(tmp / "s.xlsx")[0]["rows"][2][4], n(80264909.43));
}
