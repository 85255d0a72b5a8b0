// The analysis of small packages whose figures are worked out by hand.

#include "market/analysis.hpp"
#include "market/code_labels.hpp"

#include "core/fixture.hpp"
#include "core/folders.hpp"
#include "export/export_row.hpp"
#include "export/package.hpp"
#include "market/market_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

using namespace meridora;
using namespace meridora::market;
using namespace meridora::market::test;

namespace {

// Unit prices 10000 + 5 zł/m² a day from 2024-01-01 on 50 m² premises, an
// outlier of 30000 in between, and one transaction for each reason to leave one out.
std::vector<Comp> hand_worked() {
    // Counted from 2024-01-01, B is 20 days on, C 40 and D 60, which gives unit prices of 10100,
    // 10200 and 10300 after A's 10000. OUT falls on day 30, inside that run. The expected counts,
    // quartiles and trend in the tests below are derived from these rows, so changing a date,
    // price or area here changes those figures too. C carries a time of day so that a test can
    // check the reported date comes out without it.
    return {
        premises("A", "2024-01-01", 500000, 50),
        premises("B", "2024-01-21", 505000, 50),
        premises("C", "2024-02-10T00:00:00", 510000, 50),
        premises("D", "2024-03-01", 515000, 50),
        premises("OUT", "2024-01-31", 1500000, 50),
        premises("NODATE", std::nullopt, 500000, 50,
                 "rynekPierwotny"),  // also off-market: no date comes first
        premises("PRIM", "2024-01-05", 500000, 50, "pierwotny"),
        premises("OLD", "2019-12-01", 500000, 50),
        premises("NOAREA", "2024-01-05", 500000, std::nullopt),
        premises("ZERO", "2024-01-05", 0, 50),
        premises("HALF", "2024-01-06", 500000, 50, "wtorny", "1/2"),
        // Another group: never counted here.
        {"transakcje_dzialki",
         "LAND",
         {{"dok_data", std::string("2024-01-01")},
          {"tran_cena_brutto", 1000.0},
          {"dzi_pow_ewid", 100.0},
          {"dzi_sposob_uzyt", std::string("R")}},
         {}},
    };
}

class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_resource_dir(testkit::source_resources());
        // The precinct cache lives in the user data folder: a test's own.
        xdg_.emplace(testkit::USER_DATA_ENV, (tmp_ / "xdg").c_str());
        path_ = (tmp_ / "1465_transakcje_ceny.gpkg").string();
        write_market_package(path_, hand_worked());
    }
    void TearDown() override {
        set_resource_dir({});
        xdg_.reset();
    }
    AnalysisRequest request() const {
        AnalysisRequest r;
        r.input_path = path_;
        r.group = "lokalowe";
        r.to_month = "2024-12";
        return r;
    }
    testkit::TempDir tmp_;
    std::string path_;
    std::optional<testkit::EnvVar> xdg_;
};

}  // namespace

TEST_F(AnalysisTest, FiltersCountEachExclusionOnceInOrderAndFencesDropTheOutlier) {
    AnalysisRequest r = request();
    r.market = "wtorny";
    r.whole_only = true;
    r.no_outliers = true;
    AnalysisResult res = run_analysis(r);
    EXPECT_EQ(res.excluded.no_date, 1);
    EXPECT_EQ(res.excluded.filtered_out, 3);   // PRIM, OLD, HALF
    EXPECT_EQ(res.excluded.no_unit_price, 2);  // NOAREA, ZERO
    EXPECT_EQ(res.excluded.outliers, 1);
    ASSERT_TRUE(res.fences);
    EXPECT_DOUBLE_EQ(res.fences->first, 10100 - 1.5 * 200);  // of the five kept: Q1 10100, Q3 10300
    EXPECT_DOUBLE_EQ(res.fences->second, 10300 + 1.5 * 200);
    EXPECT_EQ(res.count, 4);
    EXPECT_DOUBLE_EQ(res.unit_price.median, 10150);
    EXPECT_DOUBLE_EQ(res.unit_price.q1, 10075);
    EXPECT_DOUBLE_EQ(res.unit_price.q3, 10225);
    // Steps of 100 zł/m² every 20 days are almost an even relative change: a
    // significant trend that brings every price close to the latest day's 10 300.
    ASSERT_TRUE(res.trend);
    EXPECT_GT(res.trend->r2, 0.9999);
    EXPECT_TRUE(res.trend->significant);
    EXPECT_TRUE(res.prices_corrected);
    EXPECT_EQ(res.valuation_date, "2024-03-01");
    ASSERT_EQ(res.transactions.size(), 4u);
    EXPECT_EQ(res.transactions[0].txid, "A");
    EXPECT_EQ(res.transactions[2].date, "2024-02-10");
    for (const auto& t : res.transactions) {
        EXPECT_NEAR(t.corrected_unit_price, 10300, 1.5) << t.txid;
        EXPECT_TRUE(t.corrected) << t.txid;
    }
    EXPECT_EQ(res.unit_price_column, "Cena 1 m² lokalu [zł/m²]");
}

