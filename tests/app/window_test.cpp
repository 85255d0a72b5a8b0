// The main window: start-up state, menus, window-level commands and quitting.

#include "reports/palette.hpp"
#include "app_fixture.hpp"

#include <filesystem>

namespace meridora::apptest {
namespace {

namespace fs = std::filesystem;

// One menu row, used both for what `entries` reads from Tk and for the expected tables. A
// separator is held as the label "---" with an empty accelerator, so the two sides can be compared
// field by field without a separate kind.
struct MenuEntry {
    std::string label;
    std::string accelerator;
};

// Reads a menu from top to bottom by numeric index. Tk's index of "end" is that of the last row,
// not the number of rows, so the loop runs up to and including it: the file menu with four rows
// gives 3.
std::vector<MenuEntry> entries(tk::Interp& tk, const std::string& menu) {
    std::vector<MenuEntry> out;
    int last = tk.call_int({menu, "index", "end"});
    for (int i = 0; i <= last; ++i) {
        // The type has to be asked first, because a separator has no -label or -accelerator option
        // and Tk raises an error when one is read.
        if (tk.call({menu, "type", i}) == "separator") {
            out.push_back({"---", ""});
            continue;
        }
        out.push_back(
            {tk.call({menu, "entrycget", i, "-label"}), tk.call({menu, "entrycget", i, "-accelerator"})});
    }
    return out;
}

// Runs the command of the first entry whose label matches exactly. FAIL() returns from this helper
// only, so after an unknown label the calling test goes on and its later checks fail as well; the
// message naming the label is the one to read.
void invoke_entry(tk::Interp& tk, const std::string& menu, const std::string& label) {
    int last = tk.call_int({menu, "index", "end"});
    for (int i = 0; i <= last; ++i) {
        if (tk.call({menu, "type", i}) != "separator" && tk.call({menu, "entrycget", i, "-label"}) == label) {
            tk.call({menu, "invoke", i});
            return;
        }
    }
    FAIL() << "no menu entry " << label;
}

TEST_F(AppTest, StartsOnTheHomeScreenWithTitleSizeAndBackground) {
    start();
    // The part after the dash is the name of the current screen. The home screen bears the
    // product's name, so the same words stand twice.
    EXPECT_EQ(title(), "MERIDORA | Rejestr Cen Nieruchomości — Rejestr Cen Nieruchomości");
    EXPECT_EQ(tk->call_int({"winfo", "width", "."}), 1360);
    EXPECT_EQ(tk->call_int({"winfo", "height", "."}), 980);
    // Tk gives the minimum size as a list of two words, hence the comparison with strings rather
    // than numbers.
    EXPECT_EQ(tk->call_list({"wm", "minsize", "."}), (std::vector<std::string>{"1024", "700"}));
    EXPECT_EQ(cget(".", "-background"), style::BG);
    EXPECT_TRUE(viewable(app->home_frame));
    for (const auto& f : {app->tool_frame, app->xlsx_frame, app->find_frame})
        EXPECT_FALSE(viewable(f));
    // The end month is that of the date 2026-03-07 looked for two lines below, so these literals
    // belong together.
    EXPECT_EQ(app->tool_screen->to_month_var.get(), "2026-03");
    EXPECT_EQ(app->tool_screen->from_month_var.get(), "2020-01");
    EXPECT_EQ(widgets_with_text("Rejestr Cen Nieruchomości · 2026-03-07").size(), 1u);
    EXPECT_EQ(app->find_screen->mode_var.get(), "teryt");
    EXPECT_EQ(app->find_screen->partial_var.get_int(), 1);
    screenshot("home");
}

TEST_F(AppTest, MenuBarHasEveryEntryWithItsAcceleratorLabel) {
    start();
    using E = std::vector<MenuEntry>;
    // Pairs the key used in `app->menus` with the rows in display order. The accelerator column is
    // only the text shown beside the entry; that a key really does something is checked in
    // MacConventionsBindCommandKeys.
    const std::pair<std::string, E> expected[] = {
        {"apple",
         {{"O aplikacji MERIDORA RCN", ""},
          {"---", ""},
          {"Pokaż folder danych aplikacji", ""},
          {"---", ""},
          {"Zakończ MERIDORA RCN", "⌘Q"}}},
        {"file",
         {{"Otwórz plik GPKG…", "⌘O"},
          {"Pokaż plik roboczy w menedżerze plików", "⇧⌘R"},
          {"---", ""},
          {"Pokaż folder danych aplikacji", ""}}},
        {"edit",
         {{"Cofnij", "⌘Z"},
          {"Ponów", "⇧⌘Z"},
          {"---", ""},
          {"Wytnij", "⌘X"},
          {"Kopiuj", "⌘C"},
          {"Wklej", "⌘V"},
          {"Zaznacz wszystko", "⌘A"}}},
        {"view",
         {{"Ekran startowy", "⌘1"},
          {"Podział i analiza", "⌘2"},
          {"Eksport transakcji", "⌘3"},
          {"Wyszukiwanie działek", "⌘4"},
          {"Analiza rynku", "⌘5"}}},
        {"window", {{"Minimalizuj", "⌘M"}, {"Przywróć okno", ""}}},
        {"help", {{"Otwórz stronę produktu", ""}, {"O aplikacji", ""}}},
    };
    // The path matters and not just the key: on macOS Tk treats the menu bar's child named "apple"
    // as the application menu.
    EXPECT_EQ(app->menus.at("apple"), ".menubar.apple");
    EXPECT_EQ(cget(".", "-menu"), ".menubar");
    std::vector<std::string> cascades;
    for (int i = 0; i <= tk->call_int({".menubar", "index", "end"}); ++i)
        cascades.push_back(tk->call({".menubar", "entrycget", i, "-label"}));
    // The menu bar's own labels are compared as a whole list, so a missing, added or reordered
    // menu fails here before its contents are looked at.
    EXPECT_EQ(cascades,
              (std::vector<std::string>{"MERIDORA RCN", "Plik", "Edycja", "Widok", "Okno", "Pomoc"}));
    for (const auto& [key, want] : expected) {
        auto got = entries(*tk, app->menus.at(key));
        // Fatal on purpose: the loop below indexes `got` by the size of `want` and would read past
        // the end of a shorter menu.
        ASSERT_EQ(got.size(), want.size()) << key;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].label, want[i].label) << key;
            EXPECT_EQ(got[i].accelerator, want[i].accelerator) << key << " " << want[i].label;
        }
        // A tear-off row would take index 0 and push every real entry down by one.
        EXPECT_EQ(cget(app->menus.at(key), "-tearoff"), "0");
    }
}

