// The market analysis screen driven as a valuer would: the first analysis
// read on a worker, filters changed, applied and cleared in memory, bad values
// and the empty set, the charts with the pointer over them, the sorted
// transaction table, every save, the rebuild cost and screenshots; the first
// result read as the command line reads it, the rest of the data behind it.

#include "app_fixture.hpp"
#include "core/groups.hpp"

#include "core/format.hpp"
#include "core/real_text.hpp"
#include "market/market_fixture.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace meridora::apptest {
namespace {

namespace fs = std::filesystem;
using market::test::Comp;
using market::test::premises;

constexpr const char* GMINA_A = "146501_1.0001.AR_1.12/3.5";
constexpr const char* GMINA_B = "146502_8.0002.AR_1.4/1.2";

// Twelve premises sold in 2024, 10 000 zł/m² rising by 200 zł/m² a month, in two
// gminas, two kinds, two functions and both markets; three parcels of land.
std::vector<Comp> market_package() {
    std::vector<Comp> comps;
    for (int i = 0; i < 12; ++i) {
        const int month = 1 + i / 2;
        char date[16];
        std::snprintf(date, sizeof date, "2024-%02d-%02d", month, 5 + 10 * (i % 2));
        const double unit = 10000 + 200 * (month - 1) + 50 * (i % 2);
        comps.push_back(premises("L" + std::to_string(i), std::string(date), unit * 50, 50.0,
                                 i % 3 == 0 ? "rynekPierwotny" : "rynekWtorny", "1/1",
                                 i < 8 ? GMINA_A : GMINA_B, i % 4 == 0 ? "lokalUzytkowy" : "lokalMieszkalny",
                                 i % 5 == 0 ? "przetargNieograniczony" : "sprzedazWolnorynkowa"));
    }
    comps[0].values["lok_adres"] = std::string("MSC:Warszawa;UL:Aleja Wojska Polskiego;NR_PORZ:31;NR_LOK:4");
    for (int i = 0; i < 3; ++i)
        comps.push_back({"transakcje_dzialki",
                         "D" + std::to_string(i),
                         {{"dok_data", std::string("2024-0") + std::to_string(i + 2) + "-10"},
                          {"tran_cena_brutto", 100000.0 + 10000 * i},
                          {"dzi_pow_ewid", 1000.0},
                          {"dzi_id_dzialki", std::string("146501_1.0001.") + std::to_string(i + 10)},
                          {"tran_rodzaj_trans", std::string("sprzedazWolnorynkowa")},
                          {"dzi_sposob_uzyt", std::string("R")}},
                         {}});
    return comps;
}

class AnalysisScreenTest : public AppTest {
protected:
    app::AnalysisScreen& screen() { return *app->analysis_screen; }

    // Writes the package, makes it the working file and opens the screen.
    void open_screen(const std::vector<Comp>& comps = market_package()) {
        start();
        package = (tmp->path() / "1465_transakcje_ceny.gpkg").string();
        market::test::write_market_package(package, comps);
        use_working_file(package);
        app->open_analysis_tool();
        settle();
    }
    void use_working_file(const std::string& path) {
        app->selected_path.set(path);
        app->use_local_file();
        settle();
    }
    // The table's rows from the first, all of them.
    std::vector<std::vector<std::string>> all_rows() {
        auto& table = *screen().transactions;
        table.scroll_to(0);
        return table.shown_rows();
    }
    // Presses a button and waits until the analysis it started is on screen.
    void press_and_wait(const std::string& button) {
        const std::int64_t before = screen().analyses;
        tk->call({button, "invoke"});
        ASSERT_TRUE(pump([&] { return screen().analyses > before && !screen().busy; }));
        settle();
    }
    void apply() { press_and_wait(screen().apply_button); }
    std::vector<std::string> combo_values(const std::string& combo) {
        return tk->call_list({combo, "cget", "-values"});
    }
    int canvas_items() {
        int n = 0;
        for (const auto& c : {screen().scatter_chart, screen().quartile_chart, screen().histogram_chart})
            n += static_cast<int>(tk->call_list({c, "find", "all"}).size());
        return n;
    }
    // Waits for the save started by `button` to end in a message box.
    void save_and_wait(const std::string& button, std::size_t before) {
        tk->call({button, "invoke"});
        pump([&] { return dialogs->shown.size() > before + 1 && !screen().overlay; });
        settle();
    }

    // The window's JSON of the result shown is the command line's for `arguments`, but for the moment each was made.
    void expect_json_of_command_line(const std::string& arguments) {
        const std::string window_json = (tmp->path() / "okno.json").string();
        dialogs->save_answers.push_back(window_json);
        save_and_wait(screen().save_buttons[0], dialogs->shown.size());
        const std::string cli_json = (tmp->path() / "cli.json").string();
        const auto run = testkit::run_meridora("--input '" + package + "' --from 2020-01 --to " +
                                                   screen().to_month_var.get() + " " + arguments +
                                                   " --analysis-json '" + cli_json + "'",
                                               *tmp);
        ASSERT_EQ(run.status, 0) << run.err;
        auto from_window = nlohmann::json::parse(testkit::read_file(window_json));
        auto from_cli = nlohmann::json::parse(testkit::read_file(cli_json));
        from_window.erase("made");
        from_cli.erase("made");
        EXPECT_EQ(from_window, from_cli) << arguments;
    }

