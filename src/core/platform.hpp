#pragma once
// Where the program meets the operating system: the calls that differ between
// Windows and POSIX, each behind one function here (platform_posix.cpp,
// platform_win32.cpp). Paths are std::filesystem paths, texts UTF-8.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace meridora::platform {

long current_pid();

// The cores this process may run on: fewer than the machine's when it is held
// to some (taskset, a container's share), where more workers than cores only
// add connections, caches and heaps. At least 1.
unsigned usable_cores();
// Whether a process with this id is running (one we may not inspect counts as running).
bool process_running(long pid);

// fopen for any path: on Windows through the wide API, so Polish letters reach the file system.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Renames `from` over `to` in one step, replacing `to` if it exists and
// flushing the rename to disk where the system needs to be asked. Returns 0
// or an errno value (EBUSY: `to` is held open by a program that does not
// allow it to be replaced).
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a file's contents to disk.
void sync_file(const std::filesystem::path& file);
// Flushes a folder's entries (a rename in it) to disk where the system needs that.
void sync_dir(const std::filesystem::path& dir);
// Whether an existing file refuses to be written (a read-only file would otherwise be replaced silently).
// Returns 0 or the errno value.
int check_writable(const std::filesystem::path& file);

// Runs `cleanup` when the process is interrupted (Ctrl-C, a closed console, a
// termination request), then lets the process end as it would have. `cleanup`
// must only remove files: on POSIX it runs inside a signal handler.
void on_interrupt(void (*cleanup)());
// Removes a file named by its UTF-8 bytes, usable inside on_interrupt's
// cleanup; true when a file was removed.
bool remove_file_now(const char* utf8_path);
// A pause of about a millisecond, usable inside on_interrupt's cleanup.
void pause_a_millisecond();
// Stops the calling thread for good (the process is ending).
[[noreturn]] void park_forever();

// An exclusive lock on a file (created if missing), released when the object
// goes, and by the system when the process ends however it ends.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }
    // 0 when locked, EWOULDBLOCK when another holder has it, otherwise the errno
    // value; `opened` tells whether the file itself could be opened.
    int try_lock(const std::filesystem::path& file, bool* opened = nullptr);

private:
    void release();
    long long handle_ = -1;
};

// The user's application-data base folder (%APPDATA%, $XDG_DATA_HOME or
// ~/.local/share); on Windows empty when the system names none.
std::filesystem::path user_data_base();
// The user's home folder; the current folder when there is none.
std::filesystem::path home_dir();

// The folder of the running executable.
std::filesystem::path executable_dir();

// Console set-up at start: UTF-8 output so Polish text shows in cmd.exe,
// terminal sequences (rewriting a progress line) understood, and lines that
// end in "\n" as on other systems. Nothing on POSIX.
void prepare_console();
// Width in characters of the terminal or console on standard error; 0 when it is none.
int terminal_columns();
// Whether standard error is a terminal or console.
bool stderr_is_terminal();
// The program's arguments as UTF-8 texts (on Windows from the wide command line,
// whatever the code page).
std::vector<std::string> utf8_arguments(int argc, char** argv);
// Whether the process owns its console alone (started by a double-click, not from
// cmd.exe): the window then hides it. Always false on POSIX.
bool console_is_own();
void hide_own_console();

// One object of type T per thread, made on first use and destroyed when the
// thread ends. On Windows the system's fiber-local slot owns it: mingw's
// thread_local runs such a destructor after the object's storage is freed.
template <class T>
T& per_thread();

// The taskbar identity of the window's process (Windows only; nothing elsewhere).
void set_app_user_model_id(const char* id);

#if defined(_WIN32)
// UTF-8 to UTF-16 and back, for the wide API.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
// The command line CreateProcessW needs so that the C runtime of the child
// splits it back into exactly `args` (program first).
std::wstring windows_command_line(const std::vector<std::wstring>& args);
// The errno value nearest to a Windows error code (for the Polish file messages).
int errno_from_windows(unsigned long code);
#endif

#if defined(_WIN32)
unsigned long fls_alloc(void (*destroy)(void*));
void* fls_get(unsigned long slot);
void fls_set(unsigned long slot, void* value);

template <class T>
T& per_thread() {
    static const unsigned long slot = fls_alloc([](void* p) { delete static_cast<T*>(p); });
    auto* p = static_cast<T*>(fls_get(slot));
    if (!p) {
        p = new T();
        fls_set(slot, p);
    }
    return *p;
}
#else
template <class T>
T& per_thread() {
    thread_local T object;
    return object;
}
#endif

}  // namespace meridora::platform
