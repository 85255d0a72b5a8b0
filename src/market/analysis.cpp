#include "market/analysis.hpp"

#include "core/platform.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/memory.hpp"
#include "core/groups.hpp"
#include "core/poland_time.hpp"
#include "core/stats.hpp"
#include "core/tx_values.hpp"
#include "export/address.hpp"
#include "export/areas.hpp"
#include "export/cells.hpp"
#include "export/export_row.hpp"
#include "export/package.hpp"
#include "market/code_labels.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <tuple>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace meridora::market {

namespace fs = std::filesystem;

namespace {

using txexport::Col;

constexpr const char* DEFAULT_FROM_MONTH = "2020-01";

// The cast matters: std::tolower has undefined behaviour for a negative char, which the bytes of a
// Polish letter can be.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Text made up of blanks gives an empty string. For "  ab " the bounds are 2 and 3, so two
// characters are kept.
std::string trimmed(std::string_view text) {
    const auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(b, e - b + 1));
}

// The market of a stored code: "rynekWtorny", "wtorny" and "Wtorny" are all the secondary market.
std::string market_of(std::string_view stored) {
    std::string m = lower_ascii(trimmed(stored));
    if (m.rfind("rynek", 0) == 0) m.erase(0, 5);
    // "wtórny" as typed with its accent.
    for (auto at = m.find("ó"); at != std::string::npos; at = m.find("ó", at)) m.replace(at, 2, "o");
    for (auto at = m.find("Ó"); at != std::string::npos; at = m.find("Ó", at)) m.replace(at, 2, "o");
    return m;
}

// The pieces of a stored code value: lists are joined with ";" or "|".
std::vector<std::string> code_pieces(const txexport::Value& v) {
    std::vector<std::string> out;
    if (txexport::is_nothing(v)) return out;
    const std::string text = txexport::value_text(v);
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed without a separator after it.
    // "A; b|" gives "a" and "b"; the empty piece after the bar is dropped.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ';' || text[i] == '|') {
            std::string piece = trimmed(std::string_view(text).substr(start, i - start));
            if (!piece.empty()) out.push_back(lower_ascii(piece));
            start = i + 1;
        }
    }
    return out;
}

// Six digits, an underscore and one digit, as in "146501_1". The length is tested first, which
// makes the fixed positions valid.
bool is_gmina_code(std::string_view code) {
    if (code.size() != 8 || code[6] != '_') return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (i != 6 && !std::isdigit(static_cast<unsigned char>(code[i]))) return false;
    return true;
}

std::string join(const std::set<std::string>& items) {
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out.empty() ? "brak" : out;
}

// The request's group, or nothing for a key no group has.
std::optional<Group> group_of(const AnalysisRequest& r) {
    return group_from_key(r.group);
}

std::string unit_price_column(const AnalysisRequest& r) {
    if (group_of(r) == Group::lokalowe) return "Cena 1 m² lokalu [zł/m²]";
    if (group_of(r) == Group::zabudowane_bez_lokali && r.per.value_or(AreaBasis::building) == AreaBasis::building)
        return "Cena 1 m² pow. budynku [zł/m²]";
    return "Cena 1 m² gruntu [zł/m²]";
}

}  // namespace

std::string transaction_remarks(const AnalysedTransaction& t) {
    std::string out = t.date_note ? date_note_text(t.date_note) : std::string();
    const std::string rest = notes_text(t.notes);
    if (!rest.empty()) out += (out.empty() ? "" : "; ") + rest;
    return out;
}

std::string ground_units_text(const GroundUnits& u) {
    return "z mapy " + format_int(u.from_map) + ", z zapisu wartości " + format_int(u.from_form) +
           ", jak w większości pliku " + format_int(u.from_package);
}

std::string no_unit_price_detail(const Exclusions& e) {
    std::string out;
    if (e.no_area > 0) out += "brak powierzchni " + format_int(e.no_area);
    if (e.bundles > 0) out += (out.empty() ? "" : ", ") + std::string("pakiet bez cen składników ") + format_int(e.bundles);
    return out.empty() ? out : " (" + out + ")";
}

namespace {

// "2026-12-31T10:00:00+01:00". The offset is the local time less UTC, worked
// out here: strftime's %z gives the zone's name on Windows, not its offset.
std::string local_iso_time(std::time_t when) {
    std::tm local{}, utc{};
#if defined(_WIN32)
    localtime_s(&local, &when);
    gmtime_s(&utc, &when);
#else
    localtime_r(&when, &local);
    gmtime_r(&when, &utc);
#endif
    const auto seconds_of = [](const std::tm& t) {
        return days_from_civil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600 +
               t.tm_min * 60 + t.tm_sec;
    };
    const std::int64_t offset = seconds_of(local) - seconds_of(utc);
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    return local_time_text(when, "%Y-%m-%dT%H:%M:%S") + zone;
}

}  // namespace

