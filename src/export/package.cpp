#include "export/package.hpp"

#include "core/platform.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/memory.hpp"
#include "core/folders.hpp"
#include "core/read_lock.hpp"
#include "core/sqlite.hpp"
#include "core/stop_point.hpp"
#include "core/tx_values.hpp"
#include "core/txid_index.hpp"
#include "export/areas.hpp"
#include "export/cells.hpp"
#include "export/geometry.hpp"
#include "export/read_ahead.hpp"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cassert>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>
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
    // Per row, the order of its version (NO_VERSION without one): the version decides only
    // which rows are kept, so its text is never packed into the row.
    std::vector<std::int64_t> versions;
    // Read for identifiers only: each transaction met (in the arena) with the newest version of its rows.
    std::vector<std::pair<std::string_view, std::int64_t>> ids;
    std::int64_t defective_geometries = 0;  // outlines mended or unreadable
    // Where only listed transactions' rows are read: per row, its transaction's number in the
    // group filter's list.
    std::vector<std::uint32_t> listed;
    // Where the other transactions' rows are read: per row, whether its transaction was listed
    // (the row then comes from a version newer than every listed row's).
    std::vector<bool> newer_than_listed;
    // Of a table that decides a group's membership: the hash of each identifier in `ids`, or
    // of each run of rows of one transaction, worked out while the text is at hand.
    std::vector<std::uint64_t> run_hashes;
    // Rows set aside (their Row empty): by their index in `rows`, the row number to read them
    // again by, should their transaction be wanted after all.
    std::vector<std::pair<std::uint32_t, std::int64_t>> set_aside;
    std::string read_again_sql;  // one row by its row number, the columns as above
    std::vector<Col> cols;       // the columns packed, in the statement's order after the identifier
};

// Reads one table's rows in package order, packing only the export's columns.
// A stretch of a table by row number (all of it when `rowid` is empty).
struct RowRange {
    std::string rowid;  // a name that means the row number in this table
    std::int64_t first = 0, last = 0;
};

// How many row numbers past the first the table's range reaches.
std::uint64_t span_of(const RowRange& r) {
    return static_cast<std::uint64_t>(r.last) - static_cast<std::uint64_t>(r.first);
}

// How a table is read when only one group's transactions are wanted.
enum class Pass {
    all,          // every row in full
    identifiers,  // only the transaction identifiers, to decide membership
    filtered,     // in full, only the rows of the group's possible transactions
};

// The transactions of the tables read for their identifiers (or, for premises, in full).
struct GroupFilter {
    // Each listed transaction with the newest version of its rows in the deciding tables:
    // a flat table, since every row of the filtered tables is looked up in it.
    split_engine::TxidIndex listed;
    std::vector<std::int64_t> versions;  // by the number `listed` gives
    bool keep_listed = false;  // keep the rows of listed transactions, else the others'
    // A few bits of each listed identifier's hash, set in a table small enough to stay in
    // the cache: a clear bit tells "not listed" without a trip to `listed`, the answer for
    // most rows of the filtered tables.
    std::vector<std::uint64_t> seen;
    unsigned seen_shift = 64;
    // Of a built-up land read: the transactions of the building rows read, known before the
    // parcels are read (their texts in the building readers' arenas).
    split_engine::TxidIndex with_buildings;

    std::uint32_t list(std::string_view txid, std::uint64_t h, std::int64_t version) {
        const std::uint64_t m = mixed(h);
        seen[word_of(m)] |= bits_of(m);
        // The identifiers' texts lie in the readers' arenas, which live as long as the package's data.
        const std::uint32_t n = listed.insert(txid, h, true);
        if (n == versions.size()) versions.push_back(version);
        else versions[n] = std::max(versions[n], version);
        return n;
    }
    static std::uint64_t mixed(std::uint64_t h) { return h * 0x9E3779B97F4A7C15u; }
    static std::uint64_t bits_of(std::uint64_t m) {
        return std::uint64_t{1} << (m & 63) | std::uint64_t{1} << (m >> 6 & 63);
    }
    // Room for `n` transactions.
    void reserve(std::size_t n) {
        listed.reserve(n);
        versions.reserve(n);
        std::size_t words = 1;
        while (words * 64 < 8 * n)  // at least eight bits per listed identifier
            words *= 2;
        seen.assign(words, 0);
        seen_shift = 64 - static_cast<unsigned>(std::countr_zero(words));
    }
    std::size_t word_of(std::uint64_t m) const {
        return seen_shift == 64 ? 0 : static_cast<std::size_t>(m >> seen_shift);
    }
    // The number of `txid` (whose hash is `h`) in `listed`, if listed.
    std::optional<std::uint32_t> listed_number(std::string_view txid, std::uint64_t h) const {
        const std::uint64_t m = mixed(h), bits = bits_of(m);
        if (seen.empty() || (seen[word_of(m)] & bits) != bits) return std::nullopt;
        return listed.find(txid, h);
    }
    // Whether a row of the listed transaction `n` (none: not listed) with `version` may
    // belong to the wanted group. A row newer than every row that listed its transaction
    // comes from a version in which the deciding tables have no rows.
    bool keep(std::optional<std::uint32_t> n, std::int64_t version) const {
        if (!n) return !keep_listed;
        return keep_listed || version > versions[*n];
    }
};

