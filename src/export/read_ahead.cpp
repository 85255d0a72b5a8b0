#include "export/read_ahead.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace meridora::txexport {

namespace {

constexpr const char* NAME = "meridora-read-ahead";
// At most large enough that the trips into the system no longer count, small
// enough that a connection's stretch of a table wastes little at its end.
constexpr sqlite3_int64 MIN_CHUNK = 16 * 1024, MAX_CHUNK = 256 * 1024;
// Where even the smallest chunk was mostly not read, this many reads go one by one before another try.
constexpr int PLAIN_READS = 256;

sqlite3_vfs* base_vfs = nullptr;

// The layer's file: the default layer's file follows it in the same memory.
struct File {
    sqlite3_file head;
    sqlite3_file* real;
    unsigned char* buffer;       // MAX_CHUNK bytes, once a chunk was read
    sqlite3_int64 start, length;  // of the file's bytes the buffer holds
    sqlite3_int64 next;           // where the last read ended
    sqlite3_int64 used;           // of the buffer's bytes, how many were read
    sqlite3_int64 chunk;          // how many bytes the next chunk reads
    int plain_left;               // reads to go one by one
};

File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real(sqlite3_file* f) { return self(f)->real; }

// What the buffer holds may be stale once the file could have changed.
void forget(File* f) {
    f->length = 0;
    f->next = -1;
}

int x_close(sqlite3_file* f) {
    File* file = self(f);
    const int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
    sqlite3_free(file->buffer);
    file->buffer = nullptr;
    return rc;
}

// Judges the chunk read last by how much of it was read: the tables' pages may lie
// between other tables' pages, where a chunk holds little of the table being read.
void judge(File* file) {
    if (file->length == 0) return;
    if (2 * file->used < file->length) {
        if (file->chunk > MIN_CHUNK) file->chunk /= 2;
        else file->plain_left = PLAIN_READS;
    } else if (4 * file->used >= 3 * file->length && file->chunk < MAX_CHUNK) {
        file->chunk *= 2;
    }
    file->length = 0;
}

int x_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    File* file = self(f);
    if (file->length > 0 && offset >= file->start && offset + amount <= file->start + file->length) {
        std::memcpy(out, file->buffer + (offset - file->start), static_cast<std::size_t>(amount));
        file->used += amount;
        file->next = offset + amount;
        return SQLITE_OK;
    }
    judge(file);
    // Onwards from the last read, near it: a scan of pages in file order.
    const bool onwards = file->next >= 0 && offset >= file->next && offset - file->next < file->chunk &&
                         amount < file->chunk / 2;
    file->next = offset + amount;
    if (file->plain_left > 0) --file->plain_left;
    else if (onwards) {
        sqlite3_int64 size = 0;
        if (!file->buffer) file->buffer = static_cast<unsigned char*>(sqlite3_malloc64(MAX_CHUNK));
        if (file->buffer && file->real->pMethods->xFileSize(file->real, &size) == SQLITE_OK &&
            offset + amount <= size) {
            const sqlite3_int64 length = std::min(file->chunk, size - offset);
            if (file->real->pMethods->xRead(file->real, file->buffer, static_cast<int>(length), offset) == SQLITE_OK) {
                file->start = offset;
                file->length = length;
                file->used = amount;
                std::memcpy(out, file->buffer, static_cast<std::size_t>(amount));
                return SQLITE_OK;
            }
        }
        file->length = 0;  // whatever went wrong, the plain read below answers
    }
    return file->real->pMethods->xRead(file->real, out, amount, offset);
}

int x_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    forget(self(f));
    return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    forget(self(f));
    return real(f)->pMethods->xTruncate(real(f), size);
}
int x_sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
// A new lock may follow another connection's commit, and an unlock lets one happen.
int x_lock(sqlite3_file* f, int level) {
    forget(self(f));
    return real(f)->pMethods->xLock(real(f), level);
}
int x_unlock(sqlite3_file* f, int level) {
    forget(self(f));
    return real(f)->pMethods->xUnlock(real(f), level);
}
int x_check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int x_control(sqlite3_file* f, int op, void* arg) {
    if (op == SQLITE_FCNTL_VFSNAME) {
        const int rc = real(f)->pMethods->xFileControl(real(f), op, arg);
        if (rc == SQLITE_OK) {
            char** name = static_cast<char**>(arg);
            char* joined = sqlite3_mprintf("%s/%z", NAME, *name);
            if (joined) *name = joined;
        }
        return rc;
    }
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int x_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int x_shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), offset, p);
}

