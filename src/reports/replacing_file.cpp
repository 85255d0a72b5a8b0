/*
 * Saves report bytes through a temporary file that takes the target's name on commit. The target
 * is checked before the temporary file is made, and write may be repeated because each call starts
 * that file afresh. Leaving without commit, as after an exception, drops the new bytes.
 */
#include "reports/replacing_file.hpp"

#include "core/folders.hpp"
#include "core/stop_point.hpp"
#include "core/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace meridora::reports {

namespace {

fs::path checked_target(const std::string& output_path) {
    fs::path target = path_from_text(output_path);
    if (output_path.empty()) throw std::runtime_error(file_error_text("zapisać pliku", target, ENOENT));
    check_target_writable(target);
    remove_stale_temporaries(target.parent_path());
    return target;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& output_path)
    : final_(checked_target(output_path)), tmp_(final_) {
    write({});
}

ReplacingFile::~ReplacingFile() = default;

void ReplacingFile::write(std::string_view bytes) {
    // Cleared so that an old value is not reported; a failure that sets nothing becomes EIO in
    // `fail`.
    errno = 0;
    std::FILE* f = platform::open_file(tmp_.path(), "wb");
    auto fail = [&](int err) { throw std::runtime_error(file_error_text("zapisać pliku", final_, err ? err : EIO)); };
    if (!f) fail(errno);
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Kept now, because fclose may change errno.
    int err = ok ? 0 : errno;
    // A full disk may only show when the buffer is flushed on close.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) fail(err);
}

void ReplacingFile::commit() {
    std::error_code ec;
    auto old = fs::status(final_, ec);
    // Done before the rename, so the target does not first appear with other bits; a failure here
    // is ignored.
    if (!ec && fs::exists(old)) fs::permissions(tmp_.path(), old.permissions(), ec);
    stop_point(STOP_REPORT_SAVING);
    tmp_.commit();
}

void write_file_replacing(const std::string& output_path, std::string_view bytes) {
    ReplacingFile file(output_path);
    file.write(bytes);
    file.commit();
}

}  // namespace meridora::reports
