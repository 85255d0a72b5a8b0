#pragma once
// A thin RAII layer over the SQLite C API. Errors carry SQLite's own text
// unchanged, because that is what the user is shown.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace meridora::sql {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, int code = SQLITE_ERROR) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }  // SQLite's (extended) result code

private:
    int code_;
};

class Stmt;

class Db {
public:
    // CreateAttachingUris: Create, and ATTACH takes "file:" URIs (to attach read-only).
    enum class Mode { ReadOnly, ReadWrite, Create, CreateAttachingUris };

    Db() = default;
    // `vfs`: the name of a registered file layer, else SQLite's default.
    Db(const std::string& path, Mode mode, const char* vfs = nullptr);
    ~Db();
    Db(Db&& other) noexcept;
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // An in-memory database that takes ownership of `buffer` (allocated with
    // sqlite3_malloc64) holding a whole database file image of `size` bytes.
    static Db from_image(unsigned char* buffer, std::int64_t size);

    sqlite3* handle() const { return db_; }
    void exec(const char* sql);
    void exec(const std::string& sql) { exec(sql.c_str()); }
    Stmt prepare(std::string_view sql);
    std::int64_t changes() const;
    void close();

private:
    explicit Db(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3* db, std::string_view sql);
    ~Stmt();
    Stmt(Stmt&& other) noexcept;
    Stmt& operator=(Stmt&& other) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, std::int64_t value);
    Stmt& bind(int index, double value);
    Stmt& bind_null(int index);

    // Returns true while a row is available.
    bool step();
    void reset();
    void run() {
        while (step()) {
        }
    }

    int column_count() const;
    int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }
    std::int64_t column_int64(int col) const;
    double column_double(int col) const;
    std::string column_text(int col) const;
    std::string_view column_text_view(int col) const;  // valid until the next step
    std::string_view column_blob(int col) const;       // valid until the next step
    std::string column_name(int col) const;
    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Quotes an identifier for SQL text ("name" with inner quotes doubled).
std::string quote_ident(std::string_view name);
// Quotes a text literal ('text' with inner quotes doubled).
std::string quote_literal(std::string_view text);

// True when `db` holds a table (a virtual one included) named `name`.
bool table_exists(Db& db, std::string_view name);

}  // namespace meridora::sql
