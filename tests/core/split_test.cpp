/*
 * Checks the split of one GeoPackage of property transactions into three, from grouping the
 * transactions to the files left on disk. A test writes a small package, runs the grouping, the
 * filter or the whole split on it, and reads the result back, often with SQL. Where a test alters
 * a package through its own connection, an inner block closes that connection before the split
 * starts. Several tests index the outputs by position, in the order niezabudowane,
 * zabudowane_bez_lokali, lokalowe. The SplitTest fixture sets the shared resource folder that
 * county names are looked up in, and supplies the folder whose listing shows whether anything was
 * left behind.
 */
#include "core/split.hpp"

#include "core/folders.hpp"
#include "core/sqlite.hpp"
#include "fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <chrono>

#if !defined(_WIN32)
#include <unistd.h>
#endif

using namespace meridora;
using testfix::count_rows;
using testfix::error_of;
using testfix::Row;
namespace fs = std::filesystem;

namespace {

// Searches the groups for the id and returns the key of the first one holding it. An id in no
// group gives "(none)", so a failed comparison prints something readable.
std::string group_of(const Classification& c, const std::string& txid) {
    for (const auto& [key, ids] : c.groups)
        if (ids.count(txid)) return key;
    return "(none)";
}

class SplitTest : public ::testing::Test {
protected:
    // The resource folder is shared state outside the fixture, so it is set before each test here
    // and cleared after it. A test may point it elsewhere and leave the reset to TearDown.
    void SetUp() override { set_resource_dir(MERIDORA_BINARY_DIR); }
    void TearDown() override { set_resource_dir({}); }
    testkit::TempDir dir_;
};

}  // namespace

