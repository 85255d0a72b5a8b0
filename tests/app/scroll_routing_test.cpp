// Wheel and touchpad routing: step rules per platform, remainders, regions and the
// application-wide fallback.

#include "app_fixture.hpp"

namespace meridora::apptest {
namespace {

tk::Event wheel(long long delta, int button = 0) {
    tk::Event e;
    e.delta = delta;
    e.delta_text = delta ? std::to_string(delta) : "??";
    e.button = button;
    return e;
}

class ScrollTest : public AppTest {
protected:
    // A short window with tiles shown, so the home screen has something to scroll.
    void start_short() {
        start();
        // The minimum size goes down first, because a larger one would keep the window from
        // shrinking to 600 pixels in height.
        tk->call({"wm", "minsize", ".", 200, 200});
        app->_register_working_file(make_file("a.gpkg"), "ok");
        tk->call({"wm", "geometry", ".", "1360x600"});
        settle();
    }
    // The first of the two yview fractions is the part of the page above the visible area: 0 at
    // the very top, growing as the page scrolls down.
    double top(const std::string& canvas) { return std::stod(tk->call_list({canvas, "yview"}).at(0)); }
};

TEST_F(ScrollTest, WheelStepsFollowEachPlatformsRule) {
    // Negative steps scroll up. On Windows 120 units make one step with the sign turned round, so
    // -360 gives 3, and a smaller move such as 30 still counts as one whole step. On macOS the
    // delta itself is the number of steps. Elsewhere button 4 is up, 5 is down and any other
    // button gives 0.
    struct Case {
        app::Platform platform;
        long long delta;
        int button;
        int steps;
    } cases[] = {
        {app::Platform::windows, 120, 0, -1}, {app::Platform::windows, -240, 0, 2},
        {app::Platform::windows, 30, 0, -1},  {app::Platform::windows, -360, 0, 3},
        {app::Platform::windows, 60, 0, -1},  {app::Platform::other, 0, 4, -1},
        {app::Platform::other, 0, 5, 1},      {app::Platform::other, 0, 1, 0},
        {app::Platform::macos, 1, 0, -1},     {app::Platform::macos, -3, 0, 3},
    };
    for (auto platform : {app::Platform::windows, app::Platform::other, app::Platform::macos}) {
        // The platform is set before start() so that the new application is built under it. The
        // old application goes before the interpreter it runs on, and that interpreter goes before
        // the next one is created.
        this->platform = platform;
        app.reset();
        tk.reset();
        tk = std::make_unique<tk::Interp>("meridora-test");
        start();
        for (const auto& c : cases) {
            if (c.platform != platform) continue;
            EXPECT_EQ(app->_mousewheel_units(wheel(c.delta, c.button), app->home_screen->canvas), c.steps)
                << int(platform) << " " << c.delta << " " << c.button;
        }
    }
}

TEST_F(ScrollTest, FineDeltasCarryTheirRemainderPerCanvas) {
    start();
    const std::string c = app->home_screen->canvas;
    // The parts add up as -0.4, -0.8 and -1.2. Only the third call passes a whole unit, so it
    // returns -1 and leaves -0.2. Rounding is towards zero in both directions.
    EXPECT_EQ(app->_accumulate_scroll_units(c, -0.4), 0);
    EXPECT_EQ(app->_accumulate_scroll_units(c, -0.4), 0);
    EXPECT_EQ(app->_accumulate_scroll_units(c, -0.4), -1);
    EXPECT_NEAR(app->_scroll_remainders[c], -0.2, 1e-9);
    // Another canvas keeps its own remainder; without a canvas nothing is kept.
    EXPECT_EQ(app->_accumulate_scroll_units(app->tool_screen->canvas, 0.7), 0);
    EXPECT_NEAR(app->_scroll_remainders[c], -0.2, 1e-9);
    EXPECT_EQ(app->_accumulate_scroll_units("", 2.9), 2);
    EXPECT_EQ(app->_accumulate_scroll_units("", -2.9), -2);
    // Looked up with count(), since reading the map with [] would itself insert an entry for the
    // empty name.
    EXPECT_EQ(app->_scroll_remainders.count(""), 0u);
}

TEST_F(ScrollTest, TouchpadDeltaFallsBackToTheLowSixteenBits) {
    start();
    // Tk 8.6 has no tk::PreciseScrollDeltas; the packed delta's low half is read as signed.
    tk::Event e = wheel(0x0003FFF6);
    // The low half 0xFFF6 is -10 as a signed 16-bit number, and turning the sign round gives 10
    // steps down.
    EXPECT_EQ(app->_touchpad_scroll_units(e, app->home_screen->canvas), 10);
    // The next delta has 5 in its high half and 0 in its low half. With no vertical movement it
    // must give no step and also leave a remainder that is already waiting untouched.
    app->_scroll_remainders[app->home_screen->canvas] = 0.5;
    EXPECT_EQ(app->_touchpad_scroll_units(wheel(0x00050000), app->home_screen->canvas), 0);
    EXPECT_DOUBLE_EQ(app->_scroll_remainders[app->home_screen->canvas], 0.5);
}

TEST_F(ScrollTest, TouchpadDeltaComesFromTkWhereTkCanSplitIt) {
    start();
    tk->call({"namespace", "eval", "::tk", ""});
    tk->call({"proc", "::tk::PreciseScrollDeltas", "d", "return [list 7 -2.5]"});
    EXPECT_EQ(app->_touchpad_scroll_units(wheel(123), app->home_screen->canvas), 2);
    EXPECT_DOUBLE_EQ(app->_scroll_remainders[app->home_screen->canvas], 0.5);
    EXPECT_EQ(app->_touchpad_scroll_units(wheel(123), app->home_screen->canvas), 3);
}

TEST_F(ScrollTest, WheelOverAComboboxScrollsTheFormAndNeverPicksAValue) {
    start_short();
    app->selected_voivodeship.set("opolskie");
    double before = top(app->home_screen->canvas);
    // Both wheel forms are sent, the X11 button and the MouseWheel event, because the stock ttk
    // combobox bindings would step through the values on either.
    tk->call({"event", "generate", app->home_screen->voivodeship_combo, "<Button-5>"});
    tk->call({"event", "generate", app->home_screen->voivodeship_combo, "<MouseWheel>", "-delta", -120});
    settle();
    EXPECT_GT(top(app->home_screen->canvas), before);
    EXPECT_EQ(app->selected_voivodeship.get(), "opolskie");
    // Read after scrolling down, so the wheel-up that follows has room to move the page back.
    double lower = top(app->home_screen->canvas);
    tk->call({"event", "generate", app->home_screen->file_entry, "<Button-4>"});
    settle();
    EXPECT_LT(top(app->home_screen->canvas), lower);
    // The wheel over a registered widget also makes its canvas the current one.
    tk->call({"event", "generate", app->home_screen->county_combo, "<Enter>"});
    EXPECT_EQ(app->_current_scroll_canvas, app->home_screen->canvas);
    EXPECT_FALSE(app->touchpad_supported);  // Tk 8.6
    // The combobox carries a binding of its own, unlike a widget created after the bindings were
    // made.
    EXPECT_NE(tk->call({"bind", app->home_screen->county_combo, "<MouseWheel>"}), "");
}

TEST_F(ScrollTest, LateWidgetsAreScrolledByTheApplicationWideHandler) {
    start_short();
    std::string late = tk->widget("label", app->home_screen->content, {"-text", "później"});
    tk->call({"pack", late});
    settle();
    // With no binding on the label itself, the scrolling below can only come from the
    // application-wide handler.
    EXPECT_EQ(tk->call({"bind", late, "<Button-5>"}), "");
    double before = top(app->home_screen->canvas);
    tk->call({"event", "generate", late, "<Button-5>"});
    settle();
    EXPECT_GT(top(app->home_screen->canvas), before);
}

TEST_F(ScrollTest, AWheelOverAScrollbarOfEitherClassLeavesThePageWhereItIs) {
    start_short();
    // The two kinds have different Tk class names, TScrollbar and Scrollbar, so a check for one
    // would miss the other.
    for (const char* cls : {"ttk::scrollbar", "scrollbar"}) {
        std::string list = tk->widget("listbox", app->home_screen->content, {"-height", 3});
        for (int i = 0; i < 50; ++i)
            tk->call({list, "insert", "end", i});
        // The list and the scrollbar need each other's path, so the list is created first and gets
        // its -yscrollcommand once the scrollbar exists.
        std::string sb = tk->widget(cls, app->home_screen->content, {"-command", tk::Obj::list({list, "yview"})});
        tk->call({list, "configure", "-yscrollcommand", tk::Obj::list({sb, "set"})});
        tk->call({"pack", sb, "-fill", "y"});
        tk->call({"pack", list});
        settle();
        // Read after settling, because packing the new widgets makes the page longer and so
        // changes the fraction by itself.
        double before = top(app->home_screen->canvas);
        tk->call({"event", "generate", sb, "<Button-5>"});
        tk->call({"event", "generate", sb, "<MouseWheel>", "-delta", -120});
        settle();
        EXPECT_EQ(top(app->home_screen->canvas), before) << cls;
    }
}

TEST_F(ScrollTest, TreeViewsKeepTheirOwnScrolling) {
    start();
    std::string tree = tk->widget("ttk::treeview", app->home_screen->content);
    std::string box = tk->widget("frame", app->home_screen->content);
    // The tree and the frame were created after start(), so the content is bound again to reach
    // both. The frame shows that the walk got to the new widgets and passed over the tree on
    // purpose.
    app->_bind_mousewheel_to_canvas(app->home_screen->content, app->home_screen->canvas);
    EXPECT_EQ(tk->call({"bind", tree, "<Button-5>"}), "");
    EXPECT_NE(tk->call({"bind", box, "<Button-5>"}), "");
}

TEST_F(ScrollTest, NearestRegionAndActiveCanvas) {
    start();
    // A nested region registered later wins for its own widgets.
    std::string inner_canvas = tk->widget("canvas", app->home_screen->content);
    // The label lies inside both regions: in this frame, whose canvas is itself a child of the
    // home screen's content.
    std::string inner = tk->widget("frame", inner_canvas);
    std::string leaf = tk->widget("label", inner);
    app->_bind_mousewheel_to_canvas(inner, inner_canvas);
    EXPECT_EQ(app->_scroll_canvas_for_widget(leaf), inner_canvas);
    EXPECT_EQ(app->_scroll_canvas_for_widget(app->home_screen->file_entry), app->home_screen->canvas);
    // The menu bar lies outside every registered region, and the answer for that is an empty path.
    EXPECT_EQ(app->_scroll_canvas_for_widget(".menubar"), "");
    // Registering the same pair again does not duplicate it; destroyed regions are dropped.
    std::size_t n = app->_scroll_regions.size();
    app->_bind_mousewheel_to_canvas(inner, inner_canvas);
    EXPECT_EQ(app->_scroll_regions.size(), n);
    // Destroying the canvas does not shorten the list yet. The next bind call drops the dead
    // region, and since that call repeats a pair already registered it adds nothing, which leaves
    // n - 1.
    tk->call({"destroy", inner_canvas});
    app->_bind_mousewheel_to_canvas(app->home_screen->content, app->home_screen->canvas);
    EXPECT_EQ(app->_scroll_regions.size(), n - 1);

    // Without a current canvas the shown screen decides.
    app->_current_scroll_canvas.clear();
    EXPECT_EQ(app->_active_scroll_canvas(""), app->home_screen->canvas);
    // Opening another screen changes the answer although no wheel or pointer event has set a
    // current canvas.
    app->open_find_tool();
    settle();
    EXPECT_EQ(app->_active_scroll_canvas(""), app->find_screen->canvas);
    // A current canvas on a hidden screen is ignored.
    app->_current_scroll_canvas = app->home_screen->canvas;
    EXPECT_EQ(app->_active_scroll_canvas(""), app->find_screen->canvas);
}

TEST_F(ScrollTest, ScreenCanvasScrollsOnlyWhileItsScreenIsShown) {
    start();
    tk->call({"wm", "minsize", ".", 200, 200});
    tk->call({"wm", "geometry", ".", "1360x600"});
    app->_register_working_file(make_file("a.gpkg"), "ok");
    tk->call({"wm", "geometry", ".", "1360x600"});
    // At 3000 pixels the filler is far taller than the window, so the tool screen surely has
    // something to scroll.
    std::string filler = tk->widget("frame", app->tool_screen->content, {"-height", 3000, "-width", 100});
    tk->call({"pack", filler});
    settle();
    // Button 5 is a real wheel step, but the tool screen is still hidden, so the handler must let
    // the event pass to others.
    EXPECT_EQ(app->_scroll_bound_canvas(app->tool_frame, app->tool_screen->canvas, wheel(0, 5)), tk::Flow::proceed);
    app->open_splitter_tool();
    settle();
    double before = top(app->tool_screen->canvas);
    tk->call({"event", "generate", app->tool_screen->canvas, "<Button-5>"});
    settle();
    EXPECT_GT(top(app->tool_screen->canvas), before);
    // The screen is shown now, yet button 1 gives no steps, so the event passes on. Button 4 on
    // the next line gives a step, and the handler then stops the event so that no later binding
    // acts on it too.
    EXPECT_EQ(app->_scroll_bound_canvas(app->tool_frame, app->tool_screen->canvas, wheel(0, 1)), tk::Flow::proceed);
    EXPECT_EQ(app->_scroll_bound_canvas(app->tool_frame, app->tool_screen->canvas, wheel(0, 4)), tk::Flow::stop);
}

}  // namespace
}  // namespace meridora::apptest
