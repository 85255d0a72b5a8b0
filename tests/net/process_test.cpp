/*
 * Runs real programs through run_process and start_detached and checks what comes back: output,
 * exit code, exceptions and side effects on disk. Most cases pass a short script to the system's
 * command interpreter, so each script and its expected text must change together. The Windows
 * branch also checks that a built command line splits back into its arguments, while the POSIX
 * branch adds large output, the time limit and death by signal.
 */
#include "net/process.hpp"

#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include "core/platform.hpp"

#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#endif

using namespace meridora;
using namespace meridora::net;

#if defined(_WIN32)
// The child's C runtime splits the command line back into exactly the arguments.
TEST(WindowsCommandLine, SplitsBackIntoTheArgumentsVerbatim) {
    // The backslash cases matter most: two backslashes before a quote must become five in the
    // line, two doubled plus one that escapes the quote.
    const std::vector<std::vector<std::wstring>> cases = {
        {L"prog.exe", L"a", L"b c"},
        {L"C:\\Program Files\\x.exe", L"", L"\"cudzysłów\"", L"koniec\\"},
        {L"p", L"a\\\\\"b", L"\\\\", L"tab\there", L"ścieżka ze spacją\\"},
        {L"p", L"/select,", L"C:\\Dane\\Powiat WROCŁAW.gpkg"},
        {L"p", L"'$(echo nie)'", L"; rm -rf /", L"%PATH%", L"a&b|c"},
    };
    for (const auto& args : cases) {
        const std::wstring line = platform::windows_command_line(args);
        int n = 0;
        LPWSTR* back = CommandLineToArgvW(line.c_str(), &n);
        ASSERT_NE(back, nullptr);
        // The strings live inside the block that CommandLineToArgvW allocated, so they are copied
        // before LocalFree releases it.
        std::vector<std::wstring> split(back, back + n);
        LocalFree(back);
        EXPECT_EQ(split, args) << platform::narrow(line);
    }
}

TEST(RunProcess, MissingProgramIsAStartError) {
    try {
        run_process("meridora-nie-ma-takiego-programu", {});
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_FILE_NOT_FOUND);
    }
}

TEST(RunProcess, ExtraEnvironmentReachesTheChild) {
    ProcessOptions o;
    o.extra_env = {{"MERIDORA_TEST_VAR", "wartosc"}};
    // cmd.exe expands the variable from its own environment, so the value in the output proves
    // that the child received it.
    auto r = run_process("cmd.exe", {"/c", "echo %MERIDORA_TEST_VAR%"}, o);
    EXPECT_EQ(r.out, "wartosc\r\n");
}
#endif

// A command interpreter of the system and what its lines look like.
#if defined(_WIN32)
constexpr const char* SHELL = "cmd.exe";
constexpr const char* SHELL_RUN = "/c";
// cmd.exe's echo keeps the blank before a redirection and ends its lines with \r\n.
constexpr const char* BOTH_STREAMS = "echo na wyjscie& echo blad 1>&2& exit 3";
constexpr const char* BOTH_OUT = "na wyjscie\r\n";
constexpr const char* BOTH_ERR = "blad \r\n";
std::string leave_mark(const std::string& file) { return "echo ok>" + file; }
#else
constexpr const char* SHELL = "sh";
constexpr const char* SHELL_RUN = "-c";
constexpr const char* BOTH_STREAMS = "printf 'na wyjście'; printf 'błąd\\n' >&2; exit 3";
constexpr const char* BOTH_OUT = "na wyjście";
constexpr const char* BOTH_ERR = "błąd\n";
// The pause makes the file appear only after the program has run for a while, so the test has to
// wait for it. The path sits between single quotes and must not contain one.
std::string leave_mark(const std::string& file) { return "sleep 0.2; echo ok > '" + file + "'"; }
#endif

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
    auto r = run_process(SHELL, {SHELL_RUN, BOTH_STREAMS});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, BOTH_OUT);
    EXPECT_EQ(r.err, BOTH_ERR);
}

TEST(StartDetached, ReturnsAtOnceAndTheProgramRuns) {
    testkit::TempDir dir;
    const auto done = dir / "gotowe.txt";
    start_detached(SHELL, {SHELL_RUN, leave_mark(done.string())});
    // Waits with a bound for the program to leave its mark.
    for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 1000 rounds of 10 ms give up after about 10 seconds, so a program that never ran fails here
    // instead of hanging the test.
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_THROW(start_detached("meridora-nie-ma-takiego-programu", {}), std::system_error);
}

#if !defined(_WIN32)
TEST(RunProcess, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    // printf reuses its format for each further argument, so every argument comes out followed by
    // a bar. The empty one shows as two bars in a row, and a shell in between would have expanded
    // the $(...) and the backticks.
    const std::vector<std::string> args = {"%s|", "a b", "$(echo nie)", "'x'", "; rm -rf /", "", "`id`"};
    auto r = run_process("printf", args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "a b|$(echo nie)|'x'|; rm -rf /||`id`|");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotBlock) {
    // Both amounts exceed the usual 64 KiB pipe buffer. Reading one stream to its end before the
    // other would deadlock, with the child stuck on the full pipe.
    auto r = run_process("sh", {"-c", "head -c 500000 /dev/zero; head -c 400000 /dev/zero >&2"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), 500000u);
    EXPECT_EQ(r.err.size(), 400000u);
}

TEST(RunProcess, IsKilledAtTheLimit) {
    testkit::TempDir dir;
    const auto pidfile = dir / "pid";
    ProcessOptions o;
    o.timeout_seconds = 1;
    // exec lets sleep take over the shell's pid, so the number in the file names the very process
    // that must die after 1 second.
    EXPECT_THROW(run_process("sh", {"-c", "echo $$ > '" + pidfile.string() + "'; exec sleep 30"}, o),
                 ProcessTimeoutError);
    const pid_t pid = std::stoi(testkit::read_file(pidfile));
    // Killed and reaped: no such process any more.
    EXPECT_EQ(::kill(pid, 0), -1);
    // Signal 0 only probes for the pid. A killed child that nobody waited for would still be
    // found, so ESRCH proves the reaping too.
    EXPECT_EQ(errno, ESRCH);
}

TEST(RunProcess, MissingProgramIsAStartError) {
    try {
        run_process("meridora-nie-ma-takiego-programu", {});
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(RunProcess, ExtraEnvironmentAndSignals) {
    ProcessOptions o;
    // HOME is normally set already, so this also checks that an extra value replaces an inherited
    // one.
    o.extra_env = {{"MERIDORA_TEST_VAR", "wartość"}, {"HOME", "/nowy-dom"}};
    auto r = run_process("sh", {"-c", "printf '%s %s' \"$MERIDORA_TEST_VAR\" \"$HOME\""}, o);
    EXPECT_EQ(r.out, "wartość /nowy-dom");

    // Death by a signal is reported as the negated signal number, which keeps it apart from
    // ordinary exit codes.
    EXPECT_EQ(run_process("sh", {"-c", "kill -TERM $$"}).exit_code, -SIGTERM);
}

#endif