TEST(Classification, AssignsEachTransactionToOneGroup) {
    testkit::TempDir dir;
    auto path = (dir / "p.gpkg").string();
    // A row gives table, transaction id, date, price and land use, and {} stands for NULL. Gids
    // follow the position in this list across tables, so the two rows without an id are the 13th
    // and 14th.
    testfix::write_package(path, {
        {"transakcje_dzialki", "ALL", "2024-01-01", 1.0, "gruntyOrne"},
        {"transakcje_budynki", "ALL", "2024-01-01", 1.0, {}},
        {"transakcje_lokale", "ALL", "2024-01-01", 1.0, {}},
        {"transakcje_lokale", "ALL", "2024-01-01", 1.0, {}},
        {"transakcje_budynki", "BUD", {}, {}, {}},
        {"transakcje_dzialki", "ZAB", {}, {}, "gruntyOrne"},
        {"transakcje_dzialki", "ZAB", {}, {}, "Tereny ZABUDOWANE"},
        {"transakcje_dzialki", "URB", {}, {}, "zurbanizowaneTerenyNiezabudowane"},
        {"transakcje_dzialki", "NIEZ", {}, {}, "terenyNiezabudowane"},  // "niezabudowan" contains the pattern
        {"transakcje_dzialki", "ROL", {}, {}, "gruntyOrne"},
        {"transakcje_dzialki", "NUL", {}, {}, {}},
        {"transakcje_dzialki", "ŁĄKA", {}, {}, "ŁĄKI ZABUDOWANE"},
        {"transakcje_dzialki", {}, {}, {}, "las"},
        {"transakcje_dzialki", {}, {}, {}, "las"},
        {"transakcje_lokale", "", {}, {}, {}},
        {"transakcje_dzialki", "", {}, {}, "las"},
    });
    // The strongest kind of row decides the group: a row in transakcje_lokale wins, then one in
    // transakcje_budynki, then a parcel whose land use contains the built-up pattern. What remains
    // is niezabudowane.
    auto c = build_transaction_groups(path);
    EXPECT_EQ(group_of(c, "ALL"), "lokalowe");
    EXPECT_EQ(group_of(c, "BUD"), "zabudowane_bez_lokali");
    // One matching parcel is enough: ZAB has a gruntyOrne parcel and a "Tereny ZABUDOWANE" one,
    // and the second decides. It also shows that letter case does not matter.
    EXPECT_EQ(group_of(c, "ZAB"), "zabudowane_bez_lokali");
    EXPECT_EQ(group_of(c, "URB"), "zabudowane_bez_lokali");
    EXPECT_EQ(group_of(c, "NIEZ"), "zabudowane_bez_lokali");
    EXPECT_EQ(group_of(c, "ROL"), "niezabudowane");
    // A NULL land use counts as no match, so the transaction still lands in a group instead of
    // dropping out.
    EXPECT_EQ(group_of(c, "NUL"), "niezabudowane");
    EXPECT_EQ(group_of(c, "ŁĄKA"), "zabudowane_bez_lokali");
    EXPECT_EQ(group_of(c, "transakcje_dzialki:13"), "niezabudowane");  // NULL ids: one transaction per gid
    EXPECT_EQ(group_of(c, "transakcje_dzialki:14"), "niezabudowane");
    EXPECT_EQ(group_of(c, ""), "lokalowe");  // empty ids are one transaction across tables

    // Sixteen rows make eleven transactions: the four ALL rows, the two ZAB rows and the two rows
    // with an empty id each collapse into one.
    ASSERT_EQ(c.audit_rows.size(), 11u);
    // Byte order of UTF-8: "" < "ALL" < ... < "transakcje_..." < "ŁĄKA".
    EXPECT_EQ(c.audit_rows.front().txid, "");
    // std::string compares bytes as unsigned, and the first UTF-8 byte of "Ł" is above the ASCII
    // letters, so this id sorts after "transakcje_dzialki:14".
    EXPECT_EQ(c.audit_rows.back().txid, "ŁĄKA");
    // Strictly less, so this proves both the order and that no id appears twice.
    for (size_t i = 1; i < c.audit_rows.size(); ++i) EXPECT_LT(c.audit_rows[i - 1].txid, c.audit_rows[i].txid);
    auto all = *std::find_if(c.audit_rows.begin(), c.audit_rows.end(), [](auto& r) { return r.txid == "ALL"; });
    // Flags and counts run parcels, buildings, premises. ALL has one parcel, one building and two
    // premises, hence 1, 1, 2 with "tak" three times.
    EXPECT_EQ(all, (AuditRow{"ALL", "tak", "tak", "tak", 1, 1, 2, "lokalowe", "Lokalowe"}));
    auto zab = *std::find_if(c.audit_rows.begin(), c.audit_rows.end(), [](auto& r) { return r.txid == "ZAB"; });
    EXPECT_EQ(zab, (AuditRow{"ZAB", "tak", "nie", "nie", 2, 0, 0, "zabudowane_bez_lokali", "Zabudowane bez lokali"}));
}

TEST(Classification, NeedsTheIdentifierColumns) {
    testkit::TempDir dir;
    auto path = (dir / "p.gpkg").string();
    {
        // The table has the id columns but no land use column. The block closes the connection
        // before the package is read.
        sql::Db db(path, sql::Db::Mode::Create);
        db.exec("CREATE TABLE transakcje_dzialki (fid INTEGER PRIMARY KEY, gid INTEGER, tran_lokalny_id_iip TEXT)");
    }
    // Called directly, the grouping passes on SQLite's bare message. split_gpkg puts a Polish
    // sentence naming the file in front of it.
    EXPECT_EQ(error_of([&] { build_transaction_groups(path); }), "no such column: dzi_sposob_uzyt");
}

