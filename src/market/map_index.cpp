/*
 * Places priced transactions on a grid in memory and reads the outlines that belong to them from
 * an SQLite package. build_map_index joins the analysed transactions with their points and hands
 * them to MapIndex, which assigns price classes and groups the items by cell. After construction
 * the index is only read, through box, nearest-point and key lookups. MapOutlines prepares its
 * queries once, then for each box matches the rows to index items by transaction key.
 */
#include "market/map_index.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/read_lock.hpp"
#include "core/split.hpp"
#include "core/sqlite.hpp"
#include "market/comparables.hpp"
#include "market/figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

namespace meridora::market {

// The class is the number of breaks strictly below the price. With breaks 10, 20, 30, 40 a price
// of 20 gives 1, 20.5 gives 2 and 45 gives 4.
int PriceClasses::class_of(double unit_price) const {
    // Equal to a break belongs below it, so a class never starts at its lower bound.
    return static_cast<int>(std::lower_bound(breaks.begin(), breaks.end(), unit_price) - breaks.begin());
}

PriceClasses quintile_classes(std::vector<double> prices) {
    PriceClasses c;
    // Quantiles need at least one price; without any, the bounds and breaks stay zero.
    if (prices.empty()) return c;
    std::sort(prices.begin(), prices.end());
    c.min = prices.front();
    c.max = prices.back();
    // The breaks lie at p = 0.2, 0.4, 0.6 and 0.8. Many equal prices can make neighbouring breaks
    // equal, which leaves the class between them empty.
    for (int k = 0; k < PRICE_CLASSES - 1; ++k)
        c.breaks[k] = quantile_inc(prices, (k + 1) / double(PRICE_CLASSES));
    return c;
}

std::array<std::string, PRICE_CLASSES> legend_texts(const PriceClasses& c) {
    auto zl = [](double v) { return format_int(static_cast<std::int64_t>(std::llround(v))); };
    std::array<std::string, PRICE_CLASSES> out;
    for (int k = 0; k < PRICE_CLASSES; ++k) {
        // Neighbouring ranges print the same break, though a price equal to it counts in the lower
        // one. The outermost ranges end at the real minimum and maximum.
        const double lo = k == 0 ? c.min : c.breaks[k - 1];
        const double hi = k == PRICE_CLASSES - 1 ? c.max : c.breaks[k];
        out[k] = zl(lo) + " – " + zl(hi) + " zł/m²";
    }
    return out;
}

// ---- MapIndex -----------------------------------------------------------------

MapIndex::MapIndex(std::vector<MapItem> items) {
    std::vector<double> prices;
    prices.reserve(items.size());
    for (const auto& it : items)
        prices.push_back(it.unit_price);
    // Classes come from the whole set and are written into the items before these are copied into
    // items_.
    classes_ = quintile_classes(std::move(prices));
    for (auto& it : items)
        it.price_class = static_cast<std::uint8_t>(classes_.class_of(it.unit_price));
    if (items.empty()) {
        // bounds_ stays unset here, and for_each_in tests that before it touches the grid.
        cell_start_ = {0};
        return;
    }
    Box b{items[0].point.x, items[0].point.x, items[0].point.y, items[0].point.y};
    for (const auto& it : items)
        b.extend({it.point.x, it.point.x, it.point.y, it.point.y});
    // column_of and row_of read bounds_, cell_, columns_ and rows_, so these must be set before
    // the first point is assigned to a cell.
    bounds_ = b;
    // About eight points a cell on average, at most 2048 cells a side.
    const double w = std::max(b.maxx - b.minx, 1.0), h = std::max(b.maxy - b.miny, 1.0);
    const double cells = std::max(1.0, double(items.size()) / 8);
    // For 800 points over 1000 by 1000, cells = 100 and the side is sqrt(1000000 / 100) = 100. The
    // second term keeps a long, thin extent from being cut into too many cells along its length.
    cell_ = std::max(std::sqrt(w * h / cells), std::max(w, h) / 2048);
    // The extra column takes the points on the far edge: at w = 1000 and a side of 100, x = maxx
    // falls in column 10, the eleventh.
    columns_ = static_cast<int>(w / cell_) + 1;
    rows_ = static_cast<int>(h / cell_) + 1;

    // A counting sort by cell.
    std::vector<std::uint32_t> cell_of(items.size());
    cell_start_.assign(static_cast<std::size_t>(columns_) * rows_ + 1, 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        cell_of[i] =
            static_cast<std::uint32_t>(row_of(items[i].point.y) * columns_ + column_of(items[i].point.x));
        // Counting one slot higher makes the running sum below yield where each cell starts.
        // Counts 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
        ++cell_start_[cell_of[i] + 1];
    }
    for (std::size_t c = 1; c < cell_start_.size(); ++c)
        cell_start_[c] += cell_start_[c - 1];
    // The write positions advance in a copy, because cell_start_ must keep the starts for later
    // queries.
    std::vector<std::uint32_t> next(cell_start_.begin(), cell_start_.end() - 1);
    items_.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        items_[next[cell_of[i]]++] = items[i];
    by_key_.reserve(items_.size());
    for (std::uint32_t i = 0; i < items_.size(); ++i)
        by_key_.emplace_back(items_[i].key, i);
    // Must follow the placement by cell, since the pairs hold final positions in items_;
    // item_of_key searches this order.
    std::sort(by_key_.begin(), by_key_.end());
}

// Clamping lets a query box reach past the bounds and still give a valid column. Needs bounds_ to
// be set.
int MapIndex::column_of(double x) const {
    return std::clamp(static_cast<int>(std::floor((x - bounds_->minx) / cell_)), 0, columns_ - 1);
}

int MapIndex::row_of(double y) const {
    return std::clamp(static_cast<int>(std::floor((y - bounds_->miny) / cell_)), 0, rows_ - 1);
}

void MapIndex::for_each_in(const Box& box, const std::function<void(std::uint32_t)>& visit) const {
    if (!bounds_ || box.maxx < bounds_->minx || box.minx > bounds_->maxx || box.maxy < bounds_->miny ||
        box.miny > bounds_->maxy)
        return;
    const int c0 = column_of(box.minx), c1 = column_of(box.maxx);
    const int r0 = row_of(box.miny), r1 = row_of(box.maxy);
    for (int r = r0; r <= r1; ++r) {
        const std::size_t row = static_cast<std::size_t>(r) * columns_;
        // A row's cells lie side by side: one run from the first to the last column.
        for (std::uint32_t i = cell_start_[row + c0]; i < cell_start_[row + c1 + 1]; ++i) {
            const XY& p = items_[i].point;
            // The cells at the rim of the range can reach beyond the box, so each point is tested
            // itself.
            if (p.x >= box.minx && p.x <= box.maxx && p.y >= box.miny && p.y <= box.maxy) visit(i);
        }
    }
}

std::vector<std::uint32_t> MapIndex::query(const Box& box) const {
    std::vector<std::uint32_t> out;
    for_each_in(box, [&out](std::uint32_t i) { out.push_back(i); });
    return out;
}

std::optional<std::uint32_t> MapIndex::nearest(XY p, double max_distance) const {
    std::optional<std::uint32_t> best;
    // Starting at the limit rejects points in the corners of the search square: with a limit of
    // 10, an offset of (9, 9) is about 12.7 away. Among equally near points the last one visited
    // wins.
    double best_d = max_distance;
    for_each_in({p.x - max_distance, p.x + max_distance, p.y - max_distance, p.y + max_distance},
                [&](std::uint32_t i) {
                    const double d = std::hypot(items_[i].point.x - p.x, items_[i].point.y - p.y);
                    if (d <= best_d) {
                        best_d = d;
                        best = i;
                    }
                });
    return best;
}

// Index 0 is the smallest second member, so the search lands on the first pair with this key; if a
// key occurs twice, the lowest item index is returned.
std::optional<std::uint32_t> MapIndex::item_of_key(std::uint64_t key) const {
    auto it =
        std::lower_bound(by_key_.begin(), by_key_.end(), std::pair<std::uint64_t, std::uint32_t>{key, 0});
    if (it == by_key_.end() || it->first != key) return std::nullopt;
    return it->second;
}

MapData build_map_index(const AnalysisResult& result, const TransactionPoints& points) {
    MapData out;
    std::vector<MapItem> items;
    items.reserve(result.transactions.size());
    std::vector<std::uint64_t> keys;
    keys.reserve(result.transactions.size());
    for (const auto& t : result.transactions)
        keys.push_back(TransactionPoints::key(t.txid));
    // One lookup for all the keys; the loop below reads numbers[i] as the answer to keys[i].
    const std::vector<std::uint32_t> numbers = points.numbers(keys);
    for (std::uint32_t i = 0; i < result.transactions.size(); ++i) {
        const auto& t = result.transactions[i];
        const std::uint64_t key = keys[i];
        const std::optional<XY> p = points.approximate_point(numbers[i]);
        const TransactionPoints::GeometryFlags flags = points.geometry_flags_of(numbers[i]);
        // Counted before the point is checked, so a transaction left off the map can add to these
        // totals as well as to no_geometry.
        out.unreadable_geometry += flags.unreadable;
        out.repaired_geometry += flags.repaired;
        if (!p) {
            ++out.no_geometry;
            continue;
        }
        // i refers to result.transactions, so the items make sense only beside that same result.
        // The class 0 is replaced in the MapIndex constructor.
        items.push_back({*p, t.unit_price, i, key, 0});
    }
    out.index = std::make_shared<const MapIndex>(std::move(items));
    return out;
}

// ---- Outlines -------------------------------------------------------------------

struct MapOutlines::Impl {
    struct Table {
        bool building = false;
        sql::Stmt query;
    };
    sql::Db db;
    // Declared after db, so the statements are destroyed before the connection they were prepared
    // on.
    std::vector<Table> tables;
};

MapOutlines::MapOutlines(const std::string& path) : impl_(std::make_unique<Impl>()) {
    ensure_valid_input(path);
    try {
        impl_->db = sql::Db(path, sql::Db::Mode::ReadOnly);
        auto& db = impl_->db;
        for (std::string_view table : {"transakcje_dzialki", "transakcje_budynki"}) {
            auto indexed = indexed_geometry(db, table);
            // A table without an indexed geometry is skipped, and read then returns no outlines
            // from it.
            if (!indexed) continue;
            const std::string& geometry = indexed->column;
            const std::string& rtree = indexed->rtree;
            Impl::Table t;
            t.building = table == "transakcje_budynki";
            // The register's identifier, for the names of its gmina and precinct.
            const char* id_column = t.building ? "bud_id_budynku" : "dzi_id_dzialki";
            // Selecting NULL for an absent column keeps the identifier at position 2, where read
            // expects it.
            const std::string id = indexed->columns.count(id_column) ? "t." + sql::quote_ident(id_column) : "NULL";
            // The condition compares bounding boxes, so an outline can be returned although its
            // shape itself misses the box.
            t.query =
                db.prepare("SELECT t." + sql::quote_ident(geometry) + ", " + txid_sql(table) + ", " + id + " FROM " +
                           sql::quote_ident(rtree) + " AS r JOIN " + sql::quote_ident(table) +
                           " AS t ON t.rowid = r.id WHERE r.minx <= ?2 AND r.maxx >= ?1 AND r.miny <= ?4 AND "
                           "r.maxy >= ?3");
            impl_->tables.push_back(std::move(t));
        }
    } catch (const sql::Error& e) {
        throw std::runtime_error(package_error_text(path_from_text(path), e));
    }
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
MapOutlines::~MapOutlines() = default;

std::vector<Outline> MapOutlines::read(const Box& box, const MapIndex& index, bool context) {
    std::vector<Outline> out;
    // Buildings after parcels, so they are drawn on top.
    for (auto& t : impl_->tables) {
        // SQLite refuses new bindings on a statement that is still running, as it may be if an
        // earlier read ended in an exception.
        t.query.reset();
        t.query.bind(1, box.minx).bind(2, box.maxx).bind(3, box.miny).bind(4, box.maxy);
        while (t.query.step()) {
            if (t.query.is_null(0) || t.query.is_null(1)) continue;
            auto item = index.item_of_key(TransactionPoints::key(t.query.column_text_view(1)));
            // Unwanted rows are dropped before their geometry is decoded.
            if (!item && !context) continue;
            auto rings = geometry_rings(t.query.column_blob(0));
            if (rings.empty()) continue;
            out.push_back({item ? *item : NO_ITEM, t.building, std::move(rings),
                           t.query.is_null(2) ? std::string() : std::string(t.query.column_text_view(2))});
        }
    }
    return out;
}

}  // namespace meridora::market
