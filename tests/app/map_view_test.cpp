// The map on the market analysis screen driven with real events: the set
// placed and coloured with its legend, the wheel zooming about the pointer, a
// drag panning, a click showing a transaction, the comparables found from the
// map with the table and the map highlighting each other, the rebuild cost
// over many redraws, and screenshots.

#include "app_fixture.hpp"

#include "core/format.hpp"
#include "market/spatial_fixture.hpp"
#include "reports/palette.hpp"
#include "reports/pdf_flow.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>

namespace meridora::apptest {
namespace {

using market::test::Comp;
using market::test::Placed;
using market::test::premises;
using market::test::Rect;

namespace fs = std::filesystem;

constexpr double X0 = 600000, Y0 = 400000;

// Ten premises on a line 100 m apart, 8 000 zł/m² rising by 500 zł/m² east;
// the fourth has its building's outline too.
std::vector<Placed> map_package() {
    std::vector<Placed> rows;
    for (int i = 0; i < 10; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "2024-%02d-10", i + 1);
        Comp c = premises("P" + std::to_string(i), std::string(date), (8000.0 + 500 * i) * 50, 50.0);
        c.values["lok_adres"] = "MSC:Warszawa;UL:ulica Testowa;NR_PORZ:" + std::to_string(i);
        rows.push_back({c, market::test::around(X0 + 100 * i, Y0, 12)});
    }
    Comp building{"transakcje_budynki", "P3", {}, std::nullopt};
    building.values["dok_data"] = std::string("2024-04-10");
    rows.push_back({building, Rect{X0 + 280, Y0 - 10, X0 + 320, Y0 + 10}});
    return rows;
}

class MapViewTest : public AppTest {
protected:
    app::AnalysisScreen& screen() { return *app->analysis_screen; }
    app::MapView& map() { return *app->analysis_screen->map; }

    void open_map() {
        start();
        tk->call({"wm", "geometry", ".", "1480x1080"});
        package = (tmp->path() / "1465_transakcje_ceny.gpkg").string();
        market::test::write_spatial_package(package, map_package());
        app->selected_path.set(package);
        app->use_local_file();
        settle();
        app->open_analysis_tool();
        settle();
        const std::int64_t before = screen().analyses;
        tk->call({screen().apply_button, "invoke"});
        ASSERT_TRUE(pump([&] { return screen().analyses > before && !screen().busy; }));
        tk->call({map().map_button, "invoke"});
        ASSERT_TRUE(pump([&] { return map().pictures_shown > 0 && !map().rendering(); }));
        // The page scrolled down to the bar above the map.
        settle();
        const double top =
            tk->call_int({"winfo", "rooty", map().bar}) - tk->call_int({"winfo", "rooty", screen().content});
        tk->call({screen().canvas, "yview", "moveto",
                  (top - 8) / tk->call_int({"winfo", "height", screen().content})});
        settle();
    }
    // Waits until every redraw asked for is on screen.
    void drawn(std::int64_t before) {
        ASSERT_TRUE(pump([&] {
            return map().pictures_shown > before && !map().rendering() && !map().reading_outlines();
        }));
        settle();
    }
    std::pair<int, int> at(market::XY p) {
        auto [x, y] = map().view.to_pixel(p);
        return {int(std::lround(x)), int(std::lround(y))};
    }
    std::string pixel(int x, int y) { return tk->call({map().photo, "get", x, y}); }
    // The ring of the selected point, about 10 px above it in the red of its mark.
    bool ringed(std::pair<int, int> at) {
        for (int dy = 8; dy <= 12; ++dy)
            if (pixel(at.first, at.second - dy) == colour(style::DANGER)) return true;
        return false;
    }
    static std::string colour(const char* hex) {
        const auto c = reports::pdf::rgb(hex);
        return std::to_string(std::lround(c.r * 255)) + " " + std::to_string(std::lround(c.g * 255)) + " " +
               std::to_string(std::lround(c.b * 255));
    }
    void click(int x, int y, bool shift = false) {
        const std::string mod = shift ? "Shift-" : "";
        tk->call({"event", "generate", map().canvas, "<" + mod + "ButtonPress-1>", "-x", x, "-y", y});
        tk->call({"event", "generate", map().canvas, "<ButtonRelease-1>", "-x", x, "-y", y});
    }
    market::XY point_of(int i) { return {X0 + 100 * i, Y0}; }
    // Shift+click on transaction `i`: its comparables within `radius`.
    void find_from_point(int i, const std::string& radius) {
        map().radius_var.set(radius);
        const std::int64_t before = map().comparables_searches;
        auto [x, y] = at(point_of(i));
        click(x, y, true);
        ASSERT_TRUE(pump([&] { return map().comparables_searches == before + 1; }));
    }

