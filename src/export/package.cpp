#include "export/package.hpp"

#include "core/groups.hpp"
#include "core/sqlite.hpp"
#include "export/areas.hpp"
#include "export/cells.hpp"
#include "export/geometry.hpp"

#include <algorithm>
#include <set>

namespace meridora::txexport {

namespace {

std::vector<std::string> table_columns(sql::Db& db, std::string_view table) {
    std::vector<std::string> cols;
    auto st = db.prepare("PRAGMA table_info(" + sql::quote_ident(table) + ")");
    while (st.step()) cols.push_back(st.column_text(1));
    return cols;
}

void read_table(sql::Db& db, std::string_view table, TableRows& out) {
    const bool buildings = table == "transakcje_budynki";
    std::vector<Col> cols;
    std::string select = "SELECT " + txid_sql(table);
    for (const auto& name : table_columns(db, table)) {
        auto col = column_from_name(name);
        // Outlines are measured only for buildings; other tables' geometry is never used.
        if (!col || (*col == Col::geometry && !buildings)) continue;
        if (std::find(cols.begin(), cols.end(), *col) != cols.end()) continue;
        cols.push_back(*col);
        select += ", " + sql::quote_ident(name);
    }
    select += " FROM " + sql::quote_ident(table);

    auto st = db.prepare(select);
    std::string_view last_txid;
    std::string error_text;
    while (st.step()) {
        if (st.is_null(0)) continue;  // neither an identifier nor a gid: no transaction to belong to
        std::string_view txid = st.column_text_view(0);
        if (txid != last_txid) last_txid = out.arena.add_text(txid);
        out.arena.begin_row();
        for (size_t i = 0; i < cols.size(); ++i) {
            int c = static_cast<int>(i) + 1;
            Value v;
            switch (st.column_type(c)) {
                case SQLITE_INTEGER: v = st.column_int64(c); break;
                case SQLITE_FLOAT: v = st.column_double(c); break;
                case SQLITE_TEXT: v = st.column_text_view(c); break;
                case SQLITE_BLOB: v = Blob{st.column_blob(c)}; break;
                default: break;
            }
            if (cols[i] == Col::geometry) {
                MeasuredArea m;
                if (auto* b = std::get_if<Blob>(&v)) {
                    try {
                        m.area = geometry_area_from_gpkg_blob(b->bytes);
                    } catch (const GeometryError& e) {
                        error_text = e.what();
                        m.error = error_text;
                    }
                }
                v = m;
            }
            out.arena.put(cols[i], v);
        }
        out.index.push_back({last_txid, out.arena.end_row()});
    }
    std::stable_sort(out.index.begin(), out.index.end(),
                     [](const IndexedRow& a, const IndexedRow& b) { return a.txid < b.txid; });
}

Rows rows_for(const TableRows& t, std::string_view txid) {
    auto lo = std::lower_bound(t.index.begin(), t.index.end(), txid,
                               [](const IndexedRow& r, std::string_view id) { return r.txid < id; });
    Rows out;
    for (auto it = lo; it != t.index.end() && it->txid == txid; ++it) out.push_back(it->row);
    return out;
}

}  // namespace

TxRows PackageData::rows_of(std::string_view txid) const {
    return {rows_for(tables[0], txid), rows_for(tables[1], txid), rows_for(tables[2], txid)};
}

void read_transaction_tables(const std::string& source_path, std::array<TableRows, 3>& tables) {
    sql::Db db(source_path, sql::Db::Mode::ReadOnly);
    for (size_t i = 0; i < TRANSACTION_TABLES.size(); ++i) {
        std::string name(TRANSACTION_TABLES[i]);
        if (table_exists(db, name)) read_table(db, name, tables[i]);
    }
}

PackageData read_package(const std::string& source_path, const places::HttpGet& http) {
    ensure_valid_input(source_path);
    PackageData data;
    data.gmina_lookup = load_local_gmina_database();
    data.classification = build_transaction_groups(source_path);
    read_transaction_tables(source_path, data.tables);

    std::set<std::string> precincts;
    for (const auto& t : data.tables)
        for (const auto& r : t.index)
            for (Col c : {Col::dzi_id_dzialki, Col::bud_id_budynku, Col::lok_id_lokalu}) {
                Value v = r.row.get(c);
                if (is_nothing(v)) continue;
                std::string id = places::extract_obreb_identifier(trimmed_text(v));
                if (!id.empty()) precincts.insert(std::move(id));
            }
    data.obreb_lookup = places::resolve_obreb_names(std::vector<std::string>(precincts.begin(), precincts.end()), http);

    GroundUnitDetector unit;
    for (const auto& r : data.tables[0].index) unit.add_parcel(r.row);
    for (size_t i = 1; i < 3; ++i)
        for (const auto& r : data.tables[i].index) unit.add_other(r.row);
    data.values_in_m2 = unit.values_in_m2();
    return data;
}

}  // namespace meridora::txexport
