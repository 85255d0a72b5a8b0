// Odd files and faults around the split: read-only and write-ahead-logged
// inputs, long names, targets in the way, leftovers of killed runs, signals.

#include "core/safe_write.hpp"
#include "core/split.hpp"

#include "core/folders.hpp"
#include "core/sqlite.hpp"
#include "fixture.hpp"
#include "testkit/testkit.hpp"
#include "gpkggen/gpkggen.hpp"

#include <gtest/gtest.h>

#include <csignal>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

using namespace meridora;
using testfix::count_rows;
using testfix::error_of;
namespace fs = std::filesystem;

namespace {

std::string integrity(const std::string& path) {
    sql::Db db(path, sql::Db::Mode::ReadOnly);
    auto st = db.prepare("PRAGMA integrity_check");
    st.step();
    return st.column_text(0);
}

// Hidden files in `dir`; with `pid`, only the temporaries of that process.
std::vector<std::string> hidden_files(const fs::path& dir, pid_t pid = 0) {
    const std::string mine = ".meridora-" + std::to_string(pid) + "-";
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name.front() == '.' && (pid == 0 || name.rfind(mine, 0) == 0)) names.push_back(name);
    }
    return names;
}

class SafetyTest : public ::testing::Test {
protected:
    void SetUp() override { set_resource_dir(MERIDORA_BINARY_DIR); }
    void TearDown() override { set_resource_dir({}); }
    testkit::TempDir dir_;
};

#if defined(_WIN32)
// A process that runs until the object goes: cmd.exe waiting for input on a pipe.
class RunningProcess {
public:
    RunningProcess() {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        CreatePipe(&read_, &write_, &sa, 0);
        SetHandleInformation(write_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = read_;
        std::wstring cmd = L"cmd.exe /q /k";
        if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                           &pi_))
            CloseHandle(pi_.hThread);
    }
    ~RunningProcess() {
        if (pi_.hProcess) {
            TerminateProcess(pi_.hProcess, 0);
            WaitForSingleObject(pi_.hProcess, INFINITE);
            CloseHandle(pi_.hProcess);
        }
        CloseHandle(read_);
        CloseHandle(write_);
    }
    long pid() const { return static_cast<long>(pi_.dwProcessId); }

private:
    HANDLE read_ = nullptr, write_ = nullptr;
    PROCESS_INFORMATION pi_{};
};
#endif

const std::vector<testfix::Row> MIXED = {
    {"transakcje_dzialki", "L", "2024-02-01", 500.0, "gruntyOrne"},
    {"transakcje_lokale", "L", "2024-02-01", 500.0, {}},
    {"transakcje_dzialki", "Z", "2023-01-05", 300.0, "inneTerenyZabudowane"},
    {"transakcje_dzialki", "N", "2022-07-07", 100.0, "gruntyOrne"},
};

}  // namespace

// A package opened elsewhere in write-ahead-log mode: its last changes sit in
// the log, and the outputs must show them, not the stale main file.
TEST_F(SafetyTest, OutputsHoldWhatSqliteShowsWithAWriteAheadLog) {
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    testfix::write_package(input.string(), MIXED);
    sql::Db other(input.string(), sql::Db::Mode::ReadWrite);
    other.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    // The premises row goes away in the log only: L becomes undeveloped land.
    other.exec("DELETE FROM transakcje_lokale; UPDATE gpkg_ogr_contents SET feature_count = 0 "
               "WHERE table_name = 'transakcje_lokale'");
    const std::string main_before = testkit::read_file(input);
    const std::string wal_before = testkit::read_file(dir_ / "1465_transakcje_ceny.gpkg-wal");
    ASSERT_FALSE(wal_before.empty());

    auto result = split_gpkg(input.string());

    EXPECT_EQ(result.outputs[0].txids, (TxidSet{"L", "N"}));
    EXPECT_TRUE(result.outputs[2].txids.empty());
    for (const auto& o : result.outputs) {
        SCOPED_TRACE(o.group_key);
        EXPECT_EQ(count_rows(o.path, "SELECT COUNT(*) FROM transakcje_lokale"), 0);
        EXPECT_EQ(integrity(o.path), "ok");
    }
    EXPECT_EQ(count_rows(result.outputs[0].path, "SELECT COUNT(*) FROM transakcje_dzialki"), 2);
    // Nothing of the input changed: no checkpoint, no rewrite of the log.
    EXPECT_EQ(testkit::read_file(input), main_before);
    EXPECT_EQ(testkit::read_file(dir_ / "1465_transakcje_ceny.gpkg-wal"), wal_before);
    EXPECT_EQ(count_rows(input.string(), "SELECT COUNT(*) FROM transakcje_lokale"), 0);
    for (const auto& name : hidden_files(dir_.path())) ADD_FAILURE() << "left behind: " << name;
}

