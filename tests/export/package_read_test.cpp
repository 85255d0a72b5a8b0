// The package reader, read whole and for one group: a group's read must show
// each of the group's transactions exactly as the whole read does, on packages
// with older versions, rows of one transaction far apart (in other stretches of
// row numbers), duplicated rows, rows without identifiers or with empty ones, dates on only some
// rows and a write-ahead log. The whole read's transaction numbers and dates
// are held against what the package's rows say, worked out here on their own.

#include "core/classify_and_copy.hpp"
#include "core/folders.hpp"
#include "core/groups.hpp"
#include "core/sqlite.hpp"
#include "core/tx_values.hpp"
#include "export/package.hpp"
#include "gpkggen/gpkggen.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace meridora;
using txexport::Col;
using txexport::PackageData;

namespace {

// A value as text, the kind included: two rows agree when every column's text does.
std::string stored_text(const txexport::Value& v) {
    std::ostringstream out;
    out.precision(17);
    if (auto* i = std::get_if<std::int64_t>(&v)) out << "i" << *i;
    else if (auto* d = std::get_if<double>(&v)) out << "d" << *d;
    else if (auto* s = std::get_if<std::string_view>(&v)) out << "t" << *s;
    else if (auto* b = std::get_if<txexport::Blob>(&v)) out << "b" << b->bytes.size();
    else if (auto* a = std::get_if<txexport::MeasuredArea>(&v))
        out << "a" << (a->area ? *a->area : -1.0) << a->error << a->repaired;
    return out.str();
}

std::string row_text(const txexport::Row& row) {
    std::string out;
    for (std::size_t c = 0; c < txexport::COLUMN_COUNT; ++c)
        out += stored_text(row.get(static_cast<Col>(c))) + "|";
    return out;
}

// What a reader's user sees of one transaction.
struct Seen {
    std::uint8_t group = 0;
    std::array<std::int64_t, 3> counts{};
    std::uint16_t notes = 0;
    std::string date;
    std::uint8_t date_note = 0;
    std::array<std::vector<std::string>, 3> rows;
    bool operator==(const Seen&) const = default;
};

std::map<std::string, Seen> seen_of(const PackageData& d, std::optional<std::uint8_t> group) {
    std::map<std::string, Seen> out;
    for (std::uint32_t tx = 0; tx < d.cp.txids.size(); ++tx) {
        if (group && d.cp.group[tx] != *group) continue;
        Seen s{d.cp.group[tx], d.cp.counts[tx], d.notes_of(tx).bits(), d.date_text(tx), d.date_notes[tx], {}};
        const txexport::TxRows rows = d.rows_of(tx);
        for (const auto& r : rows.dzialki) s.rows[0].push_back(row_text(r));
        for (const auto& r : rows.budynki) s.rows[1].push_back(row_text(r));
        for (const auto& r : rows.lokale) s.rows[2].push_back(row_text(r));
        out.emplace(std::string(d.cp.txids[tx]), std::move(s));
    }
    return out;
}

std::vector<std::string> ordered(const PackageData& d, std::uint8_t group) {
    std::vector<std::string> out;
    for (std::uint32_t tx : d.order)
        if (d.cp.group[tx] == group) out.emplace_back(d.cp.txids[tx]);
    return out;
}

// One row as the package holds it, in table then stored order.
struct StoredRow {
    std::size_t table;
    std::string txid;
    std::int64_t version;
    std::optional<std::string> date;  // a text deed date
};

std::vector<StoredRow> stored_rows(const std::string& path) {
    sql::Db db(path, sql::Db::Mode::ReadOnly);
    std::vector<StoredRow> out;
    for (std::size_t t = 0; t < 3; ++t) {
        const std::string table(TRANSACTION_TABLES[t]);
        if (!table_exists(db, table)) continue;
        auto st = db.prepare("SELECT " + txid_sql(table) + ", tran_wersja_id, dok_data, typeof(dok_data) FROM " +
                             table + " ORDER BY rowid");
        while (st.step()) {
            if (st.is_null(0)) continue;
            StoredRow r{t, st.column_text(0), split_engine::NO_VERSION, std::nullopt};
            if (!st.is_null(1)) r.version = split_engine::version_key(st.column_text(1));
            if (st.column_text(3) == "text") r.date = st.column_text(2);
            out.push_back(std::move(r));
        }
    }
    return out;
}

class PackageReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_resource_dir(testkit::source_resources());
        xdg_.emplace(testkit::USER_DATA_ENV, (tmp_ / "xdg").c_str());
    }
    void TearDown() override {
        xdg_.reset();
        set_resource_dir({});
    }

    // A generated package with the awkward rows real packages have, added by hand.
    // `newer_parcel`: also a premises deal whose newest version, far from its other rows, has a
    // built-up parcel and no premises: a deal of the land groups, though its premises come first.
    std::string awkward_package(const std::string& name, bool live, bool newer_parcel = false) {
        const std::string path = (tmp_ / name).string();
        gpkggen::Options o;
        o.transactions = 160;
        o.seed = 11;
        o.county_code = "1465";
        if (live) {
            o.live_register = true;
            o.dates = gpkggen::Options::Dates::register_utc;
        }
        gpkggen::generate_package(path, o);
        sql::Db db(path, sql::Db::Mode::ReadWrite);
        {
            // The spatial index's triggers call functions only a spatial extension has.
            std::vector<std::string> triggers;
            auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger'");
            while (st.step()) triggers.push_back(st.column_text(0));
            for (const auto& t : triggers) db.exec("DROP TRIGGER " + sql::quote_ident(t));
        }
        auto copy_row = [&](const std::string& table, const std::string& where, std::int64_t fid) {
            std::string cols;
            auto st = db.prepare("SELECT name FROM pragma_table_info(?) WHERE name <> 'fid'");
            st.bind(1, table);
            while (st.step()) cols += (cols.empty() ? "" : ", ") + st.column_text(0);
            db.exec("INSERT INTO " + table + " (fid, " + cols + ") SELECT " + std::to_string(fid) + ", " + cols +
                    " FROM " + table + " WHERE " + where + " LIMIT 1");
        };
        const std::string premises_tx = "tran_lokalny_id_iip IN (SELECT tran_lokalny_id_iip FROM transakcje_lokale)";
        // Far apart, in stretches of row numbers of their own: a parcel and a building of premises
        // deals, a duplicated premises row and a parcel of an unbuilt-land deal.
        copy_row("transakcje_dzialki", premises_tx, 900001);
        copy_row("transakcje_budynki", premises_tx, 700001);
        copy_row("transakcje_lokale", "fid = (SELECT min(fid) FROM transakcje_lokale)", 800001);
        copy_row("transakcje_dzialki",
                 "tran_lokalny_id_iip NOT IN (SELECT tran_lokalny_id_iip FROM transakcje_lokale WHERE "
                 "tran_lokalny_id_iip IS NOT NULL UNION SELECT tran_lokalny_id_iip FROM transakcje_budynki WHERE "
                 "tran_lokalny_id_iip IS NOT NULL)",
                 950001);
        if (newer_parcel) {
            copy_row("transakcje_dzialki",
                     "tran_lokalny_id_iip IN (SELECT tran_lokalny_id_iip FROM transakcje_lokale WHERE fid "
                     "BETWEEN 50 AND 60) AND tran_lokalny_id_iip NOT IN (SELECT tran_lokalny_id_iip FROM "
                     "transakcje_dzialki WHERE fid = 900001)",
                     990001);
            db.exec("UPDATE transakcje_dzialki SET tran_wersja_id = '2999-12-31T00:00:00', "
                    "dzi_sposob_uzyt = 'tereny mieszkaniowe zabudowane' WHERE fid = 990001");
        }
        // An empty identifier, on rows followed by other deals' rows.
        db.exec("UPDATE transakcje_lokale SET tran_lokalny_id_iip = '' WHERE fid IN (11, 12)");
        db.exec("UPDATE transakcje_dzialki SET tran_lokalny_id_iip = '' WHERE fid = 30");
        // Without identifier (the gid stands in), and without either (belongs to nothing).
        db.exec("UPDATE transakcje_lokale SET tran_lokalny_id_iip = NULL WHERE fid IN (3, 4)");
        db.exec("UPDATE transakcje_dzialki SET tran_lokalny_id_iip = NULL, gid = NULL WHERE fid = 5");
        // Dates on only some rows: the first row of several deals has none, or an unreadable one,
        // or one that is not text.
        db.exec("UPDATE transakcje_dzialki SET dok_data = NULL WHERE fid IN (1, 10, 20)");
        db.exec("UPDATE transakcje_lokale SET dok_data = 'brak' WHERE fid IN (7, 8)");
        db.exec("UPDATE transakcje_lokale SET dok_data = 20240101 WHERE fid = 9");
        db.exec("UPDATE transakcje_budynki SET dok_data = '1899-01-01' WHERE fid = 2");
        // Deals of parcels only whose rows far apart say another land group than the rest:
        // a built-up deal with a far parcel of farmland, an undeveloped deal made built-up by a
        // far parcel, and an undeveloped deal whose newest version lies far apart, one run with
        // an older version's built-up parcel.
        const std::string built = split_engine::built_use_sql();
        auto parcels_only = [&](const std::string& having) {
            auto st = db.prepare(
                "SELECT tran_lokalny_id_iip FROM transakcje_dzialki WHERE tran_lokalny_id_iip <> '' AND "
                "tran_lokalny_id_iip NOT IN (SELECT tran_lokalny_id_iip FROM transakcje_lokale WHERE "
                "tran_lokalny_id_iip IS NOT NULL UNION SELECT tran_lokalny_id_iip FROM transakcje_budynki WHERE "
                "tran_lokalny_id_iip IS NOT NULL) GROUP BY tran_lokalny_id_iip HAVING count(*) > 1 AND " +
                having + " ORDER BY tran_lokalny_id_iip LIMIT 3");
            std::vector<std::string> out;
            while (st.step()) out.push_back(st.column_text(0));
            EXPECT_EQ(out.size(), 3u) << having;
            out.resize(3);
            return out;
        };
        const auto built_up = parcels_only("min(" + built + ") = 1");
        const auto undeveloped = parcels_only("max(" + built + ") = 0");
        const auto is = [](const std::string& txid) { return "tran_lokalny_id_iip = " + sql::quote_literal(txid); };
        copy_row("transakcje_dzialki", is(built_up[0]), 960001);
        db.exec("UPDATE transakcje_dzialki SET dzi_sposob_uzyt = 'grunty orne' WHERE fid = 960001");
        copy_row("transakcje_dzialki", is(undeveloped[0]), 970001);
        db.exec("UPDATE transakcje_dzialki SET dzi_sposob_uzyt = 'inneTerenyZabudowane' WHERE fid = 970001");
        copy_row("transakcje_dzialki", is(undeveloped[1]), 980001);
        copy_row("transakcje_dzialki", is(undeveloped[1]), 980002);
        db.exec("UPDATE transakcje_dzialki SET dzi_sposob_uzyt = 'inneTerenyZabudowane', "
                "tran_wersja_id = '1990-01-01T00:00:00Z' WHERE fid = 980001");
        db.exec("UPDATE transakcje_dzialki SET tran_wersja_id = '2100-01-01T00:00:00Z', dok_data = '2024-02-03' "
                "WHERE fid = 980002");
        return path;
    }

    testkit::TempDir tmp_;
    std::optional<testkit::EnvVar> xdg_;
};

