#include "app/tk/compose_cache.hpp"

#include <cstdlib>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace meridora::tk {

std::optional<fs::path> prepare_compose_cache(const ComposeCacheEnv& env) {
    // Xlib never caches for root, and a cache the user or the system keeps stays in charge.
    if (env.uid == 0 || env.xcomposecache || !env.home || env.home->empty()) return std::nullopt;
    std::error_code ec;
    if (fs::is_directory(fs::path(*env.home) / ".compose-cache", ec)) return std::nullopt;
    if (fs::is_directory(env.global_cache, ec)) return std::nullopt;
    fs::path base = env.xdg_cache_home && !env.xdg_cache_home->empty() ? fs::path(*env.xdg_cache_home)
                                                                       : fs::path(*env.home) / ".cache";
    fs::path dir = base / "MERIDORA RCN" / "xcompose";
    // Xlib reads "folder=name" in the variable, so a folder with "=" can't be given.
    if (dir.string().find('=') != std::string::npos) return std::nullopt;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
    // Xlib refuses a folder that others may write to, and a umask of 002 would make one.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::nullopt;
    return dir;
}

namespace {
// Unused where the scope does nothing (no Xlib).
[[maybe_unused]] std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

ComposeCacheScope::ComposeCacheScope() {
#if defined(_WIN32) || defined(__APPLE__)
    // Neither platform's Tk goes through Xlib input methods.
#else
    // Tk opens the display, and with it the input method, once per process: only the
    // first interpreter's start needs the variable, and it comes before any worker
    // thread that could read the environment meanwhile.
    static bool first = true;
    if (!std::exchange(first, false)) return;
    ComposeCacheEnv env;
    env.uid = unsigned(getuid());
    env.home = env_text("HOME");
    env.xdg_cache_home = env_text("XDG_CACHE_HOME");
    env.xcomposecache = env_text("XCOMPOSECACHE");
    if (auto dir = prepare_compose_cache(env)) set_ = setenv("XCOMPOSECACHE", dir->c_str(), 0) == 0;
#endif
}

ComposeCacheScope::~ComposeCacheScope() {
#if !defined(_WIN32) && !defined(__APPLE__)
    // Programs started from the window get the environment the user gave us.
    if (set_) unsetenv("XCOMPOSECACHE");
#endif
}

}  // namespace meridora::tk
