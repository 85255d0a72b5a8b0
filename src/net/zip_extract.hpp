#pragma once
// Unpacking a ZIP archive under one folder, member by member, so that no
// member name can place a file outside that folder.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace meridora::net {

// The archive could not be opened or read; the text is the ZIP reader's.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The member name as a relative path: "/" and "\" both separate, a leading
// drive letter and empty, "." and ".." components are dropped. Empty when
// nothing is left.
std::filesystem::path safe_member_path(const std::string& member_name);

// Where a member lands when its name needed no dropping (no drive letter, no
// leading separator, no ".."); none otherwise.
std::optional<std::filesystem::path> plain_member_path(const std::filesystem::path& folder,
                                                       const std::string& member_name);

// Extracts every member under `folder` (sub-folders created, existing files
// overwritten) and returns all member names in the order of the archive's
// directory. Throws ZipError, or the file system's error when writing fails.
std::vector<std::string> extract_zip_safely(const std::filesystem::path& archive,
                                            const std::filesystem::path& folder);

}  // namespace meridora::net
