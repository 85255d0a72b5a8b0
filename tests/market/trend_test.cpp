// The trend of unit prices: Student's t against known values, the fit against
// an independent least squares (numpy) with the p-value and interval from a
// numerical integral of the t density, and the correction each mode makes.

#include "market/analysis.hpp"
#include "market/trend.hpp"

#include "testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

using namespace meridora;
using namespace meridora::market;

// The t distribution can be expressed through the incomplete beta function, so that is checked
// first, then the cdf, then the quantile that inverts it. A failure in an early step may explain
// the later ones.
TEST(StudentT, KnownValues) {
    // Closed forms: I_x(a, 1) = x^a, I_x(2, 2) = 3x² − 2x³, I_x(1, 1) = x.
    EXPECT_NEAR(regularized_incomplete_beta(3, 1, 0.4), std::pow(0.4, 3), 1e-14);
    // By the closed form, 3 · 0.09 − 2 · 0.027 = 0.27 − 0.054 = 0.216.
    EXPECT_NEAR(regularized_incomplete_beta(2, 2, 0.3), 0.216, 1e-14);
    EXPECT_NEAR(regularized_incomplete_beta(1, 1, 0.77), 0.77, 1e-14);
    // The ends of the range are compared without tolerance: the function is 0 at 0 and 1 at 1
    // whatever the parameters.
    EXPECT_EQ(regularized_incomplete_beta(2, 5, 0), 0);
    EXPECT_EQ(regularized_incomplete_beta(2, 5, 1), 1);
    // One degree of freedom is Cauchy's: 1/2 + atan(t)/π; two: 1/2 + t / (2√(2 + t²)).
    for (double t : {-30.0, -2.5, -1.0, 0.0, 0.3, 1.0, 4.0, 100.0}) {
        // For t = 1 this is 1/2 + 1/4 = 0.75. The list has arguments of both signs and far out, so
        // both tails are covered.
        EXPECT_NEAR(student_t_cdf(t, 1), 0.5 + std::atan(t) / M_PI, 1e-13) << t;
        EXPECT_NEAR(student_t_cdf(t, 2), 0.5 + t / (2 * std::sqrt(2 + t * t)), 1e-13) << t;
    }
    // Two-sided 95 % critical values as printed in statistical tables.
    const struct {
        double df, t975;
    } table[] = {{1, 12.7062047362}, {2, 4.3026527297}, {3, 3.1824463053}, {5, 2.5705818366},
                 {10, 2.2281388520},  {30, 2.0422724563}, {100, 1.9839715185}};
    for (const auto& row : table) {
        EXPECT_NEAR(student_t_quantile(0.975, row.df), row.t975, 1e-7) << row.df;
        // The density is symmetric about 0, so the lower critical value is the upper one with its
        // sign turned.
        EXPECT_NEAR(student_t_quantile(0.025, row.df), -row.t975, 1e-7) << row.df;
        EXPECT_NEAR(student_t_cdf(row.t975, row.df), 0.975, 1e-10) << row.df;
    }
    EXPECT_NEAR(student_t_quantile(0.975, 1e7), 1.959964, 1e-5);  // the normal distribution's
    // The median is 0 by the same symmetry, for any degrees of freedom, and must come out exactly.
    EXPECT_EQ(student_t_quantile(0.5, 7), 0);
    // Probability 1 would need an infinite t, so it is refused and not answered with a large
    // number.
    EXPECT_THROW(student_t_quantile(1, 7), std::domain_error);
}

TEST(Trend, AnExactRelativeChangeAndWhereThereIsNone) {
    // 2 % a month exactly, from 8 000 zł/m².
    std::vector<std::pair<std::int64_t, double>> points;
    // Days are whole numbers, so the price is computed from the rounded day and not from m. With m
    // itself the points would lie slightly off the line and r2 would not reach 1 this closely. The
    // offset of 100 makes the first day differ from 0.
    for (int m = 0; m < 6; ++m)
        points.emplace_back(static_cast<std::int64_t>(std::lround(m * DAYS_PER_MONTH)) + 100,
                            8000 * std::pow(1.02, std::lround(m * DAYS_PER_MONTH) / DAYS_PER_MONTH));
    auto t = trend_of(points);
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->percent_per_month, 2, 1e-9);
    EXPECT_NEAR(t->r2, 1, 1e-12);
    EXPECT_TRUE(t->significant);
    EXPECT_LT(t->p_value, 1e-9);
    EXPECT_NEAR(t->percent_per_month_ci95.first, 2, 1e-6);
    EXPECT_NEAR(t->percent_per_month_ci95.second, 2, 1e-6);
    // Day 100 is the first point, where m = 0 and the price is 8000 · 1.02^0. A fit that took the
    // days as counted from 0 would miss it.
    EXPECT_NEAR(t->price_at(100), 8000, 1e-6);
    // The factor depends only on the time between the two days, here 730, and compounds the
    // monthly change over it.
    EXPECT_NEAR(t->factor(100, 100 + 2 * 365), std::pow(1.02, 2 * 365 / DAYS_PER_MONTH), 1e-9);

    // Equal prices: a flat line, no trend to speak of.
    auto flat = trend_of({{0, 5000}, {40, 5000}, {90, 5000}});
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->percent_per_month, 0);
    EXPECT_FALSE(flat->significant);
    EXPECT_EQ(flat->p_value, 1);

    EXPECT_FALSE(trend_of({{0, 1}, {5, 2}}));                     // fewer than 3
    EXPECT_FALSE(trend_of({{3, 1}, {3, 2}, {3, 4}}));             // a single date
    // The point with the zero price is left out before the points are counted: two of three remain
    // here, which is too few, and three of four in the next line.
    EXPECT_FALSE(trend_of({{0, 0}, {5, 2}, {9, 3}}));             // a zero price has no logarithm
    EXPECT_TRUE(trend_of({{0, 0}, {5, 2}, {9, 3}, {12, 3.5}}));  // three positive prices do
}

