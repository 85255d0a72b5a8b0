/*
 * Runs the workbook search against real files that the tests write into temporary folders, then
 * compares hits, counts, status texts and refusals with expected values. Most tests follow one
 * path: build workbooks through the fixture helpers, fill a SearchRequest, call search_workbooks
 * and read the SearchResult. The identifier, status and listing tests share one sample folder
 * built anew for each test; the others make folders of their own. Two tests write sheet XML by
 * hand, because what they check depends on how the bytes are laid out, not just on the text of the
 * cells.
 */
#include "search/workbook_search.hpp"
#include "search/xlsx_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace meridora::search {
namespace {

namespace fs = std::filesystem;
using testing::row_of;
using testing::workbook_members;
using testing::write_text_workbook;
using testing::write_zip;

// Header row shared by most sheets of the sample folder. Joined with spaces, it is also the row
// text that a hit in the header must show.
const std::vector<std::string> H1 = {"Numer transakcji", "Data transakcji", "Id działek"};

// A folder like a valuer's: workbooks, a damaged one, a hidden one, a
// subfolder with a workbook of the same name, a hidden folder.
class SearchFolder : public ::testing::Test {
protected:
    // The identifier is planted where it must be found and where it must not be. The hidden
    // workbook, the one under .git and the text file all hold it together with the word "działek",
    // so walking into any of them would add a hit or raise the file counts.
    void SetUp() override {
        fs::create_directories(dir / "sub");
        fs::create_directories(dir / ".git");
        // The rows differ on purpose: PL.1 holds two identifiers in one cell, PL.2 the identifier
        // alone, PL.3 also a building number that starts with it, and PL.4 ends in 123/45, which
        // contains 123/4 as a fragment but is another parcel.
        write_text_workbook(dir / "a.xlsx",
                            {{"Podsumowanie", {{"Grupa", "Liczba transakcji"}, {"Niezabudowane", "2"}}},
                             {"Niezabudowane",
                              {H1,
                               {"PL.1", "2021-05-04", "020101_1.0001.123/4\n020101_1.0001.124"},
                               {"PL.2", "2021-06-01", "020101_1.0001.123/4"}}},
                             {"Zabudowane bez lokali",
                              {{"Numer transakcji", "Data transakcji", "Id działek", "Id budynków"},
                               {"PL.3", "2022-01-10", "020101_1.0001.123/4", "020101_1.0001.123/4.1_BUD"}}},
                             {"Lokalowe", {H1, {"PL.4", "2023-03-03", "020101_1.0001.123/45"}}}});
        write_text_workbook(dir / "sub" / "b.xlsx", {{"Niezabudowane", {H1, {"PL.9", "2020-01-01", "020101_1.0001.123/4"}}}});
        // Same file name as the workbook one level up, but an identifier that no query asks for.
        // It takes part in the file counts and in header hits, and makes the lookup by name
        // ambiguous.
        write_text_workbook(dir / "sub" / "a.xlsx", {{"Lokalowe", {H1, {"PL.10", "2020-02-02", "999999_9.9999.1"}}}});
        write_text_workbook(dir / ".hidden.xlsx", {{"Niezabudowane", {{"020101_1.0001.123/4 działek"}}}});
        write_text_workbook(dir / ".git" / "c.xlsx", {{"Niezabudowane", {{"020101_1.0001.123/4 działek"}}}});
        // The text starts with the signature of a ZIP entry, but no archive follows. A check of
        // the first bytes alone would accept it; the failure comes when it is read as an archive.
        testkit::write_file(dir / "broken.xlsx", "PK\x03\x04 to nie jest skoroszyt");
        testkit::write_file(dir / "notatki.txt", "020101_1.0001.123/4 działek");
    }

    // The query is wrapped in a blank and a tab, so each test that uses this helper also checks
    // that the search trims the query before matching.
    SearchRequest request(const std::string& query, bool partial, bool recursive = true) const {
        SearchRequest r;
        r.folder = dir.path().string();  // as typed: never trimmed
        r.query = " " + query + "\t";
        r.partial = partial;
        r.recursive = recursive;
        return r;
    }

