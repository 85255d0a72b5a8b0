/*
 * Checks how stored column values become the texts and numbers of an exported row: reading
 * decimals, trimming, joining, rounding, relabelling coded values and addresses, and dropping
 * repeated component rows. Several tests walk a table of inputs with expected outputs and print
 * the input on failure, while the row-based ones build their rows through a RowMaker. A few
 * compare two routes to the same result instead of written values, such as round_half_even against
 * the C library's own rounding and join_column_distinct against join_multiline over column_values.
 */
#include "export/cells.hpp"
#include "test_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace meridora::txexport;
using test::RowMaker;

namespace {

const Value NOTHING{};

TEST(SafeFloat, ReadsNumbersAndDecimalTextsInEitherForm) {
    const double inf = HUGE_VAL;
    // Four hundred zeros take a number out of the double's range, which ends near 1.8e308, by its
    // digits alone. huge_small_exp is still 1e395 and tiny_big_exp still 1e-396, so a reader going
    // by the exponent's sign would return the wrong end. The strings are named locals because the
    // table below holds views into them.
    const std::string zeros(400, '0');
    const std::string huge = "1" + zeros, huge_small_exp = "1" + zeros + "e-5",
                      tiny_big_exp = "0." + zeros + "1e+5";
    // An empty out means the text is no number at all; a number too large for a double still
    // counts as read and comes back as an infinity.
    struct Case {
        Value in;
        std::optional<double> out;
    };
    const Case cases[] = {
        {NOTHING, std::nullopt},
        {std::string_view(""), std::nullopt},
        // The Polish form, as the live register stores some areas.
        {std::string_view("12,5"), 12.5},
        {std::string_view("1 152,25"), 1152.25},
        {std::string_view("1\u00A0152"), 1152.0},
        {std::string_view("12,5 m2"), std::nullopt},
        {std::string_view("1.152,25"), std::nullopt},
        {std::string_view(" 7.25 "), 7.25},
        {std::string_view("\u00A07.25\t"), 7.25},  // no-break space
        {std::string_view("-1e3"), -1000.0},
        {std::string_view("+.5"), 0.5},
        {std::string_view("3."), 3.0},
        {std::string_view("."), std::nullopt},
        {std::string_view("1e"), std::nullopt},
        {std::string_view("12 m2"), std::nullopt},
        {std::string_view("nan"), std::nullopt},
        {std::string_view("0x10"), std::nullopt},
        // Out of the double's range: the size of the number decides, not the exponent's sign.
        {std::string_view("1e400"), inf},
        {std::string_view("-1e400"), -inf},
        {std::string_view("1e-400"), 0.0},
        {std::string_view(huge), inf},
        {std::string_view(huge_small_exp), inf},
        {std::string_view(tiny_big_exp), 0.0},
        {std::int64_t{3}, 3.0},
        {0.0, 0.0},
        {Blob{"12"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = safe_float(c.in);
        // Presence is compared first, so a text wrongly refused or wrongly accepted fails here;
        // the values are compared only when both exist, as an empty optional must not be
        // dereferenced.
        EXPECT_EQ(got.has_value(), c.out.has_value()) << value_text(c.in);
        if (got && c.out) {
            EXPECT_DOUBLE_EQ(*got, *c.out) << value_text(c.in);
        }
    }
}

TEST(TrimmedText, ZeroAndNothingAreEmptyRealsKeepTheirPoint) {
    EXPECT_EQ(trimmed_text(NOTHING), "");
    EXPECT_EQ(trimmed_text(std::int64_t{0}), "");
    EXPECT_EQ(trimmed_text(0.0), "");
    EXPECT_EQ(trimmed_text(3.0), "3.0");
    // Reals are written out in full, never in exponent form.
    EXPECT_EQ(trimmed_text(1e16), "10000000000000000.0");
    EXPECT_EQ(trimmed_text(-1.5e-5), "-0.000015");
    // This sum needs seventeen significant digits to read back as the same double, so it must not
    // be shortened to 0.3.
    EXPECT_EQ(trimmed_text(0.1 + 0.2), "0.30000000000000004");
    // The two functions part on zero: trimmed_text gives an empty text for it, value_text writes
    // it out. The choice between them decides whether a zero shows.
    EXPECT_EQ(value_text(0.0), "0.0");
    EXPECT_EQ(value_text(2e-7), "0.0000002");
    EXPECT_EQ(trimmed_text(std::int64_t{-12}), "-12");
    // These are the UTF-8 bytes of an em space and a no-break space, so trimming only ASCII blanks
    // would leave them in place.
    EXPECT_EQ(trimmed_text(std::string_view("\xE2\x80\x83 Ab \xC2\xA0")), "Ab");
}

TEST(Joins, DistinctAndPreservingLines) {
    // Values are trimmed before they are compared, so the padded and the bare A make one line.
    // Nothing and the empty text make no line, and the order of first appearance stays.
    EXPECT_EQ(join_multiline({NOTHING, std::string_view(" A "), std::string_view("A"), std::string_view(""),
                              std::string_view("B")}),
              "A\nB");
    EXPECT_EQ(join_multiline({}), "");
    // Letter case counts here, whereas humanize_coded_value turns Bi|bi into a single Bi.
    EXPECT_EQ(join_multiline({std::string_view("a"), std::string_view("A")}), "a\nA");
    // The empty text is dropped but the repeat is kept, so two components of equal area still show
    // two lines.
    EXPECT_EQ(join_lines_preserve({std::string_view("1,00"), std::string_view(""), std::string_view("1,00")}),
              "1,00\n1,00");
    // Repeats are judged by text, not by number: integer 5 and real 5.0 differ as texts and both
    // stay, while the integer 0 trims to nothing.
    EXPECT_EQ(unique_nonempty({std::int64_t{0}, std::int64_t{5}, 5.0}),
              (std::vector<std::string>{"5", "5.0"}));
}

TEST(FormatDateText, FirstTenCharacters) {
    EXPECT_EQ(format_date_text(std::string_view("2021-03-15 10:20:00")), "2021-03-15");
    EXPECT_EQ(format_date_text(std::string_view("2019-07")), "2019-07");
    // Padding goes before the characters are counted; counted in, the two blanks would push the
    // day out of the ten.
    EXPECT_EQ(format_date_text(std::string_view("  2021-03-15T00:00")), "2021-03-15");
    EXPECT_EQ(format_date_text(NOTHING), "");
    // Characters are counted, not bytes. The first six letters already fill nine bytes in UTF-8,
    // so a cut after ten bytes would split the ź that follows.
    EXPECT_EQ(format_date_text(std::string_view("źdźbłoźdźbło")), "źdźbłoźdźb");
}

TEST(FormatDecimalText, FixedPlacesCommaAndTiesToEven) {
    struct Case {
        Value in;
        int digits;
        const char* out;
    };
    // 0.00005 is no tie: its double lies just above half of the last place and rounds up to
    // 0,0001, where an exact tie would go to the even 0,0000. A negative value that rounds to zero
    // keeps its sign, zero digits leave out the comma too, and a text that is no number gives an
    // empty text instead of a zero.
    const Case cases[] = {
        {1234.5, 2, "1234,50"},
        {1234.5, 0, "1234"},
        {2.675, 2, "2,67"},  // binary value lies below the tie
        {0.125, 2, "0,12"},  // exact tie goes to the even digit
        {0.375, 2, "0,38"},
        {2.5, 0, "2"},
        {0.00005, 4, "0,0001"},
        {-0.001, 2, "-0,00"},
        {std::string_view("12,5"), 2, "12,50"},
        {std::string_view("12 m2"), 2, ""},
        {std::string_view(" 12.5 "), 4, "12,5000"},
        {std::int64_t{1500}, 2, "1500,00"},
        {NOTHING, 2, ""},
        {1e20, 2, "100000000000000000000,00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_decimal_text(c.in, c.digits), c.out) << value_text(c.in);
}

TEST(RoundHalfEven, MatchesTheExactBinaryValue) {
    EXPECT_EQ(round_half_even(2.675, 2), 2.67);
    EXPECT_EQ(round_half_even(0.125, 2), 0.12);
    EXPECT_EQ(round_half_even(1234.5, 0), 1234.0);
    EXPECT_EQ(round_half_even(1235.5, 0), 1236.0);
    EXPECT_EQ(round_half_even(300000 / 1234.56, 2), 243.0);
    EXPECT_EQ(round_half_even(-0.4, 0), 0.0);
    // EXPECT_EQ takes 0.0 and -0.0 as equal, so the kept sign needs a check of its own.
    EXPECT_TRUE(std::signbit(round_half_even(-0.4, 0)));
}

// The C library's own decimal rounding of the exact binary value, read back.
double decimal_rounding(double value, int digits) {
    // The longest text is that of 1e300 with nine places, about 311 characters, so the buffer
    // holds it without a cut that would falsify the expected value.
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return std::strtod(text, nullptr);
}

TEST(RoundHalfEven, AgreesWithDecimalRoundingAcrossMagnitudes) {
    std::mt19937_64 random(20270103);
    // 4503599627370495.5 is one half below 2^52, from where on doubles have no fraction left to
    // round. The values built from 0x1p52 reach that bound once they are scaled by 100 or 10, and
    // 5e-324 is the smallest positive double.
    std::vector<double> values = {0.005, 0.015, 0.025, 1.005, 2.5, 3.5, -2.5, 0.375, -0.375, 1.125,
                                  4503599627370495.5, 45035996273704.955, 1e-199, 1e-201, 5e-324, -0.0,
                                  0x1p52 / 100, 0x1p52 / 100 + 0.5, -(0x1p52 / 10) - 0.25, 1e300};
    // Exact ties at every digit count: an odd number of halves of the last place.
    for (int k = 0; k < 2000; ++k)
        values.push_back((2.0 * static_cast<double>(random() % 100000) + 1) / 8.0 * (k % 2 ? -1 : 1));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 200000; ++k) {
        // The powers run from 1e-18 to 1e15. The cast has to come before the subtraction: a small
        // unsigned draw minus 18 would wrap to a huge number.
        const double magnitude = std::pow(10.0, static_cast<int>(random() % 34) - 18);
        values.push_back((unit(random) - 0.5) * 2 * magnitude);
    }
    // Prices over areas, as the unit prices are taken.
    for (int k = 0; k < 50000; ++k)
        values.push_back(static_cast<double>(random() % 200000000) / 100.0 /
                         (static_cast<double>(random() % 100000 + 1) / 100.0));
    for (double v : values)
        for (int digits : {0, 1, 2, 3, 8, 9}) {
            const double expected = decimal_rounding(v, digits), got = round_half_even(v, digits);
            // Plain equality is meant, without a tolerance, as both routes must land on the same
            // double. ASSERT stops at the first mismatch among some 252 000 values at six digit
            // counts, and hexfloat prints the failing value exactly.
            ASSERT_EQ(got, expected) << std::hexfloat << v << " to " << digits;
            ASSERT_EQ(std::signbit(got), std::signbit(expected)) << std::hexfloat << v << " to " << digits;
        }
}

TEST(HumanizeCodedValue, SplitsWordsAndPieces) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A break falls before a capital that follows a small letter or a digit, and before the last
    // capital of a run when a small letter comes next: ABCdEFGh splits as AB, Cd, EF, Gh, while
    // the ZOO of spółkaZOO stays whole. Only the first letter of a piece is raised, so a_b_cD
    // becomes A b c D.
    const Case cases[] = {
        {"osobaFizyczna", "Osoba Fizyczna"},
        {"budynekMieszkalnyJednorodzinny", "Budynek Mieszkalny Jednorodzinny"},
        {"GRUNTY_ORNE", "GRUNTY ORNE"},
        {"wlasnosc;uzytkowanieWieczyste", "Wlasnosc\nUzytkowanie Wieczyste"},
        {"lokal1Mieszkalny", "Lokal1 Mieszkalny"},
        {"Bi|bi", "Bi"},
        {"a_b_cD", "A b c D"},
        {"zabudowaneTereny;;", "Zabudowane Tereny"},
        {"PKOBank", "PKO Bank"},
        {"ABCdEFGh", "AB Cd EF Gh"},
        {"łąkaŚródleśna", "Łąka Śródleśna"},
        {"spółkaZOO", "Spółka ZOO"},
        {"  a  ||  b ;; a ", "A\nB"},
        {"__", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(humanize_coded_value(std::string_view(c.in)), c.out) << c.in;
    EXPECT_EQ(humanize_coded_value(std::int64_t{23}), "23");
}

TEST(FormatSourceAddress, LabelsKnownKeysAndTitleCasesOthers) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Known keys match by case: MSC becomes Miejscowość, but msc is only title-cased to Msc. A
    // piece splits at its first colon, so UL:a:b keeps a:b as payload. A text without a colon
    // passes unchanged, a blank piece vanishes and a key without payload leaves its label alone.
    const Case cases[] = {
        {"MSC:Kłodzko;UL:Łużycka;NR_PORZ:5", "Miejscowość: Kłodzko, Ulica: Łużycka, Nr: 5"},
        {"UL:", "Ulica"},
        {"msc:Nysa|nr_lok:3a", "Msc: Nysa, Nr_Lok: 3a"},
        {"ul. Długa 5", "ul. Długa 5"},
        {"KOD_POCZ: 00-950 ; ;MSC : Warszawa", "Kod_Pocz: 00-950, Miejscowość: Warszawa"},
        {"UL:a:b", "Ulica: a:b"},
        // A bare colon is a piece whose label and payload are empty; it keeps its place.
        {":;UL:Długa", ", Ulica: Długa"},
        {"UL:Długa;:", "Ulica: Długa, "},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_source_address(std::string_view(c.in)), c.out) << c.in;
}

TEST(BuildTransactionDescription, OneDistinctLinePerComponent) {
    RowMaker m;
    Rows parcels = m.rows({
        {{Col::dzi_adres, "MSC:Nysa;UL:Długa"}, {Col::dzi_sposob_uzyt, "gruntyOrne"}},
        {{Col::dzi_adres, "MSC:Nysa;UL:Długa"}, {Col::dzi_sposob_uzyt, "gruntyOrne"}},
        {{Col::dzi_sposob_uzyt, "las"}},
        {},
    });
    // The kind holds two pieces, which become two lines before the address is appended, so the
    // address ends up behind Garaz only.
    Rows buildings = m.rows({{{Col::bud_rodzaj, "budynekMieszkalny;garaz"}, {Col::bud_adres, "UL:Krótka"}}});
    Rows premises = m.rows({{{Col::lok_adres, "NR_PORZ:3"}}});
    // A parcel's address precedes its use, but a building's kind precedes its address. The
    // repeated parcel and the empty row add no line.
    EXPECT_EQ(
        build_transaction_description(parcels, buildings, premises),
        "Miejscowość: Nysa, Ulica: Długa | Grunty Orne\nLas\nBudynek Mieszkalny\nGaraz | Ulica: Krótka\n"
        "Nr: 3");
    EXPECT_EQ(build_transaction_description({}, {}, {}), "");
}

TEST(ResolveUdzialPerDzialka, SpreadsOrKeepsShares) {
    struct Case {
        std::vector<Value> shares;  // one parcel row each
        std::vector<std::string> out;
    };
    // A text listing as many fractions as there are parcels is dealt out in order, and 12/34/56
    // contributes just 12/34. A single share filled on one of two rows goes to both; once the
    // filled rows differ, each keeps its own and an empty one stays empty. Two fractions for one
    // parcel cannot be assigned and give a question mark.
    const std::vector<Case> cases = {
        {{std::string_view("1/2, 1/8")}, {"?"}},
        {{std::string_view("1/2, 1/8"), std::string_view("1/2, 1/8")}, {"1/2", "1/8"}},
        {{std::string_view("1/2 i 1/2"), std::string_view("1/2 i 1/2"), std::string_view("1/2 i 1/2")},
         {"1/2 i 1/2", "1/2 i 1/2", "1/2 i 1/2"}},
        {{std::string_view("1/2"), NOTHING}, {"1/2", "1/2"}},
        {{std::string_view("1/3"), std::string_view("2/3")}, {"1/3", "2/3"}},
        {{std::string_view("1/3"), std::string_view("2/3"), NOTHING}, {"1/3", "2/3", ""}},
        {{NOTHING, std::string_view(" ")}, {"", ""}},
        {{std::string_view("UDZ. 1/4 ORAZ 3/4"), std::string_view("UDZ. 1/4 ORAZ 3/4")}, {"1/4", "3/4"}},
        {{std::string_view("udz. 1/4"), std::string_view("udz. 1/4")}, {"?", "?"}},
        {{std::string_view("12/34/56; 7/8"), NOTHING}, {"12/34", "7/8"}},
        {{std::string_view("całość; tak")}, {"?"}},
        {{std::string_view("Irena")}, {"Irena"}},  // " i " needs its spaces
    };
    for (const auto& c : cases) {
        RowMaker m;
        Rows rows;
        for (const auto& s : c.shares)
            rows.push_back(m.row({{Col::nier_udzial, s}}));
        EXPECT_EQ(resolve_udzial_per_dzialka(rows), c.out) << value_text(c.shares[0]);
    }
    EXPECT_TRUE(resolve_udzial_per_dzialka({}).empty());
}

// Identifies rows by the address of their data, so a test can tell which of several equal rows was
// kept; comparing contents could not tell the first from its repeat.
std::vector<const unsigned char*> data_of(const Rows& rows) {
    std::vector<const unsigned char*> out;
    for (const auto& r : rows)
        out.push_back(r.data());
    return out;
}

TEST(DedupeComponentRows, KeysSkipEmptyColumns) {
    RowMaker m;
    // A key is made of the trimmed, non-empty columns in the order given. An X alone in either
    // column is therefore the same key, while X then 1 and 1 then X are two.
    Rows rows = m.rows({
        {{Col::dzi_id_dzialki, "X"}},
        {{Col::dzi_nr_dzialki, "X"}},  // same key as the first: dropped
        {{Col::dzi_id_dzialki, " X "}, {Col::dzi_nr_dzialki, "1"}},
        {{Col::dzi_id_dzialki, "X"}, {Col::dzi_nr_dzialki, "1"}},  // dropped
        {},                                                        // no key: always kept
        {{Col::dzi_id_dzialki, ""}},                               // no key: always kept
        {{Col::dzi_id_dzialki, "1"}, {Col::dzi_nr_dzialki, "X"}},  // order of key parts matters
    });
    const std::vector<const unsigned char*> expected = {rows[0].data(), rows[2].data(), rows[4].data(),
                                                        rows[5].data(), rows[6].data()};
    EXPECT_EQ(data_of(dedupe_component_rows(rows, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki})), expected);
    // Into room already used, for more rows and for fewer, as a caller going through transactions uses it.
    Rows out = {rows[3]};
    // Leftover texts in the buffer must not pass for keys already seen in this call, or rows would
    // be dropped because of earlier use.
    std::vector<std::string> keys(3, "2:X1");
    dedupe_component_rows(rows, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki}, out, keys);
    EXPECT_EQ(data_of(out), expected);
    // Row 1 was a repeat in the full list but comes first in this range, so it is kept; row 3
    // repeats row 2. The result has to shrink from five rows to two.
    dedupe_component_rows(std::span(rows).subspan(1, 3), {Col::dzi_id_dzialki, Col::dzi_nr_dzialki}, out, keys);
    EXPECT_EQ(data_of(out), (std::vector<const unsigned char*>{rows[1].data(), rows[2].data()}));
}

TEST(DedupeComponentRows, LongTransactionsKeepTheFirstOfEachKeyInOrder) {
    // Many rows are tracked another way than a handful; the rule is the same.
    RowMaker m;
    // The ids are complete before a view of one is taken, because growth of the vector would move
    // the strings under earlier views.
    std::vector<std::string> ids;
    for (int i = 0; i < 100; ++i)
        ids.push_back(std::to_string(i % 30));
    Rows rows;
    for (const auto& id : ids)
        rows.push_back(m.row({{Col::dzi_id_dzialki, std::string_view(id)}}));
    rows.push_back(m.row({}));
    std::vector<const unsigned char*> expected;
    // The first thirty rows hold each id once and rows 30 to 99 repeat them; row 100 has no key
    // and stays.
    for (size_t i = 0; i < 30; ++i)
        expected.push_back(rows[i].data());
    expected.push_back(rows[100].data());
    EXPECT_EQ(data_of(dedupe_component_rows(rows, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki})), expected);
    Rows out;
    std::vector<std::string> keys;
    dedupe_component_rows(rows, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki}, out, keys);
    EXPECT_EQ(data_of(out), expected);
    // Just as many rows as are looked through one by one, with repeats.
    Rows few(rows.begin() + 29, rows.begin() + 61);
    // These are 32 rows: id 29, then 0 to 29, then 0 again, so the last two are repeats. Both
    // forms of the function must agree on them.
    dedupe_component_rows(few, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki}, out, keys);
    EXPECT_EQ(data_of(out), data_of(dedupe_component_rows(few, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki})));
}

