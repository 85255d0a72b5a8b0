// The reports as a valuer prints them: each workbook converted to PDF by
// LibreOffice (as printing it would lay it out) and read back with poppler,
// page by page; the PDF reports' title block, closing lists and chart
// marks read with pdftotext; and the frame's own texts and sizes.

#include "reports/analysis_pdf.hpp"
#include "reports/analysis_xlsx.hpp"
#include "reports/comparables_pdf.hpp"
#include "reports/comparables_xlsx.hpp"
#include "reports/report_frame.hpp"
#include "reports/stats_xlsx.hpp"

#include "stats_fixture.hpp"

#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace meridora;
using namespace meridora::reports;
using namespace meridora::market;
namespace fs = std::filesystem;

namespace {

constexpr const char* PACKAGE = "1465_transakcje & ceny.gpkg";  // "&" would start a header code

std::tm fixed_clock() {
    return testkit::local_tm(2025, 12, 31, 9, 5);
}

ReportContext context() {
    return {"Powiat testowy 1465", fixed_clock};
}

std::string txid(int i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "TX-%04d-0123456789-abcdefghij", i);
    return buf;
}

// `n` sales over two years, every fifth in two gminas (a cell of two lines).
AnalysisResult analysis(const fs::path& package, int n) {
    AnalysisRequest q;
    q.input_path = package.string();
    q.group = "lokalowe";
    q.from_month = "2023-01";
    q.to_month = "2024-12";
    q.valuation_date = "2024-12-31";
    q.market = "wtorny";
    std::vector<Candidate> c;
    for (int i = 0; i < n; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2023 + i % 2, 1 + i % 12, 1 + i % 28);
        const double area = 40 + i % 30, unit = 9000 + 13 * (i % 50) + 40 * (i % 24);
        c.push_back({txid(i), date, true, area * unit, area, unit,
                     i % 5 == 0 ? "Warszawa\nZąbki" : "Warszawa", "Obręb 0001"});
    }
    AnalysisResult r = analyse_candidates(q, c);
    r.source = source_file(package.string());
    r.made = "2025-12-31T08:55:00+01:00";
    return r;
}

ComparablesResult comparables(const fs::path& package, int n) {
    ComparablesResult r;
    r.county = analysis(package, 40);
    r.county.transactions.clear();
    r.county.periods.clear();
    r.subject = {{640000, 490000}, "punkt X = 640000,0, Y = 490000,0 (EPSG:2180)"};
    r.radius = 1000;
    for (int i = 0; i < n; ++i) {
        Comparable k;
        k.txid = txid(i);
        k.date = "2024-05-10";
        k.group = "lokalowe";
        k.distance = 20.0 * (i + 1);
        k.point = {640000 + 15.0 * (i + 1), 490000 + 5.0 * i};
        k.price = 500000 + i;
        k.area = 50;
        k.unit_price = k.price / 50;
        k.corrected_unit_price = k.unit_price + 1;
        k.gmina = "Warszawa";
        k.obreb = "Obręb 0001";
        k.address = i % 3 == 0 ? "Miejscowość: Warszawa, Ulica: Marszałkowska, Nr: 129, Nr_Lok: 13; Miejscowość: "
                                 "Warszawa, Ulica: Żelazna, Nr: 95"
                               : "Warszawa, ul. Długa " + std::to_string(i);
        r.comparables.push_back(k);
    }
    r.unit_price = Figures{};
    r.unit_price->n = n;
    r.unit_price->median = 10000;
    return r;
}

fs::path make_package(const testkit::TempDir& tmp) {
    const fs::path p = tmp / PACKAGE;
    testkit::write_file(p, std::string(3000, 'x'));
    return p;
}

std::string run(const std::string& command) {
    std::string out;
    EXPECT_EQ(testkit::run_command(command, &out), 0) << command;
    return out;
}

struct Pages {
    std::vector<std::string> text;  // one per page, as laid out
    std::vector<std::pair<double, double>> size;
};

Pages read_pages(const fs::path& pdf) {
    Pages p;
    const std::string info = run("pdfinfo -f 1 -l 9999 '" + pdf.string() + "'");
    static const std::regex size_re(R"(Page +\d+ size: +([\d.]+) x ([\d.]+))");
    for (std::sregex_iterator it(info.begin(), info.end(), size_re), end; it != end; ++it)
        p.size.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    for (std::size_t i = 1; i <= p.size.size(); ++i)
        p.text.push_back(run("pdftotext -layout -f " + std::to_string(i) + " -l " + std::to_string(i) + " '" +
                             pdf.string() + "' -"));
    return p;
}

