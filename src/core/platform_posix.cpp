// The POSIX side of core/platform.hpp (Linux, macOS).

#include "core/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

namespace meridora::platform {

// Counts the cores in the process's affinity mask on Linux. Elsewhere, or when the mask cannot be
// read, it takes the hardware count, which may be 0 when unknown; hence the floor of 1.
unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

long current_pid() { return static_cast<long>(::getpid()); }

bool process_running(long pid) {
    // To kill(), 0 and negative ids mean process groups, so they would not answer for one process.
    if (pid <= 0) return false;
    // Signal 0 sends nothing and only checks that the process exists; EPERM means it does, but we
    // may not signal it.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::FILE* open_file(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int replace_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec ? ec.value() : 0;
}

void sync_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void sync_dir(const fs::path& dir) {
    // An empty path, the parent of a bare file name, stands for the current folder.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int check_writable(const fs::path& file) {
    std::error_code ec;
    // A file that does not exist yet passes with 0; its folder is not tested.
    if (fs::exists(file, ec) && ::access(file.c_str(), W_OK) != 0) return errno;
    return 0;
}

namespace {
void (*g_cleanup)() = nullptr;

// Cleans up, restores the default action and raises the same signal again, so the parent sees the
// process ended by that signal. The signal is blocked while its handler runs, so the raised one
// takes effect when the handler returns.
extern "C" void cleanup_on_signal(int sig) {
    if (g_cleanup) g_cleanup();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
}  // namespace

void on_interrupt(void (*cleanup)()) {
    // Set before the handlers are installed, so a signal arriving in between finds the cleanup.
    g_cleanup = cleanup;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {};
        sa.sa_handler = cleanup_on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

bool remove_file_now(const char* utf8_path) { return ::unlink(utf8_path) == 0; }

void pause_a_millisecond() {
    struct timespec pause {0, 1000000};
    ::nanosleep(&pause, nullptr);
}

void park_forever() {
    // pause() returns after a handled signal, so it has to be called again.
    for (;;) ::pause();
}

void FileLock::release() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
    handle_ = -1;
}

int FileLock::try_lock(const fs::path& file, bool* opened) {
    // An flock belongs to the open file, so a lock still held through the old descriptor would
    // refuse the new one even within this object.
    release();
    // O_CLOEXEC keeps a program started from this process from inheriting the descriptor and
    // holding the lock after we let go.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened) *opened = fd >= 0;
    if (fd < 0) return errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close() may overwrite errno.
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? EWOULDBLOCK : err;
    }
    handle_ = fd;
    return 0;
}

fs::path home_dir() {
    if (const char* p = std::getenv("HOME"); p && *p) return p;
    return fs::current_path();
}

fs::path user_data_base() {
#if defined(__APPLE__)
    return home_dir() / "Library" / "Application Support";
#else
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An XDG_DATA_HOME that is set but empty counts as unset.
    return xdg && *xdg ? fs::path(xdg) : home_dir() / ".local" / "share";
#endif
}


fs::path executable_dir() {
#if defined(__APPLE__)
    uint32_t size = 0;
    // With no room given, this call only stores the needed size; the second one fills the buffer.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return fs::current_path();
    std::error_code ec;
    auto p = fs::canonical(buf.c_str(), ec);
    return ec ? fs::path(buf.c_str()).parent_path() : p.parent_path();
#else
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
#endif
}

void prepare_console() {}

int terminal_columns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool console_is_own() { return false; }
void hide_own_console() {}

void set_app_user_model_id(const char*) {}

}  // namespace meridora::platform
