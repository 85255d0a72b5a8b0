#include "market/comparables.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/read_lock.hpp"
#include "core/split.hpp"
#include "core/sqlite.hpp"
#include "export/cells.hpp"
#include "market/projection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace meridora::market {

namespace {

// Transactions whose rows spread further than this from their point are kept
// in a short list of their own, so that the R*Tree query around a subject
// needs only this much more than the radius to meet every row of the rest.
constexpr double WIDE_HALF_EXTENT = 250;
// The R*Tree keeps 32-bit boxes rounded outwards: a metre covers it at any
// coordinate of the national grid.
constexpr double BOX_TOLERANCE = 1;

std::string trimmed(std::string_view text) {
    const auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(b, e - b + 1));
}

std::optional<double> number(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    double v = 0;
    const char* begin = t.data();
    if (*begin == '+') ++begin;
    auto res = std::from_chars(begin, t.data() + t.size(), v);
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::pair<double, double>> number_pair(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
    auto a = number(text.substr(0, comma)), b = number(text.substr(comma + 1));
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

std::string metres(double v) {
    return decimal_comma(v, 1);
}

// FNV-1a: transaction identifiers kept as 64-bit keys instead of strings.
std::uint64_t key_of(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string percent_encoded(std::string_view text) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::optional<std::string> hex_bytes(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

}  // namespace

XY parse_xy(std::string_view option, std::string_view text) {
    auto pair = number_pair(text);
    if (!pair)
        throw std::runtime_error("Nieprawidłowe współrzędne w opcji " + std::string(option) + ": " +
                                 std::string(text) +
                                 " (oczekiwano X,Y w metrach układu EPSG:2180, X na wschód, Y na północ, "
                                 "części dziesiętne po kropce, np. 637500.5,486200).");
    return {pair->first, pair->second};
}

LatLon parse_lat_lon(std::string_view option, std::string_view text) {
    auto pair = number_pair(text);
    if (!pair || std::fabs(pair->first) > 90 || std::fabs(pair->second) > 180)
        throw std::runtime_error("Nieprawidłowe współrzędne w opcji " + std::string(option) + ": " +
                                 std::string(text) +
                                 " (oczekiwano SZEROKOŚĆ,DŁUGOŚĆ w stopniach WGS84, części dziesiętne po "
                                 "kropce, np. 52.2297,21.0122).");
    const LatLon p{pair->first, pair->second};
    if (!in_poland(p))
        throw std::runtime_error("Punkt " + std::string(trimmed(text)) +
                                 " (WGS84) leży poza Polską; podaj punkt w granicach kraju.");
    return p;
}

double parse_radius(std::string_view text) {
    auto v = number(text);
    if (!v || *v <= 0)
        throw std::runtime_error("Promień musi być dodatnią liczbą metrów (podano: " + std::string(text) + ").");
    return *v;
}

void check_in_poland(XY p) {
    // Far outside the grid the inverse projection loses meaning: refuse first.
    const bool near_grid = p.x > -1e6 && p.x < 2e6 && p.y > -1e6 && p.y < 2e6;
    if (!near_grid || !in_poland(cs92_to_wgs84(p)))
        throw std::runtime_error("Punkt X = " + metres(p.x) + ", Y = " + metres(p.y) +
                                 " (EPSG:2180) leży poza Polską; podaj punkt w granicach kraju.");
}

void check_subject(const SubjectRequest& s, double radius) {
    const int given = !s.parcel_id.empty() + !s.xy.empty() + !s.wgs84.empty();
    if (given != 1)
        throw std::runtime_error(
            "Podaj dokładnie jedno położenie nieruchomości: --near, --near-xy albo --near-wgs84.");
    if (!(radius > 0) || !std::isfinite(radius))
        throw std::runtime_error("Promień musi być dodatnią liczbą metrów.");
    if (!s.xy.empty()) check_in_poland(parse_xy("--near-xy", s.xy));
    if (!s.wgs84.empty()) parse_lat_lon("--near-wgs84", s.wgs84);
}

// ---------------------------------------------------------------------------

struct TransactionPoints::Impl {
    struct Table {
        std::string name, geometry, rtree, address;  // address: empty without its column
        std::vector<std::int64_t> rowids;             // ascending
        std::vector<std::uint64_t> keys;              // of each row's transaction
        sql::Stmt row;                                // txid, geometry, address by rowid
        sql::Stmt query;                              // R*Tree ids in a box
    };
    sql::Db db;
    std::vector<Table> tables;
    // Every row as table * 2^32 + its index in the table, by transaction key.
    std::vector<std::uint64_t> by_key;
    std::vector<std::uint64_t> with_geometry;  // keys, ascending
    struct Wide {
        std::uint64_t key;
        Box box;  // from the R*Tree
    };
    std::vector<Wide> wide;

    std::uint64_t key_at(std::uint64_t ref) const {
        return tables[ref >> 32].keys[ref & 0xFFFFFFFFu];
    }
};

TransactionPoints::TransactionPoints(const std::string& path) : impl_(std::make_unique<Impl>()) {
    ensure_valid_input(path);
    try {
        impl_->db = sql::Db(path, sql::Db::Mode::ReadOnly);
        auto& db = impl_->db;
        const bool has_catalogue = sql::table_exists(db, "gpkg_geometry_columns");
        struct RowBox {
            std::uint64_t key;
            float minx, maxx, miny, maxy;
            bool boxed;
        };
        std::vector<RowBox> boxes;
        for (std::string_view table : TRANSACTION_TABLES) {
            if (!sql::table_exists(db, table)) continue;
            std::string geometry;
            if (has_catalogue) {
                auto st = db.prepare("SELECT column_name FROM gpkg_geometry_columns WHERE lower(table_name) = lower(?)");
                st.bind(1, table);
                if (st.step()) geometry = st.column_text(0);
            }
            std::set<std::string> columns;
            {
                auto st = db.prepare("SELECT name FROM pragma_table_info(?)");
                st.bind(1, table);
                while (st.step())
                    columns.insert(st.column_text(0));
            }
            if (geometry.empty() && columns.count("geometry")) geometry = "geometry";
            const std::string rtree = "rtree_" + std::string(table) + "_" + geometry;
            if (geometry.empty() || !columns.count(geometry) || !sql::table_exists(db, rtree)) continue;

            Impl::Table t;
            t.name = table;
            t.geometry = geometry;
            t.rtree = rtree;
            const std::string prefix = table == "transakcje_dzialki" ? "dzi" : table == "transakcje_budynki" ? "bud" : "lok";
            if (columns.count(prefix + "_adres")) t.address = prefix + "_adres";
            const std::string q_table = sql::quote_ident(table), q_rtree = sql::quote_ident(rtree);
            auto scan = db.prepare("SELECT t.rowid, " + txid_sql(table) + ", r.minx, r.maxx, r.miny, r.maxy FROM " +
                                   q_table + " AS t LEFT JOIN " + q_rtree + " AS r ON r.id = t.rowid ORDER BY t.rowid");
            while (scan.step()) {
                const std::uint64_t key = key_of(scan.column_text_view(1));
                t.rowids.push_back(scan.column_int64(0));
                t.keys.push_back(key);
                const bool boxed = !scan.is_null(2);
                boxes.push_back({key, static_cast<float>(boxed ? scan.column_double(2) : 0),
                                 static_cast<float>(boxed ? scan.column_double(3) : 0),
                                 static_cast<float>(boxed ? scan.column_double(4) : 0),
                                 static_cast<float>(boxed ? scan.column_double(5) : 0), boxed});
            }
            t.row = db.prepare("SELECT " + txid_sql(table) + ", " + sql::quote_ident(geometry) + ", " +
                               (t.address.empty() ? std::string("NULL") : sql::quote_ident(t.address)) + " FROM " +
                               q_table + " WHERE rowid = ?");
            t.query = db.prepare("SELECT id FROM " + q_rtree + " WHERE minx <= ?2 AND maxx >= ?1 AND miny <= ?4 AND maxy >= ?3");
            impl_->tables.push_back(std::move(t));
        }
        // Rows of one transaction side by side, to find them by key.
        std::vector<std::uint64_t>& by_key = impl_->by_key;
        for (std::size_t ti = 0; ti < impl_->tables.size(); ++ti)
            for (std::size_t i = 0; i < impl_->tables[ti].keys.size(); ++i)
                by_key.push_back(static_cast<std::uint64_t>(ti) << 32 | i);
        std::stable_sort(by_key.begin(), by_key.end(),
                         [&](std::uint64_t a, std::uint64_t b) { return impl_->key_at(a) < impl_->key_at(b); });
        // The joint boxes: which transactions have a geometry, and which spread wide.
        std::sort(boxes.begin(), boxes.end(), [](const RowBox& a, const RowBox& b) { return a.key < b.key; });
        for (std::size_t i = 0; i < boxes.size();) {
            std::size_t j = i;
            std::optional<Box> joint;
            for (; j < boxes.size() && boxes[j].key == boxes[i].key; ++j) {
                if (!boxes[j].boxed) continue;
                const Box b{boxes[j].minx, boxes[j].maxx, boxes[j].miny, boxes[j].maxy};
                if (joint) {
                    joint->extend(b);
                } else {
                    joint = b;
                }
            }
            if (joint) {
                impl_->with_geometry.push_back(boxes[i].key);
                if (std::max(joint->maxx - joint->minx, joint->maxy - joint->miny) / 2 > WIDE_HALF_EXTENT)
                    impl_->wide.push_back({boxes[i].key, *joint});
            }
            i = j;
        }
    } catch (const sql::Error& e) {
        throw std::runtime_error(package_error_text(path_from_text(path), e));
    }
    if (impl_->with_geometry.empty()) throw std::runtime_error(NO_GEOMETRY_TEXT);
}

TransactionPoints::~TransactionPoints() = default;

bool TransactionPoints::has_geometry(std::string_view txid) const {
    return std::binary_search(impl_->with_geometry.begin(), impl_->with_geometry.end(), key_of(txid));
}

std::optional<XY> TransactionPoints::parcel_point(std::string_view parcel_id) {
    for (auto& t : impl_->tables) {
        if (t.name != "transakcje_dzialki") continue;
        auto st = impl_->db.prepare("SELECT " + sql::quote_ident(t.geometry) + " FROM " + sql::quote_ident(t.name) +
                                    " WHERE trim(dzi_id_dzialki) = ? AND " + sql::quote_ident(t.geometry) +
                                    " IS NOT NULL ORDER BY rowid");
        st.bind(1, trimmed(parcel_id));
        while (st.step())
            if (auto box = geometry_box(st.column_blob(0))) return box->centre();
    }
    return std::nullopt;
}

std::vector<TransactionPoints::Hit> TransactionPoints::within(XY c, double radius) {
    Impl& im = *impl_;
    // Rows of transactions that are not wide lie within their point's half
    // extent, so every row of a transaction within the radius meets this square.
    const double reach = radius + WIDE_HALF_EXTENT + BOX_TOLERANCE;
    std::set<std::uint64_t> keys;
    for (auto& t : im.tables) {
        t.query.reset();
        t.query.bind(1, c.x - reach).bind(2, c.x + reach).bind(3, c.y - reach).bind(4, c.y + reach);
        while (t.query.step()) {
            const std::int64_t rowid = t.query.column_int64(0);
            auto it = std::lower_bound(t.rowids.begin(), t.rowids.end(), rowid);
            if (it != t.rowids.end() && *it == rowid) keys.insert(t.keys[it - t.rowids.begin()]);
        }
    }
    for (const auto& w : im.wide) {
        const XY p = w.box.centre();
        if (std::hypot(p.x - c.x, p.y - c.y) <= radius + BOX_TOLERANCE) keys.insert(w.key);
    }

    std::vector<Hit> hits;
    for (std::uint64_t key : keys) {
        // Rows of this key, possibly of more than one identifier: told apart by their text.
        auto lo = std::partition_point(im.by_key.begin(), im.by_key.end(),
                                       [&](std::uint64_t ref) { return im.key_at(ref) < key; });
        auto hi = std::partition_point(lo, im.by_key.end(), [&](std::uint64_t ref) { return im.key_at(ref) == key; });
        struct Joint {
            std::optional<Box> box;
            std::vector<std::string> addresses[3];
        };
        std::map<std::string, Joint> by_txid;
        for (auto it = lo; it != hi; ++it) {
            const std::size_t ti = *it >> 32;
            auto& t = im.tables[ti];
            t.row.reset();
            t.row.bind(1, t.rowids[*it & 0xFFFFFFFFu]);
            if (!t.row.step()) continue;
            Joint& j = by_txid[t.row.column_text(0)];
            if (!t.row.is_null(1))
                if (auto b = geometry_box(t.row.column_blob(1))) {
                    if (j.box) {
                        j.box->extend(*b);
                    } else {
                        j.box = b;
                    }
                }
            if (!t.row.is_null(2)) {
                std::string text = t.row.column_text(2);
                std::string shown = txexport::format_source_address(txexport::Value{std::string_view(text)});
                auto& list = j.addresses[ti];
                if (!shown.empty() && std::find(list.begin(), list.end(), shown) == list.end())
                    list.push_back(std::move(shown));
            }
        }
        for (auto& [txid, j] : by_txid) {
            if (!j.box) continue;
            const XY p = j.box->centre();
            const double d = std::hypot(p.x - c.x, p.y - c.y);
            if (d > radius) continue;
            Hit h{txid, p, d, {}};
            // The most precise address first: premises, then buildings, then parcels.
            std::vector<std::string> seen;
            for (auto order : {std::string_view("transakcje_lokale"), std::string_view("transakcje_budynki"),
                               std::string_view("transakcje_dzialki")})
                for (std::size_t k = 0; k < im.tables.size(); ++k)
                    if (im.tables[k].name == order)
                        for (auto& a : j.addresses[k])
                            if (std::find(seen.begin(), seen.end(), a) == seen.end()) seen.push_back(a);
            for (const auto& a : seen)
                h.address += (h.address.empty() ? "" : "; ") + a;
            hits.push_back(std::move(h));
        }
    }
    return hits;
}

std::optional<XY> parcel_point_from_uldk(const std::string& parcel_id, const places::HttpGet& get) {
    std::string url = ULDK_PARCEL_BY_ID_URL;
    url.replace(url.find("{parcel_id}"), 11, percent_encoded(trimmed(parcel_id)));
    std::string body;
    try {
        body = get ? get(url, places::ULDK_TIMEOUT_SECONDS) : places::http_get()(url, places::ULDK_TIMEOUT_SECONDS);
    } catch (const std::exception& e) {
        throw std::runtime_error("Działki " + trimmed(parcel_id) +
                                 " nie ma w pliku, a usługa ULDK, która mogłaby ją wskazać, jest nieosiągalna (" +
                                 e.what() + "). Podaj położenie opcją --near-xy albo --near-wgs84.");
    }
    // "0" on the first line, then the outline as hexadecimal EWKB; anything else: unknown.
    const std::string text = trimmed(body);
    const auto newline = text.find('\n');
    if (newline == std::string::npos || trimmed(text.substr(0, newline)) != "0") return std::nullopt;
    std::string hex = trimmed(text.substr(newline + 1));
    hex = hex.substr(0, hex.find_first_of(" \t\r\n;|"));
    auto wkb = hex_bytes(hex);
    if (!wkb) return std::nullopt;
    auto box = wkb_box(*wkb);
    if (!box) return std::nullopt;
    return box->centre();
}

Subject resolve_subject(const SubjectRequest& s, TransactionPoints& points, const places::HttpGet& get) {
    if (!s.xy.empty()) {
        const XY p = parse_xy("--near-xy", s.xy);
        check_in_poland(p);
        return {p, "punkt X = " + metres(p.x) + ", Y = " + metres(p.y) + " (EPSG:2180)"};
    }
    if (!s.wgs84.empty()) {
        const LatLon ll = parse_lat_lon("--near-wgs84", s.wgs84);
        const XY p = wgs84_to_cs92(ll);
        return {p, "punkt " + trimmed(s.wgs84) + " (WGS84), X = " + metres(p.x) + ", Y = " + metres(p.y)};
    }
    const std::string id = trimmed(s.parcel_id);
    if (auto p = points.parcel_point(id)) return {*p, "działka " + id + " (z pliku)"};
    auto p = parcel_point_from_uldk(id, get);
    if (!p)
        throw std::runtime_error("Nie znaleziono działki " + id + " ani w pliku, ani w usłudze ULDK.");
    check_in_poland(*p);
    return {*p, "działka " + id + " (położenie z usługi ULDK)"};
}

ComparablesResult comparables_of(const AnalysisResult& county, TransactionPoints& points, const Subject& subject,
                                 double radius) {
    ComparablesResult res;
    res.subject = subject;
    res.radius = radius;
    std::unordered_map<std::string_view, const AnalysedTransaction*> in_set;
    in_set.reserve(county.transactions.size());
    for (const auto& t : county.transactions) {
        in_set.emplace(t.txid, &t);
        if (!points.has_geometry(t.txid)) ++res.no_geometry;
    }
    std::vector<double> prices;
    for (auto& hit : points.within(subject.point, radius)) {
        auto it = in_set.find(hit.txid);
        if (it == in_set.end()) continue;
        const AnalysedTransaction& t = *it->second;
        Comparable c;
        c.txid = t.txid;
        c.date = t.date;
        c.group = county.request.group;
        c.distance = hit.distance;
        c.point = hit.point;
        c.price = t.price;
        c.area = t.area;
        c.unit_price = t.unit_price;
        c.corrected_unit_price = t.corrected_unit_price;
        c.gmina = t.gmina_names;
        c.obreb = t.obreb_names;
        c.address = std::move(hit.address);
        prices.push_back(c.unit_price);
        res.comparables.push_back(std::move(c));
    }
    std::sort(res.comparables.begin(), res.comparables.end(), [](const Comparable& a, const Comparable& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.date != b.date) return a.date < b.date;
        return a.txid < b.txid;
    });
    if (!prices.empty()) res.unit_price = figures_of(std::move(prices));
    res.county.request = county.request;
    res.county.from_month = county.from_month;
    res.county.to_month = county.to_month;
    res.county.valuation_date = county.valuation_date;
    res.county.unit_price_column = county.unit_price_column;
    res.county.count = county.count;
    res.county.excluded = county.excluded;
    res.county.fences = county.fences;
    res.county.unit_price = county.unit_price;
    res.county.trend = county.trend;
    return res;
}

ComparablesResult find_comparables(ComparablesRequest request, const places::HttpGet& get,
                                   const ProgressFn& progress) {
    check_request(request.analysis);
    check_subject(request.subject, request.radius);
    request.analysis.place_names = true;
    TransactionPoints points(request.analysis.input_path);
    const Subject subject = resolve_subject(request.subject, points, get);
    const AnalysisResult county = run_analysis(request.analysis, progress);
    return comparables_of(county, points, subject, request.radius);
}

}  // namespace meridora::market
