/*
 * Fits a straight line to the logarithm of the price against the day, tests its slope and words
 * the outcome in Polish. trend_of passes over its points three times: to count them and find the
 * first day, to form the means and centred sums, and to sum the residuals. The p-value comes
 * straight from regularized_incomplete_beta, while the 95 % interval goes through
 * student_t_quantile, which inverts student_t_cdf numerically. The resulting Trend carries
 * everything the text functions need, and trend_corrects is the one decision that correction_text
 * words. Nothing is shared between calls.
 */
#include "market/trend.hpp"

#include "core/format.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace meridora::market {

namespace {

// The continued fraction of the incomplete beta function, by the modified Lentz method.
double beta_fraction(double a, double b, double x) {
    // The loop ends once a step changes the product by less than EPS. After MAX_TERMS rounds the
    // value reached so far is returned without an error.
    constexpr int MAX_TERMS = 500;
    constexpr double EPS = 1e-15, TINY = 1e-300;
    const double qab = a + b, qap = a + 1, qam = a - 1;
    double c = 1, d = 1 - qab * x / qap;
    // TINY stands in for a vanishing denominator, here and in the loop, so the reciprocals stay
    // finite.
    if (std::fabs(d) < TINY) d = TINY;
    d = 1 / d;
    double h = d;
    for (int m = 1; m <= MAX_TERMS; ++m) {
        const double m2 = 2.0 * m;
        // Each round applies two terms of the fraction, the even one here and the odd one below;
        // convergence is judged on the second.
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < TINY) d = TINY;
        c = 1 + aa / c;
        if (std::fabs(c) < TINY) c = TINY;
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < TINY) d = TINY;
        c = 1 + aa / c;
        if (std::fabs(c) < TINY) c = TINY;
        d = 1 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1) < EPS) break;
    }
    return h;
}

std::string percent(double v) {
    return signed_text(v, 2) + " %";
}

std::string p_value_text(double p) {
    // Three decimals would show p = 0.0004 as 0,000, so small values are given as a bound.
    return p < 0.001 ? "p < 0,001" : "p = " + decimal_comma(p, 3);
}

}  // namespace

double regularized_incomplete_beta(double a, double b, double x) {
    // The ends are answered first because the logarithms below are infinite there.
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // Summing log-gammas and taking exp once avoids overflow: the gamma function itself leaves the
    // range of a double a little above 171.
    const double front =
        std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
    // The fraction converges fast on this side of its mean; the other side by symmetry.
    if (x < (a + 1) / (a + b + 2)) return front * beta_fraction(a, b, x) / a;
    // For a = 1, b = 0.5, x = 0.75 the threshold is 2 / 3.5 ≈ 0.571, so the fraction runs on (0.5,
    // 1, 0.25) and the result is 0.5.
    return 1 - front * beta_fraction(b, a, 1 - x) / b;
}

double student_t_cdf(double t, double df) {
    if (std::isinf(t)) return t > 0 ? 1 : 0;
    // The two tails together are I_{df/(df+t²)}(df/2, 1/2).
    const double tails = regularized_incomplete_beta(df / 2, 0.5, df / (df + t * t));
    // At t = 0 the tails sum to 1, and half of that gives 0.5.
    return t > 0 ? 1 - tails / 2 : tails / 2;
}

double student_t_quantile(double p, double df) {
    // Written as a negation so that NaN is rejected too.
    if (!(p > 0 && p < 1)) throw std::domain_error("student_t_quantile: p outside (0, 1)");
    if (p == 0.5) return 0;
    // The search runs on the positive side and the sign is restored at the end: p = 0.025 searches
    // for 0.975 and returns the negative.
    const double upper = p > 0.5 ? p : 1 - p;
    // Bracket, then halve: the distribution function rises strictly.
    double lo = 0, hi = 1;
    // lo keeps the last bound found too small. For 0.975 with df = 1 (t ≈ 12.706) hi goes 1, 2, 4,
    // 8, 16 and lo ends at 8.
    while (student_t_cdf(hi, df) < upper)
        lo = hi, hi *= 2;
    for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
        const double mid = (lo + hi) / 2;
        (student_t_cdf(mid, df) < upper ? lo : hi) = mid;
    }
    const double t = (lo + hi) / 2;
    return p > 0.5 ? t : -t;
}

double Trend::price_at(double day) const {
    return std::exp(log_at_first_day + log_slope_per_day * (day - static_cast<double>(first_day)));
}

double Trend::factor(std::int64_t from_day, std::int64_t to_day) const {
    // Only the day difference matters, so swapping the two days gives the reciprocal factor.
    return std::exp(log_slope_per_day * static_cast<double>(to_day - from_day));
}

