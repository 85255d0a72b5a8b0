// The command line as a user runs it: the real program, its output and status.

#include "fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

using namespace meridora;

namespace {

// The arguments travel as one string, so the tests put single quotes around the paths in their
// folder and around a value with a space in it, such as '12 4'.
testkit::ProgramRun run(const std::string& args, const testkit::TempDir& dir) {
    return testkit::run_meridora(args, dir);
}

}  // namespace

TEST(CommandLine, HelpUsageAndArgumentErrors) {
    testkit::TempDir dir;
    auto help = run("--help", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("MERIDORA - podział pliku GPKG na 3 pliki transakcyjne."), std::string::npos);
    EXPECT_NE(help.out.find("Ścieżka do pliku .gpkg do podziału."), std::string::npos);

    // An unknown option, an option without its value and an argument that belongs to no option all
    // end with status 2, which sets them apart from the failures further down, which end with 1.
    // The usage goes to standard error and leaves standard output empty.
    for (const char* args : {"--bogus", "--input", "extra-positional"}) {
        auto r = run(args, dir);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("Użycie:"), std::string::npos) << args << ": " << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// Neither file exists, and a missing input ends with status 1, so status 2 shows that the repeated
// option is caught before the files are looked at.
TEST(CommandLine, AnOptionGivenTwiceIsNamedAsSuch) {
    testkit::TempDir dir;
    auto r = run("--input a.gpkg --input b.gpkg", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("meridora: błąd: opcję --input podano więcej niż raz"), std::string::npos) << r.err;
}

TEST(CommandLine, SplitsAndPrintsTheSummary) {
    testkit::TempDir dir;
    auto input = dir / "9999_transakcje_ceny.gpkg";
    // L and M add up to 1234567.891 + 1000 = 1235567.891, printed as 1 235 567,89. O's dotted date
    // is not read as a date, so O is left out of that count and sum and appears as the one undated
    // transaction. The control number still includes it: 1 + 0 + 2 + 1 = 4.
    testfix::write_package(input.string(), {{"transakcje_lokale", "L", "2024-02-01", 1234567.891, {}},
                                            {"transakcje_lokale", "M", "2024-03-09 12:00:00", 1000.0, {}},
                                            {"transakcje_dzialki", "N", "2021-01-04", 10.0, "gruntyOrne"},
                                            {"transakcje_lokale", "O", "04.09.2019", 5.0, {}}});
    auto r = run("--input '" + input.string() + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string d = dir.path().string() + "/";
    EXPECT_EQ(testkit::slashes(r.out), d + "9999_TRANSAKCJE_CENY_transakcje_ceny_niezabudowane.gpkg\n"
                         "  okres: 2021-01-04 - 2021-01-04\n"
                         "  liczba transakcji: 1\n"
                         "  suma cen: 10,00 zł\n" +
                         d + "9999_TRANSAKCJE_CENY_transakcje_ceny_zabudowane_bez_lokali.gpkg\n"
                         "  okres: Brak transakcji\n"
                         "  liczba transakcji: 0\n"
                         "  suma cen: 0,00 zł\n" +
                         d + "9999_TRANSAKCJE_CENY_transakcje_ceny_lokalowe.gpkg\n"
                         "  okres: 2024-02-01 - 2024-03-09\n"
                         "  liczba transakcji: 2\n"
                         "  suma cen: 1 235 567,89 zł\n"
                         "  liczba transakcji bez poprawnej daty: 1\n"
                         "  kontrola transakcji: 4\n");
}

// Two of the codes, abcd and 12 4, are four characters long, so a check of the length alone would
// let them through. The target folder must still be missing afterwards: the refusal comes before
// it is made.
TEST(CommandLine, ACountyCodeIsFourDigitsBeforeTheNetworkIsTried) {
    testkit::TempDir dir;
    for (const char* code : {"abcd", "123", "12345", "12 4"}) {
        auto r = run(std::string("--download-county '") + code + "' --folder '" + (dir / "cel").string() + "'", dir);
        EXPECT_EQ(r.status, 1) << code;
        EXPECT_EQ(r.err, "Nie udało się ustalić kodu TERYT powiatu.\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "cel")) << code;
    }
}

TEST(CommandLine, ErrorsEndWithStatusOne) {
    testkit::TempDir dir;
    testkit::write_file(dir / "plik.txt", "x");
    // The last case pairs an empty input with a clashing output and expects the clash to be named,
    // so that check has to come before the one for an empty input.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"--input '" + (dir / "brak.gpkg").string() + "'", "Plik nie istnieje: " + (dir / "brak.gpkg").string()},
        {"--input '" + (dir / "plik.txt").string() + "'", "Wskaż plik w formacie .gpkg."},
        {"--input '" + (dir / "folder.gpkg").string() + "'",
         "Wskazana ścieżka jest folderem, a nie plikiem: " + (dir / "folder.gpkg").string()},
        {"--input '" + (dir / "pusty.gpkg").string() + "'",
         "Plik " + (dir / "pusty.gpkg").string() + " jest pusty: to nie jest plik GeoPackage."},
        {"--input '" + (dir / "pusty.gpkg").string() + "' --export-xlsx '" + (dir / "pusty.gpkg-wal").string() + "'",
         "Plik wynikowy (--export-xlsx) zastąpiłby plik pomocniczy bazy danych pliku wejściowego: " +
             (dir / "pusty.gpkg-wal").string() + ". Wskaż inną ścieżkę."},
    };
    // The folder needs the .gpkg ending, or it could be refused for its extension, as plik.txt is.
    std::filesystem::create_directories(dir / "folder.gpkg");
    testkit::write_file(dir / "pusty.gpkg", "");
    for (const auto& c : cases) {
        auto r = run(c.args, dir);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_TRUE(r.out.empty());
    }
}