TEST_F(AppTest, ViewMenuSwitchesScreensAndRefusesWithoutWorkingFile) {
    start();
    const std::string view = app->menus.at("view");
    invoke_entry(*tk, view, "Podział i analiza");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "message:warning");
    EXPECT_EQ(dialogs->shown[0].title, "Brak pliku");
    EXPECT_EQ(dialogs->shown[0].text, "Najpierw wskaż plik roboczy na ekranie głównym.");
    // Each refusal opens its own dialog, so the count goes from 1 to 2. It must still be 2 at the
    // end of the test, after the same entries have been used with a working file.
    invoke_entry(*tk, view, "Eksport transakcji");
    EXPECT_EQ(dialogs->shown.size(), 2u);
    // Tk maps and unmaps windows from its event loop, so the tests settle before they ask which
    // frame can be seen.
    settle();
    EXPECT_TRUE(viewable(app->home_frame));

    invoke_entry(*tk, view, "Wyszukiwanie działek");
    settle();
    EXPECT_TRUE(viewable(app->find_frame));
    EXPECT_FALSE(viewable(app->home_frame));
    EXPECT_EQ(title(), "MERIDORA | Rejestr Cen Nieruchomości — Wyszukiwanie działek");
    EXPECT_EQ(app->find_screen->folder_var.get(), "");  // no working file, nothing to preset
    screenshot("search");

    app->_register_working_file(make_file("0201_transakcje_ceny.gpkg"), "ok");
    reach_all_screens();
    // Lists a widget and then its descendants, parents first. It is a std::function because the
    // lambda has to call itself by name. Tk returns children in stacking order, so two equal lists
    // mean the same paths in the same order.
    std::function<void(const std::string&, std::vector<std::string>&)> tree =
        [&](const std::string& w, std::vector<std::string>& out) {
            out.push_back(w);
            for (const auto& c : tk->call_list({"winfo", "children", w}))
                tree(c, out);
        };
    // Taken after reach_all_screens(), so that a screen built on its first visit would already be
    // in the list and not look like a new widget later.
    std::vector<std::string> widgets_before;
    tree(app->outer_frame, widgets_before);
    // Menu label, the frame that must appear, and the screen name expected in the title. The last
    // step returns to the home screen, which shows that the way back works too.
    const std::pair<const char*, std::pair<std::string*, const char*>> steps[] = {
        {"Podział i analiza", {&app->tool_frame, "Podział i analiza"}},
        {"Eksport transakcji", {&app->xlsx_frame, "Eksport transakcji"}},
        {"Ekran startowy", {&app->home_frame, "Rejestr Cen Nieruchomości"}},
    };
    for (const auto& [entry, target] : steps) {
        invoke_entry(*tk, view, entry);
        settle();
        EXPECT_TRUE(viewable(*target.first)) << entry;
        EXPECT_EQ(title(), std::string("MERIDORA | Rejestr Cen Nieruchomości — ") + target.second);
        // Adds 1 for every mapped frame among the five screens. The viewable check above would
        // pass with the old screen still packed beside the new one; a total of exactly 1 would
        // not.
        int shown = 0;
        for (const auto& f :
             {app->home_frame, app->tool_frame, app->xlsx_frame, app->find_frame, app->analysis_frame})
            shown += tk->call_bool({"winfo", "ismapped", f});
        EXPECT_EQ(shown, 1);
    }
    EXPECT_EQ(dialogs->shown.size(), 2u);
    // Switching only packs and unpacks: every widget is still the same one.
    std::vector<std::string> widgets_after;
    tree(app->outer_frame, widgets_after);
    EXPECT_EQ(widgets_after, widgets_before);
    // With an empty screen name the title loses the dash as well, not only the words after it.
    app->_set_window_title("");
    EXPECT_EQ(title(), "MERIDORA | Rejestr Cen Nieruchomości");
}