    std::string package;
};

TEST_F(AnalysisScreenTest, FirstAnalysisReadsOnAWorkerThenFiltersWorkOnTheDataHeld) {
    open_screen();
    EXPECT_EQ(title(), "MERIDORA | Rejestr Cen Nieruchomości — Analiza rynku");
    EXPECT_EQ(screen().group_var.get(), "Lokalowe");
    // Before the first read the check lists hold the package's codes, read apart.
    ASSERT_TRUE(pump([&] { return !screen().kind_checks.empty(); }));
    EXPECT_EQ(screen().function_checks.size(), 2u);

    tk->call({screen().apply_button, "invoke"});
    EXPECT_NE(screen().overlay, nullptr);  // the read runs under the overlay
    ASSERT_TRUE(pump([&] { return screen().analyses == 1 && !screen().busy; }));
    settle();
    EXPECT_EQ(screen().overlay, nullptr);
    EXPECT_EQ(screen().count_text.get(), "12");
    EXPECT_TRUE(dialogs->shown.empty());
    // The group's own lists come with the read of every filter's column, behind the result.
    ASSERT_TRUE(pump([&] { return screen().held_complete(); }));
    settle();
    const market::MarketData* read = screen().data.get();

    // The codes present, with the workbook's readable labels; the gminas with their codes.
    std::vector<std::string> kinds, functions;
    for (const auto& c : screen().kind_checks)
        kinds.push_back(cget(c.button, "-text"));
    for (const auto& c : screen().function_checks)
        functions.push_back(cget(c.button, "-text"));
    EXPECT_EQ(kinds.size(), 2u);
    EXPECT_EQ(functions.size(), 2u);
    for (const auto& k : kinds)
        EXPECT_TRUE(k[0] >= 'A' && k[0] <= 'Z') << k;
    auto gminas = combo_values(screen().gmina_combo);
    ASSERT_EQ(gminas.size(), 3u);
    EXPECT_EQ(gminas[0], "Wszystkie gminy");
    EXPECT_NE(gminas[1].find("146501_1"), std::string::npos) << gminas[1];
    EXPECT_NE(gminas[2].find("146502_8"), std::string::npos) << gminas[2];

    // Each filter narrows the set, without a read and without an overlay.
    struct Case {
        const char* what;
        std::function<void()> set;
        const char* count;
    };
    const Case cases[] = {
        {"rynek", [&] { screen().market_var.set("pierwotny"); }, "4"},
        {"gmina", [&] { screen().gmina_var.set(gminas[2]); }, "4"},
        {"funkcja", [&] { screen().function_checks.at(1).var->set("1"); }, "3"},  // lokalUzytkowy
        {"rodzaj", [&] { screen().kind_checks[0].var->set("1"); }, "3"},
        {"miesiące", [&] { screen().from_month_var.set("2024-05"); }, "4"},
        {"powierzchnia", [&] { screen().area_min_var.set("60"); }, ""},
        {"cena", [&] { screen().price_max_var.set("510 000,00"); }, "3"},
    };
    for (const auto& c : cases) {
        tk->call({screen().clear_button, "invoke"});
        ASSERT_TRUE(pump([&] { return !screen().busy; }));
        c.set();
        tk->call({screen().apply_button, "invoke"});
        EXPECT_EQ(screen().overlay, nullptr) << c.what;
        ASSERT_TRUE(pump([&] { return !screen().busy; }));
        settle();
        if (*c.count)
            EXPECT_EQ(screen().count_text.get(), c.count) << c.what;
        else
            EXPECT_TRUE(viewable(screen().empty_label)) << c.what;
        EXPECT_EQ(screen().data.get(), read) << c.what;
    }

    // "Wyczyść" puts every filter back and analyses the whole group again.
    press_and_wait(screen().clear_button);
    EXPECT_EQ(screen().count_text.get(), "12");
    EXPECT_EQ(screen().market_var.get(), "dowolny");
    EXPECT_EQ(screen().price_max_var.get(), "");
    EXPECT_EQ(screen().function_checks[1].var->get(), "0");
    EXPECT_EQ(screen().from_month_var.get(), "2020-01");
    EXPECT_EQ(screen().to_month_var.get(), "2026-03");
    EXPECT_EQ(screen().data.get(), read);

    // Another group is read once for itself, and brings its own codes.
    screen().group_var.set("Niezabudowane");
    tk->call({"event", "generate", screen().group_combo, "<<ComboboxSelected>>"});
    EXPECT_EQ(cget(screen().per_combo, "-state"), "disabled");
    tk->call({screen().apply_button, "invoke"});
    EXPECT_NE(screen().overlay, nullptr);
    ASSERT_TRUE(pump([&] { return !screen().busy && !screen().overlay; }));
    EXPECT_EQ(screen().count_text.get(), "3");
    ASSERT_TRUE(pump([&] { return screen().held_complete(); }));
    settle();
    EXPECT_EQ(screen().data->group, "niezabudowane");
    EXPECT_EQ(screen().kind_checks.size(), 1u);
    EXPECT_TRUE(screen().function_checks.empty());
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(AnalysisScreenTest, TheUnitPriceBoxNamesTheGroupsOwnUnitPrice) {
    open_screen();
    auto choose_group = [&](std::string_view key) {
        screen().group_var.set(std::string(meridora::group_label(key)));
        tk->call({"event", "generate", screen().group_combo, "<<ComboboxSelected>>"});
    };
    choose_group(meridora::GROUP_KEYS[1]);
    EXPECT_EQ(cget(screen().per_combo, "-state"), "readonly");
    screen().per_var.set("gruntu");
    struct Case {
        std::string_view group;
        const char* shown;
        const char* state;
    } cases[] = {{meridora::GROUP_KEYS[2], "lokalu", "disabled"},
                 {meridora::GROUP_KEYS[0], "gruntu", "disabled"},
                 {meridora::GROUP_KEYS[1], "gruntu", "readonly"},  // the built-up choice comes back
                 {meridora::GROUP_KEYS[2], "lokalu", "disabled"}};
    for (const auto& c : cases) {
        choose_group(c.group);
        EXPECT_EQ(screen().per_var.get(), c.shown) << c.group;
        EXPECT_EQ(cget(screen().per_combo, "-state"), c.state) << c.group;
    }
    tk->call({screen().clear_button, "invoke"});
    EXPECT_EQ(screen().per_var.get(), "lokalu");
    choose_group(meridora::GROUP_KEYS[1]);
    EXPECT_EQ(screen().per_var.get(), "budynku");  // cleared with the rest
}

TEST_F(AnalysisScreenTest, EnterInAFilterFieldAppliesAndCtrlASelectsTheWholeField) {
    open_screen();
    apply();
    const std::int64_t all = screen().result->count;
    std::vector<double> prices;
    for (const auto& t : screen().result->transactions) prices.push_back(t.price);
    std::sort(prices.begin(), prices.end());
    // The entry that holds the highest price, found by its variable.
    std::string field;
    std::function<void(const std::string&)> walk = [&](const std::string& w) {
        if (tk->call({"winfo", "class", w}) == "TEntry" &&
            tk->call({w, "cget", "-textvariable"}) == screen().price_max_var.name())
            field = w;
        for (const auto& c : tk->call_list({"winfo", "children", w})) walk(c);
    };
    walk(screen().frame);
    ASSERT_FALSE(field.empty());

    // The filters fold after the first run; the user opens them to type.
    if (screen().filters_folded()) tk->call({screen().filters_toggle, "invoke"});
    const std::int64_t before = screen().analyses;
    screen().price_max_var.set(real_text(prices[prices.size() / 2]));
    settle();
    ASSERT_TRUE(viewable(field));
    tk->call({"focus", "-force", field});
    tk->call({"event", "generate", field, "<Key-Return>"});
    ASSERT_TRUE(pump([&] { return screen().analyses > before && !screen().busy; }));
    EXPECT_LT(screen().result->count, all);
    EXPECT_GT(screen().result->count, 0);

    screen().price_max_var.set("1234567");
    tk->call({"focus", "-force", field});
    tk->call({field, "icursor", 0});
    tk->call({"event", "generate", field, "<Control-Key-a>"});
    EXPECT_TRUE(tk->call_bool({field, "selection", "present"}));
    EXPECT_EQ(tk->call_int({field, "index", "sel.first"}), 0);
    EXPECT_EQ(tk->call_int({field, "index", "sel.last"}), 7);
    EXPECT_EQ(tk->call_int({field, "index", "insert"}), 7);
}

TEST_F(AnalysisScreenTest, TheStatusCountsInThePolishPluralForm) {
    struct Case {
        int count;
        const char* said;
    } cases[] = {{1, "Gotowe: przeanalizowano 1 transakcję z pliku "},
                 {3, "Gotowe: przeanalizowano 3 transakcje z pliku "},
                 {5, "Gotowe: przeanalizowano 5 transakcji z pliku "}};
    for (const auto& c : cases) {
        std::vector<Comp> comps;
        for (int i = 0; i < c.count; ++i)
            comps.push_back(premises("P" + std::to_string(i), "2024-0" + std::to_string(1 + i) + "-10",
                                     500000 + 1000 * i, 50.0));
        if (!app) {
            open_screen(comps);
        } else {
            // A package of its own for each set: a rewrite within the same second would look unchanged.
            package = (tmp->path() / ("146" + std::to_string(c.count) + "_transakcje_ceny.gpkg")).string();
            market::test::write_market_package(package, comps);
            use_working_file(package);
        }
        apply();
        EXPECT_EQ(screen().status_text.get().rfind(c.said, 0), 0u) << screen().status_text.get();
    }
}

TEST_F(AnalysisScreenTest, ACodeTickedBeforeTheFirstRunCountsInItAndStaysTicked) {
    open_screen();
    ASSERT_TRUE(pump([&] { return !screen().kind_checks.empty(); }));
    auto ticked_kind = [&]() -> std::string {
        for (const auto& c : screen().kind_checks)
            if (cget(c.button, "-text") == "Wolny rynek") return c.var->get();
        return "absent";
    };
    for (const auto& c : screen().kind_checks)
        if (cget(c.button, "-text") == "Wolny rynek") c.var->set("1");
    ASSERT_EQ(ticked_kind(), "1");
    apply();
    // Nine of the twelve were sold on the free market; the list is the group's once read, the tick kept.
    EXPECT_EQ(screen().count_text.get(), "9");
    ASSERT_TRUE(pump([&] { return screen().held_complete(); }));
    settle();
    EXPECT_EQ(ticked_kind(), "1");
    EXPECT_EQ(screen().kind_checks.size(), 2u);
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(AnalysisScreenTest, ABadValueIsNamedInAMessageBoxAndTheEarlierResultsStay) {
    open_screen();
    apply();
    ASSERT_EQ(screen().count_text.get(), "12");
    const std::string median = screen().median_text.get();
    const auto drawn = canvas_texts(screen().scatter_chart);
    struct Case {
        tk::Var* field;
        const char* typed;
        const char* named;
    };
    const Case cases[] = {
        {&screen().valuation_var, "2024-02-30", "2024-02-30"},
        {&screen().area_min_var, "abc", "„Powierzchnia od”: abc"},
        {&screen().price_max_var, "-5", "„Cena do”: -5"},
        {&screen().from_month_var, "2024-13", "„Od miesiąca”: 2024-13"},
        {&screen().to_month_var, "2019-01", "'od' nie może być późniejsza"},
    };
    for (const auto& c : cases) {
        tk->call({screen().clear_button, "invoke"});
        ASSERT_TRUE(pump([&] { return !screen().busy; }));
        settle();
        const std::size_t before = dialogs->shown.size();
        c.field->set(c.typed);
        tk->call({screen().apply_button, "invoke"});
        ASSERT_EQ(dialogs->shown.size(), before + 1) << c.typed;
        EXPECT_EQ(dialogs->shown.back().kind, "message:error");
        EXPECT_EQ(dialogs->shown.back().title, "Błąd filtra");
        EXPECT_NE(dialogs->shown.back().text.find(c.named), std::string::npos) << dialogs->shown.back().text;
        EXPECT_FALSE(screen().busy);
        // What was typed stays for correcting, and the last results stay on screen.
        EXPECT_EQ(c.field->get(), c.typed);
        EXPECT_EQ(screen().count_text.get(), "12");
        EXPECT_EQ(screen().median_text.get(), median);
        EXPECT_EQ(canvas_texts(screen().scatter_chart), drawn);
    }
}

TEST_F(AnalysisScreenTest, AnEmptySetIsToldOnTheScreenNotInABox) {
    open_screen();
    apply();
    screen().price_min_var.set("99999999");
    apply();
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_TRUE(viewable(screen().empty_label));
    EXPECT_FALSE(viewable(screen().results));
    EXPECT_NE(screen().empty_text.get().find("Po zastosowaniu filtrów nie została żadna transakcja"),
              std::string::npos);
    EXPECT_EQ(screen().result, nullptr);
    EXPECT_EQ(screen().transactions->row_count(), 0u);
    screenshot("analysis_empty_set");
    // Nothing to save from an empty set.
    tk->call({screen().save_buttons[0], "invoke"});
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Brak analizy");

    press_and_wait(screen().clear_button);
    EXPECT_FALSE(viewable(screen().empty_label));
    EXPECT_TRUE(viewable(screen().results));
    EXPECT_EQ(screen().count_text.get(), "12");
}

TEST_F(AnalysisScreenTest, CardsChartsAndThePointerOverAPoint) {
    open_screen();
    screen().valuation_var.set("2024-12-31");
    apply();
    EXPECT_EQ(screen().median_text.get(), "10 525,00 zł/m²");
    EXPECT_NE(screen().quartiles_text.get().find("Kwartyle:"), std::string::npos);
    // About 200 zł/m² a month on 10 000: the card gives the share first, then the zł/m² and R².
    const std::string trend = screen().trend_text.get();
    EXPECT_EQ(trend.substr(0, 3), "+1,") << trend;
    EXPECT_EQ(trend.substr(trend.size() - 14), " % na miesiąc") << trend;
    const std::string detail = screen().trend_detail_text.get();
    EXPECT_EQ(detail.substr(0, 1), "+") << detail;
    EXPECT_LT(detail.find(" zł/m² na miesiąc; 95 %: "), detail.find("R² = 0,99")) << detail;

    auto scatter = canvas_texts(screen().scatter_chart);
    EXPECT_NE(std::find(scatter.begin(), scatter.end(), "Data wyceny 31.12.2024"), scatter.end());
    // The time axis writes its dates the same way: the first sale's day first.
    EXPECT_NE(std::find(scatter.begin(), scatter.end(), "05.01.2024"), scatter.end());
    EXPECT_FALSE(canvas_texts(screen().quartile_chart).empty());
    EXPECT_FALSE(canvas_texts(screen().histogram_chart).empty());
    // Every period of the set has its row.
    EXPECT_EQ(tk->call_list({screen().periods_tree, "children", ""}).size(), 6u);

    // The pointer over the last sale shows it; away from every point, nothing.
    const auto& layout = screen().scatter_layout();
    const auto& last = screen().result->transactions.back();
    const double px = layout.x(*market::day_number(last.date)), py = layout.y(last.unit_price);
    tk->call({"event", "generate", screen().scatter_chart, "<Motion>", "-x", int(std::lround(px)) + 2, "-y",
              int(std::lround(py)) - 1});
    const std::string hover = screen().hover_text.get();
    EXPECT_NE(hover.find(last.date), std::string::npos) << hover;
    EXPECT_NE(hover.find("cena 552 500,00 zł"), std::string::npos) << hover;
    EXPECT_NE(hover.find("50,00 m²"), std::string::npos) << hover;
    EXPECT_NE(hover.find("11 050,00 zł/m²"), std::string::npos) << hover;
    EXPECT_NE(hover.find("na datę wyceny"), std::string::npos) << hover;
    EXPECT_EQ(tk->call_list({screen().scatter_chart, "find", "withtag", "hover"}).size(), 1u);
    tk->call({"event", "generate", screen().scatter_chart, "<Motion>", "-x", int(layout.x0) + 1, "-y",
              int(layout.y0) + 1});
    EXPECT_EQ(screen().hover_text.get(), "");
    EXPECT_TRUE(tk->call_list({screen().scatter_chart, "find", "withtag", "hover"}).empty());

    // A narrower window redraws the charts to their new width.
    const double right_before = layout.x1;
    tk->call({"wm", "geometry", ".", "1024x700"});
    settle();
    EXPECT_LT(screen().scatter_layout().x1, right_before);
    EXPECT_EQ(screen().scatter_layout().x1 + 14, tk->call_int({"winfo", "width", screen().scatter_chart}));
}

TEST_F(AnalysisScreenTest, TheTransactionTableSortsByAnyColumnBothWays) {
    open_screen();
    apply();
    auto& table = *screen().transactions;
    ASSERT_EQ(table.row_count(), 12u);
    ASSERT_GT(table.page_size(), 0u);
    auto click_heading = [&](const char* column) {
        tk->call({tk->call({table.tree, "heading", column, "-command"})});
    };
    // By date first, as the analysis gives them.
    EXPECT_EQ(table.shown_rows().front()[0], "2024-01-05");
    click_heading("unit");
    EXPECT_EQ(table.shown_rows().front()[3], "10 000,00 zł/m²");
    EXPECT_NE(cget(table.tree, "-columns"), "");
    EXPECT_EQ(tk->call({table.tree, "heading", "unit", "-text"}), "Cena 1 m² [zł/m²] ▲");
    click_heading("unit");
    EXPECT_EQ(table.shown_rows().front()[3], "11 050,00 zł/m²");
    EXPECT_EQ(tk->call({table.tree, "heading", "unit", "-text"}), "Cena 1 m² [zł/m²] ▼");
    click_heading("txid");
    EXPECT_EQ(table.shown_rows().front()[5], "L0");
    EXPECT_EQ(table.shown_rows().front()[6], "Warszawa, al. Wojska Polskiego 31/4");  // for people
    // The end of the list is reached by the keyboard, the last row in full view.
    tk->call({"focus", "-force", table.tree});
    tk->call({"event", "generate", table.tree, "<End>"});
    EXPECT_EQ(table.first_row() + table.page_size(), table.row_count());
    EXPECT_EQ(table.shown_rows().back()[5], "L9");
}

// The market package with four more premises, each left out for a cause of its
// own once the secondary market is asked for and the outliers left out; the
// four sold on the primary market (L0, L3, L6, L9) go for the market.
std::vector<Comp> package_with_left_out() {
    std::vector<Comp> comps = market_package();
    comps.push_back(premises("NODATE", std::nullopt, 500000, 50.0));
    comps.push_back(premises("OLD", "2019-06-01", 400000, 40.0));
    comps.push_back(premises("NOAREA", "2024-03-05", 500000, std::nullopt));
    comps.push_back(premises("OUT", "2024-03-06", 1500000, 50.0));
    return comps;
}

// Each transaction's cause in the table (txid → cause), for the rows that have one.
std::map<std::string, std::string> causes_in(const std::vector<std::vector<std::string>>& rows) {
    std::map<std::string, std::string> causes;
    for (const auto& row : rows)
        if (row.size() == 8 && !row[7].empty()) causes[row[5]] = row[7];
    return causes;
}

// Ticked, the table lists the transactions the analysis left out ahead of the
// others, each with the cause it is counted under on the first card and priced
// as the package has it; unticked, they go, and with them the cause column.
TEST_F(AnalysisScreenTest, TheLeftOutTransactionsAreShownWithTheirCauseWhenAsked) {
    open_screen(package_with_left_out());
    screen().market_var.set("wtórny");
    screen().outliers_var.set("1");
    apply();
    auto& table = *screen().transactions;
    ASSERT_EQ(screen().count_text.get(), "8");
    ASSERT_EQ(table.row_count(), 8u);
    auto columns_shown = [&] { return tk->call_list({table.tree, "cget", "-displaycolumns"}).size(); };
    EXPECT_EQ(columns_shown(), 7u);

    const std::int64_t before = screen().analyses;
    tk->call({screen().show_left_out_button, "invoke"});
    ASSERT_TRUE(comes_to_rest());
    EXPECT_EQ(screen().analyses, before);  // the result held is shown again, not worked out again
    EXPECT_EQ(columns_shown(), 8u);
    EXPECT_EQ(tk->call({table.tree, "heading", "cause", "-text"}), "Powód pominięcia");
    ASSERT_EQ(table.row_count(), 8u + 8u);
    ASSERT_GE(table.page_size(), 8u);  // the left-out ones come first, all on the first page
    const auto rows = all_rows();
    EXPECT_EQ(causes_in(rows), (std::map<std::string, std::string>{{"NODATE", "bez daty"},
                                                                  {"OLD", "poza zakresem miesięcy"},
                                                                  {"L0", "inny rynek"},
                                                                  {"L3", "inny rynek"},
                                                                  {"L6", "inny rynek"},
                                                                  {"L9", "inny rynek"},
                                                                  {"NOAREA", "brak powierzchni"},
                                                                  {"OUT", "odstająca"}}));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][7].empty(), i >= 8) << "row " << i << ": " << rows[i][5];
    // A left-out row: what the package holds, and no price on the valuation date.
    const auto old = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r[5] == "OLD"; });
    ASSERT_NE(old, rows.end());
    EXPECT_EQ(std::vector<std::string>(old->begin(), old->begin() + 5),
              (std::vector<std::string>{"2019-06-01", "400 000,00 zł", "40,00", "10 000,00 zł/m²", ""}));
    const auto no_area = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r[5] == "NOAREA"; });
    ASSERT_NE(no_area, rows.end());
    EXPECT_EQ((*no_area)[2], "");
    EXPECT_EQ((*no_area)[3], "");
    // The analysed rows keep their figures.
    EXPECT_NE(rows[8][4], "");
    EXPECT_NE(rows[8][3], "");

    tk->call({screen().show_left_out_button, "invoke"});
    ASSERT_TRUE(comes_to_rest());
    EXPECT_EQ(columns_shown(), 7u);
    ASSERT_EQ(table.row_count(), 8u);
    for (const auto& row : all_rows()) {
        EXPECT_EQ(row.size(), 7u);
        EXPECT_EQ(row[5][0], 'L') << row[5];
    }
}

