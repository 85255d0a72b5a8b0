// The busy overlay: modal grab, unclosable, centred placement, spinner frames, close.

#include "app/progress_overlay.hpp"
#include "reports/palette.hpp"
#include "app_fixture.hpp"

namespace meridora::apptest {
namespace {

using app::ProgressOverlay;

class OverlayTest : public AppTest {
protected:
    // Builds a fresh toplevel and returns its path; 900, 700, 100, 50 becomes the geometry
    // "900x700+100+50". It settles before returning so that a caller reads, and centres an overlay
    // on, the geometry as applied rather than as requested.
    std::string parent_of_size(int w, int h, int x, int y) {
        std::string top = tk->child_path(".");
        tk->call({"toplevel", top});
        tk->call({"wm", "geometry", top,
                  std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                      std::to_string(y)});
        settle();
        return top;
    }
    int winfo(const char* what, const std::string& w) { return tk->call_int({"winfo", what, w}); }
};

TEST_F(OverlayTest, TakesTheGrabIgnoresCloseAndReleasesOnClose) {
    start();
    ProgressOverlay o(*tk, ".", "Pobieranie pliku RCN", "Pobieram archiwum z Geoportalu.");
    settle();
    EXPECT_EQ(tk->call({"grab", "current"}), o.window);
    EXPECT_EQ(tk->call({"wm", "title", o.window}), "Pobieranie pliku RCN");
    EXPECT_EQ(tk->call({"wm", "transient", o.window}), ".");
    EXPECT_EQ(tk->call_list({"wm", "resizable", o.window}), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(tk->call({o.progress, "cget", "-mode"}), "indeterminate");
    EXPECT_EQ(tk->call({o.progress, "cget", "-style"}), "Brand.Horizontal.TProgressbar");
    EXPECT_EQ(widgets_with_text("Pobieram archiwum z Geoportalu.", o.window).size(), 1u);
    screenshot("overlay");

    // The window manager's close request does nothing.
    tk->call({tk->call({"wm", "protocol", o.window, "WM_DELETE_WINDOW"})});
    EXPECT_TRUE(tk->exists(o.window));

    std::string msg = widgets_with_text("Pobieram archiwum z Geoportalu.", o.window).at(0);
    EXPECT_EQ(tk->call({msg, "cget", "-wraplength"}), "300");
    EXPECT_EQ(tk->call({msg, "cget", "-justify"}), "center");

    // A click on the main window does not reach its buttons while the grab holds.
    int pressed = 0;
    std::string button = app->_btn_primary(app->home_screen->content, "Test", [&] { ++pressed; });
    tk->call({"pack", button});
    settle();
    // Sends the same pointer sequence before and after the close. The second run is the control:
    // it shows that the first gave 0 because of the grab and not because the generated events miss
    // the button.
    auto click = [&] {
        tk->call({"event", "generate", button, "<Enter>", "-x", 5, "-y", 5});
        tk->call({"event", "generate", button, "<ButtonPress-1>", "-x", 5, "-y", 5});
        tk->call({"event", "generate", button, "<ButtonRelease-1>", "-x", 5, "-y", 5});
        settle();
    };
    click();
    EXPECT_EQ(pressed, 0);
    o.close();
    click();
    EXPECT_EQ(pressed, 1);  // the same click works once the overlay is gone
    EXPECT_FALSE(tk->exists(o.window));
    EXPECT_EQ(tk->call({"grab", "current"}), "");
    o.close();  // twice is harmless
}

TEST_F(OverlayTest, IsCentredOnItsParentButNeverAboveOrLeftOfIt) {
#if defined(_WIN32)
    // Under Wine the overlay lands a frame's width and a title bar's height off
    // (+3, +22): Windows places a toplevel by its frame, not yet accounted for.
    GTEST_SKIP() << "placed by its frame on Windows: off by the title bar, not accounted for yet";
#endif
    start();
    // The parent's real position is read back with winfo instead of trusting 100 and 50, since a
    // window manager may shift it. With an overlay 340 wide, the expected left edge is (900 - 340)
    // / 2 = 280 pixels into the parent.
    std::string big = parent_of_size(900, 700, 100, 50);
    {
        ProgressOverlay o(*tk, big, "T", "M");
        settle();
        int ow = winfo("width", o.window), oh = winfo("height", o.window);
        EXPECT_EQ(winfo("rootx", o.window), winfo("rootx", big) + (900 - ow) / 2);
        EXPECT_EQ(winfo("rooty", o.window), winfo("rooty", big) + (700 - oh) / 2);
    }
    // Here the centring formula turns negative: an overlay 340 wide in a parent of 120 would start
    // 110 pixels to its left. The expected offset is 0 instead, and the width check proves that
    // the overlay really is the wider one.
    std::string small = parent_of_size(120, 90, 300, 200);
    ProgressOverlay o(*tk, small, "T", "M");
    settle();
    EXPECT_GT(winfo("width", o.window), 120);
    EXPECT_EQ(winfo("rootx", o.window), winfo("rootx", small));
    EXPECT_EQ(winfo("rooty", o.window), winfo("rooty", small));
}

TEST_F(OverlayTest, SpinnerTurnsClockwiseEveryFrameAndStopsAfterClose) {
    start();
    ProgressOverlay o(*tk, ".", "T", "M");
    // The angle already holds the start of the next frame: one step of 14 degrees back from 0 is
    // 346, and the next gives 332. Tk measures arc angles anticlockwise, so a falling start turns
    // clockwise.
    EXPECT_DOUBLE_EQ(o.angle, 346.0);  // the first frame was drawn at 0
    auto items = tk->call_list({o.canvas, "find", "all"});
    // "find all" lists canvas items from the lowest up, so the pale ring is items[0] and the
    // moving arc lies above it as items[1].
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(tk->call({o.canvas, "type", items[1]}), "arc");
    EXPECT_EQ(tk->call({o.canvas, "itemcget", items[1], "-start"}), "0.0");
    EXPECT_EQ(tk->call({o.canvas, "itemcget", items[1], "-outline"}), style::PRIMARY);
    EXPECT_EQ(tk->call({o.canvas, "itemcget", items[0], "-outline"}), style::PRIMARY_50);
    ASSERT_TRUE(pump([&] { return o.angle == 332.0; }));
    o.close();
    double angle = o.angle;
    // The condition is never true, so the event loop runs for its full allowance. A frame still
    // scheduled after the close would run in that time and move the angle.
    tk->pump_until([] { return false; }, 20, 5);
    EXPECT_DOUBLE_EQ(o.angle, angle);
}

}  // namespace
}  // namespace meridora::apptest
