// Splits generated county packages and checks each output the way its
// users open it.

#include "core/folders.hpp"
#include "core/split.hpp"
#include "core/stats.hpp"
#include "core/sqlite.hpp"
#include "gpkggen/gpkggen.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace meridora;
namespace fs = std::filesystem;

namespace {

// Each test builds a package in its own temporary folder, runs split_gpkg on it and judges both
// the returned result and the files on disk. Outputs are reopened through SQLite and, in the first
// test, also through GDAL's ogrinfo, so they have to satisfy two readers. Rows are counted by the
// generator, in the audit rows and in the output tables, and the totals must agree. The other
// tests split a package that lacks one table and one cut in half. The scalar helper ignores
// whether step found a row, so it suits queries that yield one.
std::int64_t scalar(sql::Db& db, const std::string& q) {
    auto st = db.prepare(q);
    st.step();
    return st.column_int64(0);
}

// The content of a table as one text, in rowid order.
std::string dump(sql::Db& db, const std::string& table) {
    // SQLite promises no row order without ORDER BY, so equal tables could otherwise give
    // different texts.
    return testkit::query_text(db, "SELECT * FROM " + sql::quote_ident(table) + " ORDER BY rowid");
}

}  // namespace

// GoogleTest makes a new fixture object for each test, so no test sees another's files. TearDown
// runs even when an ASSERT ends the body early, so the resource folder set here does not carry
// over to later tests.
class GeneratedPackage : public ::testing::Test {
protected:
    void SetUp() override { set_resource_dir(MERIDORA_BINARY_DIR); }
    void TearDown() override { set_resource_dir({}); }
    testkit::TempDir dir_;
};

TEST_F(GeneratedPackage, EveryOutputOpensWithGdalAndKeepsItsIndexesAndMetadata) {
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    gpkggen::Options opt;
    opt.seed = 7;
    opt.transactions = 400;
    auto summary = gpkggen::generate_package(input.string(), opt);
    auto result = split_gpkg(input.string());

    sql::Db src(input.string(), sql::Db::Mode::ReadOnly);
    std::int64_t total_rows = 0, audit_total = 0;
    for (const auto& a : result.audit_rows) audit_total += a.count_dzialki + a.count_budynki + a.count_lokale;
    for (const auto& o : result.outputs) {
        sql::Db db(o.path, sql::Db::Mode::ReadOnly);
        // Both values sit in the database header, not in a table, so the table comparisons below
        // would not notice their loss.
        EXPECT_EQ(scalar(db, "PRAGMA application_id"), 1196444487);
        EXPECT_EQ(scalar(db, "PRAGMA user_version"), 10300);
        auto check = db.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.column_text(0), "ok");
        for (std::string t : {"gpkg_spatial_ref_sys", "gpkg_contents", "gpkg_geometry_columns", "gpkg_extensions",
                              "metadane_eksportu"})
            EXPECT_EQ(dump(db, t), dump(src, t)) << t << " in " << o.path;

        std::string info;
        // The redirection puts ogrinfo's errors into info, which the failure message prints. A
        // machine without ogrinfo fails here rather than skipping.
        ASSERT_EQ(testkit::run_command("ogrinfo -ro -so -al '" + o.path + "' 2>&1", &info), 0) << info;
        for (std::string t : {"transakcje_dzialki", "transakcje_budynki", "transakcje_lokale"}) {
            std::int64_t rows = scalar(db, "SELECT COUNT(*) FROM " + t);
            total_rows += rows;
            // The lazy group crosses whole lines and stops at the first count after the layer's
            // name, so one layer is not given another's count.
            std::regex count_re("Layer name: " + t + "\\n(?:.*\\n)*?Feature Count: (\\d+)");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(info, m, count_re)) << info;
            EXPECT_EQ(std::stoll(m[1]), rows) << t;
            // The spatial index holds exactly the rows that are left.
            std::string r = "rtree_" + t + "_geometry";
            EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM " + r), rows);
            // Equal counts alone could hide a stale entry standing in for a missing one.
            EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM " + t + " WHERE fid NOT IN (SELECT id FROM " + r + ")"), 0);
        }
        // Every kept row belongs to the group, and each group's id set is what the rows hold.
        std::set<std::string> ids;
        // A row without an identifier gets its table and gid instead: gid 12 in transakcje_lokale
        // becomes "transakcje_lokale:12". UNION drops repeats, so a transaction with rows in
        // several tables counts once.
        auto st = db.prepare(
            "SELECT COALESCE(tran_lokalny_id_iip, 'transakcje_dzialki:' || CAST(gid AS TEXT)) FROM transakcje_dzialki "
            "UNION SELECT COALESCE(tran_lokalny_id_iip, 'transakcje_budynki:' || CAST(gid AS TEXT)) FROM transakcje_budynki "
            "UNION SELECT COALESCE(tran_lokalny_id_iip, 'transakcje_lokale:' || CAST(gid AS TEXT)) FROM transakcje_lokale");
        while (st.step()) ids.insert(st.column_text(0));
        EXPECT_EQ(TxidSet(ids.begin(), ids.end()), o.txids) << o.group_key;
        // The statistics taken while the package was read are those of the written package.
        EXPECT_EQ(o.stats, collect_stats(o.path)) << o.group_key;
    }
    // The sum runs over all three outputs, so a row lost or written to two groups changes it.
    EXPECT_EQ(total_rows, summary.dzialki_rows + summary.budynki_rows + summary.lokale_rows);
    EXPECT_EQ(audit_total, total_rows);
    // An empty group would pass many of the checks above without testing much.
    EXPECT_GT(result.outputs[0].txids.size(), 0u);
    EXPECT_GT(result.outputs[1].txids.size(), 0u);
    EXPECT_GT(result.outputs[2].txids.size(), 0u);
}

TEST_F(GeneratedPackage, PackagesWithMissingTablesSplitToo) {
    auto input = dir_ / "0264_transakcje_ceny.gpkg";
    gpkggen::Options opt;
    opt.transactions = 120;
    opt.county_code = "0264";
    opt.with_lokale = false;
    gpkggen::generate_package(input.string(), opt);
    auto result = split_gpkg(input.string());
    EXPECT_EQ(fs::path(result.outputs[2].path).filename(), "Powiat WROCŁAW 0264_transakcje_ceny_lokalowe.gpkg");
    EXPECT_TRUE(result.outputs[2].txids.empty());
    EXPECT_EQ(result.outputs[2].stats.period_text, "Brak transakcji");
    std::int64_t n = 0;
    for (const auto& o : result.outputs) n += static_cast<std::int64_t>(o.txids.size());
    // The audit list has one row per transaction, so an id placed in two groups would make the sum
    // too large.
    EXPECT_EQ(n, static_cast<std::int64_t>(result.audit_rows.size()));
}

TEST_F(GeneratedPackage, ATruncatedPackageFailsWithTheDatabaseErrorAndWritesNothing) {
    auto input = dir_ / "1465_transakcje_ceny.gpkg";
    gpkggen::Options opt;
    opt.transactions = 200;
    gpkggen::generate_package(input.string(), opt);
    // The first half keeps the SQLite header, so the expected reason is a malformed image, not a
    // file that is no database.
    fs::resize_file(input, fs::file_size(input) / 2);
    try {
        split_gpkg(input.string());
        FAIL() << "a truncated package was split";
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), "Plik " + input.string() +
                                " nie jest poprawnym plikiem GeoPackage (bazą SQLite). (database disk image is malformed)");
    }
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) files += e.is_regular_file();
    // The one file is the input; a partial output or a leftover temporary would raise the count.
    EXPECT_EQ(files, 1u);
}
