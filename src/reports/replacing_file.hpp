#pragma once
// Writing a file so that a failure never leaves a half file under its name:
// the bytes go to a temporary file beside the target, are flushed to disk and
// only then renamed over the target (which keeps its earlier content until then).

#include "core/safe_write.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace meridora::reports {

class ReplacingFile {
public:
    // Refuses a folder or a read-only file as target and creates the temporary
    // file at once, so an unwritable folder fails before any work is done.
    explicit ReplacingFile(const std::string& output_path);
    // Removes the temporary file unless committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    const std::filesystem::path& temp_path() const { return tmp_.path(); }

    // Writes `bytes` into the temporary file (replacing what it holds).
    void write(std::string_view bytes);

    // Flushes the temporary file to disk and renames it over the target,
    // keeping the target's permission bits when it existed.
    void commit();

private:
    std::filesystem::path final_;
    TemporaryFile tmp_;
};

// The whole content of a file, written through a ReplacingFile.
void write_file_replacing(const std::string& output_path, std::string_view bytes);

}  // namespace meridora::reports