// Each filtered-out transaction under the first filter it fails: PRIM is off
// the market before its price is looked at, OLD off the months before all else.
TEST_F(AnalysisTest, EachFilteredOutTransactionIsCountedUnderItsFirstCause) {
    struct Case {
        std::function<void(AnalysisRequest&)> set;
        FilteredOutBy want;
    } cases[] = {
        {[](AnalysisRequest& r) { r.market = "wtorny", r.whole_only = true; },
         {.month_range = 1, .market = 1, .share = 1}},
        {[](AnalysisRequest& r) { r.price_max = 505000; }, {.month_range = 1, .price = 3}},  // C, D, OUT
        // A, NOAREA, ZERO and HALF too cheap; PRIM, as cheap, is off the market first.
        {[](AnalysisRequest& r) { r.market = "wtorny", r.price_min = 501000; },
         {.month_range = 1, .market = 1, .price = 4}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        AnalysisRequest r = request();
        cases[i].set(r);
        AnalysisResult res;
        try {
            res = run_analysis(r);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "case " << i << ": " << e.what();
            continue;
        }
        const FilteredOutBy& by = res.excluded.filtered_out_by;
        std::int64_t sum = 0;
        for (const auto& c : filter_causes(by))
            sum += c.count;
        EXPECT_EQ(sum, res.excluded.filtered_out) << "case " << i;
        const FilteredOutBy& w = cases[i].want;
        for (auto [got, want, name] :
             {std::tuple{by.month_range, w.month_range, "month"}, {by.market, w.market, "market"},
              {by.share, w.share, "share"}, {by.function, w.function, "function"}, {by.area, w.area, "area"},
              {by.price, w.price, "price"}, {by.gmina, w.gmina, "gmina"}, {by.kind, w.kind, "kind"}})
            EXPECT_EQ(got, want) << "case " << i << ": " << name;
    }
    FilteredOutBy by{.month_range = 3711, .kind = 2};
    EXPECT_EQ(filtered_out_by_text(by), "poza zakresem miesięcy 3 711, inny rodzaj transakcji 2");
    EXPECT_EQ(filtered_out_by_text({}), "");
}

// The left-out list names, for each transaction not analysed, the cause it is
// counted under, so that the list and the counts never tell different stories.
TEST_F(AnalysisTest, EveryLeftOutTransactionIsListedUnderTheCauseItIsCountedUnder) {
    AnalysisRequest r = request();
    r.market = "wtorny";
    r.whole_only = true;
    r.no_outliers = true;
    const MarketData data = read_market_data(r, true);
    const AnalysisResult res = analyse(data, r);
    std::map<std::string, std::string> got;
    std::map<LeftOutCause, std::int64_t> counted;
    for (const LeftOut& l : res.left_out) {
        ASSERT_LT(l.source, data.transactions.size());
        EXPECT_TRUE(got.emplace(data.transactions[l.source].txid, left_out_cause_label(l.cause)).second)
            << "listed twice: " << data.transactions[l.source].txid;
        ++counted[l.cause];
    }
    const std::map<std::string, std::string> want = {
        {"NODATE", "bez daty"},       {"OLD", "poza zakresem miesięcy"}, {"PRIM", "inny rynek"},
        {"HALF", "udział inny niż 1/1"}, {"NOAREA", "brak powierzchni"},    {"ZERO", "bez ceny"},
        {"OUT", "odstająca"}};
    EXPECT_EQ(got, want);
    const Exclusions& e = res.excluded;
    EXPECT_EQ(counted[LeftOutCause::no_date] + counted[LeftOutCause::implausible_date], e.no_date);
    EXPECT_EQ(counted[LeftOutCause::implausible_date], e.implausible_date);
    EXPECT_EQ(counted[LeftOutCause::month_range], e.filtered_out_by.month_range);
    EXPECT_EQ(counted[LeftOutCause::market], e.filtered_out_by.market);
    EXPECT_EQ(counted[LeftOutCause::share], e.filtered_out_by.share);
    EXPECT_EQ(counted[LeftOutCause::no_price] + counted[LeftOutCause::no_area] + counted[LeftOutCause::bundle],
              e.no_unit_price);
    EXPECT_EQ(counted[LeftOutCause::no_area], e.no_area);
    EXPECT_EQ(counted[LeftOutCause::outlier], e.outliers);
    EXPECT_EQ(static_cast<std::int64_t>(res.left_out.size()) + res.count,
              static_cast<std::int64_t>(data.transactions.size()));

    // Every filter's cause reads in the words of the filtered-out breakdown.
    const auto filters = filter_causes({});
    for (std::size_t i = 0; i < filters.size(); ++i)
        EXPECT_STREQ(left_out_cause_label(static_cast<LeftOutCause>(
                         static_cast<std::size_t>(LeftOutCause::month_range) + i)),
                     filters[i].label);
}

// The table shows a left-out transaction priced by priced_basis: for every
// transaction analysed it must give the analysis's own price, area and unit
// price, whatever the group, the basis and a function filter decide.
TEST_F(AnalysisTest, PricedBasisIsTheBasisTheAnalysisPricesOn) {
    auto row = [](std::string table, std::string txid, std::map<std::string, SqlValue> values) {
        values.emplace("dok_data", std::string("2024-03-10"));
        values.emplace("tran_cena_brutto", 600000.0);
        values.emplace("tran_rodzaj_rynku", std::string("rynekWtorny"));
        return Comp{std::move(table), std::move(txid), std::move(values), std::nullopt};
    };
    const std::string parcels = "transakcje_dzialki", buildings = "transakcje_budynki", units = "transakcje_lokale";
    write_market_package(path_,
                         {
                             // Two premises of two functions, each with its own price, in one deal.
                             row(units, "TWO", {{"lok_pow_uzyt", 50.0}, {"lok_funkcja", std::string("lokalMieszkalny")},
                                                {"lok_cena_brutto", 450000.0}}),
                             row(units, "TWO", {{"lok_pow_uzyt", 20.0}, {"lok_funkcja", std::string("lokalUzytkowy")},
                                                {"lok_cena_brutto", 150000.0}}),
                             row(units, "ONE", {{"lok_pow_uzyt", 60.0}, {"lok_funkcja", std::string("lokalUzytkowy")}}),
                             row(parcels, "HOUSE", {{"dzi_pow_ewid", 800.0}, {"dzi_sposob_uzyt", std::string("B")}}),
                             row(buildings, "HOUSE", {{"bud_pow_uzyt", 150.0}}),
                             row(parcels, "LAND", {{"dzi_pow_ewid", 1200.0}, {"dzi_sposob_uzyt", std::string("R")}}),
                         });
    struct Case {
        const char* group;
        std::optional<AreaBasis> per;
        std::vector<std::string> functions;
        std::map<std::string, double> unit_prices;  // by hand
    } cases[] = {
        {"lokalowe", std::nullopt, {}, {{"TWO", 600000.0 / 70}, {"ONE", 10000}}},
        {"lokalowe", std::nullopt, {"lokalUzytkowy"}, {{"TWO", 7500}, {"ONE", 10000}}},
        {"zabudowane_bez_lokali", AreaBasis::building, {}, {{"HOUSE", 4000}}},
        {"zabudowane_bez_lokali", AreaBasis::ground, {}, {{"HOUSE", 750}}},
        {"niezabudowane", std::nullopt, {}, {{"LAND", 500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + (c.per == AreaBasis::ground ? " per ground" : "") +
                     (c.functions.empty() ? "" : " " + c.functions[0]));
        AnalysisRequest r = request();
        r.group = c.group;
        r.per = c.per;
        r.functions = c.functions;
        const MarketData data = read_market_data(r, true);
        const AnalysisResult res = analyse(data, r);
        std::map<std::string, double> got;
        for (const auto& t : res.transactions) {
            got[t.txid] = t.unit_price;
            const auto m = std::find_if(data.transactions.begin(), data.transactions.end(),
                                        [&](const MarketTransaction& x) { return x.txid == t.txid; });
            ASSERT_NE(m, data.transactions.end()) << t.txid;
            const UnitBasis u = priced_basis(*m, res.request);
            EXPECT_DOUBLE_EQ(u.price.value_or(m->price), t.price) << t.txid;
            ASSERT_TRUE(u.area && u.unit_price) << t.txid;
            EXPECT_DOUBLE_EQ(*u.area, t.area) << t.txid;
            EXPECT_NEAR(*u.unit_price, t.unit_price, 0.005) << t.txid;
        }
        ASSERT_EQ(got.size(), c.unit_prices.size());
        for (const auto& [txid, unit] : c.unit_prices)
            EXPECT_NEAR(got[txid], unit, 0.005) << txid;
    }
}

TEST_F(AnalysisTest, PeriodsValuationDateAndTheSetWithItsOutlier) {
    AnalysisRequest r = request();
    r.market = "wtorny";
    r.whole_only = true;
    r.valuation_date = "2024-03-31";
    AnalysisResult res = run_analysis(r);
    EXPECT_EQ(res.count, 5);
    EXPECT_EQ(res.excluded.outliers, 0);
    EXPECT_DOUBLE_EQ(res.unit_price.median, 10200);  // odd n
    ASSERT_EQ(res.periods.size(), 3u);
    EXPECT_EQ(res.periods[0].period, "2024-01");
    EXPECT_EQ(res.periods[0].figures.n, 3);
    EXPECT_EQ(res.periods[1].period, "2024-02");
    EXPECT_FALSE(res.periods[1].figures.std);
    // The outlier hides the rise: no significant trend, so no price is corrected, unless asked.
    ASSERT_TRUE(res.trend);
    EXPECT_FALSE(res.trend->significant);
    EXPECT_FALSE(res.prices_corrected);
    for (const auto& t : res.transactions)
        EXPECT_EQ(t.corrected_unit_price, t.unit_price);
    r.trend_correction = TrendCorrection::always;
    res = run_analysis(r);
    EXPECT_TRUE(res.prices_corrected);
    for (const auto& t : res.transactions)
        EXPECT_NEAR(t.corrected_unit_price,
                    t.unit_price * res.trend->factor(*day_number(t.date), *day_number("2024-03-31")), 1e-6);

    r.period = Period::quarter;
    res = run_analysis(r);
    ASSERT_EQ(res.periods.size(), 1u);
    EXPECT_EQ(res.periods[0].period, "2024-Q1");
    EXPECT_EQ(res.periods[0].figures.n, 5);
}

TEST_F(AnalysisTest, TheMarketAndTheDatesAreTakenAsAValuerTypesThem) {
    AnalysisRequest plain = request();
    plain.market = "wtorny";
    plain.valuation_date = "2024-03-31";
    plain.from_month = "2024-01";
    const AnalysisResult expected = run_analysis(plain);
    struct Case {
        const char* market;
        const char* valuation_date;
        const char* from_month;
    } cases[] = {{"wtórny", "31.03.2024", "01.2024"}, {"WTÓRNY", "31.3.2024", "1.2024"}, {"Wtorny", "2024-03-31", "2024-1"}};
    for (const auto& c : cases) {
        AnalysisRequest r = request();
        r.market = c.market;
        r.valuation_date = c.valuation_date;
        r.from_month = c.from_month;
        const AnalysisResult res = run_analysis(r);
        EXPECT_EQ(res.count, expected.count) << c.market;
        EXPECT_EQ(res.request.market, "wtorny") << c.market;
        EXPECT_EQ(res.valuation_date, "2024-03-31") << c.valuation_date;
        EXPECT_EQ(res.from_month, "2024-01") << c.from_month;
    }
}

TEST_F(AnalysisTest, BadInputFailsWithItsPolishText) {
    struct Case {
        std::function<void(AnalysisRequest&)> change;
        std::string message;
    } cases[] = {
        {[](AnalysisRequest& r) { r.group = "garaze"; }, "Nieznana grupa transakcji: garaze"},
        {[](AnalysisRequest& r) {
             r.from_month = "2024-05";
             r.to_month = "2024-01";
         },
         "Data 'od' nie może"},
        {[](AnalysisRequest& r) { r.market = "hurtowy"; }, "Nieznany rynek: hurtowy (dozwolone: pierwotny, wtórny)"},
        {[](AnalysisRequest& r) { r.valuation_date = "31.13.2024"; }, "Nieprawidłowa data wyceny: 31.13.2024"},
        {[](AnalysisRequest& r) { r.valuation_date = "2024-02-30"; },
         "Nieprawidłowa data wyceny: 2024-02-30"},
        {[](AnalysisRequest& r) { r.gmina = "1465"; }, "Nieprawidłowy kod gminy: 1465"},
        {[](AnalysisRequest& r) { r.per = AreaBasis::ground; }, "tylko w grupie zabudowane_bez_lokali"},
        {[](AnalysisRequest& r) { r.kinds = {"darowizna"}; }, "Nieznany rodzaj transakcji: darowizna"},
        {[](AnalysisRequest& r) { r.functions = {"garaz"}; }, "Nieznana funkcja lokalu: garaz"},
        {[](AnalysisRequest& r) { r.gmina = "146502_1"; }, "nie została żadna transakcja"},
        {[](AnalysisRequest& r) { r.price_min = 2e6; }, "nie została żadna transakcja"},
    };
    for (const auto& c : cases) {
        AnalysisRequest r = request();
        c.change(r);
        std::string err = testfix::error_of([&] { run_analysis(r); });
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST_F(AnalysisTest, CodeFiltersMatchIgnoringCaseAndAreaLimitsUseTheUnitPriceArea) {
    AnalysisRequest r = request();
    r.kinds = {"SPRZEDAZWOLNORYNKOWA"};
    r.functions = {"lokalMieszkalny"};
    r.gmina = "146501_1";
    r.area_min = 50;
    r.area_max = 50;
    r.price_max = 600000;
    AnalysisResult res = run_analysis(r);
    // A, B, C, D, PRIM; OUT is over the price limit, OLD before 2020-01, HALF's half share is 25 m².
    EXPECT_EQ(res.count, 5);
    EXPECT_EQ(res.excluded.filtered_out, 3);
    r.area_min = 50.01;
    r.area_max.reset();
    // Only NOAREA gets past the limits: what is missing is its area, not transactions.
    EXPECT_NE(testfix::error_of([&] { run_analysis(r); }).find("(brak powierzchni: 1)"), std::string::npos);
    r.area_min = 50.01;
    r.functions.clear();
    r.price_max = 400000;
    EXPECT_NE(testfix::error_of([&] { run_analysis(r); }).find("nie została"), std::string::npos);
}

// Parcels in hectares and in square metres in one package: an outline settles
// each value it fits, a bare whole number of 1 or more is square metres; the
// workbook and the analysis both believe it.
TEST_F(AnalysisTest, MixedAreaUnitsAreSettledByTheOutlineInTheWorkbookAndTheAnalysis) {
    auto land = [](std::string txid, std::string date, double price, double area,
                   std::optional<double> outline) {
        return Comp{"transakcje_dzialki",
                    std::move(txid),
                    {{"dok_data", date},
                     {"tran_cena_brutto", price},
                     {"dzi_pow_ewid", area},
                     {"dzi_id_dzialki", std::string("146501_1.0001." + std::to_string(area))},
                     {"dzi_sposob_uzyt", std::string("R")}},
                    outline};
    };
    write_market_package(path_, {land("HA", "2024-01-10", 300000, 0.15, 1500),  // hectares by the outline
                                 land("M2", "2024-02-10", 450000, 1500, 1510),  // square metres by the outline
                                 land("BARE", "2024-03-10", 450000, 1500, std::nullopt),  // by its form
                                 land("BARE2", "2024-03-10", 400000, 2000, std::nullopt),
                                 land("BAREHA", "2024-03-11", 450000, 0.1234, std::nullopt),
                                 land("UNSURE", "2024-03-12", 450000, 1500.5, std::nullopt),  // as most
                                 land("MAP", "2024-03-13", 500000, 2.5, 25000)});  // the outline settles 2.5
    AnalysisRequest r = request();
    r.group = "niezabudowane";
    AnalysisResult res = run_analysis(r);
    EXPECT_EQ(res.ground_units.from_map, 3);
    EXPECT_EQ(res.ground_units.from_form, 3);
    EXPECT_EQ(res.ground_units.from_package, 1);
    std::map<std::string, double> unit;
    std::map<std::string, std::string> notes;
    for (const auto& t : res.transactions) {
        unit[t.txid] = t.unit_price;
        notes[t.txid] = notes_text(t.notes);
    }
    EXPECT_DOUBLE_EQ(unit["HA"], 200);
    EXPECT_DOUBLE_EQ(unit["M2"], 300);
    EXPECT_DOUBLE_EQ(unit["BARE"], 300);
    EXPECT_DOUBLE_EQ(unit["BAREHA"], 364.67);  // 1234 m²
    EXPECT_DOUBLE_EQ(unit["UNSURE"], 299.9);   // three decided values each way: a tie is m²
    EXPECT_DOUBLE_EQ(unit["MAP"], 20);         // 2.5 ha
    // A unit is named where it is not what the value's form alone says.
    EXPECT_EQ(notes["HA"], "");
    EXPECT_EQ(notes["BARE"], "");
    EXPECT_EQ(notes["MAP"], "jednostka powierzchni gruntu z mapy");
    EXPECT_EQ(notes["UNSURE"], "jednostka powierzchni gruntu jak w większości pliku");

    txexport::PackageData data = txexport::read_package(path_);
    for (std::uint32_t tx : data.order) {
        const std::string txid(data.cp.txids[tx]);
        txexport::ExportRow row = txexport::build_transaction_export_row(
            txid, data.rows_of(tx), "niezabudowane", data.gmina_lookup, data.obreb_lookup, data.values_in_m2);
        EXPECT_EQ(std::get<double>(row.cell("Cena 1m2 gruntu [zł]")), unit[txid]) << txid;
        if (txid == "M2") {
            EXPECT_EQ(std::get<double>(row.cell("Powierzchnia gruntu łącznie [m2]")), 1500);
            EXPECT_EQ(std::get<std::string>(row.cell("Pow. działki [ha]")), "0,1500");
        }
    }
}

// The window reads a group once and analyses it for each change of the
// filters: every request must give what a fresh read for it gives.
TEST_F(AnalysisTest, AGroupReadOnceAnswersEveryRequestAsAFreshReadDoes) {
    const MarketData data = read_market_data(request(), true);
    EXPECT_EQ(data.kinds, (std::set<std::string>{"sprzedazwolnorynkowa"}));
    EXPECT_EQ(data.gminas.count("146501_1"), 1u);
    // Labels read as a valuer writes them, with the word breaks the lower-case codes lost.
    EXPECT_EQ(data.code_labels.at("sprzedazwolnorynkowa"), "Wolny rynek");
    EXPECT_EQ(data.code_labels.at("lokalmieszkalny"), "Lokal mieszkalny");
    const std::vector<std::function<void(AnalysisRequest&)>> changes = {
        [](AnalysisRequest&) {},
        [](AnalysisRequest& r) { r.market = "pierwotny"; },
        [](AnalysisRequest& r) { r.whole_only = true, r.no_outliers = true; },
        [](AnalysisRequest& r) { r.kinds = {"SprzedazWolnorynkowa"}, r.gmina = "146501_1"; },
        [](AnalysisRequest& r) { r.functions = {"lokalmieszkalny"}, r.price_max = 600000; },
        [](AnalysisRequest& r) { r.from_month = "2024-02", r.area_min = 40, r.period = Period::quarter; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        AnalysisRequest r = request();
        changes[i](r);
        const AnalysisResult once = analyse(data, r), fresh = run_analysis(r);
        EXPECT_EQ(once.count, fresh.count);
        EXPECT_EQ(once.excluded.filtered_out, fresh.excluded.filtered_out);
        EXPECT_EQ(once.excluded.no_date, fresh.excluded.no_date);
        EXPECT_EQ(once.excluded.no_unit_price, fresh.excluded.no_unit_price);
        EXPECT_EQ(filtered_out_by_text(once.excluded.filtered_out_by), filtered_out_by_text(fresh.excluded.filtered_out_by));
        EXPECT_EQ(once.excluded.outliers, fresh.excluded.outliers);
        EXPECT_DOUBLE_EQ(once.unit_price.median, fresh.unit_price.median);
        EXPECT_EQ(once.valuation_date, fresh.valuation_date);
        EXPECT_EQ(once.periods.size(), fresh.periods.size());
        ASSERT_EQ(once.transactions.size(), fresh.transactions.size());
        for (std::size_t t = 0; t < once.transactions.size(); ++t) {
            const AnalysedTransaction &a = once.transactions[t], &b = fresh.transactions[t];
            EXPECT_EQ(a.txid, b.txid);
            EXPECT_EQ(a.date, b.date);
            EXPECT_EQ(a.address, b.address);
            EXPECT_EQ(a.unit_price, b.unit_price);
            EXPECT_EQ(transaction_remarks(a), transaction_remarks(b));
        }
        // The left-out ones by their number in the group, each under the same cause.
        ASSERT_EQ(once.left_out.size(), fresh.left_out.size());
        for (std::size_t l = 0; l < once.left_out.size(); ++l) {
            EXPECT_EQ(once.left_out[l].source, fresh.left_out[l].source);
            EXPECT_EQ(once.left_out[l].cause, fresh.left_out[l].cause);
        }
    }
    AnalysisRequest other = request();
    other.group = "niezabudowane";
    EXPECT_NE(testfix::error_of([&] { analyse(data, other); }).find("grupy lokalowe"), std::string::npos);
    AnalysisRequest unknown = request();
    unknown.kinds = {"darowizna"};
    EXPECT_NE(testfix::error_of([&] { analyse(data, unknown); }).find("Nieznany rodzaj"), std::string::npos);
    // A fresh read for one request refuses the same code in the same words.
    EXPECT_EQ(testfix::error_of([&] { run_analysis(unknown); }), testfix::error_of([&] { analyse(data, unknown); }));
}

// One group read on its own leaves other groups' rows in SQLite: its own
// transactions must come out whole, and the package's ground-area unit must
// still be judged on every row (here a fractional area of a premises
// transaction's parcel decides it).
TEST_F(AnalysisTest, AGroupReadOnItsOwnMatchesTheWholeRead) {
    auto row = [](std::string table, std::string txid, std::map<std::string, SqlValue> values) {
        values.emplace("dok_data", std::string("2024-01-10"));
        values.emplace("tran_cena_brutto", 100000.0);
        return Comp{std::move(table), std::move(txid), std::move(values), std::nullopt};
    };
    const std::string parcels = "transakcje_dzialki", buildings = "transakcje_budynki", units = "transakcje_lokale";
    write_market_package(path_, {
        // Values of one or two decimals above 1 decide no unit: the premises' parcel decides the package's.
        row(parcels, "LAND", {{"dzi_pow_ewid", 900.5}, {"dzi_sposob_uzyt", std::string("R")}}),
        row(parcels, "FLAT", {{"dzi_pow_ewid", 0.25}, {"dzi_sposob_uzyt", std::string("B")}}),
        row(parcels, "HOUSE", {{"dzi_pow_ewid", 700.5}, {"dzi_sposob_uzyt", std::string("B")}}),
        row(parcels, "BUILTUSE", {{"dzi_pow_ewid", 800.5}, {"dzi_sposob_uzyt", std::string("Tereny zabudowane")}}),
        row(parcels, "LAND", {{"dzi_pow_ewid", 300.5}, {"dzi_sposob_uzyt", std::string("R")}}),
        row(buildings, "HOUSE", {{"bud_pow_uzyt", 120.0}}),
        row(buildings, "FLAT", {{"bud_pow_uzyt", 2000.0}}),
        row(units, "FLAT", {{"lok_pow_uzyt", 50.0}}),
        row(units, "FLAT", {{"lok_pow_uzyt", 20.0}}),
        row(parcels, "HOUSE", {{"dzi_pow_ewid", 100.5}, {"dzi_sposob_uzyt", std::string("R")}}),
    });
    const txexport::PackageData whole = txexport::read_package(path_);
    EXPECT_FALSE(whole.values_in_m2);
    for (std::uint8_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(int(g));
        txexport::ReadOptions only;
        only.group = g;
        const txexport::PackageData part = txexport::read_package(path_, {}, {}, only);
        EXPECT_EQ(part.values_in_m2, whole.values_in_m2);
        auto of_group = [&](const txexport::PackageData& d) {
            std::map<std::string, std::array<std::size_t, 3>> rows;  // per transaction: rows per table
            for (std::uint32_t tx : d.order)
                if (d.cp.group[tx] == g) {
                    const txexport::TxRows r = d.rows_of(tx);
                    rows[std::string(d.cp.txids[tx]) + " " + d.date_text(tx)] = {r.dzialki.size(), r.budynki.size(),
                                                                                 r.lokale.size()};
                }
            return rows;
        };
        EXPECT_EQ(of_group(part), of_group(whole));
        EXPECT_FALSE(of_group(part).empty());
    }
}

// Transactions are reported by date, then identifier, whether or not the
// candidates arrive in identifier order.
TEST(AnalyseCandidates, OrderByDayThenIdentifierFromAnyInputOrder) {
    AnalysisRequest r;
    r.group = "lokalowe";
    r.from_month = "2024-01";
    r.to_month = "2024-12";
    auto c = [](std::string txid, std::string date) {
        return Candidate{std::move(txid), std::move(date), true, 500000, 50, 10000, "", ""};
    };
    const struct {
        std::vector<Candidate> input;
        std::vector<std::string> order;
        const char* latest;
    } cases[] = {
        {{c("A", "2024-03-01"), c("B", "2024-02-01"), c("C", "2024-02-01"), c("D", "2024-01-05")},
         {"D", "B", "C", "A"},
         "2024-03-01"},
        {{c("C", "2024-02-01"), c("A", "2024-03-01"), c("D", "2024-01-05"), c("B", "2024-02-01")},
         {"D", "B", "C", "A"},
         "2024-03-01"},
        // Days centuries apart, few transactions.
        {{c("A", "2024-03-01"), c("B", "1990-02-01"), c("C", "2999-12-31"), c("D", "1990-02-01")},
         {"B", "D", "A", "C"},
         "2999-12-31"},
    };
    for (const auto& k : cases) {
        const AnalysisResult res = analyse_candidates(r, k.input);
        std::vector<std::string> order;
        for (const auto& t : res.transactions)
            order.push_back(t.txid);
        EXPECT_EQ(order, k.order);
        EXPECT_EQ(res.valuation_date, k.latest);
    }
}

TEST_F(AnalysisTest, EachTransactionsAddressForPeopleAndThePackageItCameFrom) {
    const std::string path = path_;
    Comp flat = premises("A", "2024-01-01", 500000, 50);
    flat.values["lok_adres"] = std::string("MSC:Warszawa;UL:Aleja Wojska Polskiego;NR_PORZ:31;NR_LOK:4");
    Comp its_parcel{"transakcje_dzialki", "A", {{"dzi_adres", std::string("MSC:Warszawa;UL:Aleja Wojska Polskiego;NR_PORZ:31")}}, {}};
    Comp two = premises("B", "2024-01-21", 505000, 50);
    two.values["lok_adres"] = std::string(
        "MSC:Warszawa;UL:Aleja Wojska Polskiego;NR_PORZ:31|MSC:Warszawa;UL:ulica Generała Józefa Zajączka;NR_PORZ:7");
    Comp plain = premises("C", "2024-02-10", 510000, 50);
    plain.values["lok_adres"] = std::string("ul. Długa 5, Nysa");
    write_market_package(path, {flat, its_parcel, two, plain, premises("D", "2024-03-01", 515000, 50)});

    const AnalysisResult res = run_analysis(request());
    ASSERT_EQ(res.transactions.size(), 4u);
    EXPECT_EQ(res.transactions[0].address, "Warszawa, al. Wojska Polskiego 31/4; Warszawa, al. Wojska Polskiego 31");
    EXPECT_EQ(res.transactions[1].address,
              "Warszawa, al. Wojska Polskiego 31; Warszawa, ul. Generała Józefa Zajączka 7");
    EXPECT_EQ(res.transactions[2].address, "ul. Długa 5, Nysa");
    EXPECT_EQ(res.transactions[3].address, "");

    EXPECT_EQ(res.source.file, "1465_transakcje_ceny.gpkg");
    EXPECT_EQ(res.source.path, path);
    EXPECT_EQ(res.source.size, std::filesystem::file_size(path));
    // Local times with their offset, in ISO 8601's full form.
    for (const std::string* t : {&res.source.modified, &res.made}) {
        ASSERT_EQ(t->size(), 25u) << *t;
        EXPECT_EQ((*t)[10], 'T') << *t;
        EXPECT_EQ(t->substr(22, 1), ":") << *t;
    }
}

// Deals of several rows: repeated premises, shares, rows without identifiers,
// areas stored as text, own prices, the price and addresses on other tables'
// rows. The analysis prices them as the transaction workbook does, and writes
// the addresses of the rows the workbook keeps.
TEST_F(AnalysisTest, DealsOfSeveralRowsArePricedAsTheWorkbookPricesThem) {
    auto with = [](Comp c, std::map<std::string, SqlValue> values) {
        for (auto& [k, v] : values)
            c.values[k] = v;
        return c;
    };
    auto other = [](std::string table, std::string txid, std::map<std::string, SqlValue> values) {
        return Comp{std::move(table), std::move(txid), std::move(values), {}};
    };
    const std::string nysa = "MSC:Nysa;UL:Długa;NR_PORZ:1", krotka = "MSC:Nysa;UL:Krótka;NR_PORZ:2";
    write_market_package(
        path_,
        {// The same premises twice: the first row counts, its address only.
         with(premises("DUP", "2024-01-02", 400000, 40), {{"lok_adres", nysa}}),
         with(premises("DUP", "2024-01-02", 400000, 99), {{"lok_adres", krotka}}),
         // Two premises, one sold in half.
         with(premises("SHARE", "2024-01-03", 400000, 60, "rynekWtorny", "1/1", "146501_1.0001.AR_1.1/1.1"),
              {{"lok_adres", nysa}}),
         with(premises("SHARE", "2024-01-03", 400000, 40, "rynekWtorny", "1/2", "146501_1.0001.AR_1.1/1.2"),
              {{"lok_adres", krotka}}),
         // Rows that say nothing of which premises they are: both count.
         with(premises("NOIDS", "2024-01-04", 400000, 30, "rynekWtorny", "1/1", ""),
              {{"lok_nr_lokalu", std::string("")}, {"lok_adres", nysa}}),
         with(premises("NOIDS", "2024-01-04", 400000, 20, "rynekWtorny", "1/1", ""),
              {{"lok_nr_lokalu", std::string("")}, {"lok_adres", " " + nysa}}),
         // The price on the parcel's row only; addresses on every table, the premises' first.
         other("transakcje_dzialki", "OTHERS",
               {{"dok_data", std::string("2024-01-05")}, {"tran_cena_brutto", 300000.0}, {"dzi_adres", krotka}}),
         other("transakcje_budynki", "OTHERS", {{"dok_data", std::string("2024-01-05")}, {"bud_adres", nysa}}),
         with(premises("OTHERS", "2024-01-05", 0, 60), {{"tran_cena_brutto", SqlValue{}},
                                                       {"lok_adres", std::string("MSC:Nysa;UL:Długa;NR_PORZ:1;NR_LOK:3")}}),
         // Areas as text: with a decimal comma, and one no number can be read from.
         with(premises("TEXT", "2024-01-06", 584700, std::nullopt, "rynekWtorny", "1/1", "146501_1.0001.AR_1.1/1.3"),
              {{"lok_pow_uzyt", std::string("58,47")}}),
         with(premises("TEXT", "2024-01-06", 584700, std::nullopt, "rynekWtorny", "1/1", "146501_1.0001.AR_1.1/1.4"),
              {{"lok_pow_uzyt", std::string("brak")}}),
         // Every premises with its own price: the deal's price is theirs.
         with(premises("OWN", "2024-01-07", 300000, 10, "rynekWtorny", "1/1", "146501_1.0001.AR_1.1/1.5"),
              {{"lok_cena_brutto", 100000.0}}),
         with(premises("OWN", "2024-01-07", 300000, 20, "rynekWtorny", "1/1", "146501_1.0001.AR_1.1/1.6"),
              {{"lok_cena_brutto", 200000.0}}),
         // Own prices that repeat the deal's price on every row are not the items' prices.
         with(premises("REPEAT", "2024-01-08", 300000, 10, "rynekWtorny", "1/1", "146501_1.0001.AR_1.1/1.7"),
              {{"lok_cena_brutto", 300000.0}}),
         with(premises("REPEAT", "2024-01-08", 300000, 20, "rynekWtorny", "1/1", "146501_1.0001.AR_1.1/1.8"),
              {{"lok_cena_brutto", 300000.0}})});

    const AnalysisResult res = run_analysis(request());
    const struct {
        const char* txid;
        double price, area, unit_price;
        const char* notes;
        const char* address;
    } expected[] = {
        {"DUP", 400000, 40, 10000, "", "Nysa, Długa 1"},
        {"SHARE", 400000, 80, 5000, "lokal w udziale liczony udziałem", "Nysa, Długa 1; Nysa, Krótka 2"},
        {"NOIDS", 400000, 50, 8000, "", "Nysa, Długa 1"},
        {"OTHERS", 300000, 60, 5000, "", "Nysa, Długa 1/3; Nysa, Długa 1; Nysa, Krótka 2"},
        {"TEXT", 584700, 58.47, 10000, "nieczytelna powierzchnia", ""},
        {"OWN", 300000, 30, 10000, "", ""},
        {"REPEAT", 300000, 30, 10000, "", ""},
    };
    ASSERT_EQ(res.transactions.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const AnalysedTransaction& t = res.transactions[i];
        const auto& e = expected[i];
        EXPECT_EQ(t.txid, e.txid);
        EXPECT_DOUBLE_EQ(t.price, e.price) << e.txid;
        EXPECT_DOUBLE_EQ(t.area, e.area) << e.txid;
        EXPECT_DOUBLE_EQ(t.unit_price, e.unit_price) << e.txid;
        EXPECT_EQ(notes_text(t.notes), e.notes) << e.txid;
        EXPECT_EQ(t.address, e.address) << e.txid;
    }
    // The window's reading of every filter builds them alike.
    const AnalysisResult once = analyse(read_market_data(request(), true), request());
    ASSERT_EQ(once.transactions.size(), res.transactions.size());
    for (std::size_t i = 0; i < res.transactions.size(); ++i) {
        EXPECT_EQ(once.transactions[i].unit_price, res.transactions[i].unit_price) << expected[i].txid;
        EXPECT_EQ(once.transactions[i].notes, res.transactions[i].notes) << expected[i].txid;
        EXPECT_EQ(once.transactions[i].address, res.transactions[i].address) << expected[i].txid;
    }
    // The workbook's own premises area and unit price, from its general reading of the rows.
    std::map<std::string, const AnalysedTransaction*> by_txid;
    for (const auto& t : res.transactions)
        by_txid[t.txid] = &t;
    txexport::PackageData data = txexport::read_package(path_);
    for (std::uint32_t tx : data.order) {
        const std::string txid(data.cp.txids[tx]);
        const txexport::ExportRow row = txexport::build_transaction_export_row(
            txid, data.rows_of(tx), "lokalowe", data.gmina_lookup, data.obreb_lookup, data.values_in_m2);
        ASSERT_TRUE(by_txid.count(txid)) << txid;
        EXPECT_EQ(std::get<double>(row.cell("Powierzchnia lokali łącznie [m2]")), by_txid[txid]->area) << txid;
        EXPECT_EQ(std::get<double>(row.cell("Cena 1m2 lokalu [zł]")), by_txid[txid]->unit_price) << txid;
    }
}

TEST(CodeLabels, TheRegistersCodesReadAsAValuerWritesThem) {
    struct Case {
        const char* code;
        const char* label;
    } cases[] = {
        {"sprzedazWolnorynkowa", "Wolny rynek"},
        {"SPRZEDAZWOLNORYNKOWA", "Wolny rynek"},
        {"lokalMieszkalny", "Lokal mieszkalny"},
        {"garaz", "Garaż"},
        {"rynekWtorny", "Rynek wtórny"},
        {"wtorny", "Rynek wtórny"},
        {" rynekPierwotny ", "Rynek pierwotny"},
        // Not known here: split into words, a sentence's capital only.
        {"zamianaNieruchomosci", "Zamiana nieruchomosci"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(meridora::market::code_label(c.code), c.label) << c.code;
}
