// The market analysis as the command line takes and says it: option values
// typed in Polish, and the printed summary naming what the rules did.

#include "cli/analysis.hpp"

#include "core/tx_values.hpp"
#include "reports/analysis_json.hpp"
#include "reports/analysis_pdf.hpp"
#include "reports/worked_analysis.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace meridora;
using namespace meridora::cli;
using namespace meridora::reports;
using namespace meridora::market;
using namespace meridora::market::test;

// What the date rule did: counted where the excluded are, and named on the
// transaction whose date it converted; nothing is added where it did nothing.
TEST(AnalysisOutputs, TheDateRuleIsNamedOnlyWhereItActed) {
    // The untouched result is the control: neither sentence may appear until the fields below are
    // set.
    AnalysisResult r = worked_result();
    const std::string plain = analysis_summary_text(r);
    EXPECT_EQ(plain.find("Daty przeliczone"), std::string::npos);
    EXPECT_EQ(plain.find("sprzed 1990"), std::string::npos);

    // The fields are filled in by hand, so this test covers only how the outputs word them, not
    // the rule that sets them. The note on the transaction and the total are separate fields and
    // have to be set together to describe one converted date.
    r.excluded.implausible_date = 1;
    r.transactions[0].date_note = DATE_FROM_INSTANT;
    r.dates_from_instant = 1;
    const std::string said = analysis_summary_text(r);
    // The line is searched with its final newline, so the count must be exactly 1 and not merely
    // begin with that digit.
    EXPECT_NE(said.find("Pominięte: bez daty – w tym z datą sprzed 1990 r. lub z przyszłości: 1\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Daty przeliczone z czasu ze strefą na datę w Polsce: 1\n"), std::string::npos) << said;
    auto j = nlohmann::json::parse(analysis_json_text(r));
    EXPECT_EQ(j["excluded"]["implausible_date"], 1);
    EXPECT_EQ(j["dates_from_instant"], 1);
    EXPECT_EQ(j["transactions"][0]["notes"], DATE_FROM_INSTANT_NOTE);
    // The second transaction was left alone, and its "notes" key must be absent rather than empty.
    EXPECT_FALSE(j["transactions"][1].contains("notes"));
}

