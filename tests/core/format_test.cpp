/*
 * Checks how numbers, counts, dates and transaction identifiers are turned into the text a Polish
 * reader sees, and how dates typed in the Polish manner are turned into ISO form. Each test runs a
 * table of inputs through one or two free functions and compares whole strings, so spaces, commas
 * and signs count too. The tests share no state. The number functions differ on purpose in their
 * minus sign, their grouping and what they do with a negative value that rounds to zero.
 */
#include "core/format.hpp"

#include <gtest/gtest.h>

#include <cmath>

using meridora::format_currency;
using meridora::format_int;

// Only a value that binary holds exactly can be a tie: 0.375 lies midway between 0.37 and 0.38 and
// goes to the even 8. Rounding comes before grouping, so 999.999 becomes 1000.00 and then gets its
// space. -0.001 keeps its minus although no other digit is left.
TEST(FormatCurrency, RoundsTheBinaryValueAndGroupsThousands) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1234567.891, "1 234 567,89 zł"},
        {0.0, "0,00 zł"},
        {-1234.5, "-1 234,50 zł"},
        {0.125, "0,12 zł"},  // exact tie goes to the even digit
        {0.375, "0,38 zł"},
        {2.675, "2,67 zł"},  // the double lies below 2.675
        {1000.0, "1 000,00 zł"},
        {999.999, "1 000,00 zł"},
        {100.0, "100,00 zł"},
        {123456789012.0, "123 456 789 012,00 zł"},
        {-0.001, "-0,00 zł"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_currency(c.value), c.text) << c.value;
}

// The sign is not counted as a digit, and a full leading group, as in 100 000, gets no space
// before it.
TEST(FormatInt, GroupsThousandsWithSpaces) {
    struct Case {
        long long value;
        const char* text;
    } cases[] = {{1234567, "1 234 567"}, {999, "999"}, {1000, "1 000"}, {0, "0"}, {-1234, "-1 234"},
                 {100000, "100 000"}};
    for (const auto& c : cases) EXPECT_EQ(format_int(c.value), c.text) << c.value;
}

// Only 1 itself takes the singular; 21, 101 and 1001 do not. A last digit of 2 to 4 takes
// "transakcje" unless the last two digits are 12 to 14: 1234 ends in 34 and takes it, 112 ends in
// 12 and does not. A negative count follows its absolute value. The accusative differs at 1 alone.
TEST(CountedText, PutsTheNounInTheFormPolishTakesAfterTheCount) {
    struct Case {
        long long count;
        const char* nominative;
        const char* accusative;
    } cases[] = {
        {0, "0 transakcji", "0 transakcji"},
        {1, "1 transakcja", "1 transakcję"},
        {2, "2 transakcje", "2 transakcje"},
        {4, "4 transakcje", "4 transakcje"},
        {5, "5 transakcji", "5 transakcji"},
        {11, "11 transakcji", "11 transakcji"},
        {12, "12 transakcji", "12 transakcji"},
        {14, "14 transakcji", "14 transakcji"},
        {21, "21 transakcji", "21 transakcji"},
        {22, "22 transakcje", "22 transakcje"},
        {101, "101 transakcji", "101 transakcji"},
        {112, "112 transakcji", "112 transakcji"},
        {1234, "1 234 transakcje", "1 234 transakcje"},
        {1001, "1 001 transakcji", "1 001 transakcji"},
        {-2, "-2 transakcje", "-2 transakcje"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meridora::transactions_text(c.count), c.nominative) << c.count;
        EXPECT_EQ(meridora::transactions_accusative_text(c.count), c.accusative) << c.count;
    }
    // The three forms are passed in the order one, few, many.
    EXPECT_EQ(meridora::counted_text(3, "plik", "pliki", "plików"), "3 pliki");
    EXPECT_EQ(meridora::counted_text(1, "plik", "pliki", "plików"), "1 plik");
    EXPECT_EQ(meridora::counted_text(15, "plik", "pliki", "plików"), "15 plików");
}

