#include "export/package.hpp"

#include "core/groups.hpp"
#include "core/sqlite.hpp"
#include "export/areas.hpp"
#include "export/cells.hpp"
#include "export/geometry.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace meridora::txexport {

namespace {

std::vector<std::string> table_columns(sql::Db& db, std::string_view table) {
    std::vector<std::string> cols;
    auto st = db.prepare("SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step()) cols.push_back(st.column_text(0));
    return cols;
}

struct TableRead {
    std::vector<std::pair<std::uint32_t, Row>> rows;  // transaction number, row
};

// Reads one table's rows in package order, packing only the export's columns.
void read_table(sql::Db& db, size_t t, PackageData& data, std::set<std::string>& precincts,
                GroundUnitDetector& unit, TableRead& out) {
    const std::string_view table = TRANSACTION_TABLES[t];
    const bool buildings = t == 1;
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
    select += " FROM " + sql::quote_ident(table) + " NOT INDEXED";

    RowArena& arena = data.arenas[t];
    auto st = db.prepare(select);
    std::string last_txid;
    std::uint32_t last_tx = 0;
    bool have_last = false;
    std::string error_text;
    while (st.step()) {
        if (st.is_null(0)) continue;  // neither an identifier nor a gid: no transaction to belong to
        std::string_view txid = st.column_text_view(0);
        if (!have_last || txid != last_txid) {
            auto it = data.cp.index.find(txid);
            if (it == data.cp.index.end()) continue;  // not seen by the classification
            last_txid.assign(txid);
            last_tx = it->second;
            have_last = true;
        }
        arena.begin_row();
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
                        // Kept with the row: the error surfaces when its transaction is built.
                        error_text = e.what();
                        m.error = error_text;
                    }
                }
                v = m;
            } else if (cols[i] == Col::dzi_id_dzialki || cols[i] == Col::bud_id_budynku ||
                       cols[i] == Col::lok_id_lokalu) {
                if (!is_nothing(v)) {
                    std::string id = places::extract_obreb_identifier(trimmed_text(v));
                    if (!id.empty()) precincts.insert(std::move(id));
                }
            }
            arena.put(cols[i], v);
        }
        Row row = arena.end_row();
        if (t == 0)
            unit.add_parcel(row);
        else
            unit.add_other(row);
        out.rows.emplace_back(last_tx, row);
    }
}

// Groups a table's rows by transaction, keeping package order within each.
void index_rows(const TableRead& read, size_t ntx, std::vector<std::uint32_t>& first, std::vector<Row>& rows) {
    first.assign(ntx + 1, 0);
    for (const auto& [tx, row] : read.rows) ++first[tx + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    rows.resize(read.rows.size());
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (const auto& [tx, row] : read.rows) rows[next[tx]++] = row;
}

}  // namespace

TxRows PackageData::rows_of(std::uint32_t tx) const {
    TxRows out;
    Rows* dest[3] = {&out.dzialki, &out.budynki, &out.lokale};
    for (size_t t = 0; t < 3; ++t) {
        if (first[t].empty()) continue;
        dest[t]->assign(rows[t].begin() + first[t][tx], rows[t].begin() + first[t][tx + 1]);
    }
    return out;
}

AuditRow PackageData::audit_row(std::uint32_t tx) const {
    const auto& c = cp.counts[tx];
    std::string key(GROUP_KEYS[cp.group[tx]]);
    std::string label(group_label(key));
    return AuditRow{cp.txids[tx], c[0] > 0 ? "tak" : "nie", c[1] > 0 ? "tak" : "nie", c[2] > 0 ? "tak" : "nie",
                    c[0], c[1], c[2], std::move(key), std::move(label)};
}

std::string PackageData::date_text(std::uint32_t tx) const {
    for (size_t t = 0; t < 3; ++t) {
        if (first[t].empty()) continue;
        for (std::uint32_t i = first[t][tx]; i < first[t][tx + 1]; ++i) {
            Value v = rows[t][i].get(Col::dok_data);
            if (is_nothing(v)) continue;
            if (auto* s = std::get_if<std::string_view>(&v); s && s->empty()) continue;
            return format_date_text(v);
        }
    }
    return {};
}

PackageData read_package(const std::string& source_path, const places::HttpGet& http) {
    ensure_valid_input(source_path);
    PackageData data;
    data.gmina_lookup = load_local_gmina_database();
    data.cp = split_engine::classify(source_path);
    const size_t ntx = data.cp.txids.size();
    data.order.resize(ntx);
    std::iota(data.order.begin(), data.order.end(), 0u);
    std::sort(data.order.begin(), data.order.end(),
              [&](auto a, auto b) { return data.cp.txids[a] < data.cp.txids[b]; });

    std::set<std::string> precincts;
    GroundUnitDetector unit;
    {
        sql::Db db(source_path, sql::Db::Mode::ReadOnly);
        for (size_t t = 0; t < TRANSACTION_TABLES.size(); ++t) {
            if (!table_exists(db, std::string(TRANSACTION_TABLES[t]))) continue;
            TableRead read;
            read_table(db, t, data, precincts, unit, read);
            index_rows(read, ntx, data.first[t], data.rows[t]);
        }
    }
    data.values_in_m2 = unit.values_in_m2();
    data.obreb_lookup =
        places::resolve_obreb_names(std::vector<std::string>(precincts.begin(), precincts.end()), http);
    return data;
}

}  // namespace meridora::txexport