TEST(EnsureValidInput, ChecksPathExistenceAndExtension) {
    testkit::TempDir dir;
    // Both files are empty: the check looks at the path and the kind of entry, and does not open
    // the database.
    testkit::write_file(dir / "a.GPKG", "");
    testkit::write_file(dir / "a.gpkg.zip", "");
    EXPECT_EQ(error_of([] { ensure_valid_input(""); }), "Nie wskazano pliku wejściowego.");
    EXPECT_EQ(error_of([&] { ensure_valid_input((dir / "brak.gpkg").string()); }),
              "Plik nie istnieje: " + (dir / "brak.gpkg").string());
    EXPECT_EQ(error_of([&] { ensure_valid_input(dir.path().string()); }),
              "Wskazana ścieżka jest folderem, a nie plikiem: " + dir.path().string());
    // Only the last extension counts, so ".gpkg.zip" is refused, while ".GPKG" below passes
    // because case is ignored.
    EXPECT_EQ(error_of([&] { ensure_valid_input((dir / "a.gpkg.zip").string()); }), "Wskaż plik w formacie .gpkg.");
    EXPECT_EQ(error_of([&] { ensure_valid_input((dir / "a.GPKG").string()); }), "(no error)");
}

TEST_F(SplitTest, CountyPrefixRules) {
    // The prefix comes from a four-digit code. A name written before the code is kept in upper
    // case, a bare code is looked up in the unit table, and without either the whole file name
    // minus its extension is put in upper case.
    struct Case {
        const char* file;
        const char* prefix;
    } cases[] = {
        {"1465_transakcje_ceny.gpkg", "Powiat WARSZAWA 1465"},
        {"/a/b/0201_transakcje_ceny.gpkg", "Powiat BOLESŁAWIECKI 0201"},
        {"9999_transakcje_ceny.gpkg", "9999_TRANSAKCJE_CENY"},
        {"powiat przykładowy 9999_transakcje_ceny.gpkg", "Powiat PRZYKŁADOWY 9999"},
        {"POWIAT  zażółć  9999 reszta.gpkg", "Powiat  ZAŻÓŁĆ  9999"},
        {"Powiat\tzażółć 9999 reszta.gpkg", "POWIAT\tZAŻÓŁĆ 9999"},
        {"12345_transakcje.gpkg", "12345_TRANSAKCJE"},  // five digits are no code
        {"x12345 1465.gpkg", "Powiat WARSZAWA 1465"},
        {"dane.gpkg", "DANE"},
        {"Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg", "Powiat WARSZAWA 1465"},
    };
    // Text after the code is dropped and inner spaces are kept, as the double spaces around ZAŻÓŁĆ
    // show. With a tab after "Powiat" the word is not recognised as the prefix and is put in upper
    // case with the rest. "x12345 1465" skips the run of five digits and takes the next four.
    for (const auto& c : cases) EXPECT_EQ(derive_county_prefix(c.file), c.prefix) << c.file;
}

TEST_F(SplitTest, CountyPrefixWithoutUnitTableUsesTheName) {
    // Overrides the folder from SetUp. The lookup must follow the current folder: a unit table
    // remembered from an earlier test in the same process would still give WARSZAWA.
    set_resource_dir(dir_.path());  // no tables here
    EXPECT_EQ(derive_county_prefix("1465_transakcje_ceny.gpkg"), "1465_TRANSAKCJE_CENY");
    // The name is in the file name itself, so no table is needed.
    EXPECT_EQ(derive_county_prefix("powiat przykładowy 1465_transakcje_ceny.gpkg"), "Powiat PRZYKŁADOWY 1465");
}