TEST_F(AppTest, AboutBoxTellsNameAndVersion) {
    start();
    invoke_entry(*tk, app->menus.at("help"), "O aplikacji");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "message:info");
    EXPECT_EQ(dialogs->shown[0].title, "O aplikacji MERIDORA RCN");
    // The whole text is compared, including the version, so this literal has to change together
    // with the version shown in the box.
    EXPECT_EQ(dialogs->shown[0].text,
              "MERIDORA RCN\nWersja 1.0.0\n\nAplikacja do pobierania, podziału i eksportu danych RCN.\n"
              "Wersja macOS zachowuje zgodność funkcjonalną z wydaniem Windows.");
}

TEST_F(AppTest, SiteLinksBrandAndHelpOpenTheProductSite) {
    start();
    for (const auto& l : app->top_links)
        tk->call({"event", "generate", l, "<Button-1>"});
    for (const auto& l : app->brand_labels)
        tk->call({"event", "generate", l, "<Button-1>"});
    invoke_entry(*tk, app->menus.at("help"), "Otwórz stronę produktu");
    // Five links along the top, two brand labels and the one help entry make eight launches, one
    // for each click or command.
    ASSERT_EQ(launcher->launched.size(), 8u);
    for (const auto& argv : launcher->launched)
        EXPECT_EQ(argv, (std::vector<std::string>{"xdg-open", app::RCN_SITE_URL}));
    std::vector<std::string> texts;
    for (const auto& l : app->top_links)
        texts.push_back(cget(l, "-text"));
    EXPECT_EQ(texts, (std::vector<std::string>{"Jak działa", "Zastosowania", "Cennik", "Filmy", "FAQ"}));
    // Hover colours of a link.
    tk->call({"event", "generate", app->top_links[0], "<Enter>"});
    // Entering gives the link the primary colour and leaving must put the ordinary text colour
    // back, so both events are checked on the same link.
    EXPECT_EQ(cget(app->top_links[0], "-foreground"), style::PRIMARY);
    tk->call({"event", "generate", app->top_links[0], "<Leave>"});
    EXPECT_EQ(cget(app->top_links[0], "-foreground"), style::TEXT_2);
}

