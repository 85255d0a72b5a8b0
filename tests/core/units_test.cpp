/*
 * Checks where the program finds its shipped tables and keeps its own files, and how the tables of
 * counties and gminas are read. The resource folder and the environment variables are state shared
 * by the whole process, so each test sets them for itself. ResourceDir tests write tiny or broken
 * tables into a temporary folder, while one plain test reads the real ones. The folder tests
 * differ by platform, and the county code tests work on text alone.
 */
#include "core/folders.hpp"
#include "core/units.hpp"

#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace meridora;
namespace fs = std::filesystem;

namespace {

// Points the resource folder at a temporary one for the test's duration.
class ResourceDir : public ::testing::Test {
protected:
    // Members are built before SetUp and destroyed after TearDown, so dir_ exists for as long as
    // the resource folder points at it. Googletest makes a new fixture object for each test, so no
    // table carries over to the next.
    void SetUp() override { set_resource_dir(dir_.path()); }
    // An empty path drops the override; without this, later tests would look in a folder that
    // belonged to this one.
    void TearDown() override { set_resource_dir({}); }
    void write(const std::string& name, const std::string& text) { testkit::write_file(dir_ / name, text); }
    // Takes a plain function pointer with no result, which is why the loaders are wrapped in
    // load_units and load_gminas. The message is copied into the string before the exception ends.
    std::string error_of(void (*load)()) {
        try {
            load();
        } catch (const std::exception& e) {
            return e.what();
        }
        // Lets a test demand just some error, by comparing for inequality with this text.
        return "(no error)";
    }
    testkit::TempDir dir_;
};

void load_units() { load_local_teryt_database(); }
void load_gminas() { load_local_gmina_database(); }

}  // namespace

#if defined(_WIN32)
TEST(AppSupportDir, FollowsAppDataAndFallsBackToTheSystemsFolder) {
    testkit::TempDir home;
    {
        testkit::EnvVar x("APPDATA", (home.path() / "Roaming").c_str());
        EXPECT_EQ(writable_app_path("obreby_cache.json"),
                  home.path() / "Roaming" / "MERIDORA RCN" / "obreby_cache.json");
        // Asking for a file's path is enough to create the folder that will hold it.
        EXPECT_TRUE(fs::is_directory(home.path() / "Roaming" / "MERIDORA RCN"));
    }
    // Without the variable the system's own roaming folder serves, never the current folder.
    testkit::EnvVar none("APPDATA", static_cast<const char*>(nullptr));
    const fs::path dir = app_support_dir();
    // The place depends on the machine, so only the last folder name and the form of the path are
    // compared.
    EXPECT_EQ(dir.filename(), "MERIDORA RCN");
    EXPECT_TRUE(dir.is_absolute());
    EXPECT_TRUE(fs::is_directory(dir));
}
#else
TEST(AppSupportDir, FollowsXdgDataHomeAndFallsBackToLocalShare) {
    testkit::TempDir home;
    testkit::EnvVar h("HOME", home.path().c_str());
    {
        // An empty variable counts as unset. HOME already points at the temporary folder, so the
        // fallback stays inside it.
        testkit::EnvVar x("XDG_DATA_HOME", "");
        EXPECT_EQ(app_support_dir(), home.path() / ".local" / "share" / "MERIDORA RCN");
        EXPECT_EQ(app_support_dir(), home.path() / ".local" / "share" / "MERIDORA RCN");  // exists: fine
        EXPECT_TRUE(fs::is_directory(home.path() / ".local" / "share" / "MERIDORA RCN"));
    }
    testkit::EnvVar x("XDG_DATA_HOME", (home.path() / "xdg").c_str());
    EXPECT_EQ(writable_app_path("obreby_cache.json"), home.path() / "xdg" / "MERIDORA RCN" / "obreby_cache.json");
    EXPECT_TRUE(fs::is_directory(home.path() / "xdg" / "MERIDORA RCN"));
}
#endif

TEST(ResourcePath, FindsTheShippedTablesBesideTheProgram) {
    // The test binaries are not beside the resources; the build folder is.
    set_resource_dir(MERIDORA_BINARY_DIR);
    EXPECT_TRUE(fs::is_regular_file(resource_path("teryt_powiaty.json")));
    auto units = load_local_teryt_database();
    EXPECT_EQ(units.voivodeships.size(), 16u);
    // ASSERT stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(find_county(units, "1465"), nullptr);
    EXPECT_EQ(json_text(*find_county(units, "1465"), "name"), "powiat Warszawa");
    EXPECT_EQ(load_local_gmina_database().at("146501_1"), "Warszawa");
    // Reset by hand, as this test has no fixture to do it.
    set_resource_dir({});
}