TEST_F(SplitTest, WritesThreeFilteredPackagesAndLeavesTheInputAlone) {
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    // L has rows in two tables, so its parcel must follow it into the premises output. N has two
    // parcels under one id, which must count as one transaction.
    testfix::write_package(input.string(), {
        {"transakcje_dzialki", "L", "2024-02-01", 500.0, "gruntyOrne"},
        {"transakcje_lokale", "L", "2024-02-01", 500.0, {}},
        {"transakcje_dzialki", "Z", "2023-01-05", 300.0, "inneTerenyZabudowane"},
        {"transakcje_dzialki", "N", "2022-07-07", 100.0, "gruntyOrne"},
        {"transakcje_dzialki", "N", "2022-07-07", 100.0, "gruntyOrne"},
    });
    // Owner read and write plus group read is unlike the usual mode of a new file, so an output
    // created with default permissions would fail the comparison below.
    fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Moves the time back by a year, so that even a quick rewrite of the input during the test
    // would show. It has to follow the last change to the file.
    const auto mtime = fs::last_write_time(input) - std::chrono::hours(24 * 365);
    fs::last_write_time(input, mtime);
    const std::string before = testkit::read_file(input);
    // An old output is replaced.
    testkit::write_file(dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg", "stary plik");

    auto result = split_gpkg(input.string());

    EXPECT_EQ(testkit::read_file(input), before);
    EXPECT_EQ(fs::last_write_time(input), mtime);

    // Fatal on purpose: the loop below indexes three outputs.
    ASSERT_EQ(result.outputs.size(), 3u);
    const char* names[] = {"Powiat WARSZAWA 1465_transakcje_ceny_niezabudowane.gpkg",
                           "Powiat WARSZAWA 1465_transakcje_ceny_zabudowane_bez_lokali.gpkg",
                           "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg"};
    // names, keys and kept run in parallel: output g must have that file name, that group key and
    // that single transaction.
    const char* keys[] = {"niezabudowane", "zabudowane_bez_lokali", "lokalowe"};
    const char* kept[] = {"N", "Z", "L"};
    for (int g = 0; g < 3; ++g) {
        const auto& o = result.outputs[g];
        EXPECT_EQ(o.group_key, keys[g]);
        EXPECT_EQ(testkit::slashes(o.path), (dir_ / names[g]).string());
        EXPECT_EQ(o.txids, TxidSet{kept[g]});
        // Counts the rows of other transactions in both tables, so for g = 0 no row with an id
        // other than 'N' may be left.
        EXPECT_EQ(count_rows(o.path, std::string("SELECT COUNT(*) FROM (SELECT tran_lokalny_id_iip FROM transakcje_dzialki "
                                                 "UNION ALL SELECT tran_lokalny_id_iip FROM transakcje_lokale) "
                                                 "WHERE tran_lokalny_id_iip != '") + kept[g] + "'"), 0);
        // Triggers ran: the feature counts match what is left.
        EXPECT_EQ(count_rows(o.path, "SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = 'transakcje_dzialki'"),
                  count_rows(o.path, "SELECT COUNT(*) FROM transakcje_dzialki"));
        // A table that holds no transactions goes whole into each output.
        EXPECT_EQ(count_rows(o.path, "SELECT COUNT(*) FROM inne"), 2);
        // This value and user_version sit in the SQLite file header, not in a table, so copying
        // tables and rows alone would lose them.
        EXPECT_EQ(count_rows(o.path, "PRAGMA application_id"), 1196444487);
        EXPECT_EQ(count_rows(o.path, "PRAGMA user_version"), 10300);
        // The outputs keep the input's permission bits (POSIX's; Windows has a read-only flag only).
        EXPECT_EQ(fs::status(path_from_text(o.path)).permissions(), fs::status(input).permissions());
    }
    EXPECT_EQ(result.outputs[0].stats.transaction_count, 1);
    EXPECT_EQ(result.outputs[0].stats.period_text, "2022-07-07 - 2022-07-07");
    // The price belongs to the transaction, not the row: L has two rows of 500.0 and the total is
    // 500, not 1000.
    EXPECT_DOUBLE_EQ(result.outputs[2].stats.total_price, 500.0);
    EXPECT_EQ(result.audit_rows.size(), 3u);
    // No work or temporary files are left behind.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) files += e.is_regular_file();
    // The input and three outputs. The stale file shared its name with one output, so it adds
    // nothing to the count.
    EXPECT_EQ(files, 4u);
}

TEST_F(SplitTest, EmptyGroupsAndPackagesWithoutTransactionTables) {
    auto input = dir_ / "dane.gpkg";
    testfix::write_package(input.string(), {{"transakcje_lokale", "L", "2024-02-01", 1.0, {}}});
    auto r = split_gpkg(input.string());
    // The only transaction has premises, so the first output is empty. Its package is still
    // written, with the table present and no rows, and its statistics hold a text in place of the
    // period.
    EXPECT_EQ(r.outputs[0].stats, (StatsRecord{0, "Brak transakcji", 0.0, {}, {}}));
    EXPECT_EQ(count_rows(r.outputs[0].path, "SELECT COUNT(*) FROM transakcje_lokale"), 0);

    auto bare = dir_ / "inne.gpkg";
    // The third argument lists the transaction tables to create, so this package has none. The
    // split still succeeds and writes three packages.
    testfix::write_package(bare.string(), {}, {});
    auto b = split_gpkg(bare.string());
    EXPECT_TRUE(b.audit_rows.empty());
    for (const auto& o : b.outputs) {
        EXPECT_EQ(o.stats.period_text, "Brak transakcji");
        EXPECT_EQ(count_rows(o.path, "SELECT COUNT(*) FROM inne"), 2);
    }
}

TEST_F(SplitTest, RefusesAnOutputThatWouldOverwriteTheInput) {
    // The input is named like a premises output. Its prefix comes out as "Powiat WARSZAWA 1465",
    // so that output's path would be the input's own.
    auto input = dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg";
    testfix::write_package(input.string(), {{"transakcje_lokale", "L", "2024-02-01", 1.0, {}}});
    const std::string before = testkit::read_file(input);
    auto err = error_of([&] { split_gpkg(input.string()); });
    EXPECT_NE(err.find("tę samą ścieżkę co plik wejściowy"), std::string::npos) << err;
    EXPECT_EQ(testkit::read_file(input), before);
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) files += e.is_regular_file();
    // Just the input is left: the two outputs whose paths do not clash are not there either.
    EXPECT_EQ(files, 1u);
}