std::string local_time_now() {
    return local_iso_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

SourceFile source_file(const std::string& path) {
    const fs::path p = path_from_text(path);
    SourceFile f;
    f.path = path;
    f.file = path_text(p.filename());
    f.size = fs::file_size(p);
    const auto stamp = fs::last_write_time(p);
    f.modified_ticks = static_cast<std::int64_t>(stamp.time_since_epoch().count());
    const auto written = std::chrono::file_clock::to_sys(stamp);
    f.modified = local_iso_time(std::chrono::system_clock::to_time_t(written));
    return f;
}

void check_request(AnalysisRequest& r) {
    if (!group_of(r))
        throw std::runtime_error("Nieznana grupa transakcji: " + r.group +
                                 " (dozwolone: niezabudowane, zabudowane_bez_lokali, lokalowe).");
    if (r.per && group_of(r) != Group::zabudowane_bez_lokali)
        throw std::runtime_error(
            "Cenę za 1 m² budynku albo gruntu wybiera się tylko w grupie zabudowane_bez_lokali.");
    r.from_month = normalize_month(r.from_month.empty() ? DEFAULT_FROM_MONTH : r.from_month);
    r.to_month = normalize_month(r.to_month.empty() ? current_year_month() : r.to_month);
    if (r.from_month > r.to_month)
        throw std::runtime_error("Data 'od' nie może być późniejsza niż data 'do'.");
    if (!r.market.empty()) {
        const std::string m = market_of(r.market);
        if (m != "pierwotny" && m != "wtorny")
            throw std::runtime_error("Nieznany rynek: " + r.market + " (dozwolone: pierwotny, wtórny).");
        r.market = m;
    }
    if (!r.gmina.empty() && !is_gmina_code(r.gmina))
        throw std::runtime_error("Nieprawidłowy kod gminy: " + r.gmina +
                                 " (oczekiwano kodu TERYT, np. 146501_1).");
    for (const auto* list : {&r.kinds, &r.functions})
        for (const auto& code : *list)
            if (trimmed(code).empty()) throw std::runtime_error("Pusty kod w filtrze transakcji.");
    if (!r.functions.empty() && group_of(r) != Group::lokalowe)
        throw std::runtime_error("Funkcję lokalu wybiera się tylko w grupie lokalowe.");
    if (r.area_min && r.area_max && *r.area_min > *r.area_max)
        throw std::runtime_error("Najmniejsza powierzchnia nie może być większa niż największa.");
    if (r.price_min && r.price_max && *r.price_min > *r.price_max)
        throw std::runtime_error("Najniższa cena nie może być wyższa niż najwyższa.");
    const std::string typed_valuation_date = r.valuation_date;
    r.valuation_date = iso_typed_date(r.valuation_date);
    if (!r.valuation_date.empty() && !day_number(r.valuation_date))
        throw std::runtime_error("Nieprawidłowa data wyceny: " + typed_valuation_date +
                                 " (oczekiwano DD.MM.RRRR albo RRRR-MM-DD).");
}

namespace {

// How many parts of at least `least` items `count` items are cut into to be worked side by side.
std::size_t parts_for(std::size_t count, std::size_t least) {
    return std::clamp<std::size_t>(platform::usable_cores(), 1, std::max<std::size_t>(1, count / least));
}

// Runs `work(part, first, end)` over `count` items cut into `parts` parts in
// order, side by side; rethrows the first failure.
template <class Work>
void side_by_side(std::size_t count, std::size_t parts, Work work) {
    std::vector<std::exception_ptr> errors(parts);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < parts; ++i) {
            const std::size_t b = count * i / parts, e = count * (i + 1) / parts;
            workers.emplace_back([&, i, b, e] {
                try {
                    work(i, b, e);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        }
    }
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
}

// What the figures need of a transaction that got past the date and the
// filters. Its texts stay with its source, and only the kept ones are put
// into the result, once.
struct Entry {
    std::int64_t day = 0;
    double price = 0;
    std::optional<double> area, unit_price;
    std::string_view txid, date;
    std::uint32_t source = 0;  // its number in the caller's list
    TxNotes notes;
};

// Puts the texts (identifier, date, place names) of an entry's source into a
// result's transaction; called side by side, each entry once.
using FillTexts = std::function<void(AnalysedTransaction&, const Entry&)>;

// `values` sorted, from runs sorted each, beginning at `bounds` (the last its end).
std::vector<double> merged_runs(const std::vector<double>& values, std::vector<std::size_t> bounds) {
    std::vector<double> from = values, to(values.size());
    while (bounds.size() > 2) {
        std::vector<std::size_t> next;
        for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
            const std::size_t lo = bounds[i], mid = bounds[i + 1], hi = i + 2 < bounds.size() ? bounds[i + 2] : mid;
            const auto it = [&](std::size_t n) { return from.begin() + static_cast<std::ptrdiff_t>(n); };
            std::merge(it(lo), it(mid), it(mid), it(hi), to.begin() + static_cast<std::ptrdiff_t>(lo));
            next.push_back(lo);
        }
        next.push_back(bounds.back());
        from.swap(to);
        bounds = std::move(next);
    }
    return from;
}

AnalysisResult analyse_entries(const AnalysisRequest& request, std::vector<Entry>& entries, std::int64_t no_date,
                               std::int64_t filtered_out, const FillTexts& fill, std::vector<LeftOut> left_out) {
    AnalysisResult res;
    res.left_out = std::move(left_out);
    res.excluded.no_date = no_date;
    res.excluded.filtered_out = filtered_out;
    res.request = request;
    res.from_month = request.from_month;
    res.to_month = request.to_month;
    res.unit_price_column = unit_price_column(request);

    // Only the entries' numbers are filtered and sorted.
    std::vector<std::uint32_t> kept;
    kept.reserve(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (!e.unit_price || e.price == 0) {
            ++res.excluded.no_unit_price;
            LeftOutCause cause = LeftOutCause::no_price;
            if (e.notes.has(TxNote::bundle)) {
                ++res.excluded.bundles;
                cause = LeftOutCause::bundle;
            } else if (!e.area) {
                ++res.excluded.no_area;
                cause = LeftOutCause::no_area;
            }
            res.left_out.push_back({e.source, cause});
        } else {
            kept.push_back(i);
        }
    }
    // Nothing to divide by is not the filters' doing: say so.
    const auto entry_count = static_cast<std::int64_t>(entries.size());
    if (kept.empty() && entry_count > 0 && res.excluded.no_area + res.excluded.bundles == entry_count) {
        if (res.excluded.no_area == 0)
            throw EmptySetError(ANALYSIS_ONLY_BUNDLES_TEXT + format_int(res.excluded.bundles) + ").");
        throw EmptySetError(ANALYSIS_NO_AREA_TEXT + format_int(res.excluded.no_area) + ").");
    }
    if (request.no_outliers && !kept.empty()) {
        // Fences from the filtered set, once.
        std::vector<double> prices;
        prices.reserve(kept.size());
        for (auto i : kept)
            prices.push_back(*entries[i].unit_price);
        std::sort(prices.begin(), prices.end());
        const double q1 = quantile_inc(prices, 0.25), q3 = quantile_inc(prices, 0.75);
        const double lo = q1 - 1.5 * (q3 - q1), hi = q3 + 1.5 * (q3 - q1);
        res.fences = {lo, hi};
        std::erase_if(kept, [&](std::uint32_t i) {
            const bool out = *entries[i].unit_price < lo || *entries[i].unit_price > hi;
            res.excluded.outliers += out;
            if (out) res.left_out.push_back({entries[i].source, LeftOutCause::outlier});
            return out;
        });
    }
    if (kept.empty()) throw EmptySetError(ANALYSIS_EMPTY_SET_TEXT);

    // By day, then identifier: one number per transaction, its day above its
    // rank by identifier. Entries usually come in identifier order already.
    std::vector<std::uint32_t> by_txid;  // empty: the entries' own order
    if (!std::is_sorted(entries.begin(), entries.end(),
                        [](const Entry& a, const Entry& b) { return a.txid < b.txid; })) {
        by_txid.resize(entries.size());
        std::iota(by_txid.begin(), by_txid.end(), 0u);
        std::stable_sort(by_txid.begin(), by_txid.end(),
                         [&](auto a, auto b) { return entries[a].txid < entries[b].txid; });
    }
    std::vector<std::uint32_t> rank;
    if (!by_txid.empty()) {
        rank.resize(entries.size());
        for (std::uint32_t r = 0; r < by_txid.size(); ++r)
            rank[by_txid[r]] = r;
    }
    std::vector<std::uint64_t> order;
    order.reserve(kept.size());
    const auto key_of = [&](std::uint32_t i) {
        const auto biased_day = static_cast<std::uint64_t>(entries[i].day + (std::int64_t{1} << 31));
        return biased_day << 32 | (rank.empty() ? i : rank[i]);
    };
    // In identifier order already, the entries need only be put in their days'
    // order, keeping theirs within a day: counted into place, where the days
    // span no more than a few times as many days as there are entries.
    const auto [earliest, latest] = std::minmax_element(
        kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) { return entries[a].day < entries[b].day; });
    const std::int64_t first_day = entries[*earliest].day, span = entries[*latest].day - first_day + 1;
    if (rank.empty() && span <= 4 * static_cast<std::int64_t>(kept.size()) + 4096) {
        std::vector<std::uint32_t> at(static_cast<std::size_t>(span) + 1, 0);
        for (auto i : kept)
            ++at[static_cast<std::size_t>(entries[i].day - first_day) + 1];
        std::partial_sum(at.begin(), at.end(), at.begin());
        order.resize(kept.size());
        for (auto i : kept)
            order[at[static_cast<std::size_t>(entries[i].day - first_day)]++] = key_of(i);
    } else {
        for (auto i : kept)
            order.push_back(key_of(i));
        std::sort(order.begin(), order.end());
    }
    auto entry_of = [&](std::uint64_t key) -> const Entry& {
        const auto r = static_cast<std::uint32_t>(key);
        return entries[by_txid.empty() ? r : by_txid[r]];
    };

    res.count = static_cast<std::int64_t>(order.size());
    // The result's room, and the whole set's figures, are made beside the periods' figures.
    auto room = std::async(std::launch::async, [&] { res.transactions.resize(order.size()); });
    // By day, the periods come in order, each in one run. A period is made of
    // whole months: its name is only made anew where the month changes.
    std::vector<double> all(order.size());
    std::vector<std::pair<std::int64_t, double>> points(order.size());
    std::vector<std::pair<std::size_t, std::string>> runs;  // where each period begins, and its name
    std::string_view month;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const Entry& e = entry_of(order[n]);
        all[n] = *e.unit_price;
        points[n] = {e.day, *e.unit_price};
        if (e.date.substr(0, 7) == month) continue;
        month = e.date.substr(0, 7);
        std::string name = period_name(e.date, request.period);
        if (runs.empty() || name != runs.back().second) runs.emplace_back(n, std::move(name));
    }
    // Each period's prices sorted where they stand: its figures, and the
    // whole set's from the periods merged, then sort what is in order already.
    std::vector<std::size_t> bounds;
    for (const auto& run : runs)
        bounds.push_back(run.first);
    bounds.push_back(all.size());
    const auto at = [&](std::size_t n) { return all.begin() + static_cast<std::ptrdiff_t>(n); };
    for (std::size_t r = 0; r + 1 < bounds.size(); ++r)
        std::sort(at(bounds[r]), at(bounds[r + 1]));
    auto whole = std::async(std::launch::async, [&] { return figures_of(merged_runs(all, bounds)); });
    for (std::size_t r = 0; r < runs.size(); ++r)
        res.periods.push_back({std::move(runs[r].second), figures_of(std::vector<double>(at(bounds[r]), at(bounds[r + 1])))});
    res.trend = trend_of(points);
    res.unit_price = whole.get();
    res.prices_corrected = trend_corrects(res.trend, request.trend_correction);
    res.made = local_time_now();

    res.valuation_date = request.valuation_date.empty() ? std::string(entry_of(order.back()).date) : request.valuation_date;
    const std::int64_t valuation_day = *day_number(res.valuation_date);
    room.get();
    // Each transaction from its own entry and source: side by side.
    const std::size_t parts = parts_for(order.size(), 20000);
    std::vector<std::int64_t> from_instant(parts, 0);  // each part's dates taken from a time with a zone
    side_by_side(order.size(), parts, [&](std::size_t part, std::size_t b, std::size_t end) {
        std::int64_t dated_from_instant = 0;
        for (std::size_t n = b; n < end; ++n) {
            // By day the entries, and the texts they point into, lie far apart:
            // each is asked for a few transactions before it is wanted.
            if (n + 16 < end) __builtin_prefetch(&entry_of(order[n + 16]));
            if (n + 8 < end) __builtin_prefetch(entry_of(order[n + 8]).txid.data());
            const Entry& e = entry_of(order[n]);
            AnalysedTransaction& t = res.transactions[n];
            t.price = e.price;
            t.area = e.area.value_or(0);
            t.unit_price = *e.unit_price;
            // By the relative change: a price stays positive however far it is carried.
            t.corrected = res.prices_corrected;
            t.corrected_unit_price =
                t.corrected ? t.unit_price * res.trend->factor(e.day, valuation_day) : t.unit_price;
            t.notes = e.notes;
            fill(t, e);
            dated_from_instant += t.date_note != 0;
        }
        from_instant[part] = dated_from_instant;
    });
    res.dates_from_instant = std::accumulate(from_instant.begin(), from_instant.end(), std::int64_t{0});
    return res;
}

}  // namespace