TEST_F(AppTest, RevealingTheWorkingFileOpensItsFolderOrSaysThereIsNone) {
    start();
    invoke_entry(*tk, app->menus.at("file"), "Pokaż plik roboczy w menedżerze plików");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Brak pliku");
    EXPECT_EQ(dialogs->shown[0].text, "Nie ustawiono jeszcze pliku roboczego.");
    // The command without a file must stop at the message; nothing may have been handed to the
    // launcher.
    EXPECT_TRUE(launcher->launched.empty());

    std::string file = make_file("0201_transakcje_ceny.gpkg");
    app->_register_working_file(file, "ok");
    invoke_entry(*tk, app->menus.at("file"), "Pokaż plik roboczy w menedżerze plików");
    ASSERT_EQ(launcher->launched.size(), 1u);
#if defined(_WIN32)
    // Absolute, as Windows writes it (with its drive).
    ASSERT_EQ(launcher->launched[0].size(), 2u);
    // Compared as paths, not as strings, so that the style of the separators does not decide the
    // result on Windows.
    EXPECT_EQ(fs::path(launcher->launched[0][1]), fs::absolute(tmp->path()));
#else
    EXPECT_EQ(launcher->launched[0], (std::vector<std::string>{"xdg-open", tmp->path().string()}));
#endif

    // A deleted working file counts as none.
    fs::remove(file);
    invoke_entry(*tk, app->menus.at("file"), "Pokaż plik roboczy w menedżerze plików");
    EXPECT_EQ(dialogs->shown.back().text, "Nie ustawiono jeszcze pliku roboczego.");
    // Still the one launch from before the file was removed: the registered path alone is not
    // enough, the file has to exist when the command runs.
    EXPECT_EQ(launcher->launched.size(), 1u);
}

TEST_F(AppTest, SupportFolderIsCreatedAndOpened) {
    start();
    invoke_entry(*tk, app->menus.at("apple"), "Pokaż folder danych aplikacji");
    fs::path folder = tmp->path() / "xdg" / "MERIDORA RCN";
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(launcher->launched.size(), 1u);
#if defined(_WIN32)
    // Windows' absolute paths drop the "." that points xdg-open inside the folder;
    // the Windows build itself hands Explorer the folder (RevealInFileManager).
    ASSERT_EQ(launcher->launched[0].size(), 2u);
    EXPECT_EQ(fs::path(launcher->launched[0][1]), fs::absolute(folder.parent_path()));
#else
    EXPECT_EQ(launcher->launched[0], (std::vector<std::string>{"xdg-open", folder.string()}));
#endif
}

// An absolute path as the system writes it (on Windows with its drive and "\\").
#if defined(_WIN32)
constexpr const char* REVEALED_FILE = "C:\\data\\a b\\[x].gpkg";
constexpr const char* REVEALED_FOLDER = "C:\\data\\a b";
#else
// The blank and the square brackets are there because a shell would split or expand them. The path
// must come out as one unchanged argument.
constexpr const char* REVEALED_FILE = "/data/a b/[x].gpkg";
constexpr const char* REVEALED_FOLDER = "/data/a b";
#endif

