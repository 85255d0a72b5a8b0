#include "export/sheet_rows.hpp"
#include "export/workbook_container.hpp"
#include "export/xlsxwriter_layout.hpp"

#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

using namespace meridora;
using namespace meridora::txexport;
namespace fs = std::filesystem;

namespace {

struct Blank {};
using Value = std::variant<Blank, std::string, double>;
struct TestCell {
    std::uint16_t col;
    Value value;
    int format;  // 0 = none, 1 = wrapped, 2 = money
};
using TestRow = std::vector<TestCell>;

enum class Way { library, container };

// Writes a header row through the library, then `rows` through the library's
// cell calls or through SheetRows into the workbook's container, and returns
// the sheet's XML.
std::string sheet_xml(const fs::path& dir, const std::vector<TestRow>& rows, Way way) {
    const bool ours = way == Way::container;
    fs::path file = dir / (ours ? "ours.xlsx" : "library.xlsx");
    fs::path frame = dir / "frame.xlsx";
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt((ours ? frame : file).string().c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Arkusz");
    lxw_format* wrap = workbook_add_format(wb);
    format_set_text_wrap(wrap);
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00");
    lxw_format* header = workbook_add_format(wb);
    format_set_bold(header);
    lxw_format* formats[] = {nullptr, wrap, money};
    CellStyles styles{wrap, money};

    worksheet_set_row(ws, 0, 24, nullptr);
    worksheet_write_string(ws, 0, 0, "Nagłówek", header);
    worksheet_write_string(ws, 0, 1, "Cena [zł]", header);
    std::optional<SheetRows> out_holder;
    if (ours) {
        SheetRows& out = out_holder.emplace(1, styles);
        for (const TestRow& row : rows) {
            out.begin_row();
            for (const TestCell& c : row) {
                lxw_format* f = formats[c.format];
                if (auto* s = std::get_if<std::string>(&c.value))
                    out.text(c.col, *s, f);
                else if (auto* d = std::get_if<double>(&c.value))
                    out.number(c.col, *d, f);
                else
                    out.blank(c.col, f);
            }
            out.end_row();
        }
        out.finish();
    } else {
        lxw_row_t r = 0;
        for (const TestRow& row : rows) {
            ++r;
            for (const TestCell& c : row) {
                lxw_format* f = formats[c.format];
                if (auto* s = std::get_if<std::string>(&c.value))
                    worksheet_write_string(ws, r, c.col, s->c_str(), f);
                else if (auto* d = std::get_if<double>(&c.value))
                    worksheet_write_number(ws, r, c.col, *d, f);
                else
                    worksheet_write_blank(ws, r, c.col, f);
            }
        }
    }
    worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(rows.size()), 30);
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    if (ours) assemble_workbook(frame, file, {{worksheet_member(1), out_holder->body()}}, file.string());
    std::string xml;
    EXPECT_EQ(testkit::run_command("unzip -p '" + file.string() + "' xl/worksheets/sheet1.xml", &xml), 0);
    return xml;
}

// The rows are deflated while written and joined into the library's sheet
// when the workbook is assembled; the sheet must read as the library writes it.
class SheetRowsTest : public ::testing::Test {
protected:
    testkit::TempDir tmp_;
    void expect_same_as_library(const std::vector<TestRow>& rows) {
        std::string library = sheet_xml(tmp_.path(), rows, Way::library);
        std::string ours = sheet_xml(tmp_.path(), rows, Way::container);
        ASSERT_FALSE(library.empty());
        EXPECT_EQ(ours, library);
    }
};

TEST_F(SheetRowsTest, TextCellsMatchTheLibraryByteForByte) {
    // Entities, the xml:space rule on the escaped text, control characters,
    // Polish letters, an empty text with and without a format.
    const std::vector<std::string> texts = {
        "zwykły tekst",  "a&b<c>d\"e'f", " z przodu", "z tyłu ", "x\ty", "\tna początku", "linia\n",
        "\x01sterujący", "_x0041_",       "\n",        "a\r\nb",  "\r",  "a\x0b ",        "\x7f",
        "zażółć gęślą", " ",              "&amp;",     "\x1f",    "a\x0c",
    };
    std::vector<TestRow> rows;
    for (size_t i = 0; i < texts.size(); ++i)
        rows.push_back({{0, texts[i], 1}, {1, texts[i], 0}, {3, texts[i], 2}});
    rows.push_back({{0, std::string(), 1}, {1, std::string(), 0}, {2, std::string("x"), 1}});
    expect_same_as_library(rows);
}

TEST_F(SheetRowsTest, NumbersBlanksAndWideRowsMatchTheLibrary) {
    std::vector<double> numbers = {0,       -0.0,     1,      100,     861144, 721847.32, 0.1,   2.5,
                                   1e-5,    1e20,     -3.25e-7, 5e-324, 1.7976931348623157e308,
                                   123456789012345678.0, 1e15,   1e16,   9999999999999998.0, 0.30000000000000004};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 400; ++i)
        numbers.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    for (int i = 0; i < 200; ++i)
        numbers.push_back(std::round(mantissa(rng) * 1e8) / 100);  // prices in grosze

