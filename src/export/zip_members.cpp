// Where the XLSX writer takes its ZIP writer from the system's minizip (a
// shared library), the four calls it makes to store a member are routed here:
// the member is opened raw, its bytes are deflated on every core, and it is
// closed with the size and CRC of the data. Saving a big workbook was one
// core deflating gigabytes of sheet XML; the file format is unchanged.

#include "export/parallel_deflate.hpp"

#include <atomic>

namespace meridora::txexport {
namespace {
std::atomic<std::uint64_t> deflated_bytes{0};
}

std::uint64_t parallel_deflated_bytes() {
    return deflated_bytes.load();
}

bool zip_members_in_parallel() {
#if defined(MERIDORA_ZIP_MEMBERS_IN_PARALLEL)
    return true;
#else
    return false;
#endif
}

}  // namespace meridora::txexport

#if defined(MERIDORA_ZIP_MEMBERS_IN_PARALLEL)

#include <dlfcn.h>
#include <xlsxwriter/third_party/zip.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

using meridora::txexport::ParallelDeflate;

constexpr int SHEET_LEVEL = 2;

template <class F>
F next_definition(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = decltype(&zipOpenNewFileInZip4_64);
using WriteFn = decltype(&zipWriteInFileInZip);
using CloseFn = decltype(&zipCloseFileInZip);
using CloseRawFn = decltype(&zipCloseFileInZipRaw64);
using CloseZipFn = decltype(&zipClose);

struct Next {
    OpenFn open = next_definition<OpenFn>("zipOpenNewFileInZip4_64");
    WriteFn write = next_definition<WriteFn>("zipWriteInFileInZip");
    CloseFn close = next_definition<CloseFn>("zipCloseFileInZip");
    CloseRawFn close_raw = next_definition<CloseRawFn>("zipCloseFileInZipRaw64");
    CloseZipFn close_zip = next_definition<CloseZipFn>("zipClose");
};

const Next& next() {
    static const Next n;
    return n;
}

std::mutex members_mutex;
std::map<zipFile, std::unique_ptr<ParallelDeflate>> members;  // archives with a member open through us

ParallelDeflate* member_of(zipFile file) {
    std::lock_guard lock(members_mutex);
    auto it = members.find(file);
    return it == members.end() ? nullptr : it->second.get();
}

std::unique_ptr<ParallelDeflate> take_member(zipFile file) {
    std::lock_guard lock(members_mutex);
    auto it = members.find(file);
    if (it == members.end()) return nullptr;
    auto d = std::move(it->second);
    members.erase(it);
    return d;
}

}  // namespace

extern "C" {

int ZEXPORT zipOpenNewFileInZip4_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                                    const void* extrafield_local, uInt size_extrafield_local,
                                    const void* extrafield_global, uInt size_extrafield_global,
                                    const char* comment, int method, int level, int raw, int windowBits,
                                    int memLevel, int strategy, const char* password, uLong crcForCrypting,
                                    uLong versionMadeBy, uLong flagBase, int zip64) {
    const Next& n = next();
    if (!n.open || !n.write || !n.close || !n.close_raw) return ZIP_INTERNALERROR;
    // Only plain deflated members; anything else goes through untouched.
    bool ours = method == Z_DEFLATED && !raw && password == nullptr && windowBits == -MAX_WBITS;
    // zlib's default level spends about 2.7 times the time of level 2 on sheet
    // XML for a file a fifth smaller; on a county's workbook that is the
    // difference between seconds and half a minute.
    if (ours && (level == Z_DEFAULT_COMPRESSION || level > SHEET_LEVEL)) level = SHEET_LEVEL;
    take_member(file);  // a member left open by a failed save
    int err = n.open(file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
                     size_extrafield_global, comment, method, level, ours ? 1 : raw, windowBits, memLevel,
                     strategy, password, crcForCrypting, versionMadeBy, flagBase, zip64);
    if (err != ZIP_OK || !ours) return err;
    WriteFn write = n.write;
    auto sink = [file, write](const unsigned char* data, std::size_t size) {
        // The sink's pieces are at most a chunk's deflate bound, far below 4 GiB.
        return write(file, data, static_cast<unsigned>(size)) == ZIP_OK;
    };
    try {
        std::lock_guard lock(members_mutex);
        members[file] = std::make_unique<ParallelDeflate>(level, sink);
    } catch (...) {
        return ZIP_INTERNALERROR;
    }
    return ZIP_OK;
}

int ZEXPORT zipWriteInFileInZip(zipFile file, const void* buf, unsigned len) {
    const Next& n = next();
    if (ParallelDeflate* d = member_of(file)) {
        try {
            return d->write(buf, len) ? ZIP_OK : ZIP_ERRNO;
        } catch (...) {
            return ZIP_INTERNALERROR;
        }
    }
    return n.write ? n.write(file, buf, len) : ZIP_INTERNALERROR;
}

int ZEXPORT zipCloseFileInZip(zipFile file) {
    const Next& n = next();
    if (auto d = take_member(file)) {
        bool ok = false;
        try {
            ok = d->finish();
        } catch (...) {
        }
        if (!ok) return ZIP_ERRNO;
        meridora::txexport::deflated_bytes += d->total_in();
        return n.close_raw(file, d->total_in(), d->crc());
    }
    return n.close ? n.close(file) : ZIP_INTERNALERROR;
}

int ZEXPORT zipClose(zipFile file, const char* global_comment) {
    take_member(file);
    const Next& n = next();
    return n.close_zip ? n.close_zip(file, global_comment) : ZIP_INTERNALERROR;
}

}  // extern "C"

#endif
