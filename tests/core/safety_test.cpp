// Odd files and faults around the split: read-only and write-ahead-logged
// inputs, long names, targets in the way, leftovers of killed runs, signals.

#include "core/read_lock.hpp"
#include "core/safe_write.hpp"
#include "core/split.hpp"
#include "core/stop_point.hpp"

#include "core/folders.hpp"
#include "core/sqlite.hpp"
#include "fixture.hpp"
#include "testkit/testkit.hpp"
#include "gpkggen/gpkggen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <functional>
#include <sstream>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif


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
    // The user may not reach the build folder (a clone in root's home): the
    // program and its resources run from a copy in the test's folder.
    const fs::path program = dir_ / "program";
    fs::create_directory(program);
    fs::copy_file(MERIDORA_BINARY_DIR "/meridora", program / "meridora");
    for (const auto& e : fs::directory_iterator(testkit::source_resources()))
        fs::copy(fs::path(MERIDORA_BINARY_DIR) / e.path().filename(), program / e.path().filename(),
                 fs::copy_options::recursive);
    std::string command = "'" + (program / "meridora").string() + "' --input '" + input.string() + "'";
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

// A package's moment tells its own file from a newer one renamed over its
// path since: a connection by the header its own handle reads, a byte copy by
// its header and its size.
TEST_F(SafetyTest, AMomentTellsItsFileFromOneRenamedOverIt) {
#if defined(_WIN32)
    GTEST_SKIP() << "a file held open is not renamed over there";
#else
    const fs::path input = dir_ / "1465_transakcje_ceny.gpkg", newer = dir_ / "nowy.gpkg";
    testfix::write_package(input.string(), MIXED);
    fs::copy_file(input, newer);
    // One more write: the same package a little later, as a download brings it.
    sql::Db(newer.string(), sql::Db::Mode::ReadWrite).exec("DELETE FROM transakcje_lokale");
    PackageReadLock moment(input);
    sql::Db before(input.string(), sql::Db::Mode::ReadOnly);
    const fs::path copy = dir_ / "kopia.gpkg", cut = dir_ / "urwana.gpkg";
    fs::copy_file(input, copy);
    fs::copy_file(input, cut);
    fs::resize_file(cut, fs::file_size(cut) - 512);
    // The same for a package attached to another connection.
    sql::Db other(":memory:", sql::Db::Mode::CreateAttachingUris);
    auto attach = [&](const char* schema) {
        auto st = other.prepare("ATTACH DATABASE ? AS " + std::string(schema));
        st.bind(1, input.string());
        st.run();
    };
    attach("old");
    EXPECT_TRUE(moment.holds_file_of(before));
    EXPECT_TRUE(moment.holds_file_of(other, "old"));
    EXPECT_TRUE(moment.holds_copy(copy));
    EXPECT_FALSE(moment.holds_copy(cut)) << "a copy cut short has the whole header";

    fs::rename(newer, input);
    sql::Db after(input.string(), sql::Db::Mode::ReadOnly);
    const fs::path copy_after = dir_ / "kopia_po.gpkg";
    fs::copy_file(input, copy_after);
    EXPECT_FALSE(moment.holds_file_of(after));
    EXPECT_FALSE(moment.holds_copy(copy_after));
    EXPECT_FALSE(moment.another_connection());
    // A connection opened before the rename still has the old file open.
    EXPECT_TRUE(moment.holds_file_of(before));
    attach("src");
    EXPECT_FALSE(moment.holds_file_of(other, "src"));
    EXPECT_TRUE(moment.holds_file_of(other, "old"));
#endif
}

