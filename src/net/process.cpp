#include "net/process.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include "core/platform.hpp"

#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;
#endif

namespace meridora::net {

namespace {

std::string timeout_text(const std::string& program, double seconds) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", seconds);
    return "Command '" + program + "' timed out after " + limit + " seconds";
}

}  // namespace

#ifndef _WIN32

namespace {

// Sole owner of one descriptor, with -1 meaning none. Copying is disabled because two owners would
// close the same number, which another thread may have been given in between.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end, write_end;
};

void make_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec, so that a child started from another thread at the same
    // time does not inherit our ends and keep them open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    p.read_end.adopt(fds[0]);
    p.write_end.adopt(fds[1]);
}

class SpawnActions {
public:
    SpawnActions() {
        if (int rc = posix_spawn_file_actions_init(&fa_))
            throw std::system_error(rc, std::generic_category());
    }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&fa_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &fa_; }
    void check(int rc) {
        if (rc) throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions");
    }

private:
    posix_spawn_file_actions_t fa_;
};

// The inherited environment with `extra` laid over it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The size test makes the character after the name readable, and the '=' test keeps longer
        // names apart: with PATH in extra, PATH=/bin is dropped but PATHEXT=x stays, since its
        // fifth character is E.
        for (const auto& [name, value] : extra)
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                entry[name.size()] == '=')
                replaced = true;
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra)
        env.push_back(name + "=" + value);
    return env;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, SpawnActions& actions,
            const std::vector<std::pair<std::string, std::string>>& extra_env) {
    // argv and envp hold bare pointers into program, args and this vector, so all of them must
    // stay alive and unchanged until posix_spawnp returns.
    std::vector<std::string> env_store = child_environment(extra_env);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    if (rc != 0) throw std::system_error(rc, std::generic_category(), program);
    return pid;
}

void sleep_briefly() {
    timespec ts{0, 10 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
}

// Takes what is already in a pipe without waiting for more.
void drain_nonblocking(Fd& fd, std::string& sink) {
    if (fd.get() < 0) return;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    char buf[16384];
    for (;;) {
        // Once the pipe is empty the read fails with EAGAIN instead of waiting, which ends the
        // loop even if another process still holds the write end.
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got > 0) {
            sink.append(buf, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    fd.reset();
}

// Exit code 3 comes back as 3 and a child ended by SIGKILL as -9, so signals cannot be confused
// with exit codes, which run from 0 to 255.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    Pipe out, err;
    make_pipe(out);
    make_pipe(err);

    SpawnActions actions;
    actions.check(posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    // dup2 makes descriptors 1 and 2 without close-on-exec, so they survive into the program while
    // the pipe ends they were copied from close at exec.
    actions.check(posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), 1));
    actions.check(posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), 2));
    pid_t pid = spawn(program, args, actions, options.extra_env);
    // Until the parent drops its own write ends, the reads below would never report end of file,
    // even after the child exits.
    out.write_end.reset();
    err.write_end.reset();

    using clock = std::chrono::steady_clock;
    const bool limited = options.timeout_seconds.has_value();
    const auto deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
                           limited ? std::max(0.0, *options.timeout_seconds) : 0));

    ProcessResult result;
    bool exited = false;
    int status = 0;
    // Called only with a limit set, as it reads timeout_seconds. It reaps the child after the
    // kill, since a killed process stays a zombie until it is waited for.
    auto kill_and_throw = [&]() {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw ProcessTimeoutError(timeout_text(program, *options.timeout_seconds));
    };

    // Both pipes are read together, so a child that fills one while we wait on
    // the other never blocks.
    char buf[16384];
    while (out.read_end.get() >= 0 || err.read_end.get() >= 0) {
        // Waking at least every 100 ms lets the quiet branch below notice an exited program whose
        // pipes are still held open. With a limit, 40 ms left shortens the wait to 40.
        int wait_ms = 100;
        if (limited) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) kill_and_throw();
            wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
        }
        pollfd fds[2];
        nfds_t n = 0;
        for (Fd* fd : {&out.read_end, &err.read_end})
            if (fd->get() >= 0) fds[n++] = pollfd{fd->get(), POLLIN, 0};
        int rc = ::poll(fds, n, wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            throw std::system_error(e, std::generic_category(), "poll");
        }
        if (rc == 0) {
            // A grandchild may hold the pipes open after the program itself ended.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                exited = true;
                drain_nonblocking(out.read_end, result.out);
                drain_nonblocking(err.read_end, result.err);
                break;
            }
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // If the first pass closed the output end, its number is now -1 and cannot match, so
            // the second entry still goes to the error sink.
            Fd& fd = fds[i].fd == out.read_end.get() ? out.read_end : err.read_end;
            std::string& sink = &fd == &out.read_end ? result.out : result.err;
            // poll has reported the descriptor ready, so one read does not block; anything beyond
            // the buffer is picked up after the next poll.
            ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0)
                sink.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                fd.reset();
        }
    }

    // A program may close both streams and keep running, so the end of the pipes does not mean it
    // has exited. Checking without blocking, about every 10 ms, keeps the limit in force here. The
    // loop is skipped when the child was already reaped above, since a second waitpid would fail.
    while (!exited) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
        if (limited && clock::now() >= deadline) kill_and_throw();
        sleep_briefly();
    }
    result.exit_code = decode_status(status);
    return result;
}

