#include "market/read_scope.hpp"

#include "core/groups.hpp"

namespace meridora::market {

namespace {

using Sets = bool (*)(const AnalysisRequest&);

bool premises(const AnalysisRequest& r) {
    return group_from_key(r.group) == Group::lokalowe;
}

// The filters whose columns a read takes only when they are set.
constexpr Sets FILTERS[] = {
    [](const AnalysisRequest& r) { return !r.market.empty(); },
    [](const AnalysisRequest& r) { return !r.kinds.empty(); },
    [](const AnalysisRequest& r) { return !r.functions.empty() || !premises(r); },  // premises only
    [](const AnalysisRequest& r) { return r.whole_only; },
    [](const AnalysisRequest& r) { return !r.gmina.empty(); },
};

// Stand-ins that pass the request's check and only make the read take their columns.
constexpr const char* ANY_MARKET = "wtorny";
constexpr const char* ANY_CODE = "*";
constexpr const char* ANY_GMINA = "000000_0";

}  // namespace

bool read_answers(const AnalysisRequest& read, const AnalysisRequest& asked) {
    if (read.input_path != asked.input_path || read.group != asked.group) return false;
    // The built-up group reads one basis only: the building's unless the ground's is asked for.
    const auto on_ground = [](const AnalysisRequest& r) { return r.per == AreaBasis::ground; };
    if (on_ground(read) != on_ground(asked)) return false;
    if (asked.place_names && !read.place_names) return false;
    for (Sets sets : FILTERS)
        if (sets(asked) && !sets(read)) return false;
    return true;
}

AnalysisRequest reading_every_filter(AnalysisRequest r) {
    if (r.market.empty()) r.market = ANY_MARKET;
    if (r.kinds.empty()) r.kinds = {ANY_CODE};
    if (premises(r) && r.functions.empty()) r.functions = {ANY_CODE};
    r.whole_only = true;
    if (r.gmina.empty()) r.gmina = ANY_GMINA;
    return r;
}

bool reads_every_filter(const AnalysisRequest& read) {
    for (Sets sets : FILTERS)
        if (!sets(read)) return false;
    return true;
}

}  // namespace meridora::market
