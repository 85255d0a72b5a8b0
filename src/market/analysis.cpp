#include "market/analysis.hpp"

#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/stats.hpp"
#include "export/areas.hpp"
#include "export/cells.hpp"
#include "export/export_row.hpp"
#include "export/package.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>

namespace meridora::market {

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
    if (group_of(r) == Group::lokalowe) return "Cena 1m2 lokalu [zł]";
    if (group_of(r) == Group::zabudowane_bez_lokali && r.per.value_or(AreaBasis::building) == AreaBasis::building)
        return "Cena 1m2 pow. budynku [zł]";
    return "Cena 1m2 gruntu [zł]";
}

}  // namespace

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
            throw std::runtime_error("Nieznany rynek: " + r.market + " (dozwolone: pierwotny, wtorny).");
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
    if (!r.valuation_date.empty() && !day_number(r.valuation_date))
        throw std::runtime_error("Nieprawidłowa data wyceny: " + r.valuation_date +
                                 " (oczekiwano RRRR-MM-DD).");
}

AnalysisResult analyse_candidates(const AnalysisRequest& request, std::vector<Candidate> candidates) {
    AnalysisResult res;
    res.request = request;
    res.from_month = request.from_month;
    res.to_month = request.to_month;
    res.unit_price_column = unit_price_column(request);

    struct Kept {
        Candidate c;
        std::int64_t day;
    };
    std::vector<Kept> kept;
    for (auto& c : candidates) {
        auto day = day_number(c.date);
        if (!day) {
            ++res.excluded.no_date;
        } else if (!c.passes_filters) {
            ++res.excluded.filtered_out;
        } else if (!c.unit_price || c.price == 0) {
            ++res.excluded.no_unit_price;
        } else {
            kept.push_back({std::move(c), *day});
        }
    }
    if (request.no_outliers && !kept.empty()) {
        // Fences from the filtered set, once.
        std::vector<double> prices;
        for (const auto& k : kept)
            prices.push_back(*k.c.unit_price);
        std::sort(prices.begin(), prices.end());
        const double q1 = quantile_inc(prices, 0.25), q3 = quantile_inc(prices, 0.75);
        const double lo = q1 - 1.5 * (q3 - q1), hi = q3 + 1.5 * (q3 - q1);
        res.fences = {lo, hi};
        std::erase_if(kept, [&](const Kept& k) {
            const bool out = *k.c.unit_price < lo || *k.c.unit_price > hi;
            res.excluded.outliers += out;
            return out;
        });
    }
    if (kept.empty()) throw std::runtime_error(ANALYSIS_EMPTY_SET_TEXT);

    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.day != b.day ? a.day < b.day : a.c.txid < b.c.txid;
    });
    res.count = static_cast<std::int64_t>(kept.size());
    std::vector<double> all;
    std::vector<std::pair<std::int64_t, double>> points;
    std::map<std::string, std::vector<double>> by_period;
    for (const auto& k : kept) {
        all.push_back(*k.c.unit_price);
        points.emplace_back(k.day, *k.c.unit_price);
        by_period[period_name(k.c.date, request.period)].push_back(*k.c.unit_price);
    }
    res.unit_price = figures_of(all);
    res.trend = trend_of(points);
    for (auto& [name, values] : by_period)
        res.periods.push_back({name, figures_of(std::move(values))});

    res.valuation_date = request.valuation_date.empty() ? kept.back().c.date : request.valuation_date;
    const std::int64_t valuation_day = *day_number(res.valuation_date);
    const double slope = res.trend ? res.trend->slope_per_day : 0.0;
    for (auto& k : kept) {
        AnalysedTransaction t;
        t.txid = std::move(k.c.txid);
        t.date = std::move(k.c.date);
        t.price = k.c.price;
        t.area = k.c.area.value_or(0);
        t.unit_price = *k.c.unit_price;
        t.corrected_unit_price = t.unit_price + slope * static_cast<double>(valuation_day - k.day);
        t.gmina_names = std::move(k.c.gmina_names);
        t.obreb_names = std::move(k.c.obreb_names);
        res.transactions.push_back(std::move(t));
    }
    return res;
}

