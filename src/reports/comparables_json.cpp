/*
 * Builds the report as one JSON object in memory and hands the finished text to a file-replacing
 * helper. County-wide parts (source, period, exclusions, trend) come from `r.county`, while the
 * figures and the list come from the comparables result itself. The object keeps insertion order,
 * so moving an assignment moves its key in the output.
 */
#include "reports/comparables_json.hpp"

#include "reports/analysis_provenance.hpp"
#include "reports/replacing_file.hpp"

#include <nlohmann/json.hpp>

namespace meridora::reports {

// Keys in the order a reader meets them: subject and figures before the long list.
using json = nlohmann::ordered_json;

std::string comparables_json_text(const market::ComparablesResult& r) {
    const market::AnalysisResult& a = r.county;
    json out = json::object();
    put_source_json(out, a);
    out["group"] = a.request.group;
    out["from"] = a.from_month;
    out["to"] = a.to_month;
    out["valuation_date"] = a.valuation_date;
    out["subject"] = {{"x", r.subject.point.x},
                      {"y", r.subject.point.y},
                      {"description", r.subject.description},
                      {"own_transactions_left_out", r.own_left_out}};
    out["radius"] = r.radius;
    // A missing distance is written as null, so the key is present either way. Both branches are
    // wrapped in `json` because the conditional needs one common type.
    out["nearest_distance"] = r.nearest_distance ? json(*r.nearest_distance) : json(nullptr);
    out["count"] = static_cast<std::int64_t>(r.comparables.size());
    out["ticked"] = static_cast<std::int64_t>(market::ticked_count(r));
    // Starts as an explicit array: a default-constructed value would be written as null, not [],
    // when nothing was excluded.
    json by_hand = json::array();
    for (const auto& e : market::hand_exclusions(r))
        by_hand.push_back({{"txid", e.txid}, {"reason", e.reason}});
    out["excluded_by_hand"] = std::move(by_hand);
    out["excluded"] = {{"no_date", a.excluded.no_date},
                       {"implausible_date", a.excluded.implausible_date},
                       {"no_unit_price", a.excluded.no_unit_price},
                       {"filtered_out", a.excluded.filtered_out},
                       {"filtered_out_by", filtered_out_by_json(a.excluded)},
                       {"outliers", a.excluded.outliers},
                       {"no_geometry", r.no_geometry}};
    out["unreadable_geometry"] = r.unreadable_geometry;
    out["repaired_geometry"] = r.repaired_geometry;
    // The figures as a whole may be missing, and `std` may be missing on its own; each case gives
    // null.
    if (const auto& f = r.unit_price)
        out["unit_price"] = {{"n", f->n},   {"mean", f->mean}, {"median", f->median},
                             {"q1", f->q1}, {"q3", f->q3},     {"min", f->min},
                             {"max", f->max}, {"std", f->std ? json(*f->std) : json(nullptr)}};
    else
        out["unit_price"] = nullptr;
    put_trend_json(out, a);
    json list = json::array();
    for (const auto& c : r.comparables) {
        list.push_back({{"txid", c.txid},
                        {"distance", c.distance},
                        {"date", c.date},
                        {"group", c.group},
                        {"price", c.price},
                        {"area", c.area},
                        {"unit_price", c.unit_price},
                        {"corrected_unit_price", c.corrected_unit_price},
                        {"corrected", c.corrected},
                        {"gmina", c.gmina},
                        {"obreb", c.obreb},
                        {"address", c.address}});
        // `list.back()` is the object just pushed, so the features follow its fixed keys in the
        // order of FEATURE_COLUMNS.
        for (const auto& f : market::FEATURE_COLUMNS)
            list.back()[f.key] = c.features.*f.field;
        list.back()["ticked"] = c.ticked;
        list.back()["added_by_hand"] = c.added;
        // The key exists on unticked entries alone, so a reader has to look at `ticked` first.
        if (!c.ticked) list.back()["reason"] = c.reason;
    }
    out["comparables"] = std::move(list);
    // By default dump throws on a string that is not valid UTF-8; that happens before the file
    // helper is called.
    return out.dump(2) + "\n";
}

void write_comparables_json(const std::string& output_path, const market::ComparablesResult& result) {
    write_file_replacing(output_path, comparables_json_text(result));
}

}  // namespace meridora::reports
