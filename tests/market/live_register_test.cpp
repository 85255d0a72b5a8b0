// Packages stored the way the live register stores them, each beside a clean
// twin that stores the same facts plainly: the figures must be the twin's.

#include "market/analysis.hpp"

#include "cli/split.hpp"
#include "core/classify_and_copy.hpp"
#include "core/fixture.hpp"
#include "core/folders.hpp"
#include "core/split.hpp"
#include "core/sqlite.hpp"
#include "export/export_row.hpp"
#include "export/package.hpp"
#include "export/workbook.hpp"
#include "market/market_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace meridora;
using namespace meridora::market;
using namespace meridora::market::test;

namespace {

class LiveRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_resource_dir(testkit::source_resources());
        xdg_.emplace("XDG_DATA_HOME", (tmp_ / "xdg").c_str());
    }
    void TearDown() override {
        set_resource_dir({});
        xdg_.reset();
    }
    // A package of `comps` in a folder of its own (the split writes beside it).
    std::string package(const std::string& name, const std::vector<Comp>& comps) {
        std::filesystem::create_directories(tmp_ / name);
        std::string path = (tmp_ / name / "1465_transakcje_ceny.gpkg").string();
        write_market_package(path, comps);
        return path;
    }
    AnalysisResult analysis(const std::string& path, const std::string& group,
                            std::vector<std::string> functions = {}) {
        AnalysisRequest r;
        r.input_path = path;
        r.group = group;
        r.from_month = "2017-01";
        r.to_month = "2024-12";
        r.functions = std::move(functions);
        return run_analysis(r);
    }
    // Each transaction's unit price and notes in the analysis.
    static std::map<std::string, std::pair<double, std::string>> by_txid(const AnalysisResult& r) {
        std::map<std::string, std::pair<double, std::string>> out;
        for (const auto& t : r.transactions)
            out[t.txid] = {t.unit_price, notes_text(t.notes)};
        return out;
    }
    // Each transaction's workbook row, with the notes of the control sheet.
    static std::map<std::string, std::pair<txexport::ExportRow, std::string>> workbook(const std::string& path) {
        txexport::GroupedExport e = txexport::build_grouped_transaction_export(path, {});
        std::map<std::string, std::string> notes;
        for (const auto& a : e.audit_rows)
            notes[a.txid] = notes_text(a.notes);
        std::map<std::string, std::pair<txexport::ExportRow, std::string>> out;
        for (auto& [group, rows] : e.rows_by_group)
            for (auto& row : rows) {
                const std::string txid = std::get<std::string>(row.cells[0]);
                out.emplace(txid, std::pair{std::move(row), notes[txid]});
            }
        return out;
    }
    testkit::TempDir tmp_;
    std::optional<testkit::EnvVar> xdg_;
};

Comp flat(std::string txid, std::map<std::string, SqlValue> values) {
    values.emplace("dok_data", std::string("2018-03-05"));
    values.emplace("tran_rodzaj_rynku", std::string("rynekWtorny"));
    values.emplace("lok_funkcja", std::string("lokalMieszkalny"));
    values.emplace("lok_id_lokalu", "146501_1.0001.AR_1.12/3." + txid);
    return Comp{"transakcje_lokale", std::move(txid), std::move(values), std::nullopt};
}

}  // namespace

TEST(VersionKey, OrdersVersionsAsDateTimes) {
    using split_engine::version_key;
    struct Case {
        const char *older, *newer;
    } cases[] = {
        {"2018-01-10T07:21:42", "2018-01-10T07:21:43"},
        {"2018-01-10", "2018-01-10T00:00:01"},
        {"2018-01-10T07:21:42.250", "2018-01-10T07:21:42.5"},
        // As instants: 08:00 at +02:00 is 06:00 in UTC, before 07:00Z, whatever the texts' order.
        {"2018-01-10T08:00:00+02:00", "2018-01-10T07:00:00Z"},
        {"2018-01-10T08:00:00+0200", "2018-01-10 07:00:00"},
        {"2017-12-31T23:59:59-01:00", "2018-01-01T02:00:00+01"},
        {"brak", "1999-01-01"},
    };
    for (const auto& c : cases)
        EXPECT_LT(version_key(c.older), version_key(c.newer)) << c.older << " < " << c.newer;
    for (const char* unreadable : {"", "2018-13-01", "2018-01-10T7:21", "2018-01-10Tx", "2018-01-10 junk"})
        EXPECT_EQ(version_key(unreadable), split_engine::NO_VERSION) << unreadable;
    EXPECT_EQ(version_key(" 2018-01-10T07:21:42Z "), version_key("2018-01-10T08:21:42+01:00"));
}

