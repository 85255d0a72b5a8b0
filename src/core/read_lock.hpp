#pragma once
// One moment of a package for a whole split or export. A read transaction is
// held open on a connection of its own: in rollback-journal mode its shared
// lock keeps any writer from committing until it ends, and every other
// connection this process opens to the package shares that lock, so all of
// them (and byte copies of the file) see the same moment, as long as the path
// still names that file: a package renamed over it is another file, which a
// reader opening the path again must tell (holds_file_of, holds_copy). With a
// write-ahead log a reader sees its own moment only: the split reads a private
// snapshot and the export reads on this one connection.

#include "core/sqlite.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace meridora {

// How long a writer may hold the package before the read gives up.
inline constexpr int WRITER_WAIT_MS = 10000;

class PackageReadLock {
public:
    explicit PackageReadLock(const std::filesystem::path& package, int wait_ms = WRITER_WAIT_MS);
    ~PackageReadLock();
    PackageReadLock(const PackageReadLock&) = delete;
    PackageReadLock& operator=(const PackageReadLock&) = delete;

    // The connection that holds the moment; reads on it see that moment.
    sql::Db& db() { return db_; }
    bool write_ahead_log() const { return wal_; }

    // Another read-only connection to the moment's file, for a reader at its
    // side. The file is opened again by its path, so a package renamed over
    // that path (or removed) since the moment was taken would be a different
    // file: none is given then, and the caller reads on db() instead. `vfs`:
    // the file layer to open it with (sql::Db's), else SQLite's default.
    std::optional<sql::Db> another_connection(const char* vfs = nullptr) const;

    // Whether the file `db` has open as `schema` is the moment's (its header
    // read through that connection's own handle), for a reader that opened
    // the package by its path itself.
    bool holds_file_of(sql::Db& db, const char* schema = "main") const;
    // Whether a byte copy of the package is the moment's file: the same
    // header and, where the header gives it, the size it tells.
    bool holds_copy(const std::filesystem::path& copy) const;

private:
    std::filesystem::path package_;
    sql::Db db_;
    bool wal_ = false;
    // The moment's file header: its change counter, page count and schema
    // cookie tell another file (or a later write) from this one.
    std::array<unsigned char, 100> header_{};
};

// A reader that opened the package by its path met another file there than
// the moment's: a package renamed over it meanwhile.
class PackageReplaced : public std::runtime_error {
public:
    explicit PackageReplaced(const std::filesystem::path& package);
};

// A Polish sentence for a database error met while working on `file`: what
// went wrong, in words, with SQLite's own text in parentheses.
std::string package_error_text(const std::filesystem::path& file, const sql::Error& error);

}  // namespace meridora