    // "file | sheet | row" with the file relative to the folder, grouped by
    // file (the listing order of files is the system's) but in sheet order.
    std::vector<std::string> lines(const SearchResult& result) const {
        std::vector<std::string> out;
        for (const auto& h : result.hits)
            out.push_back(fs::relative(h.file, dir.path()).string() + " | " + h.sheet + " | " + h.row);
        // The sort key is the text before the first space, which is the whole relative path
        // because no file name in this folder has a space. The sort must be stable: equal keys
        // keep the order in which the search gave them, so a wrong sheet order within a file still
        // shows. Expected lists therefore run a.xlsx, sub/a.xlsx, sub/b.xlsx.
        std::stable_sort(out.begin(), out.end(),
                         [](const std::string& a, const std::string& b) { return a.substr(0, a.find(' ')) < b.substr(0, b.find(' ')); });
        return out;
    }

    testkit::TempDir dir;
};

// Each case pairs a query with the exact list of hits, so both a missing and a surplus hit fail. A
// hit carries the first matching row of its sheet: the partial search shows PL.1 for
// Niezabudowane, while the exact one passes over its two-line cell and shows PL.2.
TEST_F(SearchFolder, IdentifierSearchRules) {
    const std::string header = "Numer transakcji Data transakcji Id działek";
    struct Case {
        const char* query;
        bool partial;
        bool recursive;
        std::vector<std::string> hits;
    } cases[] = {
        // Two matching rows in one sheet give one hit; three sheets of one file give three.
        {"0001.123/4", true, true,
         {"a.xlsx | Niezabudowane | PL.1 2021-05-04 020101_1.0001.123/4\n020101_1.0001.124",
          "a.xlsx | Zabudowane bez lokali | PL.3 2022-01-10 020101_1.0001.123/4 020101_1.0001.123/4.1_BUD",
          "a.xlsx | Lokalowe | PL.4 2023-03-03 020101_1.0001.123/45",
          "sub/b.xlsx | Niezabudowane | PL.9 2020-01-01 020101_1.0001.123/4"}},
        // Exact: one cell holding that identifier and nothing else, so not the multi-line cell.
        {"020101_1.0001.123/4", false, true,
         {"a.xlsx | Niezabudowane | PL.2 2021-06-01 020101_1.0001.123/4",
          "a.xlsx | Zabudowane bez lokali | PL.3 2022-01-10 020101_1.0001.123/4 020101_1.0001.123/4.1_BUD",
          "sub/b.xlsx | Niezabudowane | PL.9 2020-01-01 020101_1.0001.123/4"}},
        {"0001.123/4", false, true, {}},
        // The header row is searched too, in any letter case, Polish letters included.
        {"ID DZIAŁEK", true, true,
         {"a.xlsx | Niezabudowane | " + header, "a.xlsx | Zabudowane bez lokali | " + header + " Id budynków",
          "a.xlsx | Lokalowe | " + header, "sub/a.xlsx | Lokalowe | " + header, "sub/b.xlsx | Niezabudowane | " + header}},
        // A fragment may span two neighbouring cells.
        {"pl.1 2021-05", true, true, {"a.xlsx | Niezabudowane | PL.1 2021-05-04 020101_1.0001.123/4\n020101_1.0001.124"}},
        {"pl.1", false, true, {}},
        {"PL.1", false, true, {"a.xlsx | Niezabudowane | PL.1 2021-05-04 020101_1.0001.123/4\n020101_1.0001.124"}},
        // Without subfolders only the folder's own files.
        {"0001.123/4", true, false,
         {"a.xlsx | Niezabudowane | PL.1 2021-05-04 020101_1.0001.123/4\n020101_1.0001.124",
          "a.xlsx | Zabudowane bez lokali | PL.3 2022-01-10 020101_1.0001.123/4 020101_1.0001.123/4.1_BUD",
          "a.xlsx | Lokalowe | PL.4 2023-03-03 020101_1.0001.123/45"}},
        {"Grupa", true, false, {"a.xlsx | Podsumowanie | Grupa Liczba transakcji"}},
    };
    for (const auto& c : cases) {
        auto result = search_workbooks(request(c.query, c.partial, c.recursive));
        // A file in a subfolder is named with the system's separator.
        auto hits = c.hits;
        // The cases are written with "/", at index 3 of "sub/". The cast is needed because the
        // preferred separator is a wide character on Windows.
        for (auto& h : hits)
            if (h.rfind("sub/", 0) == 0) h[3] = static_cast<char>(std::filesystem::path::preferred_separator);
        EXPECT_EQ(lines(result), hits) << c.query << (c.partial ? " partial" : " exact");
        // The damaged file counts as checked and gives no hit.
        EXPECT_EQ(result.files_checked, c.recursive ? 4 : 2) << c.query;
        // One damaged file with or without subfolders, since broken.xlsx lies in the top folder.
        // The checked files are a.xlsx and broken.xlsx, plus the two workbooks in sub when the
        // search is recursive.
        EXPECT_EQ(result.files_damaged, 1) << c.query;
    }
}

// The texts follow Polish plural forms, so the numbers matter: 4 takes "pliki" and "trafienia",
// while "z 4" takes "plików". The status shows the query trimmed, although the request holds it
// with blanks around it.
TEST_F(SearchFolder, StatusAndProgressTexts) {
    auto r = request("0001.123/4", true);
    EXPECT_EQ(searching_status(r), "Wyszukiwanie: '0001.123/4' w plikach XLSX folderu…");
    std::vector<std::string> stages;
    // Four files give five reports, from 0 of 4 to 4 of 4: one before any file is done and one
    // after each. The vector is filled without a lock, so the search must not make two of these
    // calls at the same time.
    auto result = search_workbooks(r, [&](const std::string& stage, std::int64_t done, std::int64_t total) {
        stages.push_back(stage);
        EXPECT_LE(done, total);
    });
    EXPECT_EQ(finished_status(result), "Sprawdzono 4 pliki. Znaleziono 4 trafienia.");
    ASSERT_EQ(stages.size(), 5u);
    EXPECT_EQ(stages.front(), "Sprawdzono 0 z 4 plików");
    EXPECT_EQ(stages.back(), "Sprawdzono 4 z 4 plików");
}

TEST_F(SearchFolder, StopsBetweenFilesOnRequest) {
    auto r = request("0001.123/4", true);
    // One thread makes the count exact. With more, other files could already be in progress when
    // the stop is asked for after the first, and files_checked could pass 1.
    r.threads = 1;
    std::stop_source stop;
    auto result = search_workbooks(
        r, [&](const std::string&, std::int64_t done, std::int64_t) { if (done == 1) stop.request_stop(); },
        stop.get_token());
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.files_checked, 1);
    EXPECT_NE(finished_status(result).find("przerwano"), std::string::npos);
}

