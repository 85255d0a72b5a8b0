#include "export/package.hpp"

#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/sqlite.hpp"
#include "export/areas.hpp"
#include "export/cells.hpp"
#include "export/geometry.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <numeric>
#include <set>
#include <thread>

namespace meridora::txexport {

namespace {

constexpr const char* READING_STAGE = "Odczyt pliku GPKG";

std::string precinct_stage(std::size_t precincts) {
    return "Nazwy obrębów (" + format_int(static_cast<std::int64_t>(precincts)) + ")";
}

std::vector<std::string> table_columns(sql::Db& db, std::string_view table) {
    std::vector<std::string> cols;
    auto st = db.prepare("SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step())
        cols.push_back(st.column_text(0));
    return cols;
}

struct TableRead {
    bool present = false;
    std::vector<std::pair<std::string_view, Row>> rows;  // txid (in the arena), row
    std::vector<bool> built_use;                          // parcels: the land use marks built-up land
};

// Reads one table's rows in package order, packing only the export's columns.
void read_table(sql::Db& db, size_t t, RowArena& arena, std::set<std::string>& precincts,
                GroundUnitDetector& unit, TableRead& out) {
    const std::string_view table = TRANSACTION_TABLES[t];
    const bool buildings = t == 1;
    std::vector<std::pair<Col, std::string>> wanted;
    for (const auto& name : table_columns(db, table)) {
        auto col = column_from_name(name);
        // Outlines are measured only for buildings; other tables' geometry is never used.
        if (!col || (*col == Col::geometry && !buildings)) continue;
        if (std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == *col; }) !=
            wanted.end())
            continue;
        wanted.emplace_back(*col, name);
    }
    // Selected in column order, so that rows are packed in the order Row::get expects.
    std::sort(wanted.begin(), wanted.end());
    std::vector<Col> cols;
    std::string select = "SELECT " + txid_sql(table);
    for (const auto& [col, name] : wanted) {
        cols.push_back(col);
        select += ", " + sql::quote_ident(name);
    }
    // The classification's one input besides the identifiers, read with the rows.
    const bool parcels = t == 0;
    const int built_use_col = static_cast<int>(cols.size()) + 1;
    if (parcels) select += ", " + split_engine::built_use_sql();
    select += " FROM " + sql::quote_ident(table) + " NOT INDEXED";

    auto st = db.prepare(select);
    std::string_view last_txid;
    bool have_last = false;
    std::string error_text;
    while (st.step()) {
        if (st.is_null(0)) continue;  // neither an identifier nor a gid: no transaction to belong to
        std::string_view txid = st.column_text_view(0);
        // Rows of one transaction usually follow each other: keep one copy of the text.
        if (!have_last || txid != last_txid) {
            last_txid = arena.add_text(txid);
            have_last = true;
        }
        arena.begin_row();
        for (size_t i = 0; i < cols.size(); ++i) {
            int c = static_cast<int>(i) + 1;
            Value v;
            switch (st.column_type(c)) {
                case SQLITE_INTEGER:
                    v = st.column_int64(c);
                    break;
                case SQLITE_FLOAT:
                    v = st.column_double(c);
                    break;
                case SQLITE_TEXT:
                    v = st.column_text_view(c);
                    break;
                case SQLITE_BLOB:
                    v = Blob{st.column_blob(c)};
                    break;
                default:
                    break;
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
        out.rows.emplace_back(last_txid, row);
        if (parcels) out.built_use.push_back(st.column_int64(built_use_col) != 0);
    }
}

// Groups a table's rows by transaction (`tx_of` per row), keeping package order within each.
void index_rows(const TableRead& read, const std::vector<std::uint32_t>& tx_of, size_t ntx,
                std::vector<std::uint32_t>& first, std::vector<Row>& rows) {
    first.assign(ntx + 1, 0);
    for (auto tx : tx_of)
        ++first[tx + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    rows.resize(first[ntx]);
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (size_t i = 0; i < read.rows.size(); ++i)
        rows[next[tx_of[i]]++] = read.rows[i].second;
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
    return AuditRow{std::string(cp.txids[tx]),
                    c[0] > 0 ? "tak" : "nie",
                    c[1] > 0 ? "tak" : "nie",
                    c[2] > 0 ? "tak" : "nie",
                    c[0],
                    c[1],
                    c[2],
                    std::move(key),
                    std::move(label)};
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

PackageData read_package(const std::string& source_path, const places::HttpGet& http,
                         const ProgressFn& progress) {
    ensure_valid_input(source_path);
    if (progress) progress(READING_STAGE, 0, 0);
    PackageData data;
    data.gmina_lookup = load_local_gmina_database();

    // Parcels, the largest table, are read here; buildings and premises on a third connection.
    struct TableJob {
        TableRead read;
        std::set<std::string> precincts;
        GroundUnitDetector unit;
        std::exception_ptr error;
    };
    std::array<TableJob, 3> jobs;
    auto read_tables = [&](std::initializer_list<size_t> tables) {
        size_t current = *tables.begin();
        try {
            sql::Db db(source_path, sql::Db::Mode::ReadOnly);
            for (size_t t : tables) {
                current = t;
                if (!table_exists(db, std::string(TRANSACTION_TABLES[t]))) continue;
                jobs[t].read.present = true;
                read_table(db, t, data.arenas[t], jobs[t].precincts, jobs[t].unit, jobs[t].read);
            }
        } catch (...) {
            jobs[current].error = std::current_exception();
        }
    };
    std::thread others([&] { read_tables({1, 2}); });
    read_tables({0});
    others.join();
    for (const auto& job : jobs)
        if (job.error) std::rethrow_exception(job.error);

    // Classified from the rows just read, table by table as the split does it.
    std::array<std::vector<std::uint32_t>, 3> tx_of;
    split_engine::Classifier classifier(data.cp);
    for (size_t t = 0; t < 3; ++t) {
        const TableRead& read = jobs[t].read;
        data.cp.present[t] = read.present;
        tx_of[t].resize(read.rows.size());
        for (size_t i = 0; i < read.rows.size(); ++i)
            tx_of[t][i] = classifier.add(t, read.rows[i].first, t == 0 && read.built_use[i]);
    }
    classifier.finish();

    const size_t ntx = data.cp.txids.size();
    data.order.resize(ntx);
    std::iota(data.order.begin(), data.order.end(), 0u);
    std::sort(data.order.begin(), data.order.end(),
              [&](auto a, auto b) { return data.cp.txids[a] < data.cp.txids[b]; });
    for (size_t t = 0; t < 3; ++t) {
        if (!data.cp.present[t]) continue;
        index_rows(jobs[t].read, tx_of[t], ntx, data.first[t], data.rows[t]);
        jobs[t].read = {};
        tx_of[t] = {};
    }
    std::set<std::string> precincts;
    data.values_in_m2 = true;
    for (auto& job : jobs) {
        precincts.merge(job.precincts);
        data.values_in_m2 = data.values_in_m2 && job.unit.values_in_m2();
    }
    if (progress) progress(precinct_stage(precincts.size()), 0, 0);
    data.obreb_lookup =
        places::resolve_obreb_names(std::vector<std::string>(precincts.begin(), precincts.end()), http);
    return data;
}

}  // namespace meridora::txexport
