// The Windows side of core/platform.hpp: every path goes through the wide API.

#include "core/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace fs = std::filesystem;

namespace meridora::platform {

// Implements the platform layer on Win32 calls: text conversion, error mapping, process queries,
// file replacement and locking, folder lookup and console setup. Text crosses between UTF-8 and
// UTF-16 through widen and narrow, and the file operations that report a reason return 0 or an
// errno value, mostly by way of errno_from_windows. Replacing a file combines a plain move, a
// POSIX-style rename and timed retries. State that outlives a call is small: the cleanup pointer
// used by the console handler, a per-thread path buffer and the handle a FileLock keeps.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures, the second fills. Passing the explicit length keeps a
    // terminator out of the count, but a length of 0 is an error to the API, hence the early
    // return above.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    // Same measure-then-fill pair as widen. The last two arguments must be null for CP_UTF8, or
    // the call fails.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Codes not listed become EIO, so a failure never turns into 0, which callers read as success.
int errno_from_windows(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE: return EBUSY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIRECTORY: return ENOTDIR;
        default: return EIO;
    }
}

// Quotes arguments so that the usual Windows parsing rules split the line back into the same list.
// Backslashes are literal there unless a run of them ends at a quote, so only those runs are
// changed.
std::wstring windows_command_line(const std::vector<std::wstring>& args) {
    std::wstring cmd;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (i) cmd += L' ';
        // An empty argument must go on to the quoting below: unquoted it would vanish from the
        // line.
        if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            cmd += a;
            continue;
        }
        cmd += L'"';
        // Length of the pending run of backslashes; how many to write is known only once the next
        // character is seen.
        size_t backslashes = 0;
        for (wchar_t c : a) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Before a quote each pending backslash is doubled and one more escapes the quote
            // itself: one backslash and a quote come out as three backslashes and a quote.
            if (c == L'"')
                cmd.append(backslashes * 2 + 1, L'\\');
            else
                cmd.append(backslashes, L'\\');
            backslashes = 0;
            cmd += c;
        }
        cmd.append(backslashes * 2, L'\\');
        cmd += L'"';
    }
    return cmd;
}

unsigned usable_cores() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        // Each step clears the lowest set bit, so the loop runs once per allowed core: 1011
        // becomes 1010, 1000, then 0, giving 3.
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
    // Reached when the mask is unavailable or zero, as for a process spanning several processor
    // groups. hardware_concurrency may return 0, so the result is held to at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

long current_pid() { return static_cast<long>(GetCurrentProcessId()); }

bool process_running(long pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Being refused access still proves that the process exists; other errors count as not
    // running.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // Opening is not proof enough: a process object outlives its exit while someone holds a handle
    // to it.
    bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}

std::FILE* open_file(const fs::path& path, const char* mode) {
    std::string m = mode;
    if (m.find('x') == std::string::npos) return _wfopen(path.c_str(), widen(m).c_str());
    // msvcrt's fopen knows no "x": create the file exclusively here.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Callers look at errno as after fopen; a file already there arrives as EEXIST.
        errno = errno_from_windows(GetLastError());
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    // The descriptor owns the handle once _open_osfhandle succeeds, so closing it closes both;
    // CloseHandle is right only on the earlier failure.
    if (!f) _close(fd);
    return f;
}