// The workbook printed to PDF by LibreOffice, with a profile of its own so
// that runs beside each other do not share one.
Pages printed(const testkit::TempDir& tmp, const fs::path& workbook) {
    const fs::path out = tmp / "printed";
    run("soffice -env:UserInstallation=file://" + (tmp / "lo-profile").string() +
        " --headless --convert-to pdf --outdir '" + out.string() + "' '" + workbook.string() + "' 2>&1");
    const fs::path pdf = out / (workbook.stem().string() + ".pdf");
    EXPECT_TRUE(fs::exists(pdf)) << pdf;
    return read_pages(pdf);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every page landscape, headed with `header` (the title, county and package),
// and numbered "Strona i z n".
void expect_framed(const Pages& p, const std::vector<std::string>& header) {
    const std::size_t n = p.text.size();
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_GT(p.size[i].first, p.size[i].second);
        for (const auto& part : header)
            EXPECT_TRUE(has(p.text[i], part)) << part << "\n" << p.text[i];
        EXPECT_TRUE(has(p.text[i], "Strona " + std::to_string(i + 1) + " z " + std::to_string(n))) << p.text[i];
        EXPECT_TRUE(has(p.text[i], "Wygenerowano ")) << p.text[i];
    }
}

std::vector<std::string> header_of(const std::string& title) {
    return {title, "Powiat testowy 1465", PACKAGE, "Wygenerowano 2025-12-31 09:05"};
}

// The pages of one table: those that show its first column's header. Each must
// show the last one's too (no column spilled onto a page of its own), and the
// table must run over at least `min_pages` (more than one: its header was repeated).
std::vector<std::size_t> table_pages(const Pages& p, const std::string& first, const std::string& last,
                                     std::size_t min_pages = 2) {
    std::vector<std::size_t> pages;
    for (std::size_t i = 0; i < p.text.size(); ++i)
        if (has(p.text[i], first)) {
            pages.push_back(i);
            EXPECT_TRUE(has(p.text[i], last)) << "page " << i + 1 << "\n" << p.text[i];
        }
    EXPECT_GE(pages.size(), min_pages) << first;
    return pages;
}

// Every `every`-th transaction's row has a cell of several lines, the rest
// one line each. Rows of several lines grew to hold them: no line of a
// one-line row carries `rest`, which only the cells of several lines hold.
void expect_rows_hold_their_lines(const Pages& p, const std::vector<std::size_t>& pages, int n, int every,
                                  const std::string& rest) {
    int rows = 0;
    for (std::size_t k : pages) {
        std::istringstream lines(p.text[k]);
        for (std::string line; std::getline(lines, line);)
            for (int i = 0; i < n; ++i)
                if (i % every != 0 && has(line, txid(i))) {
                    ++rows;
                    EXPECT_FALSE(has(line, rest)) << line;
                }
    }
    EXPECT_EQ(rows, n - (n + every - 1) / every);
}

}  // namespace

TEST(PrintedWorkbook, AnalysisPrintsFramedOnePageWideWithItsHeadersAndTheChartWholeOnTheLastPage) {
    testkit::TempDir tmp;
    const fs::path package = make_package(tmp);
    const int n = 150;
    write_analysis_xlsx((tmp / "analiza.xlsx").string(), analysis(package, n), context());
    const Pages p = printed(tmp, tmp / "analiza.xlsx");
    ASSERT_GE(p.text.size(), 5u);
    expect_framed(p, header_of("Analiza rynku nieruchomości"));

    // The summary opens with the title block.
    const std::string& first = p.text.front();
    for (const char* line : {"Powiat", "Plik źródłowy", "3 000 B, zmieniony", "Analiza wykonana",
                             "2025-12-31 08:55:00", "Data wygenerowania", "2025-12-31 09:05", "Rynek", "Rynek wtórny"})
        EXPECT_TRUE(has(first, line)) << line << "\n" << first;

    // Every transaction printed once, on a page of the transactions table, in full width.
    const auto pages = table_pages(p, "Numer transakcji", "datę wyceny");
    for (int i = 0; i < n; ++i) {
        int found = 0;
        for (std::size_t k : pages)
            found += has(p.text[k], txid(i));
        EXPECT_EQ(found, 1) << txid(i);
    }
    expect_rows_hold_their_lines(p, pages, n, 5, "Ząbki");
    table_pages(p, "Okres  ", "Odchylenie", 1);  // the periods table, 24 months

    // The chart alone on the last page, title, axes and legend together.
    const std::string& chart = p.text.back();
    for (const char* part : {"Ceny jednostkowe w czasie", "Data transakcji", "zł/m²", "Trend (zmiana względna)"})
        EXPECT_TRUE(has(chart, part)) << part << "\n" << chart;
    for (std::size_t i = 0; i + 1 < p.text.size(); ++i)
        EXPECT_FALSE(has(p.text[i], "Ceny jednostkowe w czasie")) << "page " << i + 1;
}

