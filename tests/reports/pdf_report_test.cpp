/*
 * Builds PDF reports from small sets of split statistics and reads them back with pdfinfo,
 * pdftotext and pdffonts, so that the checks see what a reader of the finished file would see. The
 * helpers turn a PDF into one string per page, and the tests then look for texts, page numbers,
 * table headers and fonts in those strings. Charts and tables are also tried alone, in a bare
 * document or on an image surface, where a position or a page break can be forced. The report
 * tests share a fixture that sets the process-wide resource folder first and gives each test its
 * own temporary folder.
 */
#include "reports/pdf_report.hpp"

#include "core/folders.hpp"
#include "reports/palette.hpp"
#include "stats_fixture.hpp"
#include "testkit/testkit.hpp"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

using namespace meridora;
using namespace meridora::reports;
using meridora::reports_test::group;
using meridora::reports_test::month;
using meridora::reports_test::sample_outputs;
namespace fs = std::filesystem;

namespace {

// The quotes keep a path with spaces a single argument on the command line.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Reads the number after "Pages:" in the output of pdfinfo. When nothing matches, the failure is
// recorded and 0 is returned, so pages_of gives an empty list instead of stoi throwing on an empty
// string.
int page_count(const fs::path& pdf) {
    std::string out;
    EXPECT_EQ(testkit::run_command("pdfinfo " + quoted(pdf), &out), 0) << out;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, std::regex("Pages:\\s+(\\d+)"))) << out;
    return m.empty() ? 0 : std::stoi(m[1]);
}

// Text of one page: laid out as on the page (table rows on one line), or
// raw, in drawing order (which keeps turned labels whole).
std::string page_text(const fs::path& pdf, int page, bool raw = false) {
    std::string out;
    std::string p = std::to_string(page);
    // The same page is given as first and last, so only that page is read. The closing "-" sends
    // the text to standard output, which ends up in out.
    EXPECT_EQ(testkit::run_command(std::string("pdftotext ") + (raw ? "-raw" : "-layout") + " -f " + p + " -l " + p +
                                       " " + quoted(pdf) + " -",
                                   &out),
              0);
    return out;
}

// Runs pdftotext once per page, so pages[i] is page i + 1 of the PDF, the same numbering as
// page_with returns.
std::vector<std::string> pages_of(const fs::path& pdf, bool raw = false) {
    std::vector<std::string> pages;
    for (int p = 1, n = page_count(pdf); p <= n; ++p) pages.push_back(page_text(pdf, p, raw));
    return pages;
}

// The page (from 1) whose text holds `needle` first; 0 when none does.
int page_with(const std::vector<std::string>& pages, const std::string& needle) {
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].find(needle) != std::string::npos) return static_cast<int>(i) + 1;
    return 0;
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // Moves on by one byte after a hit, so overlapping matches count too: "aa" is found twice in
    // "aaa".
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// The fixed clock makes the printed time predictable: 2024-05-06 07:08. The month range is only
// text for the page's caption here; the rows are not cut to it, and the first report test relies
// on that when it expects 2022-06 beside a range starting in 2023-01.
PdfReportContext context() {
    PdfReportContext c;
    c.source_name = "Powiat ŁÓDZKI 1061";
    c.from_month = "2023-01";
    c.to_month = "2024-12";
    c.clock = [] { return testkit::local_tm(2024, 5, 6, 7, 8); };
    return c;
}

class PdfReportTest : public ::testing::Test {
protected:
    void SetUp() override { set_resource_dir(testkit::source_resources()); }
    // The resource folder is global state. Resetting it keeps a test that points it into its own
    // temporary folder from leaving later tests with a path that is gone.
    void TearDown() override { set_resource_dir({}); }
    testkit::TempDir tmp_;
};

}  // namespace