TEST_F(SearchFolder, FirstWorkbookOfANameAndTheHintCount) {
    auto listed = list_workbooks(dir.path(), true);
    EXPECT_EQ(listed.size(), 4u);  // hidden files and folders left out, the text file too
    // The order of files depends on the system, so the test doesn't assume which a.xlsx comes
    // first. It takes the first from the listing and requires the lookup by name to pick the same
    // one. The lookup of c.xlsx gives an empty path because its one copy lies in a hidden folder.
    auto first_a = std::find_if(listed.begin(), listed.end(), [](const fs::path& p) { return p.filename() == "a.xlsx"; });
    EXPECT_EQ(find_workbook_named(dir.path(), "a.xlsx"), *first_a);
    EXPECT_EQ(find_workbook_named(dir.path(), "c.xlsx"), fs::path());
    EXPECT_EQ(list_workbooks(dir.path(), false).size(), 2u);
    // The hint's time budget: a walk told to stop ends where it is.
    int asked = 0;
    // The callback answers false the first time and true the second. A count of exactly 2 shows
    // that the walk asks as it goes and does not ask again once told to stop; by then it may have
    // listed one workbook at most.
    EXPECT_TRUE(list_workbooks(dir.path(), true, [&] { return ++asked > 1; }).size() <= 1u);
    EXPECT_EQ(asked, 2);
}

