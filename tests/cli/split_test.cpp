// The statistics files from the command line: the function behind the
// options, and the program itself for its statuses.

#include "cli/split.hpp"

#include "core/fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace meridora;
using namespace meridora::cli;
namespace fs = std::filesystem;

namespace {

// Checks the statistics export at two levels: run_stats_cli called in-process for exact text and
// errors, and the built program for exit statuses and the error stream. Each test starts with a
// fresh three-transaction package in its own temporary directory. Successful runs are judged by
// the files they write, refused ones by the absence of group files and other outputs. group_file()
// gives the path where the split puts one group, which serves for both.
class StatsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = (tmp_ / "9999_transakcje_ceny.gpkg").string();
        // The dates are spread so that a range over 2024 keeps only L, while M falls just before
        // it and N, the one parcel, years earlier.
        testfix::write_package(input_, {{"transakcje_lokale", "L", "2024-02-01", 1000.5, {}},
                                        {"transakcje_lokale", "M", "2023-12-09", 300.0, {}},
                                        {"transakcje_dzialki", "N", "2021-01-04", 10.0, "gruntyOrne"}});
    }
    // The split writes beside the input; "lokalowe" gives
    // 9999_TRANSAKCJE_CENY_transakcje_ceny_lokalowe.gpkg.
    std::string group_file(const char* group) const {
        return (tmp_ / ("9999_TRANSAKCJE_CENY_transakcje_ceny_" + std::string(group) + ".gpkg")).string();
    }
    testkit::TempDir tmp_;
    std::string input_;
};

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

// The arguments are shell text, so callers quote their own paths. Errors are redirected to a file
// and read back, which keeps them apart from the captured standard output; each run overwrites
// that file.
ProgramRun run_program(const std::string& args, const testkit::TempDir& dir) {
    std::string err_file = (dir / "stderr.txt").string();
    ProgramRun r;
    r.status = testkit::run_command("'" MERIDORA_BINARY_DIR "/meridora' " + args + " 2>'" + err_file + "'", &r.out);
    r.err = testkit::read_file(err_file);
    return r;
}

}  // namespace

TEST_F(StatsCliTest, WritesTheThreeFilesFromTheNarrowedStatistics) {
    StatsCliOptions o;
    o.csv_path = (tmp_ / "s.csv").string();
    o.xlsx_path = (tmp_ / "s.xlsx").string();
    o.pdf_path = (tmp_ / "s.pdf").string();
    o.from_month = "2024-01";
    o.to_month = "2024-12";
    std::ostringstream out;
    EXPECT_EQ(run_stats_cli(input_, o, out), 0);
    // Groups with nothing in the range are still listed, with a zero count and sum. Only L
    // remains, so 1000.5 appears as "1 000,50 zł".
    EXPECT_EQ(testkit::slashes(out.str()), "Zakres statystyk: 2024-01 - 2024-12\n" + group_file("niezabudowane") +
                             "\n  okres: Brak danych w wybranym zakresie\n  liczba transakcji: 0\n  suma cen: 0,00 zł\n" +
                             group_file("zabudowane_bez_lokali") +
                             "\n  okres: Brak danych w wybranym zakresie\n  liczba transakcji: 0\n  suma cen: 0,00 zł\n" +
                             group_file("lokalowe") +
                             "\n  okres: 2024-01-01 - 2024-02\n  liczba transakcji: 1\n  suma cen: 1 000,50 zł\n"
                             "Zapisano plik: " + o.csv_path + "\nZapisano plik: " + o.xlsx_path +
                             "\nZapisano plik: " + o.pdf_path + "\n");
    std::string csv = testkit::read_file(o.csv_path);
    // The CSV keeps plain numbers, unlike the printed summary. The year's count and sum come
    // first, then the month's; they are equal here because one transaction makes up both.
    EXPECT_NE(csv.find(";2024;1;1000.5;2024-02;1;1000.5\r\n"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("2023-12"), std::string::npos) << csv;
    // An xlsx file is a ZIP archive, and those begin with the letters PK.
    EXPECT_EQ(testkit::read_file(o.xlsx_path).substr(0, 2), "PK");
    std::string info;
    // Needs pdftotext on the machine; the final "-" sends the extracted text to standard output.
    // The PDF writes the range with an en dash, the console with a hyphen.
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + o.pdf_path + "' -", &info), 0);
    EXPECT_NE(info.find("Zakres: 2024-01 – 2024-12"), std::string::npos) << info;
}