TEST_F(ResourceDir, UnitTableErrors) {
    EXPECT_EQ(testkit::slashes(error_of(load_units)),
              "Nie znaleziono lokalnej bazy TERYT: " + (dir_ / "teryt_powiaty.json").string());
    // Both lists must have entries: this table lacks counties, the next one voivodeships.
    write("teryt_powiaty.json", R"({"voivodeships": [{"code": "02", "name": "dolnośląskie"}], "counties": []})");
    EXPECT_EQ(error_of(load_units), "Lokalna baza TERYT jest pusta albo ma nieprawidłową strukturę.");
    write("teryt_powiaty.json", R"({"counties": [{"code": "0201", "name": "x"}]})");
    EXPECT_EQ(error_of(load_units), "Lokalna baza TERYT jest pusta albo ma nieprawidłową strukturę.");
    // Entries without any fields, behind a byte order mark; here and below the wording of the
    // error is left open.
    write("teryt_powiaty.json", "\xEF\xBB\xBF{\"voivodeships\": [{}], \"counties\": [{}]}");
    EXPECT_NE(error_of(load_units), "(no error)");
    write("teryt_powiaty.json", "[1, 2]");
    EXPECT_NE(error_of(load_units), "(no error)");
    write("teryt_powiaty.json", "{\"voivodeships\": [");
    EXPECT_NE(error_of(load_units), "(no error)");
}

TEST_F(ResourceDir, CountyCodesAreComparedAsTexts) {
    write("teryt_powiaty.json", R"({"voivodeships": [{"code": "02", "name": "dolnośląskie"}],
        "counties": [{"code": 201, "name": "liczba"}, {"code": "0201", "name": "powiat bolesławiecki", "voiv_code": "02"},
                     {"code": "0201", "name": "drugi"}, {"code": "0202", "name": "powiat dzierżoniowski", "voiv_code": "02"}]})");
    auto units = load_local_teryt_database();
    // The code stored as the number 201 does not match the text "201".
    EXPECT_EQ(find_county(units, "201"), nullptr);
    ASSERT_NE(find_county(units, "0201"), nullptr);
    // Of two counties with the same code the first is found.
    EXPECT_EQ(json_text(*find_county(units, "0201"), "name"), "powiat bolesławiecki");
    // Only the two entries that carry voiv_code "02" are counted.
    EXPECT_EQ(counties_of(units, "02").size(), 2u);
}

TEST_F(ResourceDir, GminaTable) {
    EXPECT_EQ(testkit::slashes(error_of(load_gminas)),
              "Nie znaleziono lokalnej bazy gmin TERYT: " + (dir_ / "teryt_gminy.json").string());
    write("teryt_gminy.json", R"({"gminas": []})");
    EXPECT_EQ(error_of(load_gminas), "Lokalna baza gmin TERYT jest pusta albo ma nieprawidłową strukturę.");
    write("teryt_gminy.json", R"({"gminas": [{"name": "bez kodu"}, {"code": "", "name": "pusty"},
        {"code": "020101_1"}, {"code": "020102_2", "name": "Stara"}, {"code": "020102_2", "name": "Nowa"}]})");
    auto g = load_local_gmina_database();
    // Entries with a missing or empty code are skipped, and a missing name becomes an empty text.
    // Of two equal codes the last wins, the opposite of find_county.
    EXPECT_EQ(g, (GminaTable{{"020101_1", ""}, {"020102_2", "Nowa"}}));
}

TEST(CountyCodeScan, FindsOnlyRunsOfExactlyFourDigits) {
    // Letters may touch a run but a fifth digit rules it out, so 12345 does not yield 1234. A year
    // such as 2024 is found too: the scan does not know which codes exist. The expected views
    // point into string literals, which stay alive.
    struct Case {
        const char* text;
        std::vector<std::string_view> runs;
    } cases[] = {
        {"1465_transakcje_ceny", {"1465"}},
        {"Powiat X 0264 i 1465", {"0264", "1465"}},
        {"12345 123 01", {}},  // too long, too short
        {"x0264y 2024-01", {"0264", "2024"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(four_digit_runs(c.text), c.runs) << c.text;
}

TEST(CountyCodeScan, StripsALeadingPowiatInAnyCase) {
    // The prefix goes only as a whole word with text after it, so "Powiatowy" and a lone "powiat"
    // stay. The rest keeps its own case.
    EXPECT_EQ(strip_powiat("powiat kłodzki"), "kłodzki");
    EXPECT_EQ(strip_powiat("POWIAT Kłodzki"), "Kłodzki");
    EXPECT_EQ(strip_powiat("Powiatowy urząd"), "Powiatowy urząd");
    EXPECT_EQ(strip_powiat("powiat"), "powiat");
    EXPECT_EQ(strip_powiat("m. st. Warszawa"), "m. st. Warszawa");
}
