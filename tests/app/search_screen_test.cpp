// The search screen driven as a person would: a small folder of workbooks made
// here, searched from the window with its settings, refusals, the folder hint,
// the mode frames, clearing, the double click and typing in the unit boxes.

#include "app_fixture.hpp"

#include "search/xlsx_fixture.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace meridora::apptest {
namespace {

namespace fs = std::filesystem;
using search::testing::write_text_workbook;

// The first row of each sheet written here. The search reads it like any other row, which the
// "DZIAŁEK" case relies on.
const std::vector<std::string> HEADER = {"Numer transakcji", "Id działek"};

class SearchScreenTest : public AppTest {
protected:
    // root/1465_a.xlsx: a multi-line identifier cell and a single one in two sheets;
    // root/sub/0201_b.xlsx: one more; root/zepsuty.xlsx: not a workbook.
    fs::path make_folder() {
        fs::path root = tmp->path() / "wyniki";
        fs::create_directories(root / "sub");
        // T2 and T4 carry the same identifier in one sheet, yet the cases expect only T2: a sheet
        // gives one hit, from its first matching row.
        write_text_workbook(root / "1465_a.xlsx",
                            {{"Niezabudowane", {HEADER, {"T1", "146501_1.0001.123/4\n146501_1.0001.7"}}},
                             {"Lokalowe", {HEADER, {"T2", "146501_1.0001.123/4"}, {"T4", "146501_1.0001.123/4"}}}});
        write_text_workbook(root / "sub" / "0201_b.xlsx",
                            {{"Niezabudowane", {HEADER, {"T3", "020101_1.0001.123/4"}}}});
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a search starts. The file cannot be read as a workbook but still counts as
        // checked, hence "3 pliki" with only two real workbooks.
        std::ofstream(root / "zepsuty.xlsx") << "to nie jest skoroszyt";
        return root;
    }
    // Presses "Szukaj" and waits until the search has ended.
    void search_and_wait() {
        // The overlay pointer marks a running search: it is set while the search works and empty
        // once it has ended. A refused search never sets it, so the wait would end at once. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        tk->call({app->find_screen->search_button, "invoke"});
        ASSERT_TRUE(pump([&] { return !app->find_screen->overlay; }));
        settle();
    }
    // Reads the results table back from the widget, one list per top-level item: file name, sheet
    // name, then the text of the matching row.
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        for (const auto& item : tk->call_list({app->find_screen->tree, "children", ""}))
            out.push_back(tk->call_list({app->find_screen->tree, "item", item, "-values"}));
        return out;
    }
    // Sorting makes the comparison independent of the order in which hits arrive. Expected lists
    // must therefore be written sorted too: "0201_b.xlsx" before "1465_a.xlsx", and within one
    // file "Lokalowe" before "Niezabudowane".
    std::vector<std::vector<std::string>> sorted_rows() {
        auto r = rows();
        std::sort(r.begin(), r.end());
        return r;
    }
    // Needs at least one recorded dialog, so check that the list is not empty first.
    const tk::RecordingDialogs::Shown& last_dialog() { return dialogs->shown.back(); }
};