AnalysisResult analyse_candidates(const AnalysisRequest& request, std::vector<Candidate> candidates,
                                  std::int64_t no_date, std::int64_t filtered_out) {
    std::vector<Entry> entries;
    entries.reserve(candidates.size());
    std::vector<LeftOut> left_out;
    for (std::uint32_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        const auto day = c.day ? c.day : day_number(c.date);
        if (!day) {
            ++no_date;
            left_out.push_back({i, LeftOutCause::no_date});
        } else if (!c.passes_filters) {
            ++filtered_out;
            left_out.push_back({i, LeftOutCause::filtered});
        } else {
            entries.push_back({*day, c.price, c.area, c.unit_price, c.txid, c.date, i, c.notes});
        }
    }
    return analyse_entries(request, entries, no_date, filtered_out, [&](AnalysedTransaction& t, const Entry& e) {
        Candidate& c = candidates[e.source];
        t.txid = std::move(c.txid);
        t.date = std::move(c.date);
        t.gmina_names = std::move(c.gmina_names);
        t.obreb_names = std::move(c.obreb_names);
        t.address = std::move(c.address);
    }, std::move(left_out));
}

namespace {

// A sum of items' own prices the deal's price cannot hold (beyond rounding).
bool beyond_deal(double own_sum, double deal_price) {
    return deal_price > 0 && own_sum > deal_price * 1.005 + 1.0;
}

}  // namespace

UnitBasis premises_basis(const std::vector<PremisesItem>& items, const std::set<std::string>& functions,
                         double deal_price) {
    UnitBasis u;
    auto selected = [&](const PremisesItem& item) {
        return functions.empty() || std::any_of(item.functions.begin(), item.functions.end(),
                                                [&](const std::string& f) { return functions.count(f) > 0; });
    };
    // Own prices that add up to more than the deal's price repeat it on every row: no items' prices.
    double all_own = 0;
    for (const auto& item : items)
        all_own += item.own_price.value_or(0.0);
    const bool believed = !beyond_deal(all_own, deal_price);
    std::size_t chosen = 0, priced = 0;
    double own = 0, own_area = 0, area = 0;
    bool any_own = false, any_area = false;
    for (const auto& item : items) {
        if (!selected(item)) continue;
        ++chosen;
        if (item.area) {
            area += *item.area;
            any_area = true;
        }
        if (believed && item.own_price && item.area) {
            own += *item.own_price;
            own_area += *item.area;
            any_own = true;
            ++priced;
        }
    }
    // Every premises of the deal priced: the deal's price is theirs, as in the workbook.
    if (any_own && priced < items.size()) {
        // Their own prices over their own areas.
        u.price = own;
        u.area = own_area;
        u.notes.add(TxNote::own_prices);
    } else if (chosen < items.size()) {
        // The deal's price also pays for premises left out: no price of these alone.
        u.notes.add(TxNote::bundle);
        return u;
    } else if (any_area) {
        u.area = area;
    }
    if (u.area) u.unit_price = txexport::price_per_m2(u.price.value_or(deal_price), u.area);
    return u;
}