namespace {

// Prices on a relative trend with a spread that does not repeat: 60 sales over two years.
std::vector<std::pair<std::int64_t, double>> scattered(double monthly_percent, double spread) {
    std::vector<std::pair<std::int64_t, double>> out;
    for (int i = 0; i < 60; ++i) {
        // 37 and 730 have no common factor, so the 60 days are all different. They are not in
        // order either: i = 19 gives 703 and i = 20 gives 10, so the fit must not rely on sorted
        // points.
        const std::int64_t day = 19000 + (i * 37) % 730;
        // The noise enters as an exponent, so it adds to the logarithm that the trend is fitted
        // to. It stays within ±spread: 0.08 moves a price by a factor between about 0.92 and 1.08.
        // It is computed, not random, so each run sees the same points.
        const double noise = spread * std::sin(i * 2.399963) * std::cos(i * 0.7);
        out.emplace_back(day, 9000 * std::pow(1 + monthly_percent / 100, (day - 19000) / DAYS_PER_MONTH) *
                                  std::exp(noise));
    }
    return out;
}

// The fit of the same points by numpy, and its p-value and interval by integration.
nlohmann::json independent_fit(const std::vector<std::pair<std::int64_t, double>>& points) {
    testkit::TempDir tmp;
    {
        // The inner block closes the file before the command reads it; otherwise the last lines
        // could still be in the buffer. Seventeen digits carry each double over unchanged, which
        // the tolerances of the comparison need.
        std::ofstream out(tmp / "points.csv");
        out.precision(17);
        for (const auto& [d, p] : points)
            out << d << "," << p << "\n";
    }
    std::string out;
    // The ASSERT macros cannot be used in a function that returns a value, so a failed command is
    // only recorded, and parsing its output may then throw.
    EXPECT_EQ(testkit::run_command("'" MERIDORA_INDEPENDENT_TREND "' '" + (tmp / "points.csv").string() + "'", &out),
              0)
        << out;
    return nlohmann::json::parse(out);
}

}  // namespace

TEST(Trend, AgreesWithAnIndependentLeastSquaresAndTDistribution) {
    // A clear rise and a spread that hides a small one.
    for (auto [percent, spread] : {std::pair{1.5, 0.08}, std::pair{0.15, 0.25}}) {
        const auto points = scattered(percent, spread);
        const auto t = trend_of(points);
        ASSERT_TRUE(t);
        const auto ref = independent_fit(points);
        EXPECT_NEAR(t->percent_per_month, ref["percent"].get<double>(), 1e-9) << percent;
        // The intercept is the logarithm of the price on the first day of the data, not on day 0,
        // so the reference must count its days from there too.
        EXPECT_NEAR(t->log_at_first_day, ref["intercept"].get<double>(), 1e-9) << percent;
        EXPECT_NEAR(t->r2, ref["r2"].get<double>(), 1e-9) << percent;
        EXPECT_NEAR(t->p_value, ref["p"].get<double>(), 1e-8) << percent;
        EXPECT_NEAR(t->percent_per_month_ci95.first, ref["ci"][0].get<double>(), 1e-7) << percent;
        EXPECT_NEAR(t->percent_per_month_ci95.second, ref["ci"][1].get<double>(), 1e-7) << percent;
        EXPECT_EQ(t->n, 60);
        EXPECT_EQ(t->significant, ref["p"].get<double>() < 0.05) << percent;
    }
    // The two cases are one of each kind.
    EXPECT_TRUE(trend_of(scattered(1.5, 0.08))->significant);
    EXPECT_FALSE(trend_of(scattered(0.15, 0.25))->significant);
}