std::int64_t version_of(sqlite3_value* v) {
    if (sqlite3_value_type(v) != SQLITE_TEXT) return split_engine::NO_VERSION;
    return split_engine::version_key(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                                      static_cast<std::size_t>(sqlite3_value_bytes(v))));
}

// A column of the current row, taken once as a value: the value's own accessors need no
// further trips through the connection's lock that each column accessor takes.
Value value_of(sqlite3_value* v);
Value value_of(const sql::Stmt& st, int c) {
    return value_of(sqlite3_column_value(st.handle(), c));
}

Value value_of(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_value_int64(v));
        case SQLITE_FLOAT:
            return sqlite3_value_double(v);
        case SQLITE_TEXT:
            return std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                    static_cast<std::size_t>(sqlite3_value_bytes(v)));
        case SQLITE_BLOB: {
            const void* p = sqlite3_value_blob(v);
            return Blob{std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v)))};
        }
        default:
            return {};
    }
}

// Whether the workbook reads a column; the items' own prices only price parts of deals in the analysis.
bool in_the_workbook(Col col) {
    return col != Col::dzi_cena_brutto && col != Col::bud_cena_brutto && col != Col::lok_cena_brutto;
}

constexpr std::uint32_t NOT_LISTED = 0xFFFFFFFFu;

struct FilterCall {
    const GroupFilter* filter = nullptr;
    GroundUnitDetector* unit = nullptr;
    // The rows of one transaction usually follow each other: the last judgement is asked again.
    std::string last_txid;
    std::int64_t last_version = 0;
    bool last_keep = false, judged = false;
    std::uint32_t last_listed = NOT_LISTED;  // the listed number of the row judged last
};

// meridora_group_row(txid, version, ground values...): whether the row is read; a row
// left in SQLite still has its ground-area values counted, by their form, for
// the package's unit.
void group_row_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto* call = static_cast<FilterCall*>(sqlite3_user_data(ctx));
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {  // skipped by the reader in any case
        sqlite3_result_int(ctx, 0);
        return;
    }
    const std::string_view txid(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                                static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    const std::int64_t version = version_of(argv[1]);
    if (!call->judged || version != call->last_version || txid != call->last_txid) {
        const auto n = call->filter->listed_number(txid, split_engine::TxidIndex::hash(txid));
        call->last_keep = call->filter->keep(n, version);
        call->last_listed = n ? *n : NOT_LISTED;
        call->last_txid.assign(txid);
        call->last_version = version;
        call->judged = true;
    }
    const bool keep = call->last_keep;
    if (!keep)
        for (int i = 2; i < argc; ++i)
            call->unit->add(value_of(argv[i]));
    sqlite3_result_int(ctx, keep ? 1 : 0);
}

// What packing a row met besides its values.
struct PackedExtras {
    std::int64_t version = split_engine::NO_VERSION;
    std::int64_t defective_geometries = 0;
    std::set<std::string>* precincts = nullptr;  // none: precincts are not collected
    std::string last_precinct;
};

// Packs the current row of `st`, whose columns from the second on are `cols`, into `arena`.
Row pack_row(const sql::Stmt& st, const std::vector<Col>& cols, RowArena& arena, PackedExtras& extras) {
    arena.begin_row();
    for (size_t i = 0; i < cols.size(); ++i) {
        int c = static_cast<int>(i) + 1;
        Value v = value_of(st, c);
        if (cols[i] == Col::tran_wersja_id) {
            if (auto* text = std::get_if<std::string_view>(&v)) extras.version = split_engine::version_key(*text);
            continue;
        }
        if (cols[i] == Col::geometry) {
            MeasuredArea m;
            if (auto* b = std::get_if<Blob>(&v)) {
                const BlobArea a = measure_gpkg_blob(b->bytes);
                m.area = a.area;
                m.repaired = a.state == GeometryState::repaired;
                // Kept with the row: only that item loses its map area, and is counted.
                if (a.state == GeometryState::unreadable) m.error = UNREADABLE_GEOMETRY;
                extras.defective_geometries += a.state != GeometryState::sound;
            }
            v = m;
        } else if (extras.precincts && (cols[i] == Col::dzi_id_dzialki || cols[i] == Col::bud_id_budynku ||
                                        cols[i] == Col::lok_id_lokalu)) {
            if (!is_nothing(v)) {
                std::string id = places::extract_obreb_identifier(trimmed_text(v));
                // Neighbouring rows often lie in one precinct: no set look-up for those.
                if (!id.empty() && id != extras.last_precinct) {
                    extras.last_precinct = id;
                    extras.precincts->insert(std::move(id));
                }
            }
        }
        arena.put(cols[i], v);
    }
    return arena.end_row();
}