TEST_F(SplitTest, FailuresLeaveNoHalfWrittenOutputs) {
    auto text = dir_ / "tekst.gpkg";
    // Long enough to be read as a database header but without SQLite's signature, so the failure
    // is "file is not a database" and not an empty database.
    testkit::write_file(text, std::string(4096, 'x'));
    EXPECT_EQ(error_of([&] { split_gpkg(text.string()); }),
              "Plik " + text.string() + " nie jest poprawnym plikiem GeoPackage (bazą SQLite). (file is not a database)");

    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    testfix::write_package(input.string(), {{"transakcje_lokale", "L", "2024-02-01", 1.0, {}}});
    {
        sql::Db db(input.string(), sql::Db::Mode::ReadWrite);
        // Takes away the gid column, which the split needs, to provoke the message about a missing
        // column.
        db.exec("ALTER TABLE transakcje_budynki RENAME COLUMN gid TO gid_old");
    }
    EXPECT_EQ(error_of([&] { split_gpkg(input.string()); }),
              "W pliku " + input.string() + " brakuje kolumny, którą ma każda paczka RCN. (no such column: gid)");

    // A package whose delete trigger fails part-way.
    testfix::write_package(input.string(), {{"transakcje_lokale", "L", "2024-02-01", 1.0, {}},
                                            {"transakcje_dzialki", "N", "2024-02-01", 1.0, {}}});
    {
        sql::Db db(input.string(), sql::Db::Mode::ReadWrite);
        // Fires when a row of transakcje_lokale is deleted, which happens in the two outputs that
        // do not keep L. The premises output deletes only the parcel of N, so it can still be
        // completed.
        db.exec("CREATE TRIGGER boom AFTER DELETE ON transakcje_lokale BEGIN SELECT RAISE(ABORT, 'awaria wyzwalacza'); END");
    }
    EXPECT_EQ(error_of([&] { split_gpkg(input.string()); }),
              "Błąd bazy danych pliku " + input.string() + ". (awaria wyzwalacza)");
    for (auto& e : fs::directory_iterator(dir_.path())) {
        auto name = e.path().filename().string();
        // The premises output is allowed but not required. Any other name would be an unfinished
        // output or a temporary file.
        EXPECT_TRUE(name == "tekst.gpkg" || name == "1465_transakcje_ceny.gpkg" ||
                    name == "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg")
            << "left behind: " << name;
    }
}

