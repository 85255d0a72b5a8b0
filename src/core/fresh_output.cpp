#include "core/fresh_output.hpp"

#include "core/folders.hpp"
#include "core/groups.hpp"
#include "core/safe_write.hpp"
#include "core/sqlite.hpp"

#include <algorithm>
#include <cctype>
#include <map>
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

std::shared_ptr<const FreshPlan> plan_fresh_outputs(const fs::path& source) {
    sql::Db db(path_text(source), sql::Db::Mode::ReadOnly);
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

void write_fresh_output(const FreshPlan& plan, const fs::path& source, const fs::path& target, const KeepRow& keep,
                        const fs::path& perms_from) {
    fs::path part = fs::absolute(temporary_beside(target));
    try {
        {
            sql::Db out(path_text(part), sql::Db::Mode::CreateAttachingUris);
            // A private file until the rename: no journal, no syncing; the
            // index tables are filled by key lookups, so give them a cache.
            out.exec("PRAGMA page_size = " + std::to_string(plan.page_size) +
                     "; PRAGMA auto_vacuum = " + std::to_string(plan.auto_vacuum) + "; PRAGMA encoding = " +
                     sql::quote_literal(plan.encoding) +
                     "; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536;"
                     "PRAGMA temp_store = MEMORY;");
            {
                auto st = out.prepare("ATTACH DATABASE ? AS src");
                st.bind(1, file_uri(source));
                st.run();
            }
            // The filter sees every row of a transaction table, so it also counts
            // the rows left out: the feature counts need that, and a second scan
            // of each table just to count its rows would cost a read of the package.
            std::int64_t refused = 0;
            const KeepRow counting = [&](std::optional<std::string_view> txid) {
                bool kept = keep(txid);
                refused += kept ? 0 : 1;
                return kept;
            };
            register_keep_row(out, counting);
            // One read transaction on the source: every table as of one moment.
            out.exec("BEGIN");
            for (const auto& t : plan.tables) out.exec(t.sql);

            std::map<std::string, std::int64_t> removed;
            std::set<std::string> filled_later;
            for (const auto& f : plan.filtered_rtrees) filled_later.insert(f.rtree);
            for (const auto& t : plan.tables) {
                if (filled_later.count(t.name)) continue;
                const std::string name = sql::quote_ident(t.name);
                if (!plan.filtered.count(t.name)) {
                    out.exec("INSERT INTO main." + name + " SELECT * FROM src." + name);
                    continue;
                }
                refused = 0;
                out.exec("INSERT INTO main." + name + " SELECT * FROM src." + name + " WHERE meridora_keep_row(" +
                         txid_sql(t.name) + ")");
                removed[t.name] = refused;
            }
            for (const auto& f : plan.filtered_rtrees)
                out.exec("INSERT INTO main." + sql::quote_ident(f.rtree) + " SELECT * FROM src." +
                         sql::quote_ident(f.rtree) + " WHERE id IN (SELECT " + sql::quote_ident(f.key) +
                         " FROM main." + sql::quote_ident(f.table) + ")");
            if (plan.sequence) {
                // SQLite makes its sequence table only with the first AUTOINCREMENT
                // table; a package may keep one without such a table among those
                // copied, and a copy keeps it too. A short-lived AUTOINCREMENT
                // table makes it, and dropping that table leaves it empty.
                bool made = out.prepare("SELECT 1 FROM main.sqlite_master WHERE name = 'sqlite_sequence'").step();
                if (!made)
                    out.exec("CREATE TABLE main.meridora_sequence_maker (id INTEGER PRIMARY KEY AUTOINCREMENT); "
                             "DROP TABLE main.meridora_sequence_maker");
                out.exec("DELETE FROM main.sqlite_sequence; "
                         "INSERT INTO main.sqlite_sequence SELECT * FROM src.sqlite_sequence");
            }
            if (plan.stat1)
                out.exec("ANALYZE main.sqlite_schema; DELETE FROM main.sqlite_stat1; "
                         "INSERT INTO main.sqlite_stat1 SELECT * FROM src.sqlite_stat1");
            for (const auto& c : plan.count_updates) {
                auto st = out.prepare(c.sql);
                st.bind(1, removed[c.table]);
                st.run();
            }
            for (const auto& o : plan.later) out.exec(o.sql);
            out.exec("PRAGMA main.application_id = " + std::to_string(plan.application_id) +
                     "; PRAGMA main.user_version = " + std::to_string(plan.user_version));
            out.exec("COMMIT");
            out.exec("DETACH DATABASE src");
        }
        publish_output(part, target, perms_from);
    } catch (...) {
        remove_quietly(part);
        throw;
    }
}

}  // namespace meridora::split_engine
