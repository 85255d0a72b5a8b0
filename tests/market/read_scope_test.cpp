// Which requests a read for one request answers: where it does, the analysis
// of that read is the command line's (a read for the request itself) to the
// last figure, note and count; a read with every filter set answers any
// request of its basis so, and lists what a read for every filter lists.

#include "market/read_scope.hpp"

#include "core/folders.hpp"
#include "core/sqlite.hpp"
#include "market/market_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace meridora;
using namespace meridora::market;
using namespace meridora::market::test;

namespace {

// The part before the first dot is what the gmina cases below name, 146501_1 or 146502_8, so these
// two ids fall on different sides of that filter.
constexpr const char* GMINA_A = "146501_1.0001.AR_1.12/3.5";
constexpr const char* GMINA_B = "146502_8.0002.AR_1.4/1.2";

// Premises of both markets, kinds, functions, shares and gminas, one deal of a
// flat with its own price and a garage; built-up land whose outlines are a byte
// short on one building and one parcel.
std::vector<Comp> every_filter_package() {
    std::vector<Comp> comps;
    // Each filter value hangs on a different test of i, so the filters cut the ten deals along
    // different lines. The primary market falls to i = 0, 3, 6 and 9, the non-residential function
    // to 0, 4 and 8, the tender to 0 and 5, the half share to 4 alone, and the second gmina to 6
    // through 9.
    for (int i = 0; i < 10; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "2024-%02d-12", 1 + i);
        // Price grows by 7500 a step and area by one metre, so no two unit prices are equal:
        // 450000 / 50 = 9000 for i = 0, and 517500 / 59, about 8771, for i = 9.
        comps.push_back(premises("L" + std::to_string(i), date, (9000.0 + 150 * i) * 50, 50.0 + i,
                                 i % 3 ? "rynekWtorny" : "rynekPierwotny", i == 4 ? "1/2" : "1/1",
                                 i < 6 ? GMINA_A : GMINA_B, i % 4 ? "lokalMieszkalny" : "lokalUzytkowy",
                                 i % 5 ? "sprzedazWolnorynkowa" : "przetargNieograniczony"));
    }
    // Both MULTI rows carry the same transaction id and the whole price of 800000, which makes
    // them one deal of two premises.
    Comp flat = premises("MULTI", "2024-05-20", 800000, 60.0, "rynekWtorny", "1/1", GMINA_A);
    // The flat's own price gives 720000 / 60 = 12000 a metre, where the whole price would give
    // about 13333, so a read that lost it would show in the figures.
    flat.values["lok_cena_brutto"] = 720000.0;
    // Another premises id and, below, another premises number make the garage a second unit of the
    // deal and not a repeat of the flat. It gets no price of its own.
    Comp garage = premises("MULTI", "2024-05-20", 800000, 18.0, "rynekWtorny", "1/1",
                           "146501_1.0001.AR_1.12/3.6", "garaz");
    garage.values["lok_nr_lokalu"] = std::string("6");
    comps.push_back(flat);
    comps.push_back(garage);
    // Six built-up deals, each a parcel row and a building row tied by transaction id, with the
    // same date and price. The areas differ widely, 700 of ground against 140 of building for B0,
    // so the two bases of a unit price cannot be mistaken for each other.
    for (int i = 0; i < 6; ++i) {
        const std::string tx = "B" + std::to_string(i);
        const std::string date = "2024-0" + std::to_string(2 + i) + "-03";
        // Market, kind of sale and share stand on the parcel row only. The building row below has
        // none of them, so for a building they can come only through the transaction id it shares.
        // The 1/3 share belongs to B5 alone.
        comps.push_back({"transakcje_dzialki",
                         tx,
                         {{"dok_data", date},
                          {"tran_cena_brutto", 600000.0 + 40000 * i},
                          {"dzi_pow_ewid", 700.0 + 50 * i},
                          {"dzi_id_dzialki", std::string(i < 3 ? "146501_1" : "146502_8") + ".0001.2" + tx},
                          {"dzi_sposob_uzyt", std::string("B")},
                          {"tran_rodzaj_rynku", std::string(i % 2 ? "rynekWtorny" : "rynekPierwotny")},
                          {"tran_rodzaj_trans", std::string("sprzedazWolnorynkowa")},
                          {"nier_udzial", std::string(i == 5 ? "1/3" : "1/1")}},
                         700.0 + 50 * i});
        comps.push_back(
            {"transakcje_budynki",
             tx,
             {{"dok_data", date},
              {"tran_cena_brutto", 600000.0 + 40000 * i},
              {"bud_pow_uzyt", 140.0 + 10 * i},
              {"bud_id_budynku", std::string(i < 3 ? "146501_1" : "146502_8") + ".0001.2" + tx + "_BUD"}},
             150.0});
    }
    return comps;
}

