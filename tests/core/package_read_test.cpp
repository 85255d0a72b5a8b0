// A package read while another program writes it: one moment for the whole
// split, a bounded wait for a writer, and Polish reasons naming the file.

#include "core/read_lock.hpp"
#include "core/split.hpp"

#include "core/folders.hpp"
#include "core/sqlite.hpp"
#include "fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

using namespace meridora;
using testfix::error_of;
namespace fs = std::filesystem;

namespace {

const std::vector<testfix::Row> ROWS = {
    {"transakcje_dzialki", "N", "2022-07-07", 100.0, "gruntyOrne"},
    {"transakcje_lokale", "L", "2024-02-01", 500.0, {}},
};

// Tries to commit one new transaction without waiting; true when it went in.
bool writer_commits(const std::string& path) {
    sql::Db writer(path, sql::Db::Mode::ReadWrite);
    sqlite3_busy_timeout(writer.handle(), 0);
    try {
        writer.exec("INSERT INTO transakcje_lokale (gid, tran_lokalny_id_iip, dok_data, tran_cena_brutto) "
                    "VALUES (99, 'NOWA', '2024-05-05', 7)");
        return true;
    } catch (const sql::Error&) {
        return false;  // closing the connection rolls the attempt back
    }
}

}  // namespace

// In rollback-journal mode a writer cannot commit while the split reads, so
// the groups, the statistics and the control list describe one moment.
TEST(PackageRead, NoWriterCommitsWhileTheSplitReads) {
    testkit::TempDir dir;
    const std::string input = (dir / "9999_transakcje_ceny.gpkg").string();
    testfix::write_package(input, ROWS);
    std::vector<bool> commits;
    SplitResult result = split_gpkg(input, [&](const std::string&, std::int64_t, std::int64_t) {
        if (commits.empty()) commits.push_back(writer_commits(input));
    });
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_FALSE(commits[0]);
    std::int64_t in_outputs = 0;
    for (const auto& o : result.outputs)
        in_outputs += testfix::count_rows(o.path, "SELECT count(*) FROM transakcje_lokale") +
                      testfix::count_rows(o.path, "SELECT count(*) FROM transakcje_dzialki");
    EXPECT_EQ(in_outputs, static_cast<std::int64_t>(result.audit_rows.size()));
    // The lock ends with the split.
    EXPECT_TRUE(writer_commits(input));
}

TEST(PackageRead, AWriterThatDoesNotLetGoEndsTheWaitWithAPolishMessage) {
    testkit::TempDir dir;
    const fs::path input = dir / "zajety.gpkg";
    testfix::write_package(input.string(), ROWS);
    sql::Db writer(input.string(), sql::Db::Mode::ReadWrite);
    writer.exec("BEGIN EXCLUSIVE");
    std::string error = error_of([&] { PackageReadLock lock(input, 50); });
    EXPECT_EQ(error, "Plik " + input.string() +
                         " jest zapisywany przez inny program i nie został zwolniony w ciągu 10 s. "
                         "Spróbuj ponownie, gdy zapis się zakończy. (database is locked)");
    writer.exec("ROLLBACK");
    EXPECT_EQ(error_of([&] { PackageReadLock lock(input, 50); }), "(no error)");
}

// Files that are no package are refused before any output is written, in
// Polish, naming the file, with SQLite's text in parentheses.
TEST(PackageRead, FilesThatAreNoPackageAreRefusedInPolish) {
    testkit::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"pusty.gpkg", "", " jest pusty: to nie jest plik GeoPackage."},
        {"tekst.gpkg", std::string(200, 'x'),
         " nie jest poprawnym plikiem GeoPackage (bazą SQLite). (file is not a database)"},
    };
    for (const auto& c : cases) {
        const fs::path input = dir / c.name;
        testkit::write_file(input, c.content);
        EXPECT_EQ(error_of([&] { split_gpkg(input.string()); }), "Plik " + input.string() + c.message);
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().extension() == ".gpkg" && e.path().filename().string().find("_transakcje_ceny_") !=
                                                             std::string::npos,
                      false)
                << e.path();
    }
    // A table without the columns the statistics read.
    const fs::path input = dir / "bez_daty.gpkg";
    {
        sql::Db db(input.string(), sql::Db::Mode::Create);
        db.exec("CREATE TABLE transakcje_lokale (gid INTEGER, tran_lokalny_id_iip TEXT, tran_cena_brutto REAL)");
    }
    EXPECT_EQ(error_of([&] { split_gpkg(input.string()); }),
              "W pliku " + input.string() + " brakuje kolumny, którą ma każda paczka RCN. (no such column: dok_data)");
}