    std::string package;
};

TEST_F(MapViewTest, TheSetIsColouredByQuintilesWithItsLegendAndTheChartsComeBack) {
    open_map();
    EXPECT_TRUE(viewable(map().canvas));
    EXPECT_FALSE(viewable(screen().scatter_chart));
    EXPECT_EQ(map().status_text.get(), "Na mapie: 10 transakcji");
    EXPECT_EQ(cget(map().legend_labels[0], "-text"), "8 000 – 8 900 zł/m²");
    EXPECT_EQ(cget(map().legend_labels[4], "-text"), "11 600 – 12 500 zł/m²");
    // The cheapest in the first class's colour, the dearest in the last's.
    auto [x0, y0] = at(point_of(0));
    auto [x9, y9] = at(point_of(9));
    EXPECT_EQ(pixel(x0, y0), colour(reports::PRICE_CLASS_COLOURS[0]));
    EXPECT_EQ(pixel(x9, y9), colour(reports::PRICE_CLASS_COLOURS[4]));

    // A narrower filter set: the map and its classes follow it, at the place the user looks at.
    const market::XY centre = map().view.centre;
    screen().price_min_var.set("500000");
    const std::int64_t analyses = screen().analyses, pictures = map().pictures_shown;
    tk->call({screen().apply_button, "invoke"});
    ASSERT_TRUE(pump([&] { return screen().analyses > analyses && map().pictures_shown > pictures; }));
    EXPECT_EQ(map().status_text.get(), "Na mapie: 6 transakcji");  // 10 000 zł/m² and more
    EXPECT_EQ(cget(map().legend_labels[0], "-text"), "10 000 – 10 500 zł/m²");
    EXPECT_EQ(map().view.centre.x, centre.x);
    EXPECT_FALSE(map().index()->item_of_key(market::TransactionPoints::key("P3")));

    tk->call({map().charts_button, "invoke"});
    settle();
    EXPECT_FALSE(viewable(map().canvas));
    EXPECT_TRUE(viewable(screen().scatter_chart));
    EXPECT_TRUE(viewable(screen().periods_tree));
}

TEST_F(MapViewTest, TheWheelZoomsAboutThePointerAndADragPans) {
    open_map();
    const double mpp = map().view.metres_per_pixel;
    auto [x5, y5] = at(point_of(5));
    std::int64_t before = map().pictures_shown;
    tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x5, "-y", y5});
    drawn(before);
    EXPECT_NEAR(map().view.metres_per_pixel, mpp / 1.5, 1e-9);
    // The point under the pointer stays under it.
    auto [zx, zy] = at(point_of(5));
    EXPECT_NEAR(zx, x5, 1);
    EXPECT_NEAR(zy, y5, 1);
    EXPECT_EQ(pixel(zx, zy), colour(reports::PRICE_CLASS_COLOURS[2]));
    before = map().pictures_shown;
    tk->call({"event", "generate", map().canvas, "<Button-5>", "-x", x5, "-y", y5});
    drawn(before);
    EXPECT_NEAR(map().view.metres_per_pixel, mpp, 1e-9);

    // Dragged 60 px right and 30 px down: the old image follows the pointer at once.
    const market::XY centre = map().view.centre;
    before = map().pictures_shown;
    tk->call({"event", "generate", map().canvas, "<ButtonPress-1>", "-x", 300, "-y", 300});
    tk->call({"event", "generate", map().canvas, "<B1-Motion>", "-x", 330, "-y", 315});
    tk->call({"event", "generate", map().canvas, "<B1-Motion>", "-x", 360, "-y", 330});
    EXPECT_EQ(tk->call_list({map().canvas, "coords", map().image_item}),
              (std::vector<std::string>{"60.0", "30.0"}));
    tk->call({"event", "generate", map().canvas, "<ButtonRelease-1>", "-x", 360, "-y", 330});
    drawn(before);
    EXPECT_NEAR(map().view.centre.x, centre.x - 60 * mpp, 1e-6);
    EXPECT_NEAR(map().view.centre.y, centre.y + 30 * mpp, 1e-6);
    // Redrawn where it is now: the image sits at the canvas's corner again.
    EXPECT_EQ(tk->call_list({map().canvas, "coords", map().image_item}),
              (std::vector<std::string>{"0.0", "0.0"}));
    auto [px, py] = at(point_of(5));
    EXPECT_EQ(pixel(px, py), colour(reports::PRICE_CLASS_COLOURS[2]));
    EXPECT_EQ(map().details_text.get().substr(0, 12), "Kliknij punk");  // a drag is no click

    // Zoomed in below the outline width: P3's building is filled around its point.
    for (int i = 0; i < 6; ++i) {
        auto [x3, y3] = at(point_of(3));
        before = map().pictures_shown;
        tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x3, "-y", y3});
        drawn(before);
    }
    ASSERT_TRUE(map().view.shows_outlines());
    auto [bx, by] = at({X0 + 315, Y0 + 7});
    EXPECT_NE(pixel(bx, by), colour(style::SURFACE_2));
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(MapViewTest, AClickShowsTheTransactionAndMissingClearsIt) {
    open_map();
    auto [x, y] = at(point_of(7));
    const std::int64_t before = map().details_shown;
    click(x + 2, y - 1);
    ASSERT_TRUE(pump([&] { return map().details_shown > before; }));
    const std::string text = map().details_text.get();
    EXPECT_NE(text.find("Transakcja P7"), std::string::npos) << text;
    EXPECT_NE(text.find("Data: 2024-08-10"), std::string::npos) << text;
    EXPECT_NE(text.find("Cena: 575 000,00 zł"), std::string::npos) << text;
    EXPECT_NE(text.find("Powierzchnia: 50,00 m²"), std::string::npos) << text;
    EXPECT_NE(text.find("Cena 1 m²: 11 500,00 zł/m²"), std::string::npos) << text;
    EXPECT_NE(text.find("skorygowana na datę wyceny"), std::string::npos) << text;
    EXPECT_NE(text.find("\nAdres: Warszawa, ul. Testowa 7"), std::string::npos) << text;  // for people
    ASSERT_TRUE(map().selected_item());
    EXPECT_EQ(map().index()->items()[*map().selected_item()].transaction, 7u);

    click(x, y - 40);  // nothing there
    EXPECT_FALSE(map().selected_item());
    EXPECT_EQ(map().details_text.get().substr(0, 12), "Kliknij punk");
}

