// A package that stores its deed dates the way the live register does (UTC
// instants of midnight in Poland, a few typed years) beside its clean twin,
// which stores the same deeds as plain dates: the split, the workbook and the
// analysis give the same figures, and say what the date rule did.

#include "cli/split.hpp"
#include "core/folders.hpp"
#include "core/groups.hpp"
#include "core/split.hpp"
#include "core/stats.hpp"
#include "core/tx_values.hpp"
#include "export/workbook.hpp"
#include "gpkggen/gpkggen.hpp"
#include "market/analysis.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace meridora;

namespace {

// Both packages are generated once and shared by all tests of the suite, so a test must not alter
// them. The resource folder is set for as long as they live, while the clock is set and put back
// around each test.
class RegisterDates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        set_resource_dir(testkit::source_resources());
        dir_ = new testkit::TempDir;
        for (auto [name, dates] : {std::pair{"live", gpkggen::Options::Dates::register_utc},
                                   std::pair{"twin", gpkggen::Options::Dates::register_twin}}) {
            // The two packages have the same file name, so each needs a folder of its own.
            std::filesystem::create_directories(dir_->path() / name);
            // Everything but `dates` is equal for both, so a difference in results can come only
            // from how the dates are stored.
            gpkggen::Options o;
            o.transactions = 400;
            o.county_code = "1465";
            o.dates = dates;
            gpkggen::generate_package(package(name), o);
        }
    }
    static void TearDownTestSuite() {
        // Nothing else owns this raw pointer; without the delete the folder object's destructor
        // would not run.
        delete dir_;
        set_resource_dir({});
    }
    void SetUp() override {
        // A fixed day keeps the results independent of the day on which the tests run.
        set_today_clock([] { return std::string("2026-06-30"); });
    }
    void TearDown() override { set_today_clock({}); }

    static std::string package(const char* name) {
        return path_text(dir_->path() / name / "1465_transakcje_ceny.gpkg");
    }
    static inline testkit::TempDir* dir_ = nullptr;
};

// The split's summary without its folder and without the lines of the date rule.
std::string summary_without_date_notes(const std::string& text, const std::string& folder) {
    // Only the first occurrence of the folder in a line is removed and the rest of the path stays,
    // so the file names are still compared.
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.starts_with(IMPLAUSIBLE_LINE) || line.starts_with(FROM_INSTANT_LINE)) continue;
        if (auto at = line.find(folder); at != std::string::npos) line.erase(at, folder.size());
        out += line + "\n";
    }
    return out;
}

}  // namespace

TEST_F(RegisterDates, TheSplitGivesTheTwinsStatisticsAndSaysWhatItDid) {
    const SplitResult live = split_gpkg(package("live")), twin = split_gpkg(package("twin"));
    std::int64_t implausible = 0;
    // One index serves the outputs and GROUP_KEYS, so both must keep the same order for the trace
    // to name the right group.
    for (std::size_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(GROUP_KEYS[g]);
        const StatsRecord& a = live.outputs[g].stats;
        const StatsRecord& b = twin.outputs[g].stats;
        EXPECT_EQ(a.period_text, b.period_text);
        EXPECT_EQ(a.transaction_count, b.transaction_count);
        EXPECT_EQ(a.total_price, b.total_price);
        EXPECT_EQ(a.monthly_rows, b.monthly_rows);
        EXPECT_EQ(a.undated_count, b.undated_count);
        // Every dated deed of the live package is an instant.
        EXPECT_EQ(a.from_instant_count, a.transaction_count);
        // Counts are not negative, so a sum of 0 means that neither part of the date rule touched
        // the twin.
        EXPECT_EQ(b.from_instant_count + b.implausible_count, 0);
        // Summed over the groups, because a single group may have no typed year; only the package
        // as a whole must have one.
        implausible += a.implausible_count;
        // The group packages' own statistics, read again, agree.
        EXPECT_EQ(collect_stats(live.outputs[g].path), a);
    }
    EXPECT_GE(implausible, 1);  // the typed years

    std::ostringstream live_out, twin_out;
    meridora::cli::run_split(package("live"), live_out);
    meridora::cli::run_split(package("twin"), twin_out);
    // Both notes are looked for before they are stripped, as the comparison below would pass just
    // as well if the live summary never printed them.
    EXPECT_NE(live_out.str().find(FROM_INSTANT_LINE), std::string::npos);
    EXPECT_NE(live_out.str().find(IMPLAUSIBLE_LINE), std::string::npos);
    EXPECT_EQ(summary_without_date_notes(live_out.str(), path_text(dir_->path() / "live")),
              summary_without_date_notes(twin_out.str(), path_text(dir_->path() / "twin")));
}

