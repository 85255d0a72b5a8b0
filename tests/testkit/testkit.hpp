#pragma once
// Small helpers shared by the test binaries.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace meridora::sql {
class Db;
}

namespace meridora::testkit {

// Every value of a query's rows as one text, row by row, NULL as "<null>":
// two reads agree when their texts do.
std::string query_text(sql::Db& db, const std::string& query);

#if defined(_WIN32)
// The C runtime of Windows knows _putenv_s; an empty value removes the variable there.
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
// The variable that moves the user data folder (core/folders.hpp).
inline constexpr const char* USER_DATA_ENV = "APPDATA";
// What follows a program's name on disk.
inline constexpr const char* EXE_SUFFIX = ".exe";
#else
using ::setenv;
using ::unsetenv;
inline constexpr const char* USER_DATA_ENV = "XDG_DATA_HOME";
inline constexpr const char* EXE_SUFFIX = "";
#endif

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
#if defined(_WIN32)
    // A path's own text (wide on Windows) as the variable's UTF-8 value.
    EnvVar(const char* name, const wchar_t* value) : EnvVar(name, utf8(value).c_str()) {}
#endif
    ~EnvVar() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
#if defined(_WIN32)
    static std::string utf8(const wchar_t* wide) {
        auto u8 = std::filesystem::path(wide).u8string();
        return std::string(u8.begin(), u8.end());
    }
#endif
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
#if defined(_WIN32)
    // With "/" between the parts, as the host's tools and the texts the tests expect write them.
    std::filesystem::path operator/(const std::string& name) const {
        const std::string text = path_.generic_string() + "/" + name;  // UTF-8 on both sides
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    }
#else
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
#endif

private:
    std::filesystem::path path_;
};

// A local time for a fixed clock: month and day from 1.
std::tm local_tm(int year, int month, int day, int hour, int minute);
// A text with the paths in it written with "/" (on Windows the program joins
// with "\\" what the tests name with "/"); unchanged elsewhere.
inline std::string slashes(std::string text) {
#if defined(_WIN32)
    for (char& c : text)
        if (c == '\\') c = '/';
#endif
    return text;
}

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