void start_detached(const std::string& program, const std::vector<std::string>& args) {
    SpawnActions actions;
    actions.check(posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    pid_t pid = spawn(program, args, actions, {});
    // The thread copies only the pid, so it may outlive this call; waiting for the child there
    // keeps it from staying a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

#else  // _WIN32

namespace {

using platform::widen;

std::system_error last_error(const std::string& what) {
    return std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.h_;
            other.h_ = nullptr;
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    // Hands out the raw slot for an API to fill and does not close what it held, so use it on an
    // empty Handle.
    HANDLE* out() { return &h_; }
    void reset() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// Builds the form CreateProcessW takes: each entry ended by a null and one more null after the
// last, as A=1, null, B=2, null, null. Names are compared without regard to case, as Windows
// treats them, so Path in extra replaces an inherited PATH.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            std::wstring wname = widen(name);
            if (entry.size() > wname.size() && _wcsnicmp(entry.c_str(), wname.c_str(), wname.size()) == 0 &&
                entry[wname.size()] == L'=')
                replaced = true;
        }
        if (!replaced) block += entry + L'\0';
    }
    if (env) FreeEnvironmentStringsW(env);
    for (const auto& [name, value] : extra)
        block += widen(name) + L'=' + widen(value) + L'\0';
    block += L'\0';
    return block;
}

struct Child {
    Handle process;
    Handle out_read, err_read;
};

Child create(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& extra_env, bool capture) {
    std::vector<std::wstring> wargs{widen(program)};
    for (const auto& a : args)
        wargs.push_back(widen(a));
    std::wstring cmd = platform::windows_command_line(wargs);

    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Child child;
    Handle out_write, err_write;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (capture) {
        if (!CreatePipe(child.out_read.out(), out_write.out(), &sa, 0)) throw last_error("CreatePipe");
        if (!CreatePipe(child.err_read.out(), err_write.out(), &sa, 0)) throw last_error("CreatePipe");
        SetHandleInformation(child.out_read.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(child.err_read.get(), HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = out_write.get();
        si.hStdError = err_write.get();
    }
    std::wstring env = environment_block(extra_env);
    PROCESS_INFORMATION pi{};
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (capture ? CREATE_NO_WINDOW : 0);
    // No application name: CreateProcessW then finds the program on the search path.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, capture ? TRUE : FALSE, flags, env.data(),
                        nullptr, &si, &pi))
        throw last_error(program);
    CloseHandle(pi.hThread);
    *child.process.out() = pi.hProcess;
    return child;
}

void drain(HANDLE h, std::string* sink) {
    char buf[16384];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        sink->append(buf, got);
}

}  // namespace


ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    Child child = create(program, args, options.extra_env, true);
    ProcessResult result;
    std::thread out_reader(drain, child.out_read.get(), &result.out);
    std::thread err_reader(drain, child.err_read.get(), &result.err);
    DWORD limit = INFINITE;
    // 1.5 seconds becomes 1500 ms; a negative limit becomes 0, which only tests whether the
    // process has already ended.
    if (options.timeout_seconds)
        limit = static_cast<DWORD>(std::llround(std::max(0.0, *options.timeout_seconds) * 1000.0));
    DWORD waited = WaitForSingleObject(child.process.get(), limit);
    if (waited != WAIT_OBJECT_0) {
        // Without the kill, the joins below could wait for as long as the program keeps its pipes
        // open. The readers write into result, so they must be joined before a throw leaves this
        // function.
        TerminateProcess(child.process.get(), 1);
        WaitForSingleObject(child.process.get(), INFINITE);
    }
    // The pipes close once the process and any child sharing them are gone.
    out_reader.join();
    err_reader.join();
    if (waited == WAIT_TIMEOUT) throw ProcessTimeoutError(timeout_text(program, *options.timeout_seconds));
    if (waited != WAIT_OBJECT_0) throw last_error("WaitForSingleObject");
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

void start_detached(const std::string& program, const std::vector<std::string>& args) {
    create(program, args, {}, false);
}

#endif

}  // namespace meridora::net
