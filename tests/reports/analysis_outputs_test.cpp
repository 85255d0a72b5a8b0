// The market analysis outputs read back the way their users open them: JSON
// parsed, CSV by a CSV reader, the workbook by openpyxl (with its chart), the
// PDF through poppler; and the command line's statuses.

#include "reports/analysis_cli.hpp"
#include "reports/analysis_csv.hpp"
#include "reports/analysis_json.hpp"
#include "reports/analysis_pdf.hpp"
#include "reports/analysis_xlsx.hpp"

#include "market/market_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace meridora;
using namespace meridora::reports;
using namespace meridora::market;
using namespace meridora::market::test;
namespace fs = std::filesystem;

namespace {

// Two months, one of them with one transaction (no standard deviation there),
// a trend of 5 zł/m² a day and one transaction without a date.
AnalysisResult worked_result() {
    AnalysisRequest r;
    r.group = "lokalowe";
    r.from_month = "2024-01";
    r.to_month = "2024-12";
    std::vector<Candidate> c = {
        {"B", "2024-01-21", true, 505000, 50, 10100, "Warszawa", "Obręb Ząbki"},
        {"A", "2024-01-01", true, 500000, 50, 10000, "Warszawa", "Obręb Ząbki"},
        {"C", "2024-02-10", true, 510000, 50, 10200, "Warszawa", "Obręb 0002"},
        {"X", "", true, 1, 1, 1, "", ""},
    };
    return analyse_candidates(r, c);
}

std::string python_json(const std::string& script, const std::string& file) {
    std::string out;
    EXPECT_EQ(testkit::run_command("/usr/bin/python3 -c '" + script + "' '" + file + "'", &out), 0);
    return out;
}

}  // namespace

TEST(AnalysisOutputs, JsonHoldsEveryFigureUnrounded) {
    AnalysisResult r = worked_result();
    auto j = nlohmann::json::parse(analysis_json_text(r));
    EXPECT_EQ(j["group"], "lokalowe");
    EXPECT_EQ(j["period"], "month");
    EXPECT_EQ(j["count"], 3);
    EXPECT_EQ(j["excluded"]["no_date"], 1);
    EXPECT_EQ(j["unit_price"]["median"], 10100.0);
    EXPECT_DOUBLE_EQ(j["trend"]["slope_per_month"].get<double>(), 5 * 30.4375);
    EXPECT_DOUBLE_EQ(j["trend"]["percent_per_month"].get<double>(), 100 * 5 * 30.4375 / 10100);
    ASSERT_EQ(j["periods"].size(), 2u);
    EXPECT_EQ(j["periods"][1]["period"], "2024-02");
    EXPECT_TRUE(j["periods"][1]["std"].is_null());
    ASSERT_EQ(j["transactions"].size(), 3u);
    EXPECT_EQ(j["transactions"][0]["txid"], "A");
    EXPECT_NEAR(j["transactions"][0]["corrected_unit_price"].get<double>(), 10200, 1e-6);
    EXPECT_EQ(j["valuation_date"], "2024-02-10");

    // Two transactions cannot make a trend: the member is null.
    AnalysisRequest q;
    q.group = "lokalowe";
    auto two = analyse_candidates(
        q, {{"A", "2024-01-01", true, 1, 1, 1, "", ""}, {"B", "2024-01-02", true, 2, 1, 2, "", ""}});
    EXPECT_TRUE(nlohmann::json::parse(analysis_json_text(two))["trend"].is_null());
}

TEST(AnalysisOutputs, CsvReadsAsPolishNumbersWithATotalRow) {
    testkit::TempDir tmp;
    const std::string path = (tmp / "okresy.csv").string();
    write_analysis_csv(path, worked_result());
    EXPECT_EQ(testkit::read_file(path).substr(0, 3), "\xEF\xBB\xBF");
    const std::string rows = python_json(
        "import csv, json, sys; f = open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\"); "
        "print(json.dumps(list(csv.reader(f, delimiter=\";\"))))",
        path);
    auto j = nlohmann::json::parse(rows);
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[0][0], "Okres");
    EXPECT_EQ(j[1], nlohmann::json({"2024-01", "2", "10050", "10050", "10025", "10075", "10000", "10100",
                                    "70,71067811865476"}));
    EXPECT_EQ(j[2][8], "");  // one transaction: no deviation
    EXPECT_EQ(j[3][0], "Razem");
    EXPECT_EQ(j[3][1], "3");
}