// Everything a result says, one line each, for a readable difference.
std::string said(const AnalysisResult& r) {
    std::string out;
    // One buffer serves all formatted lines, and snprintf cuts whatever exceeds 512 bytes. Texts
    // of open length, such as the remarks and the address, are therefore joined on as strings.
    char line[512];
    // Seventeen significant digits tell any two different doubles apart, so equal text means equal
    // figures and not merely close ones.
    auto figures = [&](const char* what, const Figures& f) {
        std::snprintf(line, sizeof line,
                      "%s n=%lld mean=%.17g median=%.17g q1=%.17g q3=%.17g min=%.17g max=%.17g\n", what,
                      (long long)f.n, f.mean, f.median, f.q1, f.q3, f.min, f.max);
        out += line;
    };
    const Exclusions& e = r.excluded;
    const FilteredOutBy& by = e.filtered_out_by;
    // Each filter has its own count in the brackets, so a deal dropped by another filter than
    // expected shows up even when the total filtered out is the same.
    std::snprintf(
        line, sizeof line,
        "count=%lld no_date=%lld filtered=%lld [%lld %lld %lld %lld %lld %lld %lld %lld] no_unit=%lld "
        "no_area=%lld bundles=%lld outliers=%lld valuation=%s units=%lld/%lld/%lld geometry=%lld/%lld\n",
        (long long)r.count, (long long)e.no_date, (long long)e.filtered_out, (long long)by.month_range,
        (long long)by.market, (long long)by.share, (long long)by.function, (long long)by.area,
        (long long)by.price, (long long)by.gmina, (long long)by.kind, (long long)e.no_unit_price,
        (long long)e.no_area, (long long)e.bundles, (long long)e.outliers, r.valuation_date.c_str(),
        (long long)r.ground_units.from_map, (long long)r.ground_units.from_form,
        (long long)r.ground_units.from_package, (long long)r.geometry_unreadable,
        (long long)r.geometry_repaired);
    out += line + r.unit_price_column + "\n";
    figures("all", r.unit_price);
    for (const auto& p : r.periods)
        figures(p.period.c_str(), p.figures);
    // No trend writes no line, so a trend found on one side only also makes the texts differ.
    if (r.trend) {
        std::snprintf(line, sizeof line, "trend %.17g p=%.17g\n", r.trend->percent_per_month,
                      r.trend->p_value);
        out += line;
    }
    // Transactions are written in the order of the result, so a changed order counts as a
    // difference too.
    for (const auto& t : r.transactions) {
        std::snprintf(line, sizeof line, "%s %s price=%.17g area=%.17g unit=%.17g corrected=%.17g ",
                      t.txid.c_str(), t.date.c_str(), t.price, t.area, t.unit_price, t.corrected_unit_price);
        out += line + transaction_remarks(t) + " | " + t.address + "\n";
    }
    return out;
}