// With the left-out rows shown, every later analysis lays the window out and
// comes to rest, whatever the window's size, and shows its own left-out rows.
TEST_F(AnalysisScreenTest, ASecondAnalysisWithTheLeftOutShownComesToRest) {
    open_screen(package_with_left_out());
    screen().outliers_var.set("1");
    apply();
    tk->call({screen().show_left_out_button, "invoke"});
    ASSERT_TRUE(comes_to_rest());
    const char* markets[] = {"wtórny", "dowolny"};
    int run = 0;
    for (const char* geometry : {"1200x800", "1480x1080", "1024x700", "1366x768"}) {
        tk->call({"wm", "geometry", ".", geometry});
        ASSERT_TRUE(comes_to_rest()) << geometry;
        for (double at : {0.0, 1.0}) {
            tk->call({screen().canvas, "yview", "moveto", at});
            const std::string market = markets[run++ % 2];
            screen().market_var.set(market);
            const std::int64_t before = screen().analyses;
            tk->call({screen().apply_button, "invoke"});
            ASSERT_TRUE(pump_to_rest([&] { return screen().analyses > before && !screen().busy; }))
                << geometry << ", market " << market;
            const auto causes = causes_in(all_rows());
            EXPECT_EQ(causes.count("L0"), market == "wtórny" ? 1u : 0u) << geometry;
            EXPECT_EQ(causes.at("OUT"), "odstająca") << geometry;
        }
    }
}