TEST(GetTransactionHeader, FirstFilledValueAsStored) {
    RowMaker m;
    Rows rows = m.rows({
        {{Col::dok_data, ""}, {Col::tran_cena_brutto, std::int64_t{0}}, {Col::tran_vat, "vat"}},
        {{Col::dok_data, "2021-05-04"}, {Col::tran_cena_brutto, 5.0}, {Col::nier_udzial, "1/2"}},
    });
    TransactionHeader h = get_transaction_header(rows);
    // std::get throws if the value is held as another type, so these checks also show that the
    // header keeps the stored type.
    EXPECT_EQ(std::get<std::string_view>(h.at(Col::dok_data)), "2021-05-04");
    EXPECT_EQ(std::get<std::int64_t>(h.at(Col::tran_cena_brutto)), 0);  // a zero counts as a value
    EXPECT_EQ(std::get<std::string_view>(h.at(Col::nier_udzial)), "1/2");
    EXPECT_EQ(h.count(Col::tran_kupujacy), 0u);
    EXPECT_TRUE(get_transaction_header({}).empty());
}

}  // namespace

// The copy-free join of a column gives what joining its values one by one gives:
// texts, numbers (a zero gives no line), blobs, padding, repeats, and more
// distinct values than the short list it starts with.
TEST(JoinColumnDistinct, SameAsJoiningTheValues) {
    test::RowMaker m;
    Rows rows;
    for (int i = 0; i < 90; ++i) {
        Value v;
        // The remainder turns through the kinds of value, a missing one included. Texts fall on
        // multiples of 6, so i % 12 alternates a padded and a bare form of one id, which must
        // share a line.
        switch (i % 6) {
            case 0: v = std::string_view(i % 12 == 0 ? " 146501_8.0001.1 " : "146501_8.0001.1"); break;
            case 1: v = std::int64_t{i / 3}; break;
            case 2: v = i * 0.25; break;
            case 3: v = std::int64_t{0}; break;
            case 4: v = Blob{std::string_view("\tB\n")}; break;
            default: break;  // nothing
        }
        // From row 61 on, one repeated word and empty texts replace the mixed values, so repeats
        // also arrive once the list of distinct values has grown.
        if (i > 60) v = std::string_view(i % 2 ? "powtórka" : "");
        rows.push_back(m.row({{Col::dzi_id_dzialki, v}}));
    }
    EXPECT_EQ(join_column_distinct(rows, Col::dzi_id_dzialki),
              join_multiline(column_values(rows, Col::dzi_id_dzialki)));
    EXPECT_EQ(join_column_distinct({}, Col::dzi_id_dzialki), "");
}
