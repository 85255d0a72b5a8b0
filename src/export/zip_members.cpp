// Where the XLSX writer takes its ZIP writer from the system's minizip (a
// shared library), the four calls it makes to store a member are routed here:
// the member is opened raw, its bytes are deflated on every core, and it is
// closed with the size and CRC of the data. Saving a big workbook was one
// core deflating gigabytes of sheet XML; the file format is unchanged.

#include "export/zip_members.hpp"

#include "export/parallel_deflate.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace meridora::txexport {
namespace {
std::atomic<std::uint64_t> deflated_bytes{0};
thread_local SheetDataSplices* current_splices = nullptr;
}  // namespace

SheetDataSplices* current_sheet_data_splices() {
    return current_splices;
}

SheetDataSplices::SheetDataSplices(std::map<std::string, DeflatedRows> rows)
    : rows_(std::move(rows)), outer_(current_splices) {
    current_splices = this;
}

SheetDataSplices::~SheetDataSplices() {
    current_splices = outer_;
}

const DeflatedRows* SheetDataSplices::take(const std::string& member) {
    auto it = rows_.find(member);
    if (it == rows_.end() || taken_flags_[member]) return nullptr;
    taken_flags_[member] = true;
    ++taken_;
    return &it->second;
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
#include <string>
#include <string_view>

namespace meridora::txexport {
SheetDataSplices* current_sheet_data_splices();
}

namespace {

using meridora::txexport::DeflatedRows;
using meridora::txexport::ParallelDeflate;
using meridora::txexport::SheetDataSplices;

constexpr std::string_view SHEET_DATA_END = "</sheetData>";

constexpr int SHEET_LEVEL = meridora::txexport::WORKBOOK_DEFLATE_LEVEL;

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

// A member being stored through us.
struct Member {
    std::unique_ptr<ParallelDeflate> deflate;
    // Rows deflated ahead, still to go in before "</sheetData>".
    const DeflatedRows* rows = nullptr;
    SheetDataSplices* splices = nullptr;
    std::string carry;  // a tail of the member that may be the start of "</sheetData>"

    bool write(const char* data, std::size_t size) {
        if (!rows) return deflate->write(data, size);
        carry.append(data, size);
        std::size_t at = carry.find(SHEET_DATA_END);
        if (at == std::string::npos) {
            std::size_t keep = std::min(carry.size(), SHEET_DATA_END.size() - 1);
            bool ok = deflate->write(carry.data(), carry.size() - keep);
            carry.erase(0, carry.size() - keep);
            return ok;
        }
        bool ok = deflate->write(carry.data(), at) && std::fseek(rows->file, 0, SEEK_SET) == 0 &&
                  deflate->append_deflated(rows->file, rows->size, rows->raw_size, rows->crc) &&
                  deflate->write(carry.data() + at, carry.size() - at);
        carry.clear();
        rows = nullptr;
        if (ok) splices->mark_done();
        return ok;
    }
};

std::mutex members_mutex;
std::map<zipFile, std::unique_ptr<Member>> members;  // archives with a member open through us

Member* member_of(zipFile file) {
    std::lock_guard lock(members_mutex);
    auto it = members.find(file);
    return it == members.end() ? nullptr : it->second.get();
}

std::unique_ptr<Member> take_member(zipFile file) {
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
        auto member = std::make_unique<Member>();
        member->deflate = std::make_unique<ParallelDeflate>(level, sink);
        if (SheetDataSplices* splices = meridora::txexport::current_sheet_data_splices(); splices && filename) {
            member->rows = splices->take(filename);
            member->splices = splices;
        }
        std::lock_guard lock(members_mutex);
        members[file] = std::move(member);
    } catch (...) {
        return ZIP_INTERNALERROR;
    }
    return ZIP_OK;
}

int ZEXPORT zipWriteInFileInZip(zipFile file, const void* buf, unsigned len) {
    const Next& n = next();
    if (Member* m = member_of(file)) {
        try {
            return m->write(static_cast<const char*>(buf), len) ? ZIP_OK : ZIP_ERRNO;
        } catch (...) {
            return ZIP_INTERNALERROR;
        }
    }
    return n.write ? n.write(file, buf, len) : ZIP_INTERNALERROR;
}

int ZEXPORT zipCloseFileInZip(zipFile file) {
    const Next& n = next();
    if (auto m = take_member(file)) {
        bool ok = false;
        try {
            // A sheet that never showed where its rows go must not be stored without them.
            ok = !m->rows && m->deflate->write(m->carry.data(), m->carry.size()) && m->deflate->finish();
        } catch (...) {
        }
        if (!ok) return ZIP_ERRNO;
        meridora::txexport::deflated_bytes += m->deflate->total_in();
        return n.close_raw(file, m->deflate->total_in(), m->deflate->crc());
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
