#pragma once
// Hand-built statistics of a split, as the window holds them after narrowing.

#include "core/split.hpp"
#include "core/stats.hpp"

#include <string>
#include <vector>

namespace meridora::reports_test {

inline MonthlyRow month(const char* m, std::int64_t count, double sum) { return {m, count, sum}; }

// A group from its months; the year rows and totals follow from them.
inline SplitOutput group(const char* key, std::string path, std::vector<MonthlyRow> months) {
    SplitOutput o;
    o.group_key = key;
    o.path = std::move(path);
    StatsRecord full;
    full.monthly_rows = std::move(months);
    o.stats = filter_stats_by_month(full);
    return o;
}

// Two years with a year boundary, a path with ";" and Polish letters, a path
// with a quote, 250000.0 and 1e+16, and a group with no months in range.
inline std::vector<SplitOutput> sample_outputs() {
    return {
        group("niezabudowane", "/dane/Łódź;Ó/1061_transakcje_ceny_niezabudowane.gpkg",
              {month("2023-11", 1, 250000.0), month("2023-12", 2, 0.5), month("2024-01", 3, 1e16)}),
        group("zabudowane_bez_lokali", "/dane/\"Żary\"/1061_transakcje_ceny_zabudowane_bez_lokali.gpkg",
              {month("2024-02", 4, 1234567.89)}),
        group("lokalowe", "/dane/1061_transakcje_ceny_lokalowe.gpkg", {}),
    };
}

}  // namespace meridora::reports_test