std::optional<Trend> trend_of(const std::vector<std::pair<std::int64_t, double>>& day_price) {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::size_t count = 0;
    for (const auto& [d, p] : day_price)
        if (p > 0) first = std::min(first, d), ++count;
    // The residual variance below divides by n - 2, which needs at least three points. Empty input
    // ends here as well.
    if (count < 3) return std::nullopt;
    const double n = static_cast<double>(count);
    // Days from the first date keep the sums small.
    double mx = 0, my = 0;
    for (const auto& [d, p] : day_price)
        if (p > 0) mx += static_cast<double>(d - first), my += std::log(p);
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto& [d, p] : day_price) {
        if (!(p > 0)) continue;
        const double dx = static_cast<double>(d - first) - mx, dy = std::log(p) - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    // With one date every offset from `first` is exactly 0, so comparing with zero is exact here.
    if (sxx == 0) return std::nullopt;  // a single date
    Trend t;
    t.n = static_cast<std::int64_t>(count);
    t.first_day = first;
    t.log_slope_per_day = sxy / sxx;
    // A least-squares line passes through the point of means, which fixes its value at offset 0.
    t.log_at_first_day = my - t.log_slope_per_day * mx;
    double sse = 0;
    for (const auto& [d, p] : day_price) {
        if (!(p > 0)) continue;
        const double r = std::log(p) - t.log_at_first_day - t.log_slope_per_day * static_cast<double>(d - first);
        sse += r * r;
    }
    // Equal prices lie on the (flat) line exactly.
    t.r2 = syy == 0 ? 1.0 : std::max(0.0, 1 - sse / syy);
    const double df = n - 2;
    const double se = std::sqrt(sse / df / sxx);
    // expm1 keeps the digits of a small slope: 0.0001 a day gives about 0.3048 % a month.
    auto monthly = [](double slope) { return 100 * std::expm1(slope * DAYS_PER_MONTH); };
    t.percent_per_month = monthly(t.log_slope_per_day);
    if (se > 0) {
        const double tstat = t.log_slope_per_day / se;
        // This is the sum of both tails, the same expression student_t_cdf halves, so it already
        // is the two-sided p-value.
        t.p_value = regularized_incomplete_beta(df / 2, 0.5, df / (df + tstat * tstat));
        // 0.975 leaves 2.5 % on each side. The bounds are taken on the logarithmic slope and then
        // converted, so the interval is not symmetric about percent_per_month.
        const double half = student_t_quantile(0.975, df) * se;
        t.percent_per_month_ci95 = {monthly(t.log_slope_per_day - half), monthly(t.log_slope_per_day + half)};
    } else {
        // Points on the line itself: a slope is certain, a flat line is no trend.
        t.p_value = t.log_slope_per_day == 0 ? 1 : 0;
        t.percent_per_month_ci95 = {t.percent_per_month, t.percent_per_month};
    }
    t.significant = t.p_value < TREND_SIGNIFICANCE_LEVEL;
    // exp(my) is the geometric mean of the prices. At 8000 zł/m², a change of 0.5 % a month comes
    // to 40 zł/m².
    t.slope_per_month = std::exp(my) * t.percent_per_month / 100;
    return t;
}

TrendCorrection parse_trend_correction(std::string_view name) {
    if (name == "significant") return TrendCorrection::significant;
    if (name == "always") return TrendCorrection::always;
    if (name == "never") return TrendCorrection::never;
    throw std::runtime_error("Nieznany tryb korekty trendem: " + std::string(name) +
                             " (dozwolone: significant, always, never).");
}

std::string_view trend_correction_key(TrendCorrection c) {
    switch (c) {
        case TrendCorrection::significant:
            return "significant";
        case TrendCorrection::always:
            return "always";
        case TrendCorrection::never:
            break;
    }
    return "never";
}

bool trend_corrects(const std::optional<Trend>& trend, TrendCorrection mode) {
    if (!trend || mode == TrendCorrection::never) return false;
    return mode == TrendCorrection::always || trend->significant;
}

std::string trend_figures_text(const Trend& t) {
    // The zł/m² first, beside the share the card and the summary lead with.
    std::string s = signed_text(t.slope_per_month, 2) + " zł/m² na miesiąc; 95 %: " +
                    percent(t.percent_per_month_ci95.first) + " … " + percent(t.percent_per_month_ci95.second) +
                    "; R² = " + decimal_comma(t.r2, 3) + ", n = " + format_int(t.n) + ", " + p_value_text(t.p_value);
    if (!t.significant) s += " — " + std::string(TREND_NOT_SIGNIFICANT_TEXT);
    return s;
}

std::string trend_text(const Trend& t) {
    return percent(t.percent_per_month) + " na miesiąc (" + trend_figures_text(t) + ")";
}

std::string correction_text(const std::optional<Trend>& trend, TrendCorrection mode, bool with_method) {
    // A missing trend is reported first, even when the mode is never.
    if (!trend) return "ceny bez korekty: brak trendu";
    if (trend_corrects(trend, mode)) {
        std::string s = trend->significant ? "ceny skorygowane trendem"
                                           : "ceny skorygowane trendem na życzenie, choć jest nieistotny";
        return s + " (" + (with_method ? TREND_METHOD_TEXT : "zmiana względna") + ")";
    }
    if (mode == TrendCorrection::never) return "ceny bez korekty (korekta trendem wyłączona)";
    // Left for the significant mode with a trend that failed the test.
    return "ceny bez korekty: " + std::string(TREND_NOT_SIGNIFICANT_TEXT);
}

}  // namespace meridora::market
