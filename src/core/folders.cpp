/*
 * Finds the program's writable and read-only folders and converts path texts. File paths are built
 * on a folder found anew at each call, and names enter through the UTF-8 conversion. The only
 * shared state is the override of the resource folder, read and set under one mutex.
 */
#include "core/folders.hpp"

#include "core/platform.hpp"

#include <mutex>

namespace fs = std::filesystem;

namespace meridora {

namespace {

std::mutex g_resource_mutex;
fs::path g_resource_override;

using platform::executable_dir;

}  // namespace

fs::path app_support_dir() {
    fs::path base = platform::user_data_base();
    // The home folder stands in when the platform names no data folder.
    if (base.empty()) base = platform::home_dir();
    fs::path dir = base / "MERIDORA RCN";
    fs::create_directories(dir);
    return dir;
}

fs::path writable_app_path(const std::string& filename) { return app_support_dir() / path_from_text(filename); }

fs::path resource_dir() {
    {
        std::lock_guard lock(g_resource_mutex);
        if (!g_resource_override.empty()) return g_resource_override;
    }
    fs::path exe = executable_dir();
    // An installed build keeps its data in <prefix>/share/meridora-rcn next to <prefix>/bin.
    std::error_code ec;
    // With the executable in /usr/bin, the parent is /usr, to which the data subfolder is added.
    fs::path installed = exe.parent_path() / MERIDORA_DATA_SUBDIR;
    if (fs::is_directory(installed, ec)) return installed;
    return exe;
}

fs::path resource_path(const std::string& relative_path) { return resource_dir() / path_from_text(relative_path); }

void set_resource_dir(const fs::path& dir) {
    std::lock_guard lock(g_resource_mutex);
    g_resource_override = dir;
}

}  // namespace meridora

namespace meridora {

std::string path_text(const fs::path& p) {
    // The bytes are copied one by one because u8string() yields char8_t text.
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path path_from_text(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace meridora
