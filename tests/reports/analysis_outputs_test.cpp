// The market analysis outputs read back the way their users open them: JSON
// parsed, CSV by a CSV reader, the workbook by openpyxl (with its chart), the
// PDF through poppler; and the command line's statuses.

#include "reports/analysis_csv.hpp"
#include "reports/analysis_json.hpp"
#include "reports/analysis_pdf.hpp"
#include "reports/analysis_xlsx.hpp"

#include "core/sqlite.hpp"
#include "core/tx_values.hpp"
#include "market/market_fixture.hpp"
#include "reports/worked_analysis.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

using namespace meridora;
using namespace meridora::reports;
using namespace meridora::market;
using namespace meridora::market::test;
namespace fs = std::filesystem;

namespace {

// The shell gets the script between single quotes, so neither the script nor the path may hold
// one; the scripts quote their own strings with double quotes. A bad status is noted with EXPECT,
// because ASSERT returns without a value and will not compile in a function that returns a string.
std::string python_json(const std::string& script, const std::string& file) {
    std::string out;
    EXPECT_EQ(testkit::run_command("/usr/bin/python3 -c '" + script + "' '" + file + "'", &out), 0);
    return out;
}

}  // namespace

// The worked result holds A, B and C at 10 000, 10 100 and 10 200 zł/m², twenty days apart from
// 2024-01-01 to 2024-02-10. The figures are compared as numbers, so one rounded for display fails
// the close comparisons below.
TEST(AnalysisOutputs, JsonHoldsEveryFigureUnrounded) {
    AnalysisResult r = worked_result();
    auto j = nlohmann::json::parse(analysis_json_text(r));
    EXPECT_EQ(j["group"], "lokalowe");
    EXPECT_EQ(j["period"], "month");
    EXPECT_EQ(j["count"], 3);
    EXPECT_EQ(j["excluded"]["no_date"], 1);
    EXPECT_EQ(j["unit_price"]["median"], 10100.0);
    // Three evenly spaced days: the slope of ln(price) is that of the first and the last.
    const double log_slope = std::log(10200.0 / 10000) / 40;
    // ln(1.02) / 40 is about 0.000495 a day; over 30.4375 days that makes 0.01507, and expm1 turns
    // it into 1.518 % a month. The tolerance leaves no room for a figure cut to two decimals.
    EXPECT_NEAR(j["trend"]["percent_per_month"].get<double>(), 100 * std::expm1(log_slope * 30.4375), 1e-9);
    EXPECT_EQ(j["trend"]["method"], "log_linear");
    const auto ci = j["trend"]["percent_per_month_ci95"];
    ASSERT_EQ(ci.size(), 2u);
    EXPECT_LT(ci[0].get<double>(), j["trend"]["percent_per_month"].get<double>());
    EXPECT_GT(ci[1].get<double>(), j["trend"]["percent_per_month"].get<double>());
    // p is read from the output and the flags are checked against it, so the significant flag, the
    // correction and the corrected price are all tied to the one limit of 0.05 without fixing p
    // itself.
    const double p = j["trend"]["p_value"].get<double>();
    EXPECT_GT(p, 0);
    EXPECT_LT(p, 1);
    EXPECT_EQ(j["trend"]["significant"], p < 0.05);
    EXPECT_EQ(j["trend_correction"]["mode"], "significant");
    EXPECT_EQ(j["trend_correction"]["applied"], p < 0.05);
    // Hand-made candidates come from no file; the time of the analysis is still told.
    EXPECT_EQ(j["source"], nlohmann::json({{"file", ""}, {"size", 0}, {"modified", ""}}));
    EXPECT_EQ(j["made"].get<std::string>().size(), 25u);
    ASSERT_EQ(j["periods"].size(), 2u);
    EXPECT_EQ(j["periods"][1]["period"], "2024-02");
    // C is alone in February, and a sample deviation would divide by n - 1 = 0, so the member is
    // null and not 0.
    EXPECT_TRUE(j["periods"][1]["std"].is_null());
    ASSERT_EQ(j["transactions"].size(), 3u);
    EXPECT_EQ(j["transactions"][0]["txid"], "A");
    EXPECT_EQ(j["transactions"][0]["corrected"], p < 0.05);
    // A is carried 40 days to the valuation date: 10 000 × exp(40 × slope) = 10 000 × 1.02 = 10
    // 200. Without a significant trend the corrected price stays the plain one.
    EXPECT_NEAR(j["transactions"][0]["corrected_unit_price"].get<double>(), p < 0.05 ? 10200 : 10000, 1e-6);
    EXPECT_EQ(j["transactions"][0]["address"], "");
    EXPECT_EQ(j["valuation_date"], "2024-02-10");

    // Two transactions cannot make a trend: the member is null.
    AnalysisRequest q;
    q.group = "lokalowe";
    // A line through two points leaves no residual and no degree of freedom, so there is nothing
    // to work out an interval or a p-value from.
    auto two = analyse_candidates(
        q, {{"A", "2024-01-01", true, 1, 1, 1, "", ""}, {"B", "2024-01-02", true, 2, 1, 2, "", ""}});
    EXPECT_TRUE(nlohmann::json::parse(analysis_json_text(two))["trend"].is_null());
}