// The result's lines, or its Polish text where the analysis refuses.
std::string outcome(const std::function<AnalysisResult()>& analysis) {
    // A refusal becomes text as well, so two equal refusals would compare as agreement. A caller
    // that wants figures has to rule this out first, as the first test does by looking for the
    // "refused" prefix.
    try {
        return said(analysis());
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

class ReadScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_resource_dir(testkit::source_resources());
        xdg_.emplace(testkit::USER_DATA_ENV, (tmp_ / "xdg").c_str());
        path_ = (tmp_ / "1465_transakcje_ceny.gpkg").string();
        write_market_package(path_, every_filter_package());
        // The cut has to follow the writing of the package, since it shortens geometries already
        // stored. It takes the last byte from the building of B1 and the parcel of B2, two
        // different deals, and leaves the other outlines whole. The geometry counts printed by
        // said() then show whether two reads met the damage alike.
        sql::Db db(path_, sql::Db::Mode::ReadWrite);
        for (const char* cut :
             {"UPDATE transakcje_budynki SET geometry = substr(geometry, 1, length(geometry) - 1) "
              "WHERE tran_lokalny_id_iip = 'B1'",
              "UPDATE transakcje_dzialki SET geometry = substr(geometry, 1, length(geometry) - 1) "
              "WHERE tran_lokalny_id_iip = 'B2'"})
            db.exec(cut);
    }
    void TearDown() override {
        set_resource_dir({});
        xdg_.reset();
    }
    // Sets no filter, only an end month later than the last deal of the package, which is dated
    // October 2024. The tests add their filters to this.
    AnalysisRequest request(const char* group) const {
        AnalysisRequest r;
        r.input_path = path_;
        r.group = group;
        r.to_month = "2024-12";
        return r;
    }
    testkit::TempDir tmp_;
    std::string path_;
    // Optional because its value needs tmp_ to exist; TearDown resets it while the folder is still
    // there.
    std::optional<testkit::EnvVar> xdg_;
};

using Change = std::function<void(AnalysisRequest&)>;

}  // namespace

