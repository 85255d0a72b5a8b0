#pragma once
// The transactions of an analysed set placed for the map: their points in a
// grid held in memory (box queries and the nearest point without touching the
// package), their unit prices in five quantile classes with a legend, and the
// outlines of their parcels and buildings read through the package's R*Tree.

#include "market/analysis.hpp"
#include "market/points.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meridora::market {

class TransactionPoints;

inline constexpr int PRICE_CLASSES = 5;

// Quintiles of the shown unit prices: class k holds the prices from
// breaks[k - 1] (exclusive) up to breaks[k] (inclusive).
struct PriceClasses {
    double min = 0, max = 0;
    std::array<double, PRICE_CLASSES - 1> breaks{};
    int class_of(double unit_price) const;
};

PriceClasses quintile_classes(std::vector<double> unit_prices);

// The legend's five ranges in zł/m², whole złoty with grouped thousands
// ("8 000 – 9 500 zł/m²").
std::array<std::string, PRICE_CLASSES> legend_texts(const PriceClasses& classes);

struct MapItem {
    XY point;
    double unit_price = 0;
    std::uint32_t transaction = 0;  // index in the analysed set's transactions
    std::uint64_t key = 0;          // TransactionPoints::key of its identifier
    std::uint8_t price_class = 0;
};

// Points in a regular grid, the items of each cell side by side, so a box
// query reads only the cells it meets.
class MapIndex {
public:
    explicit MapIndex(std::vector<MapItem> items);

    const std::vector<MapItem>& items() const { return items_; }
    const PriceClasses& classes() const { return classes_; }
    // The box of every point; none for an empty index.
    std::optional<Box> bounds() const { return bounds_; }

    // Calls `visit` for every item whose point lies in `box` (edges included).
    void for_each_in(const Box& box, const std::function<void(std::uint32_t item)>& visit) const;
    std::vector<std::uint32_t> query(const Box& box) const;
    // The item nearest to `p` within `max_distance`; none when none is that near.
    std::optional<std::uint32_t> nearest(XY p, double max_distance) const;
    // The item of a transaction by its key; none when it is not on the map.
    std::optional<std::uint32_t> item_of_key(std::uint64_t key) const;

private:
    std::vector<MapItem> items_;  // by cell
    PriceClasses classes_;
    std::optional<Box> bounds_;
    int columns_ = 0, rows_ = 0;
    double cell_ = 1;
    std::vector<std::uint32_t> cell_start_;                        // columns_ * rows_ + 1 offsets into items_
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_key_;  // ascending

    int column_of(double x) const;
    int row_of(double y) const;
};

// The analysed set's transactions with a point, in quantile classes of their
// unit prices; those without a usable point are left out and counted, and
// those with an unreadable or a mended geometry counted too.
struct MapData {
    std::shared_ptr<const MapIndex> index;
    std::int64_t no_geometry = 0;
    std::int64_t unreadable_geometry = 0, repaired_geometry = 0;
};
MapData build_map_index(const AnalysisResult& result, const TransactionPoints& points);

// The item of an outline whose transaction is not on the map (context).
inline constexpr std::uint32_t NO_ITEM = UINT32_MAX;

// A parcel's or building's outline, in the class colour of its transaction.
struct Outline {
    std::uint32_t item = 0;
    bool building = false;
    std::vector<std::vector<XY>> rings;
    std::string identifier;  // dzi_id_dzialki or bud_id_budynku; empty where the row has none
};

// Reads outlines through the package's own R*Tree; a connection of its own,
// used by one thread at a time.
class MapOutlines {
public:
    explicit MapOutlines(const std::string& package_path);
    ~MapOutlines();
    MapOutlines(const MapOutlines&) = delete;
    MapOutlines& operator=(const MapOutlines&) = delete;

    // The outlines of the parcels and buildings meeting `box` whose
    // transaction is on the map; with `context` every other one too, as NO_ITEM.
    std::vector<Outline> read(const Box& box, const MapIndex& index, bool context = false);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace meridora::market
