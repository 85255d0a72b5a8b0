// The split writes a group package either fresh (schema replayed, kept rows
// copied) or by deleting the other rows from a copy, as the package's
// triggers allow. Whichever it takes, a reader must see the same package.

#include "core/classify_and_copy.hpp"
#include "core/fresh_output.hpp"
#include "core/sqlite.hpp"
#include "fixture.hpp"
#include "gpkggen/gpkggen.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

using namespace meridora;
namespace fs = std::filesystem;

namespace {

// Every value of a query's rows, typed, blobs byte for byte.
std::string dump_query(sql::Db& db, const std::string& query) {
    // The rows come out in whatever order the query gives them, so two dumps are comparable only
    // when the query fixes the order with ORDER BY.
    auto st = db.prepare(query);
    std::string out;
    while (st.step()) {
        for (int c = 0; c < st.column_count(); ++c) {
            // SQLite types each value, not each column, so the type is asked again for every cell.
            // The marker keeps NULL apart from an empty text: a row holding NULL and '' dumps as
            // "<null>||".
            switch (st.column_type(c)) {
                case SQLITE_NULL:
                    out += "<null>";
                    break;
                case SQLITE_BLOB:
                    out += "<blob>" + std::string(st.column_blob(c));
                    break;
                default:
                    out += st.column_text(c);
            }
            out += '|';
        }
        out += '\n';
    }
    return out;
}

// The tables a reader sees, without the R*Tree's own storage (its entries are
// read through the index table itself).
std::vector<std::string> tables_of(sql::Db& db) {
    // An underscore is a wildcard in LIKE, hence the escapes. With them "rtree_x_node" is left out
    // while "rtree_x" itself stays. The storage tables have to go because a packed tree and a
    // grown one can spread the same entries over different nodes.
    auto st = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "AND NOT (name LIKE 'rtree\\_%' ESCAPE '\\' AND (name LIKE '%\\_node' ESCAPE '\\' "
        "OR name LIKE '%\\_parent' ESCAPE '\\' OR name LIKE '%\\_rowid' ESCAPE '\\')) ORDER BY name");
    std::vector<std::string> names;
    while (st.step())
        names.push_back(st.column_text(0));
    return names;
}

// The query must return a row, as COUNT(*) does even on an empty table: the result of the step is
// not looked at.
std::int64_t scalar(sql::Db& db, const std::string& q) {
    auto st = db.prepare(q);
    st.step();
    return st.column_int64(0);
}

struct Case {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void(const std::string& path)> write;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SplitStrategies : public ::testing::TestWithParam<Case> {
protected:
    testkit::TempDir dir_;
};

}  // namespace

