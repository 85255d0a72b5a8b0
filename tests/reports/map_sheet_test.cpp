// The saved map: one landscape page with its title, lines, legend, scale bar
// and north arrow as pdftotext reads them; the PNG of the same sheet with the
// map where the sheet says it is; nothing left behind when the folder refuses.

#include "reports/map_sheet.hpp"

#include "reports/palette.hpp"
#include "reports/pdf_flow.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace meridora;
using namespace meridora::reports;
namespace fs = std::filesystem;

namespace {

std::array<int, 3> colour(const char* hex) {
    const auto c = pdf::rgb(hex);
    return {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255))};
}

// Ten points 100 m apart eastwards, the subject at the first, two comparables.
struct Fixture {
    market::MapIndex index{[] {
        std::vector<market::MapItem> items;
        for (std::uint32_t i = 0; i < 10; ++i)
            items.push_back({{600000 + 100.0 * i, 400000}, 8000 + 500.0 * i, i, i, 0});
        return items;
    }()};
    MapSheet sheet;
    Fixture() {
        sheet.view = {{600450, 400000}, 2, 800, 480};
        sheet.marks.subject = market::XY{600000, 400000};
        sheet.marks.radius = 250;
        sheet.marks.comparables = {*index.item_of_key(1), *index.item_of_key(2)};
        sheet.legend = {"8 000 – 8 900 zł/m²", "8 900 – 9 800 zł/m²", "9 800 – 10 700 zł/m²",
                        "10 700 – 11 600 zł/m²", "11 600 – 12 500 zł/m²"};
        sheet.lines = {"Grupa: Lokalowe · plik 1465_transakcje_ceny.gpkg · sporządzono 2026-03-07 12:00",
                       "Położenie wyceniane: 600 000,0, 400 000,0 (EPSG:2180) · promień 250 m"};
    }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MapSheet, OnePdfPageWithTitleLinesLegendScaleAndNorth) {
    Fixture f;
    testkit::TempDir tmp;
    const fs::path pdf = tmp.path() / "mapa.pdf";
    write_map_pdf(pdf.string(), f.index, f.sheet);
    std::string info, text;
    ASSERT_EQ(testkit::run_command("pdfinfo '" + pdf.string() + "'", &info), 0) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+1\\n"))) << info;
    // A4 landscape.
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size:\\s+842 x 595 pts"))) << info;
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + pdf.string() + "' -", &text), 0);
    for (const char* expected :
         {"Mapa transakcji", "Grupa: Lokalowe · plik 1465_transakcje_ceny.gpkg", "promień 250 m",
          "Cena 1 m² (kwintyle)", "8 000 – 8 900 zł/m²", "11 600 – 12 500 zł/m²", "położenie wyceniane",
          "promień wyszukiwania", "transakcja porównywalna", "N", "EPSG:2180"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The scale bar: a 1–2–5 length in metres.
    EXPECT_TRUE(std::regex_search(text, std::regex("\\b(100|200|500) m\\b"))) << text;
    std::string fonts;
    ASSERT_EQ(testkit::run_command("pdffonts '" + pdf.string() + "'", &fonts), 0);
    EXPECT_NE(fonts.find(" yes "), std::string::npos) << fonts;  // embedded
}

TEST(MapSheet, ThePngShowsTheScreensViewWholeInTheMapFrame) {
    Fixture f;
    const SheetMap m = sheet_map(f.sheet);
    // The screen's 1 600 × 960 m fit the frame; the frame shows no less.
    EXPECT_GE(m.view.width * m.view.metres_per_pixel, 1600 - 1e-6);
    EXPECT_GE(m.view.height * m.view.metres_per_pixel, 960 - 1e-6);
    EXPECT_NEAR(std::max(1600 / (m.view.width * m.view.metres_per_pixel),
                         960 / (m.view.height * m.view.metres_per_pixel)),
                1, 1e-9);

    testkit::TempDir tmp;
    const fs::path png = tmp.path() / "mapa.png";
    write_map_png(png.string(), f.index, f.sheet);
    SurfacePtr img(cairo_image_surface_create_from_png(png.string().c_str()), cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(img.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(img.get()), int(SHEET_WIDTH * SHEET_PNG_SCALE));
    EXPECT_EQ(cairo_image_surface_get_height(img.get()), int(SHEET_HEIGHT * SHEET_PNG_SCALE));
    const auto* data = cairo_image_surface_get_data(img.get());
    const int stride = cairo_image_surface_get_stride(img.get());
    auto at = [&](double x, double y) {
        const int px = int(std::lround(x * SHEET_PNG_SCALE)), py = int(std::lround(y * SHEET_PNG_SCALE));
        const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + py * stride)[px];
        return std::array<int, 3>{int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
    };
    // The dearest point in its class colour where the sheet's view puts it.
    auto [x9, y9] = m.view.to_pixel({600900, 400000});
    EXPECT_EQ(at(m.x + x9, m.y + y9), colour(PRICE_CLASS_COLOURS[4]));
    // The legend's first swatch, right of the map.
    EXPECT_EQ(at(m.x + m.width + 14 + 5, m.y + 20 + 5), colour(PRICE_CLASS_COLOURS[0]));
    // Above the map the sheet is white.
    EXPECT_EQ(at(m.x + m.width / 2, m.y - 4), colour("#FFFFFF"));
}

TEST(MapSheet, AFolderThatRefusesLeavesNothingAndAnEarlierFileStays) {
    Fixture f;
    testkit::TempDir tmp;
    EXPECT_THROW(write_map_pdf((tmp.path() / "brak" / "mapa.pdf").string(), f.index, f.sheet), std::exception);
    EXPECT_FALSE(fs::exists(tmp.path() / "brak"));
    const fs::path png = tmp.path() / "mapa.png";
    {
        std::ofstream(png) << "earlier";
    }
    fs::create_directory(tmp.path() / "mapa.pdf");  // a folder where the file would go
    EXPECT_THROW(write_map_pdf((tmp.path() / "mapa.pdf").string(), f.index, f.sheet), std::exception);
    write_map_png(png.string(), f.index, f.sheet);
    EXPECT_EQ(read_all(png).substr(1, 3), "PNG");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++files;
    EXPECT_EQ(files, 2u);  // no temporary file stays
}

}  // namespace
