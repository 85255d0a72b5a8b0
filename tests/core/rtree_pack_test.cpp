// The R*Tree packed at once: SQLite's own check accepts it, every window
// finds what a box-by-box test finds, and the module goes on inserting and
// deleting in it afterwards.

#include "core/rtree_pack.hpp"

#include "core/sqlite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace meridora;
using split_engine::pack_rtree;
using split_engine::RtreeEntry;

namespace {

// Random boxes are packed into a table named r, then checked with rtreecheck, with windows
// compared against a plain loop, and with later inserts and deletes through the module. The
// reading tests go the other way: read_rtree must hand out the same entries as a SELECT, for
// packed and for inserted trees. Both functions return false for index shapes they do not handle,
// and read_rtree also does so for damaged nodes. The boxes depend only on the count and the seed,
// so a failing case can be repeated.
std::vector<RtreeEntry> random_boxes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0, 10000), size(0, 50);
    std::vector<RtreeEntry> out;
    // The ids stay distinct because 7919 is prime and n * 3 + 1 is not a multiple of it for the
    // sizes used here. With n = 3000 the modulus is 9001, so the first three ids are 1, 7920 and
    // 6838.
    for (std::size_t i = 0; i < n; ++i) {
        const float x = at(rng), y = at(rng);
        // Ids out of order and with gaps, as kept rows of a package have them.
        out.push_back({static_cast<std::int64_t>((i * 7919) % (n * 3 + 1)) + 1, x, x + size(rng), y, y + size(rng)});
    }
    return out;
}

// A box matches when it overlaps the window on both axes, and touching edges count. The arguments
// go low x, high x, low y, high y, and each low edge is compared with the box's maximum.
std::set<std::int64_t> found(sql::Db& db, float x1, float x2, float y1, float y2) {
    auto st = db.prepare("SELECT id FROM r WHERE maxx >= ? AND minx <= ? AND maxy >= ? AND miny <= ?");
    st.bind(1, double(x1)).bind(2, double(x2)).bind(3, double(y1)).bind(4, double(y2));
    std::set<std::int64_t> ids;
    while (st.step()) ids.insert(st.column_int64(0));
    return ids;
}

// SQLite's rtreecheck returns "ok" or a text listing the faults, which a failed comparison then
// prints.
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
        // Windows may start outside the area the boxes cover and reach past its far edge, so empty
        // and partial hits are tried too.
        std::uniform_real_distribution<float> at(-100, 10100), size(0, 2000);
        for (int q = 0; q < 50; ++q) {
            const float x = at(rng), y = at(rng), w = size(rng), h = size(rng);
            std::set<std::int64_t> expected;
            for (const auto& b : boxes)
                if (b.maxx >= x && b.minx <= x + w && b.maxy >= y && b.miny <= y + h) expected.insert(b.id);
            // The far edges are passed as floats, like the stored bounds, so a box right at the
            // edge is judged alike on both sides.
            ASSERT_EQ(found(db, x, x + w, y, y + h), expected) << "window " << q;
        }
        // The module carries on in the packed tree.
        db.exec("INSERT INTO r VALUES (999999, 1, 2, 1, 2)");
        std::vector<std::int64_t> gone;
        // Takes up to 40 boxes spread evenly over the list: for 3000 boxes the indexes are 0, 75,
        // 150 and on to 2925. The deletions thus reach many parts of the tree, not one corner.
        for (std::size_t i = 0; i < boxes.size() && i < 40; ++i) gone.push_back(boxes[i * boxes.size() / 40].id);
        for (std::int64_t id : gone) db.exec("DELETE FROM r WHERE id = " + std::to_string(id));
        EXPECT_EQ(check(db), "ok");
        EXPECT_EQ(found(db, 1, 2, 1, 2).count(999999), 1u);
    }
}

TEST(RtreePack, OtherIndexShapesAndAFilledTableAreLeftToSQLite) {
    // The first two declarations differ only in quoting, letter case and spacing, so both must be
    // recognised. The others have integer coordinates, a third dimension or an auxiliary column.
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
        // A refusal must leave the table empty, so that a caller can still fill it with ordinary
        // inserts.
        EXPECT_EQ(count.column_int64(0), c.packed ? 10 : 0);
    }
    sql::Db db(":memory:", sql::Db::Mode::Create);
    db.exec("CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy); INSERT INTO r VALUES (1, 0, 1, 0, 1)");
    // Packing is for an empty index only; a single row already there is enough for a refusal.
    EXPECT_FALSE(pack_rtree(db, "main", "r", random_boxes(10, 1)));
}

