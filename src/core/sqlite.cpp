/*
 * Wraps SQLite connections and statements in move-only owners and turns failing result codes into
 * Error exceptions. A Db opens a file or takes over a memory image, prepare() yields a Stmt, and
 * the caller binds values, steps through the rows and reads columns. Connections are opened
 * without SQLite's own mutex, so one Db and its statements must not be used by two threads at
 * once. Closing is deferred by SQLite until the last statement is finalized, so a Stmt may outlive
 * its Db.
 */
#include "core/sqlite.hpp"

#include <mutex>
#include <utility>

namespace meridora::sql {

namespace {
// Must run straight after the failing call, because the message and code describe the connection's
// most recent call.
[[noreturn]] void fail(sqlite3* db) {
    if (!db) throw Error("out of memory", SQLITE_NOMEM);
    throw Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}
}  // namespace

namespace {
// SQLite's memory statistics take a global lock on every allocation, which
// serialises threads that work on separate databases; nothing here reads them.
void configure_once() {
    // sqlite3_config only works before SQLite initializes itself, which the first open does, so
    // both ways of opening a database come through here first.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
}  // namespace

Db::Db(const std::string& path, Mode mode, const char* vfs) {
    configure_once();
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
        case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
        case Mode::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
        case Mode::CreateAttachingUris: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI; break;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int code = db ? sqlite3_extended_errcode(db) : rc;
        // A failed open can still hand back a handle. The destructor does not run when a
        // constructor throws, so it is closed here, after its message and code were copied.
        sqlite3_close_v2(db);
        throw Error(msg, code);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    db_ = db;
}

Db Db::from_image(unsigned char* buffer, std::int64_t size) {
    configure_once();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // Ownership of the buffer passes to SQLite only with the deserialize call below, so a
        // failed open has to free it here. Once that call is made with FREEONCLOSE, SQLite frees
        // the buffer even on failure.
        sqlite3_free(buffer);
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw Error(msg);
    }
    int rc = sqlite3_deserialize(db, "main", buffer, size, size,
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        throw Error(msg);
    }
    return Db(db);
}

Db::~Db() { close(); }

Db::Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Db::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Db::exec(const char* sql) {
    char* err = nullptr;
    if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        // Falls back to the plain result code when the connection itself records no error.
        throw Error(msg, sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : rc);
    }
}

Stmt Db::prepare(std::string_view sql) { return Stmt(db_, sql); }

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    // Passing the length means the text needs no terminating zero. Only the first statement in it
    // is compiled.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) fail(db);
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt::Stmt(Stmt&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

// Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so the view may die after the
// call. A view with a null data pointer binds NULL, not an empty text.
Stmt& Stmt::bind(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail(db_);
    return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_);
    return *this;
}

Stmt& Stmt::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_);
    return *this;
}

Stmt& Stmt::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_);
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_);
}

// A plain reset keeps the old bindings. Clearing them turns every parameter to NULL, so each new
// run must bind all it needs.
void Stmt::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
int Stmt::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
std::int64_t Stmt::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Stmt::column_text(int col) const { return std::string(column_text_view(col)); }

// The text is fetched before its length because the fetch may convert the value and change its
// byte count. NULL and empty text both give an empty view; is_null tells them apart.
std::string_view Stmt::column_text_view(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::string_view Stmt::column_blob(int col) const {
    auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::string Stmt::column_name(int col) const {
    const char* n = sqlite3_column_name(stmt_, col);
    return n ? n : "";
}

// For example, a"b becomes "a""b".
std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string quote_literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// Views do not match, and the name is compared case-sensitively.
bool table_exists(Db& db, std::string_view name) {
    auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, name);
    return st.step();
}

}  // namespace meridora::sql