// A read-only package in a writable folder, split by a user who is not root.
// Root ignores permission bits, so the program runs under another user id.
TEST_F(SafetyTest, AReadOnlyPackageIsSplitByANormalUser) {
#if defined(_WIN32)
    GTEST_SKIP() << "permission bits, owners and setpriv are POSIX's";
#else
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    testfix::write_package(input.string(), MIXED);
    std::string command = "'" MERIDORA_BINARY_DIR "/meridora' --input '" + input.string() + "'";
    if (geteuid() == 0) {
        if (testkit::run_command("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is not installed";
        // The folder and the package belong to an ordinary user.
        ASSERT_EQ(chown(dir_.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(input.c_str(), 65534, 65534), 0);
        command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
    }
    ASSERT_EQ(chmod(input.c_str(), 0444), 0);
    std::string out;
    ASSERT_EQ(testkit::run_command(command + " 2>&1", &out), 0) << out;
    for (const char* suffix : {"_niezabudowane", "_zabudowane_bez_lokali", "_lokalowe"}) {
        fs::path o = dir_ / ("Powiat WARSZAWA 1465_transakcje_ceny" + std::string(suffix) + ".gpkg");
        struct stat st {};
        ASSERT_EQ(stat(o.c_str(), &st), 0) << o;
        EXPECT_EQ(st.st_mode & 0777, 0444u) << "outputs keep the input's permission bits";
    }
    for (const auto& name : hidden_files(dir_.path())) ADD_FAILURE() << "left behind: " << name;
#endif
}

// Any name legal for the outputs works: the hidden temporary names are short.
TEST_F(SafetyTest, LongInputNamesWork) {
    for (size_t length : {185, 200, 207}) {
        SCOPED_TRACE(length);
        testkit::TempDir dir;
        // No county code in the name: the outputs are named after the whole input name.
        auto input = dir / (std::string(length - 5, 'x') + ".gpkg");
        testfix::write_package(input.string(), MIXED);
        auto result = split_gpkg(input.string());
        EXPECT_EQ(fs::path(result.outputs[1].path).filename().string().size(), length - 5 + 43);
        EXPECT_EQ(result.outputs[1].txids, TxidSet{"Z"});
    }
}

// A folder under the name of the last output: nothing is replaced, not even
// the first two outputs, and the check comes before the long work.
TEST_F(SafetyTest, EveryTargetIsCheckedBeforeAnyIsWritten) {
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    testfix::write_package(input.string(), MIXED);
    testkit::write_file(dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_niezabudowane.gpkg", "stary plik");
    fs::create_directory(dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg");
    auto err = testkit::slashes(error_of([&] { split_gpkg(input.string()); }));
    EXPECT_EQ(err, "Nie można zapisać pliku " + (dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg").string() +
                       ": pod tą nazwą jest folder (Is a directory)");
    EXPECT_EQ(testkit::read_file(dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_niezabudowane.gpkg"), "stary plik");
    EXPECT_FALSE(fs::exists(dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_zabudowane_bez_lokali.gpkg"));
}

// Temporaries of a run that was killed are removed by the next run; those of
// a running process and files that are not ours stay.
TEST_F(SafetyTest, ALaterRunRemovesLeftoversOfDeadRuns) {
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    testfix::write_package(input.string(), MIXED);
    // Above the largest process id Linux hands out, so never running.
    const std::string dead = ".meridora-4194309-1a2b.tmp", dead_log = dead + "-wal";
#if defined(_WIN32)
    RunningProcess other;
    ASSERT_NE(other.pid(), 0);
    const std::string alive = ".meridora-" + std::to_string(other.pid()) + "-1.tmp";
#else
    const std::string alive = ".meridora-" + std::to_string(getppid()) + "-1.tmp";
#endif
    for (const auto& name : {dead, dead_log, alive, std::string(".meridora-notes.tmp"), std::string("moje.tmp")})
        testkit::write_file(dir_ / name, "x");
    split_gpkg(input.string());
    EXPECT_FALSE(fs::exists(dir_ / dead));
    EXPECT_FALSE(fs::exists(dir_ / dead_log));
    EXPECT_TRUE(fs::exists(dir_ / alive));
    EXPECT_TRUE(fs::exists(dir_ / ".meridora-notes.tmp"));
    EXPECT_TRUE(fs::exists(dir_ / "moje.tmp"));
}

#if !defined(_WIN32)
// Runs the program with `args`, waits (bounded) until one of its temporary
// files appears, waits `extra_ms` more and sends `sig`. Returns the wait
// status, or -1 when the run ended before it could be stopped; `pid` is the
// process that ran.
int stop_midway(const std::vector<std::string>& args, const fs::path& dir, int sig, int extra_ms, pid_t& pid) {
    pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>("meridora")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MERIDORA_BINARY_DIR "/meridora", argv.data());
        _exit(127);
    }
    bool working = false;
    for (int i = 0; i < 20000 && !working; ++i) {
        working = !hidden_files(dir, pid).empty();
        if (!working) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(extra_ms));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!working || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return -1;
    return status;
}

#endif

class InterruptTest : public SafetyTest {
protected:
    void SetUp() override {
        SafetyTest::SetUp();
        input_ = dir_ / "1465_transakcje_ceny.gpkg";
        gpkggen::Options options;
        options.transactions = 20000;
        options.county_code = "1465";
        gpkggen::generate_package(input_.string(), options);
    }
    fs::path input_;
};

// SIGTERM or Ctrl-C in the middle of a split removes our temporaries; a
// kill -9 at any moment leaves every output wholly old or wholly new, and the
// next run removes what the killed one left.
TEST_F(InterruptTest, SplitStoppedAtSeveralMoments) {
#if defined(_WIN32)
    GTEST_SKIP() << "stops the program with POSIX signals";
#else
    const fs::path outputs[] = {dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_niezabudowane.gpkg",
                                dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_zabudowane_bez_lokali.gpkg",
                                dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg"};
    struct Case {
        int sig;
        int extra_ms;
    } cases[] = {{SIGTERM, 0}, {SIGINT, 30}, {SIGKILL, 0}, {SIGKILL, 40}, {SIGKILL, 150}};
    const std::string input_bytes = testkit::read_file(input_);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << " after " << c.extra_ms << " ms");
        for (const auto& o : outputs) testkit::write_file(o, "stary plik");
        pid_t pid = 0;
        int status = stop_midway({"--input", input_.string()}, dir_.path(), c.sig, c.extra_ms, pid);
        if (status == -1) {
            ADD_FAILURE() << "the split ended before it could be stopped";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig);
        if (c.sig != SIGKILL)
            for (const auto& name : hidden_files(dir_.path(), pid)) ADD_FAILURE() << "left behind: " << name;
        for (const auto& o : outputs)
            if (testkit::read_file(o) != "stary plik") {
                EXPECT_EQ(integrity(o.string()), "ok") << o;
            }
        EXPECT_EQ(testkit::read_file(input_), input_bytes);
    }
    // The next run finishes and clears what the killed runs left.
    auto result = split_gpkg(input_.string());
    for (const auto& o : result.outputs) EXPECT_EQ(integrity(o.path), "ok");
    for (const auto& name : hidden_files(dir_.path())) ADD_FAILURE() << "left behind: " << name;
#endif
}

// The same for the workbook export: the old workbook stays whole until the
// new one is complete.
TEST_F(InterruptTest, ExportStoppedAtSeveralMoments) {
#if defined(_WIN32)
    GTEST_SKIP() << "stops the program with POSIX signals";
#else
    const fs::path out = dir_ / "transakcje.xlsx";
    testkit::write_file(out, "stary skoroszyt");
    for (int extra_ms : {0, 100, 400}) {
        for (int sig : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(testing::Message() << "signal " << sig << " after " << extra_ms << " ms");
            pid_t pid = 0;
            int status = stop_midway({"--input", input_.string(), "--export-xlsx", out.string()}, dir_.path(), sig,
                                     extra_ms, pid);
            if (status == -1) continue;  // finished first: the check below still holds
            if (sig == SIGTERM)
                for (const auto& name : hidden_files(dir_.path(), pid)) ADD_FAILURE() << "left behind: " << name;
            std::string content = testkit::read_file(out);
            if (content != "stary skoroszyt") {
                EXPECT_EQ(testkit::run_command("unzip -tq '" + out.string() + "' >/dev/null"), 0);
            }
        }
    }
#endif
}
