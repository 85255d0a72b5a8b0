/*
 * Runs the statistics code end to end: the CollectStats cases put a small file in a temporary
 * folder, call collect_stats on its path and compare the record or the error that comes back. The
 * month helpers and the filter are tested on values built in memory, with no database. Prices that
 * are not plain numbers are put in by an SQL UPDATE after a valid package is written. Error
 * messages are compared whole, in Polish, so a change of wording in the code under test has to be
 * made here too.
 */
#include "core/stats.hpp"

#include "fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace meridora;
using testfix::Row;

namespace {

// The return value is built before dir is destroyed, so the package is there for the whole read
// and the record does not depend on it afterwards.
StatsRecord stats_of(const std::vector<Row>& rows) {
    testkit::TempDir dir;
    auto path = (dir / "p.gpkg").string();
    testfix::write_package(path, rows);
    return collect_stats(path);
}

// Gives a braced list its vector type. The call's parentheses also keep the commas of the list
// from splitting the arguments of EXPECT_EQ, which the preprocessor would do with bare braces.
std::vector<MonthlyRow> months(std::initializer_list<MonthlyRow> rows) { return rows; }

}  // namespace

TEST(CollectStats, DatesATransactionByItsEarliestRowAndPricesItByItsHighest) {
    auto s = stats_of({{"transakcje_dzialki", "T1", "2023-05-10", 100000.0, {}},
                       {"transakcje_budynki", "T1", "2023-04-02T10:00:00", 250000.0, {}}});
    // Two rows in two tables share T1, so they are one transaction at 250000, not 350000. The time
    // after the day is cut off, and with a single transaction both ends of the period are the same
    // day.
    EXPECT_EQ(s.transaction_count, 1);
    EXPECT_EQ(s.period_text, "2023-04-02 - 2023-04-02");
    EXPECT_DOUBLE_EQ(s.total_price, 250000.0);
    EXPECT_EQ(s.monthly_rows, months({{"2023-04", 1, 250000.0}}));
    EXPECT_EQ(s.yearly_rows, (std::vector<YearlyRow>{{"2023", 1, 250000.0}}));
}

TEST(CollectStats, FillsGapMonthsAndGroupsYears) {
    auto s = stats_of({{"transakcje_dzialki", "A", "2022-11-15", 10.0, {}},
                       {"transakcje_dzialki", "B", "2023-02-01", 20.0, {}},
                       {"transakcje_lokale", "C", "2023-02-20", {}, {}},  // no price counts as 0
                       {"transakcje_lokale", "D", {}, 99.0, {}}});        // no date: not counted
    EXPECT_EQ(s.transaction_count, 3);
    EXPECT_EQ(s.period_text, "2022-11-15 - 2023-02-20");
    // The months run without a hole from the first to the last, so December and January appear
    // with zeros. February counts both B and C but sums only B's 20.
    EXPECT_EQ(s.monthly_rows, months({{"2022-11", 1, 10.0}, {"2022-12", 0, 0.0}, {"2023-01", 0, 0.0},
                                      {"2023-02", 2, 20.0}}));
    EXPECT_EQ(s.yearly_rows, (std::vector<YearlyRow>{{"2022", 1, 10.0}, {"2023", 2, 20.0}}));
}

TEST(CollectStats, NullIdentifiersAreSeparateTransactionsPerTableAndGid) {
    auto s = stats_of({{"transakcje_dzialki", {}, "2024-01-01", 1.0, {}},
                       {"transakcje_dzialki", {}, "2024-01-02", 2.0, {}},
                       {"transakcje_lokale", "", "2024-01-03", 3.0, {}},
                       {"transakcje_budynki", "", "2024-01-04", 4.0, {}}});
    EXPECT_EQ(s.transaction_count, 3);  // two NULL ids, one shared empty id
    // 7 = 1 + 2 + 4: the two rows with an empty identifier merge across their tables and take the
    // higher price, not 3 + 4.
    EXPECT_DOUBLE_EQ(s.total_price, 7.0);
}

