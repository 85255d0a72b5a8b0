/*
 * Runs the transaction export on small GeoPackage files made on the spot, reads the workbook back
 * through a Python dump and compares its cells, styles, order and totals. The fixture gives each
 * test its own temporary folder, user data folder and gmina table. Tests about row contents alone
 * call build_grouped_transaction_export and write no workbook; the others go through
 * export_grouped_transactions_xlsx or the command line. A package is written and its connection
 * closed before the export opens it, except in the write-ahead log test, whose writer has to stay
 * open. Failure tests check that the package, or a workbook already under the output name, keeps
 * its content.
 */
#include "export/workbook.hpp"

#include "cli/export.hpp"
#include "core/fixture.hpp"
#include "core/folders.hpp"
#include "core/groups.hpp"
#include "core/poland_time.hpp"
#include "core/sqlite.hpp"
#include "core/tx_values.hpp"
#include "gpkggen/gpkggen.hpp"
#include "testkit/testkit.hpp"
#include "wkb_builder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <atomic>
#include <cmath>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

using namespace meridora;
using namespace meridora::txexport;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Single quotes keep spaces and other special characters from the shell; the path itself must not
// contain a single quote.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The dump is an array of sheets, each with its rows of cells; a cell holds its value under "v",
// its type under "t" and its style beside them. If the script fails, its output goes into the
// test's message, and text that is not JSON makes the parser throw, which ends the test.
json dump_workbook(const fs::path& xlsx) {
    std::string out;
    int rc =
        testkit::run_command("/usr/bin/python3 " + quoted(MERIDORA_XLSX_DUMP) + " " + quoted(xlsx), &out);
    EXPECT_EQ(rc, 0) << out;
    return json::parse(out);
}

// Everything an export touches outside its output: the user data folder,
// the gmina table and the package's bytes and time stamp.
class WorkbookTest : public ::testing::Test {
protected:
    // Every path the export looks up is set here before a test body runs. The gmina table knows
    // one code, 146501_8, the one the parcels of hand_package begin with.
    void SetUp() override {
        xdg_.emplace(testkit::USER_DATA_ENV, (tmp_ / "xdg").c_str());
        fs::create_directories(tmp_ / "res");
        testkit::write_file(tmp_ / "res" / "teryt_gminy.json",
                            R"({"gminas": [{"code": "146501_8", "name": "Warszawa"}]})");
        set_resource_dir(tmp_ / "res");
        fs::create_directories(tmp_ / "out");
    }
    // The resource folder is shared by the whole process, so it is cleared before the next test
    // sets its own. The environment override goes while the temporary folder it points into still
    // exists.
    void TearDown() override {
        set_resource_dir({});
        xdg_.reset();
    }

    // A small package: four unbuilt-land transactions (one without date, one
    // without identifier), one built-up and one premises transaction.
    fs::path hand_package() {
        fs::path p = tmp_ / "pakiet.gpkg";
        sql::Db db(p.string(), sql::Db::Mode::Create);
        // Transaction L-1 has a parcel row and a premises row with the same price: it must land in
        // one group with 500000 counted once. The unbuilt prices 100000, 0, 50000 and 1234.5 add
        // up to the 151234.5 the tests expect.
        db.exec(
            "CREATE TABLE transakcje_dzialki (fid INTEGER PRIMARY KEY, geometry BLOB, gid INTEGER, "
            "tran_lokalny_id_iip TEXT, dok_data TEXT, tran_cena_brutto REAL, tran_vat TEXT, dzi_id_dzialki "
            "TEXT, "
            "dzi_nr_dzialki TEXT, dzi_pow_ewid REAL, dzi_sposob_uzyt TEXT, dzi_adres TEXT, nier_udzial TEXT);"
            "CREATE TABLE transakcje_budynki (fid INTEGER PRIMARY KEY, geometry BLOB, gid INTEGER, "
            "tran_lokalny_id_iip TEXT, dok_data TEXT, tran_cena_brutto REAL, bud_id_budynku TEXT, "
            "bud_pow_uzyt REAL);"
            "CREATE TABLE transakcje_lokale (fid INTEGER PRIMARY KEY, gid INTEGER, tran_lokalny_id_iip TEXT, "
            "dok_data TEXT, tran_cena_brutto REAL, lok_id_lokalu TEXT, lok_pow_uzyt REAL, lok_liczba_izb "
            "INTEGER);"
            "INSERT INTO transakcje_dzialki (gid, tran_lokalny_id_iip, dok_data, tran_cena_brutto, "
            "dzi_id_dzialki, "
            "dzi_nr_dzialki, dzi_pow_ewid, dzi_sposob_uzyt, dzi_adres, nier_udzial) VALUES "
            "(1, 'N-B', '2021-05-04', 100000, '146501_8.0101.1', '1', 1000, 'gruntyOrne', 'MSC:Warszawa', "
            "'1/1'),"
            "(2, 'N-A', '2021-05-04 12:00', 0, '146501_8.0101.2', '2', 500, NULL, NULL, NULL),"
            "(3, 'N-C', NULL, 50000, '146501_8.0102.3', '3', 250, 'las', NULL, NULL),"
            "(7, NULL, '2020-01-01', 1234.5, '146501_8.0102.4', '4', 100, NULL, '=1+1', NULL),"
            "(8, 'Z-1', '2022-02-02', 200000, '146501_8.0101.5', '5', 700, 'terenyZabudowane', NULL, NULL),"
            "(9, 'L-1', '2023-03-03', 500000, NULL, NULL, NULL, NULL, NULL, NULL);"
            "INSERT INTO transakcje_lokale (gid, tran_lokalny_id_iip, dok_data, tran_cena_brutto, "
            "lok_id_lokalu, "
            "lok_pow_uzyt, lok_liczba_izb) VALUES (1, 'L-1', '2023-03-03', 500000, "
            "'146501_8.0101.9_BUD.1_LOK', "
            "50, 2);");
        // The usable area is NULL, so the building's area can come only from its outline.
        auto st = db.prepare(
            "INSERT INTO transakcje_budynki (gid, tran_lokalny_id_iip, dok_data, tran_cena_brutto, "
            "bud_id_budynku, "
            "bud_pow_uzyt, geometry) VALUES (?, ?, ?, ?, ?, NULL, ?)");
        auto blob =
            txexport::test::gpkg(txexport::test::Wkb().polygon({txexport::test::square(0, 0, 10)}).bytes());
        st.bind(1, std::int64_t{1}).bind(2, "Z-1").bind(3, "2022-02-02").bind(4, 200000.0).bind(5, "B-1");
        // The NULL in the statement takes no placeholder, so the outline is parameter 6.
        // SQLITE_TRANSIENT makes SQLite copy the bytes, and the vector need not outlive the call.
        sqlite3_bind_blob(st.handle(), 6, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        st.run();
        // On return the statement is destroyed before the connection, which then closes, so the
        // caller gets a complete file that nothing holds open.
        return p;
    }

    // The export rows of a package made by `script`.
    GroupedExport rows_of_package(const std::string& name, const std::string& script) {
        fs::path package = tmp_ / name;
        {
            // The inner scope closes the writing connection before the export opens the same file.
            sql::Db db(package.string(), sql::Db::Mode::Create);
            db.exec(script);
        }
        return build_grouped_transaction_export(package.string());
    }

    // Lies under the folder SetUp names in the environment, so each test starts without a cache
    // and can look at what the export stored.
    fs::path cache_file() const { return tmp_ / "xdg" / "MERIDORA RCN" / "obreby_cache.json"; }

    // Lists every entry of the folder, so a temporary file forgotten beside the workbook shows up
    // as an extra name.
    std::set<std::string> leftovers(const fs::path& dir) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }

    testkit::TempDir tmp_;
    std::optional<testkit::EnvVar> xdg_;
};