// The whole read: transactions numbered in the order their rows come (table then
// stored order), each dated by its first row of the newest version with a readable date.
void expect_whole_read_follows_the_rows(const PackageData& whole, const std::vector<StoredRow>& rows) {
    std::vector<std::string> met;
    std::set<std::string> seen;
    std::map<std::string, std::int64_t> newest;
    for (const auto& r : rows) {
        if (seen.insert(r.txid).second) met.push_back(r.txid);
        auto [it, added] = newest.emplace(r.txid, r.version);
        if (!added) it->second = std::max(it->second, r.version);
    }
    ASSERT_EQ(std::vector<std::string>(whole.cp.txids.begin(), whole.cp.txids.end()), met);
    std::vector<std::string> by_bytes = met, in_order;
    std::sort(by_bytes.begin(), by_bytes.end());
    for (std::uint32_t tx : whole.order) in_order.emplace_back(whole.cp.txids[tx]);
    EXPECT_EQ(in_order, by_bytes);
    const DateLimits limits;
    std::map<std::string, std::pair<std::string, std::uint8_t>> dated;  // date, notes
    std::set<std::string> done;
    for (const auto& r : rows) {
        if (done.count(r.txid) || r.version != newest[r.txid] || !r.date) continue;
        const DeedDate deed = transaction_date(*r.date, limits);
        dated[r.txid].second |= date_note(deed);
        if (!deed.date) continue;
        dated[r.txid].first = *deed.date;
        done.insert(r.txid);
    }
    for (std::uint32_t tx = 0; tx < whole.cp.txids.size(); ++tx) {
        const std::string id(whole.cp.txids[tx]);
        SCOPED_TRACE(id);
        EXPECT_EQ(whole.cp.index.find(id), tx);
        EXPECT_EQ(whole.date_text(tx), dated[id].first);
        EXPECT_EQ(whole.date_notes[tx], dated[id].second);
    }
}

