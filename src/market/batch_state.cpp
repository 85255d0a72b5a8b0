/*
 * Keeps the progress of a batch folder in a JSON file and guards the folder with a lock file.
 * save_batch_state turns the state into JSON and replaces the old file through a temporary one;
 * load_batch_state reads it back with state_from_json. Reading is lenient about single fields,
 * which fall back to defaults, but text that is not JSON is an error. Both directions use the same
 * key names, so a field added to one needs its counterpart in the other.
 */
#include "market/batch_state.hpp"

#include "core/folders.hpp"
#include "core/safe_write.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using nlohmann::json;

namespace meridora::market {

bool CountyState::has_step(const std::string& step) const {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
}

// Adding a step twice changes nothing, so a repeated step stays listed once and the list keeps the
// order of first completion.
void CountyState::add_step(const std::string& step) {
    if (!has_step(step)) steps.push_back(step);
}

namespace {

// A missing figure is written as null, which number_or_none reads back as none, so it is not
// confused with a real 0.
json optional_number(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

std::optional<double> number_or_none(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A missing, null or wrongly typed value yields the fallback, so one odd field does not make the
// whole state unreadable. `j` has to be an object, which the callers check first.
template <class T>
T value_or(const json& j, const char* key, T fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const json::exception&) {
        return fallback;
    }
}

}  // namespace

json to_json(const BatchState& state) {
    json counties = json::object();
    for (const auto& [code, c] : state.counties) {
        json groups = json::object();
        for (const auto& [key, g] : c.groups)
            groups[key] = {{"count", g.count}, {"price_sum", g.price_sum}, {"period", g.period}};
        json j = {{"code", c.code},
                  {"voiv_code", c.voiv_code},
                  {"name", c.name},
                  {"voiv_name", c.voiv_name},
                  {"folder", c.folder},
                  {"downloaded_at", c.downloaded_at},
                  {"size", c.size},
                  {"package", c.package},
                  {"steps", c.steps},
                  {"error", c.error},
                  {"failed_step", c.failed_step},
                  {"from_month", c.from_month},
                  {"to_month", c.to_month},
                  {"groups", groups}};
        // The key is left out when there is no analysis, and its absence is what state_from_json
        // reads as none.
        if (c.analysis)
            j["analysis"] = {{"signature", c.analysis->signature}, {"group", c.analysis->group}, {"count", c.analysis->count},
                             {"median", optional_number(c.analysis->median)},
                             {"q1", optional_number(c.analysis->q1)},
                             {"q3", optional_number(c.analysis->q3)},
                             {"trend_percent_per_month", optional_number(c.analysis->trend_percent)},
                             {"note", c.analysis->note}};
        counties[code] = j;
    }
    return {{"version", 1}, {"counties", counties}};
}

BatchState state_from_json(const json& j) {
    BatchState state;
    auto it = j.find("counties");
    // JSON without a "counties" object gives an empty state, not an error.
    if (it == j.end() || !it->is_object()) return state;
    for (const auto& [code, cj] : it->items()) {
        if (!cj.is_object()) continue;
        CountyState c;
        // The key of the map is taken, not the "code" field, so a record cannot disagree with the
        // place it is stored under.
        c.code = code;
        c.voiv_code = value_or<std::string>(cj, "voiv_code", "");
        c.name = value_or<std::string>(cj, "name", "");
        c.voiv_name = value_or<std::string>(cj, "voiv_name", "");
        c.folder = value_or<std::string>(cj, "folder", "");
        c.downloaded_at = value_or<std::string>(cj, "downloaded_at", "");
        c.size = value_or<std::int64_t>(cj, "size", 0);
        c.package = value_or<std::string>(cj, "package", "");
        // One entry that is not a string empties the whole list. The county then has no download
        // step and is fetched anew, which costs time but skips nothing.
        c.steps = value_or<std::vector<std::string>>(cj, "steps", {});
        c.error = value_or<std::string>(cj, "error", "");
        c.failed_step = value_or<std::string>(cj, "failed_step", "");
        c.from_month = value_or<std::string>(cj, "from_month", "");
        c.to_month = value_or<std::string>(cj, "to_month", "");
        if (auto g = cj.find("groups"); g != cj.end() && g->is_object())
            for (const auto& [key, gj] : g->items()) {
                if (!gj.is_object()) continue;
                c.groups[key] = {value_or<std::int64_t>(gj, "count", 0), value_or<double>(gj, "price_sum", 0),
                                 value_or<std::string>(gj, "period", "")};
            }
        if (auto a = cj.find("analysis"); a != cj.end() && a->is_object()) {
            CountyAnalysis an;
            an.signature = value_or<std::string>(*a, "signature", "");
            an.group = value_or<std::string>(*a, "group", "");
            an.count = value_or<std::int64_t>(*a, "count", 0);
            an.median = number_or_none(*a, "median");
            an.q1 = number_or_none(*a, "q1");
            an.q3 = number_or_none(*a, "q3");
            an.trend_percent = number_or_none(*a, "trend_percent_per_month");
            an.note = value_or<std::string>(*a, "note", "");
            c.analysis = an;
        }
        state.counties[code] = std::move(c);
    }
    return state;
}

BatchState load_batch_state(const fs::path& folder) {
    const fs::path file = folder / BATCH_STATE_FILE_NAME;
    std::ifstream in(file, std::ios::binary);
    // A new folder has no state file yet, so a file that cannot be opened means starting with
    // nothing recorded.
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    try {
        // An empty file is not valid JSON either and ends in the error below. Falling back to an
        // empty state there would let the next save overwrite the damaged file unnoticed.
        return state_from_json(json::parse(text.str()));
    } catch (const json::exception& e) {
        throw std::runtime_error("Plik stanu " + path_text(file) +
                                 " jest uszkodzony i nie można go odczytać (" + e.what() +
                                 "). Usuń go albo wskaż inny folder.");
    }
}

void save_batch_state(const fs::path& folder, const BatchState& state) {
    const fs::path target = folder / BATCH_STATE_FILE_NAME;
    TemporaryFile tmp(target);
    {
        // The inner block closes the stream before commit, so the file is complete and no longer
        // open when it takes its final name.
        std::ofstream out(tmp.path(), std::ios::binary | std::ios::trunc);
        out << to_json(state).dump(2) << "\n";
        // Without the flush, a full disk might show only when the stream closes, after the check
        // on the next line.
        out.flush();
        if (!out) throw std::runtime_error(file_error_text("zapisać pliku", target, errno));
    }
    // Reached only after a successful write; a failure above throws first, and the unfinished text
    // stays out of the state file.
    tmp.commit();
}

// The lock belongs to the member lock_, so the caller has to keep this object alive for as long as
// it works in the folder.
FolderLock::FolderLock(const fs::path& folder) {
    const fs::path file = folder / BATCH_LOCK_FILE_NAME;
    bool opened = false;
    int err = lock_.try_lock(file, &opened);
    // EWOULDBLOCK means that someone else holds the lock, which gets its own message. For other
    // errors `opened` tells whether opening or locking failed, so the text names the right action.
    if (err == EWOULDBLOCK) throw std::runtime_error(BATCH_FOLDER_BUSY);
    if (err) throw std::runtime_error(file_error_text(opened ? "zablokować pliku" : "otworzyć pliku", file, err));
}

}  // namespace meridora::market
