// The read-ahead file layer: whatever order a connection reads pages in, it
// must read what the default layer reads, and a change another connection
// commits between two reads must be seen by the second.

#include "core/sqlite.hpp"
#include "export/read_ahead.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace meridora;

namespace {

using testkit::query_text;

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (tmp_ / "tables.sqlite").string();
        sql::Db db(path_, sql::Db::Mode::Create);
        db.exec("CREATE TABLE mixed_a (id INTEGER PRIMARY KEY, body TEXT, n REAL);"
                "CREATE TABLE mixed_b (id INTEGER PRIMARY KEY, body TEXT);"
                "CREATE TABLE alone (id INTEGER PRIMARY KEY, body TEXT)");
        db.exec("BEGIN");
        // Two tables written in turn, their pages between each other's, as in some
        // packages; then one written on its own, its pages one after another.
        // Thousands of pages, many times the layer's largest chunk.
        auto a = db.prepare("INSERT INTO mixed_a (body, n) VALUES (?, ?)");
        auto b = db.prepare("INSERT INTO mixed_b (body) VALUES (?)");
        for (int i = 0; i < 6000; ++i) {
            a.bind(1, std::string(300 + i % 50, static_cast<char>('a' + i % 26)) + std::to_string(i));
            a.bind(2, i * 0.5);
            a.step();
            a.reset();
            if (i % 3 == 0) {
                b.bind(1, std::string(900, static_cast<char>('A' + i % 26)) + std::to_string(i));
                b.step();
                b.reset();
            }
        }
        auto c = db.prepare("INSERT INTO alone (body) VALUES (?)");
        for (int i = 0; i < 8000; ++i) {
            c.bind(1, std::string(400, static_cast<char>('k' + i % 10)) + std::to_string(i));
            c.step();
            c.reset();
        }
        db.exec("COMMIT");
    }

    testkit::TempDir tmp_;
    std::string path_;
};

TEST_F(ReadAheadTest, ReadsWhatTheDefaultLayerReadsInEveryOrder) {
    sql::Db plain(path_, sql::Db::Mode::ReadOnly);
    sql::Db ahead(path_, sql::Db::Mode::ReadOnly, txexport::read_ahead_vfs());
    for (const char* query : {
             "SELECT * FROM mixed_a",
             "SELECT * FROM mixed_b",
             "SELECT * FROM alone",
             "SELECT * FROM alone WHERE id BETWEEN 2500 AND 5100",
             "SELECT * FROM mixed_a ORDER BY id DESC",
             "SELECT a.id, a.body, b.body FROM mixed_a a JOIN mixed_b b ON b.id = a.id % 2000 + 1",
             "SELECT id, body FROM alone WHERE id % 97 = 0 UNION ALL SELECT id, body FROM mixed_b",
         }) {
        SCOPED_TRACE(query);
        const std::string expected = query_text(plain, query);
        ASSERT_FALSE(expected.empty());
        // Twice: the second time through the same connection, its buffer already filled.
        for (int round = 0; round < 2; ++round) EXPECT_TRUE(query_text(ahead, query) == expected);
    }
}

TEST_F(ReadAheadTest, SeesWhatAnotherConnectionCommittedBetweenTwoReads) {
    sql::Db ahead(path_, sql::Db::Mode::ReadOnly, txexport::read_ahead_vfs());
    // The table's last rows, read again right where the first read's last chunk lies.
    const std::string query = "SELECT * FROM alone WHERE id > 7900";
    const std::string before = query_text(ahead, query);
    {
        // Values of the same length: the pages change in place, the file's size stays.
        sql::Db writer(path_, sql::Db::Mode::ReadWrite);
        writer.exec("UPDATE alone SET body = upper(body) WHERE id % 5 = 0");
    }
    const std::string after = query_text(ahead, query);
    EXPECT_TRUE(after != before);
    sql::Db plain(path_, sql::Db::Mode::ReadOnly);
    EXPECT_TRUE(after == query_text(plain, query));
}

TEST_F(ReadAheadTest, AMissingFileIsRefusedAsByTheDefaultLayer) {
    const std::string missing = (tmp_ / "missing.sqlite").string();
    try {
        sql::Db db(missing, sql::Db::Mode::ReadOnly, txexport::read_ahead_vfs());
        FAIL() << "opened a missing file";
    } catch (const sql::Error& e) {
        EXPECT_EQ(e.code() & 0xFF, SQLITE_CANTOPEN);
    }
}

}  // namespace