// Read straight from the nodes, a tree gives exactly the entries the module's
// own scan gives, whether SQLite grew it insert by insert or it was packed;
// an index of another shape is left to the module.
TEST(RtreeRead, TheNodesHoldWhatTheModuleReads) {
    using split_engine::read_rtree;
    // The two scans may visit entries in different orders, so they are sorted by id first. The
    // vector is taken by value and the caller's stays as it was.
    const auto as_text = [](std::vector<RtreeEntry> entries) {
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::string out;
        for (const auto& e : entries)
            out += std::to_string(e.id) + " " + std::to_string(e.minx) + " " + std::to_string(e.maxx) + " " +
                   std::to_string(e.miny) + " " + std::to_string(e.maxy) + "\n";
        return out;
    };
    // Up to three levels: a node holds some 170 cells here.
    for (std::size_t n : {0u, 1u, 40000u})
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (packed ? " packed" : " inserted"));
            sql::Db db(":memory:", sql::Db::Mode::Create);
            db.exec("CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy)");
            const auto boxes = random_boxes(n, 7);
            db.exec("BEGIN");
            if (packed) {
                ASSERT_TRUE(pack_rtree(db, "main", "r", boxes));
            } else {
                auto ins = db.prepare("INSERT INTO r VALUES (?, ?, ?, ?, ?)");
                for (const auto& b : boxes) {
                    // SQLite accepts new bound values only after a statement that has run is
                    // reset.
                    ins.reset();
                    // Each float widens to double exactly, so the module stores the same bounds
                    // that packing would.
                    ins.bind(1, b.id).bind(2, double(b.minx)).bind(3, double(b.maxx)).bind(4, double(b.miny));
                    ins.bind(5, double(b.maxy)).run();
                }
            }
            db.exec("COMMIT");
            std::vector<RtreeEntry> module, nodes;
            auto st = db.prepare("SELECT id, minx, maxx, miny, maxy FROM r");
            while (st.step())
                module.push_back({st.column_int64(0), float(st.column_double(1)), float(st.column_double(2)),
                                  float(st.column_double(3)), float(st.column_double(4))});
            ASSERT_TRUE(read_rtree(db, "r", [&](const RtreeEntry& e) { nodes.push_back(e); }));
            // Compared with n rather than with the module's scan, so a loss common to both would
            // still show.
            EXPECT_EQ(nodes.size(), n);
            EXPECT_EQ(as_text(nodes), as_text(module));
        }
    for (const char* declaration : {"CREATE VIRTUAL TABLE r USING rtree_i32(id, minx, maxx, miny, maxy)",
                                    "CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy, minz, maxz)",
                                    "CREATE TABLE r (id INTEGER, minx REAL)"}) {
        SCOPED_TRACE(declaration);
        sql::Db db(":memory:", sql::Db::Mode::Create);
        db.exec(declaration);
        EXPECT_FALSE(read_rtree(db, "r", [](const RtreeEntry&) {}));
    }
    // A leaf missing from the node table, or cut short, is refused: the first
    // leaf or the last.
    for (const char* damage :
         {"DELETE FROM r_node WHERE nodeno = ?", "UPDATE r_node SET data = substr(data, 1, 40) WHERE nodeno = ?"})
        for (const char* order : {"ASC", "DESC"}) {
            SCOPED_TRACE(std::string(damage) + " " + order);
            sql::Db db(":memory:", sql::Db::Mode::Create);
            db.exec("CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy)");
            db.exec("BEGIN");
            ASSERT_TRUE(pack_rtree(db, "main", "r", random_boxes(40000, 3)));
            db.exec("COMMIT");
            // The root has no row in r_parent, and a node that is nobody's parent has no children,
            // so this picks a leaf below the root.
            auto leaf = db.prepare("SELECT nodeno FROM r_parent WHERE nodeno NOT IN (SELECT parentnode FROM r_parent) "
                                   "ORDER BY nodeno " + std::string(order) + " LIMIT 1");
            ASSERT_TRUE(leaf.step());
            const std::int64_t nodeno = leaf.column_int64(0);
            std::size_t seen = 0;
            // The undamaged tree must read in full first; otherwise the refusal below could have
            // another cause than the damage.
            ASSERT_TRUE(read_rtree(db, "r", [&](const RtreeEntry&) { ++seen; }));
            ASSERT_EQ(seen, 40000u);
            auto st = db.prepare(damage);
            st.bind(1, nodeno).run();
            EXPECT_FALSE(read_rtree(db, "r", [](const RtreeEntry&) {}));
        }
    // A node cut short is refused, not read past its end.
    sql::Db db(":memory:", sql::Db::Mode::Create);
    db.exec("CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy)");
    db.exec("INSERT INTO r VALUES (1, 0, 1, 0, 1)");
    // The 20 bytes left are the node's 4-byte header, which still announces one cell, and 16 of
    // that cell's 24 bytes. Node 1 is the root and, with a single row, also the only leaf.
    db.exec("UPDATE r_node SET data = substr(data, 1, 20) WHERE nodeno = 1");
    EXPECT_FALSE(read_rtree(db, "r", [](const RtreeEntry&) {}));
}
