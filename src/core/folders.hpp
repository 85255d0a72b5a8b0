#pragma once
// The per-user data folder and the read-only resource folder.

#include <filesystem>
#include <string>

namespace meridora {

// "MERIDORA RCN" inside the platform's application-data folder, created on every call.
std::filesystem::path app_support_dir();
std::filesystem::path writable_app_path(const std::string& filename);

// Path of a file in the resource folder; no existence check.
std::filesystem::path resource_path(const std::string& relative_path);

// The resource folder: the installed data folder when the program is
// installed, otherwise the folder that holds the executable.
std::filesystem::path resource_dir();

// Points the resource folder somewhere else (tests and embedding programs);
// an empty path restores the normal lookup.
void set_resource_dir(const std::filesystem::path& dir);

}  // namespace meridora

namespace meridora {

// UTF-8 text of a path and back; the program keeps every path text in UTF-8.
std::string path_text(const std::filesystem::path& p);
std::filesystem::path path_from_text(const std::string& utf8);

}  // namespace meridora