TEST_F(ReadScopeTest, AReadAnswersWhatItsFiltersCoverExactlyAsTheCommandLine) {
    const Change none = [](AnalysisRequest&) {};
    // Both changes start from the same request: `read` shapes what is taken from the package,
    // `asked` what is to be answered from it, and `answers` says whether read_answers must accept
    // the pair.
    struct Case {
        const char* what;
        const char* group;
        Change read, asked;
        bool answers;
    };
    // The pairs follow one rule. A filter set in the read may take another value in the request,
    // as with wtorny read and pierwotny asked, but a filter the read left open cannot be added
    // afterwards. Months, limits of area and price, outliers, period and trend belong to the
    // analysis and ask nothing of the read.
    const Case cases[] = {
        {"the analysis's own settings", "lokalowe", none,
         [](AnalysisRequest& r) {
             // The L deals cost at most 517500, so the price limit of 560000 bears only on MULTI.
             // L0 and L1 are both dated before March and smaller than 52.
             r.from_month = "2024-03", r.to_month = "2024-09", r.area_min = 52, r.price_max = 560000;
             r.no_outliers = true, r.period = Period::quarter, r.valuation_date = "2025-01-01";
             r.trend_correction = TrendCorrection::always;
         },
         true},
        {"a market not read", "lokalowe", none, [](AnalysisRequest& r) { r.market = "pierwotny"; }, false},
        {"the other market", "lokalowe", [](AnalysisRequest& r) { r.market = "wtorny"; },
         [](AnalysisRequest& r) { r.market = "pierwotny"; }, true},
        {"kinds not read", "lokalowe", none, [](AnalysisRequest& r) { r.kinds = {"przetargnieograniczony"}; },
         false},
        {"other kinds", "lokalowe", [](AnalysisRequest& r) { r.kinds = {"sprzedazwolnorynkowa"}; },
         [](AnalysisRequest& r) { r.kinds = {"przetargnieograniczony"}; }, true},
        {"functions not read", "lokalowe", none,
         [](AnalysisRequest& r) { r.functions = {"lokalmieszkalny"}; }, false},
        {"another function, the deal with a garage priced by its flat", "lokalowe",
         [](AnalysisRequest& r) { r.functions = {"lokaluzytkowy"}; },
         [](AnalysisRequest& r) { r.functions = {"lokalmieszkalny"}; }, true},
        {"whole rights not read", "lokalowe", none, [](AnalysisRequest& r) { r.whole_only = true; }, false},
        {"whole rights read", "lokalowe", [](AnalysisRequest& r) { r.whole_only = true; },
         [](AnalysisRequest& r) { r.whole_only = true, r.market = ""; }, true},
        {"a gmina not read", "lokalowe", none, [](AnalysisRequest& r) { r.gmina = "146502_8"; }, false},
        {"another gmina", "lokalowe", [](AnalysisRequest& r) { r.gmina = "146501_1"; },
         [](AnalysisRequest& r) { r.gmina = "146502_8"; }, true},
        {"another package", "lokalowe", none, [](AnalysisRequest& r) { r.input_path += ".other"; }, false},
        {"built-up land per building", "zabudowane_bez_lokali", none,
         [](AnalysisRequest& r) { r.per = AreaBasis::building, r.from_month = "2024-04"; }, true},
        {"built-up land per ground, read per building", "zabudowane_bez_lokali", none,
         [](AnalysisRequest& r) { r.per = AreaBasis::ground; }, false},
        {"built-up land per ground", "zabudowane_bez_lokali",
         [](AnalysisRequest& r) { r.per = AreaBasis::ground; },
         [](AnalysisRequest& r) { r.per = AreaBasis::ground, r.no_outliers = true; }, true},
        {"built-up land, its share and market", "zabudowane_bez_lokali",
         [](AnalysisRequest& r) { r.whole_only = true, r.market = "wtorny"; },
         [](AnalysisRequest& r) { r.whole_only = true, r.market = "pierwotny"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisRequest read = request(c.group), asked = request(c.group);
        c.read(read);
        c.asked(asked);
        EXPECT_EQ(read_answers(read, asked), c.answers);
        // Nothing was written at the other path, so for that case only the answer of read_answers
        // can be checked.
        if (asked.input_path != path_) continue;
        const std::string command_line = outcome([&] { return run_analysis(asked); });
        ASSERT_EQ(command_line.rfind("refused", 0), std::string::npos) << command_line;
        // Where the read does not cover the request, its figures may differ, so they are not
        // compared.
        if (c.answers) {
            EXPECT_EQ(outcome([&] { return analyse(read_market_data(read, false), asked); }), command_line);
        }
        // Read with every filter set, the same figures for any request of the same basis.
        const AnalysisRequest every = reading_every_filter(read);
        EXPECT_TRUE(reads_every_filter(every));
        // With every filter set, only the basis can still part the two requests. It is compared as
        // ground or not ground, so any two bases other than ground count as the same.
        const bool same_basis = (read.per == AreaBasis::ground) == (asked.per == AreaBasis::ground);
        EXPECT_EQ(read_answers(every, asked), same_basis);
        if (same_basis) {
            EXPECT_EQ(outcome([&] { return analyse(read_market_data(every, false), asked); }), command_line);
        }
    }
}

TEST_F(ReadScopeTest, EveryFilterSetListsTheGroupsCodesAndGminasAsAReadForEveryFilter) {
    // The group niezabudowane is read only here; the cases of the first test use the other two.
    for (const char* group : {"lokalowe", "zabudowane_bez_lokali", "niezabudowane"}) {
        SCOPED_TRACE(group);
        const AnalysisRequest asked = request(group);
        EXPECT_FALSE(reads_every_filter(asked));
        // The two reads reach their lists by different ways: one through filters set in the
        // request, the other through the second argument with the request left as it is.
        const MarketData one = read_market_data(reading_every_filter(asked), false),
                         every = read_market_data(asked, true);
        EXPECT_EQ(one.kinds, every.kinds);
        EXPECT_EQ(one.functions, every.functions);
        EXPECT_EQ(one.gminas, every.gminas);
        EXPECT_EQ(one.code_labels, every.code_labels);
        EXPECT_EQ(one.transactions.size(), every.transactions.size());
    }
}
