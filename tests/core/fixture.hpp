#pragma once
// Tiny hand-written packages that show one rule each.

#include "core/sqlite.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace meridora::testfix {

struct Row {
    std::string table;  // transakcje_dzialki / transakcje_budynki / transakcje_lokale
    std::optional<std::string> txid;
    std::optional<std::string> date;
    std::optional<double> price;
    std::optional<std::string> land_use;  // parcels only
};

// A package with the three transaction tables (or only those in `tables`),
// a feature-count trigger per table and one extra table, holding `rows`.
inline void write_package(const std::string& path, const std::vector<Row>& rows,
                          std::vector<std::string> tables = {"transakcje_dzialki", "transakcje_budynki",
                                                             "transakcje_lokale"}) {
    std::filesystem::remove(path);
    sql::Db db(path, sql::Db::Mode::Create);
    db.exec("PRAGMA application_id = 1196444487; PRAGMA user_version = 10300;"
            "CREATE TABLE gpkg_ogr_contents (table_name TEXT PRIMARY KEY, feature_count INTEGER);"
            "CREATE TABLE inne (id INTEGER PRIMARY KEY, opis TEXT);"
            "INSERT INTO inne (opis) VALUES ('zostaje'), ('bez zmian');");
    for (const auto& t : tables) {
        std::string extra = t == "transakcje_dzialki" ? ", dzi_sposob_uzyt TEXT" : "";
        db.exec("CREATE TABLE " + t +
                " (fid INTEGER PRIMARY KEY, gid INTEGER, tran_lokalny_id_iip TEXT, dok_data TEXT, "
                "tran_cena_brutto REAL" + extra + ")");
        db.exec("INSERT INTO gpkg_ogr_contents VALUES ('" + t + "', 0)");
        db.exec("CREATE TRIGGER del_" + t + " AFTER DELETE ON " + t +
                " BEGIN UPDATE gpkg_ogr_contents SET feature_count = feature_count - 1 WHERE table_name = '" + t +
                "'; END");
    }
    int gid = 0;
    for (const auto& r : rows) {
        bool parcel = r.table == "transakcje_dzialki";
        auto st = db.prepare("INSERT INTO " + r.table + " (gid, tran_lokalny_id_iip, dok_data, tran_cena_brutto" +
                             (parcel ? ", dzi_sposob_uzyt" : "") + ") VALUES (?, ?, ?, ?" + (parcel ? ", ?" : "") +
                             ")");
        st.bind(1, static_cast<std::int64_t>(++gid));
        if (r.txid) st.bind(2, *r.txid);
        if (r.date) st.bind(3, *r.date);
        if (r.price) st.bind(4, *r.price);
        if (parcel && r.land_use) st.bind(5, *r.land_use);
        st.run();
        db.exec("UPDATE gpkg_ogr_contents SET feature_count = feature_count + 1 WHERE table_name = '" + r.table +
                "'");
    }
}

// The first column of the first row of a query on a package.
inline std::int64_t count_rows(const std::string& path, const std::string& sql_text) {
    sql::Db db(path, sql::Db::Mode::ReadOnly);
    auto st = db.prepare(sql_text);
    st.step();
    return st.column_int64(0);
}

// The text of what `fn` throws, or "(no error)".
inline std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace meridora::testfix