TEST_F(MapViewTest, ComparablesFromTheMapAndTheTableAndMapHighlightEachOther) {
    open_map();
    find_from_point(0, "250");
    drawn(map().pictures_shown - 1);
    // The subject is P0 itself, a click on a transaction taking its point: P0 is
    // not its own comparable, and the text says so. P1 and P2 lie within 250 m.
    const auto rows = tk->call_list({map().comparables_tree, "children", ""});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(
        tk->call_list({map().comparables_tree, "item", rows[0], "-values"}),
        (std::vector<std::string>{"1", "100", "2024-02-10", "8 500,00 zł",
                                  format_currency(screen().result->transactions[1].corrected_unit_price)}));
    EXPECT_EQ(tk->call_list({map().comparables_tree, "item", rows[1], "-values"})[1], "200");
    const std::string found = map().comparables_text.get();
    EXPECT_NE(found.find("W promieniu 250 m: 2 transakcji"), std::string::npos) << found;
    EXPECT_NE(found.find("Pominięto transakcję samej nieruchomości: P0."), std::string::npos) << found;
    EXPECT_NE(found.find("Korekta trendem zbioru powiatu: ceny skorygowane trendem"), std::string::npos) << found;

    // A row picked in the table: its point is ringed on the map.
    std::int64_t before = map().pictures_shown;
    tk->call({map().comparables_tree, "selection", "set", rows[1]});
    ASSERT_TRUE(pump([&] { return map().selected_item().has_value(); }));
    drawn(before);
    EXPECT_EQ(map().index()->items()[*map().selected_item()].transaction, 2u);
    EXPECT_TRUE(ringed(at(point_of(2))));
    EXPECT_FALSE(ringed(at(point_of(1))));
    // A point clicked on the map: its row is picked in the table.
    auto [x1, y1] = at(point_of(1));
    click(x1, y1);
    EXPECT_EQ(tk->call_list({map().comparables_tree, "selection"}), (std::vector<std::string>{rows[0]}));

    // Far zoomed in at P9, a row picked brings its point into view.
    auto [x9, y9] = at(point_of(9));
    for (int i = 0; i < 8; ++i) {
        before = map().pictures_shown;
        tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x9, "-y", y9});
        drawn(before);
    }
    before = map().pictures_shown;
    map().select_comparable(1);
    drawn(before);
    EXPECT_NEAR(map().view.centre.x, X0 + 200, 0.1);
    EXPECT_TRUE(ringed(at(point_of(2))));

    // A radius that is not one is refused in Polish, and nothing is searched.
    map().radius_var.set("-5");
    tk->call({map().find_button, "invoke"});
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Błąd promienia");
    EXPECT_EQ(map().comparables_searches, 1);
}

