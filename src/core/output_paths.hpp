#pragma once
// The one check every output option goes through before any work: no two
// outputs may name the same file, and none may name an input or one of the
// side files SQLite keeps beside an input (its journal, write-ahead log and
// shared-memory index), which would break later reads of that input.

#include <filesystem>
#include <string>
#include <vector>

namespace meridora {

struct NamedOutput {
    std::string label;  // how the user named it: an option ("--stats-csv") or the file's role
    std::filesystem::path path;
};

// Throws a Polish message naming the clash; compares paths as the file system
// does (links, "./", ".." and, where the file system ignores it, letter case).
void refuse_clashing_outputs(const std::vector<std::filesystem::path>& inputs,
                             const std::vector<NamedOutput>& outputs);

// True when the two paths would reach the same file, existing or not.
bool same_target(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace meridora
