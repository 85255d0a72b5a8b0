/*
 * Checks the CSV text of the sample statistics byte by byte, then the writer that puts that text
 * into a file. Some tests alter a figure or a path of sample_outputs() to reach an edge case and
 * look at the text in memory. The file tests compare with that same text and look at replacement,
 * leftovers and errors.
 */
#include "reports/stats_csv.hpp"

#include "stats_fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace meridora;
using namespace meridora::reports;
using meridora::reports_test::sample_outputs;
namespace fs = std::filesystem;

TEST(StatsCsv, ExactBytesOfASmallSplit) {
    // Group fields repeat on each month's line. The path is quoted because it holds a semicolon,
    // and in the next group the quotes inside it are doubled. The sum 250000.0 + 0.5 + 1e16 prints
    // as 1.000000000025e+16, as a double of that size has no room for the half.
    const std::string nz = "Niezabudowane;\"/dane/Łódź;Ó/1061_transakcje_ceny_niezabudowane.gpkg\";"
                           "2023-11-01 - 2024-01;6;1.000000000025e+16;";
    const std::string zb = "Zabudowane bez lokali;\"/dane/\"\"Żary\"\"/1061_transakcje_ceny_zabudowane_bez_lokali.gpkg\";"
                           "2024-02-01 - 2024-02;4;1234567.89;";
    const std::string expected =
        "\xEF\xBB\xBF"
        "grupa;plik;okres_transakcji;liczba_transakcji;suma_cen_transakcji;rok;liczba_transakcji_rok;"
        "laczna_cena_transakcji_rok;miesiac;liczba_transakcji_miesiac;laczna_cena_transakcji_miesiac\r\n" +
        nz + "2023;3;250000.5;2023-11;1;250000.0\r\n" +  //
        nz + "2023;3;250000.5;2023-12;2;0.5\r\n" +       //
        nz + "2024;3;1e+16;2024-01;3;1e+16\r\n" +        //
        zb + "2024;4;1234567.89;2024-02;4;1234567.89\r\n" +
        "Lokalowe;/dane/1061_transakcje_ceny_lokalowe.gpkg;Brak danych w wybranym zakresie;0;0.0;;;;;;\r\n";
    EXPECT_EQ(stats_csv_text(sample_outputs()), expected);
}

// The year itself comes from the month, 2023-11, so it stays while the two figures of the missing
// year row are left empty. The byte FF is not valid UTF-8 and turns into the replacement character
// U+FFFD.
TEST(StatsCsv, MonthWithoutYearRowLeavesYearFiguresEmptyAndBadBytesAreReplaced) {
    auto outputs = sample_outputs();
    outputs.resize(1);
    outputs[0].path = "/dane/\xff.gpkg";
    outputs[0].stats.yearly_rows.erase(outputs[0].stats.yearly_rows.begin());  // no 2023 row
    std::string csv = stats_csv_text(outputs);
    EXPECT_NE(csv.find("Niezabudowane;/dane/\xEF\xBF\xBD.gpkg;"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";2023;;;2023-11;1;250000.0\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";2024;3;1e+16;2024-01;3;1e+16\r\n"), std::string::npos) << csv;
}

TEST(StatsCsv, ReplacesAnEarlierFileAndLeavesNoTemporaryFile) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "s.csv", "earlier");
    write_stats_csv((tmp / "s.csv").string(), sample_outputs());
    EXPECT_EQ(testkit::read_file(tmp / "s.csv"), stats_csv_text(sample_outputs()));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(StatsCsv, UnwritableTargetsThrowWithThePath) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "plain", "x");
    fs::create_directory(tmp / "folder");
    // Three ways to fail: the parent folder is missing, the parent is a plain file, and the target
    // is itself a folder.
    for (const fs::path& target : {tmp / "missing" / "s.csv", tmp / "plain" / "s.csv", tmp / "folder"}) {
        try {
            write_stats_csv(target.string(), sample_outputs());
            ADD_FAILURE() << "no error for " << target;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_directory(tmp / "folder"));
    EXPECT_EQ(testkit::read_file(tmp / "plain"), "x");
}

// Sums of prices carry binary noise; the file holds amounts to the grosz.
TEST(StatsCsv, MoneyIsWrittenToTheGrosz) {
    auto outputs = sample_outputs();
    outputs.resize(2);
    // The three amounts are set apart from one another, so each must be rounded on its own:
    // 0.30000000000000004 gives 0.3, and -1.005000001 gives -1.01.
    outputs[1].stats.total_price = 0.1 + 0.2;
    outputs[1].stats.yearly_rows[0].sum_price = 80264909.43 + 3e-8;
    outputs[1].stats.monthly_rows[0].sum_price = -(1.005 + 1e-9);
    const std::string csv = stats_csv_text(outputs);
    EXPECT_NE(csv.find("2024-02-01 - 2024-02;4;0.3;2024;4;80264909.43;2024-02;4;-1.01\r\n"), std::string::npos)
        << csv;
}