TEST_F(AnalysisScreenTest, EverySaveWithCancelSuccessAndAFolderInTheWay) {
    open_screen();
    apply();
    struct Case {
        int button;
        const char* extension;
        const char* starts_with;  // the file's first bytes
    };
    const Case cases[] = {
        {0, ".json", "{"}, {1, ".csv", "\xEF\xBB\xBF"}, {2, ".xlsx", "PK"}, {3, ".pdf", "%PDF"}};
    for (const auto& c : cases) {
        const std::string button = screen().save_buttons[c.button];
        // Cancel: nothing written, nothing said.
        dialogs->save_answers.push_back(std::nullopt);
        std::size_t before = dialogs->shown.size();
        tk->call({button, "invoke"});
        ASSERT_EQ(dialogs->shown.size(), before + 1) << c.extension;
        EXPECT_EQ(dialogs->shown.back().kind, "save");
        EXPECT_EQ(dialogs->shown.back().default_ext, c.extension);
        EXPECT_EQ(dialogs->shown.back().initial_dir, tmp->path().string());
        // The county, the group and the valuation date name the file.
        EXPECT_EQ(dialogs->shown.back().initial_file,
                  "analiza_1465_lokalowe_" + screen().result->valuation_date + c.extension);

        // Success: the file, and a message naming it.
        const std::string target = (tmp->path() / (std::string("analiza") + c.extension)).string();
        dialogs->save_answers.push_back(target);
        before = dialogs->shown.size();
        save_and_wait(button, before);
        ASSERT_EQ(dialogs->shown.size(), before + 2) << c.extension;
        EXPECT_EQ(dialogs->shown.back().kind, "message:info");
        EXPECT_EQ(dialogs->shown.back().text, "Zapisano plik:\n" + target);
        std::ifstream in(target, std::ios::binary);
        std::string head(std::string(c.starts_with).size(), '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, c.starts_with) << c.extension;

        // A folder under the chosen name: an error box, the folder untouched.
        const fs::path folder = tmp->path() / (std::string("folder") + c.extension);
        fs::create_directories(folder);
        dialogs->save_answers.push_back(folder.string());
        before = dialogs->shown.size();
        tk->call({button, "invoke"});
        pump([&] { return dialogs->shown.size() > before + 1; });
        ASSERT_EQ(dialogs->shown.size(), before + 2) << c.extension;
        EXPECT_EQ(dialogs->shown.back().kind, "message:error");
        EXPECT_EQ(dialogs->shown.back().title, "Błąd zapisu");
        EXPECT_TRUE(fs::is_directory(folder));
    }
    // The package itself is never a target.
    dialogs->save_answers.push_back(package);
    const std::size_t before = dialogs->shown.size();
    const auto size = fs::file_size(package);
    tk->call({screen().save_buttons[0], "invoke"});
    ASSERT_EQ(dialogs->shown.size(), before + 2);
    EXPECT_EQ(dialogs->shown.back().title, "Błąd zapisu");
    EXPECT_EQ(fs::file_size(package), size);
    // The results on screen were never touched.
    EXPECT_EQ(screen().count_text.get(), "12");
}

TEST_F(AnalysisScreenTest, TwoHundredFilterChangesLeaveCommandsAndCanvasItemsFlat) {
    open_screen();
    apply();
    ASSERT_TRUE(pump([&] { return screen().held_complete(); }));  // the group's own lists in place
    settle();
    auto commands = [&] { return tk->call_list({"info", "commands"}).size(); };
    const std::size_t commands_before = commands();
    const int items_before = canvas_items();
    const std::size_t widgets_before = tk->call_list({"winfo", "children", screen().results}).size();
    const char* markets[] = {"pierwotny", "wtórny", "dowolny"};
    const char* periods[] = {"kwartały", "lata", "miesiące"};
    for (int i = 0; i < 200; ++i) {
        screen().market_var.set(markets[i % 3]);
        screen().period_var.set(periods[(i / 3) % 3]);
        screen().outliers_var.set(i % 2 ? "1" : "0");
        apply();
    }
    // The last change is back where the first analysis stood.
    screen().market_var.set("dowolny");
    screen().period_var.set("miesiące");
    screen().outliers_var.set("0");
    apply();
    EXPECT_EQ(commands(), commands_before);
    EXPECT_EQ(canvas_items(), items_before);
    EXPECT_EQ(tk->call_list({"winfo", "children", screen().results}).size(), widgets_before);
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(AnalysisScreenTest, ScreenshotsAtTheDefaultAndTheMinimumSize) {
    open_screen();
    apply();
    // The default size of a window with a working file, then the smallest one allowed.
    for (const auto& [geometry, name] :
         {std::pair{"1480x1080", "analysis_default"}, std::pair{"1024x700", "analysis_minimum"}}) {
        tk->call({"wm", "geometry", ".", geometry});
        settle();
        // The filters' rows and the save buttons fit the card: none is cut at its right edge.
        const int card_right =
            tk->call_int({"winfo", "rootx", screen().apply_button}) +
            tk->call_int({"winfo", "width", tk->call({"winfo", "parent", screen().apply_button})});
        for (const auto& b : screen().save_buttons)
            EXPECT_LE(tk->call_int({"winfo", "rootx", b}) + tk->call_int({"winfo", "width", b}), card_right)
                << name;
        // Each filter row gets all the width it asks for, and each card value fits its card.
        for (const auto& row : screen().filter_rows)
            EXPECT_LE(tk->call_int({"winfo", "reqwidth", row}), tk->call_int({"winfo", "width", row}))
                << name;
        for (const auto& value : screen().card_values)
            EXPECT_LE(tk->call_int({"winfo", "reqwidth", value}),
                      tk->call_int({"winfo", "width", tk->call({"winfo", "parent", value})}))
                << name;
        screenshot(name);
        // Scrolled down to the charts, which fill their canvases.
        tk->call({screen().canvas, "yview", "moveto", 0.28});
        settle();
        screenshot(std::string(name) + "_charts");
        tk->call({screen().canvas, "yview", "moveto", 0});
    }
}

TEST_F(AnalysisScreenTest, ScreenshotsOfTheLeftOutRowsAtTheDefaultAndTheMinimumSize) {
    open_screen(package_with_left_out());
    screen().market_var.set("wtórny");
    screen().outliers_var.set("1");
    apply();
    tk->call({screen().show_left_out_button, "invoke"});
    const auto& table = *screen().transactions;
    for (const auto& [geometry, name] : {std::pair{"1480x1080", "analysis_left_out_default"},
                                         std::pair{"1024x700", "analysis_left_out_minimum"}}) {
        tk->call({"wm", "geometry", ".", geometry});
        ASSERT_TRUE(comes_to_rest()) << name;
        // Scrolled to the table's card.
        const double top = tk->call_int({"winfo", "rooty", table.frame}) -
                           tk->call_int({"winfo", "rooty", screen().content}) - 80;
        tk->call(
            {screen().canvas, "yview", "moveto", top / tk->call_int({"winfo", "height", screen().content})});
        ASSERT_TRUE(comes_to_rest()) << name;
        // The cause column is on screen, inside the table, wide enough for its longest word.
        const auto box =
            tk->call_list({table.tree, "bbox", tk->call_list({table.tree, "children", ""}).front(), "cause"});
        ASSERT_EQ(box.size(), 4u) << name;
        EXPECT_LE(std::stoi(box[0]) + std::stoi(box[2]), tk->call_int({"winfo", "width", table.tree})) << name;
        EXPECT_GE(std::stoi(box[2]),
                  tk->call_int({"font", "measure", "TkDefaultFont", "poza zakresem miesięcy"}))
            << name;
        screenshot(name);
        tk->call({screen().canvas, "yview", "moveto", 0});
    }
}

}  // namespace
}  // namespace meridora::apptest