void read_table(sql::Db& db, size_t t, const RowRange& range, const ReadOptions& options, Pass pass,
                const GroupFilter& filter, RowArena& arena, std::set<std::string>& precincts,
                GroundUnitDetector& unit, TableRead& out) {
    const std::string_view table = TRANSACTION_TABLES[t];
    std::vector<std::pair<Col, std::string>> wanted;
    for (const auto& name : table_columns(db, table)) {
        auto col = column_from_name(name);
        // Outlines are measured for buildings (map areas) and parcels (their area unit); premises' never.
        if (!col || (*col == Col::geometry && t == 2)) continue;
        if (options.columns.empty() ? !in_the_workbook(*col)
                                    : std::find(options.columns.begin(), options.columns.end(), *col) ==
                                          options.columns.end())
            continue;
        if (std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == *col; }) !=
            wanted.end())
            continue;
        wanted.emplace_back(*col, name);
    }
    // Selected in column order, so that rows are packed in the order Row::get expects.
    std::sort(wanted.begin(), wanted.end());
    // What the ground-area unit is judged on, as GroundUnitDetector takes it from a row.
    std::string ground_args;
    for (const auto& [col, name] : wanted)
        if (col == Col::nier_pow_gruntu || (t == 0 && col == Col::dzi_pow_ewid))
            ground_args += ", " + sql::quote_ident(name);
    const std::string in_range = range.rowid.empty() ? std::string() : " WHERE " + range.rowid + " BETWEEN ? AND ?";
    // The row's version, for the group filter: only where one was asked for and the table has it.
    std::string version_arg = "NULL";
    for (const auto& [col, name] : wanted)
        if (col == Col::tran_wersja_id) version_arg = sql::quote_ident(name);

    if (pass == Pass::identifiers) {
        auto st = db.prepare("SELECT " + txid_sql(table) + ", " + version_arg + ground_args + " FROM " +
                             sql::quote_ident(table) + " NOT INDEXED" + in_range);
        if (!range.rowid.empty()) {
            st.bind(1, range.first);
            st.bind(2, range.last);
        }
        std::string_view last;
        while (st.step()) {
            if (st.is_null(0)) continue;
            const std::string_view txid = st.column_text_view(0);
            const std::int64_t version = version_of(sqlite3_column_value(st.handle(), 1));
            if (out.ids.empty() || txid != last) {
                last = arena.add_text(txid);
                out.ids.emplace_back(last, version);
                out.run_hashes.push_back(split_engine::TxidIndex::hash(txid));
            } else {
                out.ids.back().second = std::max(out.ids.back().second, version);
            }
            for (int c = 2; c < st.column_count(); ++c)
                unit.add(value_of(st, c));
        }
        return;
    }

    // The rows of listed transactions only: each row's transaction is the list's, its text
    // already at hand there.
    const bool by_list = pass == Pass::filtered && filter.keep_listed;
    std::vector<Col> cols;
    std::string select = "SELECT " + (by_list ? std::string("0") : txid_sql(table));
    for (const auto& [col, name] : wanted) {
        cols.push_back(col);
        select += ", " + sql::quote_ident(name);
    }
    // The classification's one input besides the identifiers, read with the rows. Of the
    // listed transactions' parcels it decides nothing wanted: the group of a transaction
    // with premises is theirs whatever its land, and the rest are left out in any case.
    const bool parcels = t == 0;
    const int built_use_col = static_cast<int>(cols.size()) + 1;
    if (parcels) select += by_list ? std::string(", 0") : ", " + split_engine::built_use_sql();
    // A land group's parcels: a run of one transaction's rows whose land uses say the other
    // land group (for built-up land, no built-up land use among them and no buildings in its
    // transaction; for undeveloped land, one) most likely belongs to it, and is set aside once
    // the run ends, its room in the arena used again. Its rows are read again by row number
    // should the classification give their transaction the group after all.
    const bool set_aside = pass == Pass::filtered && !filter.keep_listed && parcels && options.group &&
                           *options.group < 2 && !range.rowid.empty();
    const int rowid_col = built_use_col + 1;
    if (set_aside) {
        select += ", " + range.rowid;
        out.read_again_sql = select + " FROM " + sql::quote_ident(table) + " WHERE " + range.rowid + " = ?";
        out.cols = cols;
    }
    select += " FROM " + sql::quote_ident(table) + " NOT INDEXED" + in_range;
    FilterCall call;
    call.filter = &filter;
    call.unit = &unit;
    if (pass == Pass::filtered) {
        // Judged in SQL, so that rows left out are never taken apart into columns.
        if (sqlite3_create_function_v2(db.handle(), "meridora_group_row", -1, SQLITE_UTF8, &call,
                                       group_row_function, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw sql::Error(sqlite3_errmsg(db.handle()));
        // Where the listed transactions' rows are kept whatever their version, no version is read for it.
        select += (in_range.empty() ? " WHERE " : " AND ") + std::string("meridora_group_row(") + txid_sql(table) +
                  ", " + (filter.keep_listed ? std::string("NULL") : version_arg) + ground_args + ")";
    }

    auto st = db.prepare(select);
    if (!range.rowid.empty()) {
        st.bind(1, range.first);
        st.bind(2, range.last);
    }
    if (pass == Pass::all && !range.rowid.empty()) {
        // A stretch holds at most one row per row number, and usually about that many: no
        // growing and copying on the way.
        const std::size_t at_most = static_cast<std::size_t>(std::min<std::uint64_t>(span_of(range), 1u << 18)) + 1;
        out.rows.reserve(at_most);
        out.versions.reserve(at_most);
        if (parcels) out.built_use.reserve(at_most);
    }
    std::string_view last_txid;
    bool have_last = false;
    PackedExtras extras;
    if (options.precinct_names) extras.precincts = &precincts;
    const bool lists = options.group && pass != Pass::filtered;  // a group filter is made of these rows
    std::size_t run_from = 0;  // the run's first row in out.rows
    RowArena::Mark run_mark;   // the arena's end before the run's rows
    bool run_built = false;    // a row of the run has a built-up land use
    std::vector<std::int64_t> run_rowids;
    const auto end_run = [&] {
        if (!set_aside || run_built == (options.group == 1) || run_from == out.rows.size()) return;
        if (filter.with_buildings.find(last_txid)) return;  // built-up land, by its buildings
        arena.rewind(run_mark);
        for (std::size_t k = run_from; k < out.rows.size(); ++k) {
            out.rows[k].second = Row();
            out.set_aside.emplace_back(static_cast<std::uint32_t>(k), run_rowids[k - run_from]);
        }
    };
    while (st.step()) {
        if (by_list) {
            last_txid = filter.listed.key(call.last_listed);
        } else if (st.is_null(0)) {
            continue;  // neither an identifier nor a gid: no transaction to belong to
        } else if (const std::string_view txid = st.column_text_view(0); !have_last || txid != last_txid) {
            // Rows of one transaction usually follow each other: keep one copy of the text.
            end_run();
            last_txid = arena.add_text(txid);
            have_last = true;
            if (lists) out.run_hashes.push_back(split_engine::TxidIndex::hash(txid));
            run_from = out.rows.size();
            run_mark = arena.mark();
            run_built = false;
            run_rowids.clear();
        }
        extras.version = split_engine::NO_VERSION;
        Row row = pack_row(st, cols, arena, extras);
        // Without a ground-area column read, a row has nothing to tell of the unit.
        if (!ground_args.empty()) {
            if (t == 0)
                unit.add_parcel(row);
            else
                unit.add_other(row);
        }
        out.rows.emplace_back(last_txid, row);
        out.versions.push_back(extras.version);
        if (pass == Pass::filtered) {
            if (filter.keep_listed) out.listed.push_back(call.last_listed);
            else out.newer_than_listed.push_back(call.last_listed != NOT_LISTED);
        }
        if (parcels) {
            const bool built = st.column_int64(built_use_col) != 0;
            out.built_use.push_back(built);
            run_built = run_built || built;
        }
        if (set_aside) run_rowids.push_back(st.column_int64(rowid_col));
    }
    end_run();
    out.defective_geometries += extras.defective_geometries;
}

// Reads again, under the same moment of the package, the rows `read` set aside whose
// transaction `wanted(i)` says, into its arena; their values were counted when first read.
template <class Wanted>
void read_set_aside(sql::Db& db, TableRead& read, RowArena& arena, const Wanted& wanted) {
    std::optional<sql::Stmt> st;
    PackedExtras extras;
    for (const auto& [i, rowid] : read.set_aside) {
        if (!wanted(i)) continue;
        if (!st) st.emplace(db.prepare(read.read_again_sql));
        st->reset();
        st->bind(1, rowid);
        if (!st->step()) throw sql::Error("wiersz zniknął z pliku w trakcie odczytu");
        read.rows[i].second = pack_row(*st, read.cols, arena, extras);
    }
    let_go(read.set_aside);
}

// Groups a table's rows by transaction, keeping package order within each:
// the table's stretches in order, each with the transaction of every row.
// Rows `leave_out(tx, version)` tells of are left out.
template <class Leave>
void index_rows(const std::vector<std::pair<const TableRead*, const std::vector<std::uint32_t>*>>& parts,
                size_t ntx, Leave leave_out, std::vector<std::uint32_t>& first, std::vector<Row>& rows) {
    first.assign(ntx + 1, 0);
    for (const auto& [read, tx_of] : parts)
        for (size_t i = 0; i < read->rows.size(); ++i)
            if (!leave_out((*tx_of)[i], read->versions[i])) ++first[(*tx_of)[i] + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    rows.resize(first[ntx]);
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (const auto& [read, tx_of] : parts)
        for (size_t i = 0; i < read->rows.size(); ++i)
            if (!leave_out((*tx_of)[i], read->versions[i])) rows[next[(*tx_of)[i]]++] = read->rows[i].second;
}

// The row numbers of a table, with a name for them that no column hides;
// no name (read the table whole) where it has none to offer.
RowRange row_numbers(sql::Db& db, std::string_view table) {
    RowRange r;
    std::vector<std::string> cols = table_columns(db, table);
    for (std::string name : {"_rowid_", "rowid", "oid"}) {
        bool hidden = std::any_of(cols.begin(), cols.end(), [&](const std::string& c) {
            return c.size() == name.size() &&
                   std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) == b;
                   });
        });
        if (hidden) continue;
        try {
            // Two statements: SQLite finds a lone min() or max() at the end of the table's tree,
            // both in one statement would scan it.
            auto low = db.prepare("SELECT min(" + name + ") FROM " + sql::quote_ident(table));
            auto high = db.prepare("SELECT max(" + name + ") FROM " + sql::quote_ident(table));
            if (low.step() && !low.is_null(0) && high.step() && !high.is_null(0)) {
                r.rowid = name;
                r.first = low.column_int64(0);
                r.last = high.column_int64(0);
            }
        } catch (const sql::Error&) {
            // A table without row numbers is read whole.
        }
        break;
    }
    return r;
}