#if defined(_WIN32)
TEST(PdfFonts, WindowsTakesAFamilyOfTheSystemWithPolishLetters) {
    // Registration is done twice on purpose: the second call must neither fail nor change which
    // fonts were chosen.
    register_pdf_fonts();
    PdfFonts first = pdf_fonts();
    register_pdf_fonts();
    PdfFonts again = pdf_fonts();
    EXPECT_THAT(first.regular_face.family, ::testing::AnyOf("Arial", "DejaVu Sans", "Segoe UI", "Tahoma"));
    EXPECT_EQ(first.bold_face.family, first.regular_face.family);
    EXPECT_TRUE(first.bold_face.bold);
    EXPECT_NE(first.regular, "Helvetica") << "a standard PDF font has no Polish letters";
    EXPECT_EQ(again.regular, first.regular);
}
#else
TEST(PdfFonts, LinuxEmbedsAFontWithPolishLettersFoundThroughFontconfig) {
    // Registers twice, as several reports in one process may do, and expects the same files both
    // times.
    register_pdf_fonts();
    PdfFonts first = pdf_fonts();
    register_pdf_fonts();
    PdfFonts again = pdf_fonts();
    EXPECT_EQ(first.regular, "DejaVuSans");
    EXPECT_EQ(first.bold, "DejaVuSans-Bold");
    EXPECT_TRUE(fs::exists(first.regular_file)) << first.regular_file;
    EXPECT_TRUE(fs::exists(first.bold_file)) << first.bold_file;
    EXPECT_EQ(again.regular_file, first.regular_file);
    EXPECT_EQ(again.bold_file, first.bold_file);
}
#endif

TEST_F(PdfReportTest, ReportShowsEveryTextWithEmbeddedFontsAndStartsEachFurtherGroupOnANewPage) {
    auto outputs = sample_outputs();
    // The third group carries every Polish letter and a piece of markup in its path. Both must
    // come out literally, so "<b>x</b>" is looked for as text, not as bold type.
    outputs[2] = group("lokalowe", "/dane/ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ & <b>x</b>/lokalowe.gpkg", {month("2022-06", 7, 99.5)});
    const fs::path pdf = tmp_ / "raport.pdf";
    write_stats_pdf(pdf.string(), outputs, context());
    auto pages = pages_of(pdf);
    ASSERT_GE(pages.size(), 3u);
    std::string all;
    for (const auto& p : pages_of(pdf, true)) all += p;

    // The summary page: title, time, summary table, years, the first group's start.
    for (const char* text : {"Raport statystyk podziału GPKG", "Data wygenerowania: 2024-05-06 07:08", "Grupa",
                             "Okres", "Liczba transakcji", "Suma cen", "2023-11-01 - 2024-01", "1 234 567,89 zł",
                             "Podsumowanie roczne dla trzech grup", "Razem", "Plik: /dane/Łódź;Ó/"})
        EXPECT_NE(pages[0].find(text), std::string::npos) << text << "\n" << pages[0];
    // A year of one group only: zeros in the other groups' columns.
    EXPECT_TRUE(std::regex_search(pages[0], std::regex("2022 +0 +0 +7 +7"))) << pages[0];
    EXPECT_TRUE(std::regex_search(pages[0], std::regex("2022 +0,00 zł +0,00 zł +99,50 zł +99,50 zł"))) << pages[0];

    // Each further group starts a page of its own, and nothing follows the last.
    const int second = page_with(pages, "Zabudowane bez lokali\n");
    const int third = page_with(pages, "Plik: /dane/ąćęłńóśźż");
    // The group's heading and its file line must share a page; a break between the two would make
    // these numbers differ.
    EXPECT_EQ(page_with(pages, "Plik: /dane/\"Żary\""), second);
    EXPECT_GT(second, 1);
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(static_cast<int>(pages.size()), third);

    // These are looked for in the raw text of all pages joined, because the turned month labels of
    // the charts come out whole only in drawing order.
    for (const char* text :
         {"Okres transakcji: 2023-11-01 - 2024-01", "Liczba transakcji: 6", "Suma cen transakcji: ",
          "Łączna cena transakcji", "Liczba transakcji w miesiącach", "Łączna cena transakcji w miesiącach",
          "2023-11", "2023-12", "2024-01", "2024-02", "2022-06", "ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ & <b>x</b>"})
        EXPECT_NE(all.find(text), std::string::npos) << text;
    for (size_t i = 0; i < pages.size(); ++i) {
        // The footer gives the total as well as the page's own number, so it can be right only if
        // the page count was known when the footers were drawn.
        std::string footer = "Strona " + std::to_string(i + 1) + " z " + std::to_string(pages.size());
        EXPECT_NE(pages[i].find(footer), std::string::npos) << pages[i];
        EXPECT_NE(pages[i].find("Powiat ŁÓDZKI 1061 · Zakres: 2023-01 – 2024-12"), std::string::npos);
    }

    std::string fonts;
    ASSERT_EQ(testkit::run_command("pdffonts " + quoted(pdf), &fonts), 0);
    std::istringstream lines(fonts);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        if (++rows <= 2) continue;  // the column titles and their rule
        EXPECT_NE(line.find("DejaVuSans"), std::string::npos) << line;
        // The three yes/no columns of pdffonts are embedded, subset and Unicode map, followed by
        // the object number and generation. The first two must be yes for every font; the third
        // may be either.
        EXPECT_TRUE(std::regex_search(line, std::regex(" yes +yes +(yes|no) +\\d+ +\\d+ *$"))) << line;
    }
    // The counter includes the two title lines, so 4 means at least two fonts.
    EXPECT_GE(rows, 4);  // regular and bold
}

