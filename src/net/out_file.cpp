#include "net/out_file.hpp"

#include "core/platform.hpp"

#include <cerrno>
#include <system_error>

namespace meridora::net {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int err) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

OutFile::OutFile(const std::filesystem::path& path) : path_(path) {
    errno = 0;
    file_ = platform::open_file(path, "wb");
    if (!file_) fail("cannot create file", path_, errno ? errno : EIO);
}

OutFile::~OutFile() {
    if (file_) std::fclose(file_);
}

void OutFile::write(const char* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) fail("cannot write file", path_, errno ? errno : EIO);
}

void OutFile::close() {
    if (!file_) return;
    errno = 0;
    int flushed = std::fflush(file_);
    int flush_errno = errno;
    int closed = std::fclose(file_);
    // Cleared before either throw, so that the destructor does not close the stream a second time.
    file_ = nullptr;
    if (flushed != 0) fail("cannot write file", path_, flush_errno ? flush_errno : EIO);
    if (closed != 0) fail("cannot write file", path_, errno ? errno : EIO);
}

}  // namespace meridora::net