#if !defined(_WIN32)
// Runs the program with `args`, lets it run to the named stop point (it
// stops itself there, see core/stop_point.hpp), does `meanwhile`, sends `sig`
// to the stopped process and lets it go on. Returns the wait status, or -1 when the run ended
// without reaching the stop point; `pid` is the process that ran and
// `temporaries` its hidden files at the stop.
int stop_at(const std::vector<std::string>& args, std::string_view stage, const fs::path& dir, int sig, pid_t& pid,
            std::vector<std::string>& temporaries, const std::function<void()>& meanwhile = {}) {
    const std::string stop = "MERIDORA_STOP_AT=" + std::string(stage);
    pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        putenv(const_cast<char*>(stop.c_str()));
        std::vector<char*> argv{const_cast<char*>("meridora")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MERIDORA_BINARY_DIR "/meridora", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (!WIFSTOPPED(status)) return -1;
    temporaries = hidden_files(dir, pid);
    if (meanwhile) meanwhile();
    kill(pid, sig);
    kill(pid, SIGCONT);
    waitpid(pid, &status, 0);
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
    // The split's three group packages of input_.
    std::array<fs::path, 3> group_packages() const {
        return {dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_niezabudowane.gpkg",
                dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_zabudowane_bez_lokali.gpkg",
                dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg"};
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
    const auto outputs = group_packages();
    struct Case {
        int sig;
        std::string_view stage;
        bool some_output_new;  // a group package was already in place at that moment
    } cases[] = {{SIGTERM, STOP_SPLIT_WRITING, false},    {SIGINT, STOP_SPLIT_STATISTICS, false},
                 {SIGTERM, STOP_SPLIT_PUBLISHED, true},   {SIGKILL, STOP_SPLIT_WRITING, false},
                 {SIGKILL, STOP_SPLIT_STATISTICS, false}, {SIGKILL, STOP_SPLIT_PUBLISHED, true}};
    const std::string input_bytes = testkit::read_file(input_);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << " at " << c.stage);
        for (const auto& o : outputs) testkit::write_file(o, "stary plik");
        pid_t pid = 0;
        std::vector<std::string> at_stop;
        int status = stop_at({"--input", input_.string()}, c.stage, dir_.path(), c.sig, pid, at_stop);
        if (status == -1) {
            ADD_FAILURE() << "the split ended without reaching " << c.stage;
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig);
        // The statistics may come before the writers have made their files.
        if (c.stage != STOP_SPLIT_STATISTICS) {
            EXPECT_FALSE(at_stop.empty()) << "stopped with nothing being written";
        }
        if (c.sig != SIGKILL)
            for (const auto& name : hidden_files(dir_.path(), pid)) ADD_FAILURE() << "left behind: " << name;
        int new_outputs = 0;
        for (const auto& o : outputs)
            if (testkit::read_file(o) != "stary plik") {
                ++new_outputs;
                EXPECT_EQ(integrity(o.string()), "ok") << o;
            }
        if (c.some_output_new) {
            EXPECT_GE(new_outputs, 1);
            EXPECT_LT(new_outputs, 3) << "stopped after the last package, not between two";
        } else {
            EXPECT_EQ(new_outputs, 0);
        }
        EXPECT_EQ(testkit::read_file(input_), input_bytes);
    }
    // The next run finishes and clears what the killed runs left.
    auto result = split_gpkg(input_.string());
    for (const auto& o : result.outputs) EXPECT_EQ(integrity(o.path), "ok");
    for (const auto& name : hidden_files(dir_.path())) ADD_FAILURE() << "left behind: " << name;
#endif
}

// The same for the workbook export and a statistics file: the old file stays
// whole until the new one is complete.
TEST_F(InterruptTest, ExportAndStatisticsStoppedAtSeveralMoments) {
#if defined(_WIN32)
    GTEST_SKIP() << "stops the program with POSIX signals";
#else
    const fs::path workbook = dir_ / "transakcje.xlsx", stats = dir_ / "statystyki.xlsx";
    const std::vector<std::string> export_args{"--input", input_.string(), "--export-xlsx", workbook.string()};
    const std::vector<std::string> stats_args{"--input", input_.string(), "--stats-xlsx", stats.string()};
    struct Case {
        const std::vector<std::string>& args;
        std::string_view stage;
        int sig;
    } cases[] = {{export_args, STOP_EXPORT_ROWS, SIGTERM},   {export_args, STOP_EXPORT_ROWS, SIGKILL},
                 {export_args, STOP_EXPORT_SAVING, SIGTERM}, {export_args, STOP_EXPORT_SAVING, SIGKILL},
                 {stats_args, STOP_REPORT_SAVING, SIGINT},   {stats_args, STOP_REPORT_SAVING, SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << " at " << c.stage);
        testkit::write_file(workbook, "stary skoroszyt");
        testkit::write_file(stats, "stary skoroszyt");
        pid_t pid = 0;
        std::vector<std::string> at_stop;
        int status = stop_at(c.args, c.stage, dir_.path(), c.sig, pid, at_stop);
        if (status == -1) {
            ADD_FAILURE() << "the run ended without reaching " << c.stage;
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig);
        EXPECT_FALSE(at_stop.empty()) << "stopped with nothing being written";
        if (c.sig != SIGKILL)
            for (const auto& name : hidden_files(dir_.path(), pid)) ADD_FAILURE() << "left behind: " << name;
        EXPECT_EQ(testkit::read_file(workbook), "stary skoroszyt");
        EXPECT_EQ(testkit::read_file(stats), "stary skoroszyt");
    }
    // Undisturbed, both finish and replace the old files.
    for (const auto* args : {&export_args, &stats_args})
        ASSERT_EQ(testkit::run_command("'" MERIDORA_BINARY_DIR "/meridora' '" + (*args)[0] + "' '" + (*args)[1] +
                                       "' '" + (*args)[2] + "' '" + (*args)[3] + "' >/dev/null 2>&1"),
                  0);
    EXPECT_EQ(testkit::run_command("unzip -tq '" + workbook.string() + "' >/dev/null"), 0);
    EXPECT_EQ(testkit::run_command("unzip -tq '" + stats.string() + "' >/dev/null"), 0);
#endif
}

// A download puts its new package in place by renaming it over the old one.
// Should that happen while a read holds its moment of the package, the read
// still sees that moment only: never some tables of one file and some of the
// other. The result is what the old package alone gives.
TEST_F(InterruptTest, APackageRenamedOverItsPathMidReadIsNotMixedIn) {
#if defined(_WIN32)
    GTEST_SKIP() << "stops the program with POSIX signals";
#else
    const fs::path newer = dir_ / "nowy.gpkg";
    gpkggen::Options options;
    options.transactions = 20000;
    options.county_code = "1465";
    options.seed = 7;
    gpkggen::generate_package(newer.string(), options);
    auto analysis = [&](const fs::path& json) {
        return std::vector<std::string>{"--input", input_.string(), "--analysis", "lokalowe", "--from", "2000-01",
                                        "--analysis-json", json.string()};
    };
    // The stored JSON without the lines that name when the run and the file were made.
    auto figures = [](const fs::path& json) {
        std::istringstream in(testkit::read_file(json));
        std::string line, kept;
        while (std::getline(in, line))
            if (line.find("\"made\"") == std::string::npos && line.find("\"modified\"") == std::string::npos)
                kept += line + "\n";
        return kept;
    };
    const fs::path expected = dir_ / "przed.json", got = dir_ / "w_trakcie.json";
    std::string words;
    for (const auto& a : analysis(expected)) words += " '" + a + "'";
    const auto before = testkit::run_meridora(words, dir_);
    ASSERT_EQ(before.status, 0) << before.err;
    pid_t pid = 0;
    std::vector<std::string> at_stop;
    const int status = stop_at(analysis(got), STOP_PACKAGE_MOMENT, dir_.path(), SIGCONT, pid, at_stop,
                               [&] { fs::rename(newer, input_); });
    ASSERT_NE(status, -1) << "the analysis ended without reaching " << STOP_PACKAGE_MOMENT;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Compared whole: the test framework's line diff of two large texts takes gigabytes.
    const bool same = figures(got) == figures(expected);
    EXPECT_TRUE(same) << "diff " << expected << " " << got;
#endif
}

// The same for a split: once it holds its moment, a package renamed over the
// input changes nothing. The group packages and their statistics are what
// the old package alone gives, whichever way the groups are written, and the
// run leaves nothing of its own behind.
TEST_F(InterruptTest, APackageRenamedOverItsPathMidSplitIsNotMixedIn) {
#if defined(_WIN32)
    GTEST_SKIP() << "stops the program with POSIX signals";
#else
    const auto outputs = group_packages();
    const fs::path newer = dir_ / "nowy.gpkg", csv = dir_ / "statystyki.csv";
    // Every table of every group package, then the statistics file, as one text.
    auto written = [&] {
        std::string all;
        for (const auto& o : outputs) {
            sql::Db db(o.string(), sql::Db::Mode::ReadOnly);
            auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
            while (tables.step()) {
                const std::string t = tables.column_text(0);
                all += t + "\n" + testkit::query_text(db, "SELECT * FROM " + sql::quote_ident(t));
            }
        }
        return all + testkit::read_file(csv);
    };
    struct Case {
        const char* way;
        bool by_deletion, logged;
    } cases[] = {{"written fresh", false, false}, {"by deletion", true, false}, {"with a write-ahead log", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        gpkggen::Options options;
        options.transactions = 20000;
        options.county_code = "1465";
        gpkggen::generate_package(input_.string(), options);
        options.seed = 7;
        gpkggen::generate_package(newer.string(), options);
        if (c.by_deletion)
            for (const auto& p : {input_, newer}) {
                // A deletion trigger of an effect a fresh write cannot reproduce.
                sql::Db db(p.string(), sql::Db::Mode::ReadWrite);
                db.exec("CREATE TRIGGER dziennik AFTER DELETE ON transakcje_lokale BEGIN SELECT 1; END");
            }
        if (c.logged) sql::Db(input_.string(), sql::Db::Mode::ReadWrite).exec("PRAGMA journal_mode = WAL");
        const auto before = testkit::run_meridora("--input '" + input_.string() + "' --stats-csv '" +
                                                      csv.string() + "'",
                                                  dir_);
        ASSERT_EQ(before.status, 0) << before.err;
        const std::string expected = written();
        const std::string newer_bytes = testkit::read_file(newer);

        pid_t pid = 0;
        std::vector<std::string> at_stop;
        const int status = stop_at({"--input", input_.string(), "--stats-csv", csv.string()}, STOP_SPLIT_MOMENT,
                                   dir_.path(), SIGCONT, pid, at_stop, [&] { fs::rename(newer, input_); });
        ASSERT_NE(status, -1) << "the split ended without reaching " << STOP_SPLIT_MOMENT;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Compared whole: the test framework's line diff of two large texts is slow.
        const bool same = written() == expected;
        EXPECT_TRUE(same) << "the outputs are not the old package's alone";
        for (const auto& name : hidden_files(dir_.path(), pid)) ADD_FAILURE() << "left behind: " << name;
        EXPECT_EQ(testkit::read_file(input_), newer_bytes) << "the package put in place was changed";
    }
#endif
}