TEST_F(PdfReportTest, EmptyRangeLeavesOutTheYearsAndShowsNoDataInEveryChart) {
    std::vector<SplitOutput> outputs = sample_outputs();
    // No sample month falls in 2030, so every group keeps its place in the report but loses all
    // its rows.
    for (auto& o : outputs) o.stats = filter_stats_by_month(o.stats, "2030-01", "2030-02");
    const fs::path pdf = tmp_ / "pusty.pdf";
    write_stats_pdf(pdf.string(), outputs, context());
    auto pages = pages_of(pdf);
    std::string all;
    for (const auto& p : pages) all += p;
    EXPECT_EQ(all.find("Podsumowanie roczne"), std::string::npos);
    EXPECT_EQ(occurrences(all, "Okres transakcji: Brak danych w wybranym zakresie"), 3u);
    for (const char* label : {"Niezabudowane", "Zabudowane bez lokali", "Lokalowe"})
        EXPECT_TRUE(std::regex_search(pages[0], std::regex(std::string(label) + " +0 +0,00 zł"))) << pages[0];
    std::string raw;
    for (const auto& p : pages_of(pdf, true)) raw += p;
    // The line break in the needle matters: without it the three "Brak danych w wybranym zakresie"
    // lines would be counted as well. Three groups with two charts each make 6.
    EXPECT_EQ(occurrences(raw, "Brak danych\n"), 6u) << raw;  // two charts per group
    // Each group's table: the header and "Razem" alone.
    EXPECT_EQ(occurrences(all, "Razem"), 3u);
    // Only a line break and spaces may stand between the header and "Razem", so a stray year row
    // would fail the match.
    EXPECT_TRUE(std::regex_search(all, std::regex("Rok +Liczba transakcji +Łączna cena transakcji\n *Razem +0 +0,00 zł")))
        << all;
    // The heading followed directly by "Plik" marks the start of the second group; the summary
    // table has the same label, but with figures after it. The third group takes the one page
    // after that, which must be the last.
    EXPECT_EQ(static_cast<int>(pages.size()), page_with(pages, "Zabudowane bez lokali\nPlik") + 1);
}

TEST_F(PdfReportTest, ALongYearlyTableRepeatsItsHeaderOnTheNextPage) {
    std::vector<MonthlyRow> months;
    // Eighty years, 1950 to 2029, with one transaction of 1000 each: too many rows for one page,
    // and all alike, so one pattern matches every row.
    for (int year = 1950; year < 2030; ++year) months.push_back({std::to_string(year) + "-03", 1, 1000.0});
    std::vector<SplitOutput> outputs = {group("niezabudowane", "/a.gpkg", months)};
    const fs::path pdf = tmp_ / "dlugi.pdf";
    write_stats_pdf(pdf.string(), outputs, context());
    auto pages = pages_of(pdf);
    // Pages holding rows of a table; each must carry the table's header too.
    auto pages_with_rows = [&](const std::regex& row, const std::regex& header) {
        // Returns how many pages hold such rows. The callers ask for at least two, since a table
        // that never broke would pass the header check without proving anything.
        int n = 0;
        for (const auto& text : pages) {
            if (!std::regex_search(text, row)) continue;
            ++n;
            EXPECT_TRUE(std::regex_search(text, header)) << text;
        }
        return n;
    };
    // The group table (year, count, money).
    EXPECT_GE(pages_with_rows(std::regex("\\n *(19[5-9]|20[0-2])\\d +1 +1 000,00 zł\\n"),
                              std::regex("Rok +Liczba transakcji +Łączna cena transakcji")),
              2);
    // The counts table of the three groups (year, count, sum).
    EXPECT_GE(pages_with_rows(std::regex("\\n *(19[5-9]|20[0-2])\\d +1 +1\\n"), std::regex("Rok +Niezabudowane +Razem")),
              2);
}

