#pragma once
// A file written in binary chunks whose write and close errors are reported
// with the file system's own text (a full disk shows up at the latest on close).

#include <cstddef>
#include <cstdio>
#include <filesystem>

namespace meridora::net {

class OutFile {
public:
    // Creates or truncates the file; throws std::filesystem::filesystem_error.
    explicit OutFile(const std::filesystem::path& path);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    void write(const char* data, std::size_t size);
    // Flushes and closes; throws when the data could not be stored.
    void close();

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

}  // namespace meridora::net
