#pragma once
// One small worked analysis for the tests of its outputs and of its printed summary.

#include "market/analysis.hpp"

#include <vector>

namespace meridora::market::test {

// Two months, one of them with one transaction (no standard deviation there),
// a trend of 5 zł/m² a day and one transaction without a date.
inline AnalysisResult worked_result() {
    AnalysisRequest r;
    r.group = "lokalowe";
    r.from_month = "2024-01";
    r.to_month = "2024-12";
    std::vector<Candidate> c = {
        {"B", "2024-01-21", true, 505000, 50, 10100, "Warszawa", "Obręb Ząbki"},
        {"A", "2024-01-01", true, 500000, 50, 10000, "Warszawa", "Obręb Ząbki"},
        {"C", "2024-02-10", true, 510000, 50, 10200, "Warszawa", "Obręb 0002"},
        {"X", "", true, 1, 1, 1, "", ""},
    };
    return analyse_candidates(r, c);
}

}  // namespace meridora::market::test
