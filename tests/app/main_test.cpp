// The program itself: without --input it opens the window, ends with 0 when the window
// is closed, and ends with 1 and one line on standard error without a display.

#include "app/tk/tk.hpp"
#include "core/fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "core/platform.hpp"

#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif
#include <algorithm>
#include <csignal>
#include <filesystem>

#if !defined(_WIN32)
extern char** environ;
#endif

namespace meridora {
namespace {

const std::string program = std::string(MERIDORA_BINARY_DIR) + "/meridora";

TEST(Main, WithoutADisplayItSaysSoOnOneLineAndEndsWithOne) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows always has a screen";
#endif
    testkit::TempDir dir;
    std::string out;
    int rc = testkit::run_command(
        "env -u DISPLAY -u WAYLAND_DISPLAY '" + program + "' 2>'" + (dir / "err").string() + "'", &out);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "");
    std::string err = testkit::read_file(dir / "err");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("Nie można otworzyć okna programu"), std::string::npos) << err;
}

#if defined(_WIN32)
constexpr const wchar_t* WINDOW_TITLE = L"MERIDORA | Rejestr Cen Nieruchomości — Rejestr Cen Nieruchomości";

// The visible top-level window of `pid` with the program's title, or null.
HWND window_of(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t title[256] = {};
            GetWindowTextW(w, title, 256);
            if (owner != s->pid || !IsWindowVisible(w) || std::wstring(title) != WINDOW_TITLE) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The window's close button sends WM_CLOSE; the program then ends with 0.
TEST(Main, TheWindowOpensAndClosingItEndsWithZero) {
    for (bool empty_input : {false, true}) {
        SCOPED_TRACE(empty_input ? "--input \"\"" : "no option");
        std::vector<std::wstring> args{std::filesystem::path(program + ".exe").wstring()};
        if (empty_input) args.insert(args.end(), {L"--input", L""});
        std::wstring cmd = platform::windows_command_line(args);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        CloseHandle(pi.hThread);
        HWND window = nullptr;
        // Bounded: the window's first start in a fresh Wine prefix takes seconds.
        for (int i = 0; i < 3000 && !window; ++i) {
            if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) break;
            window = window_of(pi.dwProcessId);
        }
        if (!window) TerminateProcess(pi.hProcess, 1);
        ASSERT_NE(window, nullptr) << "the window did not appear";
        PostMessageW(window, WM_CLOSE, 0, 0);
        DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
        if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the program did not end after its window was closed";
        EXPECT_EQ(code, 0u);
    }
}
#else
TEST(Main, TheWindowOpensAndClosingItEndsWithZero) {
    // No option, and the option with an empty value.
    for (bool empty_input : {false, true}) {
        std::vector<std::string> args{program};
        if (empty_input) args.insert(args.end(), {"--input", ""});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

        // Another Tk application on the display asks the window to close the way its
        // close button does.
        tk::Interp tk("meridora-test-closer");
        tk.call({"wm", "withdraw", "."});
        std::string name, last_error;
        bool found = tk.pump_until(
            [&] {
                // Window tests running beside this one call themselves "meridora-test".
                for (const auto& n : tk.call_list({"winfo", "interps"}))
                    if (n == "meridora" || n.rfind("meridora #", 0) == 0) name = n;
                if (name.empty()) return false;
                try {
                    return tk.call({"send", name, "winfo", "viewable", "."}) == "1";
                } catch (const tk::Error& e) {
                    last_error = e.what();
                    return false;
                }
            },
            2000, 10);
        if (!found) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            last_error += " waitpid=" + std::to_string(r) + " status=" + std::to_string(st);
            kill(pid, SIGKILL);
        }
        ASSERT_TRUE(found) << "the window did not appear; interps: " << tk.call({"winfo", "interps"}) << " "
                           << last_error;
        EXPECT_EQ(tk.call({"send", name, "wm", "title", "."}),
                  "MERIDORA | Rejestr Cen Nieruchomości — Rejestr Cen Nieruchomości");
        std::string handler = tk.call({"send", name, "wm", "protocol", ".", "WM_DELETE_WINDOW"});
        try {
            tk.call({"send", "-async", name, handler});
        } catch (const tk::Error&) {
        }
        int status = 0;
        pid_t done = 0;
        tk.pump_until([&] { return (done = waitpid(pid, &status, WNOHANG)) == pid; }, 2000, 10);
        if (done != pid) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the program did not end after its window was closed";
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
#endif

TEST(Main, TheSplitShowsItsStagesOnATerminalOnly) {
    testkit::TempDir dir;
    std::string input = (dir / "1465_transakcje_ceny.gpkg").string();
    testfix::write_package(input, {{"transakcje_dzialki", "N1", "2023-01-15", 1000.0, "R"},
                                   {"transakcje_lokale", "L1", "2023-02-01", 2000.0, std::nullopt}});
    const std::string run = "'" + program + "' --input '" + input + "'";

    // Standard error is a file: it stays empty, the summary is all there is.
    std::string summary;
    ASSERT_EQ(testkit::run_command(run + " 2>'" + (dir / "err").string() + "'", &summary), 0);
    EXPECT_EQ(testkit::read_file(dir / "err"), "");
    EXPECT_NE(summary.find("  kontrola transakcji: 2\n"), std::string::npos) << summary;
#if defined(_WIN32)
    GTEST_SKIP() << "the console half needs a POSIX terminal (script); the file half passed";
#endif

    // Standard error is a terminal: the stages pass on one line that is wiped at the end,
    // and standard output is the same summary.
    std::string terminal;
    ASSERT_EQ(testkit::run_command("script -qec \"" + run + " >'" + (dir / "out").string() + "'\" /dev/null",
                                   &terminal),
              0);
    EXPECT_EQ(testkit::read_file(dir / "out"), summary);
    for (const char* stage : {"\r\x1b[KOdczyt i klasyfikacja transakcji", "Zapis pliku: Lokalowe",
                              "Zapisano plik: Niezabudowane (", " z 3)"})
        EXPECT_NE(terminal.find(stage), std::string::npos) << stage << " in " << terminal;
    EXPECT_NE(terminal.find("(3 z 3)"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\x1b[K");
}

}  // namespace
}  // namespace meridora
