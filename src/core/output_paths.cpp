/*
 * Compares each output path with the inputs, their SQLite side files and the outputs listed before
 * it, and throws at the first clash. Existing files are compared as files; two new names in one
 * folder are settled by spelling or, where that differs, by briefly creating one of them. The
 * check can therefore touch the disk before any real output is written.
 */
#include "core/output_paths.hpp"

#include "core/folders.hpp"
#include "core/platform.hpp"
#include "core/safe_write.hpp"

#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace meridora {

namespace {

constexpr const char* SIDE_SUFFIXES[] = {"-journal", "-wal", "-shm"};

fs::path folder_of(const fs::path& p) {
    // Made absolute first, since a bare name such as "a.xlsx" has no parent path of its own.
    fs::path dir = fs::absolute(p).parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// Creates `a` for a moment and asks whether `b` then exists: the only sure
// way to learn whether a file system that folds letter case or Unicode forms
// takes two names as one.
bool one_name_on_disk(const fs::path& a, const fs::path& b) {
    // "x" makes the open fail if the file already exists, so the probe cannot truncate a file, and
    // the removal below is reached only for one created here.
    FILE* f = platform::open_file(a, "wx");
    if (!f) return false;
    std::fclose(f);
    std::error_code ec;
    bool same = fs::exists(b, ec) && fs::equivalent(a, b, ec);
    fs::remove(a, ec);
    return same;
}

}  // namespace

bool same_target(const fs::path& a, const fs::path& b) {
    if (same_file(a, b)) return true;
    std::error_code ec;
    if (fs::exists(a, ec) || fs::exists(b, ec)) return false;  // same_file compared the one that exists
    const fs::path da = folder_of(a), db = folder_of(b);
    if (!fs::is_directory(da, ec) || !fs::is_directory(db, ec) || !fs::equivalent(da, db, ec)) return false;
    if (a.filename() == b.filename()) return true;
    return one_name_on_disk(a, b);
}

void refuse_clashing_outputs(const std::vector<fs::path>& inputs, const std::vector<NamedOutput>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedOutput& out = outputs[i];
        for (const auto& in : inputs) {
            if (same_target(out.path, in))
                throw std::runtime_error("Plik wynikowy (" + out.label + ") zastąpiłby plik wejściowy: " +
                                         path_text(out.path) + ". Wskaż inną ścieżkę.");
            for (const char* suffix : SIDE_SUFFIXES) {
                fs::path side = in;
                // += appends to the name itself, giving "a.gpkg-wal"; /= would make the suffix a
                // child of the input path.
                side += suffix;
                if (same_target(out.path, side))
                    throw std::runtime_error("Plik wynikowy (" + out.label +
                                             ") zastąpiłby plik pomocniczy bazy danych pliku wejściowego: " +
                                             path_text(out.path) + ". Wskaż inną ścieżkę.");
            }
        }
        // Looking only at earlier outputs compares each pair once and never an output with itself.
        for (size_t j = 0; j < i; ++j)
            if (same_target(out.path, outputs[j].path))
                throw std::runtime_error("Dwa pliki wynikowe (" + outputs[j].label + " i " + out.label +
                                         ") wskazują ten sam plik: " + path_text(out.path) +
                                         ". Podaj różne ścieżki.");
    }
}

}  // namespace meridora
