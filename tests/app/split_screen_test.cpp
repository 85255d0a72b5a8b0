// The split screen driven as a person would: a small package split from the
// window, the panel read back, the month range, refusals and failures.

#include "app_fixture.hpp"

#include "core/fixture.hpp"
#include "core/folders.hpp"
#include "core/text.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace meridora::apptest {
namespace {

namespace fs = std::filesystem;

// Tests of the split screen, driven through its buttons, month fields and dialogs. The usual path
// is start(), open_with_package() and split_and_wait(), after which the results panel, the control
// tab and the app's output lists are filled and can be read back. base_outputs holds the result of
// the split and last_outputs the one the month range acts on, so the tests check the two for
// different things.
class SplitScreenTest : public AppTest {
protected:
    // Writes the package, makes it the working file and opens the split screen.
    std::string open_with_package(const std::string& name = "1465_transakcje_ceny.gpkg") {
        std::string path = use_small_package(name);
        app->open_splitter_tool();
        settle();
        return path;
    }
    // Presses the split button and waits for the outcome's message box.
    void split_and_wait() {
        // Earlier dialogs stay in the record, so the wait is for one more than before and not for
        // any dialog. It also waits until the overlay is gone, since the tests go on to use the
        // window.
        std::size_t before = dialogs->shown.size();
        tk->call({app->tool_screen->split_button, "invoke"});
        ASSERT_TRUE(pump([&] { return dialogs->shown.size() > before && !app->tool_screen->overlay; }));
        settle();
    }
    // Texts of the labels below `w`, depth first in creation order.
    std::vector<std::string> texts(const std::string& w) {
        // Tests pick labels out of this result by position, for example 0 for a heading and 1 for
        // its value. A label added to a tile shifts the positions after it.
        std::vector<std::string> out;
        // A std::function, because the lambda has to call itself for the children.
        std::function<void(const std::string&)> walk = [&](const std::string& x) {
            std::string cls = tk->call({"winfo", "class", x});
            if (cls == "Label" || cls == "TLabel") out.push_back(tk->call({x, "cget", "-text"}));
            for (const auto& c : tk->call_list({"winfo", "children", x}))
                walk(c);
        };
        walk(w);
        return out;
    }
    std::vector<std::string> tab_titles() {
        std::vector<std::string> out;
        for (const auto& t : tk->call_list({app->tool_screen->results_panel->notebook, "tabs"}))
            out.push_back(tk->call({app->tool_screen->results_panel->notebook, "tab", t, "-text"}));
        return out;
    }
    // Reads the top-level items only; the empty item name stands for the root of the tree.
    std::vector<std::vector<std::string>> rows(const std::string& tree) {
        std::vector<std::vector<std::string>> out;
        for (const auto& item : tk->call_list({tree, "children", ""}))
            out.push_back(tk->call_list({tree, "item", item, "-values"}));
        return out;
    }
    // Only fills the two fields. The statistics change once the filter is applied, by the button
    // or by apply_period_filter().
    void set_range(const std::string& from, const std::string& to) {
        app->tool_screen->from_month_var.set(from);
        app->tool_screen->to_month_var.set(to);
    }
    // Needs at least one recorded dialog. The result refers into the record, so it is read at once
    // and not kept across another dialog.
    const tk::RecordingDialogs::Shown& last_dialog() { return dialogs->shown.back(); }
};

TEST_F(SplitScreenTest, SplitFromTheWindowFillsThePanel) {
    start();
    std::string input = open_with_package();
    split_and_wait();

    EXPECT_EQ(last_dialog().kind, "message:info");
    EXPECT_EQ(last_dialog().title, "Podział zakończony");
    EXPECT_EQ(last_dialog().text, "Podział przebiegł prawidłowo.");
    EXPECT_EQ(app->tool_screen->status_text.get(), "Gotowe. Utworzono 3 pliki i pokazano statystyki.");
    EXPECT_EQ(app->tool_screen->output_dir_text.get(), "Zapisano pliki w: " + tmp->path().string());
    ASSERT_TRUE(app->tool_screen->results_panel);
    // Group 0 is the undeveloped land, 1 the built-up plots and 2 the premises, the same order as
    // the first three tabs.
    EXPECT_EQ(app->base_outputs[0].txids, (TxidSet{"N1", "N2", "N3"}));

    // The groups add up to the total: 175 000,50 + 400 000,00 + 300 000,00 = 875 000,50. The
    // percentages are shares of the count, not of the value: 3 of 5 transactions is 60.0%, though
    // the land makes up only about 20% of the money.
    EXPECT_EQ(texts(app->tool_screen->results_panel->summary_row),
              (std::vector<std::string>{"RAZEM TRANSAKCJI", "5", "WARTOŚĆ ŁĄCZNIE", "875 000,50 zł",
                                        "NIEZABUDOWANE", "3", "175 000,50 zł  ·  60.0%",
                                        "ZABUDOWANE BEZ LOKALI", "1", "400 000,00 zł  ·  20.0%", "LOKALOWE",
                                        "1", "300 000,00 zł  ·  20.0%"}));
    EXPECT_EQ(tab_titles(), (std::vector<std::string>{"Niezabudowane", "Zabudowane bez lokali", "Lokalowe",
                                                      "Kontrola klasyfikacji"}));

    const auto& tab = app->tool_screen->results_panel->tabs[0];
    auto tab_texts = texts(tab.content);
    // The first six labels are the three tiles as pairs of heading and value; the labels of the
    // rest of the tab come after them.
    std::vector<std::string> tiles(tab_texts.begin(), tab_texts.begin() + 6);
    EXPECT_EQ(tiles, (std::vector<std::string>{"LICZBA TRANSAKCJI", "3", "OKRES", "2023-01-01 - 2024-05",
                                               "ŁĄCZNA CENA TRANSAKCJI", "175 000,50 zł"}));
    // The total row closes the table: 150 000,00 + 25 000,50 = 175 000,50 for the three
    // transactions.
    EXPECT_EQ(
        rows(tab.yearly_tree),
        (std::vector<std::vector<std::string>>{
            {"2023", "2", "150 000,00 zł"}, {"2024", "1", "25 000,50 zł"}, {"Razem", "3", "175 000,50 zł"}}));
    auto monthly = rows(tab.monthly_tree);
    // Twelve months of 2023 and five of 2024 make 17 rows. Index 5 is June 2023, a month without a
    // transaction that still gets a row with zeros.
    ASSERT_EQ(monthly.size(), 17u);  // 2023-01 … 2024-05, empty months included
    EXPECT_EQ(monthly.front(), (std::vector<std::string>{"2023-01", "1", "100 000,00 zł"}));
    EXPECT_EQ(monthly[5], (std::vector<std::string>{"2023-06", "0", "0,00 zł"}));
    EXPECT_EQ(tk->call({tab.save_button, "cget", "-text"}), "💾  Zapisz Niezabudowane .gpkg");

    // Both charts fill their canvas and carry their titles and years.
    for (const auto& chart : {tab.count_chart, tab.price_chart}) {
        auto t = canvas_texts(chart);
        EXPECT_NE(std::find(t.begin(), t.end(), "2024"), t.end());
        // Canvas items are listed from the bottom up, so the first one is the background. Its
        // coordinates are left, top, right and bottom, and index 2 is the right edge.
        auto bg = tk->call_list({chart, "coords", tk->call_list({chart, "find", "all"}).front()});
        const int width = tk->call_int({"winfo", "width", chart});
        EXPECT_EQ(std::stod(bg[2]), width);
        // Nothing is drawn past the canvas's right edge: the latest month is in view.
        EXPECT_LE(std::stoi(tk->call_list({chart, "bbox", "all"})[2]), width + 2);
    }
    EXPECT_EQ(canvas_texts(tab.count_chart)[0], "Transakcje rocznie/miesięcznie");
    EXPECT_EQ(canvas_texts(tab.price_chart)[0], "Wartość transakcji miesięcznie");

    // The control tab: summary line and one row per transaction, sorted by identifier.
    ASSERT_TRUE(app->tool_screen->control_tab);
    EXPECT_EQ(tk->call({app->tool_screen->control_tab->summary_label, "cget", "-text"}),
              "Niezabudowane: 3 | Zabudowane bez lokali: 1 | Lokalowe: 1");
    EXPECT_EQ(app->tool_screen->control_tab->row_count(), 5u);
    auto shown = app->tool_screen->control_tab->shown_rows();
    ASSERT_FALSE(shown.empty());
    // B1 sorts before the identifiers that start with L and N, so it is the first row although its
    // group is the second tab.
    EXPECT_EQ(shown[0],
              (std::vector<std::string>{"B1", "tak", "tak", "nie", "1", "0", "Zabudowane bez lokali", ""}));

    // The save button says where the package is.
    tk->call({tab.save_button, "invoke"});
    EXPECT_EQ(last_dialog().title, "Plik zapisany");
    EXPECT_EQ(last_dialog().text, "Plik zapisany:\n" + app->base_outputs[0].path);
    EXPECT_TRUE(fs::exists(path_from_text(app->base_outputs[0].path)));
}

TEST_F(SplitScreenTest, ARangeWithoutDataEmptiesEveryGroupButNotTheControlTab) {
    start();
    open_with_package();
    split_and_wait();
    // Remembered to tell later whether the filter kept the control list or built a new one.
    std::string control = app->tool_screen->control_tab->frame;

    // The package's earliest month is 2022-11, so a range ending in 2021-12 leaves no transaction
    // in any group.
    set_range("2021-01", "2021-12");
    tk->call({widgets_with_text("Zastosuj").front(), "invoke"});
    settle();
    EXPECT_EQ(app->tool_screen->status_text.get(), "Zastosowano filtr okresu czasu dla statystyk i wykresów.");
    auto cards = texts(app->tool_screen->results_panel->summary_row);
    // Index 1 is the overall count and index 6 the value and share of the first group. With no
    // transactions at all the share has to come out as 0.0%, not as the result of dividing by
    // zero.
    EXPECT_EQ(cards[1], "0");
    EXPECT_EQ(cards[6], "0,00 zł  ·  0.0%");
    for (const auto& tab : app->tool_screen->results_panel->tabs) {
        auto t = texts(tab.content);
        EXPECT_EQ(t[1], "0") << tab.label;
        EXPECT_EQ(t[3], "Brak danych w wybranym zakresie") << tab.label;
        EXPECT_EQ(t[5], "0,00 zł") << tab.label;
        // The yearly table keeps its total row when there are no years, while the monthly table
        // has no total and becomes empty.
        EXPECT_EQ(rows(tab.yearly_tree), (std::vector<std::vector<std::string>>{{"Razem", "0", "0,00 zł"}}));
        EXPECT_TRUE(rows(tab.monthly_tree).empty());
        EXPECT_EQ(canvas_texts(tab.count_chart).back(), "Brak danych do wykresu");
        EXPECT_EQ(canvas_texts(tab.price_chart).back(), "Brak danych do wykresu");
    }
    // The long period text wraps inside its tile instead of being cut.
    settle();
    int shown = 0;
    for (const auto& w : widgets_with_text("Brak danych w wybranym zakresie")) {
        // Tabs that are not selected are not mapped and their widths say nothing about the layout,
        // so only the visible label is measured.
        if (tk->call({"winfo", "ismapped", w}) != "1") continue;
        ++shown;
        // A label that asks for more width than its parent has would be cut off; after wrapping,
        // the requested width fits.
        EXPECT_LE(tk->call_int({"winfo", "reqwidth", w}),
                  tk->call_int({"winfo", "width", tk->call({"winfo", "parent", w})}));
    }
    // Without this count the loop could skip every label and still pass.
    EXPECT_GE(shown, 1);
    screenshot("split_empty_range");
    // The control list is the same widget, still showing every transaction.
    EXPECT_EQ(app->tool_screen->control_tab->frame, control);
    EXPECT_EQ(app->tool_screen->control_tab->row_count(), 5u);
    EXPECT_EQ(tab_titles().back(), "Kontrola klasyfikacji");

    // A range that keeps part of the data, and empty entries meaning no limit.
    set_range("2023-01", "2023-02");
    app->apply_period_filter();
    EXPECT_EQ(texts(app->tool_screen->results_panel->tabs[0].content)[3], "2023-01-01 - 2023-02");
    EXPECT_EQ(texts(app->tool_screen->results_panel->summary_row)[1], "3");
    // One field is empty and the other holds a space; both mean that side has no limit, so all
    // five transactions return.
    set_range("", " ");
    app->apply_period_filter();
    EXPECT_EQ(texts(app->tool_screen->results_panel->summary_row)[1], "5");
    // With no lower limit the premises group begins in its own first month, 2022-11.
    EXPECT_EQ(app->last_outputs[2].stats.monthly_rows.front().month, "2022-11");

    // "Wyczyść" puts back the default range, up to the clock's month.
    tk->call({widgets_with_text("Wyczyść").front(), "invoke"});
    EXPECT_EQ(app->tool_screen->from_month_var.get(), "2020-01");
    EXPECT_EQ(app->tool_screen->to_month_var.get(), "2026-03");
    EXPECT_EQ(app->tool_screen->status_text.get(), "Ustawiono domyślny zakres statystyk od 2020-01 do 2026-03.");
    // The default range covers every transaction of the small package, so the count is again 5.
    EXPECT_EQ(texts(app->tool_screen->results_panel->summary_row)[1], "5");
}

TEST_F(SplitScreenTest, BadRangesAreRefusedAndLeaveThePanelAsItWas) {
    start();
    open_with_package();
    split_and_wait();
    // A narrowed range is applied first, so that falling back to the default statistics after an
    // error would be noticed.
    set_range("2023-01", "2023-02");
    app->apply_period_filter();
    // Used only to compare identity: the same address after a refusal means the panel was not
    // rebuilt.
    const app::ResultsPanel* panel = app->tool_screen->results_panel.get();
    auto before = app->last_outputs;
    std::string status = app->tool_screen->status_text.get();

    struct Case {
        std::string from, to, message;
    };
    // The cases are a month with a stray letter, a month number above 12, and two valid months in
    // the wrong order, which has a message of its own.
    for (const auto& k :
         std::vector<Case>{{"2024-5x", "2024-06", "Zakres czasu podawaj w formacie RRRR-MM albo MM.RRRR, np. 2024-01 lub 01.2024."},
                           {"2024-01", "2024-13", "Zakres czasu podawaj w formacie RRRR-MM albo MM.RRRR, np. 2024-01 lub 01.2024."},
                           {"2024-05", "2023-01", "Data 'od' nie może być późniejsza niż data 'do'."}}) {
        set_range(k.from, k.to);
        app->apply_period_filter();
        EXPECT_EQ(last_dialog().kind, "message:error") << k.from;
        EXPECT_EQ(last_dialog().title, "Błąd zakresu") << k.from;
        EXPECT_EQ(last_dialog().text, k.message) << k.from;
        EXPECT_EQ(app->tool_screen->results_panel.get(), panel);
        // A refusal leaves the app's statistics alone too, not just the widgets that show them.
        EXPECT_EQ(app->last_outputs[0].stats, before[0].stats);
        EXPECT_EQ(app->tool_screen->status_text.get(), status);
    }
}

TEST_F(SplitScreenTest, BeforeAnySplitTheRangeAndExportsHaveNothingToWorkOn) {
    start();
    // The second month cannot be read, yet the dialog is about missing data: whether a split
    // exists is checked before the range.
    set_range("1999-01", "zły");
    app->apply_period_filter();
    EXPECT_EQ(last_dialog().kind, "message:warning");
    EXPECT_EQ(last_dialog().title, "Brak danych");
    EXPECT_EQ(last_dialog().text, "Najpierw podziel plik, aby filtrować statystyki.");

    std::size_t shown = dialogs->shown.size();
    app->clear_period_filter();
    // Clearing puts the default months back without a message, even when there are no statistics
    // to filter.
    EXPECT_EQ(dialogs->shown.size(), shown);
    EXPECT_EQ(app->tool_screen->from_month_var.get(), "2020-01");
    EXPECT_EQ(app->tool_screen->to_month_var.get(), "2026-03");
    EXPECT_FALSE(app->tool_screen->results_panel);
    EXPECT_EQ(app->tool_screen->status_text.get(),
              "Po podziale zobaczysz statystyki i raporty dla trzech grup nieruchomości.");

    // The same check guards the exports, with a title and text of its own.
    EXPECT_FALSE(app->_ensure_results_ready());
    EXPECT_EQ(last_dialog().title, "Brak statystyk");
    EXPECT_EQ(last_dialog().text, "Najpierw podziel plik, aby wyeksportować statystyki.");
}

TEST_F(SplitScreenTest, BadPathsAreRefusedBeforeAnythingStarts) {
    start();
    std::string txt = make_file("dane.txt");
    struct Case {
        std::string path;
    };
    // An empty path, a blank one, a file that does not exist, and an existing file with the wrong
    // extension.
    for (const auto& k : std::vector<Case>{{""}, {"   "}, {(tmp->path() / "brak.gpkg").string()}, {txt}}) {
        app->selected_path.set(k.path);
        std::string expected;
        try {
            // The expected text comes from the core check itself, run on the trimmed path, so the
            // test holds the window to showing that message unchanged whatever its wording is.
            ensure_valid_input(std::string(trim(k.path)));
        } catch (const std::exception& e) {
            expected = e.what();
        }
        // Makes sure the core check did refuse the path; otherwise an empty expectation would be
        // compared.
        ASSERT_FALSE(expected.empty()) << k.path;
        tk->call({app->tool_screen->split_button, "invoke"});
        EXPECT_EQ(last_dialog().title, "Błąd pliku") << k.path;
        EXPECT_EQ(last_dialog().text, expected) << k.path;
        // The refusal comes before the overlay opens, and the status text is still the one shown
        // before a split.
        EXPECT_FALSE(app->tool_screen->overlay) << k.path;
        EXPECT_EQ(app->tool_screen->status_text.get(),
                  "Po podziale zobaczysz statystyki i raporty dla trzech grup nieruchomości.");
    }
}

TEST_F(SplitScreenTest, AFailedSplitKeepsThePreviousResultsAndTheWindowUsable) {
    start();
    open_with_package();
    split_and_wait();
    // Copies of the good results, to compare with what the app holds after the failure.
    auto outputs = app->base_outputs;
    std::size_t audit = app->audit_rows.size();
    const app::ResultsPanel* panel = app->tool_screen->results_panel.get();

    // A file that is no database: the split fails while reading it.
    std::string broken = (tmp->path() / "0201_transakcje_ceny.gpkg").string();
    // The name and extension are those of a proper package, so the path check lets it through. The
    // content lacks the header of an SQLite database, so the error comes from the split itself.
    testkit::write_file(broken, std::string(8192, 'x'));
    app->selected_path.set(broken);
    split_and_wait();

    EXPECT_EQ(last_dialog().kind, "message:error");
    EXPECT_EQ(last_dialog().title, "Błąd");
    EXPECT_FALSE(last_dialog().text.empty());
    EXPECT_EQ(app->tool_screen->status_text.get(), "Wystąpił błąd podczas podziału pliku.");
    // The old panel, outputs and control rows must all stay, so that what is on screen still
    // matches what the app would export.
    EXPECT_EQ(app->tool_screen->results_panel.get(), panel);
    EXPECT_EQ(app->base_outputs.size(), outputs.size());
    EXPECT_EQ(app->base_outputs[0].path, outputs[0].path);
    EXPECT_EQ(app->audit_rows.size(), audit);
    // Nothing of the broken package was written beside it, under any name.
    for (const auto& e : fs::directory_iterator(tmp->path())) {
        std::string name = e.path().filename().string();
        if (name.find("0201") != std::string::npos) {
            EXPECT_EQ(name, "0201_transakcje_ceny.gpkg");
        }
    }
    // The overlay is gone with its grab, and the window answers again.
    EXPECT_EQ(tk->call({"grab", "current"}), "");
    // Filtering the kept results proves they are usable and not just still drawn: January 2023
    // holds one transaction.
    set_range("2023-01", "2023-01");
    app->apply_period_filter();
    EXPECT_EQ(texts(app->tool_screen->results_panel->summary_row)[1], "1");
}

TEST_F(SplitScreenTest, ASecondSplitReplacesTheResultsAndTheControlList) {
    start();
    std::string input = open_with_package();
    split_and_wait();
    std::string old_control = app->tool_screen->control_tab->frame;
    // The same input file is rewritten with one more premises transaction, so the total goes from
    // 5 to 6 and L2 joins L1 in the third group.
    auto more = small_county();
    more.push_back({"transakcje_lokale", "L2", "2024-06-30", 1000.0, std::nullopt});
    testfix::write_package(input, more);
    split_and_wait();
    EXPECT_EQ(last_dialog().title, "Podział zakończony");
    EXPECT_EQ(texts(app->tool_screen->results_panel->summary_row)[1], "6");
    EXPECT_EQ(app->tool_screen->control_tab->row_count(), 6u);
    // The old control list has to be destroyed, and the tab count below shows that the new tabs
    // replaced the old ones instead of joining them.
    EXPECT_FALSE(tk->exists(old_control));
    EXPECT_EQ(tab_titles().size(), 4u);
    EXPECT_EQ(app->base_outputs[2].txids, (TxidSet{"L1", "L2"}));
}

// A transaction without a readable date is counted beside the dated ones, as
// the command line prints it, rather than silently missing from the tile.
TEST_F(SplitScreenTest, TheCountTileNamesTransactionsWithoutADate) {
    start();
    std::string input = open_with_package();
    auto county = small_county();
    // L2 has no date at all and L3 has text that is not a date; both land in the same note. L1 is
    // the only dated one, so the tile counts 1.
    county.push_back({"transakcje_lokale", "L2", std::nullopt, 1000.0, std::nullopt});
    county.push_back({"transakcje_lokale", "L3", "nie wiem", 1000.0, std::nullopt});
    testfix::write_package(input, county);
    split_and_wait();
    auto premises = texts(app->tool_screen->results_panel->tabs[2].content);
    EXPECT_EQ(std::vector<std::string>(premises.begin(), premises.begin() + 3),
              (std::vector<std::string>{"LICZBA TRANSAKCJI", "1", "bez poprawnej daty: 2"}));
    auto land = texts(app->tool_screen->results_panel->tabs[0].content);
    // Where every transaction has a date there is no note, so the third label is already the
    // heading of the next tile.
    EXPECT_EQ(land[2], "OKRES");
}

TEST_F(SplitScreenTest, AnotherWorkingFileKeepsTheResultsOnScreen) {
    start();
    open_with_package();
    split_and_wait();
    const app::ResultsPanel* panel = app->tool_screen->results_panel.get();
    std::string other = make_file("0201_inny.gpkg");
    app->_register_working_file(other, "Plik z dysku został ustawiony jako plik roboczy.");
    // The line naming the output folder belongs to the earlier file and is cleared, while the
    // statistics stay and can still be exported.
    EXPECT_EQ(app->tool_screen->output_dir_text.get(), "");
    EXPECT_EQ(app->tool_screen->results_panel.get(), panel);
    EXPECT_EQ(app->last_outputs.size(), 3u);
    EXPECT_TRUE(app->_ensure_results_ready());
}

TEST_F(SplitScreenTest, TheFileBoxFollowsTheSelectedPath) {
    start();
    std::string empty = make_file("pusty.gpkg", 0);
    // 1572864 bytes divided by 1048576 is 1.5, shown as 1.50 MB.
    std::string bigger = make_file("większy.gpkg", 1572864);
    struct Case {
        std::string path, text, fg, bg;
    };
    const std::string none = "Nie wskazano pliku — wróć do ekranu głównego i wczytaj plik GPKG.";
    // A path to a missing file is shown just like no path, but an existing file of zero bytes is a
    // file and is shown with 0.00 MB.
    for (const auto& k : std::vector<Case>{{"", none, "#5A3700", "#FDF3E2"},
                                           {(tmp->path() / "brak.gpkg").string(), none, "#5A3700", "#FDF3E2"},
                                           {empty, "📄 pusty.gpkg  ·  0.00 MB", "#000000", "#FAFAFD"},
                                           {bigger, "📄 większy.gpkg  ·  1.50 MB", "#000000", "#FAFAFD"}}) {
        // Setting the variable is the only step; the box has to follow it without a button or a
        // refresh call.
        app->selected_path.set(k.path);
        EXPECT_EQ(cget(app->tool_screen->file_lbl, "-text"), k.text);
        EXPECT_EQ(cget(app->tool_screen->file_lbl, "-foreground"), k.fg);
        EXPECT_EQ(cget(app->tool_screen->file_display, "-background"), k.bg);
    }
}

TEST_F(SplitScreenTest, TheOverlaySaysWhatTheSplitIsDoing) {
    std::mutex m;
    std::condition_variable cv;
    // Shared between the test and the worker, so it is read and written only under the mutex.
    int step = 0;  // the test lets the worker go one step at a time
    auto wait_for = [&](int s) {
        // The condition is "at least s", so a step allowed before the worker starts waiting is not
        // lost.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step >= s; });
    };
    auto allow = [&](int s) {
        std::lock_guard lock(m);
        step = s;
        cv.notify_all();
    };
    // Takes the place of the split function and is set before start(). It reports two stages,
    // pausing after each so the test can read the overlay, then runs the real split so that the
    // panel fills as usual.
    splitter = [&](const std::string& path, const ProgressFn& progress) {
        // A total of 0 means the length is unknown, which the overlay shows as an indeterminate
        // bar.
        progress("Odczyt i klasyfikacja transakcji", 0, 0);
        wait_for(1);
        // One of three gives the text "33%" and a bar value of 100/3, about 33.33; only the text
        // is rounded.
        progress("Zapis pliku: Lokalowe", 1, 3);
        wait_for(2);
        return split_gpkg(path);
    };
    start();
    open_with_package();
    tk->call({app->tool_screen->split_button, "invoke"});
    ASSERT_TRUE(app->tool_screen->overlay);
    // A copy of the pointer, since the screen lets go of its own when the split ends and the
    // window path is still read after that.
    auto overlay = app->tool_screen->overlay;
    auto stage = [&] {
        // The stage label may not exist yet, and asking Tk about an empty widget path would be an
        // error.
        return overlay->stage_label.empty() ? std::string() : cget(overlay->stage_label, "-text");
    };
    ASSERT_TRUE(pump([&] { return stage() == "Odczyt i klasyfikacja transakcji"; }));
    EXPECT_EQ(cget(overlay->progress, "-mode"), "indeterminate");
    allow(1);
    ASSERT_TRUE(pump([&] { return stage() == "Zapis pliku: Lokalowe (1 z 3, 33%)"; }));
    EXPECT_EQ(cget(overlay->progress, "-mode"), "determinate");
    EXPECT_NEAR(std::stod(cget(overlay->progress, "-value")), 100.0 / 3, 1e-6);
    allow(2);
    // Waits for the panel as well as for the overlay to go, so the test ends only once the result
    // has been delivered.
    ASSERT_TRUE(pump([&] { return !app->tool_screen->overlay && app->tool_screen->results_panel; }));
    EXPECT_FALSE(tk->exists(overlay->window));
}

TEST_F(SplitScreenTest, RebuildingThePanelLeavesNoCommandsOrItemsBehind) {
    start();
    open_with_package();
    split_and_wait();
    // Counts the drawn items of every canvas in the window. A chart drawn over its old items
    // instead of replacing them would make the number grow.
    auto count_items = [&] {
        std::size_t n = 0;
        std::function<void(const std::string&)> walk = [&](const std::string& w) {
            if (tk->call({"winfo", "class", w}) == "Canvas") n += tk->call_list({w, "find", "all"}).size();
            for (const auto& c : tk->call_list({"winfo", "children", w}))
                walk(c);
        };
        walk(".");
        return n;
    };
    // Every widget and every callback registered with Tcl is a command, so a rebuild that forgets
    // one raises this number.
    auto commands = [&] { return tk->call_list({"info", "commands"}).size(); };
    // One round of each refresh first, so lazily made things exist before counting.
    app->apply_period_filter();
    app->clear_period_filter();
    settle();
    std::size_t commands_before = commands(), items_before = count_items();
    // Every third round clears the range and the others apply it, with the start switching between
    // 2023-01 and 2020-01. A leak of a single command or item per round would add up over the 200
    // rounds.
    for (int i = 0; i < 200; ++i) {
        set_range(i % 2 ? "2023-01" : "2020-01", "2026-03");
        if (i % 3 == 0)
            app->clear_period_filter();
        else
            app->apply_period_filter();
    }
    // Ends on the default range, as the first count did. The charts then draw the same data both
    // times and the item counts can be compared exactly.
    app->clear_period_filter();
    settle();
    EXPECT_EQ(commands(), commands_before);
    EXPECT_EQ(count_items(), items_before);
    EXPECT_EQ(tk->call_list({"winfo", "children", app->tool_screen->results_container}).size(), 2u);  // panel and control
}

TEST_F(SplitScreenTest, ScreenshotsOfTheFilledPanel) {
    start();
    open_with_package();
    split_and_wait();
    const auto& nb = app->tool_screen->results_panel->notebook;
    auto tabs = tk->call_list({nb, "tabs"});
    // Scroll the screen so the notebook is in view.
    tk->call({app->tool_screen->canvas, "yview", "moveto", 0.25});
    const char* names[] = {"split_niezabudowane", "split_zabudowane", "split_lokalowe", "split_kontrola"};
    // Bounded by the number of names too, so an extra tab would not read past the array.
    for (std::size_t i = 0; i < tabs.size() && i < 4; ++i) {
        tk->call({nb, "select", tabs[i]});
        settle();
        EXPECT_TRUE(fs::exists(screenshot(names[i])));
    }
    // Two scrolls are needed to reach the tables: the screen's own canvas and the one inside the
    // first tab.
    tk->call({nb, "select", tabs[0]});
    tk->call({app->tool_screen->canvas, "yview", "moveto", 1.0});
    tk->call({app->tool_screen->results_panel->tabs[0].canvas, "yview", "moveto", 1.0});
    EXPECT_TRUE(fs::exists(screenshot("split_tables")));
    tk->call({app->tool_screen->canvas, "yview", "moveto", 0});
    EXPECT_TRUE(fs::exists(screenshot("split_top")));
}


// The three statistics buttons as a person presses them: nothing to export
// before a split, a cancelled dialog writes nothing, each file is written
// where the dialog says, and a target that cannot be written says so.
TEST_F(SplitScreenTest, StatisticsExportButtons) {
    start();
    // The package is open but not split yet, so the buttons can be reached while there are no
    // statistics.
    open_with_package();
    // The buttons are found by their texts, as a person finds them.
    std::function<std::string(const std::string&, const std::string&)> find = [&](const std::string& w,
                                                                                  const std::string& text) {
        std::string cls = tk->call({"winfo", "class", w});
        if ((cls == "Button" || cls == "TButton") && tk->call({w, "cget", "-text"}) == text) return w;
        for (const auto& c : tk->call_list({"winfo", "children", w}))
            if (auto hit = find(c, text); !hit.empty()) return hit;
        return std::string();
    };
    struct Button {
        const char* text;
        const char* title;
        const char* ext;
        const char* file;
        const char* patterns;
    } buttons[] = {
        {"📊 XLSX", "Zapisz statystyki do XLSX", ".xlsx", "statystyki_podzialu_gpkg.xlsx", "*.xlsx"},
        {"📄 CSV", "Zapisz statystyki do CSV", ".csv", "statystyki_podzialu_gpkg.csv", "*.csv"},
        {"📋 PDF", "Zapisz raport PDF", ".pdf", "raport_statystyk_podzialu_gpkg.pdf", "*.pdf"},
    };
    // Each button must answer with exactly one dialog, the warning, and must not go on to ask for
    // a file name.
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.text);
        std::string button = find(app->tool_frame, b.text);
        ASSERT_FALSE(button.empty());
        std::size_t before = dialogs->shown.size();
        tk->call({button, "invoke"});
        ASSERT_EQ(dialogs->shown.size(), before + 1) << "no dialog before a split";
        EXPECT_EQ(last_dialog().title, "Brak statystyk");
    }

    split_and_wait();
    // The save dialog is expected to open in the folder where the split wrote its packages.
    const fs::path folder = fs::path(app->last_outputs.front().path).parent_path();
    const auto panel = app->tool_screen->results_panel.get();
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.text);
        std::string button = find(app->tool_frame, b.text);
        const fs::path target = tmp->path() / (std::string("wynik") + b.ext);

        // An empty optional is the recorded form of a cancelled dialog. The dialog itself is still
        // recorded, so its title, extension, folder and suggested name can be checked.
        dialogs->save_answers.push_back(std::nullopt);  // cancelled
        std::size_t before = dialogs->shown.size();
        tk->call({button, "invoke"});
        ASSERT_EQ(dialogs->shown.size(), before + 1);
        EXPECT_EQ(last_dialog().kind, "save");
        EXPECT_EQ(last_dialog().title, b.title);
        EXPECT_EQ(last_dialog().default_ext, b.ext);
        EXPECT_EQ(last_dialog().initial_dir, folder.string());
        EXPECT_EQ(last_dialog().initial_file, b.file);
        EXPECT_NE(last_dialog().text.find(b.patterns), std::string::npos);
        EXPECT_FALSE(fs::exists(target));

        dialogs->save_answers.push_back(target.string());
        tk->call({button, "invoke"});
        EXPECT_EQ(last_dialog().kind, "message:info");
        EXPECT_EQ(last_dialog().title, "Eksport zakończony");
        EXPECT_EQ(last_dialog().text, "Zapisano plik:\n" + target.string());
        // A rough lower limit that shows the file has real content; the CSV is looked at more
        // closely at the end.
        EXPECT_GT(fs::file_size(target), 100u);

        // A folder in the way: the error box, the folder and the results untouched.
        const fs::path blocked = tmp->path() / (std::string("folder") + b.ext);
        // The inner folder keeps the blocking folder from being empty, so a plain delete of the
        // target could not clear it away.
        fs::create_directories(blocked / "środek");
        dialogs->save_answers.push_back(blocked.string());
        tk->call({button, "invoke"});
        EXPECT_EQ(last_dialog().kind, "message:error");
        EXPECT_EQ(last_dialog().title, "Błąd eksportu");
        // The message has to name the target, so the person knows which path could not be written.
        EXPECT_NE(last_dialog().text.find(blocked.string()), std::string::npos) << last_dialog().text;
        EXPECT_TRUE(fs::is_directory(blocked / "środek"));
        EXPECT_EQ(app->tool_screen->results_panel.get(), panel);

        // The dialog lets a person pick a group package, or the package's own
        // journal: both are refused before anything is written.
        for (const fs::path& clash : {fs::path(app->last_outputs[1].path),
                                      fs::path(app->working_gpkg_path + "-journal")}) {
            // The journal need not exist, so a missing file counts as size 0 both before and after
            // the refusal.
            const auto size = fs::exists(clash) ? fs::file_size(clash) : 0;
            dialogs->save_answers.push_back(clash.string());
            tk->call({button, "invoke"});
            EXPECT_EQ(last_dialog().kind, "message:error");
            EXPECT_NE(last_dialog().text.find("zastąpiłby"), std::string::npos) << last_dialog().text;
            EXPECT_EQ(fs::exists(clash) ? fs::file_size(clash) : 0, size);
        }
    }
    // The later attempts in the CSV round used other targets, so this file is still the one from
    // the successful export.
    std::string csv = testkit::read_file(tmp->path() / "wynik.csv");
    // The byte order mark of UTF-8, by which spreadsheet programs recognise the encoding and show
    // Polish letters correctly.
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.find("Niezabudowane"), std::string::npos);
}

