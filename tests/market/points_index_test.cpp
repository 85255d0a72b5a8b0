// The index of a package's transaction points: the same answers read from it
// as from the package itself, and never trusted for another state of the
// package, when damaged, or where it could not be written.

#include "market/comparables.hpp"
#include "market/map_index.hpp"
#include "market/points_index.hpp"

#include "core/fixture.hpp"
#include "core/folders.hpp"
#include "core/groups.hpp"
#include "export/wkb_builder.hpp"
#include "gpkggen/gpkggen.hpp"
#include "market/spatial_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace meridora;
using namespace meridora::market;
using namespace meridora::market::test;
namespace fs = std::filesystem;

namespace {

Comp addressed_building(std::string txid) {
    Comp c = budynek(std::move(txid), "2024-06-10", 600000);
    c.values["bud_adres"] = std::string("MSC:Warszawa;UL:Długa;NR_PORZ:5");
    return c;
}

// Stores a geometry by `sql` (its one parameter the blob, returning the row's
// fid) and the row's box in the premises' R*Tree.
void store_premises_geometry(sql::Db& db, const std::string& sql, const Rect& at) {
    const std::string blob = rect_blob(at);
    auto st = db.prepare(sql);
    sqlite3_bind_blob(st.handle(), 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    ASSERT_TRUE(st.step());
    const std::int64_t fid = st.column_int64(0);
    st.run();
    auto box = db.prepare("INSERT OR REPLACE INTO rtree_transakcje_lokale_geometry VALUES (?, ?, ?, ?, ?)");
    box.bind(1, fid).bind(2, at.x0).bind(3, at.x1).bind(4, at.y0).bind(5, at.y1);
    box.run();
}

// Every kind of row the points tell apart: plain premises, a transaction over
// two tables, one whose rows lie 4 km apart, one without a geometry, an
// unreadable and a mended blob, and a parcel the subject can be named by.
std::vector<Placed> layout() {
    using namespace txexport::test;
    const Rect u = around(SX + 400, SY), m = around(SX + 500, SY);
    const std::string cut_point = gpkg(Wkb().order().u32(1).f64(SX + 400).f64(SY).bytes(), 0);
    const std::string mended = rect_blob(m, false);
    return {
        {premises("A", "2024-03-10", 500000, 50), around(SX + 300, SY)},
        {premises("B", "2024-04-10", 550000, 50), around(SX, SY + 1000), false},
        {premises("D", "2024-06-10", 600000, 50), Rect{SX + 390, SY + 590, SX + 400, SY + 600}},
        {addressed_building("D"), Rect{SX + 500, SY + 500, SX + 600, SY + 600}},
        {premises("W", "2024-08-10", 700000, 25), Rect{SX - 2000, SY - 5, SX - 1990, SY + 5}},
        {premises("W", "2024-08-10", 700000, 25), Rect{SX + 1990, SY - 5, SX + 2000, SY + 5}},
        {premises("E", "2024-07-10", 510000, 50), std::nullopt},
        {premises("U", "2024-04-11", 550000, 50), u, true, cut_point.substr(0, cut_point.size() - 1)},
        {premises("M", "2024-05-10", 520000, 50), m, false, mended.substr(0, mended.size() - 1)},
        {dzialka("P", "146501_1.0001.7"), around(SX - 200, SY - 200, 30)},
    };
}
const std::vector<std::string> TXIDS = {"A", "B", "D", "W", "E", "U", "M", "P", "nie ma"};

// Everything the points say about the package, as text: per transaction its
// number, box centre and flags, the hits of radius queries with their
// details, and the parcel's point.
std::string answers(TransactionPoints& points) {
    std::ostringstream out;
    out.precision(17);
    for (const auto& txid : TXIDS) {
        const std::uint64_t key = TransactionPoints::key(txid);
        const auto number = points.number(key);
        const auto flags = points.geometry_flags(key);
        out << txid << ": " << (number ? std::to_string(*number) : "-") << " " << points.has_geometry(key) << " "
            << flags.unreadable << flags.repaired;
        if (number)
            if (auto p = points.approximate_point(*number)) out << " (" << p->x << ", " << p->y << ")";
        out << "\n";
    }
    for (const XY centre : {XY{SX, SY}, XY{SX + 450, SY + 300}})
        for (const double radius : {50.0, 700.0, 5000.0}) {
            auto hits = points.within(centre, radius);
            std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
            for (const auto& h : hits) {
                const auto d = points.details(h.tx);
                out << radius << " " << h.tx << " " << d.txid << " " << h.point.x << " " << h.point.y << " "
                    << h.distance << " " << d.address << " " << d.features.function << "\n";
            }
        }
    if (auto p = points.parcel_point("146501_1.0001.7")) out << "P at " << p->x << ", " << p->y << "\n";
    return out.str();
}

std::string answers_of(const std::string& input) {
    TransactionPoints points(input);
    return answers(points);
}

// When the file was last written, to the system's last digit: the same value
// means it was read, not made again.
fs::file_time_type written(const fs::path& file) {
    return fs::last_write_time(file);
}

struct PointsIndex : PackageTest {
    fs::path index = index_beside(input);

    // The answers of the package read without an index.
    std::string fresh_answers() {
        fs::remove(index);
        const std::string a = answers_of(input);
        EXPECT_TRUE(fs::exists(index)) << "the first opening keeps an index";
        return a;
    }
};

}  // namespace

TEST_F(PointsIndex, TheSameAnswersFromTheIndexAsFromThePackage) {
    write_spatial_package(input, layout());
    const std::string from_package = fresh_answers();
    ASSERT_NE(from_package.find("W: "), std::string::npos);
    const auto made = written(index);
    EXPECT_EQ(answers_of(input), from_package);
    EXPECT_EQ(written(index), made) << "the index was read, not made again";

    // The map places the set alike from either.
    AnalysisResult shown;
    for (const char* id : {"A", "B", "D", "W", "E", "U", "M"})
        shown.transactions.push_back({id, "2024-03-10", 1, 1, 10000.0 + id[0], 0, "", ""});
    const auto map_text = [&](TransactionPoints& points) {
        const MapData map = build_map_index(shown, points);
        std::ostringstream out;
        out.precision(17);
        out << map.no_geometry << " " << map.unreadable_geometry << " " << map.repaired_geometry << "\n";
        for (const auto& item : map.index->items())
            out << item.transaction << " " << item.key << " " << item.point.x << " " << item.point.y << " "
                << int(item.price_class) << "\n";
        return out.str();
    };
    TransactionPoints warm(input);
    const std::string with_index = map_text(warm);
    fs::remove(index);
    TransactionPoints cold(input);
    EXPECT_EQ(map_text(cold), with_index);
    EXPECT_EQ(with_index.substr(0, 6), "2 1 1\n") << with_index;
}

// Rows numbered with gaps, and an R*Tree of another kind read through its
// module, place every transaction as in a package numbered 1, 2, ... with a
// plain tree; enough premises rows that the tree's entries queue up.
TEST_F(PointsIndex, RowNumbersWithGapsAndAnotherKindOfTreePlaceAlike) {
    std::vector<Placed> rows = layout();
    for (int i = 0; i < 40; ++i)
        rows.push_back({premises("F" + std::to_string(i), "2024-02-10", 400000 + i, 40),
                        around(SX + 37 * i, SY - 23 * i)});
    // Every one of the many placed where it lies, whatever the numbering and the tree.
    const auto all_placed = [&] {
        TransactionPoints points(input);
        for (int i = 0; i < 40; ++i) {
            const auto number = points.number(TransactionPoints::key("F" + std::to_string(i)));
            ASSERT_TRUE(number) << i;
            const auto p = points.approximate_point(*number);
            ASSERT_TRUE(p) << i;
            EXPECT_NEAR(p->x, SX + 37 * i, 0.01) << i;
            EXPECT_NEAR(p->y, SY - 23 * i, 0.01) << i;
        }
    };
    write_spatial_package(input, rows);
    const std::string plain = fresh_answers();
    all_placed();
    for (const bool gaps : {false, true})
        for (const bool module : {false, true}) {
            if (!gaps && !module) continue;
            SCOPED_TRACE(std::string(gaps ? "gaps" : "") + (module ? " module" : ""));
            write_spatial_package(input, rows);
            {
                sql::Db db(input, sql::Db::Mode::ReadWrite);
                for (const std::string t : {"transakcje_dzialki", "transakcje_budynki", "transakcje_lokale"}) {
                    const std::string rtree = "rtree_" + t + "_geometry";
                    if (gaps) {
                        db.exec("UPDATE " + t + " SET fid = fid * 3 + 1000");
                        db.exec("UPDATE " + rtree + " SET id = id * 3 + 1000");
                    }
                    // Whole metres, so that the integer tree holds the very boxes.
                    if (module) {
                        db.exec("CREATE TEMP TABLE kept AS SELECT * FROM " + rtree);
                        db.exec("DROP TABLE " + rtree);
                        db.exec("CREATE VIRTUAL TABLE " + rtree + " USING rtree_i32(id, minx, maxx, miny, maxy)");
                        db.exec("INSERT INTO " + rtree + " SELECT * FROM kept");
                        db.exec("DROP TABLE kept");
                    }
                }
            }
            EXPECT_EQ(fresh_answers(), plain);
            fs::remove(index);
            all_placed();
        }
}

TEST_F(PointsIndex, AChangedPackageIsReadAgain) {
    using namespace txexport::test;
    struct Case {
        const char* name;
        std::function<void(sql::Db&)> change;
        bool keep_time;  // the file's time set back: only its contents tell
    } cases[] = {
        {"a transaction added",
         [](sql::Db& db) {
             store_premises_geometry(db,
                                     "INSERT INTO transakcje_lokale (gid, tran_lokalny_id_iip, geometry, dok_data) "
                                     "VALUES (99, 'N', ?, '2024-01-01') RETURNING fid",
                                     around(SX + 20, SY));
         },
         false},
        {"a transaction moved in place, the time kept",
         [](sql::Db& db) {
             store_premises_geometry(
                 db, "UPDATE transakcje_lokale SET geometry = ? WHERE tran_lokalny_id_iip = 'A' RETURNING fid",
                 around(SX + 50, SY + 60));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_spatial_package(input, layout());
        const std::string before = fresh_answers();
        const auto size = fs::file_size(input);
        const auto time = fs::last_write_time(input);
        {
            sql::Db db(input, sql::Db::Mode::ReadWrite);
            c.change(db);
        }
        if (c.keep_time) {
            fs::last_write_time(input, time);
            ASSERT_EQ(fs::file_size(input), size);
        }
        // By its contents: the system's file times may be too coarse to tell two writes apart.
        const std::string stale = testkit::read_file(index);
        const std::string after = answers_of(input);
        EXPECT_NE(after, before);
        EXPECT_NE(testkit::read_file(index), stale) << "made again for the changed package";
        EXPECT_EQ(after, fresh_answers());
        const auto remade = written(index);
        EXPECT_EQ(answers_of(input), after);
        EXPECT_EQ(written(index), remade) << "and trusted for it";
    }
}

TEST_F(PointsIndex, ADamagedIndexIsMadeAgain) {
    write_spatial_package(input, layout());
    const std::string expected = fresh_answers();
    std::string whole;
    {
        std::ifstream in(index, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(whole.size(), 400u);
    const auto flipped = [&](std::size_t at) {
        std::string s = whole;
        s[at] = static_cast<char>(s[at] ^ 0x5A);
        return s;
    };
    // A's box begins at x = SX + 295, which the index keeps as a 32-bit float.
    const float a_minx = SX + 295;
    const std::size_t a_box = whole.find(std::string(reinterpret_cast<const char*>(&a_minx), sizeof a_minx));
    ASSERT_NE(a_box, std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        // Only the checksum tells this one: every number still points where it may.
        {"a box's coordinate changed", flipped(a_box + 2)},
        {"empty", ""},
        {"cut in the head", whole.substr(0, 40)},
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"a byte short", whole.substr(0, whole.size() - 1)},
        {"a byte more", whole + "x"},
        {"the version changed", flipped(16)},
        {"the package's size changed", flipped(24)},
        {"a byte of the first table changed", flipped(whole.size() / 3)},
        {"a byte of the last array changed", flipped(whole.size() - 3)},
        {"the checksum changed", flipped(184)},
        {"garbage of the same size", std::string(whole.size(), '\x7F')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(index, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        EXPECT_EQ(answers_of(input), expected);
        // Made again, whole: the next opening reads it.
        const auto remade = written(index);
        EXPECT_EQ(answers_of(input), expected);
        EXPECT_EQ(written(index), remade);
    }
}

// Contents whose checksum is right but whose numbers do not hang together
// (written so on purpose here) are refused as well: nothing points outside its array.
TEST_F(PointsIndex, ContentsThatDoNotHangTogetherAreRefused) {
    write_spatial_package(input, layout());
    const std::string expected = fresh_answers();
    const auto stamp = package_stamp(input);
    ASSERT_TRUE(stamp);
    std::vector<PlacedTable> tables;
    std::optional<PlacedRows> good;
    {
        sql::Db db(input, sql::Db::Mode::ReadOnly);
        for (std::string_view t : TRANSACTION_TABLES)
            if (auto g = indexed_geometry(db, t)) tables.push_back({std::string(t), g->column, g->rtree});
        good = read_points_index(input, *stamp, tables);
    }
    ASSERT_TRUE(good);
    ASSERT_EQ(good->tables.size(), 3u);
    struct Case {
        const char* name;
        std::function<void(PlacedRows&)> spoil;
    } cases[] = {
        {"a row of a table that is not there", [](PlacedRows& p) { p.rows[0] = std::uint64_t{7} << 32; }},
        {"a row past its table's end", [](PlacedRows& p) { p.rows[0] = (p.rows[0] & ~0xFFFFFFFFull) | 999; }},
        {"a row twice", [](PlacedRows& p) { p.rows[1] = p.rows[0]; }},
        {"keys out of order", [](PlacedRows& p) { std::swap(p.keys[0], p.keys[1]); }},
        {"a transaction without rows", [](PlacedRows& p) { p.first[1] = p.first[0]; }},
        {"the rows' count", [](PlacedRows& p) { p.first.back() += 1; }},
        {"a box too few", [](PlacedRows& p) { p.boxes.pop_back(); }},
        {"unknown flags", [](PlacedRows& p) { p.flags[0] = 0x40; }},
        {"row numbers out of order", [](PlacedRows& p) { std::swap(p.tables[2].rowids[0], p.tables[2].rowids[1]); }},
        {"another table", [](PlacedRows& p) { p.tables[1].rtree = "rtree_inny"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedRows spoilt = *good;
        c.spoil(spoilt);
        ASSERT_EQ(write_points_index(input, *stamp, spoilt), std::optional<fs::path>(index));
        EXPECT_FALSE(read_points_index(input, *stamp, tables));
        EXPECT_EQ(answers_of(input), expected);
        EXPECT_TRUE(read_points_index(input, *stamp, tables)) << "made again";
    }
}

// A package whose folder takes no index file: the index goes to the user data
// folder, which keeps only the newest few.
TEST_F(PointsIndex, WhereTheFolderTakesNoFileTheUserFolderKeepsIt) {
    write_spatial_package(input, layout());
    const std::string expected = answers_of(input);
    fs::remove(index);
    fs::create_directory(index);  // in the way of the file's name: nothing can be written there
    const fs::path kept = index_in_user_folder(input);
    fs::create_directories(kept.parent_path());
    for (int i = 0; i < 10; ++i) {
        const fs::path old = kept.parent_path() / ("000" + std::to_string(i) + ".meridora-index");
        std::ofstream(old) << "stary";
        fs::last_write_time(old, fs::last_write_time(old) - std::chrono::hours(1 + i));
    }
    EXPECT_EQ(answers_of(input), expected);
    ASSERT_TRUE(fs::is_regular_file(kept));
    EXPECT_TRUE(fs::is_directory(index));
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(kept.parent_path())) {
        count += e.path().extension() == ".meridora-index";
        EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
    }
    EXPECT_EQ(count, USER_FOLDER_INDEXES);
    const auto made = written(kept);
    EXPECT_EQ(answers_of(input), expected);
    EXPECT_EQ(written(kept), made) << "read from the user folder";

    // The copy there stands for this path only: the same package elsewhere makes its own.
    const fs::path other = tmp / "inny" / "1465_transakcje_ceny.gpkg";
    fs::create_directory(other.parent_path());
    fs::copy_file(input, other);
    fs::last_write_time(other, fs::last_write_time(input));
    fs::create_directory(index_beside(other));
    const auto stamp = package_stamp(other);
    ASSERT_TRUE(stamp);
    fs::copy_file(kept, index_in_user_folder(other), fs::copy_options::overwrite_existing);
    std::vector<PlacedTable> tables;
    {
        sql::Db db(other.string(), sql::Db::Mode::ReadOnly);
        for (std::string_view t : TRANSACTION_TABLES)
            if (auto g = indexed_geometry(db, t)) tables.push_back({std::string(t), g->column, g->rtree});
    }
    EXPECT_FALSE(read_points_index(other, *stamp, tables));
}

// A generated package of thousands of rows, in the live register's style
// (older versions of transactions, rows of one far apart), placed as plain SQL
// over its R*Trees places it: every transaction with the centre of the joint
// box of all its rows in all three tables, and nothing else.
TEST_F(PointsIndex, AGeneratedPackagePlacesAsPlainSqlOverItsTreesDoes) {
    gpkggen::Options o;
    o.transactions = 1500;
    o.county_code = "1465";
    o.live_register = true;
    gpkggen::generate_package(input, o);

    struct Joint {
        double minx, maxx, miny, maxy;
    };
    std::map<std::string, std::optional<Joint>> want;
    std::int64_t rows = 0;
    {
        sql::Db db(input, sql::Db::Mode::ReadOnly);
        for (const std::string t : {"transakcje_dzialki", "transakcje_budynki", "transakcje_lokale"}) {
            auto st = db.prepare("SELECT " + txid_sql(t) + ", r.minx, r.maxx, r.miny, r.maxy FROM " + t +
                                 " AS t LEFT JOIN rtree_" + t + "_geometry AS r ON r.id = t.fid");
            while (st.step()) {
                ++rows;
                auto& joint = want[st.column_text(0)];
                if (st.is_null(1)) continue;
                const Joint b{st.column_double(1), st.column_double(2), st.column_double(3), st.column_double(4)};
                joint = joint ? Joint{std::min(joint->minx, b.minx), std::max(joint->maxx, b.maxx),
                                      std::min(joint->miny, b.miny), std::max(joint->maxy, b.maxy)}
                              : b;
            }
        }
    }
    ASSERT_GT(rows, 3000) << "rows of thousands of transactions";

    const auto placed_alike = [&](TransactionPoints& points) {
        std::size_t numbered = 0;
        for (const auto& [txid, joint] : want) {
            const auto number = points.number(TransactionPoints::key(txid));
            ASSERT_TRUE(number) << txid;
            ++numbered;
            const auto p = points.approximate_point(*number);
            ASSERT_EQ(p.has_value(), joint.has_value()) << txid;
            if (!joint) continue;
            EXPECT_EQ(p->x, (joint->minx + joint->maxx) / 2) << txid;
            EXPECT_EQ(p->y, (joint->miny + joint->maxy) / 2) << txid;
        }
        // No transaction of its own beyond the package's.
        EXPECT_FALSE(points.number(TransactionPoints::key("nie ma")));
        EXPECT_EQ(numbered, want.size());
        // Many numbers at once, asked in key order or in any other, one missing
        // and one twice: each as asked alone.
        std::vector<std::uint64_t> keys;
        for (const auto& entry : want)
            keys.push_back(TransactionPoints::key(entry.first));
        keys.push_back(TransactionPoints::key("nie ma"));
        keys.push_back(keys.front());
        std::vector<std::uint64_t> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::uint64_t> shuffled = keys;
        std::reverse(shuffled.begin() + 1, shuffled.end());
        for (const auto* asked : {&sorted, &shuffled}) {
            const std::vector<std::uint32_t> numbers = points.numbers(*asked);
            ASSERT_EQ(numbers.size(), asked->size());
            for (std::size_t i = 0; i < asked->size(); ++i)
                EXPECT_EQ(numbers[i], points.number((*asked)[i]).value_or(TransactionPoints::NO_NUMBER)) << i;
        }
    };
    fs::remove(index);
    TransactionPoints cold(input);
    ASSERT_TRUE(fs::exists(index));
    placed_alike(cold);
    TransactionPoints warm(input);
    placed_alike(warm);
}

#if !defined(_WIN32)
// A read-only folder for real, opened by an ordinary user (root writes
// anywhere, so as root the check runs in a child that gives up root).
TEST_F(PointsIndex, AReadOnlyFolderStillWorks) {
    const fs::path folder = tmp / "tylko_do_odczytu";
    fs::create_directory(folder);
    const std::string package = (folder / "1465_transakcje_ceny.gpkg").string();
    write_spatial_package(package, layout());
    const std::string expected = answers_of(package);
    fs::remove(index_beside(package));
    const fs::path user = tmp / "uzytkownik", closed = tmp / "zamkniety";
    fs::create_directory(user);
    fs::create_directory(closed);
    chmod(tmp.path().c_str(), 0755);
    chmod(user.c_str(), 0777);
    chmod(closed.c_str(), 0555);
    chmod(folder.c_str(), 0555);

    // Problems found, as text; empty when all is well.
    const auto check = [&]() -> std::string {
        std::string problems;
        setenv(testkit::USER_DATA_ENV, user.c_str(), 1);
        try {
            if (answers_of(package) != expected) problems += "other answers with a user folder; ";
            if (fs::exists(index_beside(package))) problems += "written beside the package; ";
            const fs::path kept = index_in_user_folder(package);
            if (!fs::is_regular_file(kept)) problems += "no index in the user folder; ";
            setenv(testkit::USER_DATA_ENV, closed.c_str(), 1);
            fs::remove(kept);
            if (answers_of(package) != expected) problems += "other answers without any index; ";
        } catch (const std::exception& e) {
            problems += e.what();
        }
        return problems;
    };
    std::string problems;
    if (geteuid() != 0) {
        problems = check();
    } else {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_ends[0]);
            std::string text = setgid(65534) == 0 && setuid(65534) == 0 ? check() : "setuid";
            if (write(pipe_ends[1], text.data(), text.size()) < 0) _exit(2);
            _exit(0);
        }
        close(pipe_ends[1]);
        char buffer[512];
        for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            problems.append(buffer, static_cast<std::size_t>(n));
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    chmod(folder.c_str(), 0755);
    chmod(closed.c_str(), 0755);
    EXPECT_EQ(problems, "");
    EXPECT_FALSE(fs::exists(index_beside(package)));
}
#endif