TEST_F(MapViewTest, AnotherWorkingFileTakesTheOldResultsMapAndComparablesAwayAndTheyAreNeverSaved) {
    open_map();
    find_from_point(0, "250");
    ASSERT_EQ(tk->call_list({map().comparables_tree, "children", ""}).size(), 2u);

    // Another package becomes the working file: the figures, the map and the comparables of the first go.
    const std::string other = (tmp->path() / "2222_transakcje_ceny.gpkg").string();
    market::test::write_spatial_package(other, {{premises("Q", "2024-05-10", 400000, 50.0), market::test::around(X0, Y0)}});
    app->selected_path.set(other);
    app->use_local_file();
    settle();
    EXPECT_FALSE(screen().result);
    EXPECT_FALSE(screen().data);
    EXPECT_FALSE(map().index());
    EXPECT_TRUE(tk->call_list({map().comparables_tree, "children", ""}).empty());
    EXPECT_EQ(screen().transactions->row_count(), 0u);
    EXPECT_TRUE(viewable(screen().empty_label));
    EXPECT_NE(screen().empty_text.get().find("Plik roboczy się zmienił"), std::string::npos);
    std::size_t before = dialogs->shown.size();
    tk->call({screen().save_buttons[0], "invoke"});
    ASSERT_EQ(dialogs->shown.size(), before + 1);
    EXPECT_EQ(dialogs->shown.back().kind, "message:warning");
    EXPECT_EQ(dialogs->shown.back().title, "Brak analizy");
    // Applied again: the new file's figures, named by it.
    const std::int64_t analyses = screen().analyses;
    tk->call({screen().apply_button, "invoke"});
    ASSERT_TRUE(pump([&] { return screen().analyses > analyses && !screen().busy; }));
    ASSERT_TRUE(screen().result);
    EXPECT_EQ(screen().result->source.file, "2222_transakcje_ceny.gpkg");
    EXPECT_EQ(screen().count_text.get(), "1");

    // Another package under the same name (a download over the old one): the
    // figures held are refused at the save, and nothing is written.
    market::test::write_spatial_package(other, map_package());
    fs::last_write_time(other, fs::last_write_time(other) + std::chrono::seconds(5));
    const std::string target = (tmp->path() / "stare.json").string();
    dialogs->save_answers.push_back(target);
    before = dialogs->shown.size();
    tk->call({screen().save_buttons[0], "invoke"});
    ASSERT_EQ(dialogs->shown.size(), before + 1);
    EXPECT_EQ(dialogs->shown.back().kind, "message:warning");
    EXPECT_NE(dialogs->shown.back().text.find("dotyczyły innego pliku niż plik roboczy"), std::string::npos);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(screen().result);
}