TEST(PrintedWorkbook, ComparablesPrintFramedOnePageWideWithTheHeaderOnEveryPage) {
    testkit::TempDir tmp;
    const fs::path package = make_package(tmp);
    const int n = 120;
    write_comparables_xlsx((tmp / "porownywalne.xlsx").string(), comparables(package, n), context());
    const Pages p = printed(tmp, tmp / "porownywalne.xlsx");
    expect_framed(p, header_of("Transakcje porównywalne"));
    EXPECT_TRUE(has(p.text.front(), "Plik źródłowy")) << p.text.front();
    const auto pages = table_pages(p, "Odległość [m]", "datę wyceny");
    expect_rows_hold_their_lines(p, pages, n, 3, "Nr:");
}

TEST(PrintedWorkbook, StatisticsPrintFramedOnePageWide) {
    testkit::TempDir tmp;
    testkit::EnvVar xdg{"XDG_DATA_HOME", (tmp / "xdg").c_str()};
    write_stats_xlsx((tmp / "statystyki.xlsx").string(), reports_test::sample_outputs());
    const Pages p = printed(tmp, tmp / "statystyki.xlsx");
    ASSERT_GE(p.text.size(), 4u);  // the summary and a sheet per group
    expect_framed(p, {"Statystyki podziału pakietu"});
    // The summary's widest column, the file paths, stays on the page of the first.
    EXPECT_TRUE(has(p.text[0], "Grupa") && has(p.text[0], "1061_transakcje_ceny_lokalowe.gpkg")) << p.text[0];
}

