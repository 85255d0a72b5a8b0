#include "core/folders.hpp"
#include "core/poland_time.hpp"
#include "core/stats.hpp"
#include "core/tx_values.hpp"

#include "fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

using namespace meridora;

namespace {

// Every test reads the zone the program ships, not the machine's.
class DeedDates : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_resource_dir(testkit::source_resources()); }
    static void TearDownTestSuite() { set_resource_dir({}); }
    DateLimits limits{"1990-01-01", "2026-06-30"};
};

}  // namespace

TEST_F(DeedDates, InstantsAreDatedInPolandAndPlainTextsAsWritten) {
    struct Case {
        const char* stored;
        const char* date;
        bool from_instant;
    };
    const Case cases[] = {
        // Midnight in Poland at the start and the end of summer time.
        {"2021-03-27T23:00:00Z", "2021-03-28", true},
        {"2021-03-27T22:59:59Z", "2021-03-27", true},
        {"2021-03-28T21:59:59Z", "2021-03-28", true},  // summer time: 23:59:59
        {"2021-03-28T22:00:00Z", "2021-03-29", true},
        {"2021-10-30T22:00:00Z", "2021-10-31", true},
        {"2021-10-30T21:59:59Z", "2021-10-30", true},
        {"2021-10-31T22:59:59Z", "2021-10-31", true},  // winter time again: 23:59:59
        {"2021-10-31T23:00:00Z", "2021-11-01", true},
        // 1 January, as the register stores it, and a deed of 27 April.
        {"2019-12-31T23:00:00.000Z", "2020-01-01", true},
        {"2017-04-26T22:00:00.000Z", "2017-04-27", true},
        {"2017-04-26T21:00:00.000z", "2017-04-26", true},
        // Offsets in their spellings; the instant is what counts.
        {"2017-04-27T00:30:00+02:00", "2017-04-27", true},
        {"2017-04-26T23:30:00+0100", "2017-04-27", true},
        {"2017-04-26T23:30:00+01", "2017-04-27", true},
        {"2017-04-26T17:30:00-05:00", "2017-04-27", true},
        {"2017-04-26T16:59:59-05:00", "2017-04-26", true},
        {"2020-02-29 23:30+00:00", "2020-03-01", true},
        {" 2021-03-27T23:00:00Z ", "2021-03-28", true},
        // No zone: read as written.
        {"2017-04-27T10:00:00", "2017-04-27", false},
        {"2017-04-26T23:30:00", "2017-04-26", false},
        {"2017-04-26 23:30:00", "2017-04-26", false},
        {"2017-04-26", "2017-04-26", false},
        {"2017-04-26Z", "2017-04-26", false},
        // A time that is no time with a zone is not an instant either.
        {"2017-04-26T25:00:00Z", "2017-04-26", false},
        {"2017-04-26T23:00:00+2", "2017-04-26", false},
        {"2017-04-26T23:00:00Zulu", "2017-04-26", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const DeedDate d = transaction_date(c.stored, limits);
        ASSERT_TRUE(d.date);
        EXPECT_EQ(*d.date, c.date);
        EXPECT_EQ(d.from_instant, c.from_instant);
        EXPECT_FALSE(d.implausible);
    }
}

TEST_F(DeedDates, DatesBefore1990OrAfterTodayAreNoDates) {
    struct Case {
        const char* stored;
        bool implausible;  // false: not even readable
    };
    const Case cases[] = {
        {"0206-05-05", true},
        {"9200-01-01", true},
        {"0006-05-05", true},
        {"1989-12-31", true},
        {"2026-07-01", true},
        {"0206-05-05T10:00:00.000Z", true},
        {"9999-12-31T23:00:00-05:00", true},  // Poland's day is in year 10000
        {"1989-12-31T22:59:59Z", true},
        {"0000-00-00", false},
        {"2019-02-30", false},
        {"abcd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const DeedDate d = transaction_date(c.stored, limits);
        EXPECT_FALSE(d.date);
        EXPECT_EQ(d.implausible, c.implausible);
    }
    // The limits themselves are plausible, also when reached by an instant.
    EXPECT_EQ(transaction_date("1990-01-01", limits).date, "1990-01-01");
    EXPECT_EQ(transaction_date("1989-12-31T23:00:00Z", limits).date, "1990-01-01");
    EXPECT_EQ(transaction_date("2026-06-30", limits).date, "2026-06-30");
    EXPECT_EQ(transaction_date("2026-06-29T22:00:00Z", limits).date, "2026-06-30");
    EXPECT_FALSE(transaction_date("2026-06-30T22:00:00Z", limits).date);
}

TEST_F(DeedDates, TodayComesFromTheProgramsClock) {
    set_today_clock([] { return std::string("2018-03-01"); });
    const DateLimits now;
    set_today_clock({});
    EXPECT_EQ(now.latest, "2018-03-01");
    EXPECT_TRUE(transaction_date("2018-03-01", now).date);
    EXPECT_TRUE(transaction_date("2018-03-02", now).implausible);
    // The real clock is back: a date of 2018 is past.
    EXPECT_TRUE(transaction_date("2018-03-02", DateLimits{}).date);
}

TEST(PolandTime, ReadsTheShippedZoneAndRefusesOtherFiles) {
    auto zone = PolandTime::from_zone_file(testkit::source_resources() / POLAND_ZONE_RESOURCE);
    const std::int64_t winter = days_from_civil(2021, 1, 15) * 86400,
                       summer = days_from_civil(2021, 7, 15) * 86400;
    EXPECT_EQ(zone->offset_at(winter), 3600);
    EXPECT_EQ(zone->offset_at(summer), 7200);
    // Summer time began at 01:00 UTC on 28 March 2021.
    const std::int64_t change = days_from_civil(2021, 3, 28) * 86400 + 3600;
    EXPECT_EQ(zone->offset_at(change - 1), 3600);
    EXPECT_EQ(zone->offset_at(change), 7200);

    testkit::TempDir dir;
    EXPECT_EQ(testfix::error_of([&] { PolandTime::from_zone_file(dir / "brak"); }),
              "Nie można odczytać strefy czasowej Europe/Warsaw z pliku: " + path_text(dir / "brak"));
    { std::ofstream(dir / "nie-strefa") << "to nie jest plik strefy"; }
    EXPECT_NE(testfix::error_of([&] { PolandTime::from_zone_file(dir / "nie-strefa"); }), "(no error)");
}

TEST(PolandTime, CivilDaysRoundTrip) {
    for (auto [y, m, d] :
         {std::tuple{1970, 1, 1}, {2000, 2, 29}, {2100, 12, 31}, {1, 1, 1}, {1989, 12, 31}}) {
        const CivilDate back = civil_from_days(days_from_civil(y, m, d));
        EXPECT_EQ(std::tuple(back.year, back.month, back.day), std::tuple(y, m, d));
    }
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1) - days_from_civil(2000, 2, 28), 2);
}