TEST_F(PackageReadTest, AGroupReadShowsItsTransactionsAsTheWholeReadDoes) {
    const std::string plain = awkward_package("plain.gpkg", false), live = awkward_package("live.gpkg", true);
    // Without buildings, built-up land is told by the parcels' land use alone.
    const std::string no_buildings = awkward_package("no_buildings.gpkg", true);
    sql::Db(no_buildings, sql::Db::Mode::ReadWrite).exec("DROP TABLE transakcje_budynki");
    for (const std::string& path : {plain, live, no_buildings}) {
        SCOPED_TRACE(path);
        const std::vector<StoredRow> rows = stored_rows(path);
        const PackageData whole = txexport::read_package(path);
        expect_whole_read_follows_the_rows(whole, rows);
        std::set<std::string> premises;
        for (const auto& r : rows)
            if (r.table == 2) premises.insert(r.txid);
        for (std::uint8_t g = 0; g < 3; ++g) {
            SCOPED_TRACE(int(g));
            txexport::ReadOptions only;
            only.group = g;
            const PackageData part = txexport::read_package(path, {}, {}, only);
            const auto expected = seen_of(whole, g);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(seen_of(part, g), expected);
            EXPECT_EQ(ordered(part, g), ordered(whole, g));
            // A group read's order holds its group's transactions only.
            for (std::uint32_t tx : part.order) EXPECT_EQ(part.cp.group[tx], g) << part.cp.txids[tx];
            EXPECT_EQ(part.values_in_m2, whole.values_in_m2);
            for (std::uint32_t tx = 0; tx < part.cp.txids.size(); ++tx)
                EXPECT_EQ(part.cp.index.find(part.cp.txids[tx]), tx);
            if (g != 2) continue;
            // The premises read holds exactly the premises deals, numbered as their rows come.
            std::vector<std::string> met;
            std::set<std::string> seen;
            for (const auto& r : rows)
                if (premises.count(r.txid) && seen.insert(r.txid).second) met.push_back(r.txid);
            EXPECT_EQ(std::vector<std::string>(part.cp.txids.begin(), part.cp.txids.end()), met);
        }
    }
}

