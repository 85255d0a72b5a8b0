/*
 * Cuts gmina and precinct codes out of identifiers and finds names for them. collect_spatial_names
 * works on tables handed in, while resolve_obreb_names fills such a table: it starts from the JSON
 * cache on disk, asks the ULDK service in batches for the codes it lacks, and puts a fallback name
 * where no answer comes. New entries are merged into a freshly read cache under a lock and saved.
 * Requests go through a getter passed in or else the shared one, which throws until set_http_get
 * has installed a function.
 */
#include "places/names.hpp"

#include "core/safe_write.hpp"
#include "core/folders.hpp"
#include "core/real_text.hpp"
#include "places/text.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace meridora::places {

namespace {

std::mutex g_http_mutex;
HttpGet g_http_get;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the "123456_1.1234" prefix when `s` starts with it, else 0.
bool has_identifier_prefix(std::string_view s) {
    if (s.size() < 13) return false;
    for (int i = 0; i < 6; ++i)
        if (!is_digit(s[i])) return false;
    if (s[6] != '_' || !is_digit(s[7]) || s[8] != '.') return false;
    for (int i = 9; i < 13; ++i)
        if (!is_digit(s[i])) return false;
    return true;
}

const char* const UNAVAILABLE = "Nie udało się pobrać nazw obrębów z usługi ULDK.";

// Uses the text after the last dot: 123456_1.0042 gives Obręb 0042, and an id without a dot is
// used whole.
std::string fallback_name(const std::string& id) {
    auto dot = id.rfind('.');
    return "Obręb " + (dot == std::string::npos ? id : id.substr(dot + 1));
}

std::string json_value_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) return real_text(v.get<double>());
    return v.dump();
}

// Null, false, zero, empty text and empty arrays or objects count as empty, so load_obreb_cache
// skips them.
bool json_value_empty(const json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    return v.empty();
}

}  // namespace

void set_http_get(HttpGet get) {
    std::lock_guard lock(g_http_mutex);
    g_http_get = std::move(get);
}

HttpGet http_get() {
    std::lock_guard lock(g_http_mutex);
    // A copy is returned, so the request itself runs after the lock is released.
    if (g_http_get) return g_http_get;
    return [](const std::string&, double) -> std::string {
        throw std::runtime_error("Brak połączenia z siecią.");
    };
}

GminaObreb extract_gmina_and_obreb(std::string_view identifier) {
    identifier = trim_space(identifier);
    if (!has_identifier_prefix(identifier)) return {};
    // For 123456_1.0042.17/3 the parts are 123456_1 and 0042; the prefix test has made sure that
    // the first 13 characters exist.
    return {std::string(identifier.substr(0, 8)), std::string(identifier.substr(9, 4))};
}

std::string extract_obreb_identifier(std::string_view identifier) {
    identifier = trim_space(identifier);
    if (!has_identifier_prefix(identifier)) return {};
    return std::string(identifier.substr(0, 13));
}

SpatialNames collect_spatial_names(const std::vector<std::string_view>& identifiers,
                                   const GminaTable& gmina_lookup, const ObrebMap& obreb_lookup) {
    // The identifiers of one transaction mostly share their gmina and precinct:
    // each code is looked up once per run of it.
    std::vector<std::string_view> gminas, obreby;
    // Views into these strings are kept until the join at the end; a vector would move short
    // strings as it grows and leave the views dangling.
    std::deque<std::string> made;  // names for codes the tables lack (stable addresses)
    std::string_view last_code, last_obreb, gmina_name, obreb_name;
    bool first = true;
    for (auto id : identifiers) {
        id = trim_space(id);
        if (!has_identifier_prefix(id)) continue;
        std::string_view code = id.substr(0, 8);
        std::string_view obreb = id.substr(0, 13);
        // Only neighbours form a run: for codes A, A, B, A the table is searched three times.
        // Repeated names are left to join_distinct_lines.
        if (first || code != last_code) {
            auto g = gmina_lookup.find(std::string(code));
            gmina_name = g == gmina_lookup.end() ? std::string_view(made.emplace_back(code)) : g->second;
            last_code = code;
        }
        if (first || obreb != last_obreb) {
            auto o = obreb_lookup.find(std::string(obreb));
            obreb_name = o == obreb_lookup.end() ? std::string_view(made.emplace_back("Obręb " + std::string(id.substr(9, 4))))
                                                 : std::string_view(o->second);
            last_obreb = obreb;
        }
        first = false;
        gminas.push_back(gmina_name);
        obreby.push_back(obreb_name);
    }
    return {join_distinct_lines(gminas), join_distinct_lines(obreby)};
}

