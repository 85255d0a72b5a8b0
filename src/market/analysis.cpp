#include "market/analysis.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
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
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace meridora::market {

namespace fs = std::filesystem;

namespace {

using txexport::Col;

constexpr const char* DEFAULT_FROM_MONTH = "2020-01";

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ';' || text[i] == '|') {
            std::string piece = trimmed(std::string_view(text).substr(start, i - start));
            if (!piece.empty()) out.push_back(lower_ascii(piece));
            start = i + 1;
        }
    }
    return out;
}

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

// What the figures need of a transaction that got past the date and the
// filters. Its texts stay with its source, and only the kept ones are put
// into the result, once.
struct Entry {
    std::int64_t day = 0;
    double price = 0;
    std::optional<double> area, unit_price;
    const std::string* txid = nullptr;
    const std::string* date = nullptr;
    std::uint32_t source = 0;  // its number in the caller's list
    TxNotes notes;
};

// Puts the texts (identifier, date, place names) of a source into a result's transaction.
using FillTexts = std::function<void(AnalysedTransaction&, std::uint32_t source)>;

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
                        [](const Entry& a, const Entry& b) { return *a.txid < *b.txid; })) {
        by_txid.resize(entries.size());
        std::iota(by_txid.begin(), by_txid.end(), 0u);
        std::stable_sort(by_txid.begin(), by_txid.end(),
                         [&](auto a, auto b) { return *entries[a].txid < *entries[b].txid; });
    }
    std::vector<std::uint32_t> rank;
    if (!by_txid.empty()) {
        rank.resize(entries.size());
        for (std::uint32_t r = 0; r < by_txid.size(); ++r)
            rank[by_txid[r]] = r;
    }
    std::vector<std::uint64_t> order;
    order.reserve(kept.size());
    for (auto i : kept) {
        const auto biased_day = static_cast<std::uint64_t>(entries[i].day + (std::int64_t{1} << 31));
        order.push_back(biased_day << 32 | (rank.empty() ? i : rank[i]));
    }
    std::sort(order.begin(), order.end());
    auto entry_of = [&](std::uint64_t key) -> const Entry& {
        const auto r = static_cast<std::uint32_t>(key);
        return entries[by_txid.empty() ? r : by_txid[r]];
    };

    res.count = static_cast<std::int64_t>(order.size());
    std::vector<double> all;
    std::vector<std::pair<std::int64_t, double>> points;
    all.reserve(order.size());
    points.reserve(order.size());
    // By day, the periods come in order, each in one run.
    std::string period;
    std::vector<double> in_period;
    for (auto key : order) {
        const Entry& e = entry_of(key);
        all.push_back(*e.unit_price);
        points.emplace_back(e.day, *e.unit_price);
        std::string name = period_name(*e.date, request.period);
        if (name != period && !in_period.empty()) res.periods.push_back({period, figures_of(std::move(in_period))});
        if (name != period) in_period.clear();
        period = std::move(name);
        in_period.push_back(*e.unit_price);
    }
    res.periods.push_back({period, figures_of(std::move(in_period))});
    res.unit_price = figures_of(all);
    res.trend = trend_of(points);
    res.prices_corrected = trend_corrects(res.trend, request.trend_correction);
    res.made = local_time_now();

    res.valuation_date = request.valuation_date.empty() ? *entry_of(order.back()).date : request.valuation_date;
    const std::int64_t valuation_day = *day_number(res.valuation_date);
    res.transactions.resize(order.size());
    for (std::size_t n = 0; n < order.size(); ++n) {
        const Entry& e = entry_of(order[n]);
        AnalysedTransaction& t = res.transactions[n];
        t.price = e.price;
        t.area = e.area.value_or(0);
        t.unit_price = *e.unit_price;
        // By the relative change: a price stays positive however far it is carried.
        t.corrected = res.prices_corrected;
        t.corrected_unit_price = t.corrected ? t.unit_price * res.trend->factor(e.day, valuation_day) : t.unit_price;
        t.notes = e.notes;
        fill(t, e.source);
    }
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
            entries.push_back({*day, c.price, c.area, c.unit_price, &c.txid, &c.date, i, c.notes});
        }
    }
    return analyse_entries(request, entries, no_date, filtered_out, [&](AnalysedTransaction& t, std::uint32_t i) {
        Candidate& c = candidates[i];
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

Basis bases_to_read(Group g, const AnalysisRequest& r, bool every_filter) {
    if (g == Group::niezabudowane) return {true, false};
    if (g == Group::lokalowe) return {false, false};
    if (every_filter) return {true, true};
    const bool ground = r.per == AreaBasis::ground;
    return {ground, !ground};
}

// One stretch of the group's transactions, built on one thread.
struct Stretch {
    std::span<MarketTransaction> transactions;  // its part of the joint list, one per transaction
    std::set<std::string> kinds, functions, gminas;
    std::map<std::string, std::string> code_labels;
    GroundUnits units;
    MarketData::GeometryCounts parcel_geometry, building_geometry;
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

// The distinct premises of a transaction: their functions, areas by their shares and own prices.
std::vector<PremisesItem> premises_items(const txexport::Rows& premises) {
    std::vector<PremisesItem> items;
    items.reserve(premises.size());
    bool unreadable = false;
    for (const auto& row : premises) {
        PremisesItem item;
        item.functions = code_pieces(row.get(Col::lok_funkcja));
        if (auto a = txexport::area_value(row.get(Col::lok_pow_uzyt), unreadable))
            item.area = *a * txexport::row_share(row);
        if (auto p = txexport::safe_float(row.get(Col::lok_cena_brutto)); p && *p > 0) item.own_price = *p;
        items.push_back(std::move(item));
    }
    return items;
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

void build_stretch(const txexport::PackageData& data, std::span<const std::uint32_t> txs, Group g,
                   Basis basis, const AnalysisRequest& r, bool every_filter, Stretch& out) {
    const std::string_view group = GROUP_KEYS[static_cast<std::size_t>(g)];
    const bool want_market = every_filter || !r.market.empty();
    const bool want_kinds = every_filter || !r.kinds.empty();
    const bool want_functions = every_filter || !r.functions.empty();
    const bool want_whole = every_filter || r.whole_only;
    const bool want_gminas = every_filter || !r.gmina.empty();
    // The header columns read below; the others are never looked at.
    std::vector<Col> header_columns{Col::tran_cena_brutto};
    if (want_kinds) header_columns.push_back(Col::tran_rodzaj_trans);
    if (want_market) header_columns.push_back(Col::tran_rodzaj_rynku);
    txexport::TxRows rows;
    txexport::Rows all;
    std::string scratch;
    for (std::size_t i = 0; i < txs.size(); ++i) {
        const std::uint32_t tx = txs[i];
        data.rows_of(tx, rows);
        all.assign(rows.dzialki.begin(), rows.dzialki.end());
        all.insert(all.end(), rows.budynki.begin(), rows.budynki.end());
        all.insert(all.end(), rows.lokale.begin(), rows.lokale.end());
        const txexport::TransactionHeader header = txexport::get_transaction_header(all, header_columns);
        auto head = [&](Col c) -> txexport::Value {
            auto it = header.find(c);
            return it == header.end() ? txexport::Value{} : it->second;
        };
        const txexport::TxRows d = txexport::dedupe_transaction_rows(rows);
        const std::string_view txid = data.cp.txids[tx];

        MarketTransaction& m = out.transactions[i];
        m.txid = std::string(txid);
        m.date = data.date_text(tx);
        m.date_note = data.date_notes[tx];
        m.price = txexport::transaction_price(header);
        // The premises group prices the premises' own areas: no ground or building area is worked out.
        const txexport::TransactionAreas areas = g == Group::lokalowe
                                                     ? txexport::TransactionAreas{}
                                                     : txexport::transaction_areas(txid, d, group, data.values_in_m2);
        m.notes = data.notes_of(tx);
        if (g == Group::lokalowe) {
            // Unit prices over the premises: the rule of own prices and shares, for every function.
            std::vector<PremisesItem> items = premises_items(d.lokale);
            m.unit = premises_basis(items, {}, m.price);
            // A single premises passes a function filter whole or not at all: its basis stays the same.
            if (want_functions && items.size() > 1) m.premises = std::move(items);
            // The notes the workbook's premises area gives (shares, unreadable areas).
            TxNotes area_notes;
            txexport::premises_area(d.lokale, area_notes);
            m.notes.add(area_notes);
        } else if (g == Group::niezabudowane) {
            m.unit.area = areas.ground;
            m.unit.price = part_of_deal_price(d.dzialki, m.price);
        } else {
            // Every building counts in the building area: the deal's price is theirs.
            if (basis.building) m.unit.area = areas.building;
            if (basis.ground) {
                m.on_ground.area = areas.ground;
                m.on_ground.price = part_of_deal_price(d.dzialki, m.price);
            }
        }
        if (g != Group::lokalowe) m.notes.add(areas.notes);
        for (UnitBasis* u : {&m.unit, &m.on_ground}) {
            if (u->price) u->notes.add(TxNote::own_prices);
            if (u->area) u->unit_price = txexport::price_per_m2(u->price.value_or(m.price), u->area);
        }
        if (basis.ground) {
            out.units.from_map += areas.ground_units[static_cast<std::size_t>(txexport::UnitHow::map)];
            out.units.from_form += areas.ground_units[static_cast<std::size_t>(txexport::UnitHow::form)];
            out.units.from_package += areas.ground_units[static_cast<std::size_t>(txexport::UnitHow::package)];
        }
        if (data.defective_geometries > 0) {
            if (basis.ground) count_geometry(rows.dzialki, out.parcel_geometry, m.notes);
            if (basis.building) count_geometry(rows.budynki, out.building_geometry, m.notes);
        }

        if (want_market) {
            const auto v = head(Col::tran_rodzaj_rynku);
            if (!txexport::is_nothing(v)) m.market = market_of(txexport::value_text(v));
        }
        if (want_kinds) {
            m.kinds = code_pieces(head(Col::tran_rodzaj_trans));
            for (const auto& k : m.kinds)
                if (out.kinds.insert(k).second) label_codes(head(Col::tran_rodzaj_trans), out.code_labels);
        }
        if (want_functions) {
            for (const auto& row : d.lokale)
                for (auto& f : code_pieces(row.get(Col::lok_funkcja))) {
                    if (out.functions.insert(f).second) label_codes(row.get(Col::lok_funkcja), out.code_labels);
                    m.functions.push_back(std::move(f));
                }
        }
        if (want_whole)
            m.whole = std::all_of(all.begin(), all.end(), [](const txexport::Row& row) {
                const std::string share = trimmed(txexport::value_text(row.get(Col::nier_udzial)));
                return share.empty() || share == "1/1";
            });
        if (want_gminas) {
            for (const auto* table : {&rows.dzialki, &rows.budynki, &rows.lokale})
                for (const auto& row : *table)
                    for (Col col : {Col::dzi_id_dzialki, Col::bud_id_budynku, Col::lok_id_lokalu}) {
                        const std::string_view id = txexport::trimmed_view(row.get(col), scratch);
                        if (id.size() < 8 || !is_gmina_code(id.substr(0, 8))) continue;
                        const std::string_view code = id.substr(0, 8);
                        if (std::find(m.gminas.begin(), m.gminas.end(), code) == m.gminas.end())
                            m.gminas.emplace_back(code);
                    }
            out.gminas.insert(m.gminas.begin(), m.gminas.end());
        }
        {
            // The most precise address first: premises, then buildings, then parcels.
            std::vector<std::string_view> stored;
            for (auto [table, col] : {std::pair{&d.lokale, Col::lok_adres}, std::pair{&d.budynki, Col::bud_adres},
                                      std::pair{&d.dzialki, Col::dzi_adres}})
                for (const auto& row : *table) {
                    const auto& v = row.get(col);
                    if (const auto* text = std::get_if<std::string_view>(&v)) stored.push_back(*text);
                }
            m.address = txexport::readable_addresses(stored);
        }
        if (r.place_names) {
            auto names = txexport::collect_spatial_names(d, data.gmina_lookup, data.obreb_lookup);
            m.gmina_names = std::move(names.gmina_names);
            m.obreb_names = std::move(names.obreb_names);
        }
    }
}

}  // namespace

MarketData read_market_data(AnalysisRequest request, bool every_filter, const ProgressFn& progress) {
    check_request(request);
    const Group g = *group_of(request);
    const Basis basis = bases_to_read(g, request, every_filter);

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
    const txexport::PackageData data = txexport::read_package(request.input_path, {}, progress, read);
    // After the read: a file it refused has been refused in its own words.
    SourceFile source = source_file(request.input_path);

    const auto group_index = static_cast<std::uint8_t>(g);
    std::vector<std::uint32_t> txs;
    for (std::uint32_t tx : data.order)
        if (data.cp.group[tx] == group_index) txs.push_back(tx);

    // Stretches in txid order, built side by side and joined in that order.
    const std::size_t threads =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(1, txs.size() / 2000));
    MarketData out;
    // Built in place, each stretch in its own part: no copy of the finished records.
    out.transactions.resize(txs.size());
    std::vector<Stretch> stretches(threads);
    {
        std::vector<std::jthread> workers;
        std::vector<std::exception_ptr> errors(threads);
        for (std::size_t i = 0; i < threads; ++i) {
            const std::size_t b = txs.size() * i / threads, e = txs.size() * (i + 1) / threads;
            stretches[i].transactions = std::span(out.transactions).subspan(b, e - b);
            workers.emplace_back([&, i, b, e] {
                try {
                    build_stretch(data, std::span(txs).subspan(b, e - b), g, basis, request, every_filter,
                                  stretches[i]);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        }
        workers.clear();
        for (const auto& error : errors)
            if (error) std::rethrow_exception(error);
    }

    out.input_path = request.input_path;
    out.source = std::move(source);
    out.group = request.group;
    out.every_filter = every_filter;
    out.place_names = request.place_names;
    for (auto& s : stretches) {
        out.kinds.merge(s.kinds);
        out.functions.merge(s.functions);
        out.code_labels.merge(s.code_labels);
        for (const auto& code : s.gminas) {
            auto it = data.gmina_lookup.find(code);
            out.gminas.emplace(code, it == data.gmina_lookup.end() ? std::string() : it->second);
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

// With data the caller gives up (a MarketData, not const), the texts move into the candidates.
template <class Data>
AnalysisResult analyse_data(Data& data, AnalysisRequest request) {
    check_request(request);
    if (request.group != data.group)
        throw std::runtime_error("Dane wczytano dla grupy " + data.group + ", nie " + request.group + ".");
    const Group g = *group_of(request);
    const bool on_ground =
        g == Group::niezabudowane || (g == Group::zabudowane_bez_lokali && request.per == AreaBasis::ground);
    const bool other_basis = priced_on_other_basis(request);

    std::set<std::string> kinds;
    for (const auto& k : request.kinds)
        kinds.insert(lower_ascii(trimmed(k)));
    const std::set<std::string> functions = function_codes(request);
    for (const auto& k : kinds)
        if (!data.kinds.count(k))
            throw std::runtime_error("Nieznany rodzaj transakcji: " + k +
                                     ". W tej grupie występują: " + join(data.kinds) + ".");
    for (const auto& f : functions)
        if (!data.functions.count(f))
            throw std::runtime_error("Nieznana funkcja lokalu: " + f +
                                     ". W tej grupie występują: " + join(data.functions) + ".");

    auto any_in = [](const std::vector<std::string>& codes, const std::set<std::string>& wanted) {
        return std::any_of(codes.begin(), codes.end(), [&](const std::string& s) { return wanted.count(s) > 0; });
    };
    // Only transactions that get past the date and the filters become entries;
    // the others are counted here, under the same first reason the entries'
    // analysis would give. Texts are taken only for the transactions kept.
    std::vector<Entry> entries;
    entries.reserve(data.transactions.size());
    std::int64_t no_date = 0, filtered_out = 0, implausible = 0;
    FilteredOutBy by;
    std::vector<LeftOut> left_out;
    for (std::uint32_t i = 0; i < data.transactions.size(); ++i) {
        const MarketTransaction& m = data.transactions[i];
        const auto day = day_number(m.date);
        if (!day) {
            ++no_date;
            const bool odd = (m.date_note & DATE_IMPLAUSIBLE) != 0;
            implausible += odd;
            left_out.push_back({i, odd ? LeftOutCause::implausible_date : LeftOutCause::no_date});
            continue;
        }
        // The first filter it fails names its cause. Those that need no unit
        // basis come first, so a transaction they leave out costs no basis.
        std::int64_t* cause = nullptr;
        LeftOutCause named = LeftOutCause::month_range;
        if (m.date.size() < 7 || m.date.compare(0, 7, request.from_month) < 0 ||
            m.date.compare(0, 7, request.to_month) > 0)
            cause = &by.month_range;
        else if (!request.market.empty() && m.market != request.market)
            cause = &by.market, named = LeftOutCause::market;
        else if (request.whole_only && !m.whole)
            cause = &by.share, named = LeftOutCause::share;
        else if (!functions.empty() && !any_in(m.functions, functions))
            cause = &by.function, named = LeftOutCause::function;
        if (cause) {
            ++*cause;
            ++filtered_out;
            left_out.push_back({i, named});
            continue;
        }
        UnitBasis own;
        const UnitBasis& u = priced_basis(m, other_basis, functions, own);
        TxNotes notes = m.notes;
        notes.add(u.notes);
        Entry e{*day, u.price.value_or(m.price), u.area, u.unit_price, &m.txid, &m.date, i, notes};
        if (e.area && ((request.area_min && *e.area < *request.area_min) ||
                       (request.area_max && *e.area > *request.area_max)))
            cause = &by.area, named = LeftOutCause::area;
        else if ((request.price_min && e.price < *request.price_min) ||
                 (request.price_max && e.price > *request.price_max))
            cause = &by.price, named = LeftOutCause::price;
        else if (!request.gmina.empty() &&
                 std::find(m.gminas.begin(), m.gminas.end(), request.gmina) == m.gminas.end())
            cause = &by.gmina, named = LeftOutCause::gmina;
        else if (!kinds.empty() && !any_in(m.kinds, kinds))
            cause = &by.kind, named = LeftOutCause::kind;
        if (cause) {
            ++*cause;
            ++filtered_out;
            left_out.push_back({i, named});
            continue;
        }
        entries.push_back(e);
    }
    const bool names = request.place_names;
    AnalysisResult res = analyse_entries(request, entries, no_date, filtered_out, [&](AnalysedTransaction& t, std::uint32_t i) {
        auto& m = data.transactions[i];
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
    }, std::move(left_out));
    res.source = data.source;
    res.excluded.implausible_date = implausible;
    res.excluded.filtered_out_by = by;
    for (const AnalysedTransaction& t : res.transactions)
        res.dates_from_instant += t.date_note != 0;
    if (on_ground) res.ground_units = data.ground_units;
    // The outlines behind this request's areas: the parcels' for the ground, the buildings' otherwise.
    if (data.group != "lokalowe") {
        const auto& g = on_ground ? data.parcel_geometry : data.building_geometry;
        res.geometry_unreadable = g.unreadable;
        res.geometry_repaired = g.repaired;
    }
    return res;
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

AnalysisResult analyse(const MarketData& data, AnalysisRequest request) {
    return analyse_data(data, std::move(request));
}

AnalysisResult run_analysis(AnalysisRequest request, const ProgressFn& progress) {
    MarketData data = read_market_data(request, false, progress);
    return analyse_data(data, std::move(request));
}

}  // namespace meridora::market
