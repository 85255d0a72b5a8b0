#pragma once
// Small packages with hand-placed geometries: rectangles in EPSG:2180, the
// GeoPackage geometry catalogue and an R*Tree per table, as real packages have.

#include "core/folders.hpp"
#include "market/market_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace meridora::market::test {

// The subject the layouts of the tests place their rows around (EPSG:2180).
inline constexpr double SX = 600000, SY = 400000;

struct Rect {
    double x0, y0, x1, y1;
};

// A rectangle polygon blob; with `envelope` its header carries the box, as most writers do.
inline std::string rect_blob(const Rect& r, bool envelope = true) {
    using namespace txexport::test;
    const std::string wkb =
        Wkb().polygon({{{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}, {r.x0, r.y0}}}).bytes();
    std::string h = "GP";
    h += '\0';
    h += static_cast<char>(envelope ? 0x03 : 0x01);  // little-endian, envelope [minx, maxx, miny, maxy] or none
    h += std::string("\x84\x08\x00\x00", 4);
    if (envelope) h += Wkb().f64(r.x0).f64(r.x1).f64(r.y0).f64(r.y1).bytes();
    return h + wkb;
}

struct Placed {
    Comp comp;
    std::optional<Rect> at;  // none: the row has no geometry
    bool envelope = true;
    std::string blob = {};  // non-empty: stored instead of the rectangle's, which the R*Tree still holds
};

inline void write_spatial_package(const std::string& path, const std::vector<Placed>& rows) {
    std::vector<Comp> comps;
    for (const auto& r : rows)
        comps.push_back(r.comp);
    write_market_package(path, comps);
    sql::Db db(path, sql::Db::Mode::ReadWrite);
    db.exec("CREATE TABLE gpkg_geometry_columns (table_name TEXT, column_name TEXT, geometry_type_name TEXT, "
            "srs_id INTEGER, z TINYINT, m TINYINT)");
    for (const char* t : {"transakcje_dzialki", "transakcje_budynki", "transakcje_lokale"}) {
        db.exec(std::string("INSERT INTO gpkg_geometry_columns VALUES ('") + t + "', 'geometry', 'GEOMETRY', 2180, 0, 0)");
        db.exec(std::string("CREATE VIRTUAL TABLE rtree_") + t + "_geometry USING rtree(id, minx, maxx, miny, maxy)");
    }
    // write_market_package numbers gid 1, 2, … in the order of `rows`.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].at) continue;
        const Rect& r = *rows[i].at;
        const std::string& table = rows[i].comp.table;
        const std::string blob = rows[i].blob.empty() ? rect_blob(r, rows[i].envelope) : rows[i].blob;
        auto up = db.prepare("UPDATE " + table + " SET geometry = ? WHERE gid = ? RETURNING fid");
        sqlite3_bind_blob(up.handle(), 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        up.bind(2, static_cast<std::int64_t>(i + 1));
        if (!up.step()) continue;
        const std::int64_t fid = up.column_int64(0);
        up.run();
        auto ins = db.prepare("INSERT INTO rtree_" + table + "_geometry VALUES (?, ?, ?, ?, ?)");
        ins.bind(1, fid).bind(2, r.x0).bind(3, r.x1).bind(4, r.y0).bind(5, r.y1);
        ins.run();
    }
}

// One building row of a transaction.
inline Comp budynek(std::string txid, std::string date, double price) {
    Comp c{"transakcje_budynki", std::move(txid), {}, std::nullopt};
    c.values["dok_data"] = std::move(date);
    c.values["tran_cena_brutto"] = price;
    c.values["bud_id_budynku"] = std::string("146501_1.0001.12.1_BUD");
    return c;
}

// One parcel row of a transaction.
inline Comp dzialka(std::string txid, std::string parcel_id) {
    Comp c{"transakcje_dzialki", std::move(txid), {}, std::nullopt};
    c.values["dok_data"] = std::string("2024-01-05");
    c.values["tran_cena_brutto"] = 100000.0;
    c.values["dzi_id_dzialki"] = std::move(parcel_id);
    c.values["dzi_pow_ewid"] = 0.1;
    return c;
}

// A package of its own in a fresh folder, the user data folder beside it and
// the resources from the source tree.
struct PackageTest : ::testing::Test {
    void SetUp() override { set_resource_dir(testkit::source_resources()); }
    void TearDown() override { set_resource_dir({}); }
    testkit::TempDir tmp;
    testkit::EnvVar xdg{testkit::USER_DATA_ENV, (tmp / "xdg").c_str()};
    std::string input = (tmp / "1465_transakcje_ceny.gpkg").string();
};

// A square of `side` metres centred on (x, y).
inline Rect around(double x, double y, double side = 10) {
    return {x - side / 2, y - side / 2, x + side / 2, y + side / 2};
}

}  // namespace meridora::market::test
