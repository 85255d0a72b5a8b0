#include "app_fixture.hpp"

namespace meridora::apptest {
namespace {

TEST_F(AppTest, StartsOnTheHomeScreenWithItsTitle) {
    start();
    EXPECT_EQ(title(), "MERIDORA | Rejestr Cen Nieruchomości — Rejestr Cen Nieruchomości");
    EXPECT_TRUE(viewable(app->home_frame));
    screenshot("home");
}

}  // namespace
}  // namespace meridora::apptest
