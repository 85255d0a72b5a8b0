#include "core/fresh_output.hpp"

#include "core/stop_point.hpp"

#include "core/rtree_pack.hpp"

#include "core/folders.hpp"
#include "core/groups.hpp"
#include "core/read_lock.hpp"
#include "core/safe_write.hpp"
#include "core/sqlite.hpp"
#include "core/stats.hpp"
#include "core/tx_values.hpp"
#include "core/first_error.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>
#include <thread>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace meridora::split_engine {

struct SchemaObject {
    std::string type, name, table, sql;
};

struct FreshPlan {
    std::int64_t page_size = 4096;
    std::int64_t auto_vacuum = 0;
    std::string encoding = "UTF-8";
    std::int64_t application_id = 0;
    std::int64_t user_version = 0;

    std::vector<SchemaObject> tables;  // catalogue order: replayed first
    std::set<std::string> filtered;    // transaction tables: kept rows only
    struct IndexCopy {
        std::string rtree, table, key;  // entries whose id is a kept row's key
    };
    std::vector<IndexCopy> filtered_rtrees;
    struct CountUpdate {
        std::string table, sql;  // the trigger's UPDATE, lowered by ?1 at once
    };
    std::vector<CountUpdate> count_updates;
    std::vector<SchemaObject> later;  // indexes, views, triggers: after the rows
    bool sequence = false;
    bool stat1 = false;
};