namespace {

// Takes the points straight to the analysis as candidates, without a package. Each deal has an
// area of 50 and a price of 50 times the unit price.
AnalysisResult analysed(const std::vector<std::pair<std::int64_t, double>>& points, TrendCorrection mode) {
    AnalysisRequest r;
    r.group = "lokalowe";
    r.trend_correction = mode;
    r.valuation_date = "2025-12-31";
    std::vector<Candidate> c;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [day, unit] = points[i];
        // The unit price is rounded to two decimals while the price is not: 9000.123 gives
        // 450006.15 and 9000.12. Numbering from 1000 keeps the ids equally long, so they sort as
        // text in the order of the points.
        c.push_back({"T" + std::to_string(1000 + i), date_text(day), true, unit * 50, 50.0,
                     std::round(unit * 100) / 100, "", ""});
    }
    return analyse_candidates(r, std::move(c));
}

}  // namespace

TEST(Trend, CorrectionByModeAndSignificance) {
    const auto rising = scattered(1.5, 0.08), hidden = scattered(0.15, 0.25);
    // The cases hold pointers, so the two vectors above must outlive the table.
    const struct {
        const std::vector<std::pair<std::int64_t, double>>* points;
        TrendCorrection mode;
        bool corrected;
    } cases[] = {
        {&rising, TrendCorrection::significant, true}, {&rising, TrendCorrection::never, false},
        {&hidden, TrendCorrection::significant, false}, {&hidden, TrendCorrection::always, true},
        {&rising, TrendCorrection::always, true},
    };
    const std::int64_t valuation_day = *day_number("2025-12-31");
    for (const auto& c : cases) {
        const AnalysisResult res = analysed(*c.points, c.mode);
        // A trend is expected in every mode, `never` included: the mode decides only whether it is
        // applied to the prices.
        ASSERT_TRUE(res.trend);
        EXPECT_EQ(res.prices_corrected, c.corrected) << trend_correction_key(c.mode);
        for (const auto& t : res.transactions) {
            EXPECT_EQ(t.corrected, c.corrected);
            // The factor runs from the deal's day to the valuation day. Where no correction is
            // made, the corrected unit price must still be filled, with the plain unit price.
            const double factor = res.trend->factor(*day_number(t.date), valuation_day);
            EXPECT_NEAR(t.corrected_unit_price, c.corrected ? t.unit_price * factor : t.unit_price, 1e-6) << t.txid;
        }
    }
}

TEST(Trend, AFallingMarketNeverCorrectsAPriceBelowZero) {
    // 14,27 zł/m² among prices falling 5 % a month, two years before the valuation date.
    std::vector<std::pair<std::int64_t, double>> points;
    const std::int64_t start = *day_number("2023-12-01");
    // Without the alternating 0.97 and 1.03 the prices fall from 3000 to about 922 in the last
    // month. Taking such a fall off as an amount would push 14.27 far below zero, while
    // multiplying by a factor cannot.
    for (int m = 0; m < 24; ++m)
        points.emplace_back(start + std::lround(m * DAYS_PER_MONTH), 3000 * std::pow(0.95, m) * (m % 2 ? 1.03 : 0.97));
    points.emplace_back(start + 3, 14.27);
    // The mode is `always`, so the correction does not depend on whether the odd low price leaves
    // the trend significant.
    const AnalysisResult res = analysed(points, TrendCorrection::always);
    ASSERT_TRUE(res.prices_corrected);
    // The loop below rests on this sign: with a falling trend and all deals dated before the
    // valuation day each factor is below 1, so each price must drop yet stay positive.
    EXPECT_LT(res.trend->percent_per_month, 0);
    for (const auto& t : res.transactions) {
        EXPECT_GT(t.corrected_unit_price, 0) << t.txid;
        EXPECT_LT(t.corrected_unit_price, t.unit_price) << t.txid;
    }
}

TEST(Trend, ModesParseAndTextsSayWhatWasDone) {
    // Each key must parse back to its own mode, so the two functions cannot drift apart.
    for (auto mode : {TrendCorrection::significant, TrendCorrection::always, TrendCorrection::never})
        EXPECT_EQ(parse_trend_correction(trend_correction_key(mode)), mode);
    try {
        parse_trend_correction("sometimes");
        // Reached only if nothing was thrown. An exception of a type not derived from
        // std::runtime_error would pass the handler and fail the test as well.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Nieznany tryb korekty trendem: sometimes (dozwolone: significant, always, never).");
    }
    const auto hidden = trend_of(scattered(0.15, 0.25));
    EXPECT_NE(trend_text(*hidden).find("trend nieistotny statystycznie"), std::string::npos);
    EXPECT_EQ(trend_text(*trend_of(scattered(1.5, 0.08))).find("nieistotny"), std::string::npos);
    EXPECT_EQ(correction_text(hidden, TrendCorrection::significant),
              "ceny bez korekty: trend nieistotny statystycznie");
    EXPECT_EQ(correction_text(hidden, TrendCorrection::never), "ceny bez korekty (korekta trendem wyłączona)");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(correction_text(hidden, TrendCorrection::always).rfind("ceny skorygowane trendem na życzenie", 0), 0u);
    // Even `always` cannot correct without a trend, and the text must say so and not claim a
    // correction.
    EXPECT_EQ(correction_text(std::nullopt, TrendCorrection::always), "ceny bez korekty: brak trendu");
}
