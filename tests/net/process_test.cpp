/*
 * Starts real child programs through run_process and start_detached and checks what comes back.
 * run_process waits for the program and returns its two streams and exit code, or throws at the
 * time limit or on a failed start. start_detached leaves the program running, so its test polls
 * for a file the program writes.
 */
#include "net/process.hpp"

#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#include <signal.h>

using namespace meridora;
using namespace meridora::net;

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
    auto r = run_process("sh", {"-c", "printf 'na wyjście'; printf 'błąd\\n' >&2; exit 3"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "na wyjście");
    EXPECT_EQ(r.err, "błąd\n");
}

TEST(RunProcess, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    // printf repeats its format for the arguments that follow, so each one comes back with a bar
    // after it and the empty one shows as two bars in a row.
    const std::vector<std::string> args = {"%s|", "a b", "$(echo nie)", "'x'", "; rm -rf /", "", "`id`"};
    auto r = run_process("printf", args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "a b|$(echo nie)|'x'|; rm -rf /||`id`|");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotBlock) {
    // Both sizes exceed the usual 64 KiB pipe buffer, so reading one stream to its end before the
    // other could leave the child stuck.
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
    // With `exec`, sleep keeps the shell's process id, so the id in the file is that of the
    // program killed.
    EXPECT_THROW(run_process("sh", {"-c", "echo $$ > '" + pidfile.string() + "'; exec sleep 30"}, o),
                 ProcessTimeoutError);
    const pid_t pid = std::stoi(testkit::read_file(pidfile));
    // Killed and reaped: no such process any more.
    EXPECT_EQ(::kill(pid, 0), -1);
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
    o.extra_env = {{"MERIDORA_TEST_VAR", "wartość"}, {"HOME", "/nowy-dom"}};
    auto r = run_process("sh", {"-c", "printf '%s %s' \"$MERIDORA_TEST_VAR\" \"$HOME\""}, o);
    EXPECT_EQ(r.out, "wartość /nowy-dom");

    // Death by a signal is reported as the negated signal number, here -15.
    EXPECT_EQ(run_process("sh", {"-c", "kill -TERM $$"}).exit_code, -SIGTERM);
}

TEST(StartDetached, ReturnsAtOnceAndTheProgramRuns) {
    testkit::TempDir dir;
    const auto done = dir / "gotowe";
    start_detached("sh", {"-c", "sleep 0.2; echo ok > '" + done.string() + "'"});
    // Waits with a bound for the program to leave its mark.
    for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_THROW(start_detached("meridora-nie-ma-takiego-programu", {}), std::system_error);
}