TEST_F(MapViewTest, ASearchOfTheOldFileFinishingAfterTheChangeFillsNothing) {
    open_map();
    map().radius_var.set("250");
    auto [x0, y0] = at(point_of(0));
    click(x0, y0, true);  // the search runs on a worker...
    const std::string other = (tmp->path() / "2222_transakcje_ceny.gpkg").string();
    market::test::write_spatial_package(other, {{premises("Q", "2024-05-10", 400000, 50.0), market::test::around(X0, Y0)}});
    app->selected_path.set(other);  // ...when the working file changes
    app->use_local_file();
    ASSERT_TRUE(pump([&] { return map().comparables_searches == 1; }));
    settle();
    EXPECT_TRUE(tk->call_list({map().comparables_tree, "children", ""}).empty());
    EXPECT_FALSE(map().index());
    EXPECT_EQ(map().comparables_text.get().substr(0, 7), "Kliknij");
}

TEST_F(MapViewTest, TwoHundredRedrawsLeaveCommandsImagesAndItemsFlat) {
    open_map();
    auto commands = [&] { return tk->call_list({"info", "commands"}).size(); };
    const std::size_t commands_before = commands();
    const std::size_t images_before = tk->call_list({"image", "names"}).size();
    const std::size_t items_before = tk->call_list({map().canvas, "find", "all"}).size();
    for (int i = 0; i < 200; ++i) {
        const std::int64_t before = map().pictures_shown;
        if (i % 3 == 2) {
            map().pan_by(i % 2 ? 15 : -15, 5);
        } else {
            tk->call({"event", "generate", map().canvas, i % 3 ? "<Button-5>" : "<Button-4>", "-x", 400, "-y",
                      300});
        }
        drawn(before);
    }
    EXPECT_EQ(commands(), commands_before);
    EXPECT_EQ(tk->call_list({"image", "names"}).size(), images_before);
    EXPECT_EQ(tk->call_list({map().canvas, "find", "all"}).size(), items_before);
}

TEST_F(MapViewTest, Screenshots) {
    open_map();
    map().radius_var.set("350");
    auto [x4, y4] = at(point_of(4));
    click(x4, y4, true);
    ASSERT_TRUE(pump([&] { return map().comparables_searches == 1; }));
    auto [x5, y5] = at(point_of(5));
    click(x5, y5);
    ASSERT_TRUE(pump([&] { return map().details_shown == 1 && !map().rendering(); }));
    settle();
    screenshot("map_default");
    for (int i = 0; i < 5; ++i) {
        const std::int64_t before = map().pictures_shown;
        tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x4, "-y", y4});
        drawn(before);
    }
    screenshot("map_outlines");

    // The smallest window allowed: the table beside the map keeps all its columns inside the card.
    tk->call({"wm", "geometry", ".", "1120x860"});
    settle();
    ASSERT_TRUE(pump([&] { return !map().rendering() && !map().reading_outlines(); }));
    settle();
    const auto right = [&](const std::string& w) {
        return tk->call_int({"winfo", "rootx", w}) + tk->call_int({"winfo", "width", w});
    };
    EXPECT_LE(right(map().comparables_tree), right(map().card));
    EXPECT_GE(tk->call_int({"winfo", "width", map().canvas}), 400);
    EXPECT_EQ(map().view.width, tk->call_int({"winfo", "width", map().canvas}));
    screenshot("map_minimum");
}

}  // namespace
}  // namespace meridora::apptest