TEST(CollectStats, EmptyPackagesAndMissingDates) {
    EXPECT_EQ(stats_of({}), (StatsRecord{0, "Brak transakcji", 0.0, {}, {}}));
    // Here a row exists but has no date, so the text differs from that of an empty package, and
    // the last field counts the one undated transaction.
    EXPECT_EQ(stats_of({{"transakcje_lokale", "X", "", 5.0, {}}}),
              (StatsRecord{0, "Brak dat transakcji", 0.0, {}, {}, 1}));
    EXPECT_EQ(stats_of({{"transakcje_lokale", "X", {}, 5.0, {}}}),
              (StatsRecord{0, "Brak dat transakcji", 0.0, {}, {}, 1}));
    testkit::TempDir dir;
    auto path = (dir / "none.gpkg").string();
    testfix::write_package(path, {}, {});
    EXPECT_EQ(collect_stats(path).period_text, "Brak transakcji");
}

// An empty, blank or unreadable date is no date, exactly like NULL: the
// count, the period and the sums cover the same transactions, and those
// left out are counted apart. The outcome no longer depends on where the
// value sorts.
TEST(CollectStats, UnreadableDatesAreNoDatesWhereverTheySort) {
    // Compared as text, "abcd" sorts after both good dates and the others before them, so both
    // sides are covered. 2019-02-30 has the right shape but is no real day, and 2019-9-4 lacks the
    // leading zeros.
    for (const char* bad : {"", "   ", "04.09.2019", "0000-00-00", "abcd", "2019/09/04", "2019-13-01",
                            "2019-02-30", "2019-9-4"}) {
        SCOPED_TRACE(std::string("'") + bad + "'");
        auto s = stats_of({{"transakcje_lokale", "A", bad, 50.0, {}},
                           {"transakcje_lokale", "B", "2020-03-01", 7.0, {}},
                           {"transakcje_lokale", "C", "2020-05-02", 3.0, {}}});
        EXPECT_EQ(s.transaction_count, 2);
        EXPECT_EQ(s.undated_count, 1);
        EXPECT_EQ(s.period_text, "2020-03-01 - 2020-05-02");
        // 7 + 3; the 50 of the undated transaction is left out, as it is from the count.
        EXPECT_DOUBLE_EQ(s.total_price, 10.0);
        // March, the empty April and May.
        EXPECT_EQ(s.monthly_rows.size(), 3u);
    }
}

// One empty date among a transaction's rows no longer takes the whole
// transaction out of the sums; its other rows date and price it.
TEST(CollectStats, AnEmptyDateOnOneRowLeavesTheTransactionDatedByItsOtherRows) {
    auto s = stats_of({{"transakcje_dzialki", "T", "2019-09-04", 314700.54, {}},
                       {"transakcje_dzialki", "T", "", 314700.54, {}},
                       {"transakcje_budynki", "T", " 2019-09-05 ", 314700.54, {}},
                       {"transakcje_lokale", "U", "2019-10-01", 1.0, {}}});
    EXPECT_EQ(s.transaction_count, 2);
    // This counts transactions, not rows: T has one row without a date, but its other two give it
    // one.
    EXPECT_EQ(s.undated_count, 0);
    EXPECT_EQ(s.period_text, "2019-09-04 - 2019-10-01");
    // T is priced once, at 314700.54, although three rows carry that price; U adds 1.
    EXPECT_DOUBLE_EQ(s.total_price, 314701.54);
    // A date with surrounding spaces is read trimmed.
    EXPECT_EQ(stats_of({{"transakcje_lokale", "X", " 2019-09-04", 2.0, {}}}).period_text, "2019-09-04 - 2019-09-04");
}

TEST(CollectStats, PricesOnUndatedRowsDoNotCount) {
    // The undated row has the higher price, so taking the maximum before dropping undated rows
    // would give 900 here.
    auto s = stats_of({{"transakcje_dzialki", "T", "2021-01-05", 100.0, {}},
                       {"transakcje_budynki", "T", "zła data", 900.0, {}}});
    EXPECT_DOUBLE_EQ(s.total_price, 100.0);
}

TEST(CollectStats, RejectsPricesThatAreNoNumbers) {
    testkit::TempDir dir;
    auto path = (dir / "bad.gpkg").string();
    testfix::write_package(path, {{"transakcje_lokale", "X", "2024-03-15", 5.0, {}}});
    // The Db object is a temporary destroyed at the end of this statement, before collect_stats
    // opens the same file.
    sql::Db(path, sql::Db::Mode::ReadWrite).exec("UPDATE transakcje_lokale SET tran_cena_brutto = 'dużo'");
    EXPECT_EQ(testfix::error_of([&] { collect_stats(path); }), "Nieprawidłowa wartość ceny transakcji: dużo");
}

