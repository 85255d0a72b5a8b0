/*
 * Finds the folders the program reads from and writes to, and converts paths to and from UTF-8
 * text. Writing goes through app_support_dir, which picks a base folder from the environment.
 * Reading goes through resource_dir, which prefers the override shared under a mutex and otherwise
 * searches around the executable again on each call.
 */
#include "core/folders.hpp"

#include <cstdlib>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace meridora {

namespace {

std::mutex g_resource_mutex;
fs::path g_resource_override;

// A variable that is set but empty counts as unset; the current folder is the last resort.
fs::path home_dir() {
#if defined(_WIN32)
    if (const char* p = std::getenv("USERPROFILE"); p && *p) return p;
#endif
    if (const char* p = std::getenv("HOME"); p && *p) return p;
    return fs::current_path();
}

fs::path executable_dir() {
#if defined(_WIN32)
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return fs::path(buf).parent_path();
#elif defined(__APPLE__)
    uint32_t size = 0;
    // This call is meant to fail: with a size of zero it only stores the length needed, terminator
    // included.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return fs::current_path();
    std::error_code ec;
    auto p = fs::canonical(buf.c_str(), ec);
    return ec ? fs::path(buf.c_str()).parent_path() : p.parent_path();
#else
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
#endif
}

}  // namespace

fs::path app_support_dir() {
    fs::path base;
#if defined(__APPLE__)
    base = home_dir() / "Library" / "Application Support";
#elif defined(_WIN32)
    const char* appdata = std::getenv("APPDATA");
    base = (appdata && *appdata) ? fs::path(appdata) : home_dir();
#else
    const char* xdg = std::getenv("XDG_DATA_HOME");
    base = (xdg && *xdg) ? fs::path(xdg) : home_dir() / ".local" / "share";
#endif
    fs::path dir = base / "MERIDORA RCN";
    fs::create_directories(dir);
    return dir;
}

fs::path writable_app_path(const std::string& filename) { return app_support_dir() / path_from_text(filename); }

fs::path resource_dir() {
    {
        // The lock covers only the read of the override and is released before the disk is
        // touched.
        std::lock_guard lock(g_resource_mutex);
        if (!g_resource_override.empty()) return g_resource_override;
    }
    fs::path exe = executable_dir();
    // An installed build keeps its data in <prefix>/share/meridora-rcn next to <prefix>/bin.
    std::error_code ec;
    // exe is already the folder holding the program, so its parent is the prefix: /opt/x/bin leads
    // to /opt/x.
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
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path path_from_text(const std::string& utf8) {
    // The char8_t string makes the path read its bytes as UTF-8; a plain std::string would be
    // taken in the platform's narrow encoding.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace meridora