// One table per version of the default layer's methods: a method the default
// file lacks is not offered either.
sqlite3_io_methods methods_for(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = x_close;
    m.xRead = x_read;
    m.xWrite = x_write;
    m.xTruncate = x_truncate;
    m.xSync = x_sync;
    m.xFileSize = x_file_size;
    m.xLock = x_lock;
    m.xUnlock = x_unlock;
    m.xCheckReservedLock = x_check_reserved;
    m.xFileControl = x_control;
    m.xSectorSize = x_sector_size;
    m.xDeviceCharacteristics = x_device;
    if (version >= 2) {
        m.xShmMap = x_shm_map;
        m.xShmLock = x_shm_lock;
        m.xShmBarrier = x_shm_barrier;
        m.xShmUnmap = x_shm_unmap;
    }
    if (version >= 3) {
        m.xFetch = x_fetch;
        m.xUnfetch = x_unfetch;
    }
    return m;
}

const sqlite3_io_methods METHODS[3] = {methods_for(1), methods_for(2), methods_for(3)};

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    if (!(flags & SQLITE_OPEN_MAIN_DB)) {
        // Other files are the default layer's own, opened in the same memory, which is larger.
        return base_vfs->xOpen(base_vfs, name, f, flags, out_flags);
    }
    File* file = self(f);
    file->head.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->buffer = nullptr;
    file->chunk = MAX_CHUNK / 2;
    file->plain_left = 0;
    forget(file);
    std::memset(file->real, 0, static_cast<std::size_t>(base_vfs->szOsFile));
    const int rc = base_vfs->xOpen(base_vfs, name, file->real, flags, out_flags);
    // Where the default layer opened its file, closing ours must close it, even on failure.
    if (file->real->pMethods) {
        const int version = std::clamp(file->real->pMethods->iVersion, 1, 3);
        file->head.pMethods = &METHODS[version - 1];
    }
    return rc;
}

// The rest of a layer is the default layer's.
int x_delete(sqlite3_vfs*, const char* name, int sync) { return base_vfs->xDelete(base_vfs, name, sync); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return base_vfs->xAccess(base_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return base_vfs->xFullPathname(base_vfs, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return base_vfs->xDlOpen(base_vfs, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { base_vfs->xDlError(base_vfs, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return base_vfs->xDlSym(base_vfs, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { base_vfs->xDlClose(base_vfs, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return base_vfs->xRandomness(base_vfs, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return base_vfs->xSleep(base_vfs, us); }
int x_current_time(sqlite3_vfs*, double* out) { return base_vfs->xCurrentTime(base_vfs, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) {
    return base_vfs->xGetLastError ? base_vfs->xGetLastError(base_vfs, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    if (base_vfs->iVersion >= 2 && base_vfs->xCurrentTimeInt64) return base_vfs->xCurrentTimeInt64(base_vfs, out);
    double days = 0;
    const int rc = base_vfs->xCurrentTime(base_vfs, &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

sqlite3_vfs layer{};

}  // namespace

const char* read_ahead_vfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        base_vfs = sqlite3_vfs_find(nullptr);
        if (!base_vfs)
            throw std::runtime_error("SQLite nie ma warstwy dostępu do plików: nie można czytać paczki.");
        layer.iVersion = 2;
        // Room for File with the default layer's file after it; a file that is not the main
        // database takes only the default layer's, opened in place.
        layer.szOsFile = static_cast<int>(sizeof(File)) + base_vfs->szOsFile;
        layer.mxPathname = base_vfs->mxPathname;
        layer.zName = NAME;
        layer.xOpen = x_open;
        layer.xDelete = x_delete;
        layer.xAccess = x_access;
        layer.xFullPathname = x_full_pathname;
        layer.xDlOpen = x_dl_open;
        layer.xDlError = x_dl_error;
        layer.xDlSym = x_dl_sym;
        layer.xDlClose = x_dl_close;
        layer.xRandomness = x_randomness;
        layer.xSleep = x_sleep;
        layer.xCurrentTime = x_current_time;
        layer.xGetLastError = x_last_error;
        layer.xCurrentTimeInt64 = x_current_time_int64;
        if (sqlite3_vfs_register(&layer, 0) != SQLITE_OK)
            throw std::runtime_error(
                "SQLite nie przyjął warstwy odczytu z wyprzedzeniem: nie można czytać paczki.");
    });
    return NAME;
}

}  // namespace meridora::txexport