AnalysisResult run_analysis(AnalysisRequest request, const ProgressFn& progress) {
    check_request(request);
    const std::string& group = request.group;
    const auto group_index = static_cast<std::uint8_t>(
        std::find(GROUP_KEYS.begin(), GROUP_KEYS.end(), group) - GROUP_KEYS.begin());
    const Group g = *group_of(request);
    const bool on_ground =
        g == Group::niezabudowane || (g == Group::zabudowane_bez_lokali && request.per == AreaBasis::ground);
    const bool on_building = g == Group::zabudowane_bez_lokali && !on_ground;

    // Only what the unit price, the date and the filters asked for read.
    txexport::ReadOptions read;
    read.precinct_names = request.place_names;
    auto want = [&](std::initializer_list<Col> cols) { read.columns.insert(read.columns.end(), cols); };
    want({Col::dok_data, Col::tran_cena_brutto});
    if (on_ground)
        want({Col::nier_udzial, Col::nier_pow_gruntu, Col::dzi_id_dzialki, Col::dzi_nr_dzialki,
              Col::dzi_pow_ewid, Col::geometry});
    if (on_building) want({Col::bud_id_budynku, Col::bud_nr_budynku, Col::bud_pow_uzyt, Col::geometry});
    if (g == Group::lokalowe) want({Col::lok_id_lokalu, Col::lok_nr_lokalu, Col::lok_pow_uzyt});
    if (!request.market.empty()) want({Col::tran_rodzaj_rynku});
    if (!request.kinds.empty()) want({Col::tran_rodzaj_trans});
    if (!request.functions.empty()) want({Col::lok_funkcja});
    if (request.whole_only) want({Col::nier_udzial});
    if (!request.gmina.empty() || request.place_names)
        want({Col::dzi_id_dzialki, Col::dzi_nr_dzialki, Col::bud_id_budynku, Col::bud_nr_budynku,
              Col::lok_id_lokalu, Col::lok_nr_lokalu});
    txexport::PackageData data = txexport::read_package(request.input_path, {}, progress, read);

    std::set<std::string> kinds, functions, seen_kinds, seen_functions;
    for (const auto& k : request.kinds)
        kinds.insert(lower_ascii(trimmed(k)));
    for (const auto& f : request.functions)
        functions.insert(lower_ascii(trimmed(f)));

    std::vector<Candidate> candidates;
    std::int64_t from_map = 0, changed = 0;
    for (std::uint32_t tx : data.order) {
        if (data.cp.group[tx] != group_index) continue;
        const txexport::TxRows rows = data.rows_of(tx);
        txexport::Rows all = rows.dzialki;
        all.insert(all.end(), rows.budynki.begin(), rows.budynki.end());
        all.insert(all.end(), rows.lokale.begin(), rows.lokale.end());
        const txexport::TransactionHeader header = txexport::get_transaction_header(all);
        auto head = [&](Col c) -> txexport::Value {
            auto it = header.find(c);
            return it == header.end() ? txexport::Value{} : it->second;
        };
        const txexport::TxRows d = txexport::dedupe_transaction_rows(rows);
        const std::string_view txid = data.cp.txids[tx];

        Candidate c;
        c.txid = std::string(txid);
        c.date = data.date_text(tx);
        c.price = txexport::transaction_price(header);
        const txexport::TransactionAreas areas =
            txexport::transaction_areas(txid, d, group, data.values_in_m2);
        c.area = g == Group::lokalowe ? areas.premises : on_building ? areas.building : areas.ground;
        c.unit_price = txexport::price_per_m2(c.price, c.area);
        if (on_ground)
            for (const auto& p : d.dzialki)
                if (auto a = txexport::parcel_area_m2(p, data.values_in_m2); a && a->unit_from_map) {
                    ++from_map;
                    changed += a->unit_changed;
                }

        const auto kind_codes = code_pieces(head(Col::tran_rodzaj_trans));
        seen_kinds.insert(kind_codes.begin(), kind_codes.end());
        std::vector<std::string> function_codes;
        for (const auto& r : d.lokale)
            for (auto& f : code_pieces(r.get(Col::lok_funkcja)))
                function_codes.push_back(std::move(f));
        seen_functions.insert(function_codes.begin(), function_codes.end());

        auto any_in = [](const std::vector<std::string>& codes, const std::set<std::string>& wanted) {
            return std::any_of(codes.begin(), codes.end(),
                               [&](const std::string& s) { return wanted.count(s) > 0; });
        };
        bool pass = c.date.size() >= 7 && c.date.substr(0, 7) >= request.from_month &&
                    c.date.substr(0, 7) <= request.to_month;
        if (pass && !request.market.empty()) {
            const auto m = head(Col::tran_rodzaj_rynku);
            pass = !txexport::is_nothing(m) && market_of(txexport::value_text(m)) == request.market;
        }
        if (pass && !kinds.empty()) pass = any_in(kind_codes, kinds);
        if (pass && !functions.empty()) pass = any_in(function_codes, functions);
        if (pass && request.whole_only)
            pass = std::all_of(all.begin(), all.end(), [](const txexport::Row& r) {
                const std::string share = trimmed(txexport::value_text(r.get(Col::nier_udzial)));
                return share.empty() || share == "1/1";
            });
        if (pass && !request.gmina.empty()) {
            pass = false;
            for (const auto* table : {&rows.dzialki, &rows.budynki, &rows.lokale})
                for (const auto& r : *table)
                    for (Col col : {Col::dzi_id_dzialki, Col::bud_id_budynku, Col::lok_id_lokalu})
                        if (txexport::trimmed_text(r.get(col)).rfind(request.gmina, 0) == 0) pass = true;
        }
        if (pass && c.area) {
            if (request.area_min && *c.area < *request.area_min) pass = false;
            if (request.area_max && *c.area > *request.area_max) pass = false;
        }
        if (pass && request.price_min && c.price < *request.price_min) pass = false;
        if (pass && request.price_max && c.price > *request.price_max) pass = false;
        c.passes_filters = pass;
        if (request.place_names) {
            auto names = txexport::collect_spatial_names(d, data.gmina_lookup, data.obreb_lookup);
            c.gmina_names = std::move(names.gmina_names);
            c.obreb_names = std::move(names.obreb_names);
        }
        candidates.push_back(std::move(c));
    }
    for (const auto& k : kinds)
        if (!seen_kinds.count(k))
            throw std::runtime_error("Nieznany rodzaj transakcji: " + k +
                                     ". W tej grupie występują: " + join(seen_kinds) + ".");
    for (const auto& f : functions)
        if (!seen_functions.count(f))
            throw std::runtime_error("Nieznana funkcja lokalu: " + f +
                                     ". W tej grupie występują: " + join(seen_functions) + ".");

    AnalysisResult res = analyse_candidates(request, std::move(candidates));
    res.parcels_unit_from_map = from_map;
    res.parcels_unit_changed = changed;
    return res;
}

}  // namespace meridora::market
