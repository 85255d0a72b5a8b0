// The R*Tree packed at once: SQLite's own check accepts it, every window
// finds what a box-by-box test finds, and the module goes on inserting and
// deleting in it afterwards.

#include "core/rtree_pack.hpp"

#include "core/sqlite.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace meridora;
using split_engine::pack_rtree;
using split_engine::RtreeEntry;

namespace {

// Coordinates are single-precision because the R*Tree stores them so; bounds go in without
// rounding and a plain comparison can agree with the index exactly.
std::vector<RtreeEntry> random_boxes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0, 10000), size(0, 50);
    std::vector<RtreeEntry> out;
    // The ids are distinct for the sizes used here, as 7919 is prime and does not divide n * 3 +
    // 1. For n = 51 the second box gets 7919 % 154 + 1 = 66.
    for (std::size_t i = 0; i < n; ++i) {
        const float x = at(rng), y = at(rng);
        // Ids out of order and with gaps, as kept rows of a package have them.
        out.push_back({static_cast<std::int64_t>((i * 7919) % (n * 3 + 1)) + 1, x, x + size(rng), y, y + size(rng)});
    }
    return out;
}

std::set<std::int64_t> found(sql::Db& db, float x1, float x2, float y1, float y2) {
    // A box is found if it overlaps the window on both axes; a shared edge counts as overlap.
    auto st = db.prepare("SELECT id FROM r WHERE maxx >= ? AND minx <= ? AND maxy >= ? AND miny <= ?");
    st.bind(1, double(x1)).bind(2, double(x2)).bind(3, double(y1)).bind(4, double(y2));
    std::set<std::int64_t> ids;
    while (st.step()) ids.insert(st.column_int64(0));
    return ids;
}

// Gives "ok" for a sound tree and otherwise a text that describes the problems.
std::string check(sql::Db& db) {
    auto st = db.prepare("SELECT rtreecheck('r')");
    st.step();
    return st.column_text(0);
}

}  // namespace

TEST(RtreePack, EverySizeGivesATreeThatSQLiteAcceptsAndQueriesAlike) {
    // One node's worth, one over it, and enough for a tree three levels deep.
    for (std::size_t n : {0u, 1u, 51u, 52u, 3000u}) {
        SCOPED_TRACE(n);
        sql::Db db(":memory:", sql::Db::Mode::Create);
        db.exec("CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy)");
        const auto boxes = random_boxes(n, static_cast<unsigned>(n));
        db.exec("BEGIN");
        ASSERT_TRUE(pack_rtree(db, "main", "r", boxes));
        db.exec("COMMIT");
        EXPECT_EQ(check(db), "ok");
        std::mt19937 rng(1);
        // Windows may begin outside the area of the boxes or reach past it, so the edges of the
        // tree are queried too.
        std::uniform_real_distribution<float> at(-100, 10100), size(0, 2000);
        for (int q = 0; q < 50; ++q) {
            const float x = at(rng), y = at(rng), w = size(rng), h = size(rng);
            // The same four comparisons as in found(), made on the boxes themselves without the
            // index.
            std::set<std::int64_t> expected;
            for (const auto& b : boxes)
                if (b.maxx >= x && b.minx <= x + w && b.maxy >= y && b.miny <= y + h) expected.insert(b.id);
            ASSERT_EQ(found(db, x, x + w, y, y + h), expected) << "window " << q;
        }
        // The module carries on in the packed tree.
        db.exec("INSERT INTO r VALUES (999999, 1, 2, 1, 2)");
        // Takes up to 40 ids spread evenly over the input, every 75th for 3000 boxes, so that
        // deletes reach many parts of the tree. The largest possible id is 3 * 3000 + 1 = 9001, so
        // the inserted 999999 cannot clash with a packed one.
        std::vector<std::int64_t> gone;
        for (std::size_t i = 0; i < boxes.size() && i < 40; ++i) gone.push_back(boxes[i * boxes.size() / 40].id);
        for (std::int64_t id : gone) db.exec("DELETE FROM r WHERE id = " + std::to_string(id));
        EXPECT_EQ(check(db), "ok");
        EXPECT_EQ(found(db, 1, 2, 1, 2).count(999999), 1u);
    }
}

// The second declaration is the first in another spelling and must be packed as well. Integer
// coordinates, a third dimension or an extra column make pack_rtree return false.
TEST(RtreePack, OtherIndexShapesAndAFilledTableAreLeftToSQLite) {
    const struct {
        const char* declaration;
        bool packed;
    } cases[] = {
        {"CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy)", true},
        {"CREATE VIRTUAL TABLE \"r\" USING RTREE ( id , minx,maxx , miny, maxy )", true},
        {"CREATE VIRTUAL TABLE r USING rtree_i32(id, minx, maxx, miny, maxy)", false},
        {"CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy, minz, maxz)", false},
        {"CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy, +name)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration);
        sql::Db db(":memory:", sql::Db::Mode::Create);
        db.exec(c.declaration);
        EXPECT_EQ(pack_rtree(db, "main", "r", random_boxes(10, 1)), c.packed);
        auto count = db.prepare("SELECT count(*) FROM r");
        count.step();
        // A refused table must stay empty, not half filled.
        EXPECT_EQ(count.column_int64(0), c.packed ? 10 : 0);
    }
    sql::Db db(":memory:", sql::Db::Mode::Create);
    db.exec("CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy); INSERT INTO r VALUES (1, 0, 1, 0, 1)");
    // The shape is the one accepted above, so the row already in the table is the only reason to
    // refuse.
    EXPECT_FALSE(pack_rtree(db, "main", "r", random_boxes(10, 1)));
}
