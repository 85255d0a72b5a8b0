/*
 * Checks when two paths count as one file, which output paths are refused because of that, and
 * what names are proposed for results. The comparison has to go by the file a path leads to and
 * not by its spelling, also for outputs that do not exist yet. The refusal then protects the
 * input, its database side files and the outputs from one another. The path tests work on real
 * files in a temporary folder, while the name test is text only.
 */
#include "core/output_paths.hpp"
#include "core/output_names.hpp"

#include "fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

using namespace meridora;
namespace fs = std::filesystem;

TEST(SameTarget, ComparesAsTheFileSystemDoes) {
    testkit::TempDir dir;
    fs::create_directories(dir / "real");
#if defined(_WIN32)
    // Symbolic links need a privilege on Windows; a junction serves the same purpose,
    // but the links are POSIX's subject here. Names there ignore letter case.
    const bool links = false, case_apart = false;
#else
    // The link gives the same folder a second name. For new.csv there is no file to compare yet,
    // so the match can only be found through its parent folder.
    fs::create_directory_symlink(dir / "real", dir / "link");
    const bool links = true, case_apart = true;
#endif
    testkit::write_file(dir / "real" / "exists.csv", "x");
    // A hard link needs its file to exist first. Resolving the two paths leaves them different, so
    // only the identity of the file itself shows that they are one.
    fs::create_hard_link(dir / "real" / "exists.csv", dir / "hard.csv");
    struct Case {
        fs::path a, b;
        bool same;
    } cases[] = {
        {dir / "o", dir / "o", true},
        {dir / "o", dir / "real" / ".." / "o", true},
        {dir / "real" / "new.csv", links ? dir / "link" / "new.csv" : dir / "real" / "new.csv", true},  // neither exists yet
        {dir / "real" / "exists.csv", dir / "hard.csv", true},
        {dir / "real" / "exists.csv", links ? dir / "link" / "exists.csv" : dir / "real" / "exists.csv", true},
        {dir / "o", dir / "O", !case_apart},  // whether this file system tells letter case apart
        {dir / "real" / "a.csv", dir / "real" / "b.csv", false},
        {dir / "real" / "exists.csv", dir / "real" / "other.csv", false},
    };
    // Both orders are tried, since the answer must not depend on which path comes first.
    for (const auto& c : cases) {
        EXPECT_EQ(same_target(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(same_target(c.b, c.a), c.same) << c.b << " " << c.a;
    }
    // The probe leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir / "real" / "a.csv"));
    EXPECT_FALSE(fs::exists(dir / "o"));
}

// The clash of --a and --c has another output between them, so comparing neighbours would miss it;
// the message quotes the later path as it was given. The side files do not exist here, so their
// names must be derived from the input's. SQLite keeps changes in them, and overwriting one could
// damage the database.
TEST(RefuseClashingOutputs, NamesTheClash) {
    testkit::TempDir dir;
    const fs::path in = dir / "in.gpkg";
    testkit::write_file(in, "x");
    struct Case {
        std::vector<NamedOutput> outputs;
        std::string message;  // empty: accepted
    } cases[] = {
        {{{"--a", dir / "a.csv"}, {"--b", dir / "b.csv"}}, ""},
        {{{"--a", dir / "o"}, {"--b", dir / "p"}, {"--c", dir / "." / "o"}},
         "Dwa pliki wynikowe (--a i --c) wskazują ten sam plik: " + (dir / "." / "o").string() +
             ". Podaj różne ścieżki."},
        {{{"--a", in}}, "Plik wynikowy (--a) zastąpiłby plik wejściowy: " + in.string() + ". Wskaż inną ścieżkę."},
        {{{"--a", dir / "in.gpkg-journal"}},
         "Plik wynikowy (--a) zastąpiłby plik pomocniczy bazy danych pliku wejściowego: " +
             (dir / "in.gpkg-journal").string() + ". Wskaż inną ścieżkę."},
        {{{"--a", dir / "in.gpkg-wal"}}, "Plik wynikowy (--a) zastąpiłby plik pomocniczy"},
        {{{"--a", dir / "in.gpkg-shm"}}, "Plik wynikowy (--a) zastąpiłby plik pomocniczy"},
    };
    for (const auto& c : cases) {
        std::string error = testfix::error_of([&] { refuse_clashing_outputs({in}, c.outputs); });
        // Searching backwards from position 0 can match only at the start, so the last two cases
        // may give just the beginning of their message.
        if (c.message.empty()) EXPECT_EQ(error, "(no error)");
        else EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

// An empty date or a missing county drops out together with its underscore. The code is looked for
// in the file name alone, so the folder 2024 is not taken, and the five digits of 12345 do not
// contain one.
TEST(ResultFileName, CarriesTheCountyTheGroupAndTheDate) {
    struct Case {
        const char* what;
        const char* input;
        const char* group;
        const char* date;
        const char* extension;
        const char* name;
    } cases[] = {
        {"analiza", "/dane/1465_transakcje_ceny.gpkg", "lokalowe", "2025-12-31", ".pdf",
         "analiza_1465_lokalowe_2025-12-31.pdf"},
        {"mapa", "1465.gpkg", "niezabudowane", "", ".png", "mapa_1465_niezabudowane.png"},
        // A name without a four-digit code: no county in the proposal.
        {"analiza", "/dane/paczka.gpkg", "lokalowe", "2025-12-31", ".csv", "analiza_lokalowe_2025-12-31.csv"},
        {"analiza", "/2024/x_12345.gpkg", "lokalowe", "2025-01-31", ".json", "analiza_lokalowe_2025-01-31.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meridora::result_file_name(c.what, c.input, c.group, c.date, c.extension), c.name) << c.input;
}
