/*
 * Collects the analysis in one ordered JSON object and returns it as indented text. Keys come out
 * in the order they are inserted, so the sequence of assignments and of the put_ helpers is the
 * layout of the file. The writer builds the complete text before it calls write_file_replacing.
 */
#include "reports/analysis_json.hpp"

#include "core/tx_values.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/replacing_file.hpp"

#include <nlohmann/json.hpp>

namespace meridora::reports {

namespace {

// Keys in the order a reader meets them.
using json = nlohmann::ordered_json;

// An absent standard deviation becomes null, so the key is present in every set of figures and a
// reader can tell it from a deviation of 0.
json figures_json(const market::Figures& f) {
    return {
        {"n", f.n},   {"mean", f.mean}, {"median", f.median}, {"q1", f.q1},
        {"q3", f.q3}, {"min", f.min},   {"max", f.max},       {"std", f.std ? json(*f.std) : json(nullptr)}};
}

}  // namespace

std::string analysis_json_text(const market::AnalysisResult& r) {
    json out = json::object();
    put_source_json(out, r);
    out["group"] = r.request.group;
    out["from"] = r.from_month;
    out["to"] = r.to_month;
    out["period"] = std::string(market::period_key(r.request.period));
    out["valuation_date"] = r.valuation_date;
    out["count"] = r.count;
    out["excluded"] = {{"no_date", r.excluded.no_date},
                       {"implausible_date", r.excluded.implausible_date},
                       {"no_unit_price", r.excluded.no_unit_price},
                       {"filtered_out", r.excluded.filtered_out},
                       {"no_area", r.excluded.no_area},
                       {"bundles", r.excluded.bundles},
                       {"filtered_out_by", filtered_out_by_json(r.excluded)},
                       {"outliers", r.excluded.outliers}};
    out["unit_price"] = figures_json(r.unit_price);
    put_trend_json(out, r);
    json periods = json::array();
    for (const auto& p : r.periods) {
        // The double braces make an object with one key; single braces would make a two-element
        // array, which update below cannot extend. The figures then join "period" at the same
        // level instead of in a nested object.
        json item = {{"period", p.period}};
        item.update(figures_json(p.figures));
        periods.push_back(std::move(item));
    }
    out["periods"] = std::move(periods);
    json txs = json::array();
    // Transactions keep the order of the result. The "notes" key is added only when there are
    // remarks, so readers must treat it as optional.
    for (const auto& t : r.transactions) {
        txs.push_back({{"txid", t.txid},
                       {"date", t.date},
                       {"price", t.price},
                       {"area", t.area},
                       {"unit_price", t.unit_price},
                       {"corrected_unit_price", t.corrected_unit_price},
                       {"corrected", t.corrected},
                       {"address", t.address}});
        // What a rule changed for it, where one did.
        if (const std::string notes = market::transaction_remarks(t); !notes.empty()) txs.back()["notes"] = notes;
    }
    out["transactions"] = std::move(txs);
    out["dates_from_instant"] = r.dates_from_instant;
    out["ground_units"] = {{"from_map", r.ground_units.from_map},
                           {"from_form", r.ground_units.from_form},
                           {"from_package", r.ground_units.from_package}};
    out["geometry_unreadable"] = r.geometry_unreadable;
    out["geometry_repaired"] = r.geometry_repaired;
    // By default dump throws on text that is not valid UTF-8. As this happens before the writer is
    // called, such a failure leaves the output path alone.
    return out.dump(2) + "\n";
}

void write_analysis_json(const std::string& output_path, const market::AnalysisResult& result) {
    write_file_replacing(output_path, analysis_json_text(result));
}

}  // namespace meridora::reports