namespace meridora::apptest {
namespace {

// Twelve premises of 2024 around 10 000 zł/m² going neither up nor down.
std::vector<Comp> flat_package() {
    const int noise[] = {300, -250, 120, -400, 380, -90, -310, 260, -150, 420, -330, 50};
    std::vector<Comp> comps;
    for (int i = 0; i < 12; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i / 2, 5 + 10 * (i % 2));
        comps.push_back(premises("F" + std::to_string(i), std::string(date), (10000.0 + noise[i]) * 50, 50.0));
    }
    return comps;
}

TEST_F(AnalysisScreenTest, PricesAreCorrectedByTheRelativeChangeAsTheCommandLineCorrectsThem) {
    open_screen();
    screen().valuation_var.set("2024-12-31");
    apply();
    const auto& r = *screen().result;
    ASSERT_TRUE(r.trend && r.trend->significant);
    EXPECT_NE(screen().trend_detail_text.get().find("ceny skorygowane trendem (zmiana względna"), std::string::npos)
        << screen().trend_detail_text.get();
    // The first sale, 10 000 zł/m² on 2024-01-05, brought to 2024-12-31 by (1 + change)^months.
    const double months = (*market::day_number("2024-12-31") - *market::day_number("2024-01-05")) / 30.4375;
    const double expected = 10000 * std::pow(1 + r.trend->percent_per_month / 100, months);
    auto rows = all_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "2024-01-05");
    EXPECT_EQ(rows[0][3], "10 000,00 zł/m²");
    EXPECT_EQ(rows[0][4], format_per_m2(expected));
    EXPECT_GT(expected, 10000);