namespace {

struct Basis {
    bool ground = false, building = false;  // which areas are read
};

// For lokalowe neither is read, since the price there is per area of the premises. With every
// filter wanted both are read, so the same data can be analysed on either basis later.
Basis bases_to_read(Group g, const AnalysisRequest& r, bool every_filter) {
    if (g == Group::niezabudowane) return {true, false};
    if (g == Group::lokalowe) return {false, false};
    if (every_filter) return {true, true};
    const bool ground = r.per == AreaBasis::ground;
    // An unset choice falls to the building, as in unit_price_column.
    return {ground, !ground};
}

// The transactions left out before they became entries: their counts, and
// each with its cause in the order judged.
struct Tally {
    std::int64_t no_date = 0, filtered_out = 0, implausible = 0;
    FilteredOutBy by;
    std::vector<LeftOut> left_out;
    void add(Tally& o) {
        left_out.insert(left_out.end(), o.left_out.begin(), o.left_out.end());
        let_go(o.left_out);
        no_date += o.no_date;
        filtered_out += o.filtered_out;
        implausible += o.implausible;
        auto& b = by;
        const auto& f = o.by;
        b.month_range += f.month_range, b.market += f.market, b.share += f.share, b.function += f.function;
        b.area += f.area, b.price += f.price, b.gmina += f.gmina, b.kind += f.kind;
    }
};

// A transaction that got past the filters, as kept until the result takes
// it: what the figures need, and its texts, one after another in its
// stretch's text (identifier, address, gmina names, precinct names). Its
// date is its day's: one the figures take has no other form.
struct Kept {
    double price = 0, area = 0, unit_price = 0;
    std::int32_t day = 0;
    std::uint32_t source = 0;  // its number in the group
    std::uint32_t from = 0;    // where its texts begin in its stretch's text
    std::uint32_t txid = 0, address = 0, gmina_names = 0, obreb_names = 0;
    TxNotes notes;
    std::uint8_t date_note = 0;
    bool has_area : 1 = false, has_unit_price : 1 = false;
};

// What one stretch of the group's transactions, built on one thread, met.
struct Stretch {
    std::set<std::string> kinds, functions, gminas;
    std::map<std::string, std::string> code_labels;
    GroundUnits units;
    MarketData::GeometryCounts parcel_geometry, building_geometry;
    // For one request: the transactions the filters kept, in identifier order, their texts, and the others' count.
    std::uint32_t first = 0;  // the number in the group of its first transaction
    std::vector<Kept> kept;
    std::string text;
    Tally left;
};

void count_geometry(const txexport::Rows& rows, MarketData::GeometryCounts& counts, TxNotes& notes) {
    const txexport::GeometryNote note = txexport::geometry_note(rows);
    counts.unreadable += note.unreadable;
    counts.repaired += note.repaired;
    note.add_to(notes);
}

// Lower-case codes lose the word breaks of their stored form ("sprzedazWolnorynkowa"),
// so a code's label is made from the stored text, the first time the code is met.
void label_codes(const txexport::Value& stored, std::map<std::string, std::string>& labels) {
    if (txexport::is_nothing(stored)) return;
    const std::string text = txexport::value_text(stored);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ';' && text[i] != '|') continue;
        const std::string piece = trimmed(std::string_view(text).substr(start, i - start));
        start = i + 1;
        if (piece.empty()) continue;
        auto [it, added] = labels.try_emplace(lower_ascii(piece));
        if (added) {
            it->second = code_label(piece);
            if (it->second.empty()) it->second = piece;
        }
    }
}

// The distinct premises of a transaction into `items`: their areas by their
// shares, own prices and, where wanted, functions; with the notes the
// workbook's premises area gives (shares counted, unreadable areas).
void premises_items(std::span<const txexport::Row> premises, bool with_functions, std::vector<PremisesItem>& items,
                    TxNotes& notes) {
    items.resize(premises.size());
    bool unreadable = false;
    for (std::size_t i = 0; i < premises.size(); ++i) {
        const txexport::Row& row = premises[i];
        PremisesItem& item = items[i];
        item.functions.clear();
        if (with_functions) item.functions = code_pieces(row.get(Col::lok_funkcja));
        item.area.reset();
        if (auto a = txexport::area_value(row.get(Col::lok_pow_uzyt), unreadable)) {
            const double share = txexport::row_share(row);
            if (share < 1.0) notes.add(TxNote::share_counted);
            item.area = *a * share;
        }
        item.own_price.reset();
        if (auto p = txexport::safe_float(row.get(Col::lok_cena_brutto)); p && *p > 0) item.own_price = *p;
    }
    if (unreadable) notes.add(TxNote::area_unreadable);
}

// The parcels a ground area counts: those sold whole (or whose share cannot be told).
txexport::Rows whole_parcels(const txexport::Rows& parcels) {
    const std::vector<std::string> shares = txexport::resolve_udzial_per_dzialka(parcels);
    txexport::Rows out;
    for (std::size_t i = 0; i < parcels.size(); ++i)
        if (shares[i].empty() || shares[i] == "1/1" || shares[i] == "?") out.push_back(parcels[i]);
    return out;
}

// Where parcels sold in part shares are left out of the ground area, the own
// prices of the parcels it counts, if every one has one above 0 and the deal's
// price holds them; else none (the deal's price stands).
std::optional<double> part_of_deal_price(const txexport::Rows& parcels, double deal_price) {
    const txexport::Rows counted = whole_parcels(parcels);
    if (counted.empty() || counted.size() == parcels.size()) return std::nullopt;
    double sum = 0;
    for (const auto& row : counted) {
        auto p = txexport::safe_float(row.get(Col::dzi_cena_brutto));
        if (!p || !(*p > 0)) return std::nullopt;
        sum += *p;
    }
    if (beyond_deal(sum, deal_price)) return std::nullopt;
    return sum;
}

// Builds the group's transactions of one stretch, one at a time, from the rows
// read; what it meets on the way (codes, units, outlines) goes into `out`.
// The rows are looked at where the package's reader holds them: only a
// table with several rows of one transaction is copied, to drop its repeats.
class TransactionBuilder {
public:
    TransactionBuilder(const txexport::PackageData& data, Group g, Basis basis, const AnalysisRequest& r,
                       bool every_filter, Stretch& out)
        : data_(data), g_(g), basis_(basis), r_(r), out_(out), group_(GROUP_KEYS[static_cast<std::size_t>(g)]),
          want_market_(every_filter || !r.market.empty()), want_kinds_(every_filter || !r.kinds.empty()),
          want_functions_(every_filter || !r.functions.empty()), want_whole_(every_filter || r.whole_only),
          want_gminas_(every_filter || !r.gmina.empty()) {}

    // Everything of transaction `tx` but its address, into `m`, which starts empty.
    void build(std::uint32_t tx, MarketTransaction& m);