// The day comes first, so 1.2.2025 is 1 February; surrounding spaces go and single digits are
// padded. A year of two digits is not completed.
TEST(TypedDates, TheDottedFormsBecomeIsoAndIsoIsShownDotted) {
    struct Case {
        const char* typed;
        const char* iso;
    } cases[] = {
        {"31.12.2025", "2025-12-31"}, {" 1.2.2025 ", "2025-02-01"}, {"12.2025", "2025-12"}, {"3.2025", "2025-03"},
        {"2025-12-31", "2025-12-31"}, {"2025-12", "2025-12"},         {"", ""},
        // Not a dotted date: handed back as typed, for the caller's check to refuse.
        {"31.12.25", "31.12.25"},     {"1.1.1.2025", "1.1.1.2025"},   {"311.12.2025", "311.12.2025"},
        {"a.12.2025", "a.12.2025"},   {".2025", ".2025"},             {"2025", "2025"},
    };
    for (const auto& c : cases) EXPECT_EQ(meridora::iso_typed_date(c.typed), c.iso) << c.typed;

    // Only a bare ISO day or month is turned round; a quarter, a year alone or a date with a time
    // comes back unchanged.
    struct Shown {
        const char* iso;
        const char* page;
    } shown[] = {{"2025-12-31", "31.12.2025"}, {"2025-12", "12.2025"}, {"2024-Q1", "2024-Q1"},
                 {"2025", "2025"},             {"brak", "brak"},       {"2025-12-31T10:00", "2025-12-31T10:00"}};
    for (const auto& c : shown) EXPECT_EQ(meridora::shown_date(c.iso), c.page) << c.iso;
}

// The sign is chosen after rounding, so -0.001 shows none. Thousands are not grouped here, unlike
// in the price per square metre below.
TEST(SignedText, ReadsWithATypographicMinusAndNoSignOnNought) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1.524, "+1,52"}, {-4.531, "−4,53"}, {-0.001, "0,00"}, {0.0, "0,00"}, {-1234.5, "−1234,50"}};
    for (const auto& c : cases) EXPECT_EQ(meridora::signed_text(c.value, 2), c.text) << c.value;
    EXPECT_EQ(meridora::format_per_m2(10100), "10 100,00 zł/m²");
}

// The first value lies just above the midpoint and rounds up. -12345.5 is an exact tie and goes to
// the even 12346, and with no decimals there is no comma.
TEST(GroupedDecimal, GroupsThousandsAndRoundsTheBinaryValue) {
    struct Case {
        double value;
        int digits;
        const char* text;
    } cases[] = {{11153.925000000001, 2, "11 153,93"}, {1234567.891, 1, "1 234 567,9"}, {2.675, 2, "2,67"}, {999.999, 2, "1 000,00"},
                 {-12345.5, 0, "-12 346"}, {0.0, 2, "0,00"}};
    for (const auto& c : cases) EXPECT_EQ(meridora::grouped_decimal(c.value, c.digits), c.text) << c.value;
}

// Only a transaction table's name, a colon and nothing but digits count as such a number; with no
// digits, or with a letter among them, the text stays as it is.
TEST(ShownTxid, ATransactionWithoutAnIdentifierIsShownByItsNumber) {
    struct Case {
        const char* txid;
        const char* shown;
    } cases[] = {{"transakcje_lokale:11829", "nr 11829 (bez identyfikatora)"},
                 {"transakcje_dzialki:7", "nr 7 (bez identyfikatora)"},
                 {"transakcje_budynki:17", "nr 17 (bez identyfikatora)"},
                 {"PL.1465.2024.123", "PL.1465.2024.123"},
                 {"transakcje_lokale:", "transakcje_lokale:"},
                 {"transakcje_lokale:12a", "transakcje_lokale:12a"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(meridora::shown_txid(c.txid), c.shown) << c.txid;
}
