// The map on the market analysis screen driven with real events: the set
// placed and coloured with its legend, the wheel zooming about the pointer, a
// drag panning, a click showing a transaction, the comparables found from the
// map with the table and the map highlighting each other, the rebuild cost
// over many redraws, and screenshots.

#include "app_fixture.hpp"

#include "core/format.hpp"
#include "market/spatial_fixture.hpp"
#include "places/names.hpp"
#include "reports/palette.hpp"
#include "reports/pdf_flow.hpp"
#include "testkit/testkit.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace meridora::apptest {
namespace {

namespace fs = std::filesystem;
using market::test::Comp;
using market::test::Placed;
using market::test::premises;
using market::test::Rect;

namespace fs = std::filesystem;

constexpr double X0 = 600000, Y0 = 400000;
const Rect CONTEXT_PLOT{X0 + 420, Y0 + 40, X0 + 480, Y0 + 90};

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
    // A plot of land of another group: context on the map, never part of the set.
    Comp land{"transakcje_dzialki",
              "D1",
              {{"dok_data", std::string("2024-02-10")},
               {"tran_cena_brutto", 100000.0},
               {"dzi_pow_ewid", 3000.0},
               {"dzi_id_dzialki", std::string("146501_1.0001.17")},
               {"tran_rodzaj_trans", std::string("sprzedazWolnorynkowa")}},
              std::nullopt};
    rows.push_back({land, CONTEXT_PLOT});
    return rows;
}

class MapViewTest : public AppTest {
protected:
    app::AnalysisScreen& screen() { return *app->analysis_screen; }
    app::MapView& map() { return *app->analysis_screen->map; }

    void open_map(const std::vector<Placed>& rows = map_package()) {
        start();
        tk->call({"wm", "geometry", ".", "1480x1080"});
        package = (tmp->path() / "1465_transakcje_ceny.gpkg").string();
        market::test::write_spatial_package(package, rows);
        ASSERT_TRUE(analyse_working_file(package));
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
    // Shift+click 30 m north of P1, off every point: P1 is the nearest, then P0 and P2.
    void find_north_of_p1() {
        map().radius_var.set("250");
        const std::int64_t before = map().comparables_searches;
        auto [x, y] = at({X0 + 100, Y0 + 30});
        click(x, y, true);
        ASSERT_TRUE(pump([&] { return map().comparables_searches == before + 1; }));
    }

    std::string package;
};

// A premises point one byte short places nothing and a polygon with a cut last
// vertex is mended: the status line counts both beside the points shown.
TEST_F(MapViewTest, DefectivePointsAreCountedInTheStatusLine) {
    using namespace txexport::test;
    std::vector<Placed> rows = map_package();
    const std::string point = gpkg(Wkb().order().u32(1).f64(X0 + 100).f64(Y0).bytes(), 0);
    rows[1].blob = point.substr(0, point.size() - 1);
    const std::string mended = market::test::rect_blob(*rows[2].at, false);
    rows[2].blob = mended.substr(0, mended.size() - 1);
    open_map(rows);
    EXPECT_EQ(map().status_text.get(),
              "Na mapie: 9 transakcji; bez położenia (pominięte): 1; uszkodzona geometria: 1; "
              "naprawiona geometria: 1");
    EXPECT_FALSE(map().index()->item_of_key(market::TransactionPoints::key("P1")));
    EXPECT_TRUE(map().index()->item_of_key(market::TransactionPoints::key("P2")));
}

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
    // A redraw of the old set (its outlines arriving) may come first: wait for the new set's.
    ASSERT_TRUE(pump([&] {
        return screen().analyses > analyses && !map().loading && map().pictures_shown > pictures &&
               !map().rendering();
    }));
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
    const auto first = tk->call_list({map().comparables_tree, "item", rows[0], "-values"});
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + std::min<std::size_t>(5, first.size())),
              (std::vector<std::string>{"1", "100", "2024-02-10", "8 500,00 zł",
                                        format_currency(screen().result->transactions[1].corrected_unit_price)}));
    // Its features side by side after the figures, in the table's own columns.
    const auto columns = tk->call_list({map().comparables_tree, "cget", "-columns"});
    ASSERT_EQ(columns.size(), first.size());
    auto value = [&](const std::string& key) {
        auto it = std::find(columns.begin(), columns.end(), key);
        return it == columns.end() ? std::string("?") : first[static_cast<std::size_t>(it - columns.begin())];
    };
    EXPECT_EQ(value("share"), "1/1");
    EXPECT_EQ(value("function"), map().comparables()[0].features.function);
    EXPECT_FALSE(value("function").empty());
    EXPECT_EQ(value("price"), format_currency(map().comparables()[0].price));
    EXPECT_EQ(tk->call_list({map().comparables_tree, "item", rows[1], "-values"})[1], "200");
    const std::string found = map().comparables_text.get();
    EXPECT_NE(found.find("W promieniu 250 m: 2 transakcje"), std::string::npos) << found;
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
#if defined(_WIN32)
    GTEST_SKIP() << "Windows refuses to replace a package while the map's reader holds it open";