// Takes the first row of a sheet; a header cell that is not text makes get throw, which fails the
// test.
std::vector<std::string> header_texts(const json& sheet) {
    std::vector<std::string> out;
    for (const auto& c : sheet["rows"][0])
        out.push_back(c["v"].get<std::string>());
    return out;
}

std::vector<std::string> titles_text(const std::vector<std::string_view>& titles) {
    return {titles.begin(), titles.end()};
}

TEST_F(WorkbookTest, HandPackageSheetsStylesAndValues) {
    fs::path package = hand_package();
    // Content and time stamp are taken before the export, to show afterwards that it only read the
    // package.
    std::string before = testkit::read_file(package);
    auto mtime = fs::last_write_time(package);
    fs::path out = tmp_ / "out" / "wynik.xlsx";

    ExportSummary summary = export_grouped_transactions_xlsx(package.string(), out.string());
    // The third figure counts transactions without a usable date, here N-C alone.
    EXPECT_EQ(summary.at("niezabudowane"), (GroupSummary{4, 151234.5, 1}));
    EXPECT_EQ(summary.at("zabudowane_bez_lokali"), (GroupSummary{1, 200000.0}));
    EXPECT_EQ(summary.at("lokalowe"), (GroupSummary{1, 500000.0}));
    EXPECT_EQ(testkit::read_file(package), before);
    EXPECT_EQ(fs::last_write_time(package), mtime);
    EXPECT_EQ(leftovers(tmp_ / "out"), std::set<std::string>{"wynik.xlsx"});

    json wb = dump_workbook(out);
    ASSERT_EQ(wb.size(), 5u);
    const std::vector<std::string> sheet_titles = {"Podsumowanie", "Niezabudowane", "Zabudowane bez lokali",
                                                   "Lokalowe", "Kontrola klasyfikacji"};
    // Each filter covers the header and all the rows: A1:V5 is 22 columns with four transactions,
    // A1:I7 nine columns with all six.
    const std::vector<std::string> filters = {"A1:E4", "A1:V5", "A1:AD2", "A1:AM2", "A1:I7"};
    const std::vector<std::vector<std::string>> headers = {
        {"Grupa", "Liczba transakcji", "Suma cen transakcji [zł]", "Plik źródłowy", "Wygenerowano"},
        titles_text(group_columns("niezabudowane")),
        titles_text(group_columns("zabudowane_bez_lokali")),
        titles_text(group_columns("lokalowe")),
        {"Nr transakcji", "Działki?", "Budynki?", "Lokale?", "#Dz", "#Bud", "#Lok", "Grupa", "Uwagi"}};
    for (size_t s = 0; s < 5; ++s) {
        const json& sheet = wb[s];
        SCOPED_TRACE(sheet_titles[s]);
        EXPECT_EQ(sheet["title"], sheet_titles[s]);
        EXPECT_EQ(header_texts(sheet), headers[s]);
        EXPECT_EQ(sheet["freeze"], "A2");
        EXPECT_EQ(sheet["filter"], filters[s]);
        EXPECT_EQ(sheet["header_height"], 24.0);
        for (size_t c = 0; c < headers[s].size(); ++c) {
            const json& h = sheet["rows"][0][c];
            EXPECT_TRUE(h["bold"].get<bool>());
            EXPECT_EQ(h["font"], "FFFFFFFF");
            EXPECT_EQ(h["fill"], "FF4F46E5");
            EXPECT_EQ(h["valign"], "top");
            EXPECT_TRUE(h["wrap"].get<bool>());
            // The writer stores widths with the spreadsheet's padding added.
            double expected = s >= 1 && s <= 3 ? column_width(headers[s][c]) : 18.0;
            EXPECT_NEAR(sheet["widths"][c].get<double>(), expected, 1.0) << headers[s][c];
        }
        for (size_t r = 1; r < sheet["rows"].size(); ++r)
            for (size_t c = 0; c < headers[s].size(); ++c) {
                const json& cell = sheet["rows"][r][c];
                EXPECT_EQ(cell["valign"], "top") << r << "," << c;
                EXPECT_TRUE(cell["wrap"].get<bool>()) << r << "," << c;
                EXPECT_FALSE(cell["bold"].get<bool>());
                EXPECT_TRUE(cell["fill"].is_null());
                bool money = is_money_or_area_column(headers[s][c]) && s >= 1 && s <= 3;
                // An empty cell is also dumped with type "n", so the null test sends it to the
                // other branch: it has the General format even in a money column.
                if (cell["t"] == "n" && !cell["v"].is_null()) {
                    EXPECT_EQ(cell["fmt"], money ? "#,##0.00" : "General") << headers[s][c];
                } else {
                    EXPECT_EQ(cell["fmt"], "General") << headers[s][c];
                }
            }
    }

    // Summary: labels, integer counts, sums, the path as given, one time stamp.
    const json& sum = wb[0]["rows"];
    const std::vector<std::string> labels = {"Niezabudowane", "Zabudowane bez lokali", "Lokalowe"};
    const std::vector<double> sums = {151234.5, 200000, 500000};
    const std::vector<int> counts = {4, 1, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sum[i + 1][0]["v"], labels[i]);
        EXPECT_EQ(sum[i + 1][1]["v"], counts[i]);
        EXPECT_EQ(sum[i + 1][2]["v"].get<double>(), sums[i]);
        EXPECT_EQ(sum[i + 1][3]["v"], package.string());
        EXPECT_TRUE(std::regex_match(sum[i + 1][4]["v"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)")));
        // Compared with the first row's stamp, so a clock read anew for each row could fail here.
        EXPECT_EQ(sum[i + 1][4]["v"], sum[1][4]["v"]);
    }

    // Unbuilt land: undated first, then by date, same dates by identifier.
    const json& land = wb[1]["rows"];
    std::vector<std::string> order;
    for (size_t r = 1; r < land.size(); ++r)
        order.push_back(land[r][0]["v"]);
    // N-C has no date. The row without an identifier is named by its table and gid and dated 2020.
    // N-A and N-B share 2021-05-04 once the time of day in N-A is dropped, so their identifiers
    // decide.
    EXPECT_EQ(order, (std::vector<std::string>{"N-C", "transakcje_dzialki:7", "N-A", "N-B"}));
    EXPECT_TRUE(land[1][1]["v"].is_null());  // no date: an empty cell
    EXPECT_EQ(land[3][1]["v"], "2021-05-04");
    EXPECT_EQ(land[3][2]["v"], 0);  // no price still counts, as 0
    EXPECT_EQ(land[3][2]["t"], "n");
    EXPECT_TRUE(land[1][3]["v"].is_null());  // empty text: an empty cell
    EXPECT_EQ(land[2][19]["v"], "=1+1");     // texts are never formulas
    EXPECT_EQ(land[2][19]["t"], "s");
    EXPECT_EQ(land[4][10]["v"], "Warszawa");
    // Comes from the middle part of the parcel identifier 146501_8.0101.1, as no name for that
    // precinct is in the cache.
    EXPECT_EQ(land[4][11]["v"], "Obręb 0101");
    // 1000 square metres shown as hectares, with four decimals and a comma.
    EXPECT_EQ(land[4][14]["v"], "0,1000");  // whole numbers everywhere: square metres
    EXPECT_EQ(land[4][20]["v"], 1000);
    // The unit price: 100000 for 1000 square metres.
    EXPECT_EQ(land[4][21]["v"], 100);

    const json& built = wb[2]["rows"][1];
    EXPECT_EQ(built[0]["v"], "Z-1");
    EXPECT_EQ(built[24]["v"], "100,00");  // map area of the 10 x 10 outline
    EXPECT_EQ(built[27]["v"], 100);       // building total from the map
    // 200000 divided by the 100 square metres measured on the map.
    EXPECT_EQ(built[29]["v"], 2000);
    EXPECT_EQ(built[29]["fmt"], "#,##0.00");

    const json& flat = wb[3]["rows"][1];
    EXPECT_EQ(flat[0]["v"], "L-1");
    EXPECT_EQ(flat[29]["v"], "2");
    EXPECT_EQ(flat[35]["v"], 50);
    // 500000 divided by the flat's 50 square metres.
    EXPECT_EQ(flat[38]["v"], 10000);
    EXPECT_TRUE(flat[33]["v"].is_null());  // no ground area: an empty number cell
    EXPECT_TRUE(flat[36]["v"].is_null());

    const json& control = wb[4]["rows"];
    ASSERT_EQ(control.size(), 7u);
    std::vector<std::string> ids;
    for (size_t r = 1; r < control.size(); ++r)
        ids.push_back(control[r][0]["v"]);
    // The control sheet goes by identifier and not by date; capitals sort before small letters in
    // byte order, so the name made from the table comes last.
    EXPECT_EQ(ids, (std::vector<std::string>{"L-1", "N-A", "N-B", "N-C", "Z-1", "transakcje_dzialki:7"}));
    // L-1 has a parcel and a flat but no building, and the premises row decides its group.
    EXPECT_EQ(control[1][1]["v"], "tak");
    EXPECT_EQ(control[1][2]["v"], "nie");
    EXPECT_EQ(control[1][3]["v"], "tak");
    EXPECT_EQ(control[1][4]["v"], 1);
    EXPECT_EQ(control[1][5]["v"], 0);
    EXPECT_EQ(control[1][6]["v"], 1);
    EXPECT_EQ(control[1][7]["v"], "Lokalowe");

    // Precincts not in the cache got their fallback names, and the cache keeps them.
    EXPECT_EQ(testkit::read_file(cache_file()),
              "{\n  \"146501_8.0101\": \"Obręb 0101\",\n  \"146501_8.0102\": \"Obręb 0102\"\n}");
}

// A package without any of the three transaction tables is no error: the export writes all five
// sheets with their headers, and each group counts zero.
TEST_F(WorkbookTest, PackageWithoutTransactionTables) {
    fs::path package = tmp_ / "pusty.gpkg";
    {
        sql::Db db(package.string(), sql::Db::Mode::Create);
        db.exec("CREATE TABLE gpkg_contents (table_name TEXT)");
    }
    fs::path out = tmp_ / "out" / "pusty.xlsx";
    ExportSummary summary = export_grouped_transactions_xlsx(package.string(), out.string());
    for (auto key : GROUP_KEYS)
        EXPECT_EQ(summary.at(std::string(key)), (GroupSummary{0, 0.0}));

    json wb = dump_workbook(out);
    ASSERT_EQ(wb.size(), 5u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(wb[0]["rows"][i][1]["v"], 0);
        EXPECT_EQ(wb[0]["rows"][i][2]["v"], 0);
    }
    // With no data rows the filter still covers the header row.
    EXPECT_EQ(wb[1]["filter"], "A1:V1");
    EXPECT_EQ(wb[2]["filter"], "A1:AD1");
    EXPECT_EQ(wb[3]["filter"], "A1:AM1");
    EXPECT_EQ(wb[4]["filter"], "A1:I1");
    for (int s = 1; s <= 4; ++s)
        EXPECT_EQ(wb[s]["max_row"], 1);
    // With no parcel there is no precinct to name, so the cache file is not even created.
    EXPECT_FALSE(fs::exists(cache_file()));  // nothing was looked up
}

TEST_F(WorkbookTest, FailuresWriteNoWorkbookAndKeepThePackage) {
    fs::path good = hand_package();
    fs::path no_ids = tmp_ / "bez_id.gpkg";
    {
        sql::Db db(no_ids.string(), sql::Db::Mode::Create);
        // The table has neither a transaction identifier nor a gid, so the failure comes from
        // SQLite when the query names a column that is not there.
        db.exec(
            "CREATE TABLE transakcje_lokale (fid INTEGER PRIMARY KEY, lok_id_lokalu TEXT);"
            "INSERT INTO transakcje_lokale (lok_id_lokalu) VALUES ('x')");
    }
    fs::path text_file = tmp_ / "tekst.gpkg";
    // 2048 bytes that do not begin with the SQLite header, which SQLite itself reports as not a
    // database.
    testkit::write_file(text_file, std::string(2048, 'x'));
    fs::path wrong_ext = tmp_ / "pakiet.sqlite";
    // A valid package under another extension: the refusal has to come from the name, not from the
    // content.
    fs::copy_file(good, wrong_ext);
    fs::path a_file = tmp_ / "plik";
    testkit::write_file(a_file, "x");

    // Each case breaks one thing. The step in `before` runs after the common state is restored and
    // does nothing by default; the message need only occur somewhere in the error's text.
    struct Case {
        std::string name;
        fs::path source;
        fs::path output;
        std::string message;
        std::function<void()> before = [] {};
    };
    const fs::path out = tmp_ / "out" / "wynik.xlsx";
    std::vector<Case> cases = {
        {"not SQLite", text_file, out, "file is not a database"},
        {"missing", tmp_ / "brak.gpkg", out, "Plik nie istnieje: " + (tmp_ / "brak.gpkg").string()},
        {"extension", wrong_ext, out, "Wskaż plik w formacie .gpkg."},
        {"no id columns", no_ids, out, "no such column"},
        {"missing folder", good, tmp_ / "brak" / "wynik.xlsx", "Nie można zapisać pliku"},
        {"folder is a file", good, a_file / "wynik.xlsx", "Nie można zapisać pliku"},
        {"output is a folder", good, tmp_ / "out", "Nie można zapisać pliku"},
        {"missing gmina table", good, out,
         "Nie znaleziono lokalnej bazy gmin TERYT: ", [&] { fs::remove(tmp_ / "res" / "teryt_gminy.json"); }},
        {"empty gmina table", good, out,
         "Lokalna baza gmin TERYT jest pusta albo ma nieprawidłową strukturę.",
         [&] { testkit::write_file(tmp_ / "res" / "teryt_gminy.json", R"({"gminas": []})"); }},
        {"malformed gmina table", good, out, "parse error",
         [&] { testkit::write_file(tmp_ / "res" / "teryt_gminy.json", "{\"gminas\": ["); }},
        {"unwritable precinct cache", good, out, "obreby_cache.json",
         [&] {
             fs::remove_all(cache_file());
             // A folder under the cache file's name cannot be opened for writing, whatever the
             // user's rights.
             fs::create_directories(cache_file());
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases change shared files, so the gmina table is written anew and the cache removed
        // before each one. Moving this below before() would undo the fault the case sets up.
        testkit::write_file(tmp_ / "res" / "teryt_gminy.json",
                            R"({"gminas": [{"code": "146501_8", "name": "W"}]})");
        fs::remove_all(cache_file());
        c.before();
        // An existing workbook under the output name survives a failed export.
        testkit::write_file(out, "poprzedni");
        // A source that does not exist has no content to compare; the check after the export is
        // skipped for it as well.
        std::string package_before = fs::exists(c.source) ? testkit::read_file(c.source) : "";
        try {
            export_grouped_transactions_xlsx(c.source.string(), c.output.string());
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(testkit::read_file(out), "poprzedni");
        // A failed export must also clear away anything it had begun to write beside the output.
        EXPECT_EQ(leftovers(tmp_ / "out"), std::set<std::string>{"wynik.xlsx"});
        if (fs::exists(c.source)) {
            EXPECT_EQ(testkit::read_file(c.source), package_before);
        }
    }
}

// A building outline cut short or with a misstated envelope, beside the clean
// package: the export goes on, the mended outline measures as the clean one,
// the unreadable one alone loses its map area, and both are named and counted.
TEST_F(WorkbookTest, DefectiveOutlinesBesideACleanTwin) {
    const fs::path clean = hand_package();
    // Exports the package twice under one name: first through the command line's function, whose
    // text goes to cli when asked for, then directly for the summary. The workbook is dumped
    // between the two, so the sheets returned are those of the first run.
    const auto export_of = [&](const fs::path& package, std::string* cli = nullptr) {
        const fs::path out = tmp_ / "out" / (package.stem().string() + ".xlsx");
        std::ostringstream text;
        meridora::cli::run_export(package.string(), out.string(), text);
        if (cli) *cli = text.str();
        json wb = dump_workbook(out);
        return std::make_pair(std::move(wb), export_grouped_transactions_xlsx(package.string(), out.string()));
    };
    // Finds a cell by its row's identifier and its column's title, so the test does not depend on
    // column numbers; the title must be in the header. An unknown identifier gives a text instead
    // of null, which keeps a lost row from passing as an empty cell.
    const auto cell = [](const json& sheet, std::string_view row_id, std::string_view title) -> json {
        const json& rows = sheet["rows"];
        std::size_t col = 0;
        while (col < rows[0].size() && rows[0][col]["v"] != title)
            ++col;
        for (std::size_t r = 1; r < rows.size(); ++r)
            if (rows[r][0]["v"] == row_id) return rows[r][col]["v"];
        return "no such row";
    };
    const auto [twin, twin_summary] = export_of(clean);
    // The figures after count and sum in `built` are undated, unreadable and mended. Joining bytes
    // 1 to 8 with those from 41 on drops the 32-byte envelope; the CAST is needed because || gives
    // text. A cut at 60 bytes leaves 20 after header and envelope: 13 for the start of the WKB
    // polygon and 7 of the first 16-byte point, so no vertex is whole.
    struct Case {
        std::string name, update;
        json map_area, total;
        std::string note, cli_line;
        GroupSummary built;
    } cases[] = {
        {"last vertex a byte short", "substr(geometry, 1, length(geometry) - 1)", "100,00", 100.0,
         "naprawiona geometria", "  naprawiona geometria, liczba transakcji: 1\n", {1, 200000.0, 0, 0, 1}},
        {"no envelope although the flags say one", "CAST(substr(geometry, 1, 8) || substr(geometry, 41) AS BLOB)", "100,00", 100.0,
         "naprawiona geometria", "  naprawiona geometria, liczba transakcji: 1\n", {1, 200000.0, 0, 0, 1}},
        {"beyond repair", "substr(geometry, 1, 60)", nullptr, nullptr, "uszkodzona geometria",
         "  uszkodzona geometria (bez pola z mapy), liczba transakcji: 1\n", {1, 200000.0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the array names the file, wariant_0 to wariant_2, so each case has its
        // own package and workbook.
        const fs::path package = tmp_ / ("wariant_" + std::to_string(&c - cases) + ".gpkg");
        fs::copy_file(clean, package, fs::copy_options::overwrite_existing);
        {
            sql::Db db(package.string(), sql::Db::Mode::ReadWrite);
            // No WHERE is needed: the clean package has a single building row.
            db.exec("UPDATE transakcje_budynki SET geometry = " + c.update);
        }
        std::string cli;
        const auto [wb, summary] = export_of(package, &cli);
        EXPECT_EQ(summary.at("zabudowane_bez_lokali"), c.built);
        EXPECT_EQ(summary.at("niezabudowane"), twin_summary.at("niezabudowane"));
        // The note is matched together with the group's line before it, so it must stand directly
        // under the group it belongs to.
        EXPECT_NE(cli.find("Zabudowane bez lokali: liczba transakcji 1, suma cen 200 000,00 zł\n" + c.cli_line),
                  std::string::npos)
            << cli;
        const json& built = wb[2];
        EXPECT_EQ(cell(built, "Z-1", "Pow. zab. bud. z mapy [m2]"), c.map_area);
        // With no usable area stored for the building, a lost outline leaves the total empty too;
        // a mended one gives the same 100 as the twin.
        EXPECT_EQ(cell(built, "Z-1", "Powierzchnia budynków łącznie [m2]"), c.total);
        EXPECT_EQ(cell(twin[2], "Z-1", "Powierzchnia budynków łącznie [m2]"), 100.0);
        // Everything else as the clean twin has it.
        for (const char* title : {"Cena transakcji brutto [zł]", "Id budynków", "Data transakcji"})
            EXPECT_EQ(cell(built, "Z-1", title), cell(twin[2], "Z-1", title)) << title;
        // Compares the whole unbuilt sheet, to show that one bad outline does not touch another
        // group.
        EXPECT_EQ(wb[1]["rows"], twin[1]["rows"]);
        EXPECT_EQ(cell(wb[4], "Z-1", "Uwagi"), c.note);
        EXPECT_EQ(cell(twin[4], "Z-1", "Uwagi"), nullptr);
    }
}

// The index holds all the columns the export reads and is sorted by parcel, so a scan through it
// would give A, B, C. The rows were stored as C, A, B, and that order must come out.
TEST_F(WorkbookTest, RowsKeepPackageOrderDespiteCoveringIndexes) {
    GroupedExport rows = rows_of_package(
        "indeks.gpkg",
        "CREATE TABLE transakcje_dzialki (fid INTEGER PRIMARY KEY, gid INTEGER, tran_lokalny_id_iip "
        "TEXT, "
        "dzi_sposob_uzyt TEXT, dzi_id_dzialki TEXT, inne TEXT);"
        "CREATE INDEX by_id ON transakcje_dzialki (dzi_id_dzialki, tran_lokalny_id_iip, gid, "
        "dzi_sposob_uzyt);"
        "INSERT INTO transakcje_dzialki (gid, tran_lokalny_id_iip, dzi_id_dzialki) VALUES "
        "(1, 'T', 'C'), (2, 'T', 'A'), (3, 'T', 'B');"
        // A wide column the export does not read makes the index the cheaper scan.
        "UPDATE transakcje_dzialki SET inne = hex(zeroblob(2000));"
        "ANALYZE;");
    ASSERT_EQ(rows.rows_by_group.at("niezabudowane").size(), 1u);
    // Three rows of transaction T become one export row, its parcels joined by line breaks.
    EXPECT_EQ(rows.rows_by_group.at("niezabudowane")[0].cell("Id działek"), Cell(std::string("C\nA\nB")));
}

// The tables are read in stretches of row numbers side by side: rows must
// still come in stored order, across negative and extreme row numbers, and a
// column that hides a name for the row number must not be taken for it.
TEST_F(WorkbookTest, RowsKeepStoredOrderAcrossStretchesOfRowNumbers) {
    // The lowest and highest fid are so far apart that their difference does not fit in a signed
    // 64-bit number, which a split into stretches has to survive. By fid the parcels of T come as
    // A (lowest), B (-3), C (1), E (100000), F (highest).
    GroupedExport rows = rows_of_package(
        "zakresy.gpkg",
        "CREATE TABLE transakcje_dzialki (fid INTEGER PRIMARY KEY, gid INTEGER, tran_lokalny_id_iip TEXT, "
        "dzi_sposob_uzyt TEXT, dzi_id_dzialki TEXT, _rowid_ TEXT);"
        "INSERT INTO transakcje_dzialki (fid, gid, tran_lokalny_id_iip, dzi_id_dzialki, _rowid_) VALUES "
        "(9223372036854775806, 1, 'T', 'F', 'x'), (-9223372036854775807, 2, 'T', 'A', 'y'),"
        "(100000, 3, 'T', 'E', 'z'), (-3, 4, 'T', 'B', NULL), (2, 5, 'U', 'D', NULL), (1, 6, 'T', 'C', NULL);"
        // Every name for the row number is a column here: the table is read whole.
        "CREATE TABLE transakcje_budynki (fid INTEGER PRIMARY KEY, gid INTEGER, tran_lokalny_id_iip TEXT, "
        "bud_id_budynku TEXT, _rowid_ INTEGER, rowid INTEGER, oid INTEGER);"
        "INSERT INTO transakcje_budynki (fid, gid, tran_lokalny_id_iip, bud_id_budynku, _rowid_, rowid, oid) "
        "VALUES (50, 1, 'U', 'B2', 1, 1, 1), (-50, 2, 'U', 'B1', 2, 2, 2);");
    ASSERT_EQ(rows.rows_by_group.at("niezabudowane").size(), 1u);
    EXPECT_EQ(rows.rows_by_group.at("niezabudowane")[0].cell("Id działek"),
              Cell(std::string("A\nB\nC\nE\nF")));
    ASSERT_EQ(rows.rows_by_group.at("zabudowane_bez_lokali").size(), 1u);
    const ExportRow& built = rows.rows_by_group.at("zabudowane_bez_lokali")[0];
    EXPECT_EQ(built.cell("Id działek"), Cell(std::string("D")));
    // B1 has fid -50 and B2 has 50, but the columns named like the row number hold 2 and 1;
    // ordering by those would give B2 first.
    EXPECT_EQ(built.cell("Id budynków"), Cell(std::string("B1\nB2")));
}

// The control rows follow the identifiers' byte order, also where the first
// eight bytes tie, one identifier begins another, or bytes are not ASCII.
TEST_F(WorkbookTest, ControlRowsFollowTheIdentifiersByteOrder) {
    // ABCDEFGH10 comes before ABCDEFGH2 because '1' is less than '2', ABCDEFG before the longer
    // names it begins, and Żółw last because its first byte is above ASCII.
    const std::vector<std::string> ids = {"ABCDEFGH2", "ABCDEFGH10", "ABCDEFGH", "ABCDEFG", "Żółw",
                                          "zebra",     "ABCDEFGI",   "ABCDEFGH1", "a"};
    std::string script =
        "CREATE TABLE transakcje_dzialki (fid INTEGER PRIMARY KEY, gid INTEGER, tran_lokalny_id_iip TEXT, "
        "dzi_sposob_uzyt TEXT, dzi_id_dzialki TEXT);";
    // All rows share gid 1, so only the identifier tells the transactions apart.
    for (const auto& id : ids)
        script += "INSERT INTO transakcje_dzialki (gid, tran_lokalny_id_iip) VALUES (1, " + sql::quote_literal(id) +
                  ");";
    GroupedExport rows = rows_of_package("kolejnosc.gpkg", script);
    std::vector<std::string> got;
    for (const auto& a : rows.audit_rows)
        got.push_back(a.txid);
    std::vector<std::string> expected = ids;
    // std::string compares its characters as unsigned bytes, so this sort is the byte order the
    // control rows must follow.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(WorkbookTest, PriceSumAddsInIdentifierOrderNotSheetOrder) {
    // The sheet shows C, B, A (by date); 0.1 + 0.2 + 0.3 and 0.3 + 0.2 + 0.1 differ in the last bit.
    fs::path package = tmp_ / "suma.gpkg";
    {
        sql::Db db(package.string(), sql::Db::Mode::Create);
        db.exec(
            "CREATE TABLE transakcje_dzialki (gid INTEGER, tran_lokalny_id_iip TEXT, dzi_sposob_uzyt TEXT, "
            "dok_data TEXT, tran_cena_brutto REAL);"
            "INSERT INTO transakcje_dzialki VALUES (1, 'A', NULL, '2021-03-01', 0.1), "
            "(2, 'B', NULL, '2021-02-01', 0.2), (3, 'C', NULL, '2021-01-01', 0.3)");
    }
    fs::path out = tmp_ / "out" / "suma.xlsx";
    ExportSummary summary = export_grouped_transactions_xlsx(package.string(), out.string());
    const double in_id_order = (0.1 + 0.2) + 0.3;
    // Guards the test itself: if both orders gave the same double, the exact comparisons below
    // would prove nothing.
    ASSERT_NE(in_id_order, (0.3 + 0.2) + 0.1);
    EXPECT_EQ(summary.at("niezabudowane").count, 3);
    EXPECT_EQ(summary.at("niezabudowane").total_price, in_id_order);
    json wb = dump_workbook(out);
    // C in the first row shows that the sheet's order really is the reverse of the one the sum
    // uses.
    EXPECT_EQ(wb[1]["rows"][1][0]["v"], "C");
    EXPECT_EQ(wb[0]["rows"][1][2]["v"].get<double>(), in_id_order);
}

// The statistics' date rule: a blank or unreadable date is no date, and the
// first readable one (trimmed) dates the transaction.
TEST_F(WorkbookTest, DatesFollowTheStatisticsRule) {
    // A skips its blank date and takes the next row's; B has only a dotted date, which does not
    // read; C loses the space and the time of day; D passes over month 13 for its second row.
    GroupedExport rows = rows_of_package(
        "daty.gpkg",
        "CREATE TABLE transakcje_lokale (gid INTEGER, tran_lokalny_id_iip TEXT, dok_data TEXT);"
        "INSERT INTO transakcje_lokale VALUES (1, 'A', '   '), (2, 'A', '2021-05-04'), (3, 'B', '04.09.2019'),"
        "(4, 'C', ' 2019-09-04 10:00'), (5, 'D', '2019-13-01'), (6, 'D', '2019-12-01');");
    // The rows stand here by identifier, A to D, so B's empty date is second; sorting by date is
    // seen only in the sheet.
    std::vector<Cell> dates;
    for (const auto& r : rows.rows_by_group.at("lokalowe"))
        dates.push_back(r.cell("Data transakcji"));
    EXPECT_EQ(dates, (std::vector<Cell>{std::string("2021-05-04"), std::string(), std::string("2019-09-04"),
                                        std::string("2019-12-01")}));
}

// A price text in Polish notation is the number it reads as; any other text
// fails with the split's message instead of a silent 0.
TEST_F(WorkbookTest, PriceTextsReadAsTheSplitReadsThem) {
    // The price column has no type, so SQLite stores each value as given. A REAL column would turn
    // a text such as ' 7.25 ' into a number before the export saw it.
    const std::string table = "CREATE TABLE transakcje_lokale (gid INTEGER, tran_lokalny_id_iip TEXT, "
                              "tran_cena_brutto);";
    GroupedExport rows = rows_of_package(
        "ceny.gpkg", table + "INSERT INTO transakcje_lokale VALUES (1, 'A', '1152252,24'), "
                             "(2, 'B', '1' || char(160) || '000,5'), (3, 'C', ' 7.25 '), (4, 'D', NULL);");
    std::vector<Cell> prices;
    for (const auto& r : rows.rows_by_group.at("lokalowe"))
        prices.push_back(r.cell("Cena transakcji brutto [zł]"));
    // The comma is the decimal sign, a no-break space may separate thousands, outer spaces are
    // ignored, and NULL counts as 0.
    EXPECT_EQ(prices, (std::vector<Cell>{1152252.24, 1000.5, 7.25, 0.0}));

    // A word, dots between thousands, a blob, and 1e999, which SQLite reads as infinity.
    for (const char* bad : {"'dużo'", "'1.152.252,24'", "X'00'", "1e999"}) {
        SCOPED_TRACE(bad);
        fs::path package = tmp_ / "zla_cena.gpkg";
        // The package of the previous turn is removed, since creating the table again in the same
        // file would fail.
        fs::remove(package);
        {
            sql::Db db(package.string(), sql::Db::Mode::Create);
            db.exec(table + "INSERT INTO transakcje_lokale VALUES (1, 'A', " + bad + ");");
        }
        try {
            build_grouped_transaction_export(package.string());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // Position 0 means that the error begins with this text; what follows may differ with
            // the value.
            EXPECT_EQ(std::string(e.what()).rfind("Nieprawidłowa wartość ceny transakcji: ", 0), 0u) << e.what();
        }
    }
}

// With a write-ahead log a reader sees its own moment only: the export reads
// the log's rows on one connection and sees every one of them.
TEST_F(WorkbookTest, APackageWithAWriteAheadLogIsReadAtOneMoment) {
    fs::path package = tmp_ / "wal.gpkg";
    // The writer stays open to the end of the test: when the last connection closes, SQLite moves
    // the log into the database and deletes it, and the case would be gone. Automatic checkpoints
    // are off for the same reason.
    sql::Db writer(package.string(), sql::Db::Mode::Create);
    writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                "CREATE TABLE transakcje_lokale (gid INTEGER, tran_lokalny_id_iip TEXT, dok_data TEXT);");
    for (int i = 0; i < 50; ++i)
        writer.exec("INSERT INTO transakcje_lokale VALUES (" + std::to_string(i) + ", 'T" + std::to_string(i) +
                    "', '2024-01-01')");
    // Makes sure the rows really are in the log before the export reads the package.
    ASSERT_GT(fs::file_size(tmp_ / "wal.gpkg-wal"), 0u);
    GroupedExport rows = build_grouped_transaction_export(package.string());
    EXPECT_EQ(rows.rows_by_group.at("lokalowe").size(), 50u);
    EXPECT_EQ(rows.audit_rows.size(), 50u);
}

TEST_F(WorkbookTest, OverlongTextsAreCutToTheCellLimit) {
    fs::path package = tmp_ / "dlugi.gpkg";
    std::string address;
    // Each ą takes two bytes, so 40000 letters are 80000 bytes and a limit counted in bytes gives
    // another result than one counted in characters.
    for (int i = 0; i < 40000; ++i)
        address += "ą";
    {
        sql::Db db(package.string(), sql::Db::Mode::Create);
        db.exec(
            "CREATE TABLE transakcje_dzialki (gid INTEGER, tran_lokalny_id_iip TEXT, dzi_sposob_uzyt TEXT, "
            "dzi_adres TEXT)");
        db.prepare("INSERT INTO transakcje_dzialki VALUES (1, 'T', NULL, ?)").bind(1, address).run();
    }
    fs::path out = tmp_ / "out" / "dlugi.xlsx";
    export_grouped_transactions_xlsx(package.string(), out.string());
    json wb = dump_workbook(out);
    std::string cell = wb[1]["rows"][1][19]["v"];
    // 32767 letters are 65534 bytes. A cut at 32767 bytes would also split a letter, as that
    // number is odd.
    EXPECT_EQ(cell, address.substr(0, 2 * 32767));  // whole characters, the most a cell holds
}

// Text that is not valid XML (cp1250 bytes, control characters, U+FFFF):
// both an independent reader and a real spreadsheet must see every row, the
// bad text mended. (A non-finite price fails as the split fails on it.)
TEST_F(WorkbookTest, InvalidTextAndNonFiniteNumbersStillGiveAValidWorkbook) {
#if defined(_WIN32)
    fs::path package = tmp_ / "zle_znaki.gpkg";  // Windows names are UTF-16: none is invalid UTF-8
#else
    // The path is shown on the summary sheet, so a name that is not valid UTF-8 has to be mended
    // there as well.
    fs::path package = tmp_ / "zle\xff_znaki.gpkg";
#endif
    {
        sql::Db db(package.string(), sql::Db::Mode::Create);
        db.exec("CREATE TABLE transakcje_dzialki (gid INTEGER, tran_lokalny_id_iip TEXT, dok_data TEXT, "
                "tran_cena_brutto REAL, dzi_sposob_uzyt TEXT, dzi_adres TEXT)");
        auto st = db.prepare("INSERT INTO transakcje_dzialki VALUES (?, ?, '2024-01-02', ?, NULL, ?)");
        // The literals are broken after the escapes because B and C are hexadecimal digits and
        // would otherwise be read as part of \x01 and \x1f.
        const char* addresses[] = {"MSC:\xa3\xF3\x64\xBC",  // "Łódź" in cp1250
                                   "MSC:A\x01" "B\x1f" "C", "MSC:\xEF\xBF\xBF" "koniec", "MSC:zwykły adres"};
        // 32 rows take the four addresses in turn, eight times each, so bad rows are followed by
        // good ones that must survive; the identifiers run from T100 to T131.
        for (int i = 0; i < 32; ++i) {
            // SQLite takes new values only on a statement that has been reset since its last step.
            st.reset();
            st.bind(1, std::int64_t{i + 1}).bind(2, "T" + std::to_string(100 + i));
            st.bind(3, 1000.0 + i);
            st.bind(4, std::string(addresses[i % 4]));
            st.run();
        }
    }
    fs::path out = tmp_ / "out" / "zle.xlsx";
    export_grouped_transactions_xlsx(package.string(), out.string());

    json wb = dump_workbook(out);
    // The header and all 32 rows.
    ASSERT_EQ(wb[1]["rows"].size(), 33u);
    for (const auto& row : wb[1]["rows"]) {
        for (const auto& cell : row) {
            if (cell["t"] == "n" && !cell["v"].is_null()) {
                EXPECT_TRUE(cell["v"].is_number()) << cell.dump();
            }
        }
    }

    // LibreOffice drops every row after a bad cell without a word: count them there too.
    if (testkit::run_command("command -v soffice >/dev/null") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    fs::path csv_dir = tmp_ / "csv";
    fs::create_directories(csv_dir);
    std::string log;
    // Sheet 2 is the first group's sheet; the profile folder keeps LibreOffice off the user's own.
    int rc = testkit::run_command("cd " + quoted(csv_dir) + " && HOME=" + quoted(tmp_.path()) +
                                      " soffice --headless -env:UserInstallation=file://" + (tmp_ / "lo").string() +
                                      " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,"
                                      "false,false,false,2' --outdir " + quoted(csv_dir) + " " + quoted(out) +
                                      " 2>&1",
                                  &log);
    ASSERT_EQ(rc, 0) << log;
    fs::path sheet_csv;
    // The converter chooses the file's name, so the result is found by its extension.
    for (const auto& e : fs::directory_iterator(csv_dir))
        if (e.path().extension() == ".csv") sheet_csv = e.path();
    ASSERT_FALSE(sheet_csv.empty()) << log;
    std::string text = testkit::read_file(sheet_csv);
    // T131 is the last row, as all the dates are equal and the identifiers decide; finding it
    // means that nothing was dropped on the way.
    EXPECT_NE(text.find("T131"), std::string::npos) << "the last row is missing";
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << "cp1250 bytes show as replacement characters";
}

TEST_F(WorkbookTest, AnExportOverItsOwnInputIsRefused) {
    fs::path package = hand_package();
    const std::string before = testkit::read_file(package);
    // The folder must exist, or the path through sub/.. would not lead to the package on disk.
    fs::create_directories(tmp_ / "sub");
    // The second target is the same file spelled differently, so comparing the two path texts
    // alone would miss it.
    for (const fs::path& target : {package, tmp_ / "sub" / ".." / "pakiet.gpkg"}) {
        try {
            export_grouped_transactions_xlsx(package.string(), target.string());
            ADD_FAILURE() << "exported over " << target;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("tę samą ścieżkę co plik wejściowy"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(testkit::read_file(package), before);
}

TEST_F(WorkbookTest, ReadOnlyWorkbookIsNotReplaced) {
#if !defined(_WIN32)
    // Root is not held back by permission bits, so the export would succeed.
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
#endif
    fs::path package = hand_package();
    fs::path out = tmp_ / "out" / "tylko_do_odczytu.xlsx";
    testkit::write_file(out, "poprzedni");
    // Only the file is read-only. On POSIX systems a rename over it would still work, since that
    // needs rights to the folder, so the export has to look at the file's own permission.
    fs::permissions(out, fs::perms::owner_read);
    EXPECT_THROW(export_grouped_transactions_xlsx(package.string(), out.string()), std::runtime_error);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(testkit::read_file(out), "poprzedni");
}

// Compares the workbook cell by cell with the rows built directly from the same package; the fixed
// seed makes each run check the same 400 transactions.
TEST_F(WorkbookTest, GeneratedPackageMatchesTheExportRows) {
    fs::path package = tmp_ / "0264_transakcje_ceny.gpkg";
    gpkggen::Options options;
    options.seed = 11;
    options.transactions = 400;
    gpkggen::generate_package(package.string(), options);
    fs::path out = tmp_ / "out" / "wynik.xlsx";

    ExportSummary summary = export_grouped_transactions_xlsx(package.string(), out.string());
    GroupedExport rows = build_grouped_transaction_export(package.string());
    json wb = dump_workbook(out);
    ASSERT_EQ(wb.size(), 5u);

    size_t total = 0;
    for (size_t g = 0; g < GROUP_KEYS.size(); ++g) {
        std::string key(GROUP_KEYS[g]);
        SCOPED_TRACE(key);
        const auto& expected = rows.rows_by_group.at(key);
        // Sheet 0 is the summary, so the group with index g stands on sheet g + 1.
        const json& sheet = wb[g + 1]["rows"];
        ASSERT_EQ(sheet.size(), expected.size() + 1);
        EXPECT_EQ(summary.at(key).count, static_cast<std::int64_t>(expected.size()));
        total += expected.size();

        // The sheet is sorted by date and the built rows are not, so rows are matched by
        // identifier. The pointers lead into `expected`, which does not change while they are
        // used.
        std::map<std::string, const ExportRow*> by_id;
        double price_sum = 0;
        for (const auto& r : expected) {
            // Cell 0 is the identifier and cell 2 the price; std::get throws if either has another
            // type.
            by_id[std::get<std::string>(r.cells[0])] = &r;
            price_sum += std::get<double>(r.cells[2]);
        }
        EXPECT_DOUBLE_EQ(summary.at(key).total_price, price_sum);

        std::string last_date;
        for (size_t i = 1; i < sheet.size(); ++i) {
            const json& line = sheet[i];
            std::string id = line[0]["v"].is_null() ? "" : line[0]["v"].get<std::string>();
            ASSERT_EQ(by_id.count(id), 1u) << id;
            const ExportRow& row = *by_id[id];
            std::string date = line[1]["v"].is_null() ? "" : line[1]["v"].get<std::string>();
            // Dates written as year, month, day compare as text in time order, and an empty one
            // sorts before them all, which is where undated rows belong.
            EXPECT_LE(last_date, date);
            last_date = date;
            for (size_t c = 0; c < row.cells.size(); ++c) {
                const Cell& cell = row.cells[c];
                const json& v = line[c]["v"];
                if (auto* d = std::get_if<double>(&cell)) {
                    ASSERT_TRUE(v.is_number()) << id << " " << c;
                    // Numbers pass through text in the sheet, so a relative error of 1e-15 is
                    // allowed: 1e-9 for a price of a million, and none at all for 0.
                    EXPECT_NEAR(v.get<double>(), *d, std::fabs(*d) * 1e-15) << id << " " << c;
                } else if (auto* s = std::get_if<std::string>(&cell); s && !s->empty()) {
                    EXPECT_EQ(v, *s) << id << " " << c;
                } else {
                    // An empty text must come out as an empty cell, not as a cell holding an empty
                    // string.
                    EXPECT_TRUE(v.is_null()) << id << " " << c;
                }
            }
        }
    }
    // Every transaction of the three groups has one control row, below the header.
    EXPECT_EQ(wb[4]["rows"].size(), total + 1);
    EXPECT_EQ(rows.audit_rows.size(), total);
}

TEST_F(WorkbookTest, CommandLine) {
    fs::path package = hand_package();
    fs::path exe = fs::path(MERIDORA_BINARY_DIR) / "meridora";
    // The program runs as a process of its own: set_resource_dir does not reach it, and the user
    // data folder is handed over in its environment.
    std::string env = std::string(testkit::USER_DATA_ENV) + "=" + quoted(tmp_ / "xdg") + " ";
    std::string out;

    // An export without an input is wrong use: status 2, a message that names the option, and no
    // file.
    EXPECT_EQ(testkit::run_command(
                  env + quoted(exe) + " --export-xlsx " + quoted(tmp_ / "out" / "a.xlsx") + " 2>&1", &out),
              2);
    EXPECT_NE(out.find("--export-xlsx"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(tmp_ / "out" / "a.xlsx"));

    EXPECT_EQ(testkit::run_command(quoted(exe) + " --help", &out), 0);
    EXPECT_NE(out.find("--export-xlsx"), std::string::npos) << out;

    fs::path xlsx = tmp_ / "out" / "b.xlsx";
    ASSERT_EQ(testkit::run_command(
                  env + quoted(exe) + " --input " + quoted(package) + " --export-xlsx " + quoted(xlsx), &out),
              0)
        << out;
    // The whole output is compared, so an added or moved line fails here. Amounts have spaces
    // between thousands and a decimal comma, and the last line is the workbook's path.
    EXPECT_EQ(out,
              "Niezabudowane: liczba transakcji 4, suma cen 151 234,50 zł\n"
              "  liczba transakcji bez poprawnej daty: 1\n"  // N-C: in the sheet, among the first rows
              "Zabudowane bez lokali: liczba transakcji 1, suma cen 200 000,00 zł\n"
              "Lokalowe: liczba transakcji 1, suma cen 500 000,00 zł\n" +
                  testkit::slashes(xlsx.string()) + "\n");
    EXPECT_TRUE(fs::exists(xlsx));

    // Errors end with status 1 and the message on standard error.
    EXPECT_EQ(testkit::run_command(env + quoted(exe) + " --input " + quoted(tmp_ / "brak.gpkg") +
                                       " --export-xlsx " + quoted(xlsx) + " 2>&1",
                                   &out),
              1);
    EXPECT_NE(out.find("Plik nie istnieje"), std::string::npos) << out;
}

}  // namespace

// The stages the overlay and the terminal show: reading, precinct names, the
// sheets' rows counted up to all of them, saving; never two calls at once
// although the sheets are filled on several threads.
TEST_F(WorkbookTest, ProgressTellsEveryStageInOrderAndCountsEveryRow) {
    fs::path package = tmp_ / "0264_transakcje_ceny.gpkg";
    gpkggen::Options options;
    options.seed = 5;
    options.transactions = 2500;  // more than one report step of the control sheet
    gpkggen::generate_package(package.string(), options);
    fs::path out = tmp_ / "out" / "wynik.xlsx";

    // One record per report, kept in the order in which the reports came.
    struct Call {
        std::string stage;
        std::int64_t done, total;
    };
    std::vector<Call> calls;
    std::mutex m;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    ProgressFn progress = [&](const std::string& stage, std::int64_t done, std::int64_t total) {
        // The counter is above zero while another call is still inside, so a second thread
        // entering at that moment is noticed.
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
            // Keeps the list intact even if calls do overlap, so that such a fault ends in a
            // failed check and not in a data race.
            std::lock_guard lock(m);
            calls.push_back({stage, done, total});
        }
        inside.fetch_sub(1);
    };
    // Takes the place of the network: each lookup fails at once, and the export must still go on
    // to the end.
    places::HttpGet offline = [](const std::string&, double) -> std::string {
        throw std::runtime_error("brak sieci");
    };
    ExportSummary summary = export_grouped_transactions_xlsx(package.string(), out.string(), offline, progress);
    std::int64_t transactions = 0;
    for (const auto& [key, g] : summary)
        transactions += g.count;
    // Guards the test itself: with fewer transactions the control sheet might be reported in a
    // single step.
    ASSERT_GT(transactions, 2048);

    EXPECT_FALSE(overlapped);
    // The least there can be: reading, names, the first and the last report on the sheets, and
    // saving.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0].stage, "Odczyt pliku GPKG");
    // Only the beginning is fixed; the text goes on after the bracket.
    EXPECT_EQ(calls[1].stage.rfind("Nazwy obrębów (", 0), 0u) << calls[1].stage;
    EXPECT_EQ(calls.back().stage, "Zapis pliku XLSX");
    // Saving has no rows to count, so its total is 0.
    EXPECT_EQ(calls.back().total, 0);

    // Each group sheet and the control sheet get one row per transaction.
    std::vector<Call> sheets(calls.begin() + 2, calls.end() - 1);
    // The first report names all four sheets and counts nothing yet; the last one, further down,
    // names none.
    EXPECT_EQ(sheets.front().stage,
              "Zapis arkuszy: Niezabudowane, Zabudowane bez lokali, Lokalowe, Kontrola klasyfikacji");
    EXPECT_EQ(sheets.front().done, 0);
    EXPECT_EQ(sheets.back().stage, "Zapis arkuszy");
    std::int64_t last = -1;
    for (const auto& c : sheets) {
        EXPECT_EQ(c.stage.rfind("Zapis arkuszy", 0), 0u) << c.stage;
        // A transaction has one row in its group sheet and one in the control sheet, so 2500
        // transactions would make a total of 5000, the same in every report.
        EXPECT_EQ(c.total, 2 * transactions);
        // Several threads add to the count, yet it may never go back from one report to the next.
        EXPECT_GE(c.done, last);
        last = c.done;
    }
    EXPECT_EQ(last, 2 * transactions);
    EXPECT_TRUE(fs::exists(out));
}

// The control sheet names, beside each transaction, what its reading decided;
// the group sheet holds only the newest version's figures.
TEST_F(WorkbookTest, TheControlSheetNamesWhatTheReadingDecided) {
    fs::path package = tmp_ / "uwagi.gpkg";
    {
        sql::Db db(package.string(), sql::Db::Mode::Create);
        // A has two versions, and the one of 2018-02-10 is the newer. B sells two premises at one
        // price, L3 with a share of 1/105, which makes 20 of its 2100 square metres. C has no
        // share given.
        db.exec("CREATE TABLE transakcje_lokale (fid INTEGER PRIMARY KEY, gid INTEGER, tran_lokalny_id_iip TEXT, "
                "tran_wersja_id TEXT, dok_data TEXT, tran_cena_brutto REAL, lok_id_lokalu TEXT, lok_pow_uzyt REAL, "
                "nier_udzial TEXT);"
                "INSERT INTO transakcje_lokale (gid, tran_lokalny_id_iip, tran_wersja_id, dok_data, tran_cena_brutto, "
                "lok_id_lokalu, lok_pow_uzyt, nier_udzial) VALUES "
                "(1, 'A', '2018-01-10T07:21:42', '2018-01-10', 400000, 'L1', 50, '1/1'),"
                "(2, 'A', '2018-02-10T07:21:42', '2018-02-10', 500000, 'L1', '50,0', '1/1'),"
                "(3, 'B', NULL, '2019-01-01', 580000, 'L2', 55, '1/1'),"
                "(4, 'B', NULL, '2019-01-01', 580000, 'L3', 2100, '1/105'),"
                "(5, 'C', NULL, '2019-01-01', 100000, 'L4', 10, NULL);");
    }
    fs::path out = tmp_ / "out" / "uwagi.xlsx";
    ExportSummary summary = export_grouped_transactions_xlsx(package.string(), out.string());
    // A counts with its newer price only, without the 400000, and B's 580000 stands on two rows
    // but is added once: 1180000 in all.
    EXPECT_EQ(summary.at("lokalowe").total_price, 500000.0 + 580000 + 100000);
    EXPECT_EQ(summary.at("lokalowe").older_versions, 1);
    std::ostringstream cli;
    meridora::cli::run_export(package.string(), (tmp_ / "out" / "uwagi2.xlsx").string(), cli);
    // The number follows the label directly and ends the line, so 1 cannot be taken from a larger
    // figure.
    EXPECT_NE(cli.str().find(std::string(OLDER_VERSIONS_LINE) + "1\n"), std::string::npos) << cli.str();
    json wb = dump_workbook(out);
    const json& control = wb[4];
    ASSERT_EQ(control["rows"].size(), 4u);
    EXPECT_EQ(control["rows"][0][8]["v"], "Uwagi");
    EXPECT_EQ(control["rows"][1][8]["v"], "starsze wersje transakcji pominięte");
    EXPECT_EQ(control["rows"][2][8]["v"], "lokal w udziale liczony udziałem");
    // C had nothing to decide, and an empty remark may be dumped as null or as an empty text.
    EXPECT_TRUE(control["rows"][3][8]["v"].is_null() || control["rows"][3][8]["v"] == "");
    EXPECT_EQ(control["rows"][1][6]["v"], 2);  // the control counts every stored row
}

// Each transaction's row of the control sheet says what the date rule did to
// it, and the group sheet shows the deed's date in Poland.
TEST_F(WorkbookTest, TheControlSheetNamesTheDateRulePerTransaction) {
    // The fixture's resource folder holds only the gmina table, so the Polish time zone must be
    // added before an instant can be turned into a local date. copy_file makes no folders, hence
    // this step first.
    fs::create_directories(tmp_ / "res" / "zoneinfo" / "Europe");
    fs::copy_file(testkit::source_resources() / POLAND_ZONE_RESOURCE, tmp_ / "res" / POLAND_ZONE_RESOURCE);
    const fs::path package = tmp_ / "daty.gpkg";
    // 23:00 UTC on 27 March 2021 is midnight of 28 March in Poland, still on winter time, so A
    // moves to the next day. B has the year 206. C is a plain date and stays as it is.
    testfix::write_package(package.string(),
                           {{"transakcje_lokale", "A", "2021-03-27T23:00:00.000Z", 100.0, {}},
                            {"transakcje_lokale", "B", "0206-05-05", 50.0, {}},
                            {"transakcje_lokale", "C", "2021-03-28", 70.0, {}}});
    const fs::path out = tmp_ / "out" / "daty.xlsx";
    const ExportSummary summary = export_grouped_transactions_xlsx(package.string(), out.string());
    const GroupSummary& premises = summary.at("lokalowe");
    EXPECT_EQ(premises.count, 3);
    // B is the one counted here and in the next figure: a date that cannot be right leaves the
    // transaction undated.
    EXPECT_EQ(premises.undated, 1);
    EXPECT_EQ(premises.implausible, 1);
    EXPECT_EQ(premises.from_instant, 1);

    json wb = dump_workbook(out);
    const json& control = wb[4]["rows"];
    ASSERT_EQ(control.size(), 4u);
    EXPECT_EQ(control[0][8]["v"], "Uwagi");
    EXPECT_EQ(control[1][0]["v"], "A");
    // The control rows go by identifier: A, whose date came from an instant, then B with its
    // implausible date, then C without a remark.
    EXPECT_EQ(control[1][8]["v"], DATE_FROM_INSTANT_NOTE);
    EXPECT_EQ(control[2][8]["v"], DATE_IMPLAUSIBLE_NOTE);
    EXPECT_TRUE(control[3][8]["v"].is_null() || control[3][8]["v"] == "");
    // Undated first, then by date: B, then A and C of the same day.
    const json& sheet = wb[3]["rows"];
    ASSERT_EQ(sheet.size(), 4u);
    EXPECT_EQ(sheet[1][0]["v"], "B");
    EXPECT_TRUE(sheet[1][1]["v"].is_null() || sheet[1][1]["v"] == "");
    // A now shows the same day as C; taken straight from the stored text it would be 2021-03-27.
    EXPECT_EQ(sheet[2][1]["v"], "2021-03-28");
    EXPECT_EQ(sheet[3][1]["v"], "2021-03-28");
}