ObrebMap load_obreb_cache() {
    fs::path path = writable_app_path(OBREB_CACHE_DB);
    ObrebMap cache;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return cache;
    std::ifstream in(path, std::ios::binary);
    if (!in) return cache;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so a
    // damaged cache reads as an empty one.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return cache;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.key().empty() || json_value_empty(it.value())) continue;
        cache[it.key()] = json_value_text(it.value());
    }
    return cache;
}

void save_obreb_cache(const ObrebMap& cache) {
    fs::path path = writable_app_path(OBREB_CACHE_DB);
    json doc = json::object();
    for (const auto& [k, v] : cache)
        doc[k] = v;
    // Names come from the service as sanitised UTF-8, so dumping cannot fail on encoding.
    std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);

    remove_stale_temporaries(path.parent_path());
    TemporaryFile tmp(path);
    {
        // The inner block closes the stream before commit(), and a failed write throws before
        // commit() is reached.
        std::ofstream out(tmp.path(), std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            throw std::runtime_error("Nie można zapisać pamięci nazw obrębów: " + path_text(path) + " (" +
                                     std::strerror(errno ? errno : EIO) + ")");
    }
    tmp.commit();
}

ObrebMap parse_uldk_response(std::string_view raw) {
    std::string body = sanitize_utf8(raw);
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // With <= the pass at the very end of the body is allowed and finds just an empty line, which
    // is skipped. The gap inside \r\n is skipped the same way, so either line ending works.
    while (pos <= body.size()) {
        size_t end = body.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = body.size();
        auto line = trim_space(std::string_view(body).substr(pos, end - pos));
        if (!line.empty()) lines.push_back(line);
        pos = end + 1;
    }
    // The first non-empty line is a status, and anything but 0 is treated as a failure.
    if (lines.empty() || lines.front() != "0") throw std::runtime_error(UNAVAILABLE);
    ObrebMap names;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Only the first bar splits: 123456_1.0042|A|B gives the name A|B. A later line with the
        // same code replaces the earlier name.
        auto bar = lines[i].find('|');
        if (bar == std::string_view::npos) continue;
        names[std::string(trim_space(lines[i].substr(0, bar)))] =
            std::string(trim_space(lines[i].substr(bar + 1)));
    }
    return names;
}

ObrebMap fetch_obreb_names_from_uldk(const std::vector<std::string>& ids, const HttpGet& get) {
    std::string joined;
    for (const auto& id : ids) {
        if (!joined.empty()) joined += ',';
        joined += id;
    }
    std::string url = ULDK_REGION_BY_ID_URL;
    // The placeholder must be in the URL, as replace throws out_of_range when find returns npos.
    url.replace(url.find("{region_id}"), std::strlen("{region_id}"), joined);
    std::string body = get ? get(url, ULDK_TIMEOUT_SECONDS) : http_get()(url, ULDK_TIMEOUT_SECONDS);
    return parse_uldk_response(body);
}

ObrebMap resolve_obreb_names(const std::vector<std::string>& ids, const HttpGet& get) {
    ObrebMap cache = load_obreb_cache();
    // The set removes repeated ids and sorts them, so the batches do not depend on the order of
    // the input.
    std::set<std::string> missing;
    for (const auto& id : ids)
        if (!id.empty() && !cache.count(id)) missing.insert(id);

    std::vector<std::string> sorted(missing.begin(), missing.end());
    bool entered = false;
    ObrebMap learned;
    for (size_t start = 0; start < sorted.size(); start += ULDK_BATCH_SIZE) {
        std::vector<std::string> batch(
            sorted.begin() + static_cast<std::ptrdiff_t>(start),
            sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), start + ULDK_BATCH_SIZE)));
        ObrebMap answer;
        try {
            answer = fetch_obreb_names_from_uldk(batch, get);
        } catch (const std::exception&) {
            // Precinct names are a comfort: without the service the fallback names stand.
            answer.clear();
        }
        for (const auto& id : batch) {
            auto it = answer.find(id);
            // Fallback names are learned like real ones and reach the saved cache, so a later call
            // finds the id there and does not ask again.
            learned[id] = cache[id] = it != answer.end() ? it->second : fallback_name(id);
            entered = true;
        }
    }
    if (entered) {
        // Exports of several counties may run at once: each adds what it learned
        // to the cache as it is now, so no export drops another's names.
        static std::mutex cache_mutex;
        std::lock_guard lock(cache_mutex);
        // Reading again under the lock picks up what another thread saved since the first load.
        // Entries learned here win over those on disk.
        ObrebMap merged = load_obreb_cache();
        for (const auto& [id, name] : learned) merged[id] = name;
        save_obreb_cache(merged);
    }
    // Holds the whole loaded cache plus the new names, not just the ids asked for.
    return cache;
}

}  // namespace meridora::places