// A package stored the way the live register stores dates (instants in UTC,
// typed years) gives the statistics of its clean twin, which stores the same
// deeds as plain dates, plus the counts of what the rule did.
TEST_F(DeedDates, RegisterDatesGiveTheCleanTwinsStatistics) {
    using testfix::Row;
    set_today_clock([] { return std::string("2026-06-30"); });
    const std::vector<std::pair<const char*, const char*>> deeds = {
        {"2020-01-01", "2019-12-31T23:00:00.000Z"},
        {"2021-03-28", "2021-03-27T23:00:00.000Z"},
        {"2021-10-31", "2021-10-30T22:00:00.000Z"},
        {"2021-11-01", "2021-11-01T10:00:00.000+01:00"},
        {"2017-04-27", "2017-04-27"},
    };
    std::vector<Row> clean, live;
    double price = 100000;
    int n = 0;
    for (auto [plain, stored] : deeds) {
        const std::string id = "T" + std::to_string(++n);
        clean.push_back({"transakcje_lokale", id, plain, price, {}});
        live.push_back({"transakcje_lokale", id, stored, price, {}});
        price += 1000;
    }
    // Typed years: no date in either package, counted as implausible in the live one.
    clean.push_back({"transakcje_lokale", "U1", {}, 5.0, {}});
    clean.push_back({"transakcje_lokale", "U2", {}, 7.0, {}});
    live.push_back({"transakcje_lokale", "U1", "0206-05-05T00:00:00.000Z", 5.0, {}});
    live.push_back({"transakcje_lokale", "U2", "9200-01-01", 7.0, {}});
    live.push_back({"transakcje_lokale", "U2", "2027-01-01", 7.0, {}});

    testkit::TempDir dir;
    testfix::write_package((dir / "clean.gpkg").string(), clean);
    testfix::write_package((dir / "live.gpkg").string(), live);
    const StatsRecord a = collect_stats((dir / "clean.gpkg").string());
    const StatsRecord b = collect_stats((dir / "live.gpkg").string());
    set_today_clock({});

    EXPECT_EQ(b.period_text, "2017-04-27 - 2021-11-01");
    EXPECT_EQ(b.transaction_count, a.transaction_count);
    EXPECT_EQ(b.total_price, a.total_price);
    EXPECT_EQ(b.monthly_rows, a.monthly_rows);
    EXPECT_EQ(b.yearly_rows, a.yearly_rows);
    EXPECT_EQ(b.undated_count, 2);
    EXPECT_EQ(b.implausible_count, 2);
    EXPECT_EQ(b.from_instant_count, 4);
    EXPECT_EQ(a.implausible_count + a.from_instant_count, 0);
    EXPECT_EQ(date_summary_lines(b.undated_count, b.implausible_count, b.from_instant_count),
              "  liczba transakcji bez poprawnej daty: 2\n"
              "    w tym z datą sprzed 1990 r. lub z przyszłości: 2\n"
              "  liczba dat przeliczonych z czasu ze strefą na datę w Polsce: 4\n");
    EXPECT_EQ(date_summary_lines(0, 0, 0), "");
}