TEST_F(RegisterDates, TheWorkbookShowsTheTwinsDates) {
    const txexport::GroupedExport live = txexport::build_grouped_transaction_export(package("live"));
    const txexport::GroupedExport twin = txexport::build_grouped_transaction_export(package("twin"));
    for (auto key : GROUP_KEYS) {
        SCOPED_TRACE(key);
        const auto& a = live.rows_by_group.at(std::string(key));
        const auto& b = twin.rows_by_group.at(std::string(key));
        // The loop below indexes both vectors with one counter, so unequal lengths must end the
        // test here.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i].cell("Data transakcji"), b[i].cell("Data transakcji")) << i;
    }

    // The totals that the file export returns are checked apart from the rows above. Each package
    // writes a workbook of its own name, so neither overwrites the other.
    const auto sums_live =
        txexport::export_grouped_transactions_xlsx(package("live"), path_text(dir_->path() / "live.xlsx"));
    const auto sums_twin =
        txexport::export_grouped_transactions_xlsx(package("twin"), path_text(dir_->path() / "twin.xlsx"));
    std::int64_t implausible = 0;
    for (auto key : GROUP_KEYS) {
        const auto& a = sums_live.at(std::string(key));
        const auto& b = sums_twin.at(std::string(key));
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.total_price, b.total_price);
        EXPECT_EQ(a.undated, b.undated);
        // `count` includes the undated deals here, so they are taken off: of 10 deals with 1
        // undated, 9 must come from an instant.
        EXPECT_EQ(a.from_instant, a.count - a.undated);
        EXPECT_EQ(b.from_instant + b.implausible, 0);
        implausible += a.implausible;
    }
    EXPECT_GE(implausible, 1);
}

TEST_F(RegisterDates, TheAnalysisCountsTypedYearsAsUndated) {
    std::int64_t implausible = 0;
    for (auto key : GROUP_KEYS) {
        SCOPED_TRACE(key);
        market::AnalysisRequest q;
        q.group = std::string(key);
        q.from_month = "2019-01";
        q.to_month = "2024-12";
        q.input_path = package("live");
        const market::AnalysisResult a = market::run_analysis(q);
        // Only the path changes between the two runs; group and months stay as set above.
        q.input_path = package("twin");
        const market::AnalysisResult b = market::run_analysis(q);
        EXPECT_EQ(a.valuation_date, b.valuation_date);
        EXPECT_EQ(a.count, b.count);
        // The twin has no implausible date, yet both must leave out equally many deals for want of
        // a date, so what typed years add to the live count the twin has to match.
        EXPECT_EQ(a.excluded.no_date, b.excluded.no_date);
        EXPECT_EQ(a.excluded.filtered_out, b.excluded.filtered_out);
        EXPECT_EQ(a.unit_price.median, b.unit_price.median);
        ASSERT_EQ(a.periods.size(), b.periods.size());
        for (std::size_t i = 0; i < a.periods.size(); ++i) {
            EXPECT_EQ(a.periods[i].period, b.periods[i].period);
            EXPECT_EQ(a.periods[i].figures.n, b.periods[i].figures.n);
        }
        // Here the whole count must come from instants, with no undated deals to take off as in
        // the workbook test.
        EXPECT_EQ(a.dates_from_instant, a.count);
        EXPECT_EQ(b.dates_from_instant + b.excluded.implausible_date, 0);
        // Calling front() on an empty vector is undefined, so an empty result stops the test
        // first.
        ASSERT_FALSE(a.transactions.empty());
        EXPECT_EQ(a.transactions.front().date_note, DATE_FROM_INSTANT);
        implausible += a.excluded.implausible_date;
    }
    EXPECT_GE(implausible, 1);
}