#endif
    // Rewritten in place only once nothing reads it any more: the rest of the data is read
    // behind the result at a low priority, which on a busy machine can outlast SQLite's wait.
    ASSERT_TRUE(pump([&] { return !screen().completing() && !map().loading; }));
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

TEST_F(MapViewTest, RingsAreNumberedOnScreenAndTheSubjectsPointShowsThroughItsCross) {
    open_map();
    ASSERT_NO_FATAL_FAILURE(find_north_of_p1());
    drawn(map().pictures_shown - 1);
    ASSERT_GE(map().comparables().size(), 3u);
    EXPECT_EQ(map().comparables()[0].txid, "P1");
    // Each ring has its number to its right, in the rings' colour; P1's reads "1".
    std::vector<std::uint32_t> ringed;
    for (const auto& c : map().comparables())
        ringed.push_back(*map().index()->item_of_key(market::TransactionPoints::key(c.txid)));
    const auto labels = reports::ring_labels(*map().index(), map().view, ringed);
    ASSERT_EQ(labels.size(), map().comparables().size());
    EXPECT_EQ(labels[0].text, "1");
    auto [x1, y1] = at(point_of(1));
    EXPECT_NEAR(labels[0].y, y1, 1);
    EXPECT_GT(labels[0].x, x1 + 6);
    for (const auto& l : labels) {
        int figure = 0;
        for (int x = int(l.x); x < int(l.x) + 8 * int(l.text.size()); ++x)
            for (int y = int(l.y) - 5; y <= int(l.y) + 5; ++y)
                figure += pixel(x, y) == colour(style::PRIMARY);
        EXPECT_GT(figure, 5) << l.text;
    }

    // The subject on P0 itself (left out of its comparables): its point still shows in the middle of the cross.
    auto [cx, cy] = at(point_of(0));
    const std::int64_t searches = map().comparables_searches;
    click(cx, cy, true);
    ASSERT_TRUE(pump([&] { return map().comparables_searches > searches; }));
    drawn(map().pictures_shown - 1);
    // The longer text beside the map may have resized it: P0 where it is drawn now.
    auto [x0, y0] = at(point_of(0));
    const auto centre = tk->call_list({map().photo, "get", x0, y0});
    const auto cls = reports::pdf::rgb(reports::PRICE_CLASS_COLOURS[0]);
    EXPECT_NEAR(std::stoi(centre[0]), cls.r * 255, 10);
    EXPECT_NEAR(std::stoi(centre[1]), cls.g * 255, 10);
    EXPECT_NEAR(std::stoi(centre[2]), cls.b * 255, 10);
    EXPECT_EQ(pixel(x0 + 10, y0 - 11), colour(style::DANGER));
}