TEST(AnalysisOutputs, CsvReadsAsPolishNumbersWithATotalRow) {
    testkit::TempDir tmp;
    const std::string path = (tmp / "okresy.csv").string();
    write_analysis_csv(path, worked_result());
    // The byte order mark is looked for in the raw file, because the utf-8-sig decoding below
    // drops it before the csv module sees the first cell.
    EXPECT_EQ(testkit::read_file(path).substr(0, 3), "\xEF\xBB\xBF");
    const std::string rows = python_json(
        "import csv, json, sys; f = open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\"); "
        "print(json.dumps(list(csv.reader(f, delimiter=\";\"))))",
        path);
    // The rows are the headings, two months, the total, an empty row and three closing rows. The
    // indexes below count on this layout and move when a row is added.
    auto j = nlohmann::json::parse(rows);
    // The table, then after an empty row the source, the time and the correction.
    ASSERT_EQ(j.size(), 8u);
    EXPECT_TRUE(j[4].empty());
    EXPECT_EQ(j[5], nlohmann::json({"Plik źródłowy", "brak"}));
    EXPECT_EQ(j[6][0], "Analiza wykonana");
    EXPECT_EQ(j[7][0], "Korekta cen na datę wyceny");
    // In the January row after the headings, 10 000 and 10 100 give a mean and median of 10 050,
    // quartiles of 10 025 and 10 075, and the sample deviation sqrt((50² + 50²) / 1) = 70.71.
    // Thousands are not grouped here, unlike in the PDF.
    EXPECT_EQ(j[0][0], "Okres");
    // To the grosz, as the workbook shows them: no binary noise.
    EXPECT_EQ(j[1], nlohmann::json({"2024-01", "2", "10050,00", "10050,00", "10025,00", "10075,00", "10000,00",
                                    "10100,00", "70,71"}));
    EXPECT_EQ(j[2][8], "");  // one transaction: no deviation
    EXPECT_EQ(j[3][0], "Razem");
    EXPECT_EQ(j[3][1], "3");
}