// Each case starts from a valid request and spoils one thing, so the refusal can have just one
// cause. The folder "sp" exists so that the path "sp " would be accepted if its trailing blank
// were trimmed.
TEST(SearchRequest, RefusalsCarryTheScreensTexts) {
    testkit::TempDir dir;
    std::filesystem::create_directories(dir / "sp");
    testkit::write_file(dir / "plik.xlsx", "x");
    const std::string file_message = "Wskazana ścieżka nie jest folderem: " + (dir / "plik.xlsx").string();
    auto base = [&] {
        SearchRequest r;
        r.folder = dir.path().string();
        r.query = "123/4";
        return r;
    };
    // The params cases keep the identifier query of the base request, and the first of them is
    // still refused: in that mode the query doesn't count as a criterion. Bounds may be of
    // different precision: from 2022 to 2021-12 is refused because the year starts after that
    // December ends.
    struct Case {
        std::function<void(SearchRequest&)> change;
        const char* title;
        const char* message;
    } cases[] = {
        {[](auto& r) { r.folder = "  "; }, "Brak folderu", "Wskaż folder z plikami XLSX do przeszukania."},
        {[&](auto& r) { r.folder = (dir / "nie-ma").string(); }, "Błąd", "Wskazany folder nie istnieje."},
#if !defined(_WIN32)  // Windows itself drops the blanks that end a name
        // The path as typed: "sp " is not "sp".
        {[&](auto& r) { r.folder = (dir / "sp ").string(); }, "Błąd", "Wskazany folder nie istnieje."},
#endif
        {[&](auto& r) { r.folder = (dir / "plik.xlsx").string(); }, "Błąd", file_message.c_str()},
        {[](auto& r) { r.query = " \t"; }, "Brak kryterium", "Wpisz identyfikator TERYT działki do wyszukania."},
        {[](auto& r) { r.mode = SearchMode::params; }, "Brak kryterium",
         "Wpisz co najmniej jedno kryterium: datę, cenę lub powierzchnię."},
        {[](auto& r) { r.mode = SearchMode::params, r.params.date_from = "2021-02-30"; }, "Błędne kryterium",
         "Pole „Data od” nie jest datą w formacie DD.MM.RRRR albo RRRR-MM-DD."},
        {[](auto& r) { r.mode = SearchMode::params, r.params.area = "dużo"; }, "Błędne kryterium",
         "Pole „Powierzchnia [m²]” nie jest liczbą nieujemną."},
        {[](auto& r) { r.mode = SearchMode::params, r.params.date_from = "2022", r.params.date_to = "2021-12"; },
         "Błędne kryterium", "Data od jest późniejsza niż data do."},
        {[](auto& r) { r.mode = SearchMode::params, r.params.price_from = "500 000", r.params.price_to = "400000"; },
         "Błędne kryterium", "Cena od jest wyższa niż cena do."},
    };
    for (const auto& c : cases) {
        auto r = base();
        c.change(r);
        try {
            // The call must throw, and throw SearchRefused: a normal return reaches ADD_FAILURE,
            // and another exception type escapes the handler and fails the test.
            search_workbooks(r);
            ADD_FAILURE() << "not refused: " << c.message;
        } catch (const SearchRefused& e) {
            EXPECT_EQ(e.title(), c.title);
            EXPECT_STREQ(e.what(), c.message);
            // The title "Błąd" marks a folder that is missing or is not a folder. The other titles
            // ask the user to fill in or correct a field and must not be flagged as errors.
            EXPECT_EQ(e.is_error(), std::string(c.title) == "Błąd");
        }
    }
}