TEST(ReportPdf, AnalysisOpensWithTheTitleBlockMarksTheValuationDateAndEndsWithItsTransactions) {
    testkit::TempDir tmp;
    const fs::path package = make_package(tmp);
    struct Case {
        int n;
        bool cut;
    } cases[] = {{40, false}, {static_cast<int>(PDF_TRANSACTIONS_LISTED) + 25, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const fs::path pdf = tmp / "analiza.pdf";
        write_analysis_pdf(pdf.string(), analysis(package, c.n), context());
        const Pages p = read_pages(pdf);
        ASSERT_GE(p.text.size(), 4u);
        for (const std::string& line : std::vector<std::string>{
                 "Analiza rynku nieruchomości", "Powiat: Powiat testowy 1465",
                 "Plik źródłowy: " + std::string(PACKAGE) + " (3 000 B, zmieniony",
                 "Analiza wykonana: 2025-12-31 08:55:00", "Data wygenerowania: 2025-12-31 09:05",
                 "Kryteria doboru transakcji"})
            EXPECT_TRUE(has(p.text[0], line)) << line << "\n" << p.text[0];
        EXPECT_TRUE(has(p.text[1], "Data wyceny 31.12.2024")) << p.text[1];

        std::string list;
        std::size_t from = 0;
        while (from < p.text.size() && !has(p.text[from], "Transakcje w analizie")) ++from;
        ASSERT_LT(from, p.text.size());
        for (std::size_t i = from; i < p.text.size(); ++i) list += p.text[i];
        const int shown = c.cut ? static_cast<int>(PDF_TRANSACTIONS_LISTED) : c.n;
        EXPECT_EQ(has(list, "Pokazano pierwsze 300 z 325 transakcji"), c.cut) << list.substr(0, 400);
        // Listed by date, the first and the last shown are there and the next is not.
        const AnalysisResult r = analysis(package, c.n);
        EXPECT_TRUE(has(list, r.transactions.front().txid));
        EXPECT_TRUE(has(list, r.transactions[shown - 1].txid));
        if (c.cut) {
            EXPECT_FALSE(has(list, r.transactions[shown].txid));
        }
        EXPECT_TRUE(has(p.text.back(), "Strona " + std::to_string(p.text.size())));
    }
}

TEST(ReportPdf, ComparablesOpenWithTheTitleBlockAndEndWithTheComparables) {
    testkit::TempDir tmp;
    const fs::path package = make_package(tmp);
    const fs::path pdf = tmp / "porownywalne.pdf";
    write_comparables_pdf(pdf.string(), comparables(package, 30), context());
    const Pages p = read_pages(pdf);
    for (const std::string& line : std::vector<std::string>{"Transakcje porównywalne", "Powiat: Powiat testowy 1465",
                                                             "Plik źródłowy: " + std::string(PACKAGE),
                                                             "Data wygenerowania"})
        EXPECT_TRUE(has(p.text[0], line)) << line << "\n" << p.text[0];
    // The comparables' table, then their features' table, close the report.
    std::string all;
    for (const auto& page : p.text) all += page;
    EXPECT_TRUE(has(all, "Warszawa, ul. Długa 29")) << all;
    EXPECT_TRUE(has(p.text.back(), "Rodzaj")) << p.text.back();
}

TEST(ReportFrame, PageHeaderEscapesAmpersandsAndStaysWithinItsLength) {
    TitleBlock b;
    b.title = "Analiza & raport";
    b.county = "Powiat A&B";
    b.package = std::string(300, 'p') + ".gpkg";
    b.made = "2025-12-31 09:05";
    const std::string h = print_header_text(b);
    EXPECT_EQ(h.substr(0, 24), "&LAnaliza && raport&CPow");
    EXPECT_TRUE(has(h, "&CPowiat A&&B&R"));
    EXPECT_LE(h.size(), 255u);
    // However many "&" a name holds, the header stays within its length (else the workbook could not be written).
    b.county = b.package = std::string(200, '&');
    EXPECT_LE(print_header_text(b).size(), 255u);
    b.package = "ąęłóżźćńś" + std::string(100, 'x');  // cut between letters, not inside one
    EXPECT_TRUE(has(print_header_text(b), "&Rąęłóżźćńś" + std::string(61, 'x')));
    EXPECT_FALSE(has(print_header_text(b), "&Rąęłóżźćńś" + std::string(62, 'x')));
    EXPECT_EQ(print_footer_text(b), "&LWygenerowano 2025-12-31 09:05&RStrona &P z &N");
    // Without a county or a package the header leaves their places out.
    TitleBlock bare;
    bare.title = "Analiza";
    EXPECT_EQ(print_header_text(bare), "&LAnaliza");
}

TEST(ReportFrame, TitleBlockNamesTheCountyFromThePackageWhenTheCallerDoesNot) {
    testkit::TempDir tmp;
    testkit::EnvVar xdg{"XDG_DATA_HOME", (tmp / "xdg").c_str()};
    AnalysisResult r = analysis(make_package(tmp), 3);
    auto lines = title_block_lines(title_block("Analiza", r, context()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"Powiat", "Powiat testowy 1465"}));
    EXPECT_EQ(lines[1].first, "Plik źródłowy");
    EXPECT_EQ(lines[2].first, "Analiza wykonana");
    EXPECT_EQ(lines[3], (std::pair<std::string, std::string>{"Data wygenerowania", "2025-12-31 09:05"}));
    EXPECT_TRUE(has(title_block("Analiza", r, {"", fixed_clock}).county, "1465"));

    // Candidates worked by hand: no package, no county.
    AnalysisResult bare = analyse_candidates({}, {{"A", "2024-01-01", true, 1, 1, 1, "", ""}});
    lines = title_block_lines(title_block("Analiza", bare, {"", fixed_clock}));
    EXPECT_EQ(lines[0].second, "nieustalony");
    EXPECT_EQ(lines[1].second, "brak");
}

TEST(ReportFrame, WrappedLinesCountWordsAndLineBreaks) {
    struct Case {
        const char* text;
        double width;
        int lines;
    } cases[] = {
        {"", 10, 1},
        {"krótki", 10, 1},
        {"Cena transakcji brutto [zł]", 18, 2},
        {"Cena 1m2 skorygowana na datę wyceny [zł]", 22, 2},
        {"Warszawa\nZąbki", 40, 2},
        {"ąćęłńóśźż ąćęłńóśźż", 22, 1},  // letters, not bytes
        {"jednoBardzoDługieSłowoBezSpacji", 10, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrapped_lines(c.text, c.width), c.lines) << c.text;
}