TEST_F(SplitTest, UnwritableOutputFolder) {
#if defined(_WIN32)
    GTEST_SKIP() << "a folder's read-only flag does not keep files out of it on Windows";
#else
    // Root is not held back by permission bits, so the folder would stay writable and the split
    // would succeed.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
#endif
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    testfix::write_package(input.string(), {{"transakcje_lokale", "L", "2024-02-01", 1.0, {}}});
    // Read and execute still let the input be found and opened, while creating a file in the
    // folder fails. The input must therefore be written first.
    fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(error_of([&] { split_gpkg(input.string()); }), "(no error)");
    // Gives back write access so that the folder's contents can be removed. The check above is not
    // fatal, so this runs even when it fails.
    fs::permissions(dir_.path(), fs::perms::owner_all);
}

TEST_F(SplitTest, ApplyFilterToCopyKeepsOnlyTheGivenTransactions) {
    auto input = dir_ / "a.gpkg";
    auto out = dir_ / "b.gpkg";
    testfix::write_package(input.string(), {{"transakcje_lokale", "A", "2024-02-01", 1.0, {}},
                                            {"transakcje_lokale", "B", "2024-02-01", 1.0, {}},
                                            {"transakcje_dzialki", {}, "2024-02-01", 1.0, {}}});
    // The parcel has no id and is the third row, so it is addressed by table and gid as
    // "transakcje_dzialki:3", the same form the grouping uses.
    apply_filter_to_copy(input.string(), out.string(), {"B", "transakcje_dzialki:3"});
    EXPECT_EQ(count_rows(out.string(), "SELECT COUNT(*) FROM transakcje_lokale WHERE tran_lokalny_id_iip = 'B'"), 1);
    EXPECT_EQ(count_rows(out.string(), "SELECT COUNT(*) FROM transakcje_lokale"), 1);
    EXPECT_EQ(count_rows(out.string(), "SELECT COUNT(*) FROM transakcje_dzialki"), 1);
    // An empty set means keep nothing, not skip the filter. The target already exists from the
    // first call and is replaced.
    apply_filter_to_copy(input.string(), out.string(), {});
    EXPECT_EQ(count_rows(out.string(), "SELECT COUNT(*) FROM transakcje_lokale"), 0);
    EXPECT_EQ(count_rows(out.string(), "SELECT COUNT(*) FROM transakcje_dzialki"), 0);
    // Source and target must differ, because the copy would otherwise replace its own source.
    EXPECT_NE(error_of([&] { apply_filter_to_copy(input.string(), input.string(), {}); }), "(no error)");
}

