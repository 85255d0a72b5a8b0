#include "core/read_lock.hpp"

#include "core/bytes.hpp"
#include "core/folders.hpp"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace meridora {

namespace {
// The first 100 bytes of the file a connection has open, read through that
// connection's own handle (not by the path, which may name another file now).
std::optional<std::array<unsigned char, 100>> file_header(sql::Db& db, const char* schema = "main") {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.handle(), schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return std::nullopt;
    std::array<unsigned char, 100> header{};
    if (file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK)
        return std::nullopt;
    return header;
}

// The file size a header tells (page size times page count), or nullopt
// where its page count is not to be trusted (written by an old SQLite).
std::optional<std::uintmax_t> told_size(const std::array<unsigned char, 100>& h) {
    const std::uint64_t change_counter = big_endian(&h[24], 4), valid_for = big_endian(&h[92], 4);
    const std::uint64_t pages = big_endian(&h[28], 4), page_size = big_endian(&h[16], 2);
    if (change_counter != valid_for || pages == 0) return std::nullopt;
    return std::uintmax_t{pages} * (page_size == 1 ? 65536u : page_size);
}
}  // namespace

PackageReadLock::PackageReadLock(const std::filesystem::path& package, int wait_ms) : package_(package) {
    // SQLite takes an empty file for an empty database; a package it is not.
    std::error_code ec;
    if (std::filesystem::file_size(package, ec) == 0 && !ec)
        throw std::runtime_error("Plik " + path_text(package) + " jest pusty: to nie jest plik GeoPackage.");
    try {
        db_ = sql::Db(path_text(package), sql::Db::Mode::ReadOnly);
        sqlite3_busy_timeout(db_.handle(), wait_ms);
        db_.exec("BEGIN");
        // The first read takes the shared lock (or, with a log, fixes the moment).
        auto st = db_.prepare("SELECT count(*) FROM sqlite_master");
        st.step();
        auto mode = db_.prepare("PRAGMA journal_mode");
        wal_ = mode.step() && mode.column_text(0) == "wal";
        // Read under the shared lock just taken: no writer can change it now.
        if (auto header = file_header(db_)) header_ = *header;
    } catch (const sql::Error& e) {
        throw std::runtime_error(package_error_text(package, e));
    }
}

std::optional<sql::Db> PackageReadLock::another_connection(const char* vfs) const {
    try {
        sql::Db db(path_text(package_), sql::Db::Mode::ReadOnly, vfs);
        if (holds_file_of(db)) return db;
    } catch (const sql::Error&) {
    }
    return std::nullopt;
}

bool PackageReadLock::holds_file_of(sql::Db& db, const char* schema) const {
    // The same bytes, as the moment's shared lock keeps them, or not the moment's file.
    auto header = file_header(db, schema);
    return header && *header == header_;
}

bool PackageReadLock::holds_copy(const std::filesystem::path& copy) const {
    std::ifstream in(copy, std::ios::binary);
    std::array<unsigned char, 100> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size()) || header != header_) return false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(copy, ec);
    const auto told = told_size(header_);
    return !ec && (!told || size == *told);
}

PackageReplaced::PackageReplaced(const std::filesystem::path& package)
    : std::runtime_error("Plik " + path_text(package) +
                         " został zastąpiony innym plikiem w trakcie pracy na nim. Spróbuj ponownie.") {}

PackageReadLock::~PackageReadLock() {
    if (db_.handle()) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::string package_error_text(const std::filesystem::path& file, const sql::Error& error) {
    const std::string name = path_text(file);
    std::string what;
    // The low byte is the primary result code: an extended code such as 517 (a busy snapshot)
    // becomes 5, SQLITE_BUSY.
    switch (error.code() & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            what = "Plik " + name +
                   " jest zapisywany przez inny program i nie został zwolniony w ciągu " +
                   std::to_string(WRITER_WAIT_MS / 1000) + " s. Spróbuj ponownie, gdy zapis się zakończy.";
            break;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT: what = "Plik " + name + " nie jest poprawnym plikiem GeoPackage (bazą SQLite)."; break;
        case SQLITE_FULL: what = "Brak miejsca na dysku podczas pracy na pliku " + name + "."; break;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_READONLY: what = "Brak dostępu do pliku " + name + " lub jego folderu."; break;
        case SQLITE_IOERR: what = "Błąd odczytu lub zapisu pliku " + name + "."; break;
        default:
            // SQLite reports a missing column under its general error code, so only the message
            // text tells it apart.
            if (std::string_view(error.what()).starts_with("no such column"))
                what = "W pliku " + name + " brakuje kolumny, którą ma każda paczka RCN.";
            else
                what = "Błąd bazy danych pliku " + name + ".";
            break;
    }
    return what + " (" + error.what() + ")";
}

}  // namespace meridora