// Runs work(0) .. work(count - 1) on up to `threads` threads; rethrows the first failure.
template <class Work>
void in_parallel(std::size_t count, unsigned threads, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> errors(count);
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < std::min<std::size_t>(threads, count); ++i)
            helpers.emplace_back(worker);
        worker();
    }
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
}

// Transaction numbers 0 .. ntx - 1 by ascending txid (byte order), `key(tx)` giving each one's.
template <class Key>
std::vector<std::uint32_t> order_by_txid(std::size_t ntx, const Key& key) {
    // Sorted on the first eight bytes packed into one number, the texts
    // themselves only for ties: the same order, with far fewer trips to the texts.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(ntx);
    for (std::uint32_t i = 0; i < ntx; ++i) {
        const std::string_view id = key(i);
        std::uint64_t prefix = 0;
        for (size_t b = 0; b < 8; ++b)
            prefix = prefix << 8 | (b < id.size() ? static_cast<unsigned char>(id[b]) : 0u);
        keyed[i] = {prefix, i};
    }
    const auto less = [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return key(a.second) < key(b.second);
    };
    // First spread by the sixteen bits after what all prefixes share, each bucket then
    // sorted on its own, small enough to stay in the cache.
    std::uint64_t differ = 0;
    for (const auto& k : keyed)
        differ |= k.first ^ keyed.front().first;
    if (differ == 0) {
        std::sort(keyed.begin(), keyed.end(), less);
    } else {
        const int top = 63 - std::countl_zero(differ);  // the highest bit some prefixes differ in
        const int shift = std::max(0, top - 15);
        auto bucket = [&](std::uint64_t prefix) { return static_cast<std::size_t>(prefix >> shift & 0xFFFF); };
        std::vector<std::uint32_t> start(0x10001, 0);
        for (const auto& k : keyed)
            ++start[bucket(k.first) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        std::vector<std::pair<std::uint64_t, std::uint32_t>> spread(ntx);
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (const auto& k : keyed)
            spread[next[bucket(k.first)]++] = k;
        for (std::size_t b = 0; b < 0x10000; ++b)
            std::sort(spread.begin() + start[b], spread.begin() + start[b + 1], less);
        keyed = std::move(spread);
    }
    std::vector<std::uint32_t> order(ntx);
    for (size_t i = 0; i < ntx; ++i)
        order[i] = keyed[i].second;
    assert(std::is_sorted(order.begin(), order.end(), [&](auto a, auto b) { return key(a) < key(b); }));
    return order;
}

// data.order, of the transactions of `group` only where one is wanted: the others have no rows.
void order_group(PackageData& data, std::optional<std::uint8_t> group) {
    const auto& txids = data.cp.txids;
    if (!group) {
        data.order = order_by_txid(txids.size(), [&](std::uint32_t tx) { return txids[tx]; });
        return;
    }
    std::vector<std::uint32_t> members;
    for (std::uint32_t tx = 0; tx < txids.size(); ++tx)
        if (data.cp.group[tx] == *group) members.push_back(tx);
    data.order = order_by_txid(members.size(), [&](std::uint32_t i) { return txids[members[i]]; });
    for (std::uint32_t& i : data.order)
        i = members[i];
}

// The dates of transactions [begin, end) from their rows, already grouped, of the newest
// version only: the date of a transaction's first row with a readable date, in table then
// package order. A row without a readable date does not date its transaction (the
// statistics' rule), yet what its date showed is noted.
void date_transactions(PackageData& data, std::size_t begin, std::size_t end, const DateLimits& limits) {
    for (std::size_t tx = begin; tx < end; ++tx) {
        for (size_t t = 0; t < 3; ++t) {
            if (data.first[t].empty()) continue;
            std::uint32_t i = data.first[t][tx];
            for (; i < data.first[t][tx + 1]; ++i) {
                Value v = data.rows[t][i].get(Col::dok_data);
                auto* stored = std::get_if<std::string_view>(&v);
                if (!stored) continue;
                DeedDate deed = transaction_date(*stored, limits);
                data.date_notes[tx] |= date_note(deed);
                if (!deed.date) continue;
                data.dates[tx] = std::move(*deed.date);
                break;
            }
            if (i < data.first[t][tx + 1]) break;
        }
    }
}

// Whether read row `i` begins a run of rows of one transaction: a run shares one copy of
// its identifier in the arena.
bool starts_run(const std::vector<std::pair<std::string_view, Row>>& rows, std::size_t i) {
    return i == 0 || rows[i].first.data() != rows[i - 1].first.data() ||
           rows[i].first.size() != rows[i - 1].first.size();
}

// Lists the transactions of the deciding tables' rows in `filter`, each run of rows of one
// transaction once. Where the listed transactions' rows are the ones kept, each row also
// learns its transaction's number in the list.
template <class Job>
void list_transactions(const std::vector<Job*>& deciding, GroupFilter& filter) {
    std::size_t runs = 0;
    for (const Job* job : deciding)
        runs += job->read.run_hashes.size();
    filter.reserve(runs);  // no growing on the way
    // Each run's slot is asked for a few runs ahead, so that it is on its way from memory when its turn comes.
    constexpr std::size_t AHEAD = 16;
    for (Job* job : deciding) {
        const TableRead& read = job->read;
        const auto& hashes = read.run_hashes;
        for (size_t k = 0; k < read.ids.size(); ++k) {
            if (k + AHEAD < hashes.size()) filter.listed.prefetch(hashes[k + AHEAD]);
            filter.list(read.ids[k].first, hashes[k], read.ids[k].second);
        }
        if (filter.keep_listed) job->read.listed.resize(read.rows.size());
        std::uint32_t n = 0;
        for (size_t i = 0, r = 0; i < read.rows.size(); ++i) {
            if (starts_run(read.rows, i)) {
                if (r + AHEAD < hashes.size()) filter.listed.prefetch(hashes[r + AHEAD]);
                n = filter.list(read.rows[i].first, hashes.at(r++), read.versions[i]);
            } else {
                filter.versions[n] = std::max(filter.versions[n], read.versions[i]);
            }
            if (filter.keep_listed) job->read.listed[i] = n;
        }
        // Listed: the filter keeps the texts (in the arena), not these lists.
        let_go(job->read.ids);
        let_go(job->read.run_hashes);
    }
}

// Lists in `filter` the transactions of the building rows the jobs read.
template <class Job>
void list_buildings(const std::vector<Job*>& jobs, GroupFilter& filter) {
    std::size_t runs = 0;
    for (const Job* job : jobs)
        for (size_t i = 0; i < job->read.rows.size(); ++i)
            runs += starts_run(job->read.rows, i);
    filter.with_buildings.reserve(runs);
    for (const Job* job : jobs)
        for (size_t i = 0; i < job->read.rows.size(); ++i)
            if (starts_run(job->read.rows, i)) {
                const std::string_view txid = job->read.rows[i].first;
                filter.with_buildings.insert(txid, split_engine::TxidIndex::hash(txid), true);
            }
}

}  // namespace