// Stored prices that are no decimal number fail and name the value; the
// strtod spellings of infinity, not-a-number and hexadecimal are not prices.
TEST(CollectStats, PriceTextsThatAreNoNumbersFailNamingTheValue) {
    struct Case {
        // An SQL expression, pasted into the UPDATE as it stands. Text therefore brings its own
        // quotes, and a blob literal or a char() call can be used as well.
        const char* stored_sql;
        const char* message;  // empty: accepted
        // Compared only where the message is empty; the zeros in the refused cases are not read.
        double total;
    };
    // Spaces pass only as proper thousands groups: "1 152 252,24" is read, while "1 15 252,24" has
    // a group of two digits and "1152 252" starts with four. An empty text is accepted and adds 0.
    const Case cases[] = {
        {"'inf'", "Nieprawidłowa wartość ceny transakcji: inf", 0},
        {"'-Infinity'", "Nieprawidłowa wartość ceny transakcji: -Infinity", 0},
        {"'nan'", "Nieprawidłowa wartość ceny transakcji: nan", 0},
        {"'0x10'", "Nieprawidłowa wartość ceny transakcji: 0x10", 0},
        {"'1e999'", "Nieprawidłowa wartość ceny transakcji: Inf", 0},  // stored as a real
        {"X'00FF'", "Nieprawidłowa wartość ceny transakcji: X'00FF'", 0},
        {"' 1250.5 '", "", 1250.5},
        {"'2e3'", "", 2000.0},
        // Polish notation: a decimal comma, spaces or no-break spaces between thousands.
        {"'1152252,24'", "", 1152252.24},
        {"'1 152 252,24'", "", 1152252.24},
        {"'1' || char(160) || '152' || char(8239) || '252,24'", "", 1152252.24},
        {"'-12,5'", "", -12.5},
        {"''", "", 0},
        {"'1.152.252,24'", "Nieprawidłowa wartość ceny transakcji: 1.152.252,24", 0},
        {"'1 15 252,24'", "Nieprawidłowa wartość ceny transakcji: 1 15 252,24", 0},
        {"'1152 252'", "Nieprawidłowa wartość ceny transakcji: 1152 252", 0},
        {"'12,5 zł'", "Nieprawidłowa wartość ceny transakcji: 12,5 zł", 0},
        {"'1,2,3'", "Nieprawidłowa wartość ceny transakcji: 1,2,3", 0},
    };
    testkit::TempDir dir;
    auto path = (dir / "price.gpkg").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored_sql);
        testfix::write_package(path, {{"transakcje_lokale", "X", "2024-03-15", 5.0, {}}});
        sql::Db(path, sql::Db::Mode::ReadWrite)
            .exec(std::string("UPDATE transakcje_lokale SET tran_cena_brutto = ") + c.stored_sql);
        // The pointer is never null, so its first character tells whether the case should be
        // accepted.
        if (*c.message == 0) {
            EXPECT_DOUBLE_EQ(collect_stats(path).total_price, c.total);
            continue;
        }
        try {
            collect_stats(path);
            // ADD_FAILURE does not leave the function as FAIL would, so the remaining cases still
            // run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CollectStats, PassesTheDatabaseErrorThrough) {
    testkit::TempDir dir;
    auto path = dir / "x.gpkg";
    // The header of an SQLite file takes 100 bytes. The text is longer, so a full header can be
    // read and is refused for its content, with SQLite's own message.
    testkit::write_file(path, "to nie jest baza danych, tylko zwykły tekst o długości ponad stu bajtów........"
                              "..........................................................................");
    try {
        collect_stats(path.string());
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "file is not a database");
    }
}

TEST(MonthRange, WalksAcrossYearsAndIsEmptyBackwards) {
    // Both end months are included.
    EXPECT_EQ(month_range("2023-11", "2024-02"), (std::vector<std::string>{"2023-11", "2023-12", "2024-01", "2024-02"}));
    EXPECT_EQ(month_range("2024-05", "2024-05"), (std::vector<std::string>{"2024-05"}));
    // A reversed range gives an empty list and no error; filter_stats_by_month is the one that
    // refuses reversed bounds.
    EXPECT_TRUE(month_range("2024-05", "2024-04").empty());
}