TEST(AnalysisOutputs, WorkbookHasTheThreeSheetsAndANativeScatterWithATrendline) {
    testkit::TempDir tmp;
    const std::string path = (tmp / "analiza.xlsx").string();
    write_analysis_xlsx(path, worked_result());
    std::string out;
    ASSERT_EQ(testkit::run_command("'" MERIDORA_ANALYSIS_XLSX_DUMP "' '" + path + "'", &out), 0);
    auto j = nlohmann::json::parse(out);
    ASSERT_TRUE(j.contains("Podsumowanie") && j.contains("Okresy") && j.contains("Transakcje")) << out;
    const auto& summary = j["Podsumowanie"];
    ASSERT_EQ(summary["charts"].size(), 1u);
    EXPECT_EQ(summary["charts"][0]["type"], "scatterChart");
    EXPECT_EQ(summary["charts"][0]["series"][0]["trendline"], "linear");
    EXPECT_EQ(summary["charts"][0]["series"][0]["x"], "Transakcje!$B$2:$B$4");
    EXPECT_EQ(summary["charts"][0]["series"][0]["y"], "Transakcje!$G$2:$G$4");
    const auto& txs = j["Transakcje"];
    EXPECT_EQ(txs["freeze"], "A2");
    EXPECT_EQ(txs["filter"], "A1:H4");
    EXPECT_EQ(txs["rows"][0][6], "Cena 1m2 lokalu [zł]");
    EXPECT_EQ(txs["rows"][1],
              nlohmann::json({"A", "2024-01-01", "Warszawa", "Obręb Ząbki", 500000, 50, 10000, 10200}));
    EXPECT_EQ(txs["formats"][1][6], "#,##0.00");
    const auto& periods = j["Okresy"];
    EXPECT_EQ(periods["rows"].size(), 4u);
    EXPECT_EQ(periods["rows"][3][0], "Razem");
    EXPECT_EQ(periods["rows"][2][8], nullptr);
}

TEST(AnalysisOutputs, PdfShowsFiguresChartsTableAndFooter) {
    testkit::TempDir tmp;
    const std::string path = (tmp / "analiza.pdf").string();
    AnalysisPdfContext context;
    context.source_name = "1465";
    write_analysis_pdf(path, worked_result(), context);
    std::string text, fonts;
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + path + "' -", &text), 0);
    for (const char* expected : {"Analiza rynku nieruchomości", "Kryteria doboru transakcji", "Mediana",
                                 "10 100,00 zł/m²", "Ceny jednostkowe w czasie", "Rozkład cen jednostkowych",
                                 "2024-02", "Razem", "1465 · Zakres: 2024-01 – 2024-12", "Strona 3 z 3"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    ASSERT_EQ(testkit::run_command("pdffonts '" + path + "'", &fonts), 0);
    EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;  // every font embedded
}

// The program itself: a bad value ends with status 1 and writes nothing; a good run writes all four files.
TEST(AnalysisCli, BadInputEndsWithStatusOneAndNothingWritten) {
    testkit::TempDir tmp;
    testkit::setenv(testkit::USER_DATA_ENV, (tmp / "xdg").string().c_str(), 1);
    const std::string input = (tmp / "9999_transakcje_ceny.gpkg").string();
    write_market_package(input,
                         {premises("A", "2024-01-01", 500000, 50), premises("B", "2024-01-21", 505000, 50),
                          premises("C", "2024-02-10", 510000, 50)});
    const std::string out = "--analysis-json '" + (tmp / "a.json").string() + "' --analysis-csv '" +
                            (tmp / "a.csv").string() + "'";
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--analysis garaze", "Nieznana grupa transakcji: garaze"},
        {"--analysis lokalowe --from 2024-05 --to 2024-01",
         "Data 'od' nie może być późniejsza niż data 'do'."},
        {"--analysis lokalowe --area-min 12x", "Nieprawidłowa liczba w opcji --area-min: 12x."},
        {"--analysis lokalowe --valuation-date 2024-13-01", "Nieprawidłowa data wyceny"},
        {"--analysis lokalowe --market hurtowy", "Nieznany rynek: hurtowy"},
        {"--analysis lokalowe --period week", "Nieznany okres: week"},
        {"--analysis lokalowe --per ground", "tylko w grupie zabudowane_bez_lokali"},
        {"--analysis lokalowe --kind darowizna", "Nieznany rodzaj transakcji: darowizna"},
        {"--analysis lokalowe --price-min 600000", "nie została żadna transakcja"},
        {"--analysis lokalowe --analysis-pdf '" + input + "'", "(--analysis-pdf) zastąpiłby plik wejściowy"},
        {"--analysis lokalowe --analysis-xlsx '" + (tmp / "a.csv").string() + "'",
         "--analysis-csv i --analysis-xlsx"},
        {"--analysis lokalowe --analysis-pdf '" +
             (tmp / "9999_TRANSAKCJE_CENY_transakcje_ceny_lokalowe.gpkg").string() + "'",
         "Dwa pliki wynikowe (plik grupy"},
    };
    for (const auto& c : cases) {
        auto run = testkit::run_meridora("--input '" + input + "' " + c.args + " " + out, tmp);
        EXPECT_EQ(run.status, 1) << c.args << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_FALSE(fs::exists(tmp / "a.json")) << c.args;
        EXPECT_FALSE(fs::exists(tmp / "a.csv")) << c.args;
    }

    auto run = testkit::run_meridora("--input '" + input + "' --analysis lokalowe --to 2024-12 " + out +
                                         " --analysis-xlsx '" + (tmp / "a.xlsx").string() +
                                         "' --analysis-pdf '" + (tmp / "a.pdf").string() + "'",
                                     tmp);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Liczba transakcji: 3\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Mediana: 10 100,00 zł/m², kwartyle: 10 050,00 zł/m² – 10 150,00 zł/m²"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Trend: +152,19 zł/m² na miesiąc (+1,51% na miesiąc), R² = 1,000, n = 3"),
              std::string::npos)
        << run.out;
    for (const char* f : {"a.json", "a.csv", "a.xlsx", "a.pdf"})
        EXPECT_TRUE(fs::exists(tmp / f)) << f;
    testkit::unsetenv(testkit::USER_DATA_ENV);
}