// The option values a valuer types in Polish mean what their English twins mean.
TEST(AnalysisCli, PolishOptionValuesAndDottedDatesAreTaken) {
    // Each row mixes spellings of all four options. Only the period has an expected value of its
    // own, because the other three must come out the same in every row.
    struct Case {
        std::string period, market, valuation_date, from;
        Period expected_period;
    } cases[] = {
        {"miesiac", "wtórny", "31.12.2025", "01.2024", Period::month},
        {"miesiąc", "wtorny", "2025-12-31", "2024-01", Period::month},
        {"kwartal", "WTÓRNY", "31.12.2025", "1.2024", Period::quarter},
        {"kwartał", "rynekWtorny", "31.12.2025", "2024-01", Period::quarter},
        {"rok", "wtórny", "31.12.2025", "2024-01", Period::year},
        {"year", "wtórny", "31.12.2025", "2024-01", Period::year},
    };
    for (const auto& c : cases) {
        AnalysisCliOptions o;
        o.group = "lokalowe";
        o.period = c.period;
        o.market = c.market;
        o.valuation_date = c.valuation_date;
        const AnalysisRequest r = analysis_request("x.gpkg", c.from, "12.2025", o);
        EXPECT_EQ(r.period, c.expected_period) << c.period;
        EXPECT_EQ(r.market, "wtorny") << c.market;
        EXPECT_EQ(r.valuation_date, "2025-12-31") << c.valuation_date;
        // Both the one-digit "1.2024" and "01.2024" must become "2024-01", padded and with the
        // year first.
        EXPECT_EQ(r.from_month, "2024-01") << c.from;
        EXPECT_EQ(r.to_month, "2025-12");
    }
    AnalysisCliOptions o;
    // Captures `o` by reference, so each call sees the options as last changed. If nothing is
    // thrown it returns "no error", which makes the comparison fail with readable text.
    auto error_of = [&o] {
        try {
            analysis_request("x.gpkg", "", "", o);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    o.group = "lokalowe";
    o.period = "tydzien";
    EXPECT_EQ(error_of(),
              "Nieznany okres: tydzien (dozwolone: miesiac, kwartal, rok albo month, quarter, year).");
    // Put back to a valid period, so that the date is the only thing left to refuse.
    o.period = "rok";
    // Well formed, but February has no 31st day. The message must repeat the date as it was typed.
    o.valuation_date = "31.02.2025";
    EXPECT_EQ(error_of(),
              "Nieprawidłowa data wyceny: 31.02.2025 (oczekiwano DD.MM.RRRR albo RRRR-MM-DD).");
}

// What the reading decided reaches every output: per transaction in the JSON
// and the workbook, as counts in the summary, the workbook and the PDF.
TEST(AnalysisOutputs, TheReadingsDecisionsAreNamed) {
    AnalysisRequest q;
    q.group = "niezabudowane";
    q.from_month = "2024-01";
    q.to_month = "2024-12";
    TxNotes older;
    older.add(TxNote::older_version);
    older.add(TxNote::unit_from_map);
    TxNotes bundle;
    bundle.add(TxNote::bundle);
    // A and B have a unit price: 500000 / 50 = 10000 and 505000 / 50 = 10100. N lacks an area and
    // P is a bundle, so neither has one.
    std::vector<Candidate> c = {
        {"A", "2024-01-01", true, 500000, 50, 10000, "", "", "", std::nullopt, older},
        {"B", "2024-01-21", true, 505000, 50, 10100},
        {"N", "2024-01-22", true, 505000, std::nullopt, std::nullopt},
        {"P", "2024-01-23", true, 505000, std::nullopt, std::nullopt, "", "", "", std::nullopt, bundle},
    };
    AnalysisResult r = analyse_candidates(q, c);
    // Set by hand, in the order from the map, from the form of the value, as in most of the file.
    // Three different numbers make a mix-up visible.
    r.ground_units = {3, 10, 1};
    // N and P together. The next two counts split this total by cause: P also has no area but is
    // counted as a bundle only, so 1 + 1 = 2.
    EXPECT_EQ(r.excluded.no_unit_price, 2);
    EXPECT_EQ(r.excluded.no_area, 1);
    EXPECT_EQ(r.excluded.bundles, 1);

    const std::string summary = analysis_summary_text(r);
    for (const char* expected : {"bez ceny jednostkowej 2 (brak powierzchni 1, pakiet bez cen składników 1)",
                                 "Jednostka powierzchni gruntu: z mapy 3, z zapisu wartości 10, jak w większości pliku 1"})
        EXPECT_NE(summary.find(expected), std::string::npos) << expected << "\n" << summary;
    auto j = nlohmann::json::parse(analysis_json_text(r));
    // Both notes of A stand in one string, joined by a semicolon.
    EXPECT_EQ(j["transactions"][0]["notes"], "starsze wersje transakcji pominięte; jednostka powierzchni gruntu z mapy");
    EXPECT_FALSE(j["transactions"][1].contains("notes"));
    EXPECT_EQ(j["excluded"]["bundles"], 1);
    EXPECT_EQ(j["ground_units"]["from_form"], 10);

    testkit::TempDir tmp;
    const std::string pdf = (tmp / "analiza.pdf").string();
    write_analysis_pdf(pdf, r, AnalysisPdfContext{});
    std::string text;
    // Needs the pdftotext program. The "-" sends the text to standard output, where it is
    // captured, and -layout keeps words of one printed line together, which the search below
    // depends on.
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + pdf + "' -", &text), 0);
    EXPECT_NE(text.find("brak powierzchni 1, pakiet bez cen składników 1"), std::string::npos) << text;
}