// The window's clock sets the last plausible deed day (the fixture's clock
// says 2026-03-07), and the tiles say what the date rule did.
TEST_F(SplitScreenTest, TheTilesNameImplausibleAndConvertedDates) {
    start();
    std::string input = open_with_package();
    auto county = small_county();
    // One day after the clock's date, so it is readable but counts as lying in the future.
    county.push_back({"transakcje_lokale", "L2", "2026-03-08", 1000.0, std::nullopt});
    // In June Poland is two hours ahead of UTC, so 22:00 on the 29th is midnight on the 30th. The
    // deed is dated by the Polish day and reported as converted.
    county.push_back({"transakcje_lokale", "L3", "2024-06-29T22:00:00.000Z", 1000.0, std::nullopt});
    testfix::write_package(input, county);
    split_and_wait();
    auto premises = texts(app->tool_screen->results_panel->tabs[2].content);
    ASSERT_GE(premises.size(), 6u);
    // L1 and the converted L3 make the count of 2, and L2 appears only in the note. The period
    // therefore ends in 2024-06 and not in 2026-03.
    EXPECT_EQ(
        std::vector<std::string>(premises.begin(), premises.begin() + 6),
        (std::vector<std::string>{"LICZBA TRANSAKCJI", "2",
                                  "bez poprawnej daty: 1 (w tym sprzed 1990 r. lub z przyszłości: 1)",
                                  "OKRES", "2022-11-01 - 2024-06", "daty przeliczone na czas w Polsce: 1"}));
}

}  // namespace
}  // namespace meridora::apptest