// The raw-byte shortcut must never lose a hit that reading the cells finds.
TEST(SearchRawShortcut, TextWrittenInPiecesOrCodesIsStillFound) {
    // Two cell formats: index 0 is general and index 1 uses built-in number format 14, a date. The
    // cell with s="1" picks the second, which turns the stored 44197 into 2021-01-01.
    const std::string styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
    auto cell = [](const std::string& inner) { return "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" + inner + "</is></c></row>"; };
    // In most of the found cases the query is not in the sheet's bytes as typed: "&#47;" stands
    // for "/", "_x002E_" for ".", and runs, CDATA or a comment split the text. The formula case is
    // the reverse: the bytes are there, but the cell's value is 0, so it must give no hit.
    struct Case {
        const char* what;
        std::string rows;
        std::string shared;
        std::string query;
        bool partial;
        bool found;
    } cases[] = {
        {"character reference", cell("<t>020101_1.0001.123&#47;4</t>"), "", "0001.123/4", true, true},
        {"rich-text runs", cell("<r><t>020101_1.0001.12</t></r><r><t>3/4</t></r>"), "", "0001.123/4", true, true},
        {"CDATA pieces", cell("<t><![CDATA[0001.12]]><![CDATA[3/4]]></t>"), "", "0001.123/4", true, true},
        {"comment inside", cell("<t>0001.12<!-- -->3/4</t>"), "", "0001.123/4", true, true},
        {"escaped character", cell("<t>0001_x002E_123/4</t>"), "", "0001.123/4", true, true},
        {"letter case", cell("<t>OBRĘB ABC/1</t>"), "", "obręb abc/1", true, true},
        {"shared string", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "<si><t>020101_1.0001.123/4</t></si>",
         "020101_1.0001.123/4", false, true},
        {"number form", "<row r=\"1\"><c r=\"A1\"><v>1234.5</v></c></row>", "", "1234,5", false, true},
        {"date form", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>44197</v></c></row>", "", "2021-01-01", true, true},
        {"boolean form", "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c></row>", "", "prawda", true, true},
        {"another parcel", cell("<t>020101_1.0001.123/5</t>"), "", "0001.123/4", true, false},
        {"formula text only", "<row r=\"1\"><c r=\"A1\"><f>\"0001.123/4\"</f><v>0</v></c></row>", "", "0001.123/4", true, false},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        write_zip(dir / "w.xlsx", workbook_members({{"A", c.rows}}, c.shared, styles));
        SearchRequest r;
        r.folder = dir.path().string();
        r.query = c.query;
        r.partial = c.partial;
        auto result = search_workbooks(r);
        EXPECT_EQ(result.hits.size(), c.found ? 1u : 0u) << c.what;
        // Without this check, a workbook that could not be read would pass the two cases that
        // expect no hit.
        EXPECT_EQ(result.files_damaged, 0) << c.what;
    }
}

TEST(SearchRawShortcut, IdentifierAcrossTheReadingChunks) {
    // The identifier's bytes straddle the 256 KiB boundary of the inflated sheet (or not, for 70).
    const std::string id = "020101_1.0001.123/4";
    const std::size_t boundary = 256 * 1024;
    // The identifier has 19 bytes. A shift of 1 leaves one byte before the boundary and 18 after
    // it, a shift of 18 the reverse; with 70 it ends 51 bytes before the boundary, as a control.
    for (std::size_t shift : {1u, 5u, 9u, 18u, 70u}) {
        testkit::TempDir dir;
        auto members = workbook_members({{"A", ""}});
        // This is a reference into members, so the assignment below changes what write_zip stores.
        // Nothing may be added to or removed from the vector in between.
        std::string& sheet = members[2].second;
        const std::string tail = "</sheetData></worksheet>";
        const std::string head = sheet.substr(0, sheet.size() - tail.size()) +
                                 "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>";
        const std::string close = "</t></is></c></row>";
        const std::string second = row_of(2, {id});
        // The identifier's offset is the sum of head, filler, close and its place within the
        // second row. Solving that sum for boundary - shift gives the filler's length; the
        // assertion below confirms it, so a change in the fixture's XML cannot quietly move the
        // identifier off the boundary.
        std::size_t filler = boundary - shift - head.size() - close.size() - second.find(id);
        sheet = head + std::string(filler, 'x') + close + second + tail;
        ASSERT_EQ(sheet.find(id), boundary - shift);
        write_zip(dir / "w.xlsx", members);
        SearchRequest r;
        r.folder = dir.path().string();
        r.query = id;
        EXPECT_EQ(search_workbooks(r).hits.size(), 1u) << shift;
    }
}

// A cell without a type attribute is numeric. std::to_string writes six decimals, so 54.3 is
// stored as 54.300000.
std::string number_cell(const std::string& ref, double v) {
    return "<c r=\"" + ref + "\"><v>" + std::to_string(v) + "</v></c>";
}

TEST(ParameterSearch, DatesPricesAndAreasAsAValuerAsks) {
    testkit::TempDir dir;
    // A negative price or area leaves the cell out, while 0 is written as a value. This keeps "no
    // cell" (the area of PL.3) apart from "zero in the cell" (the price of PL.2).
    auto row = [](int n, const std::string& tx, const std::string& date, double price, const std::string& ids, double area) {
        std::string r = row_of(n, {tx, date});
        r.erase(r.size() - 6);  // "</row>"
        std::string num = std::to_string(n);
        if (price >= 0) r += number_cell("C" + num, price);
        r += testing::inline_cell("D" + num, ids);
        if (area >= 0) r += number_cell("E" + num, area);
        return r + "</row>";
    };
    std::string rows = row_of(1, {"Numer transakcji", "Data transakcji", "Cena transakcji brutto [zł]", "Id działek",
                                  "Powierzchnia gruntu łącznie [m2]"}) +
                       row(2, "PL.1", "2021-05-04", 300000, "020101_1.0001.123/4\n020101_1.0001.124", 1235) +
                       row(3, "PL.2", "2021-12-31", 0, "020101_1.0001.7", 54.3) +
                       row(4, "PL.3", "2022-01-01", 250000, "020101_1.0001.8", -1) +
                       row(5, "PL.4", "", 400000, "020101_1.0001.9", 800);
    write_zip(dir / "t.xlsx", workbook_members({{"Podsumowanie", row_of(1, {"Grupa", "Liczba transakcji"})},
                                               {"Niezabudowane", rows}}));
    // The criteria stand in the order date from, date to, price from, price to, area. Bounds are
    // inclusive: 250 000 to 300 000 finds PL.3 and PL.1, which sit exactly on them. For the area,
    // 1235 is within 12.34 of 1234, and 54.3 is 0.3 from 54 but 0.7 from 55, too far for that
    // case.
    struct Case {
        ParamCriteria p;
        std::vector<std::string> txids;
    } cases[] = {
        {{"2021-05-01", "2021-05-31", "", "", ""}, {"PL.1"}},
        {{"1.05.2021", "31.05.2021", "", "", ""}, {"PL.1"}},    // typed as a valuer writes a date
        {{"12.2021", "", "", "", ""}, {"PL.2", "PL.3"}},
        {{"", "2021", "", "", ""}, {"PL.1", "PL.2"}},           // a whole year as the upper bound
        {{"2021-12", "", "", "", ""}, {"PL.2", "PL.3"}},        // a row without date never answers a date question
        {{"", "", "250 000", "300000,00", ""}, {"PL.1", "PL.3"}},
        {{"", "", "", "100 000", ""}, {}},                      // no price (0) is not a low price
        {{"", "", "", "", "1234"}, {"PL.1"}},                   // one per cent of 1234 m²
        {{"", "", "", "", "54"}, {"PL.2"}},                     // half a square metre
        {{"", "", "", "", "55"}, {}},
        {{"2021", "2021", "", "", "1235"}, {"PL.1"}},
    };
    // Unlike the identifier search, this mode gives a hit for each matching row, so one sheet can
    // yield two transactions, listed in sheet order.
    for (const auto& c : cases) {
        SearchRequest r;
        r.folder = dir.path().string();
        r.mode = SearchMode::params;
        r.params = c.p;
        auto result = search_workbooks(r);
        std::vector<std::string> txids;
        for (const auto& h : result.hits) {
            EXPECT_EQ(h.sheet, "Niezabudowane");
            txids.push_back(h.row.substr(0, h.row.find(' ')));
        }
        EXPECT_EQ(txids, c.txids) << c.p.date_from << "|" << c.p.date_to << "|" << c.p.price_from << "|"
                                  << c.p.price_to << "|" << c.p.area;
    }
    SearchRequest r;
    r.folder = dir.path().string();
    r.mode = SearchMode::params;
    r.params.date_from = "2021-05-04";
    r.params.date_to = "2021-05-04";
    auto hits = search_workbooks(r).hits;
    ASSERT_EQ(hits.size(), 1u);
    // The parameter search formats its row: fields joined with " | ", the price with grouped
    // thousands and a currency, and the line break between identifiers turned into a comma. The
    // identifier search instead keeps the line break and joins cells with spaces.
    EXPECT_EQ(hits[0].row, "PL.1 | 2021-05-04 | 300 000,00 zł | 020101_1.0001.123/4, 020101_1.0001.124");
}

TEST(Narrowing, CountyCodeOrNameInTheFileName) {
    UnitTable units;
    // Two counties share the name "powiat bielski" in different voivodeships, so the name alone
    // cannot tell their files apart; the code in the file name has to decide.
    units.voivodeships = nlohmann::json::parse(R"([{"code":"24","name":"ŚLĄSKIE"},{"code":"20","name":"PODLASKIE"}])");
    units.counties = nlohmann::json::parse(R"([
        {"code":"2402","name":"powiat bielski","voiv_code":"24"},
        {"code":"2461","name":"powiat Bielsko-Biała","voiv_code":"24"},
        {"code":"2003","name":"powiat bielski","voiv_code":"20"}])");
    // With just a voivodeship chosen, a file of any of its counties passes, by code or by name,
    // and "_" may stand for the hyphen in the name. A county absent from the table, such as "Mój
    // powiat", is matched by the typed name. In "bielski_2023.xlsx" the four digits match no
    // county in the table, so the name decides.
    struct Case {
        const char* voivodeship;
        const char* county;
        const char* file;
        bool passes;
    } cases[] = {
        {"ŚLĄSKIE", "powiat bielski", "Powiat BIELSKI 2402_transakcje_grupy.xlsx", true},
        {"ŚLĄSKIE", "powiat bielski", "Powiat BIELSKI 2003_transakcje_grupy.xlsx", false},  // the other "bielski"
        {"ŚLĄSKIE", "powiat bielski", "bielski_2023.xlsx", true},  // a year is no county code
        {"ŚLĄSKIE", "powiat bielski", "transakcje_2402.xlsx", true},
        {"ŚLĄSKIE", "powiat bielski", "bialski.xlsx", false},
        {"ŚLĄSKIE", "", "Powiat BIELSKO-BIAŁA 2461_transakcje_grupy.xlsx", true},
        {"ŚLĄSKIE", "", "bielsko_biała.xlsx", true},
        {"ŚLĄSKIE", "", "Powiat BIELSKI 2003_transakcje_grupy.xlsx", false},
        {"", "Mój powiat", "transakcje mój powiat.xlsx", true},
        {"", "", "cokolwiek.xlsx", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(passes_narrowing(c.file, narrowing_for(units, c.voivodeship, c.county)), c.passes)
            << c.voivodeship << " / " << c.county << " / " << c.file;

    testkit::TempDir dir;
    // All three workbooks hold the identifier, so it is the narrowing that keeps two of them out.
    // The 2003 file belongs to the other county and inny.xlsx names none; both count as skipped,
    // not as checked.
    for (const char* name : {"Powiat BIELSKI 2402_a.xlsx", "Powiat BIELSKI 2003_a.xlsx", "inny.xlsx"})
        write_text_workbook(dir / name, {{"A", {{"020101_1.0001.123/4"}}}});
    SearchRequest r;
    r.folder = dir.path().string();
    r.query = "123/4";
    r.narrowing = narrowing_for(units, "ŚLĄSKIE", "powiat bielski");
    auto result = search_workbooks(r);
    EXPECT_EQ(result.files_skipped, 2);
    EXPECT_EQ(finished_status(result), "Sprawdzono 1 plik. Znaleziono 1 trafienie. Pominięto 2 pliki spoza zawężenia.");
}

}  // namespace
}  // namespace meridora::search