// One transaction in two versions with another price, and one whose older
// version held a premises that its newest no longer has: only the newest
// describes them, while the split's group packages keep every row.
TEST_F(LiveRegisterTest, OnlyTheNewestVersionDescribesATransaction) {
    auto land = [](std::string txid, std::map<std::string, SqlValue> values) {
        values.emplace("dok_data", std::string("2018-03-05"));
        values.emplace("dzi_sposob_uzyt", std::string("R"));
        values.emplace("dzi_id_dzialki", "146501_1.0001." + txid);
        return Comp{"transakcje_dzialki", std::move(txid), std::move(values), std::nullopt};
    };
    const std::vector<Comp> clean = {
        flat("V", {{"tran_cena_brutto", 500000.0}, {"lok_pow_uzyt", 50.0}, {"dok_data", std::string("2018-03-05")}}),
        land("L", {{"tran_cena_brutto", 90000.0}, {"dzi_pow_ewid", 900.0}}),
    };
    // Older versions first and last, with other prices, dates and items; the
    // newest written as an instant in another zone.
    const std::vector<Comp> live = {
        flat("V", {{"tran_cena_brutto", 600000.0}, {"lok_pow_uzyt", 50.0}, {"dok_data", std::string("2018-01-10")},
                   {"tran_wersja_id", std::string("2018-01-10T07:21:42")}}),
        flat("V", {{"tran_cena_brutto", 500000.0}, {"lok_pow_uzyt", 50.0}, {"dok_data", std::string("2018-03-05")},
                   {"tran_wersja_id", std::string("2018-03-06T07:59:59Z")}}),
        // Later as a text, earlier as an instant (07:30 in UTC).
        flat("V", {{"tran_cena_brutto", 450000.0}, {"lok_pow_uzyt", 60.0}, {"dok_data", std::string("2018-02-01")},
                   {"tran_wersja_id", std::string("2018-03-06T08:30:00+01:00")}}),
        flat("L", {{"tran_cena_brutto", 95000.0}, {"lok_pow_uzyt", 20.0},
                   {"tran_wersja_id", std::string("2018-01-02T10:00:00")}}),
        land("L", {{"tran_cena_brutto", 90000.0}, {"dzi_pow_ewid", 900.0},
                   {"tran_wersja_id", std::string("2018-02-02T10:00:00")}}),
    };
    const std::string twin = package("clean", clean), path = package("live", live);

    for (const char* group : {"lokalowe", "niezabudowane"}) {
        SCOPED_TRACE(group);
        const AnalysisResult a = analysis(twin, group), b = analysis(path, group);
        ASSERT_EQ(b.count, 1);
        EXPECT_EQ(b.transactions[0].date, a.transactions[0].date);
        EXPECT_EQ(b.transactions[0].price, a.transactions[0].price);
        EXPECT_EQ(b.transactions[0].unit_price, a.transactions[0].unit_price);
        EXPECT_EQ(notes_text(b.transactions[0].notes).find("starsze wersje transakcji pominięte"), 0u);
    }
    auto plain = workbook(twin), versions = workbook(path);
    for (const char* txid : {"V", "L"}) {
        SCOPED_TRACE(txid);
        const auto& [row, notes] = versions.at(txid);
        EXPECT_EQ(row.group_key, plain.at(txid).first.group_key);
        for (const char* title : {"Data transakcji", "Cena transakcji brutto [zł]", "Cena 1m2 lokalu [zł]",
                                  "Powierzchnia gruntu łącznie [m2]", "Opis"})
            EXPECT_EQ(row.cell(title), plain.at(txid).first.cell(title)) << title;
        EXPECT_EQ(notes.find("starsze wersje transakcji pominięte"), 0u) << notes;
        EXPECT_EQ(plain.at(txid).second.find("starsze"), std::string::npos);
    }

    // The split classifies as the newest version does, keeps every row and says how many had older ones.
    std::ostringstream summary;
    EXPECT_EQ(meridora::cli::run_split(path, summary), 0);
    EXPECT_NE(summary.str().find(std::string(OLDER_VERSIONS_LINE) + "2\n"), std::string::npos) << summary.str();
    std::ostringstream clean_summary;
    meridora::cli::run_split(twin, clean_summary);
    EXPECT_EQ(clean_summary.str().find(OLDER_VERSIONS_LINE), std::string::npos);
    const SplitResult split = split_gpkg(path);
    std::map<std::string, std::int64_t> rows_kept;
    for (const auto& o : split.outputs) {
        sql::Db db(o.path, sql::Db::Mode::ReadOnly);
        auto st = db.prepare("SELECT (SELECT count(*) FROM transakcje_dzialki) + (SELECT count(*) FROM "
                             "transakcje_lokale)");
        st.step();
        rows_kept[o.group_key] = st.column_int64(0);
        if (o.group_key == "lokalowe") {
            // The statistics take the newest version's price and date, not the highest or the earliest.
            EXPECT_EQ(o.stats.total_price, 500000);
            EXPECT_EQ(o.stats.period_text.substr(0, 10), "2018-03-05") << o.stats.period_text;
        }
        EXPECT_EQ(o.txids.size(), o.group_key == "zabudowane_bez_lokali" ? 0u : 1u) << o.group_key;
    }
    EXPECT_EQ(rows_kept["lokalowe"], 3);       // V in all three versions
    EXPECT_EQ(rows_kept["niezabudowane"], 2);  // L with the premises of its older version
    for (const auto& a : split.audit_rows)
        EXPECT_EQ(notes_text(a.notes), "starsze wersje transakcji pominięte") << a.txid;
}