    expect_json_of_command_line("--analysis lokalowe --valuation-date 2024-12-31");

    // "nigdy": the same set, no price corrected.
    tk->call({screen().trend_combo, "set", "nigdy"});
    tk->call({"event", "generate", screen().trend_combo, "<<ComboboxSelected>>"});
    apply();
    rows = all_rows();
    EXPECT_EQ(rows[0][4], "10 000,00 zł/m²");
    for (const auto& t : screen().result->transactions) {
        EXPECT_FALSE(t.corrected);
        EXPECT_EQ(t.corrected_unit_price, t.unit_price);
    }
    EXPECT_NE(screen().trend_detail_text.get().find("ceny bez korekty (korekta trendem wyłączona)"), std::string::npos);
}

TEST_F(AnalysisScreenTest, ATrendThatIsNotSignificantLeavesPricesUnlessAsked) {
    open_screen(flat_package());
    apply();
    ASSERT_TRUE(screen().result->trend);
    EXPECT_FALSE(screen().result->trend->significant);
    const std::string detail = screen().trend_detail_text.get();
    EXPECT_NE(detail.find("— trend nieistotny statystycznie"), std::string::npos) << detail;
    EXPECT_NE(detail.find("ceny bez korekty: trend nieistotny statystycznie"), std::string::npos) << detail;
    for (const auto& row : all_rows())
        EXPECT_EQ(row[4], row[3]) << row[5];
    // The scatter says it too, beside a dashed line.
    auto texts = canvas_texts(screen().scatter_chart);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "trend nieistotny statystycznie"), texts.end());

    // Asked for anyway: corrected, and said so.
    tk->call({screen().trend_combo, "set", "zawsze"});
    apply();
    EXPECT_TRUE(screen().result->prices_corrected);
    EXPECT_NE(screen().trend_detail_text.get().find("na życzenie"), std::string::npos);
    const auto& first = screen().result->transactions.front();
    EXPECT_NE(first.corrected_unit_price, first.unit_price);
}

