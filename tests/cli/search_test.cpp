// The search from the command line, on a workbook of the program's own export.

#include "cli/search.hpp"

#include "core/format.hpp"
#include "search/xlsx_fixture.hpp"
#include "search/xlsx_reader.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

namespace meridora::search {
namespace {

using cli::tsv_field;

// Runs the built program with search options and checks its exit status, the hits on standard
// output and the summary on the error stream. The suite setup generates one package and exports it
// to a workbook, which the fixture's tests then search without changing it. Each run goes through
// run(), and tab_lines() cuts the output into rows of fields for comparison. The last two tests do
// without that workbook: one calls tsv_field directly, the other writes a small workbook of its
// own.
testkit::ProgramRun run(const std::string& args, const testkit::TempDir& dir) {
    return testkit::run_meridora(args, dir);
}

// Empty output gives no rows. std::getline yields no field after a trailing tab, so a row of three
// fields also proves that the third one is not empty.
std::vector<std::vector<std::string>> tab_lines(const std::string& out) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto& fields = lines.emplace_back();
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '\t');)
            fields.push_back(field);
    }
    return lines;
}

class SearchCommandLine : public ::testing::Test {
protected:
    // Runs once before the fixture's first test, because generating and exporting are shared work;
    // hence the static directory pointer, deleted after the last test.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        // The precinct cache goes to the test's folder; offline, fallback names are used.
        std::string env = std::string(testkit::USER_DATA_ENV) + "='" + (*dir_ / "xdg").string() + "' ";
        ASSERT_EQ(testkit::run_command("'" MERIDORA_BINARY_DIR "/tools/gen_package' '" + (*dir_ / "p.gpkg").string() +
                                       "' --transactions 150 --county 1465 >/dev/null"),
                  0);
        // The workbook gets a subfolder of its own, apart from the package and the cache, so the
        // summaries can count on exactly one file.
        std::filesystem::create_directories(*dir_ / "folder");
        // The variable assignment stands before the command, so the shell sets it for this one
        // process only.
        ASSERT_EQ(testkit::run_command(env + "'" MERIDORA_BINARY_DIR "/meridora' --input '" + (*dir_ / "p.gpkg").string() +
                                       "' --export-xlsx '" + (*dir_ / "folder" / "1465_transakcje_grupy.xlsx").string() +
                                       "' >/dev/null 2>&1"),
                  0);
    }
    static void TearDownTestSuite() { delete dir_; }
    // Single quotes keep the path one shell word when it is pasted into an argument string.
    std::string folder() const { return "'" + (*dir_ / "folder").string() + "'"; }
    static testkit::TempDir* dir_;
};
testkit::TempDir* SearchCommandLine::dir_ = nullptr;

TEST_F(SearchCommandLine, OneLinePerHitThenTheStatus) {
    // The heading in the workbook is "Id działek", so this query in capitals also shows that
    // matching ignores case, Polish letters included.
    auto header = run("--search " + folder() + " --teryt 'ID DZIAŁEK'", *dir_);
    ASSERT_EQ(header.status, 0) << header.err;
    EXPECT_EQ(header.err, "Sprawdzono 1 plik. Znaleziono 3 trafienia.\n");
    auto lines = tab_lines(header.out);
    ASSERT_EQ(lines.size(), 3u);
    const char* sheets[] = {"Niezabudowane", "Zabudowane bez lokali", "Lokalowe"};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(lines[i].size(), 3u);
        EXPECT_EQ(lines[i][0], (*dir_ / "folder" / "1465_transakcje_grupy.xlsx").string());
        EXPECT_EQ(lines[i][1], sheets[i]);
        // rfind with start position 0 can only match at the very beginning, so the result is 0
        // exactly when the row text starts with this prefix.
        EXPECT_EQ(lines[i][2].rfind("Numer transakcji Data transakcji Cena transakcji brutto [zł]", 0), 0u);
    }

    // A parcel identifier taken from the workbook itself, whose row has multi-line cells.
    XlsxReader reader(*dir_ / "folder" / "1465_transakcje_grupy.xlsx");
    std::string id;
    // Stays empty until the heading row has been seen; a column number never equals an empty
    // optional, so no cell is taken before that.
    std::optional<std::uint32_t> ids_column;
    reader.read_rows(1, [&](const XlsxRow& row) {
        for (const auto& c : row.cells) {
            if (row.number == 1 && c.text == "Id działek") ids_column = c.column;
            if (row.number > 1 && c.column == ids_column && c.text.find('\n') != std::string_view::npos) {
                // Keeps the part before the first line break: a cell "A\nB" gives "A". The copy
                // lets the identifier outlive the callback.
                id = std::string(c.text.substr(0, c.text.find('\n')));
                return false;
            }
        }
        return true;
    });
    ASSERT_FALSE(id.empty());
    auto found = run("--search " + folder() + " --teryt '" + id + "' --no-subfolders", *dir_);
    ASSERT_EQ(found.status, 0);
    auto hits = tab_lines(found.out);
    ASSERT_FALSE(hits.empty());
    for (const auto& h : hits) {
        ASSERT_EQ(h.size(), 3u);  // line breaks of the row text do not split the line
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "zł" is
        // three bytes but counts as 2. The row text may hold at most 120 characters.
        EXPECT_LE(std::count_if(h[2].begin(), h[2].end(), [](char c) { return (c & 0xC0) != 0x80; }), 120);
    }
    EXPECT_EQ(hits[0][1], "Niezabudowane");
}