TEST_F(StatsCliTest, BadRangeOrATargetOverThePackageFailsBeforeTheSplit) {
    struct Case {
        std::string from, to, csv, message;
    } cases[] = {
        {"2024-13", "", "s.csv", "Zakres czasu podawaj w formacie RRRR-MM albo MM.RRRR, np. 2024-01 lub 01.2024."},
        {"2024-05", "2024-04", "s.csv", "Data 'od' nie może być późniejsza niż data 'do'."},
        {"", "", input_, "Plik wynikowy (--stats-csv) zastąpiłby plik wejściowy: " + input_ + ". Wskaż inną ścieżkę."},
    };
    // Taken before any attempt, so the last check can prove the package is unchanged byte for
    // byte, even after being named as the output.
    const std::string before = testkit::read_file(input_);
    for (const auto& c : cases) {
        StatsCliOptions o;
        // The input is already a full path and is used as it stands; the other names are placed in
        // the temporary directory.
        o.csv_path = c.csv == input_ ? c.csv : (tmp_ / c.csv).string();
        o.from_month = c.from;
        o.to_month = c.to;
        std::ostringstream out;
        try {
            run_stats_cli(input_, o, out);
            // Reached only when the call did not throw. ADD_FAILURE records the failure and lets
            // the loop go on to the next case.
            ADD_FAILURE() << "no error for " << c.from << " " << c.to;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_TRUE(out.str().empty());
    }
    // No group file after all three cases shows that each refusal came before the split had
    // written anything.
    EXPECT_FALSE(fs::exists(group_file("lokalowe")));
    EXPECT_FALSE(fs::exists(tmp_ / "s.csv"));
    EXPECT_EQ(testkit::read_file(input_), before);
}

// Outputs that name one file, or the input's SQLite side files, are refused
// before the split writes anything.
TEST_F(StatsCliTest, OutputsThatClashAreRefusedBeforeAnyWork) {
    // The directory must exist for "sub/../o" to lead back to "o", a clash that comparing the path
    // texts would miss.
    fs::create_directories(tmp_ / "sub");
    const std::string d = tmp_.path().string() + "/";
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--stats-csv " + d + "o --stats-xlsx " + d + "p --stats-pdf " + d + "sub/../o",
         "Dwa pliki wynikowe (--stats-csv i --stats-pdf) wskazują ten sam plik: " + d + "sub/../o"},
        {"--stats-xlsx '" + input_ + "-journal'", "Plik wynikowy (--stats-xlsx) zastąpiłby plik pomocniczy bazy danych pliku wejściowego: " + input_ + "-journal"},
        {"--stats-csv '" + input_ + "-wal'", "zastąpiłby plik pomocniczy"},
        {"--stats-pdf '" + group_file("lokalowe") + "'", "Dwa pliki wynikowe (plik grupy Lokalowe i --stats-pdf)"},
    };
    for (const auto& c : cases) {
        ProgramRun r = run_program("--input '" + input_ + "' " + c.args, tmp_);
        EXPECT_EQ(r.status, 1) << c.args;
        // Messages are searched for as fragments, so a case may give only the part that identifies
        // the clash.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(group_file("lokalowe")));
        EXPECT_FALSE(fs::exists(tmp_ / "o"));
    }
}

TEST_F(StatsCliTest, ProgramStatuses) {
    const std::string in = "--input '" + input_ + "' ";
    const std::string csv = "'" + (tmp_ / "s.csv").string() + "'";
    // Six malformed command lines: no input, a range without an output, an empty output path, two
    // kinds of export together, an empty input and an option without its value. Each must give
    // status 2 and the usage text.
    for (std::string args : {"--stats-csv " + csv, in + "--from 2024-01", in + "--stats-csv ''",
                             in + "--stats-csv " + csv + " --export-xlsx a.xlsx", "--input '' --stats-pdf " + csv,
                             in + "--stats-pdf"}) {
        ProgramRun r = run_program(args, tmp_);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("Użycie:"), std::string::npos) << args << ": " << r.err;
    }
    // The options are well formed here and only the month is wrong, so the status is 1 and the
    // message comes without the usage text.
    ProgramRun bad = run_program(in + "--stats-csv " + csv + " --from 2024-1x", tmp_);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Zakres czasu podawaj w formacie RRRR-MM albo MM.RRRR, np. 2024-01 lub 01.2024.\n");

    ProgramRun ok = run_program(in + "--stats-csv " + csv + " --stats-pdf '" + (tmp_ / "r.pdf").string() + "' --to 2024-01",
                         tmp_);
    EXPECT_EQ(ok.status, 0) << ok.err;
    // With only --to given, the program fills in the start itself: 2020-01, earlier than the first
    // transaction, from 2021-01.
    EXPECT_NE(ok.out.find("Zakres statystyk: 2020-01 - 2024-01\n"), std::string::npos) << ok.out;
    EXPECT_TRUE(fs::exists(tmp_ / "s.csv"));
    EXPECT_TRUE(fs::exists(tmp_ / "r.pdf"));
    // An output that was not asked for is not written.
    EXPECT_FALSE(fs::exists(tmp_ / "s.xlsx"));
}