    // The address of the transaction built last, for people: the most precise first.
    std::string address() {
        std::string out;
        append_address(out);
        return out;
    }
    // The same appended to `out`.
    void append_address(std::string& out) {
        // Premises, then buildings, then parcels; a text met before adds nothing to them.
        stored_.clear();
        for (std::size_t t : {LOKALE, BUDYNKI, DZIALKI})
            for (const auto& row : distinct_[t]) {
                const auto v = row.get(ADDRESS_COLUMNS[t]);
                if (const auto* text = std::get_if<std::string_view>(&v))
                    if (std::find(stored_.begin(), stored_.end(), *text) == stored_.end()) stored_.push_back(*text);
            }
        txexport::append_readable_addresses(out, stored_);
    }

private:
    static constexpr std::size_t DZIALKI = 0, BUDYNKI = 1, LOKALE = 2;
    static constexpr Col ADDRESS_COLUMNS[3] = {Col::dzi_adres, Col::bud_adres, Col::lok_adres};

    // The header's value of `col` over the transaction's rows, parcels first, as the workbook takes it.
    txexport::Value first_value(Col col) const {
        for (const auto& table : rows_)
            if (txexport::Value v = txexport::header_value(table, col); !txexport::is_nothing(v)) return v;
        return {};
    }
    // The de-duplicated rows as the export's sheets hold them.
    const txexport::TxRows& distinct_rows() {
        d_.dzialki.assign(distinct_[DZIALKI].begin(), distinct_[DZIALKI].end());
        d_.budynki.assign(distinct_[BUDYNKI].begin(), distinct_[BUDYNKI].end());
        d_.lokale.assign(distinct_[LOKALE].begin(), distinct_[LOKALE].end());
        return d_;
    }

    const txexport::PackageData& data_;
    const Group g_;
    const Basis basis_;
    const AnalysisRequest& r_;
    Stretch& out_;
    const std::string_view group_;
    const bool want_market_, want_kinds_, want_functions_, want_whole_, want_gminas_;
    // The rows of the transaction built last by table, as read and without repeats.
    std::array<std::span<const txexport::Row>, 3> rows_, distinct_;
    std::array<txexport::Rows, 3> kept_;  // room of the tables with several rows
    std::vector<std::string> keys_;       // room for their rows' keys
    txexport::TxRows d_;
    txexport::Rows scratch_rows_;
    std::vector<PremisesItem> items_;
    std::vector<std::string_view> stored_;
    std::string scratch_;
};

void TransactionBuilder::build(std::uint32_t tx, MarketTransaction& m) {
    static const std::vector<Col> KEYS[3] = {{Col::dzi_id_dzialki, Col::dzi_nr_dzialki},
                                             {Col::bud_id_budynku, Col::bud_nr_budynku},
                                             {Col::lok_id_lokalu, Col::lok_nr_lokalu}};
    for (std::size_t t = 0; t < 3; ++t) {
        const auto& first = data_.first[t];
        rows_[t] = first.empty() ? std::span<const txexport::Row>()
                                 : std::span(data_.rows[t]).subspan(first[tx], first[tx + 1] - first[tx]);
        if (rows_[t].size() < 2) {
            distinct_[t] = rows_[t];
        } else {
            txexport::dedupe_component_rows(rows_[t], KEYS[t], kept_[t], keys_);
            distinct_[t] = kept_[t];
        }
    }
    const std::string_view txid = data_.cp.txids[tx];

    m.txid.assign(txid);
    m.date = data_.date_text(tx);
    m.date_note = data_.date_notes[tx];
    m.price = txexport::transaction_price(first_value(Col::tran_cena_brutto));
    m.notes = data_.notes_of(tx);
    if (g_ == Group::lokalowe) {
        // Unit prices over the premises: the rule of own prices and shares, for every function.
        // The premises group prices the premises' own areas: no ground or building area is worked out.
        TxNotes area_notes;
        premises_items(distinct_[LOKALE], want_functions_, items_, area_notes);
        m.unit = premises_basis(items_, {}, m.price);
        // A single premises passes a function filter whole or not at all: its basis stays the same.
        if (want_functions_ && items_.size() > 1) m.premises = items_;
        m.notes.add(area_notes);
    } else {
        const txexport::TxRows& d = distinct_rows();
        const txexport::TransactionAreas areas = txexport::transaction_areas(txid, d, group_, data_.values_in_m2);
        if (g_ == Group::niezabudowane) {
            m.unit.area = areas.ground;
            m.unit.price = part_of_deal_price(d.dzialki, m.price);
        } else {
            // Every building counts in the building area: the deal's price is theirs.
            if (basis_.building) m.unit.area = areas.building;
            if (basis_.ground) {
                m.on_ground.area = areas.ground;
                m.on_ground.price = part_of_deal_price(d.dzialki, m.price);
            }
        }
        m.notes.add(areas.notes);
        for (UnitBasis* u : {&m.unit, &m.on_ground}) {
            if (u->price) u->notes.add(TxNote::own_prices);
            if (u->area) u->unit_price = txexport::price_per_m2(u->price.value_or(m.price), u->area);
        }
        if (basis_.ground) {
            out_.units.from_map += areas.ground_units[static_cast<std::size_t>(txexport::UnitHow::map)];
            out_.units.from_form += areas.ground_units[static_cast<std::size_t>(txexport::UnitHow::form)];
            out_.units.from_package += areas.ground_units[static_cast<std::size_t>(txexport::UnitHow::package)];
        }
        if (data_.defective_geometries > 0)
            for (auto [wanted, t, counts] : {std::tuple{basis_.ground, DZIALKI, &out_.parcel_geometry},
                                             std::tuple{basis_.building, BUDYNKI, &out_.building_geometry}})
                if (wanted) {
                    scratch_rows_.assign(rows_[t].begin(), rows_[t].end());
                    count_geometry(scratch_rows_, *counts, m.notes);
                }
    }

    if (want_market_) {
        const auto v = first_value(Col::tran_rodzaj_rynku);
        if (!txexport::is_nothing(v)) m.market = market_of(txexport::value_text(v));
    }
    if (want_kinds_) {
        const auto v = first_value(Col::tran_rodzaj_trans);
        m.kinds = code_pieces(v);
        for (const auto& k : m.kinds)
            if (out_.kinds.insert(k).second) label_codes(v, out_.code_labels);
    }
    if (want_functions_) {
        for (const auto& row : distinct_[LOKALE])
            for (auto& f : code_pieces(row.get(Col::lok_funkcja))) {
                if (out_.functions.insert(f).second) label_codes(row.get(Col::lok_funkcja), out_.code_labels);
                m.functions.push_back(std::move(f));
            }
    }
    if (want_whole_)
        m.whole = std::all_of(rows_.begin(), rows_.end(), [](std::span<const txexport::Row> table) {
            return std::all_of(table.begin(), table.end(), [](const txexport::Row& row) {
                const std::string share = trimmed(txexport::value_text(row.get(Col::nier_udzial)));
                return share.empty() || share == "1/1";
            });
        });
    if (want_gminas_) {
        for (const auto& table : rows_)
            for (const auto& row : table)
                for (Col col : {Col::dzi_id_dzialki, Col::bud_id_budynku, Col::lok_id_lokalu}) {
                    const std::string_view id = txexport::trimmed_view(row.get(col), scratch_);
                    if (id.size() < 8 || !is_gmina_code(id.substr(0, 8))) continue;
                    const std::string_view code = id.substr(0, 8);
                    if (std::find(m.gminas.begin(), m.gminas.end(), code) == m.gminas.end())
                        m.gminas.emplace_back(code);
                }
        out_.gminas.insert(m.gminas.begin(), m.gminas.end());
    }
    if (r_.place_names) {
        auto names = txexport::collect_spatial_names(distinct_rows(), data_.gmina_lookup, data_.obreb_lookup);
        m.gmina_names = std::move(names.gmina_names);
        m.obreb_names = std::move(names.obreb_names);
    }
}

}  // namespace