TEST(NormalizeMonth, AcceptsYearAndMonthOnly) {
    // Blank input gives an empty string, which the filter takes as no bound. The no-break space is
    // a separate literal because a hex escape swallows the hex digits after it, here those of
    // 2024.
    struct Case {
        const char* in;
        const char* out;
    } ok[] = {{"2024-1", "2024-01"}, {" 2024-1 ", "2024-01"}, {"2024-01", "2024-01"}, {"2024-12", "2024-12"},
              {"", ""}, {"   ", ""}, {"\xC2\xA0" "2024-3", "2024-03"}, {"12.2024", "2024-12"}, {" 3.2024", "2024-03"}};
    for (const auto& c : ok) EXPECT_EQ(normalize_month(c.in), c.out) << c.in;
    // Full dates are refused rather than cut to their month, and a month must be 1 to 12 in at
    // most two digits, so 2024-001 fails.
    for (const char* bad : {"2024-13", "24-01", "2024-01-15", "2024-0", "2024-5x", "2024/05", "abcd-01", "2024-001", "13.2024", "31.12.2024"}) {
        try {
            normalize_month(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Zakres czasu podawaj w formacie RRRR-MM albo MM.RRRR, np. 2024-01 lub 01.2024.");
        }
    }
}

TEST(FilterStatsByMonth, NarrowsToTheMonthRange) {
    // The yearly list is left empty on purpose of the checks below: the yearly rows they expect
    // can come only from the monthly ones.
    StatsRecord s{9, "2023-12-05 - 2024-04-20", 900.0,
                  months({{"2023-12", 2, 200.0}, {"2024-01", 0, 0.0}, {"2024-02", 3, 300.0}, {"2024-03", 1, 100.0},
                          {"2024-04", 3, 300.0}}),
                  {}};
    auto n = filter_stats_by_month(s, " 2024-1 ", "2024-03");
    // 0 + 3 + 1 for January to March; the source's own total of 9 plays no part.
    EXPECT_EQ(n.transaction_count, 4);
    EXPECT_DOUBLE_EQ(n.total_price, 400.0);
    EXPECT_EQ(n.period_text, "2024-01-01 - 2024-03");  // a leading gap month still opens the period
    EXPECT_EQ(n.yearly_rows, (std::vector<YearlyRow>{{"2024", 4, 400.0}}));
    EXPECT_EQ(n, filter_stats_by_month(s, "2024-01", "2024-03"));

    auto all = filter_stats_by_month(s);
    EXPECT_EQ(all.monthly_rows, s.monthly_rows);
    // Even without bounds the period is rebuilt from the months, so the source's days, 5 and 20,
    // are lost: the start becomes the first of its month and the end stays a bare month.
    EXPECT_EQ(all.period_text, "2023-12-01 - 2024-04");
    // 2024 adds up to 0 + 3 + 1 + 3 = 7 transactions.
    EXPECT_EQ(all.yearly_rows, (std::vector<YearlyRow>{{"2023", 2, 200.0}, {"2024", 7, 700.0}}));

    // An empty upper bound leaves the range open at the end.
    auto none = filter_stats_by_month(s, "2025-01", "");
    EXPECT_EQ(none, (StatsRecord{0, "Brak danych w wybranym zakresie", 0.0, {}, {}}));
    EXPECT_EQ(s.monthly_rows.size(), 5u);  // the source record is untouched
}

TEST(FilterStatsByMonth, RefusesBadBounds) {
    // The record is empty, yet bad bounds still throw: they are checked whether or not there is
    // anything to filter.
    StatsRecord s{};
    try {
        filter_stats_by_month(s, "2024-05", "2024-04");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Data 'od' nie może być późniejsza niż data 'do'.");
    }
    EXPECT_THROW(filter_stats_by_month(s, "2024-5x", ""), std::runtime_error);
    EXPECT_EQ(filter_stats_by_month(s).period_text, "Brak danych w wybranym zakresie");
}

TEST(CurrentYearMonth, HasTheMonthForm) {
    // Only the form can be checked, since the value changes with the clock.
    EXPECT_TRUE(std::regex_match(current_year_month(), std::regex(R"(\d{4}-(0[1-9]|1[0-2]))")));
}