namespace {

// Whether a program holds `file` open without letting it be deleted or replaced.
bool held_open(const fs::path& file) {
    // Asks for DELETE access while sharing everything itself, so a sharing violation can only come
    // from another handle opened without delete sharing. Nothing is deleted.
    HANDLE h = CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The rename of Windows 10 1809 and later that, like POSIX's, may replace a file
// that readers hold open (those that let it be deleted): they keep the old one.
// FileRenameInfoEx, which the headers name only for that version on.
constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool replace_posix_style(const fs::path& from, const fs::path& to) {
    HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring target = to.wstring();
    // The struct already holds one character of the name, so the zeroed buffer keeps room for a
    // terminator after the target.
    std::vector<char> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    // Counted in bytes without the terminator: a 10-character path gives 20.
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    const BOOL ok = SetFileInformationByHandle(h, RENAME_INFO_EX, info, static_cast<DWORD>(buf.size()));
    // Saved before CloseHandle, which may overwrite the last error.
    const DWORD code = GetLastError();
    CloseHandle(h);
    SetLastError(code);
    return ok;
}

}  // namespace

int replace_file(const fs::path& from, const fs::path& to) {
    // A virus scanner or the search indexer opens a fresh file for a moment:
    // a few short retries ride that out, a program keeping the file open is reported.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        DWORD code = GetLastError();
        // code keeps the error of MoveFileExW even if this second way fails; the decisions below
        // rest on it.
        if (code == ERROR_ACCESS_DENIED && replace_posix_style(from, to)) return 0;
        bool transient = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
        // Attempts run from 0 to 20: 21 tries with 20 pauses of 50 ms, about a second of waiting
        // before giving up.
        if (!transient || attempt == 20) {
            // The temporary file was made in the same folder, so the folder lets us
            // write: a refusal to replace a writable file means a program holds it.
            const bool writable_target =
                GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES && check_writable(to) == 0;
            // Access denied is ambiguous: a held or writable target is reported as EBUSY, a
            // read-only one that nobody holds stays EACCES. The existence test above matters
            // because check_writable returns 0 for a missing file.
            if (code == ERROR_ACCESS_DENIED && (held_open(to) || writable_target)) return EBUSY;
            return errno_from_windows(code);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Best effort: a file that cannot be opened is skipped silently. FlushFileBuffers needs a handle
// with write access.
void sync_file(const fs::path& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(h);
    CloseHandle(h);
}

// MOVEFILE_WRITE_THROUGH makes the rename durable with the file itself.
void sync_dir(const fs::path&) {}

// Looks at the read-only attribute alone, not at access rights. A missing file gives 0, and so
// does a directory, where that attribute does not forbid writing.
int check_writable(const fs::path& file) {
    DWORD attrs = GetFileAttributesW(file.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_READONLY))
        return EACCES;
    return 0;
}

namespace {
void (*g_cleanup)() = nullptr;

// Runs on a thread of its own; returning FALSE hands the event on to the
// default handler, which ends the process.
BOOL WINAPI cleanup_on_console_event(DWORD) {
    if (g_cleanup) g_cleanup();
    return FALSE;
}
}  // namespace

void on_interrupt(void (*cleanup)()) {
    // Set before the handler is registered, so the first event already finds it.
    g_cleanup = cleanup;
    SetConsoleCtrlHandler(cleanup_on_console_event, TRUE);
}

bool remove_file_now(const char* utf8_path) {
    // Static per-thread storage keeps these 64 KiB off the stack and the heap; 32768 characters
    // cover the longest wide path. A longer path fails to convert, and nothing is deleted.
    static thread_local wchar_t wide[32768];
    return MultiByteToWideChar(CP_UTF8, 0, utf8_path, -1, wide, 32768) > 0 && DeleteFileW(wide);
}

void pause_a_millisecond() { Sleep(1); }

void park_forever() {
    for (;;) Sleep(INFINITE);
}

void FileLock::release() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
    // -1 marks that no lock is held, which makes a second release do nothing.
    handle_ = -1;
}

int FileLock::try_lock(const fs::path& file, bool* opened) {
    // A lock held earlier is given up first, so after a failed attempt the object holds none.
    release();
    // Creates the file if missing and shares it fully, so rivals can open it too and the contest
    // is decided by LockFileEx.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened) *opened = h != INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return errno_from_windows(GetLastError());
    OVERLAPPED ov{};
    // Locks a single byte at offset 0, from the zeroed ov; this works on an empty file as well.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
        DWORD code = GetLastError();
        CloseHandle(h);
        // A lock held elsewhere becomes EWOULDBLOCK, which callers can tell from the EBUSY that
        // errno_from_windows would give.
        return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EWOULDBLOCK : errno_from_windows(code);
    }
    handle_ = reinterpret_cast<long long>(h);
    return 0;
}

namespace {

fs::path env_path(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    // A variable set to nothing counts as unset, so callers go on to their fallback.
    return v && *v ? fs::path(v) : fs::path();
}

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    fs::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p)) && p) out = p;
    // The returned string must be freed whether or not the call succeeded; a null pointer is
    // accepted.
    CoTaskMemFree(p);
    return out;
}

}  // namespace

fs::path home_dir() {
    fs::path p = env_path(L"USERPROFILE");
    if (p.empty()) p = known_folder(FOLDERID_Profile);
    return p.empty() ? fs::current_path() : p;
}

// Unlike home_dir, this has no last resort: the result is empty when both sources fail.
fs::path user_data_base() {
    fs::path p = env_path(L"APPDATA");
    return p.empty() ? known_folder(FOLDERID_RoamingAppData) : p;
}


fs::path executable_dir() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // n excludes the terminator; on failure it is 0 and the result is an empty path.
    buf.resize(n);
    return fs::path(buf).parent_path();
}

void prepare_console() {
    // Lines end in \n as everywhere: the summaries read the same on every system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        DWORD mode = 0;
        // GetConsoleMode fails for a stream redirected to a file or pipe, so only real consoles
        // are switched, keeping their other mode bits.
        if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
            SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Both edges are inclusive: 0 to 119 is 120 columns. This is the visible window, not the wider
    // scroll buffer.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int n = 0;
    // argv has passed through the ANSI code page and may have lost characters, so the original
    // wide command line is split again; argv serves only if that fails.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(narrow(wide[i]));
    // One block holds the pointer array and all its strings.
    LocalFree(wide);
    return out;
}

bool console_is_own() {
    DWORD ids[2];
    // With more processes attached than ids can hold, the call returns the needed count, so 1
    // still means this process alone.
    return GetConsoleWindow() != nullptr && GetConsoleProcessList(ids, 2) == 1;
}

// Only detaches this process; the window closes once no process is attached, hence the use of
// console_is_own.
void hide_own_console() { FreeConsole(); }

// Windows calls destroy with a thread's slot value when that thread ends, if the value is not
// null.
unsigned long fls_alloc(void (*destroy)(void*)) { return FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy)); }
void* fls_get(unsigned long slot) { return FlsGetValue(slot); }
void fls_set(unsigned long slot, void* value) { FlsSetValue(slot, value); }

void set_app_user_model_id(const char* id) { SetCurrentProcessExplicitAppUserModelID(widen(id).c_str()); }

}  // namespace meridora::platform
