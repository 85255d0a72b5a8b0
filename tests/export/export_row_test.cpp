/*
 * Checks the finished export row of one transaction: which columns the groups have and what lands
 * in their cells. A test fills the parcel, building and premises rows of a TxRows, passes them to
 * build_transaction_export_row with small tables of gmina and obręb names, and reads the cells
 * back by position or by column title. The tests also pin down which source an area comes from,
 * how totals and unit prices are rounded, and how unreadable prices and damaged outlines are
 * treated, the latter together with geometry_note over the same rows.
 */
#include "export/export_row.hpp"

#include "export/geometry.hpp"
#include "test_rows.hpp"
#include "wkb_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace meridora;
using namespace meridora::txexport;
using namespace meridora::txexport::test;

namespace {

// What a geometry reading adds to a transaction's notes, as the outputs write it.
std::string note_text(const GeometryNote& note) {
    // A fresh TxNotes holds nothing but what this one reading adds, so a clean geometry gives an
    // empty text.
    TxNotes notes;
    note.add_to(notes);
    return notes_text(notes);
}

// The part of an id before its first dot finds the gmina name, whether the id belongs to a parcel
// or, as in the premises test, to a building or its premises.
const GminaTable GMINY = {{"020101_1", "Bolesławiec"}, {"146501_8", "Warszawa"}};
// An obręb that is not in this map is written as Obręb with its number, such as Obręb 0001 in the
// unbuilt land row; 146501_8.0101 gets its name.
const places::ObrebMap OBREBY = {{"146501_8.0101", "Mokotów 1"}};

// One closed ring of five points, the last repeating the first. Its area is w times h, so
// rect(80.4, 1) measures 80.4.
std::string rect(double w, double h) {
    return gpkg(Wkb().polygon({{{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}}}).bytes());
}

// Wraps a literal as a text cell. An empty text is not the same as Cell{}: a text column without
// lines expects the former, a number that does not exist the latter.
Cell text(const char* s) {
    return std::string(s);
}

TEST(GroupColumns, SizesAndShape) {
    EXPECT_EQ(group_columns("niezabudowane").size(), 22u);
    EXPECT_EQ(group_columns("zabudowane_bez_lokali").size(), 30u);
    EXPECT_EQ(group_columns("lokalowe").size(), 39u);
    for (const auto& [key, titles] : GROUP_XLSX_COLUMNS) {
        // The first twenty titles must be the same, in the same order, in each group of the table;
        // the groups differ from index 20 on.
        for (size_t i = 0; i < 20; ++i)
            EXPECT_EQ(titles[i], group_columns("lokalowe")[i]) << key;
    }
    EXPECT_EQ(group_columns("niezabudowane")[20], "Powierzchnia gruntu łącznie [m2]");
    EXPECT_EQ(group_columns("niezabudowane")[21], "Cena 1m2 gruntu [zł]");
    // The six building columns sit at 20 to 25 and push the ground total from index 20, where
    // unbuilt land has it, to 26.
    EXPECT_EQ(group_columns("zabudowane_bez_lokali")[26], "Powierzchnia gruntu łącznie [m2]");
    EXPECT_EQ(group_columns("zabudowane_bez_lokali")[29], "Cena 1m2 pow. budynku [zł]");
    EXPECT_EQ(group_columns("lokalowe")[29], "Liczba izb");
    EXPECT_EQ(group_columns("lokalowe")[38], "Cena 1m2 lokalu [zł]");
    // An unknown group is refused with an exception, so a mistyped key cannot pass as a group
    // without columns.
    EXPECT_THROW(group_columns("kontrola"), std::invalid_argument);
}

TEST(ExportRow, UnbuiltLandRowCellByCell) {
    RowMaker m;
    TxRows rows;
    // Date, price and parties stand on the first row only, which is enough for the whole
    // transaction. The second row has no share of its own, but as a repeat it is dropped and
    // leaves no gap in the share column.
    rows.dzialki = m.rows({
        {{Col::dok_data, "2021-05-04 00:00:00"},
         {Col::tran_cena_brutto, "300000"},
         {Col::tran_vat, "zwolniona"},
         {Col::tran_rodzaj_trans, "umowaSprzedazy"},
         {Col::tran_rodzaj_rynku, "wtorny"},
         {Col::tran_sprzedajacy, "osobaFizyczna"},
         {Col::tran_kupujacy, "osobaPrawna"},
         {Col::nier_prawo, "wlasnosc"},
         {Col::nier_udzial, " 1/2 "},
         {Col::dzi_id_dzialki, "020101_1.0001.12/3"},
         {Col::dzi_nr_dzialki, "12/3"},
         {Col::dzi_pow_ewid, 0.0617},
         {Col::dzi_przezn_wmpzp, "MN;U"},
         {Col::dzi_sposob_uzyt, "gruntyOrne"},
         {Col::dzi_adres, "MSC:Nowa Wieś"}},
        // The same parcel again: shown and counted once.
        {{Col::dzi_id_dzialki, "020101_1.0001.12/3"},
         {Col::dzi_nr_dzialki, "12/3"},
         {Col::dzi_pow_ewid, 0.0617}},
        {{Col::dzi_id_dzialki, "020101_1.0002.7"},
         {Col::dzi_nr_dzialki, "7"},
         {Col::dzi_pow_ewid, 0.0617},
         {Col::nier_udzial, "1/2"},
         {Col::dzi_sposob_uzyt, "gruntyOrne"},
         {Col::dzi_adres, "MSC:Nowa Wieś"}},
    });
    ExportRow row = build_transaction_export_row("TX-1", rows, "niezabudowane", GMINY, OBREBY, false);
    // Areas and shares keep a line per parcel, so 0,0617 and 1/2 appear twice although they are
    // equal, while the use and the address appear once. The address column keeps the stored MSC:
    // form; the description relabels it.
    const std::vector<Cell> expected = {
        text("TX-1"), text("2021-05-04"), 300000.0, text("Zwolniona"), text("Umowa Sprzedazy"),
        text("Wtorny"), text("Osoba Fizyczna"), text("Osoba Prawna"), text("Wlasnosc"), text("1/2"),
        text("Bolesławiec"), text("Obręb 0001\nObręb 0002"), text("020101_1.0001.12/3\n020101_1.0002.7"),
        text("12/3\n7"), text("0,0617\n0,0617"), text("1/2\n1/2"), text("MN\nU"),
        text("Miejscowość: Nowa Wieś | Grunty Orne"), text("Grunty Orne"), text("MSC:Nowa Wieś"),
        // Both parcels hold a half share only: the ground area falls back to nothing.
        Cell{}, Cell{}};
    // ASSERT ends the test here if the row has another size, before the loop could read past its
    // end.
    ASSERT_EQ(row.cells.size(), 22u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(row.cells[i], expected[i]) << group_columns("niezabudowane")[i];
}

TEST(ExportRow, GroundTotalAndUnitPrices) {
    struct Case {
        Value price;
        Value area;
        Cell ground;
        Cell unit;
    };
    // 300000 over the unrounded 1234.56 gives 243.0, where the shown total of 1235 would give
    // 242.91, so the total must not be rounded first. A missing or blank price counts as 0 and
    // gives a unit price of 0.0. An area of 0 is shown as 0.0 but leaves the unit price empty, as
    // nothing can be divided by it.
    const Case cases[] = {
        {std::int64_t{300000}, 1234.56, 1235.0, 243.0},
        {std::int64_t{0}, 1234.56, 1235.0, 0.0},
        {Value{}, 1500.0, 1500.0, 0.0},
        {std::string_view("  "), 1500.0, 1500.0, 0.0},
        {std::int64_t{1000}, 0.0, 0.0, Cell{}},
        {std::int64_t{1000}, Value{}, Cell{}, Cell{}},
        {std::int64_t{100}, 1234.5, 1234.0, 0.08},  // tie to even; unit price from the unrounded area
    };
    for (const auto& c : cases) {
        RowMaker m;
        TxRows rows;
        rows.dzialki = m.rows({{{Col::tran_cena_brutto, c.price}, {Col::dzi_pow_ewid, c.area}}});
        ExportRow row = build_transaction_export_row("T", rows, "niezabudowane", GMINY, OBREBY, true);
        // The table gives prices as integers, blank text or nothing, so whatever is not an integer
        // is expected as 0.0. A case with a real or a filled text as its price would need this
        // expectation changed.
        EXPECT_EQ(
            row.cell("Cena transakcji brutto [zł]"),
            Cell(std::get_if<std::int64_t>(&c.price) ? static_cast<double>(std::get<std::int64_t>(c.price))
                                                     : 0.0));
        EXPECT_EQ(row.cell("Powierzchnia gruntu łącznie [m2]"), c.ground);
        EXPECT_EQ(row.cell("Cena 1m2 gruntu [zł]"), c.unit);
    }
}

// A price is read as the statistics read it: Polish notation is a number,
// anything else unreadable fails with the split's message.
TEST(ExportRow, PriceTextsAreReadOrRefused) {
    RowMaker m;
    TxRows rows;
    rows.dzialki = m.rows({{{Col::tran_cena_brutto, std::string_view("1 152 252,24")}}});
    EXPECT_EQ(build_transaction_export_row("T", rows, "niezabudowane", GMINY, OBREBY, true)
                  .cell("Cena transakcji brutto [zł]"),
              Cell(1152252.24));
    rows.dzialki = m.rows({{{Col::tran_cena_brutto, std::string_view("brak")}}});
    // The message itself is checked, which EXPECT_THROW would not allow; ADD_FAILURE covers the
    // case that no exception comes. Blank text counts as a price of 0, but a word is refused and
    // the message repeats it.
    try {
        build_transaction_export_row("T", rows, "niezabudowane", GMINY, OBREBY, true);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Nieprawidłowa wartość ceny transakcji: brak");
    }
}

TEST(ExportRow, BuildingAreaFromMapWhenUsableAreaIsZero) {
    RowMaker m;
    TxRows rows;
    rows.dzialki = m.rows({{{Col::tran_cena_brutto, 250000.0}, {Col::dzi_sposob_uzyt, "zabudowane"}}});
    std::string a = rect(80.4, 1), b = rect(19.6, 1);
    // WKB type 2 is a line string, here with 0 points. It has no area to measure, so B3 is listed
    // among the ids but adds nothing to the map areas.
    std::string line = gpkg(Wkb().order().u32(2).u32(0).bytes());
    // The repeat of B1 carries a usable area of 55. If it were not dropped, the usable total would
    // no longer be 0 and the map areas would not be used.
    rows.budynki = m.rows({
        {{Col::bud_id_budynku, "B1"}, {Col::bud_pow_uzyt, 0.0}, {Col::geometry, Blob{a}}},
        {{Col::bud_id_budynku, "B2"}, {Col::bud_pow_uzyt, std::int64_t{0}}, {Col::geometry, Blob{b}}},
        {{Col::bud_id_budynku, "B3"}, {Col::geometry, Blob{line}}},  // not a polygon: no line
        {{Col::bud_id_budynku, "B1"}, {Col::bud_pow_uzyt, 55.0}},    // a repeat of B1: dropped
    });
    ExportRow row = build_transaction_export_row("T", rows, "zabudowane_bez_lokali", GMINY, OBREBY, true);
    ASSERT_EQ(row.cells.size(), 30u);
    EXPECT_EQ(row.cell("Id budynków"), text("B1\nB2\nB3"));
    EXPECT_EQ(row.cell("Powierzchnie użytkowe budynków [m2]"), text("0,00\n0,00"));
    EXPECT_EQ(row.cell("Pow. zab. bud. z mapy [m2]"), text("80,40\n19,60"));
    // The usable areas add up to 0, so the total comes from the outlines: 80.4 + 19.6 = 100.0. The
    // price of 250000 over it gives the 2500 below.
    EXPECT_EQ(row.cell("Powierzchnia budynków łącznie [m2]"), Cell(100.0));
    EXPECT_EQ(row.cell("Cena 1m2 pow. budynku [zł]"), Cell(2500.0));
    EXPECT_EQ(row.cell("Id lokali"), Cell{});  // not a column of this group

    // Measured outlines (as the package reader keeps them) behave like their blobs.
    TxRows measured;
    // B1 has both a usable area and an outline, so it shows which of the two the total takes. B2
    // has an empty MeasuredArea and therefore no line among the map areas.
    measured.budynki = m.rows({{{Col::bud_id_budynku, "B1"},
                                {Col::bud_pow_uzyt, "120.55"},
                                {Col::geometry, MeasuredArea{30.0, {}}}},
                               {{Col::bud_id_budynku, "B2"}, {Col::geometry, MeasuredArea{}}}});
    ExportRow r2 = build_transaction_export_row("T", measured, "zabudowane_bez_lokali", GMINY, OBREBY, true);
    EXPECT_EQ(r2.cell("Pow. zab. bud. z mapy [m2]"), text("30,00"));
    // The usable area wins; 120.55 is stored just below the tie, so one decimal gives 120.5.
    EXPECT_EQ(r2.cell("Powierzchnia budynków łącznie [m2]"), Cell(120.5));
    // No row holds a price, so it counts as 0; with an area to divide by, the unit price is 0.0
    // and not empty.
    EXPECT_EQ(r2.cell("Cena 1m2 pow. budynku [zł]"), Cell(0.0));
}

TEST(ExportRow, BuiltGroupWithoutBuildingsHasEmptyBuildingCells) {
    RowMaker m;
    TxRows rows;
    rows.dzialki = m.rows({{{Col::tran_cena_brutto, 1000.0}, {Col::dzi_pow_ewid, std::int64_t{500}}}});
    ExportRow row = build_transaction_export_row("T", rows, "zabudowane_bez_lokali", GMINY, OBREBY, true);
    // Without building rows the text columns hold an empty text, whereas the total and its unit
    // price below are empty cells: no area was found, which is not the same as an area of 0.
    for (const char* t :
         {"Id budynków", "Numery budynków", "Rodzaj budynków", "Powierzchnie użytkowe budynków [m2]",
          "Pow. zab. bud. z mapy [m2]", "Adresy budynków"})
        EXPECT_EQ(row.cell(t), text("")) << t;
    EXPECT_EQ(row.cell("Powierzchnia budynków łącznie [m2]"), Cell{});
    EXPECT_EQ(row.cell("Cena 1m2 pow. budynku [zł]"), Cell{});
    EXPECT_EQ(row.cell("Powierzchnia gruntu łącznie [m2]"), Cell(500.0));
    // 500 is a whole number and so square metres; this column shows hectares with four places, 500
    // / 10000 = 0,0500.
    EXPECT_EQ(row.cell("Pow. działki [ha]"), text("0,0500"));
}

TEST(ExportRow, PremisesRowCellByCell) {
    RowMaker m;
    TxRows rows;
    // There are no parcel rows here, so the date has to be found on the building and the price on
    // the first premises. Looking through the parcels alone would leave both empty.
    rows.budynki = m.rows({{{Col::bud_id_budynku, "146501_8.0101.55_BUD"},
                            {Col::bud_rodzaj, "budynekMieszkalny"},
                            {Col::dok_data, "2023-01-10"}}});
    rows.lokale = m.rows({
        {{Col::tran_cena_brutto, std::int64_t{640000}},
         {Col::lok_id_lokalu, "146501_8.0101.55_BUD.3_LOK"},
         {Col::lok_nr_lokalu, "3"},
         {Col::lok_funkcja, "lokalMieszkalny"},
         {Col::lok_liczba_izb, std::int64_t{0}},
         {Col::lok_pow_uzyt, 52.5},
         {Col::lok_pow_przyn, "3.25"},
         {Col::lok_adres, "UL:Puławska;NR_PORZ:1"},
         {Col::nier_pow_gruntu, 0.0812},
         {Col::nier_udzial, 0.25}},
        {{Col::lok_id_lokalu, "146501_8.0101.55_BUD.4_LOK"},
         {Col::lok_nr_lokalu, "4"},
         {Col::lok_funkcja, "lokalMieszkalny"},
         {Col::lok_liczba_izb, "2"},
         {Col::lok_pow_uzyt, 27.5}},
    });
    ExportRow row = build_transaction_export_row("L1", rows, "lokalowe", GMINY, OBREBY, false);
    ASSERT_EQ(row.cells.size(), 39u);
    // With no parcels the ground total comes from the property's own area: 0.0812 is below 1,
    // hence hectares, hence 812 m², and 640000 / 812 rounds to 788.18. The premises add up to 52.5
    // + 27.5 = 80, which gives 8000 per square metre. The second premises has no attached area or
    // address and adds no line for them, and the shared function is written once.
    const std::vector<std::pair<const char*, Cell>> expected = {
        {"Data transakcji", text("2023-01-10")},
        {"Cena transakcji brutto [zł]", 640000.0},
        {"Udział", text("0.25")},
        {"Nazwa gminy", text("Warszawa")},
        {"Nazwa obrębu", text("Mokotów 1")},
        {"Id działek", text("")},
        {"Opis", text("Budynek Mieszkalny\nLokal Mieszkalny | Ulica: Puławska, Nr: 1\nLokal Mieszkalny")},
        {"Rodzaj budynków", text("Budynek Mieszkalny")},
        {"Id lokali", text("146501_8.0101.55_BUD.3_LOK\n146501_8.0101.55_BUD.4_LOK")},
        {"Numery lokali", text("3\n4")},
        {"Funkcje lokali", text("Lokal Mieszkalny")},
        {"Liczba izb", text("0\n2")},
        {"Powierzchnie użytkowe lokali [m2]", text("52,50\n27,50")},
        {"Powierzchnie przynależne [m2]", text("3,25")},
        {"Adresy lokali", text("UL:Puławska;NR_PORZ:1")},
        {"Powierzchnia gruntu łącznie [m2]", 812.0},
        {"Powierzchnia budynków łącznie [m2]", Cell{}},
        {"Powierzchnia lokali łącznie [m2]", 80.0},
        {"Cena 1m2 gruntu [zł]", 788.18},
        {"Cena 1m2 pow. budynku [zł]", Cell{}},
        {"Cena 1m2 lokalu [zł]", 8000.0},
    };
    for (const auto& [title, cell] : expected)
        EXPECT_EQ(row.cell(title), cell) << title;
}

TEST(ExportRow, RoomCountsOneLinePerPremises) {
    struct Case {
        const char* name;
        Value izby;
        const char* line;  // the premises' line, or nullptr for none
    };
    // A stored zero is an entry and gets its line, so the room count cannot go through
    // trimmed_text, which blanks zeros. Text that is blank once trimmed counts as no entry, and a
    // real keeps its point.
    const Case cases[] = {
        {"integer zero", std::int64_t{0}, "0"},
        {"integer", std::int64_t{3}, "3"},
        {"real", 2.0, "2.0"},
        {"text", std::string_view("4"), "4"},
        {"padded text", std::string_view(" 5\xC2\xA0"), "5"},
        {"blank text", std::string_view("  "), nullptr},
        {"empty text", std::string_view(""), nullptr},
        {"nothing", Value{}, nullptr},
    };
    for (const auto& c : cases) {
        RowMaker m;
        TxRows rows;
        // A neighbour on each side shows whether the case adds a line of its own.
        rows.lokale = m.rows({{{Col::lok_id_lokalu, "L1"}, {Col::lok_liczba_izb, std::int64_t{1}}},
                              {{Col::lok_id_lokalu, "L2"}, {Col::lok_liczba_izb, c.izby}},
                              {{Col::lok_id_lokalu, "L3"}, {Col::lok_liczba_izb, std::int64_t{1}}}});
        ExportRow row = build_transaction_export_row("T", rows, "lokalowe", GMINY, OBREBY, true);
        // The neighbours hold the same count and both must show, so repeats are kept here. A case
        // without a line must not leave an empty one between them.
        std::string expected = c.line ? std::string("1\n") + c.line + "\n1" : "1\n1";
        EXPECT_EQ(row.cell("Liczba izb"), Cell(expected)) << c.name;
    }
}

TEST(ExportRow, AnUnreadableOutlineLosesOnlyItsMapArea) {
    RowMaker m;
    // Dropping the blob's final byte damages only the last coordinate of the closing point. That
    // point repeats the first one, and the outline still measures 20.
    const std::string good = rect(80, 1), mended = rect(20, 1).substr(0, rect(20, 1).size() - 1);
    // Five points of two doubles take 80 bytes, before any header. A blob cut to 60 bytes keeps at
    // most two whole points, too few for a ring.
    const std::string lost = rect(10, 10).substr(0, 60);
    struct Case {
        std::string name;
        std::vector<std::string> blobs;
        Cell map_lines, total;
        bool repaired, unreadable;
        std::string note;
    } cases[] = {
        {"clean twin", {good, rect(20, 1)}, text("80,00\n20,00"), Cell(100.0), false, false, ""},
        {"last vertex cut", {good, mended}, text("80,00\n20,00"), Cell(100.0), true, false, "naprawiona geometria"},
        {"beyond repair", {good, lost}, text("80,00"), Cell(80.0), false, true, "uszkodzona geometria"},
        {"only one, beyond repair", {lost}, text(""), Cell{}, false, true, "uszkodzona geometria"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TxRows rows;
        // The first blob goes to B1 and a second one to B2. Distinct ids keep the rows from being
        // dropped as repeats of each other.
        for (std::size_t i = 0; i < c.blobs.size(); ++i)
            rows.budynki.push_back(m.row({{Col::bud_id_budynku, std::string_view(i ? "B2" : "B1")},
                                          {Col::geometry, Blob{c.blobs[i]}}}));
        const ExportRow row = build_transaction_export_row("TX-77", rows, "zabudowane_bez_lokali", GMINY, OBREBY, true);
        EXPECT_EQ(row.cell("Id budynków"), c.blobs.size() == 1 ? text("B1") : text("B1\nB2"));
        EXPECT_EQ(row.cell("Pow. zab. bud. z mapy [m2]"), c.map_lines);
        EXPECT_EQ(row.cell("Powierzchnia budynków łącznie [m2]"), c.total);
        // geometry_note takes the input rows, not the built row, so the damage is read from the
        // same source as the areas.
        const GeometryNote note = geometry_note(rows);
        EXPECT_EQ(note.repaired, c.repaired);
        EXPECT_EQ(note.unreadable, c.unreadable);
        EXPECT_EQ(note_text(note), c.note);
    }
    // As the package reader keeps them: the error stays with the row, the transaction is built.
    TxRows measured;
    // The members set here are the area, an error text and the repaired flag. An error without an
    // area is noted as unreadable and adds no line; a repaired outline is noted too, but its 12.0
    // still counts.
    measured.budynki = m.rows({{{Col::geometry, MeasuredArea{std::nullopt, "uszkodzona"}}},
                               {{Col::geometry, MeasuredArea{12.0, {}, true}}}});
    const ExportRow row = build_transaction_export_row("T", measured, "zabudowane_bez_lokali", GMINY, OBREBY, true);
    EXPECT_EQ(row.cell("Pow. zab. bud. z mapy [m2]"), text("12,00"));
    // Two buildings of one transaction can bring different notes, and both must appear in the
    // text, joined by a semicolon.
    EXPECT_EQ(note_text(geometry_note(measured)), "uszkodzona geometria; naprawiona geometria");
}

}  // namespace