TEST_F(SearchCommandLine, NoHitsRefusalsAndParameters) {
    // Finding nothing is a normal result: status 0, no output lines, and a summary with zero hits.
    auto none = run("--search " + folder() + " --teryt 999999_9.9999.999/9 --exact", *dir_);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "Sprawdzono 1 plik. Znaleziono 0 trafień.\n");

    auto missing = run("--search '" + (*dir_ / "nie-ma").string() + "' --teryt 1", *dir_);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Wskazany folder nie istnieje.\n");
    // A query of blanks only is refused like a missing one, with status 1; wrong option
    // combinations give 2 instead.
    auto empty = run("--search " + folder() + " --teryt ' '", *dir_);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Wpisz identyfikator TERYT działki do wyszukania.\n");
    EXPECT_EQ(run("--search " + folder() + " --date-from 2022", *dir_).status, 2);  // needs --params

    auto year = run("--search " + folder() + " --params --date-from 2022 --date-to 2022", *dir_);
    ASSERT_EQ(year.status, 0) << year.err;
    auto lines = tab_lines(year.out);
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) {
        ASSERT_EQ(l.size(), 3u);
        // The date is the second part of the row text. For "X | 2022-05-01" the separator is at 1,
        // adding its length 3 gives 4, and five characters from there are "2022-".
        auto date_at = l[2].find(" | ") + 3;
        EXPECT_EQ(l[2].substr(date_at, 5), "2022-") << l[2];
    }
    // The number of hits depends on the generated data, so the expected summary is built from the
    // lines received, with the noun form picked to suit the number.
    const auto hits = static_cast<std::int64_t>(lines.size());
    EXPECT_EQ(year.err,
              "Sprawdzono 1 plik. Znaleziono " + meridora::counted_text(hits, "trafienie", "trafienia", "trafień") + ".\n");
}

// Names and cells that hold tabs, line breaks or terminal controls keep a
// hit on one line of three fields, and no control reaches the terminal.
TEST(SearchOutput, FieldsAreEscapedAndControlsDropped) {
    // The third input contains a zero byte, so its length of 8 is given explicitly; a plain
    // literal would end there. Only the control characters go, and the printable "[2J" after ESC
    // stays.
    struct Case {
        std::string in;
        bool lines_as_spaces;
        std::string out;
    } cases[] = {
        {"a\tb\nc\rd", false, "a\\tb\\nc\\rd"},
        {"a\tb\nc", true, "a b c"},
        {std::string("x\x1b[2Jy\0z", 8) + "\x7f\u0085ż", false, "x[2Jyzż"},
        {"zwykły tekst", false, "zwykły tekst"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tsv_field(c.in, c.lines_as_spaces), c.out) << c.in;
}

TEST(SearchOutput, AHitInANameWithATabStaysOneLine) {
#if defined(_WIN32)
    // The skip returns from the test at once, so the file below is never created on Windows.
    GTEST_SKIP() << "Windows file names cannot hold a tab";
#endif
    testkit::TempDir dir;
    // "_x001B_" is how a workbook stores ESC in a cell.
    testing::write_text_workbook(dir / "a\tb.xlsx", {{"Arkusz", {{"szukane_x001B_[2J"}}}});
    auto r = testkit::run_meridora("--search '" + dir.path().string() + "' --teryt szukane", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = tab_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    ASSERT_EQ(lines[0].size(), 3u);
    // The expected name holds a backslash and a letter t, two characters, where the real file name
    // has one tab.
    EXPECT_EQ(lines[0][0], dir.path().string() + "/a\\tb.xlsx");
    EXPECT_EQ(lines[0][1], "Arkusz");
    EXPECT_EQ(lines[0][2], "szukane[2J");
}

}  // namespace
}  // namespace meridora::search
