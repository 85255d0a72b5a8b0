/*
 * Tests the XLSX reader on workbooks generated during the run, from hand-written XML, from
 * libxlsxwriter and from a Python script. Most tests build a member list with the fixture,
 * sometimes replace or remove one member, write it to a temporary folder, then open it and pull
 * rows through a callback. Results are compared as plain text, with dates, decimals and booleans
 * in the form the reader gives them. The later tests lower the reader's limits or feed it broken
 * input, and expect XlsxDamaged at opening or during reading.
 */
#include "search/xlsx_reader.hpp"
#include "search/workbook_search.hpp"
#include "search/xlsx_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>
#include <map>

namespace meridora::search {
namespace {

using testing::workbook_members;
using testing::write_zip;
using Rows = std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::string>>>;

// Keys rows by their own number, so a row missing from the sheet is missing from the map, while a
// row delivered without cells still gets an empty entry. Texts are copied into strings, so the
// result does not depend on the row object once the callback returns.
Rows read_sheet(XlsxReader& reader, size_t sheet) {
    Rows rows;
    reader.read_rows(sheet, [&](const XlsxRow& row) {
        auto& out = rows[row.number];
        for (const auto& c : row.cells)
            out.emplace_back(c.column, std::string(c.text));
        // True asks for the next row; false would end the reading.
        return true;
    });
    return rows;
}

// Every sheet's rows as plain texts, for comparing workbooks of different writers.
std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> read_all(const std::filesystem::path& p) {
    // Row and column numbers are dropped here, so gaps do not show and the comparison covers only
    // sheet names, order and texts.
    XlsxReader reader(p);
    std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> out;
    for (size_t s = 0; s < reader.sheets().size(); ++s) {
        // The reference stays valid only until the next emplace_back on `out`, which may move the
        // elements; it is used just within this turn of the loop.
        auto& sheet = out.emplace_back(reader.sheets()[s].name, std::vector<std::vector<std::string>>{});
        reader.read_rows(s, [&](const XlsxRow& row) {
            auto& cells = sheet.second.emplace_back();
            for (const auto& c : row.cells)
                cells.emplace_back(c.text);
            return true;
        });
    }
    return out;
}

// A cell's s attribute is a zero-based index into cellXfs: 1 is the built-in date format 14, 2 a
// date with time, 3 a time and 4 an amount with a quoted unit. The lone entry in cellStyleXfs must
// not be counted. If it were, s=4 would land on the time format 165 and E3 would no longer read as
// -0,25.
const char* const STYLES =
    "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"h:mm\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"#,##0.00\\ &quot;zł&quot;\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
    "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/></cellXfs>";

TEST(XlsxReader, ReadsTheTextFormOfEveryKindOfCell) {
    testkit::TempDir dir;
    // Item 1 is split into two formatted runs that must be joined, while its phonetic text must be
    // left out. Item 2 holds the escape _x000D_, which stands for a carriage return, so the
    // expected text has \r before the line feed.
    const std::string shared =
        "<si><t>Id działek</t></si>"
        "<si><r><rPr><b/></rPr><t>020101_1.</t></r><r><t>0001.123/4</t></r><rPh><t>fonetyka</t></rPh></si>"
        "<si><t>wiersz_x000D_\ndrugi</t></si>";
    // Row 2 is absent, and G3 has a style but no value, so neither appears in the result. F3 uses
    // style 7, past the five entries, and still reads as a number. In row 5 two cells lack a
    // reference and take the next columns, B and C. Row 6 lists C before A, and the expected
    // result has them in column order.
    const std::string rows =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"D1\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>linia 1\nlinia 2</t></is></c>"
        "<c r=\"C3\"><v>1234.5</v></c><c r=\"D3\"><v>300000</v></c><c r=\"E3\" s=\"4\"><v>-0.25</v></c>"
        "<c r=\"F3\" s=\"7\"><v>1E-3</v></c><c r=\"G3\" s=\"1\"/><c r=\"H3\"><v>abc</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" s=\"1\"><v>44197</v></c><c r=\"B4\" s=\"2\"><v>44197.5</v></c>"
        "<c r=\"C4\" s=\"3\"><v>0.75</v></c><c r=\"D4\" t=\"d\"><v>2021-05-04T00:00:00</v></c>"
        "<c r=\"E4\" t=\"d\"><v>2021-05-04T08:15:00</v></c></row>"
        "<row r=\"5\"><c r=\"A5\" t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c><c t=\"e\"><v>#N/A</v></c>"
        "<c r=\"E5\" t=\"str\"><f>A1&amp;B1</f><v>ab &lt;c&gt;</v></c><c r=\"F5\"><f>1+1</f><v>2</v></c></row>"
        "<row r=\"6\"><c r=\"C6\" t=\"inlineStr\"><is><t>trzecia</t></is></c><c r=\"A6\" t=\"inlineStr\"><is><t>pierwsza</t></is></c></row>";
    write_zip(dir / "a.xlsx", workbook_members({{"Arkusz", rows}}, shared, STYLES));

    XlsxReader reader(dir / "a.xlsx");
    ASSERT_EQ(reader.sheets().size(), 1u);
    EXPECT_EQ(reader.sheets()[0].name, "Arkusz");
    // Numbers take a decimal comma, and 1E-3 is written out as 0,001. Serial fractions are parts
    // of a day: 44197.5 is noon and 0.75 is 18:00:00. An ISO date at midnight loses its time,
    // while one at 08:15 keeps it.
    Rows expected = {
        {1, {{0, "Id działek"}, {2, "020101_1.0001.123/4"}, {3, "wiersz\r\ndrugi"}}},
        {3, {{1, "linia 1\nlinia 2"}, {2, "1234,5"}, {3, "300000"}, {4, "-0,25"}, {5, "0,001"}, {7, "abc"}}},
        {4, {{0, "2021-01-01"}, {1, "2021-01-01 12:00:00"}, {2, "18:00:00"}, {3, "2021-05-04"}, {4, "2021-05-04 08:15:00"}}},
        {5, {{0, "PRAWDA"}, {1, "FAŁSZ"}, {2, "#N/A"}, {4, "ab <c>"}, {5, "2"}}},
        {6, {{0, "pierwsza"}, {2, "trzecia"}}},
    };
    EXPECT_EQ(read_sheet(reader, 0), expected);
}

// The 1900 system counts a 29 February 1900 that never existed, so 60 yields that text and 61 is 1
// March. The 1904 system starts at 0 and lies 1462 days behind: 42735 + 1462 = 44197, the same day
// in both. Serials below zero or past 9999-12-31 yield an empty text.
TEST(XlsxReader, SerialDatesInBothDateSystems) {
    struct Case {
        double serial;
        bool date1904;
        const char* text;
    } cases[] = {
        {1, false, "1900-01-01"},  {59, false, "1900-02-28"}, {60, false, "1900-02-29"},
        {61, false, "1900-03-01"}, {44197, false, "2021-01-01"}, {0, true, "1904-01-01"},
        {42735, true, "2021-01-01"}, {2958465, false, "9999-12-31"}, {2958466, false, ""}, {-1, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial_date_text(c.serial, c.date1904, true, false), c.text) << c.serial;
    // The fraction is 86399.91 seconds, which rounds to a full 86400, so the carry must reach the
    // date as well and not leave a time of 24:00:00.
    EXPECT_EQ(serial_date_text(44197.999999, false, true, true), "2021-01-02 00:00:00");
}

TEST(XlsxReader, NamespacePrefixesAndSheetOrderFromTheWorkbook) {
    testkit::TempDir dir;
    // Position 3 is the second sheet, after the content types, the package relationships and the
    // first sheet.
    auto members = workbook_members({{"Pierwszy", ""}, {"Drugi", ""}});
    // The same sheet written with a prefixed namespace, as some writers do.
    members[3].second =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
        "<x:row r=\"2\"><x:c r=\"B2\" t=\"inlineStr\"><x:is><x:t>tekst</x:t></x:is></x:c></x:row>"
        "</x:sheetData></x:worksheet>";
    write_zip(dir / "p.xlsx", members);
    XlsxReader reader(dir / "p.xlsx");
    ASSERT_EQ(reader.sheets().size(), 2u);
    EXPECT_EQ(reader.sheets()[1].name, "Drugi");
    // Numbers come from the references, not from position: the first cell of the first row written
    // is B2, so it is expected at row 2, column 1.
    EXPECT_EQ(read_sheet(reader, 1), (Rows{{2, {{1, "tekst"}}}}));
}

TEST(XlsxReader, StopsAtTheRowTheCallerWants) {
    testkit::TempDir dir;
    testing::write_text_workbook(dir / "s.xlsx", {{"A", {{"1"}, {"2"}, {"3"}}}});
    XlsxReader reader(dir / "s.xlsx");
    std::vector<std::uint32_t> seen;
    reader.read_rows(0, [&](const XlsxRow& row) {
        seen.push_back(row.number);
        // Row 2 gets false but has already been delivered, so it is in `seen` and row 3 is not.
        return row.number < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
}

// Writes the same cells in either mode. In constant memory mode libxlsxwriter stores strings
// inline instead of in the shared table, and it flushes a row once a later one begins, so cells
// must be written row by row from the top.
void write_with_libxlsxwriter(const std::filesystem::path& path, bool constant_memory) {
    lxw_workbook_options options = {};
    options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(path.string().c_str(), &options);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Niezabudowane");
    const char* header[] = {"Numer transakcji", "Data transakcji", "Cena transakcji brutto [zł]", "Id działek"};
    for (int c = 0; c < 4; ++c)
        worksheet_write_string(ws, 0, c, header[c], nullptr);
    worksheet_write_string(ws, 1, 0, "PL.1", nullptr);
    lxw_datetime d = {2021, 5, 4, 0, 0, 0};
    // The date is stored as a serial number, and the format alone marks it as a date. Without
    // `date` it would be read as a plain number.
    worksheet_write_datetime(ws, 1, 1, &d, date);
    worksheet_write_number(ws, 1, 2, 300000, nullptr);
    worksheet_write_string(ws, 1, 3, "020101_1.0001.123/4\n020101_1.0001.124", nullptr);
    worksheet_write_string(ws, 2, 0, "Łąka & staw <1>", nullptr);
    worksheet_write_number(ws, 2, 1, 1234.5, nullptr);
    worksheet_write_boolean(ws, 2, 2, 1, nullptr);
    worksheet_write_number(ws, 2, 3, -0.25, nullptr);
    lxw_worksheet* ws2 = workbook_add_worksheet(wb, "Lokalowe");
    worksheet_write_string(ws2, 0, 0, "Id lokali", nullptr);
    worksheet_write_string(ws2, 0, 1, "Powierzchnia lokali łącznie [m2]", nullptr);
    // Closing writes the file and frees the workbook with its sheets and formats, so none of those
    // pointers may be used afterwards. A failed ASSERT returns from this helper only; the calling
    // test goes on.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

TEST(XlsxReader, WorkbooksOfOtherWritersReadTheSame) {
    testkit::TempDir dir;
    write_with_libxlsxwriter(dir / "shared.xlsx", false);
    write_with_libxlsxwriter(dir / "inline.xlsx", true);
    // The macro must expand to a string literal, because it is joined to its neighbours by literal
    // concatenation. The script has to write the same cells as the helper above, since one
    // expected value serves the three files.
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 " MERIDORA_OPENPYXL_WRITER " '" +
                                   (dir / "openpyxl.xlsx").string() + "'"),
              0);
    // decltype takes the return type without running read_all, so the empty path is not opened.
    const decltype(read_all({})) expected = {
        {"Niezabudowane",
         {{"Numer transakcji", "Data transakcji", "Cena transakcji brutto [zł]", "Id działek"},
          {"PL.1", "2021-05-04", "300000", "020101_1.0001.123/4\n020101_1.0001.124"},
          {"Łąka & staw <1>", "1234,5", "PRAWDA", "-0,25"}}},
        {"Lokalowe", {{"Id lokali", "Powierzchnia lokali łącznie [m2]"}}},
    };
    for (const char* name : {"shared.xlsx", "inline.xlsx", "openpyxl.xlsx"})
        EXPECT_EQ(read_all(dir / name), expected) << name;
}

// A member whose sizes in the archive say less than its data inflates to.
std::string understate_size(std::string zip, const std::string& member, std::uint32_t size) {
    // Writes the size as four little-endian bytes, as ZIP headers store it: 1000 is 0x3E8 and
    // becomes E8 03 00 00.
    auto patch = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    // The name stands in both the local header and the central directory, so the search runs on
    // after the first match. The signature checks skip a match that does not directly follow a
    // header.
    for (std::size_t pos = 0; (pos = zip.find(member, pos)) != std::string::npos; pos += member.size()) {
        // A local header has 30 bytes before the name, with the uncompressed size at offset 22; a
        // central entry has 46, with it at offset 24. The compressed size is left as it was.
        // Testing `pos` first keeps the subtraction from wrapping around near the start of the
        // file.
        if (pos >= 30 && zip.compare(pos - 30, 4, "PK\x03\x04") == 0) patch(pos - 30 + 22);
        if (pos >= 46 && zip.compare(pos - 46, 4, "PK\x01\x02") == 0) patch(pos - 46 + 24);
    }
    return zip;
}

TEST(XlsxReader, HostileAndBrokenFilesAreDamaged) {
    testkit::TempDir dir;
    // Each level repeats the one below ten times, so lol4 expands to 1000 copies of lol, or 3000
    // characters. That is less than the 5000-character cell another test reads under default
    // limits, so the text's length alone is not what makes this file damaged.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">]>"
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lol4;</t></is></c></row>"
        "</sheetData></worksheet>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<sst><si><t>&e;</t></si></sst>";
    // 64 MiB of blanks: markup never shrinks like that.
    std::string bomb_rows = "<row r=\"1\">" + std::string(64u << 20, ' ') + "</row>";

    // The list is taken by value, so `plain` and `with_shared` stay intact for the other cases.
    auto with_member = [](testing::Members m, const std::string& name, const std::string& content) {
        for (auto& [n, c] : m)
            if (n == name) c = content;
        return m;
    };
    auto without_member = [](testing::Members m, const std::string& name) {
        std::erase_if(m, [&](const auto& member) { return member.first == name; });
        return m;
    };
    const auto plain = workbook_members({{"A", testing::row_of(1, {"x"})}});
    // The cell asks for shared string 5 while the table holds one, so the only valid index is 0.
    const auto with_shared = workbook_members({{"A", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>"}},
                                              "<si><t>jedyny</t></si>");
    // The makers capture the strings and lists above by reference, so they may run only while this
    // test's locals exist.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"not a zip", [](auto p) { testkit::write_file(p, "to nie jest skoroszyt"); }},
        {"empty file", [](auto p) { testkit::write_file(p, ""); }},
        {"truncated",
         [&](auto p) {
             // A ZIP keeps its central directory at the end, so cutting the file in half loses it.
             write_zip(p, plain);
             std::string bytes = testkit::read_file(p);
             testkit::write_file(p, bytes.substr(0, bytes.size() / 2));
         }},
        {"zip bomb", [&](auto p) { write_zip(p, workbook_members({{"A", bomb_rows}})); }},
        {"understated size",
         [&](auto p) {
             // The sheet really inflates to more than 100000 bytes, while both headers are made to
             // claim 1000.
             write_zip(p, workbook_members({{"A", testing::row_of(1, {std::string(100000, 'a')})}}));
             testkit::write_file(p, understate_size(testkit::read_file(p), "xl/worksheets/sheet1.xml", 1000));
         }},
        {"billion laughs", [&](auto p) { write_zip(p, with_member(plain, "xl/worksheets/sheet1.xml", laughs)); }},
        {"external entity", [&](auto p) { write_zip(p, with_member(with_shared, "xl/sharedStrings.xml", external)); }},
        {"malformed sheet",
         [&](auto p) { write_zip(p, with_member(plain, "xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>")); }},
        {"missing sheet", [&](auto p) { write_zip(p, without_member(plain, "xl/worksheets/sheet1.xml")); }},
        {"missing workbook", [&](auto p) { write_zip(p, without_member(plain, "xl/workbook.xml")); }},
        {"missing relationships", [&](auto p) { write_zip(p, without_member(plain, "_rels/.rels")); }},
        {"shared string out of range", [&](auto p) { write_zip(p, with_shared); }},
        {"column beyond XFD",
         [&](auto p) {
             // XFD is column 16384, the last one a sheet can have. Eight Zs come to about 217
             // billion, which also exceeds 32 bits, so a column computed without a bound could
             // wrap into a valid one.
             write_zip(p, with_member(plain, "xl/worksheets/sheet1.xml",
                                      "<worksheet><sheetData><row r=\"1\"><c r=\"ZZZZZZZZ1\"><v>1</v></c></row>"
                                      "</sheetData></worksheet>"));
         }},
    };
    for (const auto& c : cases) {
        auto path = dir / (std::string(c.name) + ".xlsx");
        c.make(path);
        // Some damage may show at opening and some only when rows are read, so both steps stand
        // inside the check. Another exception type fails the case too.
        EXPECT_THROW(
            {
                XlsxReader reader(path);
                for (size_t s = 0; s < reader.sheets().size(); ++s)
                    reader.read_rows(s, [](const XlsxRow&) { return true; });
            },
            XlsxDamaged)
            << c.name;
    }
}

TEST(XlsxReader, SheetsBeyondTheSizeBoundAreDamaged) {
    testkit::TempDir dir;
    testing::write_text_workbook(dir / "big.xlsx", {{"A", {{std::string(5000, 'x')}}}});
    XlsxLimits small;
    small.max_sheet_bytes = 4096;
    // Opening stands outside the check, so it has to succeed even under the small limit; the
    // 5000-character sheet may be refused only when its rows are read.
    XlsxReader reader(dir / "big.xlsx", small);
    EXPECT_THROW(reader.read_rows(0, [](const XlsxRow&) { return true; }), XlsxDamaged);
    // The same file under default limits shows that the bound, not the content, caused the
    // refusal.
    XlsxReader normal(dir / "big.xlsx");
    EXPECT_NO_THROW(normal.read_rows(0, [](const XlsxRow&) { return true; }));
}

// Replaces a member's content, keeping the others.
testing::Members replaced(testing::Members m, const std::string& name, const std::string& content) {
    // A name that is not in the list changes nothing, so callers must spell it as workbook_members
    // does.
    for (auto& [n, c] : m)
        if (n == name) c = content;
    return m;
}

// Serves both as the namespace of the r prefix and as the stem of relationship types, which add an
// ending such as /worksheet.
const std::string REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook.xml that names sheet part 1 `times` times, the odd ones in
// another letter case, with the relationships to match.
testing::Members one_sheet_named_many_times(const std::string& sheet_xml, int times) {
    auto m = testing::workbook_members({{"A", sheet_xml}});
    std::string wb = "<workbook xmlns:r=\"" + REL_NS + "\"><sheets>";
    std::string rels = "<Relationships>";
    for (int i = 0; i < times; ++i) {
        std::string n = std::to_string(i);
        wb += "<sheet name=\"S" + n + "\" r:id=\"r" + n + "\"/>";
        // Odd entries differ by a leading "./" as well as by letter case, so the targets match
        // only after the path is normalised and case is ignored.
        rels += "<Relationship Id=\"r" + n + "\" Type=\"" + REL_NS + "/worksheet\" Target=\"" +
                (i % 2 ? "./WorkSheets/SHEET1.xml" : "worksheets/sheet1.xml") + "\"/>";
    }
    return replaced(replaced(m, "xl/workbook.xml", wb + "</sheets></workbook>"), "xl/_rels/workbook.xml.rels",
                    rels + "</Relationships>");
}

// A small workbook that names one big sheet thousands of times reads it once.
TEST(XlsxReader, EachSheetPartIsReadOnceWhateverNamesPointToIt) {
    testkit::TempDir dir;
    // The megabyte of blanks deflates to very little, which keeps the archive under the 64 KiB
    // asserted below. Read once per name, it would come to 3000 MiB, nearly 3 GiB.
    const std::string rows = testing::row_of(1, {"szukane"}) + std::string(1 << 20, ' ');
    testing::write_zip(dir / "many.xlsx", one_sheet_named_many_times(rows, 3000));
    ASSERT_LT(std::filesystem::file_size(dir / "many.xlsx"), 64u << 10);
    XlsxReader reader(dir / "many.xlsx");
    // The 3000 names collapse into one sheet, and the first name in workbook order is the one
    // kept.
    ASSERT_EQ(reader.sheets().size(), 1u);
    EXPECT_EQ(reader.sheets()[0].name, "S0");

    // The search beside it finds the good file's hit and this one's once.
    testing::write_text_workbook(dir / "good.xlsx", {{"G", {{"szukane tutaj"}}}});
    // The folder holds just the two workbooks, so two files are checked. Each gives one hit; in
    // the second the query is only part of the cell's text.
    SearchRequest request;
    request.folder = dir.path().string();
    request.query = "szukane";
    SearchResult result = search_workbooks(request);
    EXPECT_EQ(result.files_checked, 2);
    EXPECT_EQ(result.files_damaged, 0);
    EXPECT_EQ(result.hits.size(), 2u);
}

// Every byte inflated for one workbook counts against one bound, the
// sheets read twice (raw bytes, then rows) too.
TEST(XlsxReader, TheWholeWorkbookIsBoundedNotOnlyEachPart) {
    testkit::TempDir dir;
    std::vector<testing::SheetXml> sheets;
    // Each sheet is slightly over 64 KiB, so eight of them pass 512 KiB even when counted once,
    // against a bound of 300 KiB.
    for (int i = 0; i < 8; ++i)
        sheets.push_back({"S" + std::to_string(i), testing::row_of(1, {"x"}) + std::string(64 << 10, ' ')});
    testing::write_zip(dir / "sum.xlsx", testing::workbook_members(sheets));
    XlsxLimits limits;
    limits.max_workbook_bytes = 300 << 10;  // every part fits, all of them do not
    XlsxReader reader(dir / "sum.xlsx", limits);
    // This local lambda hides the file-level read_all, and it reuses one reader so that the bytes
    // of the sheets add up.
    auto read_all = [&] {
        for (size_t s = 0; s < reader.sheets().size(); ++s)
            reader.read_rows(s, [](const XlsxRow&) { return true; });
    };
    EXPECT_THROW(read_all(), XlsxDamaged);
    XlsxReader normal(dir / "sum.xlsx");
    // No assertion is needed here: an exception leaving the test body would fail it.
    for (size_t s = 0; s < normal.sheets().size(); ++s)
        normal.read_rows(s, [](const XlsxRow&) { return true; });
}

// Parts that would be held whole in memory beyond a fixed bound are damaged,
// while relationships the reader does not follow cost nothing however many.
TEST(XlsxReader, NoPartIsHeldWholeBeyondItsBound) {
    testkit::TempDir dir;
    const auto plain = testing::workbook_members({{"A", testing::row_of(1, {"x"})}},
                                                 "<si><t>a</t></si>");
    // This text replaces the package relationships, so it must keep the link to xl/workbook.xml.
    // The 50000 further entries make over five million characters, well above the 1 MiB parser
    // limit set below, yet the case must pass. That limit therefore cannot be a cap on the length
    // of a part.
    std::string unfollowed = "<Relationships><Relationship Id=\"rId1\" Type=\"" + REL_NS +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/>";
    for (int i = 0; i < 50000; ++i)
        unfollowed += "<Relationship Id=\"x" + std::to_string(i) + "\" Type=\"" + REL_NS +
                      "/customXml\" Target=\"c" + std::to_string(i) + ".xml\"/>";
    unfollowed += "</Relationships>";
    // There are 51 worksheet relationships against a limit of 10. They count as too many although
    // they share one target and the workbook names a single sheet.
    std::string many_sheets = "<Relationships><Relationship Id=\"rId1\" Type=\"" + REL_NS +
                              "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    for (int i = 0; i < 50; ++i)
        many_sheets += "<Relationship Id=\"w" + std::to_string(i) + "\" Type=\"" + REL_NS +
                       "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    many_sheets += "</Relationships>";
    // One attribute of 2 MiB, twice the parser limit, in a row that has no cells.
    const std::string long_attribute =
        "<worksheet><sheetData><row r=\"1\" x=\"" + std::string(2 << 20, 'a') + "\"/></sheetData></worksheet>";
    // 307200 characters in one string, far above the 32767 a spreadsheet cell can hold.
    const std::string long_string = "<sst><si><t>" + std::string(300 << 10, 'a') + "</t></si></sst>";
    // Here no string is longer than 11 characters, but together they hold 208890 bytes of text,
    // over the 64 KiB bound. It is the sum that must be checked.
    std::string many_strings = "<sst>";
    for (int i = 0; i < 20000; ++i)
        many_strings += "<si><t>tekst " + std::to_string(i) + "</t></si>";
    many_strings += "</sst>";

    // The limits are lowered so that inputs of a few megabytes are enough to reach them.
    XlsxLimits limits;
    limits.max_sheets = 10;
    limits.max_parser_bytes = 1 << 20;
    limits.max_shared_strings_bytes = 64 << 10;
    struct Case {
        const char* name;
        testing::Members members;
        bool damaged;
    } cases[] = {
        {"unfollowed relationships", replaced(plain, "_rels/.rels", unfollowed), false},
        {"too many sheet relationships", replaced(plain, "xl/_rels/workbook.xml.rels", many_sheets), true},
        {"attribute beyond the parser's memory", replaced(plain, "xl/worksheets/sheet1.xml", long_attribute), true},
        {"shared string longer than a cell", replaced(plain, "xl/sharedStrings.xml", long_string), true},
        {"shared strings beyond their bound", replaced(plain, "xl/sharedStrings.xml", many_strings), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path. That works because the reader of the previous case is gone
        // when its lambda returns and write_zip truncates the old file.
        auto path = dir / "case.xlsx";
        testing::write_zip(path, c.members);
        auto read = [&] {
            XlsxReader reader(path, limits);
            // The sheet's own cell is an inline string, so this call is what asks for the shared
            // strings. Answering false gives no match, which leaves no reason to stop before the
            // last string.
            reader.any_shared_string([](std::string_view) { return false; });
            for (size_t s = 0; s < reader.sheets().size(); ++s)
                reader.read_rows(s, [](const XlsxRow&) { return true; });
        };
        if (c.damaged) EXPECT_THROW(read(), XlsxDamaged);
        else EXPECT_NO_THROW(read());
    }
}

}  // namespace
}  // namespace meridora::search