TEST_F(AnalysisScreenTest, AnAnalysisOfTheOldFileFinishingAfterTheChangeIsNeverShown) {
    open_screen();
    const std::string other = (tmp->path() / "2222_transakcje_ceny.gpkg").string();
    market::test::write_market_package(other, flat_package());
    auto wait_idle = [&](std::int64_t before) {
        ASSERT_TRUE(pump([&] { return screen().analyses > before && !screen().busy; }));
        settle();
    };
    // The first read runs on a worker when the working file changes: what it read is dropped.
    std::int64_t before = screen().analyses;
    tk->call({screen().apply_button, "invoke"});
    ASSERT_TRUE(screen().busy);
    use_working_file(other);
    wait_idle(before);
    EXPECT_FALSE(screen().result);
    EXPECT_FALSE(screen().data);
    EXPECT_NE(screen().empty_text.get().find("Plik roboczy się zmienił"), std::string::npos);

    // An analysis of data held, likewise; and "Zastosuj" pressed meanwhile analyses the new file.
    use_working_file(package);
    apply();
    ASSERT_EQ(screen().count_text.get(), "12");
    screen().market_var.set("wtórny");  // 8 of the first file's 12, all 12 of the other's
    // Every count the card ever shows from here on.
    tk->call({"proc", "remember_count", "args", "lappend ::counts_shown $::" + screen().count_text.name()});
    tk->call({"trace", "add", "variable", screen().count_text.name(), "write", "remember_count"});
    before = screen().analyses;
    tk->call({screen().apply_button, "invoke"});
    ASSERT_TRUE(screen().busy);
    use_working_file(other);
    tk->call({screen().apply_button, "invoke"});  // asked while busy: runs after
    ASSERT_TRUE(pump([&] { return screen().analyses > before + 1 && !screen().busy; }));
    settle();
    EXPECT_EQ(tk->call_list({"set", "::counts_shown"}), (std::vector<std::string>{"12"}));
    ASSERT_TRUE(screen().result);
    EXPECT_EQ(screen().result->source.file, "2222_transakcje_ceny.gpkg");
    EXPECT_EQ(screen().result->request.input_path, other);
}

}  // namespace
}  // namespace meridora::apptest