namespace {

std::string collapse_space(std::string_view sql) {
    std::string out;
    bool space = false;
    for (char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// An identifier as written in SQL: "quoted", [bracketed], `ticked` or bare.
const char* const IDENT = R"(("(?:[^"]|"")+"|\[[^\]]+\]|`[^`]+`|[A-Za-z_][A-Za-z0-9_$]*))";

std::string unquote(const std::string& ident) {
    if (ident.size() >= 2 && (ident.front() == '"' || ident.front() == '`' || ident.front() == '[')) {
        std::string inner = ident.substr(1, ident.size() - 2);
        if (ident.front() == '"') {
            std::string out;
            for (size_t i = 0; i < inner.size(); ++i) {
                out += inner[i];
                if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
            }
            return out;
        }
        return inner;
    }
    return ident;
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct DeleteTrigger {
    std::string when;  // empty without a WHEN clause
    std::string body;  // one statement, without the trailing ';'
};

// The parts of a row-deletion trigger, or nullopt for a trigger on another event.
// Throws nothing: a trigger it cannot read is reported as unreadable.
std::optional<std::optional<DeleteTrigger>> read_delete_trigger(const std::string& sql_text) {
    static const std::regex head(std::string(R"(^CREATE (?:TEMP |TEMPORARY )?TRIGGER (?:IF NOT EXISTS )?)") + IDENT +
                                     R"( (BEFORE |AFTER |INSTEAD OF )?(DELETE|INSERT|UPDATE)\b)",
                                 std::regex::icase);
    std::string sql = collapse_space(sql_text);
    std::smatch m;
    if (!std::regex_search(sql, m, head)) return std::optional<DeleteTrigger>{};  // unreadable
    std::string event = m[3].str();
    if (!same_name(event, "DELETE")) return std::nullopt;
    std::string timing = collapse_space(m[2].str());
    if (!same_name(timing, "AFTER")) return std::optional<DeleteTrigger>{};
    static const std::regex rest(std::string(R"(^ ON )") + IDENT +
                                     R"((?: FOR EACH ROW)?(?: WHEN (.*?))? BEGIN (.*?);? END;?$)",
                                 std::regex::icase);
    std::string tail = m.suffix().str();
    std::smatch r;
    if (!std::regex_match(tail, r, rest)) return std::optional<DeleteTrigger>{};
    DeleteTrigger t{r[2].str(), r[3].str()};
    if (t.body.find(';') != std::string::npos) return std::optional<DeleteTrigger>{};  // more than one statement
    return std::optional<DeleteTrigger>{t};
}

bool table_has_hidden_columns(sql::Db& db, const std::string& table) {
    auto st = db.prepare("SELECT COUNT(*) FROM pragma_table_xinfo(?) WHERE hidden != 0");
    st.bind(1, table);
    st.step();
    return st.column_int64(0) != 0;
}

// The column that is the table's rowid (INTEGER PRIMARY KEY), if it has one.
std::optional<std::string> rowid_column(sql::Db& db, const std::string& table) {
    auto st = db.prepare("SELECT name, type FROM pragma_table_info(?) WHERE pk = 1 AND "
                         "(SELECT COUNT(*) FROM pragma_table_info(?) WHERE pk > 0) = 1");
    st.bind(1, table).bind(2, table);
    if (!st.step()) return std::nullopt;
    std::string type = st.column_text(1);
    if (!same_name(type, "INTEGER")) return std::nullopt;
    return st.column_text(0);
}

std::int64_t pragma_int(sql::Db& db, const char* name) {
    auto st = db.prepare(std::string("PRAGMA ") + name);
    st.step();
    return st.column_int64(0);
}

// A file: URI of a path, for attaching it read-only.
std::string file_uri(const fs::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string text = path_text(fs::absolute(p));
    std::string out = "file:";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "?mode=ro";
}

}  // namespace

std::shared_ptr<const FreshPlan> plan_fresh_outputs(const fs::path& source, const PackageReadLock* moment) {
    sql::Db db(path_text(source), sql::Db::Mode::ReadOnly);
    if (moment && !moment->holds_file_of(db)) throw PackageReplaced(source);
    auto plan = std::make_shared<FreshPlan>();
    plan->page_size = pragma_int(db, "page_size");
    plan->auto_vacuum = pragma_int(db, "auto_vacuum");
    plan->application_id = pragma_int(db, "application_id");
    plan->user_version = pragma_int(db, "user_version");
    {
        auto st = db.prepare("PRAGMA encoding");
        st.step();
        plan->encoding = st.column_text(0);
    }

    std::vector<SchemaObject> objects;
    {
        auto st = db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
        while (st.step())
            objects.push_back({st.column_text(0), st.column_text(1), st.column_text(2),
                               st.is_null(3) ? std::string() : st.column_text(3)});
    }

    static const std::regex rtree_module(R"(^CREATE VIRTUAL TABLE .* USING (rtree|rtree_i32) ?\()",
                                         std::regex::icase);
    std::set<std::string> rtrees, shadows;
    for (const auto& o : objects) {
        if (o.type != "table" || o.sql.rfind("CREATE VIRTUAL", 0) != 0) continue;
        if (!std::regex_search(collapse_space(o.sql), rtree_module)) return nullptr;  // another module
        rtrees.insert(o.name);
        for (const char* part : {"_node", "_rowid", "_parent"}) shadows.insert(o.name + part);
    }
    auto is_transaction_table = [](const std::string& name) {
        return std::find(TRANSACTION_TABLES.begin(), TRANSACTION_TABLES.end(), name) != TRANSACTION_TABLES.end();
    };

    for (const auto& o : objects) {
        if (o.type != "table") continue;
        if (o.name.rfind("sqlite_", 0) == 0) {
            if (o.name == "sqlite_sequence") plan->sequence = true;
            else if (o.name == "sqlite_stat1") plan->stat1 = true;
            else return nullptr;  // statistics ANALYZE may not recreate here
            continue;
        }
        if (shadows.count(o.name)) continue;
        if (o.sql.empty()) return nullptr;
        if (!rtrees.count(o.name) && table_has_hidden_columns(db, o.name)) return nullptr;
        plan->tables.push_back(o);
        if (is_transaction_table(o.name)) plan->filtered.insert(o.name);
    }

    std::set<std::string> rtrees_filtered;
    static const std::regex count_update(
        R"(^UPDATE "?gpkg_ogr_contents"? SET "?feature_count"? ?= ?"?feature_count"? ?- ?1 (WHERE .*)$)",
        std::regex::icase);
    static const std::regex index_delete(std::string(R"(^DELETE FROM )") + IDENT +
                                             R"( WHERE "?id"? ?= ?OLD\.)" + IDENT + "$",
                                         std::regex::icase);
    static const std::regex geometry_present(std::string(R"(^OLD\.)") + IDENT + R"( (NOT NULL|NOTNULL|IS NOT NULL)$)",
                                             std::regex::icase);
    for (const auto& o : objects) {
        if (o.type == "table" || (o.type == "index" && o.sql.empty())) continue;
        plan->later.push_back(o);
        if (o.type != "trigger" || !plan->filtered.count(o.table)) continue;
        auto trigger = read_delete_trigger(o.sql);
        if (!trigger) continue;                // fires on insert or update: never during the build
        if (!*trigger) return nullptr;         // a deletion trigger we cannot read
        const DeleteTrigger& t = **trigger;
        std::smatch m;
        if (t.when.empty() && std::regex_match(t.body, m, count_update) &&
            m[1].str().find("OLD.") == std::string::npos && m[1].str().find("old.") == std::string::npos) {
            plan->count_updates.push_back(
                {o.table, "UPDATE main.gpkg_ogr_contents SET feature_count = feature_count - ?1 " + m[1].str()});
            continue;
        }
        if (std::regex_match(t.body, m, index_delete) && (t.when.empty() || std::regex_match(t.when, geometry_present))) {
            std::string rtree = unquote(m[1].str()), key = unquote(m[2].str());
            auto rowid = rowid_column(db, o.table);
            if (rtrees.count(rtree) && rowid && same_name(*rowid, key)) {
                plan->filtered_rtrees.push_back({rtree, o.table, *rowid});
                rtrees_filtered.insert(rtree);
                continue;
            }
        }
        return nullptr;  // some other effect of deleting a row
    }
    // An index table filled for two tables at once would need both filters.
    if (rtrees_filtered.size() != plan->filtered_rtrees.size()) return nullptr;
    return plan;
}

namespace {

struct RowidFilter {
    const ClassifiedPackage* cp;
    std::size_t table;
    std::uint8_t group;
    std::int64_t refused;
};

// meridora_keep_rowid(rowid): 1 for a row of the filter's group; counts the others.
void keep_rowid_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* f = static_cast<RowidFilter*>(sqlite3_user_data(ctx));
    const std::uint32_t tx = f->cp->tx_of_row(f->table, sqlite3_value_int64(argv[0]));
    const bool kept = tx != ClassifiedPackage::NO_TX && f->cp->group[tx] == f->group;
    f->refused += kept ? 0 : 1;
    sqlite3_result_int(ctx, kept ? 1 : 0);
}

// An output being built: a private file until the rename, the package's
// tables replayed into it, and the package attached as "src".
class FreshFile {
public:
    FreshFile(const FreshPlan& plan, const fs::path& source, const fs::path& target, const PackageReadLock* moment)
        : plan_(plan), target_(target), part_(fs::absolute(temporary_beside(target))) {
        try {
            db_.emplace(path_text(part_), sql::Db::Mode::CreateAttachingUris);
            // No journal, no syncing. The rows arrive in order and the spatial
            // indexes are packed, so SQLite's small default cache does: a big
            // one only grows the heap page by page for three outputs at once.
            db_->exec("PRAGMA page_size = " + std::to_string(plan.page_size) +
                      "; PRAGMA auto_vacuum = " + std::to_string(plan.auto_vacuum) + "; PRAGMA encoding = " +
                      sql::quote_literal(plan.encoding) +
                      "; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                      "PRAGMA temp_store = MEMORY;");
            auto st = db_->prepare("ATTACH DATABASE ? AS src");
            st.bind(1, file_uri(source));
            st.run();
            if (moment && !moment->holds_file_of(*db_, "src")) throw PackageReplaced(source);
            // One read transaction on the source: every table as of one moment.
            db_->exec("BEGIN");
            for (const auto& t : plan.tables) db_->exec(t.sql);
        } catch (...) {
            db_.reset();
            remove_quietly(part_);
            throw;
        }
    }
    ~FreshFile() {
        if (published_) return;
        db_.reset();
        remove_quietly(part_);
    }
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;

    sql::Db& db() { return *db_; }

    // The tables other than the transaction tables and their index tables, whole.
    void copy_whole_tables() {
        for (const auto& t : plan_.tables) {
            if (plan_.filtered.count(t.name) || filled_later(t.name)) continue;
            const std::string name = sql::quote_ident(t.name);
            db_->exec("INSERT INTO main." + name + " SELECT * FROM src." + name);
        }
    }

    // The transaction tables' rows of group `g`; returns, per table, the number
    // of rows left out. Where the classification indexed a table's rows by
    // number, a row is judged by that number alone, so no column of a row left
    // out is decoded; elsewhere by its identifier.
    std::map<std::string, std::int64_t> copy_group_rows(const ClassifiedPackage& cp, std::uint8_t g) {
        const KeepRow keep = [&cp, g](std::optional<std::string_view> txid) {
            if (!txid) return false;
            auto tx = cp.index.find(*txid);
            return tx && cp.group[*tx] == g;
        };
        std::map<std::string, std::int64_t> removed;
        RowidFilter filter{&cp, 0, g, 0};
        if (sqlite3_create_function_v2(db_->handle(), "meridora_keep_rowid", 1, SQLITE_UTF8, &filter,
                                       keep_rowid_function, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw sql::Error(sqlite3_errmsg(db_->handle()));
        std::vector<std::string> by_identifier;
        for (const auto& t : plan_.tables) {
            if (!plan_.filtered.count(t.name)) continue;
            const auto at = std::find(TRANSACTION_TABLES.begin(), TRANSACTION_TABLES.end(), t.name);
            const auto table = static_cast<std::size_t>(at - TRANSACTION_TABLES.begin());
            if (at == TRANSACTION_TABLES.end() || cp.row_tx[table].empty()) {
                by_identifier.push_back(t.name);
                continue;
            }
            filter.table = table;
            filter.refused = 0;
            const std::string name = sql::quote_ident(t.name);
            db_->exec("INSERT INTO main." + name + " SELECT * FROM src." + name + " WHERE meridora_keep_rowid(" +
                      cp.rowid_name[table] + ")");
            removed[t.name] = filter.refused;
        }
        removed.merge(copy_kept_rows(keep, by_identifier));
        return removed;
    }

    // The transaction tables' rows that `keep` takes (of the tables `only`
    // names, when given); returns, per table, the number of rows left out.
    std::map<std::string, std::int64_t> copy_kept_rows(const KeepRow& keep,
                                                       const std::optional<std::vector<std::string>>& only = {}) {
        // The filter sees every row of a transaction table, so it also counts
        // the rows left out: the feature counts need that, and a second scan
        // of each table just to count its rows would cost a read of the package.
        std::int64_t refused = 0;
        const KeepRow counting = [&](std::optional<std::string_view> txid) {
            bool kept = keep(txid);
            refused += kept ? 0 : 1;
            return kept;
        };
        register_keep_row(*db_, counting);
        std::map<std::string, std::int64_t> removed;
        for (const auto& t : plan_.tables) {
            if (!plan_.filtered.count(t.name)) continue;
            if (only && std::find(only->begin(), only->end(), t.name) == only->end()) continue;
            const std::string name = sql::quote_ident(t.name);
            refused = 0;
            // Only the identifier of a row left out is decoded: the rows of the
            // other groups cost little more than the pages they are on.
            db_->exec("INSERT INTO main." + name + " SELECT * FROM src." + name + " WHERE meridora_keep_row(" +
                      txid_sql(t.name) + ")");
            removed[t.name] = refused;
        }
        return removed;
    }

    // Once the transaction tables hold their rows (`removed` rows left out of
    // each): index tables, sequences, feature counts, then every index,
    // trigger and view; published under the target's name.
    void finish(const std::map<std::string, std::int64_t>& removed, const fs::path& perms_from) {
        complete(removed);
        publish(perms_from);
    }

    void complete(const std::map<std::string, std::int64_t>& removed) {
        for (const auto& f : plan_.filtered_rtrees) {
            const std::string kept = " FROM src." + sql::quote_ident(f.rtree) + " WHERE id IN (SELECT " +
                                     sql::quote_ident(f.key) + " FROM main." + sql::quote_ident(f.table) + ")";
            // Boxes come back as the doubles of the stored floats, so the casts are exact.
            std::vector<RtreeEntry> entries;
            {
                auto rows = db_->prepare("SELECT id, minx, maxx, miny, maxy" + kept);
                auto coord = [&](int c) { return static_cast<float>(rows.column_double(c)); };
                while (rows.step())
                    entries.push_back({rows.column_int64(0), coord(1), coord(2), coord(3), coord(4)});
            }
            if (!pack_rtree(*db_, "main", f.rtree, std::move(entries))) {
                // Grown entry by entry, by key lookups all over the index: give them a cache.
                db_->exec("PRAGMA main.cache_size = -65536");
                db_->exec("INSERT INTO main." + sql::quote_ident(f.rtree) + " SELECT *" + kept);
            }
        }
        if (plan_.sequence) {
            // SQLite makes its sequence table only with the first AUTOINCREMENT
            // table; a package may keep one without such a table among those
            // copied, and a copy keeps it too. A short-lived AUTOINCREMENT
            // table makes it, and dropping that table leaves it empty.
            bool made = db_->prepare("SELECT 1 FROM main.sqlite_master WHERE name = 'sqlite_sequence'").step();
            if (!made)
                db_->exec("CREATE TABLE main.meridora_sequence_maker (id INTEGER PRIMARY KEY AUTOINCREMENT); "
                          "DROP TABLE main.meridora_sequence_maker");
            db_->exec("DELETE FROM main.sqlite_sequence; "
                      "INSERT INTO main.sqlite_sequence SELECT * FROM src.sqlite_sequence");
        }
        if (plan_.stat1)
            db_->exec("ANALYZE main.sqlite_schema; DELETE FROM main.sqlite_stat1; "
                      "INSERT INTO main.sqlite_stat1 SELECT * FROM src.sqlite_stat1");
        for (const auto& c : plan_.count_updates) {
            auto st = db_->prepare(c.sql);
            auto it = removed.find(c.table);
            st.bind(1, it == removed.end() ? std::int64_t{0} : it->second);
            st.run();
        }
        for (const auto& o : plan_.later) db_->exec(o.sql);
        db_->exec("PRAGMA main.application_id = " + std::to_string(plan_.application_id) +
                  "; PRAGMA main.user_version = " + std::to_string(plan_.user_version));
        db_->exec("COMMIT");
        db_->exec("DETACH DATABASE src");
        db_.reset();
    }

    void publish(const fs::path& perms_from) {
        publish_output(part_, target_, perms_from);
        published_ = true;
    }

private:
    bool filled_later(const std::string& table) const {
        for (const auto& f : plan_.filtered_rtrees)
            if (f.rtree == table) return true;
        return false;
    }

    const FreshPlan& plan_;
    fs::path target_, part_;
    std::optional<sql::Db> db_;
    bool published_ = false;
};

// Each group's statistics from the dates and prices read with the
// classification: what the written packages' statistics would be, without
// reading them again.
std::array<StatsRecord, 3> group_statistics(const ClassifiedPackage& cp, DatesAndPrices dates) {
    const std::size_t n = cp.txids.size();
    std::vector<std::string>& first_date = dates.first_date;
    const std::vector<double>& top_price = dates.top_price;
    // Each group's transactions in identifier order, the order a package's
    // statistics take their sums in.
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return cp.txids[a] < cp.txids[b]; });
    std::array<std::vector<DatedTransaction>, 3> dated;
    std::array<std::int64_t, 3> undated{}, implausible{}, from_instant{};
    for (std::uint32_t tx : order) {
        const std::size_t g = cp.group[tx];
        const std::uint8_t note = dates.date_notes[tx];
        if (first_date[tx].empty()) {
            ++undated[g];
            implausible[g] += (note & DATE_IMPLAUSIBLE) != 0;
            continue;
        }
        from_instant[g] += (note & DATE_FROM_INSTANT) != 0;
        dated[g].push_back({std::move(first_date[tx]), top_price[tx]});
    }
    std::array<StatsRecord, 3> stats;
    for (std::size_t g = 0; g < 3; ++g) {
        stats[g] = stats_of_transactions(dated[g], undated[g]);
        stats[g].implausible_count = implausible[g];
        stats[g].from_instant_count = from_instant[g];
    }
    return stats;
}

}  // namespace

void write_fresh_output(const FreshPlan& plan, const fs::path& source, const fs::path& target, const KeepRow& keep,
                        const fs::path& perms_from, const PackageReadLock* moment) {
    FreshFile out(plan, source, target, moment);
    out.copy_whole_tables();
    out.finish(out.copy_kept_rows(keep), perms_from);
}

std::array<StatsRecord, 3> write_fresh_group_outputs(const FreshPlan& plan, const fs::path& source,
                                                     const std::array<fs::path, 3>& targets,
                                                     const ClassifiedPackage& cp, DatesAndPrices dates,
                                                     const fs::path& perms_from,
                                                     const std::function<void(std::size_t)>& published,
                                                     const PackageReadLock* moment) {
    // Each group's output on a thread of its own; none is put in place
    // before all of them, and the statistics, are complete.
    std::array<std::unique_ptr<FreshFile>, 3> outs;
    FirstError errors;
    std::array<StatsRecord, 3> stats;
    {
        std::array<std::jthread, 3> workers;
        for (std::size_t g = 0; g < 3; ++g)
            workers[g] = std::jthread([&, g] {
                errors.run([&] {
                    outs[g] = std::make_unique<FreshFile>(plan, source, targets[g], moment);
                    outs[g]->copy_whole_tables();
                    auto removed = outs[g]->copy_group_rows(cp, static_cast<std::uint8_t>(g));
                    stop_point(STOP_SPLIT_WRITING);
                    outs[g]->complete(removed);
                });
            });
        errors.run([&] {
            stop_point(STOP_SPLIT_STATISTICS);
            stats = group_statistics(cp, std::move(dates));
        });
    }
    errors.rethrow();
    for (std::size_t g = 0; g < 3; ++g) {
        outs[g]->publish(perms_from);
        if (published) published(g);
        stop_point(STOP_SPLIT_PUBLISHED);
    }
    return stats;
}

}  // namespace meridora::split_engine
