#pragma once
// Xlib reads the locale's Compose table (half a megabyte of text) every time an input
// method opens, and Tk opens one three times while it starts. Xlib can keep the parsed
// table in a cache folder instead, but only uses one the user has made by hand. This
// points it at a folder of the program's own for the time Tk opens its display.

#include <filesystem>
#include <optional>
#include <string>

namespace meridora::tk {

struct ComposeCacheEnv {
    unsigned uid = 0;
    std::optional<std::string> home;            // $HOME
    std::optional<std::string> xdg_cache_home;  // $XDG_CACHE_HOME
    std::optional<std::string> xcomposecache;   // $XCOMPOSECACHE
    std::filesystem::path global_cache = "/var/cache/libx11/compose";
};

// The folder to give Xlib, created with the only mode Xlib accepts (owner-only writes);
// nothing when Xlib already has a cache, would ignore one (root) or the folder can't be made.
std::optional<std::filesystem::path> prepare_compose_cache(const ComposeCacheEnv& env);

// Sets $XCOMPOSECACHE for its lifetime when the running user has no cache yet.
class ComposeCacheScope {
public:
    ComposeCacheScope();
    ~ComposeCacheScope();
    ComposeCacheScope(const ComposeCacheScope&) = delete;
    ComposeCacheScope& operator=(const ComposeCacheScope&) = delete;

private:
    bool set_ = false;
};

}  // namespace meridora::tk
