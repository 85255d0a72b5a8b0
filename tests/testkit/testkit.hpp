#pragma once
// Small helpers shared by the test binaries.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace meridora::testkit {

// Sets an environment variable (or, with a null value, removes it) for its
// lifetime, then restores the earlier value or its absence.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A local time for a fixed clock: month and day from 1.
std::tm local_tm(int year, int month, int day, int hour, int minute);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

// The shipped resources folder of the source tree.
std::filesystem::path source_resources();

// Runs a shell command line, returns its exit status and captures standard output.
int run_command(const std::string& command_line, std::string* out = nullptr);

// The built program run with `args` (shell words), its status and both outputs;
// standard error passes through a file in `dir`.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};
ProgramRun run_meridora(const std::string& args, const TempDir& dir);

}  // namespace meridora::testkit
