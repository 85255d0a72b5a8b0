/*
 * Turns a list of in-memory rows into an SQLite file holding the three transaction tables. A test
 * fills one row description per record, by hand or through the premises helper, and the writer
 * inserts them in list order. Rows that share a transaction id make up one transaction, even
 * across tables. A column the test doesn't name stays NULL.
 */
#pragma once
// Small hand-made packages for the market analysis: every column the
// analysis reads, and parcel outlines where a test needs a map area.

#include "core/sqlite.hpp"
#include "export/wkb_builder.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace meridora::market::test {

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct Comp {
    std::string table;  // transakcje_dzialki / transakcje_budynki / transakcje_lokale
    std::string txid;
    // Keyed by column name, which goes into the SQL as it stands, so it must be a column of the
    // chosen table. A monostate value is stored as NULL.
    std::map<std::string, SqlValue> values;
    std::optional<double> outline_m2;  // a square outline of this area
};

// Replaces whatever file is at the path, so a test can write the same package twice.
inline void write_market_package(const std::string& path, const std::vector<Comp>& comps) {
    std::filesystem::remove(path);
    sql::Db db(path, sql::Db::Mode::Create);
    const std::string common =
        "fid INTEGER PRIMARY KEY, geometry BLOB, gid INTEGER, tran_lokalny_id_iip TEXT, dok_data TEXT, "
        "tran_cena_brutto REAL, tran_rodzaj_trans TEXT, tran_rodzaj_rynku TEXT, nier_udzial TEXT, "
        "nier_pow_gruntu REAL, tran_wersja_id TEXT, ";
    db.exec("CREATE TABLE transakcje_dzialki (" + common +
            "dzi_id_dzialki TEXT, dzi_nr_dzialki TEXT, dzi_pow_ewid REAL, dzi_sposob_uzyt TEXT, dzi_adres TEXT, "
            "dzi_cena_brutto REAL)");
    db.exec("CREATE TABLE transakcje_budynki (" + common +
            "bud_id_budynku TEXT, bud_nr_budynku TEXT, bud_pow_uzyt REAL, bud_adres TEXT, bud_cena_brutto REAL)");
    db.exec("CREATE TABLE transakcje_lokale (" + common +
            "lok_id_lokalu TEXT, lok_nr_lokalu TEXT, lok_funkcja TEXT, lok_pow_uzyt REAL, lok_adres TEXT, "
            "lok_cena_brutto REAL)");
    // Runs on across the tables, while fid is numbered in each table separately: a parcel and then
    // a premises row get gid 1 and 2, but both have fid 1.
    std::int64_t gid = 0;
    for (const auto& c : comps) {
        std::string cols = "gid, tran_lokalny_id_iip, geometry", marks = "?, ?, ?";
        for (const auto& [name, v] : c.values) {
            cols += ", " + name;
            marks += ", ?";
        }
        auto st = db.prepare("INSERT INTO " + c.table + " (" + cols + ") VALUES (" + marks + ")");
        st.bind(1, ++gid);
        st.bind(2, c.txid);
        // Without an outline, parameter 3 stays unbound, which SQLite stores as NULL.
        if (c.outline_m2) {
            using namespace txexport::test;
            std::string blob =
                gpkg(Wkb().polygon({square(500000, 300000, std::sqrt(*c.outline_m2))}).bytes());
            // SQLite must take its own copy, because the blob is gone by the time the statement
            // runs.
            sqlite3_bind_blob(st.handle(), 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        }
        // The first three parameters are taken. The map iterates in the same order as when the
        // column list was built, so each value meets its column; the number moves on even for a
        // monostate.
        int i = 4;
        for (const auto& [name, v] : c.values) {
            if (auto* n = std::get_if<std::int64_t>(&v)) st.bind(i, *n);
            if (auto* d = std::get_if<double>(&v)) st.bind(i, *d);
            if (auto* s = std::get_if<std::string>(&v)) st.bind(i, *s);
            ++i;
        }
        st.run();
    }
}

// One premises transaction of one row.
inline Comp premises(std::string txid, std::optional<std::string> date, double price,
                     std::optional<double> area, std::string market = "rynekWtorny",
                     std::string share = "1/1", std::string id = "146501_1.0001.AR_1.12/3.5",
                     std::string function = "lokalMieszkalny", std::string kind = "sprzedazWolnorynkowa") {
    Comp c{"transakcje_lokale", std::move(txid), {}, std::nullopt};
    // A missing date or area adds no entry, so its column is NULL rather than empty or zero.
    if (date) c.values["dok_data"] = *date;
    c.values["tran_cena_brutto"] = price;
    if (area) c.values["lok_pow_uzyt"] = *area;
    c.values["tran_rodzaj_rynku"] = market;
    c.values["nier_udzial"] = share;
    c.values["lok_id_lokalu"] = id;
    c.values["lok_nr_lokalu"] = std::string("5");
    c.values["lok_funkcja"] = function;
    c.values["tran_rodzaj_trans"] = kind;
    return c;
}

}  // namespace meridora::market::test