namespace {

// A group read from its package, before its transactions are built.
struct GroupRead {
    Group g = Group::lokalowe;
    Basis basis;
    txexport::PackageData data;
    SourceFile source;
    std::vector<std::uint32_t> txs;  // the group's transactions, by txid
};

// Reads what `request` (checked) needs of its group, or every filter's columns.
GroupRead read_group(const AnalysisRequest& request, bool every_filter, const ProgressFn& progress) {
    GroupRead out;
    out.g = *group_of(request);
    const Group g = out.g;
    const Basis basis = out.basis = bases_to_read(g, request, every_filter);

    // Only what the unit price, the date and the filters asked for read.
    txexport::ReadOptions read;
    read.precinct_names = request.place_names;
    read.group = static_cast<std::uint8_t>(g);
    auto want = [&](std::initializer_list<Col> cols) { read.columns.insert(read.columns.end(), cols); };
    want({Col::dok_data, Col::tran_cena_brutto, Col::dzi_adres, Col::bud_adres, Col::lok_adres});
    if (basis.ground)
        want({Col::nier_udzial, Col::nier_pow_gruntu, Col::dzi_id_dzialki, Col::dzi_nr_dzialki,
              Col::dzi_pow_ewid, Col::geometry});
    if (basis.building) want({Col::bud_id_budynku, Col::bud_nr_budynku, Col::bud_pow_uzyt, Col::geometry});
    if (g == Group::lokalowe)
        want({Col::lok_id_lokalu, Col::lok_nr_lokalu, Col::lok_pow_uzyt, Col::lok_cena_brutto, Col::lok_funkcja,
              Col::nier_udzial});
    if (basis.ground) want({Col::dzi_cena_brutto});
    // Only the newest version of a transaction describes it.
    want({Col::tran_wersja_id});
    if (every_filter || !request.market.empty()) want({Col::tran_rodzaj_rynku});
    if (every_filter || !request.kinds.empty()) want({Col::tran_rodzaj_trans});
    if (every_filter || !request.functions.empty()) want({Col::lok_funkcja});
    if (every_filter || request.whole_only) want({Col::nier_udzial});
    if (every_filter || !request.gmina.empty() || request.place_names)
        want({Col::dzi_id_dzialki, Col::dzi_nr_dzialki, Col::bud_id_budynku, Col::bud_nr_budynku,
              Col::lok_id_lokalu, Col::lok_nr_lokalu});
    // Taken before the read: a package renamed over this one meanwhile then differs
    // from what is held, and is read anew, where a look after the read would take
    // the new file for the one read. A file that cannot be looked at is refused by
    // the read in its own words.
    std::optional<SourceFile> before;
    try {
        before = source_file(request.input_path);
    } catch (const fs::filesystem_error&) {
    }
    out.data = txexport::read_package(request.input_path, {}, progress, read);
    out.source = before ? std::move(*before) : source_file(request.input_path);

    const auto group_index = static_cast<std::uint8_t>(g);
    for (std::uint32_t tx : out.data.order)
        if (out.data.cp.group[tx] == group_index) out.txs.push_back(tx);
    return out;
}

// Cuts `count` transactions into stretches in txid order and runs
// `work(stretch, first, end)` on them side by side, each after
// `prepare(stretch, first, end)` on this thread; rethrows the first failure.
template <class Prepare, class Work>
void in_stretches(std::size_t count, std::vector<Stretch>& stretches, Prepare prepare, Work work) {
    stretches.resize(parts_for(count, 2000));
    for (std::size_t i = 0; i < stretches.size(); ++i)
        prepare(stretches[i], count * i / stretches.size(), count * (i + 1) / stretches.size());
    side_by_side(count, stretches.size(), [&](std::size_t i, std::size_t b, std::size_t e) { work(stretches[i], b, e); });
}

// What the stretches met, put together in their order, with the rest of what `out` says of the read.
void join_stretches(std::vector<Stretch>& stretches, const AnalysisRequest& request, bool every_filter,
                    GroupRead& read, MarketData& out) {
    out.input_path = request.input_path;
    out.source = std::move(read.source);
    out.group = request.group;
    out.every_filter = every_filter;
    out.place_names = request.place_names;
    for (auto& s : stretches) {
        out.kinds.merge(s.kinds);
        out.functions.merge(s.functions);
        out.code_labels.merge(s.code_labels);
        for (const auto& code : s.gminas) {
            auto it = read.data.gmina_lookup.find(code);
            out.gminas.emplace(code, it == read.data.gmina_lookup.end() ? std::string() : it->second);
        }
        out.ground_units.from_map += s.units.from_map;
        out.ground_units.from_form += s.units.from_form;
        out.ground_units.from_package += s.units.from_package;
        for (auto [from, to] : {std::pair{&s.parcel_geometry, &out.parcel_geometry},
                                std::pair{&s.building_geometry, &out.building_geometry}}) {
            to->unreadable += from->unreadable;
            to->repaired += from->repaired;
        }
    }
}

}  // namespace

MarketData read_market_data(AnalysisRequest request, bool every_filter, const ProgressFn& progress) {
    check_request(request);
    GroupRead read = read_group(request, every_filter, progress);
    MarketData out;
    // Built in place, each stretch in its own part: no copy of the finished records.
    out.transactions.resize(read.txs.size());
    std::vector<Stretch> stretches;
    in_stretches(read.txs.size(), stretches, [](Stretch&, std::size_t, std::size_t) {},
                 [&](Stretch& stretch, std::size_t b, std::size_t e) {
        TransactionBuilder builder(read.data, read.g, read.basis, request, every_filter, stretch);
        for (std::size_t i = b; i < e; ++i) {
            builder.build(read.txs[i], out.transactions[i]);
            out.transactions[i].address = builder.address();
        }
    });
    join_stretches(stretches, request, every_filter, read, out);
    return out;
}