// The premises read takes a listed deal's parcels and buildings as the list's, whatever their
// version: one whose newest version has no premises is still left out of the group.
TEST_F(PackageReadTest, APremisesReadLeavesOutADealWithPremisesOnlyInAnOlderVersion) {
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live);
        const std::string path = awkward_package(live ? "live.gpkg" : "plain.gpkg", live, true);
        const PackageData whole = txexport::read_package(path);
        txexport::ReadOptions only;
        only.group = 2;
        const PackageData part = txexport::read_package(path, {}, {}, only);
        std::set<std::string> premises;
        for (const auto& r : stored_rows(path))
            if (r.table == 2) premises.insert(r.txid);
        const auto moved = std::find_if(premises.begin(), premises.end(), [&](const std::string& id) {
            const auto tx = whole.cp.index.find(id);
            return tx && whole.cp.group[*tx] == 1;
        });
        ASSERT_NE(moved, premises.end());
        const auto seen = seen_of(part, 2);
        EXPECT_EQ(seen.count(*moved), 0u);
        EXPECT_EQ(seen, seen_of(whole, 2));
        EXPECT_EQ(ordered(part, 2), ordered(whole, 2));
        // Nor is it in the read's order, which holds the group's transactions only.
        for (std::uint32_t tx : part.order) EXPECT_EQ(part.cp.group[tx], 2) << part.cp.txids[tx];
    }
}

// With a write-ahead log the package is read on one connection, by the same rules, rows read
// again included.
TEST_F(PackageReadTest, AGroupReadOfAPackageWithAWriteAheadLogShowsWhatTheWholeReadShows) {
    const std::string path = awkward_package("wal.gpkg", true);
    sql::Db writer(path, sql::Db::Mode::ReadWrite);
    writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                "UPDATE transakcje_lokale SET tran_cena_brutto = tran_cena_brutto + 1 WHERE fid = 1;"
                "UPDATE transakcje_dzialki SET dok_data = NULL WHERE fid = 2;"
                // Rows a land group's read sets aside and reads again.
                "UPDATE transakcje_dzialki SET tran_cena_brutto = 12345 WHERE fid IN (960001, 980002)");
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);
    const PackageData whole = txexport::read_package(path);
    expect_whole_read_follows_the_rows(whole, stored_rows(path));
    for (std::uint8_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(int(g));
        txexport::ReadOptions only;
        only.group = g;
        const PackageData part = txexport::read_package(path, {}, {}, only);
        EXPECT_EQ(seen_of(part, g), seen_of(whole, g));
        EXPECT_EQ(ordered(part, g), ordered(whole, g));
    }
}

}  // namespace