// Areas and prices stored as Polish texts read as the clean twin's numbers;
// an area no number can be read from is no area, and the analysis says so.
TEST_F(LiveRegisterTest, NumbersStoredAsPolishTextsGiveTheTwinsFigures) {
    const std::vector<Comp> clean = {
        flat("A", {{"tran_cena_brutto", 584700.0}, {"lok_pow_uzyt", 58.47}}),
        flat("B", {{"tran_cena_brutto", 1152252.24}, {"lok_pow_uzyt", 1152.5}}),
    };
    const std::vector<Comp> live = {
        flat("A", {{"tran_cena_brutto", std::string("584 700,00")}, {"lok_pow_uzyt", std::string("58,47")}}),
        flat("B", {{"tran_cena_brutto", std::string("1152252,24")}, {"lok_pow_uzyt", std::string("1\u00a0152,5")}}),
    };
    const std::string twin = package("clean", clean), path = package("live", live);
    const AnalysisResult a = analysis(twin, "lokalowe"), b = analysis(path, "lokalowe");
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.unit_price.median, a.unit_price.median);
    EXPECT_EQ(by_txid(b)["A"].first, 10000);
    auto plain = workbook(twin), texts = workbook(path);
    for (const char* txid : {"A", "B"})
        for (const char* title : {"Powierzchnie użytkowe lokali [m2]", "Powierzchnia lokali łącznie [m2]",
                                  "Cena 1m2 lokalu [zł]"})
            EXPECT_EQ(texts.at(txid).first.cell(title), plain.at(txid).first.cell(title)) << txid << " " << title;

    const std::string unreadable =
        package("unreadable", {flat("A", {{"tran_cena_brutto", 584700.0}, {"lok_pow_uzyt", std::string("58 m2")}})});
    const std::string err = testfix::error_of([&] { analysis(unreadable, "lokalowe"); });
    EXPECT_NE(err.find("brak powierzchni: 1"), std::string::npos) << err;
    EXPECT_EQ(err.find(ANALYSIS_EMPTY_SET_TEXT), std::string::npos) << err;
    EXPECT_EQ(workbook(unreadable).at("A").second, "nieczytelna powierzchnia");
}

