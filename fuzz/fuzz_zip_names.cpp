// Member names of a downloaded archive: never a path outside the folder.
#include "net/zip_extract.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// Traps when a cleaned member name is absolute, has a root or holds a ".." part, or when the path
// joined to the target folder no longer begins with it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    fs::path rel = meridora::net::safe_member_path(name);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) __builtin_trap();
    for (const auto& part : rel)
        if (part == "..") __builtin_trap();
    if (auto p = meridora::net::plain_member_path("/cel", name)) {
        // Normalised before the test, so "/cel/a/../../x" would turn into "/x" and be caught.
        auto text = p->lexically_normal().string();
        if (text.rfind("/cel", 0) != 0) __builtin_trap();
    }
    return 0;
}