TEST_P(SplitStrategies, FreshAndDeletionWriteTheSamePackages) {
    const fs::path input = dir_ / "1465_transakcje_ceny.gpkg";
    GetParam().write(input.string());
    // The plan and the classification are made once from the input and serve all three groups. The
    // assertion must stop the test here, because the plan is dereferenced in the loop.
    auto plan = split_engine::plan_fresh_outputs(input);
    ASSERT_TRUE(plan) << "the package's triggers are ones a fresh write reproduces";
    const split_engine::ClassifiedPackage cp = split_engine::classify(input.string());

    std::int64_t rows_compared = 0;
    for (std::uint8_t g = 0; g < 3; ++g) {
        // Both writers get this same predicate, so a difference between their outputs comes from
        // the writing and not from the choice of rows. A row without an identifier, or with one
        // the index does not know, is turned down.
        const split_engine::KeepRow keep = [&](std::optional<std::string_view> txid) {
            if (!txid) return false;
            auto n = cp.index.find(*txid);
            return n && cp.group[*n] == g;
        };
        const fs::path fresh = dir_ / ("fresh_" + std::to_string(g) + ".gpkg");
        const fs::path deleted = dir_ / ("deleted_" + std::to_string(g) + ".gpkg");
        split_engine::write_fresh_output(*plan, input, fresh, keep, input);
        // The deletion route takes four steps in this order: copy, delete in the copy, compact the
        // copy into the final file, drop the copy. The input is not the file being deleted from,
        // so the next group starts from the same rows.
        const fs::path work = split_engine::make_work_copy(input, deleted);
        split_engine::delete_rows(work, keep);
        split_engine::write_compacted(work, deleted, input);
        split_engine::remove_quietly(work);

        sql::Db a(fresh.string(), sql::Db::Mode::ReadOnly), b(deleted.string(), sql::Db::Mode::ReadOnly);
        // The root page numbers in sqlite_master are left out, since they depend on page layout,
        // which may differ between the two routes. The SQL text must match to the letter, triggers
        // and indexes included.
        EXPECT_EQ(dump_query(a, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"),
                  dump_query(b, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))
            << "group " << int(g);
        const auto tables = tables_of(a);
        // Stops on a difference, because the loop below runs the first file's table names against
        // the second file, where a missing table would be a query error.
        ASSERT_EQ(tables, tables_of(b)) << "group " << int(g);
        // Every table, the transaction rows, the feature counts and the
        // spatial index entries among them, row for row.
        for (const auto& t : tables) {
            const std::string q = "SELECT * FROM " + sql::quote_ident(t) + " ORDER BY rowid";
            EXPECT_EQ(dump_query(a, q), dump_query(b, q)) << t << ", group " << int(g);
        }
        // The fresh output's spatial indexes are packed, not grown: SQLite must accept them as its own.
        auto rtrees = a.prepare("SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%rtree%'");
        while (rtrees.step()) {
            // rtreecheck returns the text "ok" or a description of what it found wrong, so a
            // failure here shows the broken part of the index.
            auto check = a.prepare("SELECT rtreecheck(?)");
            check.bind(1, rtrees.column_text(0));
            check.step();
            EXPECT_EQ(check.column_text(0), "ok") << rtrees.column_text(0) << ", group " << int(g);
        }
        for (const char* t : {"transakcje_dzialki", "transakcje_budynki", "transakcje_lokale"}) {
            // A case may lack one of the three tables, and counting its rows would then fail with
            // "no such table".
            if (std::find(tables.begin(), tables.end(), t) == tables.end()) continue;
            const std::int64_t rows = scalar(a, std::string("SELECT COUNT(*) FROM ") + t);
            rows_compared += rows;
            // Equal dumps only prove that both files agree. Counting the rows again proves that
            // the stored count is also right, and by the equality above this holds for the second
            // file too.
            EXPECT_EQ(
                scalar(a, std::string("SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = '") +
                              t + "'"),
                rows)
                << t << ", group " << int(g);
        }
    }
    // Two empty packages would pass every comparison above, so at least one transaction row must
    // have been seen over the three groups.
    EXPECT_GT(rows_compared, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, SplitStrategies,
    ::testing::Values(Case{"generated",
                           [](const std::string& path) {
                               gpkggen::Options opt;
                               opt.seed = 11;
                               opt.transactions = 250;
                               gpkggen::generate_package(path, opt);
                           }},
                      Case{"generated_square_metres_without_premises",
                           [](const std::string& path) {
                               gpkggen::Options opt;
                               opt.seed = 12;
                               opt.transactions = 150;
                               opt.hectares = false;
                               opt.with_lokale = false;
                               gpkggen::generate_package(path, opt);
                           }},
                      // NULL and empty identifiers, a table without a spatial index.
                      Case{"hand_written",
                           [](const std::string& path) {
                               // Identifier B sits in two tables and must go to one group as a
                               // whole. The last two rows have no identifier and an empty one,
                               // which the two routes must treat alike.
                               testfix::write_package(
                                   path,
                                   {
                                       {"transakcje_dzialki", "A", "2024-01-01", 1.0, "las"},
                                       {"transakcje_dzialki", "B", "2024-02-01", 2.0, "tereny zabudowane"},
                                       {"transakcje_budynki", "B", "2024-02-01", 2.0, {}},
                                       {"transakcje_lokale", "C", "2024-03-01", 3.0, {}},
                                       {"transakcje_dzialki", {}, {}, {}, "las"},
                                       {"transakcje_lokale", "", {}, {}, {}},
                                   });
                           }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