TEST(AnalysisOutputs, WorkbookHasItsSheetsAndANativeScatterWithATrendlineOnASheetOfItsOwn) {
    testkit::TempDir tmp;
    const std::string path = (tmp / "analiza.xlsx").string();
    write_analysis_xlsx(path, worked_result());
    std::string out;
    // The macro must expand to a string literal, as it is joined with the quote marks beside it
    // before the path is added. ASSERT ends the test when the dump fails, since its output is
    // parsed next.
    ASSERT_EQ(testkit::run_command("'" MERIDORA_ANALYSIS_XLSX_DUMP "' '" + path + "'", &out), 0);
    auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["sheet_order"], nlohmann::json({"Podsumowanie", "Okresy", "Transakcje", "Wykres"})) << out;
    EXPECT_TRUE(j["Podsumowanie"]["charts"].empty());
    // The valuation date and the market as a valuer writes them, as on the PDF's pages.
    std::map<std::string, nlohmann::json> summary;
    // Rows of label and value become a map, so the check below does not depend on where the date
    // stands in the sheet. A repeated label keeps its last value.
    for (const auto& row : j["Podsumowanie"]["rows"])
        if (row.size() >= 2 && row[0].is_string()) summary[row[0].get<std::string>()] = row[1];
    EXPECT_EQ(summary["Data wyceny"], "10.02.2024") << j["Podsumowanie"];
    const auto& chart = j["Wykres"];
    EXPECT_EQ(chart["chartsheet"], true);
    ASSERT_EQ(chart["charts"].size(), 1u);
    EXPECT_EQ(chart["charts"][0]["type"], "scatterChart");
    EXPECT_EQ(chart["charts"][0]["series"][0]["trendline"], "exp");  // the least squares of ln(price)
    // Row 1 holds the headings, so three transactions fill rows 2 to 4. Column G is the unit price
    // before correction; the corrected prices would all lie near 10 200 and show no trend.
    EXPECT_EQ(chart["charts"][0]["series"][0]["x"], "Transakcje!$B$2:$B$4");
    EXPECT_EQ(chart["charts"][0]["series"][0]["y"], "Transakcje!$G$2:$G$4");
    const auto& txs = j["Transakcje"];
    EXPECT_EQ(txs["freeze"], "A2");
    EXPECT_EQ(txs["filter"], "A1:K4");
    EXPECT_EQ(txs["rows"][0][6], "Cena 1 m² lokalu [zł/m²]");
    EXPECT_EQ(txs["rows"][0][8], "Skorygowana trendem");
    EXPECT_EQ(txs["rows"][0][9], "Adres");
    EXPECT_EQ(txs["rows"][0][10], "Uwagi");
    // A copy, since erase would otherwise change j itself. The corrected price is a computed value
    // and gets a tolerance; with it taken out, the other ten cells can be compared exactly, and
    // "tak" moves from index 8 to 7.
    auto first = txs["rows"][1];
    const double corrected = first[7].get<double>();
    first.erase(7);
    EXPECT_EQ(first, nlohmann::json({"A", "2024-01-01", "Warszawa", "Obręb Ząbki", 500000, 50, 10000, "tak", nullptr, nullptr}));
    // The correction is taken as applied here: the three prices lie so near one exponential curve
    // that p is about 0.002 even with a single degree of freedom.
    EXPECT_NEAR(corrected, 10200, 1e-6);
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
    // The page count is part of the expectation: content that flows on to a fifth page fails at
    // "Strona 4 z 4".
    for (const char* expected : {"Analiza rynku nieruchomości", "Kryteria doboru transakcji", "Mediana",
                                 "10 100,00 zł/m²", "Ceny jednostkowe w czasie", "Rozkład cen jednostkowych",
                                 "2024-02", "Razem", "1465 · Zakres: 2024-01 – 2024-12", "Strona 4 z 4",
                                 "10 050,00"})  // the periods' table groups thousands
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // pdffonts prints yes or no for embedded, for subset and for a Unicode map, so a no in any of
    // these three columns fails the check below.
    ASSERT_EQ(testkit::run_command("pdffonts '" + path + "'", &fonts), 0);
    EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;  // every font embedded
}