TxRows PackageData::rows_of(std::uint32_t tx) const {
    TxRows out;
    rows_of(tx, out);
    return out;
}

void PackageData::rows_of(std::uint32_t tx, TxRows& out) const {
    Rows* dest[3] = {&out.dzialki, &out.budynki, &out.lokale};
    for (size_t t = 0; t < 3; ++t) {
        if (first[t].empty()) {
            dest[t]->clear();
            continue;
        }
        dest[t]->assign(rows[t].begin() + first[t][tx], rows[t].begin() + first[t][tx + 1]);
    }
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
                    std::move(label),
                    cp.notes[tx]};
}

namespace {
PackageData read_package_rows(const std::string& source_path, const places::HttpGet& http,
                              const ProgressFn& progress, const ReadOptions& options);
}  // namespace

PackageData read_package(const std::string& source_path, const places::HttpGet& http,
                         const ProgressFn& progress, const ReadOptions& options) {
    try {
        return read_package_rows(source_path, http, progress, options);
    } catch (const sql::Error& e) {
        throw std::runtime_error(package_error_text(path_from_text(source_path), e));
    }
}

namespace {

PackageData read_package_rows(const std::string& source_path, const places::HttpGet& http,
                              const ProgressFn& progress, const ReadOptions& options) {
    ensure_valid_input(source_path);
    if (progress) progress(READING_STAGE, 0, 0);
    PackageData data;
    data.gmina_lookup = load_local_gmina_database();

    // The tables are cut into stretches of row numbers, read side by side on
    // one connection per core, and put back together in order.
    struct ReadJob {
        size_t table = 0;
        Pass pass = Pass::all;
        RowRange range;
        RowArena arena;
        TableRead read;
        std::set<std::string> precincts;
        GroundUnitDetector unit;
        std::exception_ptr error;
    };
    // One moment of the package for every connection below. With a
    // write-ahead log only this connection sees it, so it reads everything.
    std::optional<PackageReadLock> moment(std::in_place, path_from_text(source_path));
    stop_point(STOP_PACKAGE_MOMENT);
    const bool one_connection = moment->write_ahead_log();
    // What follows the read works on every usable core in any case.
    const unsigned work_threads = std::clamp(platform::usable_cores(), 1u, 8u);
    const unsigned threads = one_connection ? 1u : work_threads;
    // The tables are cut as for the machine's cores even where fewer are usable:
    // fewer, longer stretches would leave a reader idle at the end of each phase.
    const unsigned cut_for = one_connection ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // With one group wanted, the tables that decide membership go first: premises
    // (a transaction with any is premises), then buildings for the land groups.
    std::array<Pass, 3> pass{Pass::all, Pass::all, Pass::all};
    GroupFilter filter;
    if (options.group) {
        switch (*options.group) {
            case 2:
                pass = {Pass::filtered, Pass::filtered, Pass::all};
                filter.keep_listed = true;
                break;
            case 1:
                pass = {Pass::filtered, Pass::filtered, Pass::identifiers};
                break;
            default:
                pass = {Pass::filtered, Pass::identifiers, Pass::identifiers};
                break;
        }
    }
    std::vector<std::unique_ptr<ReadJob>> jobs;
    {
        sql::Db& db = moment->db();
        std::array<std::optional<RowRange>, 3> whole;  // present tables and their row numbers
        double all_rows = 0;
        for (size_t t = 0; t < 3; ++t) {
            if (!table_exists(db, std::string(TRANSACTION_TABLES[t]))) continue;
            data.cp.present[t] = true;
            whole[t] = row_numbers(db, TRANSACTION_TABLES[t]);
            if (!whole[t]->rowid.empty()) all_rows += span_of(*whole[t]) + 1.0;
        }
        // A few stretches per thread even out tables of different sizes.
        const auto stretch = static_cast<std::uint64_t>(std::max(20000.0, std::ceil(all_rows / (4.0 * cut_for))));
        for (size_t t = 0; t < 3; ++t) {
            if (!whole[t]) continue;
            const RowRange& w = *whole[t];
            if (w.rowid.empty()) {
                jobs.push_back(std::make_unique<ReadJob>());
                jobs.back()->table = t;
                jobs.back()->pass = pass[t];
                continue;
            }
            // Offsets from the first row number, in unsigned arithmetic: row numbers may span all of int64.
            const std::uint64_t span = span_of(w);
            for (std::uint64_t off = 0;;) {
                const std::uint64_t end = span - off < stretch ? span : off + stretch - 1;
                auto job = std::make_unique<ReadJob>();
                job->table = t;
                job->pass = pass[t];
                job->range.rowid = w.rowid;
                job->range.first = static_cast<std::int64_t>(static_cast<std::uint64_t>(w.first) + off);
                job->range.last = static_cast<std::int64_t>(static_cast<std::uint64_t>(w.first) + end);
                jobs.push_back(std::move(job));
                if (end == span) break;
                off = end + 1;
            }
        }
    }
    // The premises group's read goes through every page of the other tables in order.
    const char* layer = options.group == 2 ? read_ahead_vfs() : nullptr;
    // The jobs of one phase, side by side.
    std::mutex on_moment;  // a worker without a connection of its own reads on the moment's, one at a time
    auto run = [&](const std::vector<ReadJob*>& phase) {
        std::atomic<size_t> next{0};
        auto work = [&] {
            std::optional<sql::Db> own;
            bool tried = one_connection;
            for (size_t j = next++; j < phase.size(); j = next++) {
                ReadJob& job = *phase[j];
                try {
                    if (!tried) {
                        own = moment->another_connection(layer);
                        tried = true;
                    }
                    auto read = [&](sql::Db& db) {
                        read_table(db, job.table, job.range, options, job.pass, filter, job.arena, job.precincts,
                                   job.unit, job.read);
                    };
                    if (own) {
                        read(*own);
                    } else {
                        std::lock_guard lock(on_moment);
                        read(moment->db());
                    }
                } catch (...) {
                    job.error = std::current_exception();
                }
            }
        };
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < std::min<size_t>(threads, phase.size()); ++i)
            helpers.emplace_back(work);
        work();
        for (const auto* job : phase)
            if (job->error) std::rethrow_exception(job->error);
    };
    {
        // For built-up land the buildings go before the parcels: a parcel's transaction with
        // buildings is known to be built-up land when its rows are read.
        std::vector<ReadJob*> deciding, rest, parcels_last;
        for (auto& job : jobs) {
            if (job->pass != Pass::filtered) deciding.push_back(job.get());
            else if (options.group == 1 && job->table == 0) parcels_last.push_back(job.get());
            else rest.push_back(job.get());
        }
        run(deciding);
        if (!rest.empty() || !parcels_last.empty()) {
            list_transactions(deciding, filter);
            run(rest);
        }
        if (!parcels_last.empty()) {
            list_buildings(rest, filter);
            run(parcels_last);
        }
    }
    // Every row is read: writers may go on, unless rows set aside may be read again.
    if (std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->read.set_aside.empty(); }))
        moment.reset();

    // Classified from the rows just read, table by table in stored order, as the split does it.
    std::vector<std::vector<std::uint32_t>> tx_of(jobs.size());
    split_engine::Classifier classifier(data.cp, true);  // the identifiers' texts stay in the arenas
    // Where every row read carries its transaction's number in the filter's list, the list is
    // the transactions' index: only renumbered in the order the rows meet them.
    const bool numbered = filter.keep_listed && std::all_of(jobs.begin(), jobs.end(), [](const auto& job) {
        return job->read.listed.size() == job->read.rows.size();
    });
    std::vector<std::uint32_t> to;
    if (!filter.keep_listed) filter = {};  // what it decided is in the rows' lists: room for the classification
    if (numbered) {
        to.assign(filter.listed.size(), NOT_LISTED);
        std::uint32_t met = 0;
        for (const auto& job : jobs)
            for (const std::uint32_t n : job->read.listed)
                if (to[n] == NOT_LISTED) to[n] = met++;
        // Every listed transaction was listed from a row read; should one not be, the general way.
        if (met != to.size()) to.clear();
    }
    bool ordered = false;  // data.order made
    if (!to.empty()) {
        data.cp.index = std::move(filter.listed);
        data.cp.index.renumber(to);
        // The identifiers are known before their rows are classified: ordered meanwhile.
        in_parallel(2, work_threads, [&](std::size_t task) {
            if (task == 0) {
                data.order = order_by_txid(to.size(), [&](std::uint32_t tx) { return data.cp.index.key(tx); });
                return;
            }
            for (size_t j = 0; j < jobs.size(); ++j) {
                ReadJob& job = *jobs[j];
                tx_of[j].resize(job.read.rows.size());
                for (size_t i = 0; i < job.read.rows.size(); ++i) {
                    const std::uint32_t tx = to[job.read.listed[i]];
                    classifier.add_numbered(job.table, tx, job.table == 0 && job.read.built_use[i],
                                            job.read.versions[i]);
                    tx_of[j][i] = tx;
                }
                let_go(job.read.listed);
            }
        });
        ordered = true;
        let_go(to);
    } else {
        // At most one transaction per run of rows: room for that many, no growing on the way.
        std::size_t runs = 0;
        for (const auto& job : jobs)
            for (size_t i = 0; i < job->read.rows.size(); ++i)
                runs += starts_run(job->read.rows, i);
        data.cp.index.reserve(runs);
        classifier.reserve(runs);
        for (size_t j = 0; j < jobs.size(); ++j) {
            const ReadJob& job = *jobs[j];
            tx_of[j].resize(job.read.rows.size());
            for (size_t i = 0; i < job.read.rows.size(); ++i) {
                const std::uint32_t tx = classifier.add(job.table, job.read.rows[i].first,
                                                        job.table == 0 && job.read.built_use[i], job.read.versions[i]);
                tx_of[j][i] = tx;
                // The rows listed for their identifiers only were of an older version than this one.
                if (!job.read.newer_than_listed.empty() && job.read.newer_than_listed[i])
                    data.cp.notes[tx].add(TxNote::older_version);
            }
        }
    }
    classifier.finish();
    // Ordered before they were classified: the listed transactions that are not the group's go.
    if (ordered && options.group)
        std::erase_if(data.order, [&](std::uint32_t tx) { return data.cp.group[tx] != *options.group; });
    filter = {};  // its identifiers' copies are needed no more
    // Only the newest version describes a transaction; with one group wanted, only its
    // transactions are given rows.
    const auto left_out = [&](std::uint32_t tx, std::int64_t version) {
        return (options.group && data.cp.group[tx] != *options.group) ||
               (!data.cp.newest_version.empty() && data.cp.notes[tx].has(TxNote::older_version) &&
                version != data.cp.newest_version[tx]);
    };
    const size_t ntx = data.cp.txids.size();
    if (moment) {
        // The rows set aside whose transaction is the group's after all.
        for (size_t j = 0; j < jobs.size(); ++j) {
            TableRead& read = jobs[j]->read;
            read_set_aside(moment->db(), read, jobs[j]->arena,
                           [&](std::uint32_t i) { return !left_out(tx_of[j][i], read.versions[i]); });
        }
        moment.reset();
    }
    // The identifiers read only to decide membership were the filter's.
    for (auto& job : jobs)
        if (job->pass == Pass::identifiers) job->arena = RowArena();
    // Where many rows read belong to other groups' transactions (the undeveloped land deals a
    // built-up land read keeps until classified), each stretch's kept rows move into a new
    // arena and the old one goes: the identifiers first move into the index, the one thing
    // besides the rows that still points into them.
    bool compact = false;
    if (options.group && !ordered) {
        std::size_t all = 0, kept = 0;
        for (size_t j = 0; j < jobs.size(); ++j) {
            const TableRead& read = jobs[j]->read;
            for (size_t i = 0; i < read.rows.size(); ++i) {
                if (!read.rows[i].second.data()) continue;  // set aside, and left out
                ++all;
                kept += !left_out(tx_of[j][i], read.versions[i]);
            }
        }
        compact = 4 * kept <= 3 * all;
    }
    if (compact) {
        data.cp.index.own_keys();
        for (std::uint32_t tx = 0; tx < ntx; ++tx)
            data.cp.txids[tx] = data.cp.index.key(tx);
        in_parallel(jobs.size(), work_threads, [&](std::size_t j) {
            ReadJob& job = *jobs[j];
            RowArena kept;
            for (size_t i = 0; i < job.read.rows.size(); ++i) {
                Row& row = job.read.rows[i].second;
                if (!left_out(tx_of[j][i], job.read.versions[i])) row = kept.copy(row);
            }
            job.arena = std::move(kept);
        });
        give_back_free_memory();
    }
    // One table after another: side by side, the threads' own allocation pools raised the
    // process's peak memory by more than the little time it saved.
    for (size_t t = 0; t < 3; ++t) {
        if (!data.cp.present[t]) continue;
        std::vector<std::pair<const TableRead*, const std::vector<std::uint32_t>*>> parts;
        for (size_t j = 0; j < jobs.size(); ++j)
            if (jobs[j]->table == t) parts.emplace_back(&jobs[j]->read, &tx_of[j]);
        index_rows(parts, ntx, left_out, data.first[t], data.rows[t]);
        // The table's rows are in data.rows now: its read lists go before the next table's index.
        for (size_t j = 0; j < jobs.size(); ++j) {
            if (jobs[j]->table != t) continue;
            TableRead& read = jobs[j]->read;
            let_go(read.rows);
            let_go(read.versions);
            let_go(read.built_use);
            let_go(read.listed);
            let_go(read.newer_than_listed);
            let_go(tx_of[j]);
        }
        give_back_free_memory();
    }
    // The order by identifier (unless made), and the dates of stretches of transactions, side by side.
    data.dates.resize(ntx);
    data.date_notes.assign(ntx, 0);
    const DateLimits limits;
    const std::size_t date_parts = ntx == 0 ? 0 : std::min<std::size_t>(4 * work_threads, (ntx + 4095) / 4096);
    in_parallel(1 + date_parts, work_threads, [&](std::size_t task) {
        if (task == 0) {
            if (!ordered) order_group(data, options.group);
        } else {
            date_transactions(data, ntx * (task - 1) / date_parts, ntx * task / date_parts, limits);
        }
    });
    let_go(tx_of);
    std::set<std::string> precincts;
    GroundUnitDetector units;
    for (auto& job : jobs) {
        precincts.merge(job->precincts);
        units.merge(job->unit);
        data.defective_geometries += job->read.defective_geometries;
        job->read = {};
        data.arenas.push_back(std::move(job->arena));
    }
    data.values_in_m2 = units.values_in_m2();
    if (!options.precinct_names) return data;
    if (progress) progress(precinct_stage(precincts.size()), 0, 0);
    data.obreb_lookup =
        places::resolve_obreb_names(std::vector<std::string>(precincts.begin(), precincts.end()), http);
    return data;
}

}  // namespace

}  // namespace meridora::txexport
