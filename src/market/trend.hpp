#pragma once
// The time trend of unit prices and the correction it makes. The trend is the
// least-squares line of the logarithm of the unit price against the day, so a
// month's change is a share of the price: a price brought to the valuation date
// is price × (1 + monthly change)^months and never turns negative. The slope
// is tested with Student's t: its p-value and 95 % interval go with R² and n,
// and by default only a significant trend corrects prices.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meridora::market {

inline constexpr double DAYS_PER_MONTH = 30.4375;
// A slope whose two-sided p-value is below this is significant.
inline constexpr double TREND_SIGNIFICANCE_LEVEL = 0.05;

inline constexpr const char* TREND_NOT_SIGNIFICANT_TEXT = "trend nieistotny statystycznie";
// How the correction is made, said in every output that carries corrected prices.
inline constexpr const char* TREND_METHOD_TEXT =
    "zmiana względna: regresja liniowa logarytmu ceny 1 m² względem daty; cena skorygowana = "
    "cena 1 m² × (1 + zmiana miesięczna)^(liczba miesięcy do daty wyceny)";
inline constexpr const char* TREND_METHOD_KEY = "log_linear";
inline constexpr const char* NO_TREND_TEXT = "brak (mniej niż 3 transakcje albo jedna data)";

struct Trend {
    double log_slope_per_day = 0;  // of ln(unit price)
    double log_at_first_day = 0;   // the line's ln(unit price) on `first_day`
    std::int64_t first_day = 0;
    double percent_per_month = 0;  // (e^(slope · 30.4375) − 1) · 100
    std::pair<double, double> percent_per_month_ci95;
    double slope_per_month = 0;  // zł/m² a month at the line's level on the set's mean day
    double r2 = 0;               // of the logarithm's line
    double p_value = 1;          // two-sided, of the slope against none
    bool significant = false;    // p_value below TREND_SIGNIFICANCE_LEVEL
    std::int64_t n = 0;

    // The unit price on the line on `day`.
    double price_at(double day) const;
    // What a unit price of `from_day` is multiplied by to bring it to `to_day`.
    double factor(std::int64_t from_day, std::int64_t to_day) const;
};

// Least squares of ln(price) against day over the points with a positive
// price; none for fewer than 3 such points or a single day.
std::optional<Trend> trend_of(const std::vector<std::pair<std::int64_t, double>>& day_price);

// When prices are corrected by the trend.
enum class TrendCorrection { significant, always, never };
// "significant", "always", "never"; an unknown name throws its Polish text.
TrendCorrection parse_trend_correction(std::string_view name);
std::string_view trend_correction_key(TrendCorrection c);
// Whether `trend` corrects prices under `mode`.
bool trend_corrects(const std::optional<Trend>& trend, TrendCorrection mode);
// The trend in one Polish line: the monthly change in per cent first, then
// trend_figures_text in brackets.
std::string trend_text(const Trend& trend);
// The 95 % interval of the monthly change, the zł/m² a month, R², n and the
// p-value, and "trend nieistotny statystycznie" where it is not significant.
std::string trend_figures_text(const Trend& trend);
// Whether and how prices were corrected, in one Polish line; without the
// method, its name only.
std::string correction_text(const std::optional<Trend>& trend, TrendCorrection mode, bool with_method = true);

// The regularized incomplete beta function I_x(a, b), a, b > 0, x in [0, 1].
double regularized_incomplete_beta(double a, double b, double x);
// Student's t distribution with `df` > 0 degrees of freedom.
double student_t_cdf(double t, double df);
// The t with student_t_cdf(t, df) = p, p in (0, 1).
double student_t_quantile(double p, double df);

}  // namespace meridora::market