    std::vector<TestRow> rows;
    for (size_t i = 0; i < numbers.size(); i += 3) {
        TestRow row;
        for (size_t k = 0; k < 3 && i + k < numbers.size(); ++k)
            row.push_back({static_cast<std::uint16_t>(k * 2), numbers[i + k], static_cast<int>(k % 3)});
        rows.push_back(row);
    }
    // Blanks with and without a format, a row with nothing in it, columns past Z and AZ.
    rows.push_back({{0, Blank{}, 1}, {1, Blank{}, 0}, {2, Blank{}, 2}});
    rows.push_back({{0, Blank{}, 0}});
    rows.push_back({{25, std::string("Z"), 1}, {26, std::string("AA"), 1}, {52, 3.0, 2}, {701, 4.0, 1},
                    {702, std::string("AAA"), 0}});
    expect_same_as_library(rows);
}

TEST_F(SheetRowsTest, HeaderOnlySheetStaysAsTheLibraryWritesIt) {
    expect_same_as_library({});
}

// Enough rows for many deflate chunks: the pieces must still join up.
TEST_F(SheetRowsTest, ManyMegabytesOfRowsMatchTheLibrary) {
    std::vector<TestRow> rows;
    for (int r = 0; r < 40000; ++r)
        rows.push_back({{0, "146510_8.0001." + std::to_string(r * 7919 % 100003), 1},
                        {1, r * 1234.56, 2},
                        {2, Blank{}, 1},
                        {3, std::string("Lokal Mieszkalny | Miejscowość: Warszawa, Ulica: Żelazna"), 1}});
    expect_same_as_library(rows);
}

// Rows for a member the small workbook does not have must not pass for a
// stored sheet, and nothing is left under the target's name.
TEST(WorkbookContainerTest, RowsForAMissingSheetAreReported) {
    testkit::TempDir tmp;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt((tmp / "frame.xlsx").string().c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Arkusz");
    worksheet_write_string(ws, 0, 0, "Nagłówek", nullptr);
    CellStyles styles{};
    SheetRows out(1, styles);
    out.begin_row();
    out.text(0, "wiersz", nullptr);
    out.end_row();
    out.finish();
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    try {
        assemble_workbook(tmp / "frame.xlsx", tmp / "a.xlsx", {{worksheet_member(9), out.body()}}, "a.xlsx");
        FAIL() << "rows for a missing sheet were accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Nie można zapisać pliku a.xlsx: wiersze arkuszy nie trafiły do skoroszytu.");
    }
}

TEST(WorkbookContainerTest, DimensionsWidenToTheRows) {
    struct Case {
        const char* ref;
        CellPos first, last;
        const char* widened;
    };
    for (const auto& k : std::vector<Case>{{"A1:H1", {1, 0}, {5000, 7}, "A1:H5001"},
                                           {"A1", {1, 0}, {1, 0}, "A1:A2"},
                                           {"A1:B1", {2, 3}, {2, 27}, "A1:AB3"},
                                           {"B1", {1, 1}, {1, 1}, "B1:B2"}}) {
        SheetBody body;
        body.any_cell = true;
        body.first = k.first;
        body.last = k.last;
        EXPECT_EQ(widened_dimension(k.ref, body), k.widened) << k.ref;
    }
    EXPECT_EQ(widened_dimension("A1:H1", SheetBody{}), "A1:H1");  // no rows: the library's own
    EXPECT_THROW(widened_dimension("1A", SheetBody{{}, true, {}, {}}), std::runtime_error);
}

// The layout the program relies on was checked against this version of the
// library (the byte comparisons above). Another version must pass them and
// then be named in xlsxwriter_layout.hpp.
TEST(XlsxwriterLayout, TheLibraryIsTheVersionTheLayoutWasCheckedAgainst) {
    EXPECT_EQ(std::string_view(LXW_VERSION), ASSUMED_XLSXWRITER_VERSION)
        << "libxlsxwriter " << LXW_VERSION << " is not the version the sheet rows were checked against";
}

}  // namespace
