#pragma once
// Writing files so that nothing half-written ever stands under a final name:
// short, recognisable temporary names beside the target, removed on failure,
// on Ctrl-C and SIGTERM, and by a later run when their process is gone;
// fsync of the file before and of the folder after the rename.

#include <filesystem>
#include <string>

namespace meridora {

// A fresh temporary name in `dir`: ".meridora-<pid>-<unique>.tmp". Short, so
// that any name legal for the target also leaves room for it; the process id
// lets a later run tell a leftover from a file still being written. The name
// is registered for removal on SIGINT/SIGTERM until `forget_temporary`.
std::filesystem::path temporary_in(const std::filesystem::path& dir);
// The same, in the folder of `target`.
std::filesystem::path temporary_beside(const std::filesystem::path& target);
void forget_temporary(const std::filesystem::path& temp);
// Removes a temporary file (ignoring errors) and forgets it.
void remove_temporary(const std::filesystem::path& temp);

// Removes our temporary files in `dir` whose process no longer runs.
void remove_stale_temporaries(const std::filesystem::path& dir);

// On SIGINT, SIGTERM and SIGHUP: remove the registered temporaries, then end
// as the signal would.
void install_temporary_cleanup();

// Makes a written file durable.
void sync_file(const std::filesystem::path& file);
// Makes a rename in `dir` durable.
void sync_dir(const std::filesystem::path& dir);

// Renames a complete temporary file over `target` with fsync of the file
// before and of the folder after; errors name the user's file in Polish.
void commit_temporary(const std::filesystem::path& temp, const std::filesystem::path& target);

// Owns one temporary file beside a target: removed unless committed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }
    void commit();

private:
    std::filesystem::path target_, temp_;
    bool committed_ = false;
};

// True when both paths name the same file, whether or not it exists yet.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses, before any work, an output that would replace the input.
void refuse_output_over_input(const std::filesystem::path& source, const std::filesystem::path& target);

// Refuses, before the long work, a target that cannot take a file: a folder
// under its name, a missing folder, or a read-only file in the way.
void check_target_writable(const std::filesystem::path& target);

// "Nie można <action> <path>: <system text>" for a file-system error.
std::string file_error_text(const std::string& action, const std::filesystem::path& path, int err);

}  // namespace meridora