TEST_F(PdfReportTest, DamagedLogoFailsTheReportAndKeepsTheEarlierFile) {
    fs::create_directories(tmp_ / "res");
    testkit::write_file(tmp_ / "res" / "logo_meridora.png", "not a picture");
    // Replaces the folder chosen in SetUp, so the report finds the broken picture in place of the
    // real logo.
    set_resource_dir(tmp_ / "res");
    testkit::write_file(tmp_ / "r.pdf", "earlier");
    EXPECT_THROW(write_stats_pdf((tmp_ / "r.pdf").string(), sample_outputs(), context()), std::runtime_error);
    EXPECT_EQ(testkit::read_file(tmp_ / "r.pdf"), "earlier");
    // Counting the entries shows that the failed write left no partial or temporary file beside
    // the earlier report.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 2);  // res, r.pdf
}

namespace {

// The chart drawn alone into a one-page PDF, for its text.
std::string chart_text(const std::vector<MonthlyRow>& rows, const fs::path& pdf) {
    pdf::Document doc;
    PdfChart chart = create_pdf_chart(rows, ChartValue::count, "Wykres", style::PRIMARY_SOFT);
    doc.drawing(chart.width, chart.height, chart.draw);
    testkit::write_file(pdf, doc.render("t"));
    return page_text(pdf, 1, true);
}

std::vector<MonthlyRow> months_from(int year, int month, int n) {
    std::vector<MonthlyRow> rows;
    for (int i = 0; i < n; ++i) {
        char text[16];
        // Month is counted from 1, so it is shifted to 0 for the division and back afterwards.
        // From 2020-01, i = 13 gives year 2020 + 13 / 12 = 2021 and month 13 % 12 + 1 = 2, that is
        // "2021-02".
        std::snprintf(text, sizeof text, "%04d-%02d", year + (month - 1 + i) / 12, (month - 1 + i) % 12 + 1);
        rows.push_back({text, i + 1, 100.0 * (i + 1)});
    }
    return rows;
}

}  // namespace

TEST_F(PdfReportTest, ChartLabelsEveryStepthMonthAndTheLast) {
    struct Case {
        int n;
        int step;
    };
    // With 24 rows and a step of 2 the last index, 23, is off the step and is labelled only for
    // being last. With 25 and 40 rows the last indices, 24 and 39, fall on the step anyway.
    for (Case c : {Case{11, 1}, Case{24, 2}, Case{25, 2}, Case{40, 3}}) {
        auto rows = months_from(2020, 1, c.n);
        std::string text = chart_text(rows, tmp_ / "wykres.pdf");
        for (int i = 0; i < c.n; ++i) {
            bool labelled = i % c.step == 0 || i == c.n - 1;
            // Checks both ways: a month that should be skipped must be absent from the text, not
            // merely unchecked.
            EXPECT_EQ(text.find(rows[i].month) != std::string::npos, labelled)
                << c.n << " rows, month " << rows[i].month;
        }
    }
    EXPECT_NE(chart_text({}, tmp_ / "pusty.pdf").find("Brak danych"), std::string::npos);
}