// Hectares and square metres in one package, with part-share deals: with
// outlines each value is what its outline says; without, by how it is written.
TEST_F(LiveRegisterTest, MixedAreaUnitsGiveTheFiguresOfATwinInSquareMetres) {
    struct Parcel {
        std::string txid, id;
        double stored, m2;
        std::string share;
        double price;
    };
    const std::vector<Parcel> parcels = {
        {"HA", "1", 0.1234, 1234, "1/1", 246800},         // hectares, four decimals
        {"M2", "2", 1500, 1500, "1/1", 300000},           // square metres
        {"PART", "3", 0.12, 1200, "1/1", 240000},         // a whole parcel...
        {"PART", "4", 0.3, 3000, "1/2", 240000},          // ...and a half share left out of the area
        {"SMALL", "5", 0.5, 5000, "1/1", 100000},         // below 1: hectares
        {"PROP", "6", 0.2, 2000, "1/3", 50000},           // part shares only: the property's ground area
        {"PROP", "7", 0.3, 3000, "2/3", 50000},
    };
    auto comps = [&](bool live, bool outlines) {
        std::vector<Comp> out;
        for (const auto& p : parcels) {
            Comp c{"transakcje_dzialki",
                   p.txid,
                   {{"dok_data", std::string("2019-05-05")},
                    {"tran_cena_brutto", p.price},
                    {"dzi_pow_ewid", live ? p.stored : p.m2},
                    {"nier_udzial", p.share},
                    {"dzi_id_dzialki", "146501_1.0001." + p.id},
                    {"dzi_sposob_uzyt", std::string("R")}},
                   outlines ? std::optional<double>(p.m2 * 1.02) : std::nullopt};
            if (p.txid == "PROP") c.values["nier_pow_gruntu"] = live ? 0.5 : 5000.0;
            out.push_back(std::move(c));
        }
        return out;
    };
    const std::string twin = package("clean", comps(false, false));
    const auto expected = by_txid(analysis(twin, "niezabudowane"));
    EXPECT_EQ(expected.at("PART").first, 200);
    EXPECT_EQ(expected.at("PROP").first, 10);
    for (bool outlines : {true, false}) {
        SCOPED_TRACE(outlines ? "outlines" : "no outlines");
        const std::string path = package(outlines ? "outlines" : "bare", comps(true, outlines));
        const AnalysisResult r = analysis(path, "niezabudowane");
        const auto got = by_txid(r);
        for (const auto& [txid, unit] : expected)
            EXPECT_EQ(got.at(txid).first, unit.first) << txid;
        // Each outline says what the value's form says: nothing worth a note.
        EXPECT_EQ(got.at("HA").second, "");
        if (outlines)
            EXPECT_EQ(r.ground_units.from_map, 5);  // HA, M2, PART's whole parcel, SMALL, PROP's ground area
        else
            EXPECT_EQ(r.ground_units.from_form, 5);
        auto plain = workbook(twin), live = workbook(path);
        for (const char* txid : {"HA", "M2", "PART", "SMALL", "PROP"}) {
            EXPECT_EQ(live.at(txid).first.cell("Cena 1m2 gruntu [zł]"), plain.at(txid).first.cell("Cena 1m2 gruntu [zł]"))
                << txid;
            EXPECT_EQ(live.at(txid).first.cell("Pow. działki [ha]"), plain.at(txid).first.cell("Pow. działki [ha]"))
                << txid;
        }
        EXPECT_EQ(live.at("HA").second, "");
    }
}