TEST_F(SplitTest, AnOutputThatCannotBeReplacedFailsWithTheFileSystemError) {
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    testfix::write_package(input.string(), {{"transakcje_lokale", "L", "2024-02-01", 1.0, {}}});
    // A folder stands where the premises output belongs. The file inside matters, since an empty
    // folder could simply be removed to make way.
    fs::create_directory(dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg");
    testkit::write_file(dir_ / "Powiat WARSZAWA 1465_transakcje_ceny_lokalowe.gpkg" / "inside", "x");
    auto err = error_of([&] { split_gpkg(input.string()); });
    EXPECT_NE(err, "(no error)");
    // Temporary files are recognised by a leading dot. The iterator itself leaves out "." and
    // "..".
    for (auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << "temporary file left: " << e.path();
}

// The shapes of the sequence table a package may have: the writer must copy
// each whole, whichever tables it keeps.
namespace {
// The sequence table's rows as "name=seq,…", or "(none)" without the table.
std::string sequence_of(const std::string& path) {
    sql::Db db(path, sql::Db::Mode::ReadOnly);
    // SQLite creates sqlite_sequence with the first AUTOINCREMENT table. Without this check,
    // preparing the query below would fail on a package that never had one.
    if (!db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'").step()) return "(none)";
    auto st = db.prepare("SELECT group_concat(name || '=' || seq, ',') FROM sqlite_sequence");
    st.step();
    // group_concat over no rows gives NULL. An empty table thus returns "", distinct from "(none)"
    // for a missing one.
    return st.is_null(0) ? std::string() : st.column_text(0);
}
}  // namespace

TEST_F(SplitTest, EverySequenceTableShapeSplits) {
    struct Shape {
        const char* name;
        std::vector<std::string> tables;  // transaction tables of the package
        const char* extra_sql;            // run on the package after it is written
        // -1 marks a package without the table, while 0 means the table exists but has no rows.
        int lokale_kept;                  // rows of transakcje_lokale in the premises output
    };
    // In the first shape, fid runs to 2, so the sequence holds transakcje_lokale=2. It must stay 2
    // even in the outputs that keep neither row, where re-inserting just the kept rows would lose
    // it. Dropping stara leaves the sequence table behind, empty in the third shape and with
    // stara=41 in the last.
    const Shape shapes[] = {
        {"AUTOINCREMENT transaction tables", {},
         "CREATE TABLE transakcje_lokale (fid INTEGER PRIMARY KEY AUTOINCREMENT, gid INTEGER, "
         "tran_lokalny_id_iip TEXT, dok_data TEXT, tran_cena_brutto REAL);"
         "INSERT INTO transakcje_lokale (gid, tran_lokalny_id_iip, dok_data, tran_cena_brutto) VALUES "
         "(1, 'L1', '2024-02-01', 10.0), (2, 'L2', '2024-03-01', 20.0);",
         2},
        {"no AUTOINCREMENT", {"transakcje_lokale"}, "INSERT INTO transakcje_lokale (gid, tran_lokalny_id_iip, "
                                                   "dok_data, tran_cena_brutto) VALUES (1, 'L1', '2024-02-01', 10.0);",
         1},
        {"an empty sequence table and no transaction tables", {},
         "CREATE TABLE stara (id INTEGER PRIMARY KEY AUTOINCREMENT); DROP TABLE stara;", -1},
        {"a sequence row of a dropped table", {"transakcje_lokale"},
         "CREATE TABLE stara (id INTEGER PRIMARY KEY AUTOINCREMENT); DROP TABLE stara;"
         "INSERT INTO sqlite_sequence VALUES ('stara', 41);",
         0},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Each shape uses the same path, so later rounds also replace the outputs of earlier ones.
        auto input = dir_ / "1465_transakcje_ceny.gpkg";
        testfix::write_package(input.string(), {}, shape.tables);
        {
            sql::Db db(input.string(), sql::Db::Mode::ReadWrite);
            db.exec(shape.extra_sql);
        }
        const std::string sequence_before = sequence_of(input.string());
        SplitResult r;
        // Fatal, because after an error r would have no outputs to index further down.
        ASSERT_EQ(error_of([&] { r = split_gpkg(input.string()); }), "(no error)");
        const bool has_lokale = shape.lokale_kept >= 0;
        for (const auto& o : r.outputs) {
            EXPECT_EQ(sequence_of(o.path), sequence_before) << o.group_key;
            if (!has_lokale) {
                EXPECT_EQ(o.stats.period_text, "Brak transakcji");
            }
        }
        if (has_lokale && shape.lokale_kept > 0) {
            // Index 2 is the premises output, where each row of transakcje_lokale belongs, so the
            // count is the number of rows inserted.
            EXPECT_EQ(count_rows(r.outputs[2].path, "SELECT COUNT(*) FROM transakcje_lokale"), shape.lokale_kept);
        }
    }
}
