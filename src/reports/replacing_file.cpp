#include "reports/replacing_file.hpp"

#include "core/folders.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace meridora::reports {

namespace {

std::string errno_text(int err) {
    return err ? std::strerror(err) : "nie można zapisać pliku";
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& output_path)
    : output_text_(output_path), final_(path_from_text(output_path)) {
    std::error_code ec;
    if (output_path.empty()) fail(std::strerror(ENOENT));
    if (fs::is_directory(final_, ec)) fail(std::strerror(EISDIR));
#if !defined(_WIN32)
    // The rename would silently replace a read-only file; refuse it as a plain save would.
    if (fs::exists(final_, ec) && ::access(final_.c_str(), W_OK) != 0) fail(std::strerror(errno));
#endif
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".zapis-%08x%04x.tmp", rd(), counter++ & 0xFFFFu);
    fs::path dir = final_.parent_path();
    tmp_ = (dir.empty() ? fs::path(".") : dir) / path_from_text("." + path_text(final_.filename()) + suffix);
    write({});
}

ReplacingFile::~ReplacingFile() {
    if (!committed_) {
        std::error_code ec;
        fs::remove(tmp_, ec);
    }
}

void ReplacingFile::fail(const std::string& why) const {
    throw std::runtime_error("Nie można zapisać pliku " + output_text_ + ": " + why);
}

void ReplacingFile::write(std::string_view bytes) {
    errno = 0;
#if defined(_WIN32)
    std::FILE* f = ::_wfopen(tmp_.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(tmp_.c_str(), "wb");
#endif
    if (!f) fail(errno_text(errno));
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = ok ? 0 : errno;
    // A full disk may only show when the buffer is flushed on close.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) fail(errno_text(err));
}

void ReplacingFile::commit() {
    std::error_code ec;
    auto old = fs::status(final_, ec);
    if (!ec && fs::exists(old)) fs::permissions(tmp_, old.permissions(), ec);
#if defined(_WIN32)
    int fd = _wopen(tmp_.c_str(), _O_RDWR | _O_BINARY);
    if (fd >= 0) {
        int r = _commit(fd);
        int err = errno;
        _close(fd);
        if (r != 0) fail(errno_text(err));
    }
#else
    int fd = ::open(tmp_.c_str(), O_RDONLY);
    if (fd < 0) fail(errno_text(errno));
    int r = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (r != 0) fail(errno_text(err));
#endif
    fs::rename(tmp_, final_, ec);
    if (ec) fail(ec.message());
    committed_ = true;
}

void write_file_replacing(const std::string& output_path, std::string_view bytes) {
    ReplacingFile file(output_path);
    file.write(bytes);
    file.commit();
}

}  // namespace meridora::reports