// The program itself: a bad value ends with status 1 and writes nothing; a good run writes all four files.
TEST(AnalysisCli, BadInputEndsWithStatusOneAndNothingWritten) {
    testkit::TempDir tmp;
    testkit::setenv(testkit::USER_DATA_ENV, (tmp / "xdg").string().c_str(), 1);
    const std::string input = (tmp / "9999_transakcje_ceny.gpkg").string();
    // The same three prices as in the worked result, now read from a package: 500 000, 505 000 and
    // 510 000 over 50 m² give 10 000, 10 100 and 10 200 zł/m².
    write_market_package(input,
                         {premises("A", "2024-01-01", 500000, 50), premises("B", "2024-01-21", 505000, 50),
                          premises("C", "2024-02-10", 510000, 50)});
    // Every bad case also asks for these two files, so a refusal that came only after the first
    // write would leave one of them behind.
    const std::string out = "--analysis-json '" + (tmp / "a.json").string() + "' --analysis-csv '" +
                            (tmp / "a.csv").string() + "'";
    // Each case pairs options with a part of the message expected on the error stream. The price
    // floor of 600 000 is valid in itself but leaves none of the three sales. The last three cases
    // are about paths: an output over the input, two outputs on one path, and an output on the
    // path of a group's file.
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
        {"--analysis lokalowe --trend-correction sometimes", "Nieznany tryb korekty trendem: sometimes"},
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
    // Quartiles are interpolated: among three prices the lower one stands at 0.25 × 2 = 0.5,
    // halfway from 10 000 to 10 100, which is 10 050; the upper one is 10 150 in the same way.
    EXPECT_NE(run.out.find("Mediana: 10 100,00 zł/m², kwartyle: 10 050,00 zł/m² – 10 150,00 zł/m²"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Trend: +1,52 % na miesiąc (+153,34 zł/m² na miesiąc; 95 %: "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("; R² = 1,000, n = 3, p = "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Plik źródłowy: 9999_transakcje_ceny.gpkg ("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Korekta cen na datę wyceny: "), std::string::npos) << run.out;
    for (const char* f : {"a.json", "a.csv", "a.xlsx", "a.pdf"})
        EXPECT_TRUE(fs::exists(tmp / f)) << f;

    // The correction as asked: never, whatever the trend.
    run = testkit::run_meridora("--input '" + input + "' --analysis lokalowe --to 2024-12 --trend-correction never " +
                                    "--analysis-json '" + (tmp / "never.json").string() + "'",
                                tmp);
    ASSERT_EQ(run.status, 0) << run.err;
    // These sales have a significant trend, so it is the option alone that keeps the correction
    // away.
    EXPECT_NE(run.out.find("Korekta cen na datę wyceny: ceny bez korekty (korekta trendem wyłączona)"),
              std::string::npos)
        << run.out;
    const auto never = nlohmann::json::parse(testkit::read_file(tmp / "never.json"));
    EXPECT_EQ(never["trend_correction"]["mode"], "never");
    EXPECT_EQ(never["trend_correction"]["applied"], false);
    for (const auto& t : never["transactions"]) {
        EXPECT_EQ(t["corrected"], false);
        EXPECT_EQ(t["corrected_unit_price"], t["unit_price"]);
    }
    // The filtered-out transactions by cause, in the text, the JSON and the CSV.
    run = testkit::run_meridora("--input '" + input + "' --analysis lokalowe --to 2024-12 --price-max 505000 " +
                                    "--analysis-json '" + (tmp / "cheap.json").string() + "' --analysis-csv '" +
                                    (tmp / "cheap.csv").string() + "'",
                                tmp);
    // The limit of 505 000 keeps B, priced at just that, and drops C at 510 000: the range
    // includes its end. The two sales left make no trend, and the run still ends with status 0.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nOdfiltrowane: cena poza zakresem 1\n"), std::string::npos) << run.out;
    const auto cheap = nlohmann::json::parse(testkit::read_file(tmp / "cheap.json"));
    EXPECT_EQ(cheap["excluded"]["filtered_out"], 1);
    const auto& by = cheap["excluded"]["filtered_out_by"];
    // Seven zeros and the price make eight. The printed text names only the cause that dropped
    // something, while the JSON keeps the zeros, so a new cause has to be added here.
    EXPECT_EQ(by.size(), 8u) << by;
    for (const char* key : {"month_range", "market", "share", "function", "area", "gmina", "kind"})
        EXPECT_EQ(by[key], 0) << key;
    EXPECT_EQ(by["price"], 1);
    EXPECT_NE(testkit::read_file(tmp / "cheap.csv").find("\r\nOdfiltrowane: cena poza zakresem;1\r\n"),
              std::string::npos);
    testkit::unsetenv(testkit::USER_DATA_ENV);
}

// The command line's JSON checked the way a reader could: the trend and every
// corrected price computed again from its own transactions, outside the program.
TEST(AnalysisCli, TheJsonTrendAndCorrectedPricesAgreeWithAnIndependentFit) {
    testkit::TempDir tmp;
    testkit::EnvVar xdg("XDG_DATA_HOME", (tmp / "xdg").c_str());
    const std::string input = (tmp / "9999_transakcje_ceny.gpkg").string();
    std::vector<Comp> comps;
    // The months go from 1 to 12 over and over and the day is 1, 8, 15 or 22, so each date exists:
    // i = 13 gives month 2 and day 1 + 91 % 28 = 8.
    for (int i = 0; i < 40; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i % 12, 1 + (i * 7) % 28);
        // The level grows by 1.2 % a month, with a sine wave of up to 6 % either way. The scatter
        // gives the fit real residuals, so R², p and the interval are tested away from their
        // limits, and there are no random numbers to change between runs.
        const double unit = 9000 * std::pow(1.012, i % 12) * (1 + 0.06 * std::sin(i * 2.4));
        comps.push_back(premises("T" + std::to_string(i), std::string(date), std::round(unit * 48.5), 48.5));
    }
    write_market_package(input, comps);
    for (const char* mode : {"significant", "never"}) {
        const std::string json = (tmp / (std::string(mode) + ".json")).string();
        auto run = testkit::run_meridora("--input '" + input + "' --analysis lokalowe --from 2024-01 --to 2024-12 " +
                                             "--valuation-date 2025-03-31 --trend-correction " + mode +
                                             " --analysis-json '" + json + "'",
                                         tmp);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string out;
        // The second program is given the JSON alone, so agreement also shows that the file holds
        // enough to repeat the calculation.
        ASSERT_EQ(testkit::run_command("'" MERIDORA_INDEPENDENT_TREND "' '" + json + "'", &out), 0) << out;
        const auto ref = nlohmann::json::parse(out);
        const auto j = nlohmann::json::parse(testkit::read_file(json));
        const auto& t = j["trend"];
        EXPECT_EQ(t["n"], ref["n"]);
        EXPECT_NEAR(t["percent_per_month"].get<double>(), ref["percent"].get<double>(), 1e-9);
        EXPECT_NEAR(t["r2"].get<double>(), ref["r2"].get<double>(), 1e-9);
        EXPECT_NEAR(t["p_value"].get<double>(), ref["p"].get<double>(), 1e-8);
        EXPECT_NEAR(t["percent_per_month_ci95"][0].get<double>(), ref["ci"][0].get<double>(), 1e-7);
        EXPECT_NEAR(t["percent_per_month_ci95"][1].get<double>(), ref["ci"][1].get<double>(), 1e-7);
        EXPECT_TRUE(t["significant"].get<bool>());
        // The trend is significant in both runs; the correction follows it in one and is held back
        // by the option in the other.
        EXPECT_EQ(j["trend_correction"]["applied"], std::string(mode) == "significant");
        EXPECT_LT(ref["corrected_max_relative_error"].get<double>(), 1e-12) << mode;
    }
}

// Built-up land whose building outlines give the unit price, beside a clean
// twin: a mended outline prices as the clean one, an unreadable one leaves only
// its transaction without a unit price, and the analysis goes on and counts both.
TEST(AnalysisCli, DefectiveBuildingOutlinesBesideACleanTwin) {
    testkit::TempDir tmp;
    testkit::EnvVar xdg("XDG_DATA_HOME", (tmp / "xdg").c_str());
    // No building area is given among the attributes, so it has to come from the outline, whose
    // size in m² is the last argument. B2 has 800 000 / 200 = 4000 zł/m², B1 5000, B3 4000 and B4
    // 6000.
    const auto building = [](std::string txid, std::string date, double price, double outline) {
        return Comp{"transakcje_budynki",
                    std::move(txid),
                    {{"dok_data", date}, {"tran_cena_brutto", price}, {"bud_id_budynku", std::string("146501_1.0001.7.1_BUD")}},
                    outline};
    };
    const std::vector<Comp> comps = {building("B1", "2024-01-10", 500000, 100), building("B2", "2024-02-10", 800000, 200),
                                     building("B3", "2024-03-10", 900000, 225), building("B4", "2024-04-10", 600000, 100)};
    // Each call makes its own package from the same sales, damages it if asked, and returns the
    // printed text with the parsed JSON. The name keeps the files of the two calls apart.
    const auto analysed = [&](const std::string& name, const std::string& damage) {
        const std::string input = (tmp / (name + "_transakcje_ceny.gpkg")).string();
        write_market_package(input, comps);
        if (!damage.empty()) {
            // The connection lives in this block alone, so it is gone before the program opens the
            // same file.
            sql::Db db(input, sql::Db::Mode::ReadWrite);
            db.exec(damage);
        }
        const fs::path json_path = tmp / (name + ".json");
        auto run = testkit::run_meridora("--input '" + input + "' --analysis zabudowane_bez_lokali --to 2024-12 " +
                                             "--analysis-json '" + json_path.string() + "'",
                                         tmp);
        EXPECT_EQ(run.status, 0) << run.err;
        return std::make_pair(run.out, nlohmann::json::parse(testkit::read_file(json_path)));
    };
    const auto [twin_out, twin] = analysed("1465", "");
    // On a blob, substr counts bytes, starting from 1. B2 loses just its last byte and can be
    // mended; B3 keeps only its first 60 bytes and cannot. Both statements go to the database in
    // one exec.
    const auto [out, damaged] = analysed(
        "1466",
        "UPDATE transakcje_budynki SET geometry = substr(geometry, 1, length(geometry) - 1) "
        "WHERE tran_lokalny_id_iip = 'B2';"
        "UPDATE transakcje_budynki SET geometry = substr(geometry, 1, 60) WHERE tran_lokalny_id_iip = 'B3'");
    EXPECT_EQ(twin["count"], 4);
    EXPECT_EQ(twin["geometry_unreadable"], 0);
    EXPECT_EQ(twin["geometry_repaired"], 0);
    EXPECT_EQ(twin_out.find("Geometria z mapy"), std::string::npos) << twin_out;

    EXPECT_EQ(damaged["count"], 3);
    // Counted against the twin and not as a fixed number: B3 is the one transaction that moves
    // from the count, 4 to 3, to this cause.
    EXPECT_EQ(damaged["excluded"]["no_unit_price"], twin["excluded"]["no_unit_price"].get<int>() + 1);
    EXPECT_EQ(damaged["geometry_unreadable"], 1);
    EXPECT_EQ(damaged["geometry_repaired"], 1);
    std::map<std::string, double> twin_prices, prices;
    for (const auto& t : twin["transactions"])
        twin_prices[t["txid"]] = t["unit_price"];
    std::map<std::string, std::string> notes;
    for (const auto& t : damaged["transactions"]) {
        prices[t["txid"]] = t["unit_price"];
        notes[t["txid"]] = t.value("notes", "");
    }
    EXPECT_EQ(notes["B2"], "naprawiona geometria");  // named beside the transaction it changed
    EXPECT_EQ(notes["B1"], "");
    // count and not operator[], which would add B3 to the map with a price of 0.
    EXPECT_EQ(prices.count("B3"), 0u);
    // Exact equality: the mended outline of B2 must give the same area as the whole one, and its
    // neighbours must not change.
    for (const char* id : {"B1", "B2", "B4"})
        EXPECT_EQ(prices[id], twin_prices[id]) << id;
    EXPECT_DOUBLE_EQ(prices["B2"], 4000);
    EXPECT_NE(out.find("Geometria z mapy, liczba transakcji: uszkodzona geometria 1 (bez pola z mapy), "
                       "naprawiona geometria 1\n"),
              std::string::npos)
        << out;
}
