// The window at its least size, 1024 × 700: every screen, with its results
// where it has some, can be scrolled until its last widget is in view, and
// nothing reaches past the right edge of its page. Screenshots at the least
// size, the default size and a large one.

#include "app_fixture.hpp"

#include "market/spatial_fixture.hpp"

#include <cstdio>

namespace meridora::apptest {
namespace {

using market::test::Comp;
using market::test::Placed;
using market::test::premises;

// These tests measure the real window at a set size. The helpers work in screen pixels, so a
// deeply nested widget can be compared with the canvas that shows it: reachable() scrolls a page
// to its end, asks lowest() for its last widget and cut_off() for whatever is too wide.
// least_size() sets 1024 × 700 and has to come after a file is registered, because registration
// enlarges the window. open_analysis() writes a small package and runs the analysis on it, which
// also brings about the screen that analysis() refers to.
class LeastSizeTest : public AppTest {
protected:
    // The first pixel row below the widget, so two widgets that end on the same row give equal
    // values.
    int bottom(const std::string& w) {
        return tk->call_int({"winfo", "rooty", w}) + tk->call_int({"winfo", "height", w});
    }
    int right(const std::string& w) {
        return tk->call_int({"winfo", "rootx", w}) + tk->call_int({"winfo", "width", w});
    }
    // The viewable widget under `w` whose bottom edge is lowest.
    std::string lowest(const std::string& w) {
        // Starting from the widget itself gives an answer even when it has no viewable children.
        std::string best = w;
        for (const auto& c : tk->call_list({"winfo", "children", w})) {
            // Folded or hidden parts are left out, since nobody could scroll to them.
            if (!viewable(c)) continue;
            // A canvas inside the page scrolls on its own: its own bottom counts.
            const std::string low = tk->call({"winfo", "class", c}) == "Canvas" ? c : lowest(c);
            // Strictly greater, so on a tie the outer or earlier widget stays.
            if (bottom(low) > bottom(best)) best = low;
        }
        return best;
    }
    // Widgets under `w` whose right edge is past `edge`, and texts given less
    // width than they need (cut off).
    void cut_off(const std::string& w, int edge, std::vector<std::string>& out) {
        for (const auto& c : tk->call_list({"winfo", "children", w})) {
            if (!viewable(c)) continue;
            const std::string cls = tk->call({"winfo", "class", c});
            // Tk gives width 1 to a widget it has not laid out yet, which is why the edge check
            // below looks only at widths above 1.
            const int width = tk->call_int({"winfo", "width", c});
            // Only widgets with a text are held to the width they ask for; a frame may well get
            // less. With one pixel of tolerance, a label that asks for 81 and gets 80 passes,
            // while one that asks for 82 is reported.
            const bool text = cls == "Label" || cls == "TLabel" || cls == "Button" || cls == "TButton" ||
                              cls == "TCheckbutton" || cls == "TRadiobutton";
            // A pixel less than asked is the padding's rounding under some fonts (Windows'), not a cut letter.
            if ((width > 1 && right(c) > edge) || (text && tk->call_int({"winfo", "reqwidth", c}) > width + 1))
                out.push_back(c + " " + cls + " " + tk->call({"winfo", "reqwidth", c}) + ">" +
                              std::to_string(width) + (text ? " " + tk->call({c, "cget", "-text"}) : ""));
            // What lies in an inner canvas may reach beyond its visible part by design, so only
            // the canvas itself is measured.
            if (cls != "Canvas") cut_off(c, edge, out);
        }
    }
    // Scrolls the page to its end and checks that its lowest widget shows whole
    // inside the canvas and that nothing sticks out on the right.
    void reachable(const std::string& canvas, const std::string& content, const std::string& name) {
        tk->call({canvas, "yview", "moveto", 1});
        // Scrolling and layout have to be finished before positions are read.
        settle();
        const std::string last = lowest(content);
        EXPECT_LE(bottom(last), bottom(canvas)) << name << ": " << last;
        // Together with the check above, this puts the widget's lower edge between the canvas's
        // top and bottom; one scrolled out above the canvas would pass the first check alone.
        EXPECT_GT(bottom(last), tk->call_int({"winfo", "rooty", canvas})) << name << ": " << last;
        std::vector<std::string> cut;
        cut_off(content, right(canvas), cut);
        // Compared with an empty list instead of asking empty(), so a failure prints the widgets
        // concerned.
        EXPECT_EQ(cut, std::vector<std::string>{}) << name;
        // Back to the top, so that the screenshot or check that follows starts from there.
        tk->call({canvas, "yview", "moveto", 0});
        settle();
    }
    void least_size() {
        tk->call({"wm", "geometry", ".", "1024x700"});
        settle();
        // A window manager may give another size than asked, and the measurements would then mean
        // nothing. A failed ASSERT leaves only this helper; the calling test goes on with the
        // failure recorded.
        ASSERT_EQ(tk->call_int({"winfo", "width", "."}), 1024);
        ASSERT_EQ(tk->call_int({"winfo", "height", "."}), 700);
    }
    void open_analysis() {
        package = (tmp->path() / "1465_transakcje_ceny.gpkg").string();
        std::vector<Placed> rows;
        // Twelve sales, one on the 10th of each month of 2024. At 48 units of area the price runs
        // from 9000 × 48 = 432000 to 12300 × 48 = 590400, so the results have a spread to draw.
        for (int i = 0; i < 12; ++i) {
            char date[16];
            std::snprintf(date, sizeof date, "2024-%02d-10", i + 1);
            // The places step 80 along the first coordinate and cycle through 0, 30 and 60 on the
            // second, so no two sales share a spot.
            rows.push_back({premises("L" + std::to_string(i), std::string(date), (9000.0 + 300 * i) * 48, 48.0),
                            market::test::around(600000 + 80 * i, 400000 + 30 * (i % 3), 10)});
        }
        market::test::write_spatial_package(package, rows);
        ASSERT_TRUE(analyse_working_file(package));
        settle();
    }
    // Valid only once the analysis screen has been built, by open_analysis() or
    // open_analysis_tool(); before that the pointer is null.
    app::AnalysisScreen& analysis() { return *app->analysis_screen; }
    std::string package;
};

TEST_F(LeastSizeTest, TheWindowShrinksToALaptopAndRegisteringAFileKeepsItOnTheScreen) {
    start();
    EXPECT_EQ(tk->call_list({"wm", "minsize", "."}), (std::vector<std::string>{"1024", "700"}));
    // Starts from the least size, so that the growth checked below can only come from the
    // registration.
    least_size();
    // A working file enlarges the window, but never past the screen.
    const int screen_w = tk->call_int({"winfo", "vrootwidth", "."});
    const int screen_h = tk->call_int({"winfo", "vrootheight", "."});
    use_small_package();
    settle();
    // On a 1366 × 768 screen this expects 1366 × 768, on a 1920 × 1080 one 1480 × 1080.
    EXPECT_EQ(tk->call_int({"winfo", "width", "."}), std::min(1480, screen_w));
    EXPECT_EQ(tk->call_int({"winfo", "height", "."}), std::min(1080, screen_h));
}

TEST_F(LeastSizeTest, AShortWindowFoldsThePageHeadersToTheirTitles) {
    start();
    use_small_package();
    reach_all_screens();
    app->open_xlsx_tool();
    settle();
    std::string header;
    // Picks the header whose content lies under the export frame. The dot after the frame's name
    // keeps a frame whose name merely begins the same from matching; the header is the parent of
    // that content.
    for (const auto& h : app->_page_header_parts)
        if (h.content.rfind(app->xlsx_frame + ".", 0) == 0) header = tk->call({"winfo", "parent", h.content});
    ASSERT_FALSE(header.empty());
    // Taken while the window is still tall, as the measure for both the folded height and the
    // return to it at the end.
    const int tall = tk->call_int({"winfo", "height", header});
    ASSERT_FALSE(app->_page_header_parts.empty());
    for (const auto& h : app->_page_header_parts) EXPECT_FALSE(h.compact);
    least_size();
    for (const auto& h : app->_page_header_parts) EXPECT_TRUE(h.compact);
    const int short_header = tk->call_int({"winfo", "height", header});
    // At least 50 pixels less than before, so a header that only loses a little padding does not
    // count as folded.
    EXPECT_LE(short_header, tall - 50);
    EXPECT_LE(short_header, 100);
    // A header built while the window is short starts compact, and all come back in a taller one.
    app->open_analysis_tool();
    settle();
    // The header just built is the last in the list.
    EXPECT_TRUE(app->_page_header_parts.back().compact);
    tk->call({"wm", "geometry", ".", "1360x980"});
    settle();
    for (const auto& h : app->_page_header_parts) {
        EXPECT_FALSE(h.compact);
        if (!h.logo.empty()) {
            // A logo on a page that is not showing cannot be viewable, so it is required only
            // where the header's content is on screen.
            EXPECT_TRUE(viewable(h.logo) || !viewable(h.content));
        }
    }
    // The analysis page is in front now, so the export page is opened again before its header is
    // measured.
    app->open_xlsx_tool();
    settle();
    EXPECT_EQ(tk->call_int({"winfo", "height", header}), tall);
}

TEST_F(LeastSizeTest, EveryScreenScrollsToItsLastWidgetAtTheLeastSize) {
    start();
    reach_all_screens();
    open_analysis();
    // Only now, because opening the package has enlarged the window.
    least_size();

    app->show_home();
    settle();
    reachable(app->home_screen->canvas, app->home_screen->content, "home");
    screenshot("least_home");

    app->open_splitter_tool();
    settle();
    // Counted before the click, so that an earlier message is not taken for the one that ends the
    // split.
    std::size_t before = dialogs->shown.size();
    tk->call({app->tool_screen->split_button, "invoke"});
    // The split is over when a new message has been recorded and the overlay is gone; measuring
    // earlier would miss the results.
    ASSERT_TRUE(pump([&] { return dialogs->shown.size() > before && !app->tool_screen->overlay; }));
    settle();
    // Makes sure the page is measured with its results, at its longest.
    ASSERT_TRUE(app->tool_screen->results_panel);
    reachable(app->tool_screen->canvas, app->tool_screen->content, "split");
    screenshot("least_split");

    app->open_xlsx_tool();
    settle();
    reachable(app->xlsx_screen->canvas, app->xlsx_screen->content, "export");
    screenshot("least_export");

    app->open_find_tool();
    settle();
    reachable(app->find_screen->canvas, app->find_screen->content, "search");
    screenshot("least_search");

    app->open_analysis_tool();
    settle();
    reachable(analysis().canvas, analysis().content, "analysis");
    screenshot("least_analysis");
    tk->call({analysis().map->map_button, "invoke"});
    // At least one picture must be up and no drawing under way, or the page would be measured
    // before the map has its final look.
    ASSERT_TRUE(pump([&] { return analysis().map->pictures_shown > 0 && !analysis().map->rendering(); }));
    settle();
    reachable(analysis().canvas, analysis().content, "analysis map");
    // reachable() went back to the top, and the map is further down the page.
    tk->call({analysis().canvas, "yview", "moveto", 1});
    settle();
    screenshot("least_analysis_map");
}

TEST_F(LeastSizeTest, TheFiltersFoldAfterTheFirstRunSoTheResultsStartOnTheFirstScreen) {
    start();
    least_size();
    package = (tmp->path() / "1465_transakcje_ceny.gpkg").string();
    market::test::write_spatial_package(
        package, {{premises("L0", "2024-03-10", 480000, 48.0), market::test::around(600000, 400000, 10)},
                  {premises("L1", "2024-05-10", 500000, 50.0), market::test::around(600100, 400000, 10)}});
    app->selected_path.set(package);
    app->use_local_file();
    settle();
    // Registering the file has enlarged the window, so the least size is set again.
    tk->call({"wm", "geometry", ".", "1024x700"});
    app->open_analysis_tool();
    settle();
    // Before any run the filters are open.
    EXPECT_TRUE(viewable(analysis().filters_grid));
    EXPECT_FALSE(viewable(analysis().filters_summary));
    EXPECT_EQ(cget(analysis().filters_toggle, "-text"), "▴ Zwiń filtry");

    // Only the lower limit is set, so the summary must show the open upper end as "…". Both sales,
    // at 480000 and 500000, pass it, hence the count of 2 further down.
    analysis().price_min_var.set("100000");
    // Read before the click: the wait below needs a count above this one and the screen no longer
    // busy, so it cannot end on an earlier run.
    std::int64_t before = analysis().analyses;
    tk->call({analysis().apply_button, "invoke"});
    ASSERT_TRUE(pump([&] { return analysis().analyses > before && !analysis().busy; }));
    settle();
    EXPECT_FALSE(viewable(analysis().filters_grid));
    EXPECT_TRUE(viewable(analysis().filters_summary));
    EXPECT_EQ(cget(analysis().filters_toggle, "-text"), "▾ Pokaż filtry");
    EXPECT_EQ(analysis().filters_summary_text.get(),
              "Filtry: Lokalowe · 2020-01 – 2026-03 · rynek dowolny · cena za 1 m² lokalu · cena 100000 – … zł");
    // The first card's figure shows without scrolling.
    const std::string count = analysis().card_values[0];
    EXPECT_EQ(analysis().count_text.get(), "2");
    const int canvas_bottom = bottom(analysis().canvas);
    EXPECT_LE(bottom(count), canvas_bottom);
    // With the check above, the figure lies between the canvas's upper and lower edge while the
    // page is still at its top.
    EXPECT_GE(tk->call_int({"winfo", "rooty", count}), tk->call_int({"winfo", "rooty", analysis().canvas}));

    // Unfolded by hand, a later run leaves them open.
    tk->call({analysis().filters_toggle, "invoke"});
    settle();
    EXPECT_TRUE(viewable(analysis().filters_grid));
    EXPECT_FALSE(viewable(analysis().filters_summary));
    before = analysis().analyses;
    tk->call({analysis().apply_button, "invoke"});
    ASSERT_TRUE(pump([&] { return analysis().analyses > before && !analysis().busy; }));
    settle();
    EXPECT_TRUE(viewable(analysis().filters_grid));
    // Folded again, the line follows the filters of the latest run, in the same place.
    tk->call({analysis().filters_toggle, "invoke"});
    // A filter changed while the panel is folded, so the summary has to be written anew by the run
    // and not only when folding.
    analysis().whole_var.set("1");
    before = analysis().analyses;
    tk->call({analysis().apply_button, "invoke"});
    ASSERT_TRUE(pump([&] { return analysis().analyses > before && !analysis().busy; }));
    settle();
    EXPECT_NE(analysis().filters_summary_text.get().find("tylko całe prawa"), std::string::npos);
    // The summary takes the place of the filters, above the button that applies them.
    EXPECT_LT(tk->call_int({"winfo", "rooty", analysis().filters_summary}),
              tk->call_int({"winfo", "rooty", analysis().apply_button}));
    screenshot("least_analysis_folded");
}

TEST_F(LeastSizeTest, ScreenshotsOfTheAnalysisAtThreeSizes) {
    start();
    open_analysis();
    // The least size, the default and a large one; the size becomes part of the picture's name, so
    // the rounds do not overwrite each other.
    for (const char* geometry : {"1024x700", "1360x980", "1600x1200"}) {
        tk->call({"wm", "geometry", ".", geometry});
        settle();
        screenshot(std::string("sizes_analysis_") + geometry);
        tk->call({analysis().map->map_button, "invoke"});
        ASSERT_TRUE(pump([&] { return analysis().map->pictures_shown > 0 && !analysis().map->rendering(); }));
        settle();
        tk->call({analysis().canvas, "yview", "moveto", 1});
        settle();
        screenshot(std::string("sizes_map_") + geometry);
        // Back to the charts and the top of the page, so that the next size starts from the same
        // view as the first.
        tk->call({analysis().map->charts_button, "invoke"});
        tk->call({analysis().canvas, "yview", "moveto", 0});
        settle();
    }
}

}  // namespace
}  // namespace meridora::apptest