TEST_F(MapViewTest, ShowAllFitsTheSetAndAFilterThatEmptiesTheViewFitsTheNewSet) {
    open_map();
    const reports::MapViewport whole = map().view;
    auto [x9, y9] = at(point_of(9));
    for (int i = 0; i < 5; ++i) {
        const std::int64_t before = map().pictures_shown;
        tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x9, "-y", y9});
        drawn(before);
    }
    ASSERT_LT(map().view.metres_per_pixel, whole.metres_per_pixel / 5);
    std::int64_t before = map().pictures_shown;
    tk->call({map().fit_button, "invoke"});
    drawn(before);
    const reports::MapViewport fitted =
        reports::fit_view(*map().index()->bounds(), map().view.width, map().view.height);
    EXPECT_DOUBLE_EQ(map().view.metres_per_pixel, fitted.metres_per_pixel);
    EXPECT_DOUBLE_EQ(map().view.centre.x, fitted.centre.x);
    for (int i = 0; i < 10; ++i) {
        auto [x, y] = at(point_of(i));
        EXPECT_EQ(pixel(x, y), colour(reports::PRICE_CLASS_COLOURS[i / 2])) << i;
    }

    // Zoomed in on the cheapest, then a filter keeps only the dearest: none
    // of them is in view, so the view fits them.
    auto [x0, y0] = at(point_of(0));
    for (int i = 0; i < 6; ++i) {
        before = map().pictures_shown;
        tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x0, "-y", y0});
        drawn(before);
    }
    screen().price_min_var.set("550000");  // P6 … P9
    const std::int64_t analyses = screen().analyses;
    before = map().pictures_shown;
    tk->call({screen().apply_button, "invoke"});
    ASSERT_TRUE(pump([&] {
        return screen().analyses > analyses && !map().loading && map().pictures_shown > before &&
               !map().rendering();
    }));
    drawn(map().pictures_shown - 1);
    EXPECT_EQ(map().status_text.get(), "Na mapie: 4 transakcje");
    EXPECT_NEAR(map().view.centre.x, X0 + 750, 1e-6);
    for (int i = 6; i < 10; ++i) {
        auto [x, y] = at(point_of(i));
        EXPECT_GE(x, 0);
        EXPECT_LT(x, map().view.width);
    }
}

TEST_F(MapViewTest, ZoomedInThePackagesOtherParcelsShowInGrey) {
    open_map();
    const market::XY plot{X0 + 450, Y0 + 65};
    for (int i = 0; i < 6; ++i) {
        auto [x, y] = at(plot);
        const std::int64_t before = map().pictures_shown;
        tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x, "-y", y});
        drawn(before);
    }
    ASSERT_TRUE(map().view.shows_outlines());
    ASSERT_TRUE(pump([&] { return !map().reading_outlines() && !map().rendering(); }));
    settle();
    auto [px, py] = at(plot);
    EXPECT_EQ(pixel(px, py), colour(reports::CONTEXT_FILL));
    // It is no transaction of the set: a click there picks nothing.
    click(px, py);
    EXPECT_FALSE(map().selected_item());
}

TEST_F(MapViewTest, TheGminaAndThePrecinctsTheCacheNamesAreWrittenOnTheMap) {
    places::save_obreb_cache({{"146501_1.0001", "Stare Miasto"}, {"146599_9.0009", "Gdzie indziej"}});
    open_map();
    // The set's one gmina, by its name from the unit table, amid its points
    // (placed after the map shows).
    ASSERT_TRUE(pump([&] { return map().names_placed > 0 && !map().rendering(); }));
    auto names = map().names_in_view();
    ASSERT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.gmina; }), 1);
    const auto gmina = std::find_if(names.begin(), names.end(), [](const auto& n) { return n.gmina; });
    EXPECT_FALSE(gmina->text.empty());
    EXPECT_NEAR(gmina->at.x, X0 + 500, 1e-6);  // the median of ten points 100 m apart

    // Zoomed in on the plot of land: its precinct, which the cache names, in the
    // precincts' grey over the grey of the plot.
    const market::XY plot{X0 + 450, Y0 + 65};
    for (int i = 0; i < 6; ++i) {
        auto [x, y] = at(plot);
        const std::int64_t before = map().pictures_shown;
        tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x, "-y", y});
        drawn(before);
    }
    ASSERT_TRUE(pump([&] { return !map().reading_outlines() && !map().rendering(); }));
    settle();
    names = map().names_in_view();
    const auto precinct = std::find_if(names.begin(), names.end(), [](const auto& n) { return !n.gmina; });
    ASSERT_NE(precinct, names.end());
    EXPECT_EQ(precinct->text, "Stare Miasto");
    EXPECT_NEAR(precinct->at.x, plot.x, 1e-6);
    EXPECT_NEAR(precinct->at.y, plot.y, 1e-6);
    auto [px, py] = at(plot);
    // The letters are the only dark pixels there, well inside the plot's pale grey.
    int lettering = 0;
    for (int x = px - 40; x <= px + 40; ++x)
        for (int y = py - 6; y <= py + 6; ++y) {
            const auto rgb = tk->call_list({map().photo, "get", x, y});
            lettering += std::stoi(rgb[0]) < 150 && std::stoi(rgb[1]) < 150 && std::stoi(rgb[2]) < 170;
        }
    EXPECT_GT(lettering, 20);
}