// A flat with a garage, one deal price on both rows and each premises' own
// price; a flat with a 1/105 share of an underground garage; a deal with no
// prices of its items.
TEST_F(LiveRegisterTest, DealsOfSeveralPremisesArePricedByWhatTheAreaMeasures) {
    auto item = [](std::string txid, std::string id, std::string function, double area, std::string share,
                   std::optional<double> own) {
        std::map<std::string, SqlValue> v = {{"tran_cena_brutto", 580000.0},
                                             {"lok_pow_uzyt", area},
                                             {"lok_funkcja", function},
                                             {"nier_udzial", share}};
        if (own) v["lok_cena_brutto"] = *own;
        Comp c = flat(std::move(txid), std::move(v));
        c.values["lok_id_lokalu"] = "146501_1.0001.AR_1.12/3." + id;
        return c;
    };
    const std::string path = package(
        "deals", {
                     item("FG", "1", "lokalMieszkalny", 55, "1/1", 550000),
                     item("FG", "2", "garaz", 18, "1/1", 30000),
                     item("SHARE", "3", "lokalMieszkalny", 55, "1/1", std::nullopt),
                     item("SHARE", "4", "garaz", 2100, "1/105", std::nullopt),
                     item("BUNDLE", "5", "lokalMieszkalny", 55, "1/1", std::nullopt),
                     item("BUNDLE", "6", "garaz", 18, "1/1", std::nullopt),
                 });
    // The workbook keeps the deal's price over all its premises, a share by its share.
    auto wb = workbook(path);
    EXPECT_EQ(std::get<double>(wb.at("FG").first.cell("Cena 1m2 lokalu [zł]")), 7945.21);
    EXPECT_EQ(std::get<double>(wb.at("SHARE").first.cell("Cena 1m2 lokalu [zł]")), 7733.33);  // 580 000 / 75
    EXPECT_EQ(std::get<double>(wb.at("SHARE").first.cell("Powierzchnia lokali łącznie [m2]")), 75);
    EXPECT_EQ(std::get<std::string>(wb.at("SHARE").first.cell("Udział")), "1/1\n1/105");
    EXPECT_EQ(wb.at("SHARE").second, "lokal w udziale liczony udziałem");

    const auto all = by_txid(analysis(path, "lokalowe"));
    EXPECT_EQ(all.at("FG").first, 7945.21);  // 580 000 of own prices over 73 m²
    EXPECT_EQ(all.at("SHARE").first, 7733.33);
    EXPECT_EQ(all.at("BUNDLE").first, 7945.21);

    const AnalysisResult dwellings = analysis(path, "lokalowe", {"lokalMieszkalny"});
    const auto flats = by_txid(dwellings);
    EXPECT_EQ(flats.at("FG").first, 10000);  // the flat's own 550 000 over its 55 m²
    EXPECT_EQ(flats.at("FG").second, "cena 1 m² z cen składników");
    EXPECT_EQ(flats.count("BUNDLE"), 0u);
    EXPECT_EQ(flats.count("SHARE"), 0u);  // the share's deal has no price of the flat alone either
    EXPECT_EQ(dwellings.excluded.bundles, 2);
    EXPECT_EQ(dwellings.excluded.no_unit_price, 2);

    const std::string bundles = package("bundles", {item("BUNDLE", "5", "lokalMieszkalny", 55, "1/1", std::nullopt),
                                                    item("BUNDLE", "6", "garaz", 18, "1/1", std::nullopt)});
    const std::string err = testfix::error_of([&] { analysis(bundles, "lokalowe", {"lokalMieszkalny"}); });
    EXPECT_NE(err.find("pakiet bez cen składników: 1"), std::string::npos) << err;
}

// Own prices copied from the deal's price on every row are no prices of the
// items; a parcel sold in a part share takes its own price out of a land deal.
TEST_F(LiveRegisterTest, OwnPricesCountOnlyWhereTheDealHoldsThem) {
    auto premises = [](std::string id, std::string function, double own) {
        Comp c = flat("COPIES", {{"tran_cena_brutto", 580000.0}, {"lok_pow_uzyt", 50.0}, {"lok_funkcja", function},
                                 {"lok_cena_brutto", own}});
        c.values["lok_id_lokalu"] = "146501_1.0001.AR_1.12/3." + id;
        return c;
    };
    auto parcel = [](std::string id, double area, std::string share, double own) {
        return Comp{"transakcje_dzialki",
                    "LAND",
                    {{"dok_data", std::string("2019-05-05")},
                     {"tran_cena_brutto", 240000.0},
                     {"dzi_pow_ewid", area},
                     {"nier_udzial", share},
                     {"dzi_cena_brutto", own},
                     {"dzi_id_dzialki", "146501_1.0001." + id},
                     {"dzi_sposob_uzyt", std::string("R")}},
                    std::nullopt};
    };
    const std::string path = package("own", {premises("1", "lokalMieszkalny", 580000), premises("2", "garaz", 580000),
                                             parcel("1", 1200, "1/1", 200000), parcel("2", 3000, "1/2", 40000)});
    const std::string err = testfix::error_of([&] { analysis(path, "lokalowe", {"lokalMieszkalny"}); });
    EXPECT_NE(err.find("pakiet bez cen składników: 1"), std::string::npos) << err;
    const auto land = by_txid(analysis(path, "niezabudowane"));
    EXPECT_EQ(land.at("LAND").first, 166.67);  // 200 000 of the whole parcel over its 1 200 m²
    EXPECT_EQ(land.at("LAND").second, "cena 1 m² z cen składników");
}
