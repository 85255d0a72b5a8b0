// Logo decoding and Lanczos scaling, and the images the window makes from the logo.

#include "app/image.hpp"
#include "app_fixture.hpp"
#include "core/folders.hpp"

#include <filesystem>

namespace meridora::apptest {
namespace {

using app::RgbaImage;

// Pixels lie row by row without padding, four bytes each in the order red, green, blue, alpha. In
// an image 16 wide, (2, 12) starts at byte (12 * 16 + 2) * 4 = 776. Coordinates are not checked,
// and the pointer holds only while the image keeps its buffer.
const std::uint8_t* px(const RgbaImage& img, int x, int y) {
    return &img.pixels[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
}

TEST(Image, ShippedLogoIsLargeTransparentAndScalesCleanly) {
    auto logo = app::read_png((testkit::source_resources() / "logo_meridora.png").string());
    ASSERT_TRUE(logo);
    // Twice the widest size below, so each scaling in the loop shrinks the width.
    EXPECT_GE(logo->width, 256);
    EXPECT_EQ(px(*logo, 0, 0)[3], 0);  // transparent corner
    EXPECT_EQ(px(*logo, logo->width / 2, logo->height / 2 + logo->height / 8)[3], 255);
    for (int size : {16, 24, 32, 48, 64, 128}) {
        RgbaImage s = app::scale_lanczos(*logo, size, size);
        ASSERT_EQ(s.width, size);
        ASSERT_EQ(s.height, size);
        EXPECT_EQ(s.pixels.size(), std::size_t(size * size * 4));
        // Lanczos blends neighbouring pixels, so the corner may pick up a trace of alpha; hence a
        // limit instead of exactly 0.
        EXPECT_LT(px(s, 0, 0)[3], 10) << size;
        // A point of the indigo tile left of the roof stays indigo: blue above red above green.
        const std::uint8_t* p = px(s, size / 8, size / 2 + size / 4);
        EXPECT_GT(p[3], 200) << size;
        EXPECT_GT(p[2], p[0]) << size;
        EXPECT_GT(p[0], p[1]) << size;
    }
}

TEST(Image, FitWithinKeepsProportionsAndNeverEnlarges) {
    // Source size, limits, expected size. 100x50 within 80x80 is bound by its width: the factor
    // 0.8 gives 80x40. 40x20 already fits and stays as it is.
    struct Case {
        int w, h, mw, mh, ew, eh;
    } cases[] = {{512, 512, 80, 80, 80, 80},
                 {100, 50, 80, 80, 80, 40},
                 {50, 100, 80, 80, 40, 80},
                 {40, 20, 80, 80, 40, 20}};
    for (const auto& c : cases) {
        int w = 0, h = 0;
        app::fit_within(c.w, c.h, c.mw, c.mh, w, h);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
}

TEST(Image, UnreadableFilesGiveNothing) {
    testkit::TempDir dir;
    // The file exists, so this covers failed decoding apart from a missing file.
    testkit::write_file(dir / "not.png", "not a png");
    EXPECT_FALSE(app::read_png((dir / "not.png").string()));
    EXPECT_FALSE(app::read_png((dir / "missing.png").string()));
}

TEST_F(AppTest, WindowIconsAndHeaderLogoComeFromTheLogo) {
    start();
    // Fatal on a mismatch, because the loop indexes six entries.
    ASSERT_EQ(app->_app_icon_images.size(), 6u);
    int sizes[] = {16, 24, 32, 48, 64, 128};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(tk->call_int({"image", "width", app->_app_icon_images[i]}), sizes[i]);
        EXPECT_EQ(tk->call_int({"image", "height", app->_app_icon_images[i]}), sizes[i]);
    }
    ASSERT_TRUE(app->logo_image_header);
    EXPECT_EQ(tk->call_int({"image", "width", *app->logo_image_header}), 80);
}

TEST_F(AppTest, WithoutTheLogoTheWindowStartsWithoutIconsOrHeaderLogo) {
    testkit::TempDir res;
    std::filesystem::copy_file(testkit::source_resources() / "teryt_powiaty.json",
                               res / "teryt_powiaty.json");
    // Must come before start(): the images are expected to be settled once it returns.
    set_resource_dir(res.path());
    start();
    EXPECT_TRUE(app->_app_icon_images.empty());
    EXPECT_FALSE(app->logo_image_header);
    EXPECT_EQ(title(), "MERIDORA | Rejestr Cen Nieruchomości — Rejestr Cen Nieruchomości");
    // Headers still carry their titles.
    reach_all_screens();
    // Exactly one match, so a lost title and a doubled one both fail.
    EXPECT_EQ(widgets_with_text("Znajdź działkę w transakcjach", app->find_frame).size(), 1u);
}

}  // namespace
}  // namespace meridora::apptest
