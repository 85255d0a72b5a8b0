#include "core/safe_write.hpp"

#include "core/folders.hpp"
#include "core/platform.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace meridora {

namespace {

constexpr std::string_view TEMP_PREFIX = ".meridora-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";

using platform::current_pid;
using platform::process_running;

// Registered temporaries, readable from a signal handler: fixed slots, each
// claimed and released with an atomic flag, paths as plain bytes.
constexpr size_t SLOTS = 64;
constexpr size_t PATH_BYTES = 4096;
// State 1 keeps others away while the path bytes change: the handler and forget_temporary look at
// the path only after seeing state 2.
struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 in use
    char path[PATH_BYTES];
};
std::array<Slot, SLOTS> g_slots;

// Set when a signal's clean-up has begun: no temporary may be made after it.
std::atomic<bool> g_dying{false};

void register_temporary(const fs::path& p) {
    // The process is about to end; a file made now would outlive it.
    while (g_dying.load()) platform::park_forever();
    const std::string text = path_text(p);
    if (text.size() >= PATH_BYTES) return;
    for (auto& slot : g_slots) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slot.path, text.c_str(), text.size() + 1);
        slot.state.store(2);
        return;
    }
    // More than 64 at once: this one is left to the next run's clean-up.
}

// Runs when the process is interrupted, inside a signal handler on POSIX:
// plain reads of the slots, file removal and short pauses only. The other
// threads go on meanwhile and one of them may be about to create a registered
// temporary (a signal at the very start of the writing): new names are
// refused from now on, and passes repeat until every registered name has been
// found and removed, or nothing has turned up for a while (a name registered
// long before its file is made, as the workbook's is).
void remove_registered_temporaries() {
    g_dying.store(true);
    constexpr int QUIET_PASSES = 10, MAX_PASSES = 300;
    std::array<bool, SLOTS> removed{};
    int quiet = 0;
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        bool found = false, pending = false;
        for (size_t i = 0; i < SLOTS; ++i) {
            if (g_slots[i].state.load() != 2) continue;
            if (platform::remove_file_now(g_slots[i].path))
                found = removed[i] = true;
            else if (!removed[i])
                pending = true;
        }
        quiet = found ? 0 : quiet + 1;
        if (!pending && quiet >= QUIET_PASSES) break;
        platform::pause_a_millisecond();
    }
}

// The process id in one of our temporary names, or -1.
long temporary_owner(std::string_view name) {
    // SQLite's companions of a temporary database count as ours too.
    for (std::string_view side : {"-journal", "-wal", "-shm"})
        if (name.size() > side.size() && name.substr(name.size() - side.size()) == side) {
            // ".meridora-12-ab0.tmp-wal" is judged as ".meridora-12-ab0.tmp".
            name.remove_suffix(side.size());
            break;
        }
    if (name.substr(0, TEMP_PREFIX.size()) != TEMP_PREFIX || name.size() <= TEMP_PREFIX.size() + TEMP_SUFFIX.size() ||
        name.substr(name.size() - TEMP_SUFFIX.size()) != TEMP_SUFFIX)
        return -1;
    name.remove_prefix(TEMP_PREFIX.size());
    long pid = 0;
    size_t i = 0;
    // ".meridora-4711-9c3f0.tmp" has become "4711-9c3f0.tmp" here and yields 4711. A run of eleven
    // digits stops after ten, finds a digit where '-' must stand, and gives -1.
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 10; ++i) pid = pid * 10 + (name[i] - '0');
    if (i == 0 || i >= name.size() || name[i] != '-') return -1;
    return pid;
}

}  // namespace

fs::path temporary_in(const fs::path& dir) {
    // The counter keeps names apart within the process, across threads too; the salt does so
    // between processes that got the same id. Process 4711 with salt 0x9c3f and counter 0 gives
    // ".meridora-4711-9c3f0.tmp".
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    char name[64];
    std::snprintf(name, sizeof name, "%.*s%ld-%x%x%.*s", static_cast<int>(TEMP_PREFIX.size()), TEMP_PREFIX.data(),
                  current_pid(), salt & 0xFFFF, counter++, static_cast<int>(TEMP_SUFFIX.size()), TEMP_SUFFIX.data());
    // The parent of a bare file name is empty and stands for the current folder. Only the name is
    // made here; creating the file is left to the caller.
    fs::path p = (dir.empty() ? fs::path(".") : dir) / name;
    register_temporary(p);
    return p;
}