namespace {

// The basis `m` is priced on: with a function filter, only the premises of those
// functions (made into `own`); otherwise its own, or the ground under built-up land.
const UnitBasis& priced_basis(const MarketTransaction& m, bool other_basis, const std::set<std::string>& functions,
                              UnitBasis& own) {
    if (!functions.empty() && !m.premises.empty()) {
        own = premises_basis(m.premises, functions, m.price);
        return own;
    }
    return other_basis ? m.on_ground : m.unit;
}

bool priced_on_other_basis(const AnalysisRequest& request) {
    return group_of(request) == Group::zabudowane_bez_lokali && request.per == AreaBasis::ground;
}

std::set<std::string> function_codes(const AnalysisRequest& request) {
    std::set<std::string> functions;
    for (const auto& f : request.functions)
        functions.insert(lower_ascii(trimmed(f)));
    return functions;
}

// What a request asks of each transaction of its group.
struct Filters {
    const AnalysisRequest& request;
    std::set<std::string> kinds, functions;  // lower-case
    bool other_basis = false;                // built-up land priced on the ground
    explicit Filters(const AnalysisRequest& r)
        : request(r), functions(function_codes(r)), other_basis(priced_on_other_basis(r)) {
        for (const auto& k : r.kinds)
            kinds.insert(lower_ascii(trimmed(k)));
    }
    // Throws the Polish text of a code the group does not hold.
    void check_codes(const MarketData& data) const {
        for (const auto& k : kinds)
            if (!data.kinds.count(k))
                throw std::runtime_error("Nieznany rodzaj transakcji: " + k +
                                         ". W tej grupie występują: " + join(data.kinds) + ".");
        for (const auto& f : functions)
            if (!data.functions.count(f))
                throw std::runtime_error("Nieznana funkcja lokalu: " + f +
                                         ". W tej grupie występują: " + join(data.functions) + ".");
    }
};

// The entry of a transaction that gets past the date and the filters; the
// others are counted in `left` under the same first reason the entries'
// analysis would give.
std::optional<Entry> judge(const MarketTransaction& m, std::uint32_t source, const Filters& f, Tally& left) {
    auto any_in = [](const std::vector<std::string>& codes, const std::set<std::string>& wanted) {
        return std::any_of(codes.begin(), codes.end(), [&](const std::string& s) { return wanted.count(s) > 0; });
    };
    const AnalysisRequest& request = f.request;
    const auto day = day_number(m.date);
    if (!day) {
        ++left.no_date;
        const bool odd = (m.date_note & DATE_IMPLAUSIBLE) != 0;
        left.implausible += odd;
        left.left_out.push_back({source, odd ? LeftOutCause::implausible_date : LeftOutCause::no_date});
        return std::nullopt;
    }
    FilteredOutBy& by = left.by;
    // The first filter it fails names its cause. Those that need no unit
    // basis come first, so a transaction they leave out costs no basis.
    std::int64_t* cause = nullptr;
    LeftOutCause named = LeftOutCause::month_range;
    // Counted under its cause; nothing more of it is wanted.
    auto left_out = [&] {
        ++*cause;
        ++left.filtered_out;
        left.left_out.push_back({source, named});
        return std::nullopt;
    };
    if (m.date.size() < 7 || m.date.compare(0, 7, request.from_month) < 0 ||
        m.date.compare(0, 7, request.to_month) > 0)
        cause = &by.month_range;
    else if (!request.market.empty() && m.market != request.market)
        cause = &by.market, named = LeftOutCause::market;
    else if (request.whole_only && !m.whole)
        cause = &by.share, named = LeftOutCause::share;
    else if (!f.functions.empty() && !any_in(m.functions, f.functions))
        cause = &by.function, named = LeftOutCause::function;
    if (cause) return left_out();
    UnitBasis own;
    const UnitBasis& u = priced_basis(m, f.other_basis, f.functions, own);
    TxNotes notes = m.notes;
    notes.add(u.notes);
    Entry e{*day, u.price.value_or(m.price), u.area, u.unit_price, m.txid, m.date, source, notes};
    if (e.area && ((request.area_min && *e.area < *request.area_min) ||
                   (request.area_max && *e.area > *request.area_max)))
        cause = &by.area, named = LeftOutCause::area;
    else if ((request.price_min && e.price < *request.price_min) ||
             (request.price_max && e.price > *request.price_max))
        cause = &by.price, named = LeftOutCause::price;
    else if (!request.gmina.empty() && std::find(m.gminas.begin(), m.gminas.end(), request.gmina) == m.gminas.end())
        cause = &by.gmina, named = LeftOutCause::gmina;
    else if (!f.kinds.empty() && !any_in(m.kinds, f.kinds))
        cause = &by.kind, named = LeftOutCause::kind;
    if (cause) return left_out();
    return e;
}

// The analysis of the entries, with what the data says of the whole group.
AnalysisResult analyse_judged(const AnalysisRequest& request, const MarketData& data, std::vector<Entry>& entries,
                              Tally& left, const FillTexts& fill) {
    AnalysisResult res = analyse_entries(request, entries, left.no_date, left.filtered_out, fill, std::move(left.left_out));
    const Group g = *group_of(request);
    const bool on_ground =
        g == Group::niezabudowane || (g == Group::zabudowane_bez_lokali && request.per == AreaBasis::ground);
    res.source = data.source;
    res.excluded.implausible_date = left.implausible;
    res.excluded.filtered_out_by = left.by;
    if (on_ground) res.ground_units = data.ground_units;
    // The outlines behind this request's areas: the parcels' for the ground, the buildings' otherwise.
    if (data.group != "lokalowe") {
        const auto& geometry = on_ground ? data.parcel_geometry : data.building_geometry;
        res.geometry_unreadable = geometry.unreadable;
        res.geometry_repaired = geometry.repaired;
    }
    return res;
}

// With data the caller gives up (a MarketData, not const), the texts move into the candidates.
template <class Data>
AnalysisResult analyse_data(Data& data, AnalysisRequest request) {
    check_request(request);
    if (request.group != data.group)
        throw std::runtime_error("Dane wczytano dla grupy " + data.group + ", nie " + request.group + ".");
    const Filters filters(request);
    filters.check_codes(data);
    // Only transactions that get past the date and the filters become entries.
    // Texts are taken only for the transactions kept.
    std::vector<Entry> entries;
    entries.reserve(data.transactions.size());
    Tally left;
    for (std::uint32_t i = 0; i < data.transactions.size(); ++i)
        if (auto e = judge(data.transactions[i], i, filters, left)) entries.push_back(*e);
    const bool names = request.place_names;
    return analyse_judged(request, data, entries, left, [&](AnalysedTransaction& t, const Entry& e) {
        auto& m = data.transactions[e.source];
        t.date_note = m.date_note & DATE_FROM_INSTANT;
        if constexpr (std::is_const_v<Data>) {
            t.txid = m.txid;
            t.date = m.date;
            t.address = m.address;
            if (names) {
                t.gmina_names = m.gmina_names;
                t.obreb_names = m.obreb_names;
            }
        } else {
            t.txid = std::move(m.txid);
            t.date = std::move(m.date);
            t.address = std::move(m.address);
            if (names) {
                t.gmina_names = std::move(m.gmina_names);
                t.obreb_names = std::move(m.obreb_names);
            }
        }
    });
}

}  // namespace

std::vector<FilterCause> filter_causes(const FilteredOutBy& by) {
    return {{"month_range", "poza zakresem miesięcy", by.month_range},
            {"market", "inny rynek", by.market},
            {"share", "udział inny niż 1/1", by.share},
            {"function", "inna funkcja lokalu", by.function},
            {"area", "powierzchnia poza zakresem", by.area},
            {"price", "cena poza zakresem", by.price},
            {"gmina", "inna gmina", by.gmina},
            {"kind", "inny rodzaj transakcji", by.kind}};
}

UnitBasis priced_basis(const MarketTransaction& m, const AnalysisRequest& request) {
    UnitBasis own;
    return priced_basis(m, priced_on_other_basis(request), function_codes(request), own);
}