TEST_F(SearchScreenTest, SettingsOfTheScreenReachTheSearch) {
    start();
    fs::path root = make_folder();
    app->open_find_tool();
    app->find_screen->folder_var.set(root.string());

    struct Case {
        const char* name;
        std::string query;
        bool partial, recursive;
        std::string voivodeship, county;
        std::string status;
        std::vector<std::vector<std::string>> hits;  // sorted
    };
    // Exact mode compares the whole cell, so T1, whose cell holds two identifiers, drops out and 3
    // hits become 1. Partial mode also ignores case: "DZIAŁEK" finds "Id działek", while exact
    // "numer transakcji" misses "Numer transakcji". Line breaks in a cell show as spaces. The
    // texts also cover the Polish plurals: 1 trafienie, 2 trafienia, 0 trafień.
    const std::vector<Case> cases = {
        {"partial, subfolders, damaged file skipped silently",
         "0001.123/4",
         true,
         true,
         "",
         "",
         "Sprawdzono 3 pliki. Znaleziono 3 trafienia.",
         {{"0201_b.xlsx", "Niezabudowane", "T3 020101_1.0001.123/4"},
          {"1465_a.xlsx", "Lokalowe", "T2 146501_1.0001.123/4"},
          {"1465_a.xlsx", "Niezabudowane", "T1 146501_1.0001.123/4 146501_1.0001.7"}}},
        {"exact: the multi-line cell is no match",
         "146501_1.0001.123/4",
         false,
         true,
         "",
         "",
         "Sprawdzono 3 pliki. Znaleziono 1 trafienie.",
         {{"1465_a.xlsx", "Lokalowe", "T2 146501_1.0001.123/4"}}},
        {"exact keeps letter case",
         "numer transakcji",
         false,
         true,
         "",
         "",
         "Sprawdzono 3 pliki. Znaleziono 0 trafień.",
         {}},
        {"partial finds the header row of every sheet",
         "DZIAŁEK",
         true,
         false,
         "",
         "",
         "Sprawdzono 2 pliki. Znaleziono 2 trafienia.",
         {{"1465_a.xlsx", "Lokalowe", "Numer transakcji Id działek"},
          {"1465_a.xlsx", "Niezabudowane", "Numer transakcji Id działek"}}},
        {"narrowed to one county",
         "0001.123/4",
         true,
         true,
         "dolnośląskie",
         "powiat bolesławiecki",
         "Sprawdzono 1 plik. Znaleziono 1 trafienie. Pominięto 2 pliki spoza zawężenia.",
         {{"0201_b.xlsx", "Niezabudowane", "T3 020101_1.0001.123/4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One screen serves all the cases, so each round sets every field, including the empty
        // ones; otherwise a setting from one case would leak into the next.
        app->find_screen->plot_var.set(c.query);
        app->find_screen->partial_var.set(c.partial ? "1" : "0");
        app->find_screen->recursive_var.set(c.recursive ? "1" : "0");
        app->find_screen->voivodeship_var.set(c.voivodeship);
        app->find_screen->county_var.set(c.county);
        std::size_t dialogs_before = dialogs->shown.size();
        search_and_wait();
        EXPECT_EQ(dialogs->shown.size(), dialogs_before);  // no message, not even for the damaged file
        EXPECT_EQ(app->find_screen->status_text.get(), c.status);
        EXPECT_EQ(sorted_rows(), c.hits);
    }
    tk->call({app->find_screen->canvas, "yview", "moveto", 1});  // the results table in view
    screenshot("search_screen");
}

TEST_F(SearchScreenTest, RefusalsOpenNoOverlay) {
    start();
    fs::path root = make_folder();
    struct Case {
        std::string folder, query, kind, title, text;
    };
    // Each case breaks one condition and keeps the other field valid, so the dialog can only come
    // from that condition. Spaces alone count as empty in both fields. The titles differ, so a
    // dialog left from the previous case cannot pass for a new one.
    const std::vector<Case> cases = {
        {"  ", "123", "message:warning", "Brak folderu", "Wskaż folder z plikami XLSX do przeszukania."},
        {(root / "nie_ma").string(), "123", "message:error", "Błąd", "Wskazany folder nie istnieje."},
        {root.string(), "   ", "message:warning", "Brak kryterium",
         "Wpisz identyfikator TERYT działki do wyszukania."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        app->find_screen->folder_var.set(c.folder);
        app->find_screen->plot_var.set(c.query);
        // The button is invoked without pumping the event loop afterwards, so the refusal has to
        // happen within the click itself.
        tk->call({app->find_screen->search_button, "invoke"});
        EXPECT_FALSE(app->find_screen->overlay);
        ASSERT_FALSE(dialogs->shown.empty());
        EXPECT_EQ(last_dialog().kind, c.kind);
        EXPECT_EQ(last_dialog().title, c.title);
        EXPECT_EQ(last_dialog().text, c.text);
        EXPECT_EQ(app->find_screen->status_text.get(), "");
    }
}

TEST_F(SearchScreenTest, HintCountsSubfoldersWhateverTheCheckButton) {
    start();
    EXPECT_EQ(cget(app->find_screen->hint_lbl, "-text"), "Nie wybrano żadnych plików.");
    EXPECT_EQ(cget(app->find_screen->hint_lbl, "-background"), "#FDF3E2");
    fs::path root = make_folder();
    app->find_screen->recursive_var.set("0");
    // The trailing slash must not hide the folder's name: the hint still says "wyniki". The 3
    // files include the one in "sub", although the check button is off, and the damaged one, which
    // the hint counts without needing it to be readable.
    app->find_screen->folder_var.set(root.string() + "/");
    EXPECT_EQ(cget(app->find_screen->hint_lbl, "-text"), "Folder wybrany: wyniki — znaleziono 3 pliki XLSX");
    EXPECT_EQ(cget(app->find_screen->hint_lbl, "-background"), "#E7F7F0");
    EXPECT_EQ(cget(app->find_screen->hint_frame, "-highlightbackground"), "#9DD4B7");
    app->find_screen->folder_var.set((root / "1465_a.xlsx").string());  // a file is no folder
    EXPECT_EQ(cget(app->find_screen->hint_lbl, "-text"), "Nie wybrano żadnych plików.");

    // The folder dialog writes the field, which refreshes the hint.
    dialogs->folder_answers.push_back((root / "sub").string());
    app->browse_find_folder();
    EXPECT_EQ(last_dialog().title, "Wybierz folder z plikami XLSX");
    EXPECT_EQ(cget(app->find_screen->hint_lbl, "-text"), "Folder wybrany: sub — znaleziono 1 plik XLSX");

    // A folder's name is taken as typed: "sub " is not "sub", as the search itself takes it.
    fs::create_directories(root / "sub ");
    // The expected text has two spaces before the dash: one belongs to the folder's name, the
    // other to the sentence. A trimmed name would lead to "sub" and count 1 file instead of 0.
    app->find_screen->folder_var.set((root / "sub ").string());
    EXPECT_EQ(cget(app->find_screen->hint_lbl, "-text"), "Folder wybrany: sub  — znaleziono 0 plików XLSX");
}

TEST_F(SearchScreenTest, ModeShowsItsFrameAndClearingKeepsFolderAndResults) {
    start();
    fs::path root = make_folder();
    // The find tool has to be open here, since Tk calls a widget viewable only when it and all its
    // ancestors are mapped.
    app->open_find_tool();
    settle();
    EXPECT_TRUE(viewable(app->find_screen->teryt_frame));
    EXPECT_FALSE(viewable(app->find_screen->params_frame));
    press("Parametry (data, cena, powierzchnia)");
    settle();
    EXPECT_EQ(app->find_screen->mode_var.get(), "params");
    EXPECT_FALSE(viewable(app->find_screen->teryt_frame));
    EXPECT_TRUE(viewable(app->find_screen->params_frame));
    press("TERYT działki");
    settle();
    EXPECT_TRUE(viewable(app->find_screen->teryt_frame));

    app->find_screen->folder_var.set(root.string());
    app->find_screen->plot_var.set("0001.123/4");
    search_and_wait();
    auto results = rows();
    // Without this check, comparing two empty tables at the end would pass and prove nothing.
    ASSERT_FALSE(results.empty());
    // Each field gets a value first, so that finding it empty later is the work of the button. The
    // plot field and the status text are already filled by the search above.
    for (tk::Var* v : {&app->find_screen->date_from_var, &app->find_screen->date_to_var, &app->find_screen->price_from_var,
                       &app->find_screen->price_to_var, &app->find_screen->surface_var, &app->find_screen->voivodeship_var,
                       &app->find_screen->county_var})
        v->set("x");
    app->find_screen->partial_var.set("0");
    app->find_screen->recursive_var.set("0");
    press("Wyczyść filtry");
    for (tk::Var* v : {&app->find_screen->plot_var, &app->find_screen->date_from_var, &app->find_screen->date_to_var,
                       &app->find_screen->price_from_var, &app->find_screen->price_to_var, &app->find_screen->surface_var,
                       &app->find_screen->voivodeship_var, &app->find_screen->county_var, &app->find_screen->status_text})
        EXPECT_EQ(v->get(), "") << v->name();
    EXPECT_EQ(app->find_screen->folder_var.get(), root.string());
    EXPECT_EQ(app->find_screen->partial_var.get(), "0");
    EXPECT_EQ(app->find_screen->recursive_var.get(), "0");
    EXPECT_EQ(app->find_screen->mode_var.get(), "teryt");
    EXPECT_EQ(rows(), results);
}

// A result row carries only the file name, not its folder, so two files called "wynik.xlsx" cannot
// be told apart. Both rows are expected to lead to the folder of the first match.
TEST_F(SearchScreenTest, DoubleClickRevealsTheFirstFileOfThatName) {
    start();
    fs::path root = tmp->path() / "dwa";
    for (const char* sub : {"x", "y"}) {
        fs::create_directories(root / sub);
        write_text_workbook(root / sub / "wynik.xlsx", {{"Lokalowe", {HEADER, {"T", "0001.55"}}}});
    }
    app->find_screen->folder_var.set(root.string());
    app->find_screen->plot_var.set("0001.55");
    search_and_wait();
    auto items = tk->call_list({app->find_screen->tree, "children", ""});
    ASSERT_EQ(items.size(), 2u);
    // "bind" without a script returns the one already bound, so a non-empty answer shows that the
    // double click is connected. The handler is then called directly.
    EXPECT_NE(tk->call({"bind", app->find_screen->tree, "<Double-1>"}), "");

    app->_open_find_result();  // nothing selected: nothing happens
    EXPECT_TRUE(launcher->launched.empty());

    // The expected file comes from the lookup function itself, so the test does not assume whether
    // "x" or "y" is visited first.
    fs::path first = search::find_workbook_named(root, "wynik.xlsx");
    for (const auto& item : items) {
        tk->call({app->find_screen->tree, "selection", "set", item});
        app->_open_find_result();
        ASSERT_FALSE(launcher->launched.empty());
#if defined(_WIN32)
        // The folder, absolute, as Windows writes it (with its drive).
        EXPECT_EQ(fs::path(launcher->launched.back().back()), fs::absolute(first.parent_path()));
#else
        // On Linux the file manager opens the file's folder.
        EXPECT_EQ(launcher->launched.back().back(), first.parent_path().string());
#endif
    }
    // One launch for each selected row; the call without a selection added none.
    EXPECT_EQ(launcher->launched.size(), 2u);
}

TEST_F(SearchScreenTest, TypingInTheUnitBoxesKeepsTheLetters) {
    start();
    app->open_find_tool();
    settle();
    struct Case {
        std::string combo;
        tk::Var* var;
    };
    // The county round runs with "pol" still in the voivodeship field. A half-typed voivodeship
    // must therefore not leave the county box without suggestions.
    for (const auto& c : {Case{app->find_screen->voiv_combo, &app->find_screen->voivodeship_var},
                          Case{app->find_screen->county_combo, &app->find_screen->county_var}}) {
        SCOPED_TRACE(c.combo);
        // Tk sends generated key events to the window that has the focus, and -force claims it
        // even when the application is not the active one.
        tk->call({"focus", "-force", c.combo});
        settle();
        for (const char* key : {"p", "o", "l"}) {
            // Settling after every key lets the list be filtered between letters. If the filtering
            // rewrote the field or moved the focus, the next letter would be lost or replaced, and
            // "pol" would not come out whole.
            tk->call({"event", "generate", c.combo, "<KeyPress>", "-keysym", key});
            tk->call({"event", "generate", c.combo, "<KeyRelease>", "-keysym", key});
            settle();
        }
        EXPECT_EQ(c.var->get(), "pol");
        EXPECT_EQ(tk->call({"focus"}), c.combo);
        auto offered = tk->call_list({c.combo, "cget", "-values"});
        ASSERT_FALSE(offered.empty());
        // The typed text may stand anywhere in a name, not just at its start: "opolskie" is a fair
        // offer for "pol". Names are folded first so that capitals do not matter.
        for (const auto& name : offered)
            EXPECT_NE(search::fold_case(name).find("pol"), std::string::npos) << name;
    }

    // Choosing a voivodeship limits the counties to it and empties the county field.
    app->find_screen->voivodeship_var.set("dolnośląskie");
    // Setting the variable does not raise this event; ttk sends it only when a person picks from
    // the list, so the test sends it. The county field still holds "pol" from the loop, which
    // gives the check for an empty field something to prove.
    tk->call({"event", "generate", app->find_screen->voiv_combo, "<<ComboboxSelected>>"});
    EXPECT_EQ(app->find_screen->county_var.get(), "");
    auto counties = tk->call_list({app->find_screen->county_combo, "cget", "-values"});
    EXPECT_NE(std::find(counties.begin(), counties.end(), "powiat bolesławiecki"), counties.end());
    EXPECT_EQ(std::find(counties.begin(), counties.end(), "powiat Warszawa"), counties.end());
}

// The search's stage already counts the files: the overlay shows it as it is,
// where the split's and the export's stages get the count appended.
TEST_F(SearchScreenTest, OverlayShowsTheFileCountAsTheSearchSaysIt) {
    start();
    auto guard = std::make_shared<int>(0);
    tk::Poster poster = tk->poster(guard);
    struct Case {
        bool stage_counts;
        std::string shown;
    };
    for (const auto& c : {Case{true, "Sprawdzono 3 z 10 plików"},
                          Case{false, "Sprawdzono 3 z 10 plików (3 z 10, 30%)"}}) {
        SCOPED_TRACE(c.shown);
        auto overlay = std::make_shared<app::ProgressOverlay>(*tk, ".", "Wyszukiwanie działek", "Szukam.");
        ProgressFn progress = app::overlay_progress(poster, overlay, c.stage_counts);
        // The report comes from another thread, as in a real search. This thread blocks in join
        // and runs no Tk events meanwhile, so the progress function must hand its update over and
        // return; waiting for the window to change would hang both threads.
        std::thread([progress] { progress("Sprawdzono 3 z 10 plików", 3, 10); }).join();
        // The label's path stays empty until the first report has been applied, which happens only
        // while the event loop is pumped.
        ASSERT_TRUE(pump([&] { return !overlay->stage_label.empty(); }));
        EXPECT_EQ(cget(overlay->stage_label, "-text"), c.shown);
        // 3 of 10 files is 30 percent. The value is compared as a number because Tk may write it
        // as "30" or "30.0".
        EXPECT_DOUBLE_EQ(std::stod(tk->call({overlay->progress, "cget", "-value"})), 30.0);
        overlay->close();
    }
}

}  // namespace
}  // namespace meridora::apptest