fs::path temporary_beside(const fs::path& target) { return temporary_in(target.parent_path()); }

void forget_temporary(const fs::path& temp) {
    const std::string text = path_text(temp);
    for (auto& slot : g_slots) {
        if (slot.state.load() != 2 || text != slot.path) continue;
        int expected = 2;
        if (slot.state.compare_exchange_strong(expected, 1)) slot.state.store(0);
        return;
    }
}

void remove_temporary(const fs::path& temp) {
    std::error_code ec;
    // Deleted before it is forgotten: a signal between the two steps still finds the name
    // registered.
    fs::remove(temp, ec);
    forget_temporary(temp);
}

void remove_stale_temporaries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        long pid = temporary_owner(path_text(it->path().filename()));
        // Our own files are skipped because another thread may be writing them at this moment.
        if (pid < 0 || pid == current_pid() || process_running(pid)) continue;
        std::error_code rm;
        if (it->is_regular_file(rm)) fs::remove(it->path(), rm);
    }
}

void install_temporary_cleanup() { platform::on_interrupt(remove_registered_temporaries); }

void sync_file(const fs::path& file) { platform::sync_file(file); }

void sync_dir(const fs::path& dir) { platform::sync_dir(dir); }

void commit_temporary(const fs::path& temp, const fs::path& target) {
    sync_file(temp);
    if (int err = platform::replace_file(temp, target))
        throw std::runtime_error(file_error_text("zapisać pliku", target, err));
    forget_temporary(temp);
    sync_dir(target.parent_path());
}

TemporaryFile::TemporaryFile(const fs::path& target) : target_(target), temp_(temporary_beside(target)) {}

TemporaryFile::~TemporaryFile() {
    if (!committed_) remove_temporary(temp_);
}

void TemporaryFile::commit() {
    commit_temporary(temp_, target_);
    // Reached only when the commit did not throw; otherwise the destructor still removes the
    // temporary.
    committed_ = true;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Sees through links and different spellings, but needs both files to exist. Otherwise the
    // normalised absolute paths are compared, so "./b.gpkg" equals "b.gpkg".
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(fs::absolute(a), ec) == fs::weakly_canonical(fs::absolute(b), ec);
}

void refuse_output_over_input(const fs::path& source, const fs::path& target) {
    if (same_file(source, target))
        throw std::runtime_error("Plik wynikowy miałby tę samą ścieżkę co plik wejściowy: " + path_text(target) +
                                 ". Zmień nazwę pliku wejściowego i spróbuj ponownie.");
}

void check_target_writable(const fs::path& target) {
    std::error_code ec;
    auto fail = [&](int err) { throw std::runtime_error(file_error_text("zapisać pliku", target, err)); };
    if (fs::is_directory(target, ec)) fail(EISDIR);
    fs::path dir = target.parent_path();
    if (!dir.empty() && !fs::is_directory(dir, ec)) fail(ENOENT);
    // A read-only file would be replaced silently by the rename; refuse it as a save would.
    if (int err = platform::check_writable(target)) fail(err);
}

std::string file_error_text(const std::string& action, const fs::path& path, int err) {
    std::string why;
    switch (err) {
        case ENOSPC: why = "brak miejsca na dysku"; break;
        case EACCES:
        case EPERM: why = "brak uprawnień"; break;
        case EROFS: why = "system plików tylko do odczytu"; break;
        case ENOENT: why = "folder nie istnieje"; break;
        case EISDIR: why = "pod tą nazwą jest folder"; break;
        case ENAMETOOLONG: why = "za długa nazwa pliku"; break;
        case EBUSY: why = "plik jest otwarty w innym programie"; break;
#if defined(EDQUOT)
        case EDQUOT: why = "przekroczony limit miejsca na dysku"; break;
#endif
        default: break;
    }
    std::string system = std::generic_category().message(err);
    return "Nie można " + action + " " + path_text(path) + ": " + (why.empty() ? system : why + " (" + system + ")");
}

}  // namespace meridora