TEST_F(MapViewTest, TheMapIsSavedAsAOnePagePdfOrAPngSheet) {
    open_map();
    ASSERT_NO_FATAL_FAILURE(find_north_of_p1());

    // Cancelled: nothing written, nothing said.
    dialogs->save_answers.push_back(std::nullopt);
    tk->call({map().save_button, "invoke"});
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "save");
    EXPECT_EQ(dialogs->shown[0].title, "Zapisz mapę");
    EXPECT_EQ(dialogs->shown[0].default_ext, ".pdf");
    EXPECT_EQ(dialogs->shown[0].initial_file, "mapa_1465_lokalowe_" + screen().result->valuation_date + ".pdf");
    EXPECT_EQ(dialogs->shown[0].initial_dir, tmp->path().string());
    EXPECT_EQ(dialogs->shown[0].text, "*.pdf *.png");

    struct Case {
        const char* name;
        const char* signature;
    };
    for (const Case c : {Case{"mapa.pdf", "%PDF"}, Case{"mapa.PNG", "\x89PNG"}}) {
        const std::string path = (tmp->path() / c.name).string();
        dialogs->save_answers.push_back(path);
        const std::size_t shown = dialogs->shown.size();
        const std::int64_t saved = map().maps_saved;
        tk->call({map().save_button, "invoke"});
        ASSERT_TRUE(pump([&] { return map().maps_saved > saved; })) << c.name;
        ASSERT_EQ(dialogs->shown.size(), shown + 2) << c.name;
        EXPECT_EQ(dialogs->shown.back().kind, "message:info") << dialogs->shown.back().text;
        EXPECT_EQ(dialogs->shown.back().text, "Zapisano mapę:\n" + path);
        std::ifstream in(path, std::ios::binary);
        std::string head(4, '\0');
        in.read(head.data(), 4);
        EXPECT_EQ(head, c.signature) << c.name;
    }
    std::string text;
    ASSERT_EQ(testkit::run_command("pdftotext -layout '" + (tmp->path() / "mapa.pdf").string() + "' -", &text), 0);
    for (const char* expected : {"Mapa transakcji", "Grupa: Lokalowe · na mapie 10 transakcji · plik 1465_transakcje_ceny.gpkg",
                                 "sporządzono 2026-03-07", "(EPSG:2180) · promień 250 m", "Położenie wyceniane: ",
                                 "transakcja porównywalna", "8 000 – 8 900 zł/m²"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    // Never over the package itself; the message says why.
    dialogs->save_answers.push_back(package);
    const std::size_t shown = dialogs->shown.size();
    tk->call({map().save_button, "invoke"});
    ASSERT_EQ(dialogs->shown.size(), shown + 2);
    EXPECT_EQ(dialogs->shown.back().kind, "message:error");
    EXPECT_EQ(dialogs->shown.back().title, "Błąd zapisu");
    EXPECT_GT(fs::file_size(package), 4096u);

    // A new set analysed while the charts are shown: the map on hand is the old
    // set's, so it is not saved under the new one's description.
    tk->call({map().charts_button, "invoke"});
    screen().price_min_var.set("500000");
    const std::int64_t analyses = screen().analyses;
    tk->call({screen().apply_button, "invoke"});
    ASSERT_TRUE(pump([&] { return screen().analyses > analyses && !screen().busy; }));
    const std::size_t before = dialogs->shown.size();
    map().save_map();
    ASSERT_EQ(dialogs->shown.size(), before + 1);
    EXPECT_EQ(dialogs->shown.back().kind, "message:warning");
    EXPECT_EQ(dialogs->shown.back().title, "Brak mapy");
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
    // A wide window: the comparables beside the map.
    EXPECT_EQ(tk->call_int({"winfo", "rooty", map().side_panel}), tk->call_int({"winfo", "rooty", map().canvas}));
    screenshot("map_default");
    for (int i = 0; i < 5; ++i) {
        const std::int64_t before = map().pictures_shown;
        tk->call({"event", "generate", map().canvas, "<Button-4>", "-x", x4, "-y", y4});
        drawn(before);
    }
    screenshot("map_outlines");

    // The smallest window allowed: the table beside the map keeps all its columns inside the card.
    tk->call({"wm", "geometry", ".", "1024x700"});
    settle();
    ASSERT_TRUE(pump([&] { return !map().rendering() && !map().reading_outlines(); }));
    settle();
    const auto right = [&](const std::string& w) {
        return tk->call_int({"winfo", "rootx", w}) + tk->call_int({"winfo", "width", w});
    };
    EXPECT_LE(right(map().comparables_tree), right(map().card));
    // The comparables go under the map, which takes the card's whole width.
    const auto top = [&](const std::string& w) { return tk->call_int({"winfo", "rooty", w}); };
    EXPECT_GE(top(map().side_panel), top(map().canvas) + tk->call_int({"winfo", "height", map().canvas}));
    EXPECT_GE(tk->call_int({"winfo", "width", map().canvas}), 800);
    EXPECT_EQ(map().view.width, tk->call_int({"winfo", "width", map().canvas}));
    screenshot("map_minimum");
}

// The valuer's hand on the comparables: a row unticked with a reason (none
// given: asked for), ticked again, and a transaction clicked on the map added;
// the figures and the text follow the ticked set.
TEST_F(MapViewTest, UntickingWithAReasonAndAddingFromTheMap) {
    open_map();
    find_from_point(0, "250");  // P1 (8 500 zł/m²) and P2 (9 000)
    ASSERT_EQ(map().comparables().size(), 2u);
    const auto rows = tk->call_list({map().comparables_tree, "children", ""});
    tk->call({map().comparables_tree, "selection", "set", rows[0]});
    settle();
    const auto values = [&](std::size_t row) {
        const auto columns = tk->call_list({map().comparables_tree, "cget", "-columns"});
        const auto v = tk->call_list({map().comparables_tree, "item", "r" + std::to_string(row), "-values"});
        std::map<std::string, std::string> out;
        for (std::size_t i = 0; i < columns.size() && i < v.size(); ++i)
            out[columns[i]] = v[i];
        return out;
    };

    tk->call({map().reason_box, "set", "   "});
    tk->call({map().untick_button, "invoke"});
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Brak powodu");
    EXPECT_TRUE(map().comparables()[0].ticked);

    tk->call({map().reason_box, "current", 1});  // "sprzedaż rodzinna", picked from the list
    tk->call({map().untick_button, "invoke"});
    EXPECT_FALSE(map().comparables()[0].ticked);
    EXPECT_EQ(values(0)["nr"], "1 ✗");
    EXPECT_EQ(values(0)["reason"], "sprzedaż rodzinna");
    EXPECT_EQ(tk->call_list({map().comparables_tree, "item", "r0", "-tags"}), (std::vector<std::string>{"unticked"}));
    ASSERT_TRUE(map().found()->unit_price);
    EXPECT_DOUBLE_EQ(map().found()->unit_price->median, 9000);
    std::string text = map().comparables_text.get();
    EXPECT_NE(text.find("uwzględnione: 1; mediana ceny 1 m² 9 000,00 zł/m²"), std::string::npos) << text;
    EXPECT_NE(text.find("Pominięte przez rzeczoznawcę: 1 (P1) – sprzedaż rodzinna."), std::string::npos) << text;
    EXPECT_EQ(tk->call_list({map().comparables_tree, "selection"}), (std::vector<std::string>{"r0"}));

    tk->call({map().tick_button, "invoke"});
    EXPECT_TRUE(map().comparables()[0].ticked);
    EXPECT_EQ(values(0)["reason"], "");
    EXPECT_DOUBLE_EQ(map().found()->unit_price->median, 8750);

    // P5, 500 m away, clicked on the map and added: 8 500, 9 000 and 10 500.
    auto [x5, y5] = at(point_of(5));
    click(x5, y5);
    const std::int64_t before = map().comparables_added;
    tk->call({map().add_button, "invoke"});
    ASSERT_TRUE(pump([&] { return map().comparables_added > before; }));
    ASSERT_EQ(map().comparables().size(), 3u) << (dialogs->shown.empty() ? "" : dialogs->shown.back().text);
    EXPECT_EQ(map().comparables()[2].txid, "P5");
    EXPECT_EQ(values(2)["nr"], "3 +");
    EXPECT_EQ(values(2)["distance"], "500");
    EXPECT_DOUBLE_EQ(map().found()->unit_price->median, 9000);
    // Added twice: refused in a message, the list as it was.
    tk->call({map().add_button, "invoke"});
    ASSERT_TRUE(pump([&] { return map().comparables_added > before + 1; }));
    EXPECT_NE(dialogs->shown.back().text.find("jest już wśród porównywalnych"), std::string::npos);
    EXPECT_EQ(map().comparables().size(), 3u);
}

// The subject typed beside the map as --near-xy takes it: the view fits the
// radius, a point off Poland is refused, and an empty circle says how far the
// nearest transaction lies.
TEST_F(MapViewTest, TheSubjectTypedFindsAsTheCommandLineAndTheViewFitsTheRadius) {
    open_map();
    auto find = [&](const std::string& typed, const std::string& radius) {
        map().radius_var.set(radius);
        tk->call({"focus", "-force", map().subject_entry});
        tk->call({map().subject_entry, "delete", 0, "end"});
        for (char ch : typed) {
            const std::string keysym = ch == ',' ? "comma" : ch == '.' ? "period" : std::string(1, ch);
            tk->call({"event", "generate", map().subject_entry, "<KeyPress>", "-keysym", keysym});
        }
        EXPECT_EQ(map().subject_var.get(), typed);
        const std::int64_t before = map().comparables_searches;
        tk->call({"event", "generate", map().subject_entry, "<KeyPress>", "-keysym", "Return"});
        return pump([&] { return map().comparables_searches > before; });
    };
    // 350 m east of P0: P3 and P4 at 50 m, P2 and P5 at 150 m.
    ASSERT_TRUE(find("600350,400000", "160"));
    std::vector<std::string> ids;
    for (const auto& c : map().comparables())
        ids.push_back(c.txid);
    EXPECT_EQ(ids, (std::vector<std::string>{"P3", "P4", "P2", "P5"}));
    ASSERT_TRUE(map().found());
    EXPECT_EQ(map().found()->subject.description, "punkt X = 600350,0, Y = 400000,0 (EPSG:2180)");
    settle();
    // The circle fills most of the map's shorter side, whole.
    const double radius_px = 160 / map().view.metres_per_pixel;
    const int shorter = std::min(map().view.width, map().view.height);
    EXPECT_GT(2 * radius_px, 0.6 * shorter);
    EXPECT_LE(2 * radius_px, shorter);
    const auto [cx, cy] = at({X0 + 350, Y0});
    EXPECT_NEAR(cx, map().view.width / 2.0, 2);
    EXPECT_NEAR(cy, map().view.height / 2.0, 2);

    // Nothing within 100 m of a point 50 km off: the nearest, P9, is named by its distance.
    ASSERT_TRUE(find("650000,450000", "100"));
    EXPECT_TRUE(map().comparables().empty());
    const std::string text = map().comparables_text.get();
    const std::string metres = format_int(static_cast<std::int64_t>(std::ceil(std::hypot(49100.0, 50000.0))));
    EXPECT_NE(text.find("Najbliższa transakcja zbioru leży " + metres + " m od położenia."), std::string::npos) << text;

    // Off Poland: refused before anything is searched.
    const std::int64_t searches = map().comparables_searches;
    map().subject_var.set("100,100");
    tk->call({map().find_button, "invoke"});
    ASSERT_FALSE(dialogs->shown.empty());
    EXPECT_EQ(dialogs->shown.back().title, "Błąd położenia");
    EXPECT_NE(dialogs->shown.back().text.find("poza Polską"), std::string::npos) << dialogs->shown.back().text;
    EXPECT_EQ(map().comparables_searches, searches);

    // Shift+click on the map searches from there, and the field is emptied.
    find_from_point(1, "150");
    EXPECT_EQ(map().subject_var.get(), "");
    EXPECT_EQ(map().found()->subject.description, "transakcja P1 wskazana na mapie");
}

// The comparables saved from the window: the same JSON as the command line's
// with the same subject, radius and choice by hand, but for the time each was made.
TEST_F(MapViewTest, SavingComparablesWritesWhatTheCommandLineWrites) {
    open_map();
    map().subject_var.set("600000,400000");
    map().radius_var.set("250");
    std::int64_t before = map().comparables_searches;
    tk->call({map().find_button, "invoke"});
    ASSERT_TRUE(pump([&] { return map().comparables_searches > before; }));
    ASSERT_EQ(map().comparables().size(), 3u);  // P0 at 0 m, P1, P2: a typed point has no own transaction
    tk->call({map().comparables_tree, "selection", "set", "r1"});
    tk->call({map().reason_box, "set", "inny standard"});
    tk->call({map().untick_button, "invoke"});
    ASSERT_FALSE(map().comparables()[1].ticked);

    const char* formats[] = {"json", "csv", "xlsx", "pdf"};
    for (int i = 0; i < 4; ++i) {
        const std::string target = (tmp->path() / (std::string("okno.") + formats[i])).string();
        dialogs->save_answers.push_back(target);
        const std::size_t shown = dialogs->shown.size();
        tk->call({map().save_comparables_buttons[i], "invoke"});
        ASSERT_TRUE(pump([&] { return dialogs->shown.size() > shown + 1 && !screen().overlay; })) << formats[i];
        EXPECT_EQ(dialogs->shown[shown].kind, "save");
        EXPECT_EQ(dialogs->shown.back().kind, "message:info") << dialogs->shown.back().text;
        EXPECT_TRUE(fs::exists(target)) << target;
    }

    const market::AnalysisRequest& q = screen().result->request;
    const fs::path cli = tmp->path() / "cli";
    const auto run = testkit::run_meridora(
        "--input '" + package + "' --comparables lokalowe --from " + q.from_month + " --to " + q.to_month +
            " --near-xy 600000,400000 --radius 250 --exclude P1 --exclude-reason 'inny standard'" +
            " --comparables-json '" + cli.string() + ".json' --comparables-csv '" + cli.string() + ".csv'",
        *tmp);
    ASSERT_EQ(run.status, 0) << run.err;
    auto from_window = nlohmann::json::parse(testkit::read_file(tmp->path() / "okno.json"));
    auto from_cli = nlohmann::json::parse(testkit::read_file(cli.string() + ".json"));
    EXPECT_EQ(from_window["excluded_by_hand"], nlohmann::json::parse(R"([{"txid": "P1", "reason": "inny standard"}])"));
    EXPECT_EQ(from_window["ticked"], 2);
    from_window.erase("made");
    from_cli.erase("made");
    EXPECT_EQ(from_window, from_cli);
    // The CSV too, once its line naming the time is left out.
    auto without_made = [](std::string csv) {
        const auto at = csv.find("Analiza wykonana;");
        if (at != std::string::npos) csv.erase(at, csv.find("\r\n", at) - at);
        return csv;
    };
    EXPECT_EQ(without_made(testkit::read_file(tmp->path() / "okno.csv")),
              without_made(testkit::read_file(cli.string() + ".csv")));

    // Nothing found yet on another map: a message, no dialog for a file.
    screen().map->show_result(nullptr);
    const std::size_t shown = dialogs->shown.size();
    tk->call({map().save_comparables_buttons[0], "invoke"});
    ASSERT_EQ(dialogs->shown.size(), shown + 1);
    EXPECT_EQ(dialogs->shown.back().kind, "message:warning");
}

}  // namespace
}  // namespace meridora::apptest