namespace meridora::apptest {
namespace {

// Holds the screen's read of every filter's column on its worker until let go.
class Gate {
public:
    void pass() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class AnalysisCompletionTest : public AnalysisScreenTest {
protected:
    void TearDown() override {
        gate->open();  // a worker never waits past the test
        AnalysisScreenTest::TearDown();
    }
    // Opens the screen with the reads of every filter's column held until gate->open().
    void open_held(const std::vector<Comp>& comps = market_package()) {
        open_screen(comps);
        screen().before_completion = [held = gate] { held->pass(); };
    }
    void choose_group(const char* label) {
        screen().group_var.set(label);
        tk->call({"event", "generate", screen().group_combo, "<<ComboboxSelected>>"});
    }
    void tick_kind(const char* label) {
        for (const auto& c : screen().kind_checks)
            if (cget(c.button, "-text") == label) c.var->set("1");
    }
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(AnalysisCompletionTest, TheFirstResultIsTheCommandLinesAndEveryOtherFilterFollowsBehindIt) {
    open_held();
    screen().market_var.set("wtórny");
    apply();
    // Read for this request alone, as the command line reads it; the rest is on its way.
    EXPECT_TRUE(screen().completing());
    EXPECT_FALSE(screen().held_complete());
    EXPECT_EQ(screen().count_text.get(), "8");
    expect_json_of_command_line("--analysis lokalowe --market wtorny");

    // What that read answers is analysed from it at once: another market, quarters, no outliers.
    const market::MarketData* first = screen().data.get();
    screen().market_var.set("pierwotny");
    screen().period_var.set("kwartały");
    screen().outliers_var.set("1");
    apply();
    EXPECT_EQ(screen().data.get(), first);
    EXPECT_EQ(screen().count_text.get(), "4");

    // A kind needs its column: the request waits for the rest under the overlay, and shows nothing before.
    ASSERT_TRUE(pump([&] { return !screen().kind_checks.empty(); }));
    tick_kind("Wolny rynek");
    const std::int64_t before = screen().analyses;
    tk->call({screen().apply_button, "invoke"});
    settle();
    EXPECT_TRUE(screen().busy);
    EXPECT_NE(screen().overlay, nullptr);
    EXPECT_EQ(screen().analyses, before);
    EXPECT_EQ(screen().count_text.get(), "4");
    gate->open();
    ASSERT_TRUE(pump([&] { return screen().analyses > before && !screen().busy; }));
    settle();
    EXPECT_TRUE(screen().held_complete());
    EXPECT_FALSE(screen().completing());
    EXPECT_EQ(screen().overlay, nullptr);
    EXPECT_EQ(screen().count_text.get(), "3");
    expect_json_of_command_line(
        "--analysis lokalowe --market pierwotny --period quarter --no-outliers --kind sprzedazwolnorynkowa");
    // The group's gminas came with it; a gmina now needs no read.
    const auto gminas = combo_values(screen().gmina_combo);
    ASSERT_EQ(gminas.size(), 3u);
    const market::MarketData* complete = screen().data.get();
    screen().gmina_var.set(gminas[1]);
    apply();
    EXPECT_EQ(screen().data.get(), complete);
    expect_json_of_command_line("--analysis lokalowe --market pierwotny --period quarter --no-outliers "
                                "--kind sprzedazwolnorynkowa --gmina 146501_1");
}

TEST_F(AnalysisCompletionTest, AnotherWorkingFileOrGroupWhileTheRestIsReadShowsNothingOfTheOldRead) {
    open_held();
    const std::string other = (tmp->path() / "2222_transakcje_ceny.gpkg").string();
    market::test::write_market_package(other, flat_package());
    // Every count the card ever shows from here on.
    tk->call({"proc", "remember_count", "args", "lappend ::counts_shown $::" + screen().count_text.name()});
    tk->call({"trace", "add", "variable", screen().count_text.name(), "write", "remember_count"});
    apply();
    ASSERT_TRUE(screen().completing());
    // A request that waits for the old file's rest, then another working file: it waits no more.
    screen().market_var.set("wtórny");
    tk->call({screen().apply_button, "invoke"});
    ASSERT_TRUE(screen().busy);
    use_working_file(other);
    EXPECT_FALSE(screen().busy);
    EXPECT_FALSE(screen().result);
    EXPECT_FALSE(screen().data);
    EXPECT_NE(screen().empty_text.get().find("Plik roboczy się zmienił"), std::string::npos);
    screen().market_var.set("dowolny");
    apply();  // the new file's first read, while the old file's rest is still held
    ASSERT_TRUE(screen().result);
    gate->open();
    ASSERT_TRUE(pump([&] { return screen().completions_ended == 2 && !screen().busy; }));
    settle();
    // Only the new file's figures and lists, whichever read ended first.
    EXPECT_EQ(tk->call_list({"set", "::counts_shown"}), (std::vector<std::string>{"12", "12"}));
    EXPECT_EQ(screen().result->source.file, "2222_transakcje_ceny.gpkg");
    EXPECT_EQ(screen().data->input_path, other);
    EXPECT_TRUE(screen().held_complete());
    EXPECT_EQ(combo_values(screen().gmina_combo).size(), 2u);  // its one gmina

    // Another group chosen while the rest of this one is read: that rest is thrown away.
    gate = std::make_shared<Gate>();
    screen().before_completion = [held = gate] { held->pass(); };
    use_working_file(package);
    apply();
    ASSERT_TRUE(screen().completing());
    choose_group("Niezabudowane");
    apply();
    EXPECT_EQ(screen().count_text.get(), "3");
    const std::int64_t ended = screen().completions_ended;
    gate->open();
    ASSERT_TRUE(pump([&] { return screen().completions_ended == ended + 2; }));
    settle();
    EXPECT_EQ(screen().data->group, "niezabudowane");
    EXPECT_TRUE(screen().held_complete());
    EXPECT_EQ(screen().kind_checks.size(), 1u);  // the group's own kind
    EXPECT_EQ(screen().count_text.get(), "3");
    EXPECT_TRUE(dialogs->shown.empty());
}

}  // namespace
}  // namespace meridora::apptest
