#include "testkit/testkit.hpp"

#include "core/sqlite.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include "core/platform.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace meridora::testkit {

std::string query_text(sql::Db& db, const std::string& query) {
    auto st = db.prepare(query);
    std::string out;
    while (st.step()) {
        for (int c = 0; c < st.column_count(); ++c) {
            out += st.is_null(c) ? std::string("<null>") : st.column_text(c);
            out += '|';
        }
        out += '\n';
    }
    return out;
}

namespace fs = std::filesystem;

namespace {

std::filesystem::path temp_base() {
#if defined(_WIN32)
    // Under Wine the tests hand paths to the host's tools through its shell
    // (run_command): a folder named from the root of the drive that maps the
    // host's root ("/tmp/…" on Z:) reads the same on both sides.
    if (const char* base = std::getenv("MERIDORA_TEST_TMP"); base && *base) return base;
#endif
    return std::filesystem::temp_directory_path();
}

}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    auto base = temp_base();
    for (int i = 0; i < 100; ++i) {
#if defined(_WIN32)
        auto p = fs::path(base.generic_string() + "/meridora-test-" + std::to_string(rd()));
#else
        auto p = base / ("meridora-test-" + std::to_string(rd()));
#endif
        if (std::filesystem::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overloads keep filesystem failures from throwing out of the destructor.
    std::error_code ec;
    // Tests may have taken write permission away; give it back so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::tm local_tm(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << content;
}

std::filesystem::path source_resources() { return std::filesystem::path(MERIDORA_SOURCE_DIR) / "resources"; }

#if defined(_WIN32)
// Under Wine a Windows process can start the host's programs, though without
// handing them its handles or learning their exit: the command line goes to
// the host's /bin/sh, which leaves its output and status in files of the test
// folder (named from the root, see temp_base, so both sides read one path);
// the separators of Windows paths become the host's.
int run_command(const std::string& command_line, std::string* out) {
    static std::atomic<unsigned> counter{0};
    const fs::path base = temp_base() / ("run-" + std::to_string(platform::current_pid()) + "-" +
                                         std::to_string(counter++));
    const std::string out_file = base.generic_string() + ".out", status_file = base.generic_string() + ".status";
    std::string line = command_line;
    for (char& c : line)
        if (c == '\\') c = '/';
    line = "( " + line + " ) >'" + out_file + "' </dev/null; echo $? >'" + status_file + ".tmp'; mv '" +
           status_file + ".tmp' '" + status_file + "'";
    std::wstring cmd = platform::windows_command_line({L"Z:\\bin\\sh", L"-c", platform::widen(line)});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Bounded by far more than any command of the tests takes, whatever the machine.
    std::error_code ec;
    for (int i = 0; i < 60000 && !fs::exists(status_file, ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(status_file, ec)) return -1;
    if (out) *out = read_file(out_file);
    const int status = std::stoi(read_file(status_file));
    fs::remove(out_file, ec);
    fs::remove(status_file, ec);
    return status;
}
#else
int run_command(const std::string& command_line, std::string* out) {
    FILE* pipe = popen(command_line.c_str(), "r");
    if (!pipe) return -1;
    char buf[4096];
    std::string text;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    int status = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

ProgramRun run_meridora(const std::string& args, const TempDir& dir) {
    std::string err_file = (dir / "stderr.txt").string();
    ProgramRun r;
    // `args` stays outside the quotes so that the shell splits it.
    r.status = run_command("'" MERIDORA_BINARY_DIR "/meridora' " + args + " 2>'" + err_file + "'", &r.out);
    r.err = read_file(err_file);
    return r;
}

}  // namespace meridora::testkit