// The platform is passed in, so all three commands are checked on whatever system runs the test.
// The recording launcher keeps the argument lists in call order, which is what the indexes 0 to 2
// rely on.
TEST(RevealInFileManager, UsesEachPlatformsFileManagerWithoutAShell) {
    tk::RecordingLauncher l;
    app::reveal_in_file_manager(REVEALED_FILE, l, app::Platform::macos);
    app::reveal_in_file_manager(REVEALED_FILE, l, app::Platform::windows);
    app::reveal_in_file_manager(REVEALED_FILE, l, app::Platform::other);
    ASSERT_EQ(l.launched.size(), 3u);
    EXPECT_EQ(l.launched[0], (std::vector<std::string>{"open", "-R", REVEALED_FILE}));
    EXPECT_EQ(l.launched[1], (std::vector<std::string>{"explorer.exe", "/select,", REVEALED_FILE}));
    // xdg-open cannot select a file in a folder and would open the file itself, so the containing
    // folder is expected here, unlike in the two cases above.
    EXPECT_EQ(l.launched[2], (std::vector<std::string>{"xdg-open", REVEALED_FOLDER}));
}

TEST_F(AppTest, CloseButtonQuitsAndTheLoopEnds) {
    start();
    // Asked without a command, "wm protocol" returns the handler now set. It is then called as a
    // single word, so it must be the name of a command without arguments.
    std::string handler = tk->call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
    ASSERT_FALSE(handler.empty());
    tk->call({handler});
    // Destroying the main window also deletes the Tcl command named after it, so an empty answer
    // proves that the window is gone.
    EXPECT_EQ(tk->call({"info", "commands", "."}), "");
    tk->main_loop();  // returns at once: no main window is left
    app->quit_app();  // a second quit is harmless
}

TEST_F(AppTest, MacConventionsBindCommandKeys) {
    // Has to be set before start(), since the menus, bindings and font checked below are those of
    // the application as it was started.
    platform = app::Platform::macos;
    start();
    EXPECT_EQ(tk->call({"option", "get", ".", "tearOff", "TearOff"}), "0");
    // Tk on macOS calls this procedure for the system's Quit command, so it has to exist under
    // exactly this name.
    EXPECT_NE(tk->call({"info", "procs", "::tk::mac::Quit"}), "");
    EXPECT_NE(tk->call({"bind", "all", "<Command-Key-2>"}), "");
    // Without a working file the split key does nothing at all, not even a warning.
    // Keys go to the focus window; nothing may run between taking the focus and the
    // keys, or another client on the display could take it away. The second key shows
    // that the first one was delivered too.
    settle();
    tk->call({"focus", "-force", app->home_screen->file_entry});
    tk->call({"event", "generate", app->home_screen->file_entry, "<Command-Key-2>"});
    // The menu entry for the same screen shows a warning in this state; the key must stay silent.
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_TRUE(viewable(app->home_frame));
    tk->call({"event", "generate", app->home_screen->file_entry, "<Command-Key-5>"});
    EXPECT_TRUE(dialogs->shown.empty());
    // Searching needs no working file, so this key does switch the screen.
    tk->call({"event", "generate", app->home_screen->file_entry, "<Command-Key-4>"});
    settle();
    EXPECT_TRUE(viewable(app->find_frame));
    // The lookup is a check in itself: at(0) throws if the search frame has no widget with this
    // text.
    EXPECT_EQ(cget(widgets_with_text("‹ Powrót", app->find_frame).at(0), "-text"), "‹ Powrót");
    EXPECT_EQ(app->ui_family(), "SF Pro Text");
    // Read by its index, the second row, because the label itself is what differs: here it names
    // the Finder, elsewhere the file manager.
    EXPECT_EQ(tk->call({app->menus.at("file"), "entrycget", 1, "-label"}), "Pokaż plik roboczy w Finderze");
}

}  // namespace
}  // namespace meridora::apptest