const char* left_out_cause_label(LeftOutCause cause) {
    switch (cause) {
    case LeftOutCause::no_date: return "bez daty";
    case LeftOutCause::implausible_date: return "data sprzed 1990 r. lub z przyszłości";
    case LeftOutCause::no_price: return "bez ceny";
    case LeftOutCause::no_area: return "brak powierzchni";
    case LeftOutCause::bundle: return "pakiet bez cen składników";
    case LeftOutCause::outlier: return "odstająca";
    case LeftOutCause::filtered: return "odfiltrowana";
    default: break;
    }
    // The filters' own words, in the order they are checked.
    const auto filters = filter_causes({});
    return filters[static_cast<std::size_t>(cause) - static_cast<std::size_t>(LeftOutCause::month_range)].label;
}

std::string filtered_out_by_text(const FilteredOutBy& by) {
    std::string out;
    for (const auto& c : filter_causes(by))
        if (c.count > 0) out += (out.empty() ? "" : ", ") + std::string(c.label) + " " + format_int(c.count);
    return out;
}

std::vector<LabelledCount> date_rule_counts(const AnalysisResult& r) {
    std::vector<LabelledCount> out;
    if (r.excluded.implausible_date > 0)
        out.push_back({IMPLAUSIBLE_DATES_LABEL, r.excluded.implausible_date});
    if (r.dates_from_instant > 0) out.push_back({DATES_FROM_INSTANT_LABEL, r.dates_from_instant});
    return out;
}

// Leaves the data as it was, so one reading can serve many requests.
AnalysisResult analyse(const MarketData& data, AnalysisRequest request) {
    return analyse_data(data, std::move(request));
}

// For one request, each transaction is judged as soon as it is built, and
// only those the filters keep are held, with just the texts the result takes.
AnalysisResult run_analysis(AnalysisRequest request, const ProgressFn& progress) {
    check_request(request);
    const Filters filters(request);
    MarketData data;
    std::vector<Stretch> stretches;
    {
        GroupRead read = read_group(request, false, progress);
        // Room for all, made here: the result and the outputs after it, made on this
        // thread, can then use it again, which they could not in the workers' own heaps.
        const auto prepare = [](Stretch& out, std::size_t b, std::size_t e) {
            out.first = static_cast<std::uint32_t>(b);
            out.kept.reserve(e - b);
            out.text.reserve((e - b) * 128);  // an identifier, a date and an address, as a rule
        };
        in_stretches(read.txs.size(), stretches, prepare, [&](Stretch& out, std::size_t b, std::size_t e) {
            TransactionBuilder builder(read.data, read.g, read.basis, request, false, out);
            MarketTransaction m;
            // Built in the order their rows were read, where the rows of one
            // transaction lie beside the next one's; in identifier order they
            // lie far apart. Put back into identifier order below.
            std::vector<std::uint64_t> by_rows(e - b);
            for (std::size_t i = b; i < e; ++i)
                by_rows[i - b] = std::uint64_t{read.txs[i]} << 32 | i;
            std::sort(by_rows.begin(), by_rows.end());
            for (const std::uint64_t tx_source : by_rows) {
                const auto source = static_cast<std::uint32_t>(tx_source);
                // Anew for each, but for the identifier's room.
                std::string txid = std::move(m.txid);
                m = MarketTransaction{};
                m.txid = std::move(txid);
                builder.build(static_cast<std::uint32_t>(tx_source >> 32), m);
                const auto entry = judge(m, source, filters, out.left);
                if (!entry) continue;
                Kept k;
                k.price = entry->price;
                k.has_area = entry->area.has_value();
                k.area = entry->area.value_or(0);
                k.has_unit_price = entry->unit_price.has_value();
                k.unit_price = entry->unit_price.value_or(0);
                k.day = static_cast<std::int32_t>(entry->day);
                k.source = source;
                k.notes = entry->notes;
                k.date_note = m.date_note;
                if (out.text.size() > std::numeric_limits<std::uint32_t>::max())
                    throw std::length_error("Za długie opisy transakcji jednego odcinka pliku.");
                k.from = static_cast<std::uint32_t>(out.text.size());
                const auto put = [&](std::string_view text, std::uint32_t& size) {
                    out.text += text;
                    size = static_cast<std::uint32_t>(text.size());
                };
                put(m.txid, k.txid);
                const std::size_t address_from = out.text.size();
                builder.append_address(out.text);
                k.address = static_cast<std::uint32_t>(out.text.size() - address_from);
                put(m.gmina_names, k.gmina_names);
                put(m.obreb_names, k.obreb_names);
                out.kept.push_back(k);
            }
            let_go(by_rows);
            std::sort(out.kept.begin(), out.kept.end(), [](const Kept& x, const Kept& y) { return x.source < y.source; });
            std::sort(out.left.left_out.begin(), out.left.left_out.end(),
                      [](const LeftOut& x, const LeftOut& y) { return x.source < y.source; });
        });
        join_stretches(stretches, request, false, read, data);
    }  // the rows read are let go before the result is made
    give_back_free_memory();
    // The entries, their texts' views into the stretches' texts, and where the
    // rest of each one's texts begins.
    struct MoreTexts {
        const char* address = nullptr;
        std::uint32_t address_size = 0, gmina_names = 0, obreb_names = 0;
        std::uint8_t date_note = 0;
    };
    Tally left;
    std::size_t kept = 0;
    for (const Stretch& s : stretches)
        kept += s.kept.size();
    std::vector<Entry> entries;
    std::vector<MoreTexts> more;
    entries.reserve(kept);
    more.reserve(kept);
    // The dates, each as its day writes it.
    std::string dates(kept * DATE_TEXT_SIZE, '\0');
    char* date = dates.data();
    for (Stretch& s : stretches) {
        left.add(s.left);
        for (const Kept& k : s.kept) {
            const char* text = s.text.data() + k.from;
            write_date_text(k.day, date);
            Entry e{k.day, k.price, std::nullopt, std::nullopt, std::string_view(text, k.txid),
                    std::string_view(date, DATE_TEXT_SIZE), k.source, k.notes};
            date += DATE_TEXT_SIZE;
            if (k.has_area) e.area = k.area;
            if (k.has_unit_price) e.unit_price = k.unit_price;
            entries.push_back(e);
            more.push_back({text + k.txid, k.address, k.gmina_names, k.obreb_names, k.date_note});
        }
        let_go(s.kept);
    }
    filters.check_codes(data);
    AnalysisResult res = analyse_judged(request, data, entries, left, [&](AnalysedTransaction& t, const Entry& e) {
        const MoreTexts& k = more[static_cast<std::size_t>(&e - entries.data())];
        t.date_note = k.date_note & DATE_FROM_INSTANT;
        t.txid = e.txid;
        t.date = e.date;
        t.address.assign(k.address, k.address_size);
        if (request.place_names) {
            const char* names = k.address + k.address_size;
            t.gmina_names.assign(names, k.gmina_names);
            t.obreb_names.assign(names + k.gmina_names, k.obreb_names);
        }
    });
    stretches.clear();
    give_back_free_memory();
    return res;
}

}  // namespace meridora::market