TEST(PdfChart, YearMarkStandsAtTheStartOfTheFirstMonthOfANewYear) {
    // 2023-11 .. 2024-02: four slots of 115 pt; the mark is at 35 + 2 × 115 from the left.
    auto rows = std::vector<MonthlyRow>{month("2023-11", 1, 1), month("2023-12", 1, 1), month("2024-01", 1, 1),
                                        month("2024-02", 1, 1)};
    PdfChart chart = create_pdf_chart(rows, ChartValue::sum_price, "t", "#d64545");
    // Four pixels to a point, so that a thin line covers whole pixels and can be read in its pure
    // colour.
    const double scale = 4;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(chart.width * scale),
                                                      static_cast<int>(chart.height * scale));
    cairo_t* cr = cairo_create(img);
    cairo_scale(cr, scale, scale);
    pdf::Typesetter ts;
    chart.draw(cr, ts, 0, 0);
    cairo_destroy(cr);
    // Cairo asks for a flush before the pixels are read directly; otherwise pending drawing might
    // not be in memory yet.
    cairo_surface_flush(img);
    auto pixel = [&](double x_pt, double y_up_pt) {
        // Heights are given in points from the chart's bottom, while image rows run from the top,
        // hence the subtraction. The mark's x of 35 + 230 + 0.3 = 265.3 pt becomes pixel column
        // 1061.
        int x = static_cast<int>(x_pt * scale), y = static_cast<int>((chart.height - y_up_pt) * scale);
        auto* row = cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img);
        // The top byte of an RGB24 pixel is unused and may hold anything, so it is masked off
        // before comparing.
        return reinterpret_cast<std::uint32_t*>(row)[x] & 0xFFFFFFu;
    };
    const std::uint32_t mark = 0xCBD5E1, white = 0xFFFFFF;
    EXPECT_EQ(pixel(35 + 2 * 115 + 0.3, 150), mark);
    EXPECT_EQ(pixel(35 + 1 * 115 + 0.3, 150), white);  // within 2023: no mark
    EXPECT_EQ(pixel(35 + 3 * 115 + 0.3, 150), white);
    // Half a slot from the left edge, 35 + 57.5 = 92.5 pt, is the middle of the first month's
    // slot.
    EXPECT_EQ(pixel(35 + 0.5 * 115, 90), 0xD64545u);  // a bar, in its colour
    cairo_surface_destroy(img);
}

// A yearly table placed at every height of a page: wherever it breaks, its
// header and its closing row each keep at least two data rows on their page.
TEST_F(PdfReportTest, ATableBreaksWithTwoDataRowsBesideItsHeaderAndItsClosingRow) {
    register_pdf_fonts();
    const PdfFonts f = pdf_fonts();
    pdf::TableStyle st;
    st.header_face = f.bold_face;
    st.body_face = f.regular_face;
    st.emphasized_face = f.bold_face;
    // Marks "Razem" as the closing row, the one that must not be parted from its last data rows.
    st.emphasized_last_rows = 1;
    std::vector<std::vector<std::string>> rows{{"Rok", "Liczba transakcji"}};
    // The "D0" prefix occurs in no other text of the document, so counting it on a page counts
    // that page's data rows.
    for (int i = 1; i <= 5; ++i) rows.push_back({"D0" + std::to_string(i), std::to_string(i)});
    rows.push_back({"Razem", "15"});

    const fs::path pdf = tmp_ / "tabela.pdf";
    std::set<int> first_page_rows;  // data rows left on the first page, over all heights
    // Sixty documents, from 580 to 757 pt in steps of 3, move the table down until it no longer
    // fits whole under the first line.
    for (double above = 580; above < 760; above += 3) {
        pdf::Document doc;
        pdf::TextStyle body;
        body.face = f.regular_face;
        doc.paragraph("Początek", body);
        doc.space(above);  // space at the top of a page is dropped, hence the line above
        doc.table(rows, st);
        testkit::write_file(pdf, doc.render("t"));
        int with_rows = 0;
        for (const auto& text : pages_of(pdf)) {
            const size_t data = occurrences(text, "D0");
            if (text.find("Rok") != std::string::npos) {
                ++with_rows;
                EXPECT_GE(data, 2u) << "a header without two data rows, at " << above << ":\n" << text;
            }
            if (text.find("Razem") != std::string::npos) {
                EXPECT_GE(data, 2u) << "a closing row without two data rows, at " << above << ":\n" << text;
            }
            // with_rows is 1 only at the first page that holds the header, so this records how
            // many data rows stand before the first break, or all 5 when there is none. If the
            // whole table moved on, that page is the second of the document.
            if (with_rows == 1 && text.find("Rok") != std::string::npos) first_page_rows.insert(int(data));
        }
        // Without a header on some page the checks above would be skipped and the height would
        // pass unseen.
        EXPECT_GE(with_rows, 1);
    }
    // The sweep saw the table whole, and broken after two and three data rows.
    EXPECT_TRUE(first_page_rows.count(5));
    // Of five data rows only 2 + 3 and 3 + 2 are allowed splits: 1 + 4 starves the header, 4 + 1
    // the closing row. Seeing both shows that the sweep really reached the breaking heights.
    EXPECT_TRUE(first_page_rows.count(2));
    EXPECT_TRUE(first_page_rows.count(3));
}
