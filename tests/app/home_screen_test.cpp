// Page frame, working-file pills, home screen cards and tiles, screen switching.

#include "reports/palette.hpp"
#include "app_fixture.hpp"

#include <filesystem>

namespace meridora::apptest {
namespace {

namespace fs = std::filesystem;

// The tests here start the app on a test display, act on it as a user would or through its own
// methods, and read the outcome back from Tk: variables, widget options and geometry in screen
// pixels. The struct is a snapshot of one pill's texts and colours, filled by the function below,
// so that pills on different screens can be held to the same values. Apart from home, screens come
// into being when first reached, so tests about all of them call reach_all_screens() first.
// settle() stands between a change and the reading of sizes or visibility. Files come from
// make_file(), and messages the app would show are collected in dialogs->shown.
struct PillState {
    std::string title, sub, region, fill, border, title_fg, sub_fg;
};

// Texts come from the Tcl variables behind the labels and colours from the widgets themselves, so
// both are what Tk holds at this moment; a snapshot does not follow later changes.
PillState pill_state(AppTest& t, tk::Interp& tk, const app::WorkingFilePill& p) {
    (void)t;
    // The values go into the struct by position. All seven are strings, so a changed order here or
    // there would still compile and only mix up the expectations.
    return {tk.get_var(p.title_var),
            tk.get_var(p.sub_var),
            tk.get_var(p.region_var),
            tk.call({p.frame, "cget", "-background"}),
            tk.call({p.frame, "cget", "-highlightbackground"}),
            tk.call({p.title_lbl, "cget", "-foreground"}),
            tk.call({p.sub_lbl, "cget", "-foreground"})};
}

TEST_F(AppTest, PillsStartEmptyOnAllFourScreens) {
    start();
    // Only the home screen is built with the window; the others when first reached.
    EXPECT_EQ(app->_wfpills.size(), 1u);
    EXPECT_FALSE(app->tool_screen || app->xlsx_screen || app->find_screen);
    // This has to come after the two checks above, since it builds the very screens they expect to
    // be absent.
    reach_all_screens();
    // Fatal, because the loop below would pass without checking anything if the list were empty.
    ASSERT_EQ(app->_wfpills.size(), 4u);
    for (const auto& p : app->_wfpills) {
        PillState s = pill_state(*this, *tk, p);
        EXPECT_EQ(s.title, "Plik roboczy");
        EXPECT_EQ(s.sub, "Nie wskazano pliku");
        EXPECT_EQ(s.region, "");
        EXPECT_EQ(s.fill, style::SURFACE_2);
        EXPECT_EQ(s.border, style::BORDER);
        EXPECT_EQ(s.title_fg, style::TEXT_2);
        EXPECT_EQ(s.sub_fg, style::TEXT_3);
    }
    EXPECT_FALSE(app->home_screen->tiles_visible);
    // The card may have no widget path yet. The empty() test comes first so that Tk is not asked
    // about a window without a name, which it answers with an error.
    EXPECT_TRUE(app->home_screen->tiles_card.empty() ||
                !tk->call_bool({"winfo", "ismapped", app->home_screen->tiles_card}));
}

TEST_F(AppTest, AcceptingALocalFileRegistersItEverywhere) {
    start();
    // The size is 1024 × 1024 bytes, which the pill must show as "1.00 MB"; the leading 0201 is
    // what the region line is looked up from.
    std::string file = make_file("0201_transakcje_ceny.gpkg", 1048576);
    // The blanks around the path must be gone both from the registered path and from the field
    // itself, as the two comparisons after the press show.
    app->selected_path.set("  " + file + " ");
    press("✓ Ustaw jako plik roboczy");
    settle();
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(app->working_gpkg_path, file);
    EXPECT_EQ(app->selected_path.get(), file);
    EXPECT_EQ(app->home_status.get(), "Plik z dysku został ustawiony jako plik roboczy.");
    // Screens first reached after the registration show the file as well.
    reach_all_screens();
    ASSERT_EQ(app->_wfpills.size(), 4u);
    for (const auto& p : app->_wfpills) {
        PillState s = pill_state(*this, *tk, p);
        EXPECT_EQ(s.title, "0201_transakcje_ceny.gpkg");
        EXPECT_EQ(s.sub, "1.00 MB");
        EXPECT_EQ(s.region, "dolnośląskie · powiat bolesławiecki");
        EXPECT_EQ(s.fill, style::ACCENT_GREEN_50);
        EXPECT_EQ(s.border, style::ACCENT_GREEN_BORDER);
        EXPECT_EQ(s.title_fg, style::ACCENT_GREEN_TEXT);
        EXPECT_EQ(s.sub_fg, style::ACCENT_GREEN);
        EXPECT_EQ(tk->call({p.icon, "cget", "-foreground"}), style::ACCENT_GREEN_TEXT);
    }
    // The window grows to at least 1480 × 1080 and the tiles appear below card 2.
    EXPECT_EQ(tk->call_int({"winfo", "width", "."}), 1480);
    EXPECT_EQ(tk->call_int({"winfo", "height", "."}), 1080);
    EXPECT_TRUE(app->home_screen->tiles_visible);
    EXPECT_TRUE(tk->call_bool({"winfo", "ismapped", app->home_screen->tiles_card}));
    // Tk lists packed widgets in packing order, so the last entry is the one packed latest, here
    // the card below everything else on the page.
    EXPECT_EQ(tk->call_list({"pack", "slaves", tk->call({"winfo", "parent", app->home_screen->tiles_card})}).back(),
              app->home_screen->tiles_card);
    screenshot("home_with_file");
    tk->call({app->home_screen->canvas, "yview", "moveto", 1.0});
    screenshot("home_tiles");
    tk->call({app->home_screen->canvas, "yview", "moveto", 0.0});

    // A second registration keeps one tiles card and never shrinks the window.
    tk->call({"wm", "geometry", ".", "1600x1150"});
    // Both sides are larger than 1480 × 1080, so a registration that simply set that size would
    // show up as a smaller window.
    settle();
    // 12939428 / 1048576 is 12.34 to two decimals. The name has no unit number in front, so the
    // region left by the first file must be cleared, not kept.
    app->_register_working_file(make_file("transakcje.gpkg", 12939428), "drugi");
    settle();
    EXPECT_EQ(tk->call_int({"winfo", "width", "."}), 1600);
    EXPECT_EQ(tk->call_int({"winfo", "height", "."}), 1150);
    // Counts how often the card's path stands among its parent's packed widgets: 0 would mean that
    // the second registration took it off the page.
    int packed = 0;
    for (const auto& w : tk->call_list({"pack", "slaves", tk->call({"winfo", "parent", app->home_screen->tiles_card})}))
        packed += w == app->home_screen->tiles_card;
    EXPECT_EQ(packed, 1);
    PillState s = pill_state(*this, *tk, app->_wfpills[2]);
    EXPECT_EQ(s.sub, "12.34 MB");
    EXPECT_EQ(s.region, "");
}

TEST_F(AppTest, RegistrationResetsTheOutputLinesAndExportStatus) {
    start();
    // The three lines get stale texts first; without them, an output line that was empty from the
    // start would pass without any reset.
    app->tool_screen->output_dir_text.set("stary folder");
    app->xlsx_screen->output_text.set("stary plik");
    app->xlsx_screen->status_text.set("Gotowe.");
    app->_register_working_file(make_file("a.gpkg"), "ok");
    EXPECT_EQ(app->tool_screen->output_dir_text.get(), "");
    EXPECT_EQ(app->xlsx_screen->output_text.get(), "");
    // Unlike the output lines, the status does not become empty but returns to its standing
    // description of the export.
    EXPECT_EQ(
        app->xlsx_screen->status_text.get(),
        "Eksport do XLSX utworzy jeden wiersz dla jednej transakcji z podziałem na grupy nieruchomości.");
}

TEST_F(AppTest, RegionLineComesFromTheUnitTable) {
    start();
    // The first two names give a region, with or without folders in front. The others must give an
    // empty string and no error: no number, two digits in place of four, four digits that match no
    // unit, and an empty name.
    const std::pair<std::string, std::string> cases[] = {
        {"0201_transakcje_ceny.gpkg", "dolnośląskie · powiat bolesławiecki"},
        {"/x/y/1465_transakcje_ceny.gpkg", "mazowieckie · powiat Warszawa"},
        {"transakcje.gpkg", ""},
        {"12_transakcje.gpkg", ""},
        {"9999_nic.gpkg", ""},
        {"", ""},
    };
    for (const auto& [name, region] : cases) {
        EXPECT_EQ(app->_lookup_region_from_filename(name), region) << name;
    }
}

TEST_F(AppTest, RefusedLocalFilesLeaveTheWorkingFileAlone) {
    start();
    std::string good = make_file("dobry.gpkg");
    // A good file is registered first, so that each refusal can be seen to keep it, not merely to
    // leave the path empty.
    app->_register_working_file(good, "ok");
    std::string txt = make_file("plik.txt");
    // Each input fails for one reason only: blanks alone count as no path, brak.gpkg has the right
    // ending but was never created, and plik.txt exists but has the wrong ending.
    const std::pair<std::string, std::string> cases[] = {
        {"   ", "Nie wskazano pliku wejściowego."},
        {(tmp->path() / "brak.gpkg").string(), "Plik nie istnieje: " + (tmp->path() / "brak.gpkg").string()},
        {txt, "Wskaż plik w formacie .gpkg."},
    };
    for (const auto& [input, message] : cases) {
        // Emptied in each round, so that the count of one below speaks for this press alone.
        dialogs->shown.clear();
        app->selected_path.set(input);
        press("✓ Ustaw jako plik roboczy");
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].kind, "message:error");
        EXPECT_EQ(dialogs->shown[0].title, "Błąd pliku");
        EXPECT_EQ(dialogs->shown[0].text, message);
        EXPECT_EQ(app->working_gpkg_path, good);
    }
}

TEST_F(AppTest, FileNamesWithTclMetacharactersAreShownLiterally) {
    start();
    // To Tcl, square brackets run a command, a dollar sign reads a variable and braces group
    // words. If the name were ever evaluated as script, it would run touch and leave a file called
    // pwned.
    std::string file = make_file("[exec touch pwned]$x{y}.gpkg", 10);
    app->selected_path.set(file);
    press("✓ Ustaw jako plik roboczy");
    settle();
    EXPECT_EQ(app->working_gpkg_path, file);
    EXPECT_EQ(tk->get_var(app->_wfpills[0].title_var), "[exec touch pwned]$x{y}.gpkg");
    EXPECT_EQ(tk->call({app->home_screen->file_entry, "get"}), file);
    // The command in the name gives a relative path, so its file would land in the current folder
    // of the process; the temporary folder is checked as well.
    EXPECT_FALSE(fs::exists(tmp->path() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(AppTest, TilesOpenTheirScreensAndBackButtonsReturnHome) {
    start();
    std::string file = make_file("0201_transakcje_ceny.gpkg");
    app->_register_working_file(file, "ok");
    settle();
    auto open_buttons = widgets_with_text("Otwórz →", app->home_screen->tiles_card);
    ASSERT_EQ(open_buttons.size(), 4u);
    // The order is that of the tiles. Pointers are kept instead of copies because the frame names
    // are read after the click, when a screen built on first opening has its name.
    const std::pair<std::string*, const char*> targets[] = {{&app->tool_frame, "Podział i analiza"},
                                                            {&app->xlsx_frame, "Eksport transakcji"},
                                                            {&app->find_frame, "Wyszukiwanie działek"},
                                                            {&app->analysis_frame, "Analiza rynku"}};
    const char* shots[] = {"split", "export", "search_with_file", "analysis_empty"};
    // The analysis screen is built when first shown, not with the window.
    EXPECT_EQ(app->analysis_screen, nullptr);
    for (int i = 0; i < 4; ++i) {
        // Text typed into the file field is replaced by the working file on the way.
        app->selected_path.set("/inny/plik.gpkg");
        // Invoking the button runs its command directly, so the tile need not be scrolled into
        // view.
        tk->call({open_buttons[std::size_t(i)], "invoke"});
        settle();
        EXPECT_TRUE(viewable(*targets[i].first));
        EXPECT_EQ(title(), std::string("MERIDORA | Rejestr Cen Nieruchomości — ") + targets[i].second);
        // Index 2 is the search screen, which is not held to having the working file in the field.
        if (i != 2) {
            EXPECT_EQ(app->selected_path.get(), file);
        }
        screenshot(shots[i]);
        auto back = widgets_with_text("← Powrót", *targets[i].first);
        // Searched under the opened frame only, as the other screens carry a button with the same
        // text.
        ASSERT_EQ(back.size(), 1u);
        tk->call({back[0], "invoke"});
        settle();
        EXPECT_TRUE(viewable(app->home_frame));
        EXPECT_EQ(title(), "MERIDORA | Rejestr Cen Nieruchomości — Rejestr Cen Nieruchomości");
    }
    // With no folder chosen, the search starts in the folder of the working file, which
    // make_file() put in the temporary one.
    EXPECT_EQ(app->find_screen->folder_var.get(), tmp->path().string());
    // A search folder chosen earlier stays.
    app->find_screen->folder_var.set("/wybrany");
    app->open_find_tool();
    EXPECT_EQ(app->find_screen->folder_var.get(), "/wybrany");
}

TEST_F(AppTest, ScreensCarryTheirHeaders) {
    start();
    reach_all_screens();
    // Pairs a frame with its title and the line below it.
    const std::pair<std::string*, std::pair<const char*, const char*>> headers[] = {
        {&app->home_frame,
         {"Podział pliku GPKG z rejestru cen nieruchomości",
          "Wczytaj plik z dysku lub pobierz nową paczkę z Geoportalu, aby rozpocząć analizę."}},
        {&app->tool_frame,
         {"Podział pliku GPKG na grupy nieruchomości",
          "Wybierz plik, ustaw zakres dat i podziel go na trzy grupy nieruchomości."}},
        {&app->xlsx_frame,
         {"Przetwarzanie pliku do XLSX — tabela transakcji",
          "Eksport tworzy trzy arkusze (Niezabudowane, Zabudowane bez lokali, Lokalowe). Każdy wiersz = "
          "jedna "
          "transakcja."}},
        {&app->find_frame,
         {"Znajdź działkę w transakcjach",
          "Przeszukiwanie plików XLSX z kroku 2 — po TERYT działki lub parametrach."}},
    };
    for (const auto& [frame, texts] : headers) {
        // Exactly one match: none would mean a missing text, two a header built twice.
        EXPECT_EQ(widgets_with_text(texts.first, *frame).size(), 1u) << texts.first;
        EXPECT_EQ(widgets_with_text(texts.second, *frame).size(), 1u) << texts.second;
        // Home is where the button leads, so it is the one frame here without it.
        EXPECT_EQ(widgets_with_text("← Powrót", *frame).size(), *frame == app->home_frame ? 0u : 1u);
    }
}

TEST_F(AppTest, TileBorderFollowsThePointer) {
    start();
    app->_register_working_file(make_file("a.gpkg"), "ok");
    settle();
    ASSERT_EQ(app->home_screen->tiles.size(), 4u);
    const std::string& tile = app->home_screen->tiles[0];
    // The event is synthetic and handled before the call returns, so the colour can be read at
    // once without settle().
    tk->call({"event", "generate", tile, "<Enter>"});
    EXPECT_EQ(cget(tile, "-highlightbackground"), style::PRIMARY);
    tk->call({"event", "generate", tile, "<Leave>"});
    EXPECT_EQ(cget(tile, "-highlightbackground"), style::BORDER);
}

TEST_F(AppTest, HomeHeaderScrollsAwayWhileOtherHeadersStay) {
    start();
    // The window's own least height is 700, so the limit is lowered before 600 is asked for; the
    // page must be taller than the window for the wheel to have something to scroll.
    tk->call({"wm", "minsize", ".", 200, 200});
    tk->call({"wm", "geometry", ".", "1360x600"});
    app->_register_working_file(make_file("a.gpkg"), "ok");
    // Registering a file enlarges the window, so the short size is set a second time.
    tk->call({"wm", "geometry", ".", "1360x600"});
    settle();
    auto title_of = [&](const std::string& frame, const char* text) {
        // at(0) throws if the text is not found, which fails the test instead of measuring a wrong
        // widget.
        return widgets_with_text(text, frame).at(0);
    };
    std::string home_title = title_of(app->home_frame, "Podział pliku GPKG z rejestru cen nieruchomości");
    int before = tk->call_int({"winfo", "rooty", home_title});
    // Button 5 is the wheel turned down on X11. It is sent to the title itself, so the header has
    // to pass the wheel on to the page.
    tk->call({"event", "generate", home_title, "<Button-5>"});
    settle();
    // Content scrolled down moves up the screen, so its y becomes smaller.
    EXPECT_LT(tk->call_int({"winfo", "rooty", home_title}), before);

    app->open_splitter_tool();
    settle();
    std::string tool_title = title_of(app->tool_frame, "Podział pliku GPKG na grupy nieruchomości");
    before = tk->call_int({"winfo", "rooty", tool_title});
    tk->call({"event", "generate", tool_title, "<Button-5>"});
    settle();
    // The same wheel event must leave this title on the same pixel, because the header stands
    // outside the scrolled part.
    EXPECT_EQ(tk->call_int({"winfo", "rooty", tool_title}), before);
}

TEST_F(AppTest, TileButtonsStandOnOneLineAtTheBottomOfTheirTiles) {
    start();
    app->_register_working_file(make_file("a.gpkg"), "ok");
    // Narrow and wide windows wrap the descriptions differently; the buttons stay level.
    for (const char* geometry : {"1024x700", "1480x1080"}) {
        tk->call({"wm", "geometry", ".", geometry});
        settle();
        std::vector<int> tops;
        for (const auto& tile : app->home_screen->tiles) {
            auto buttons = widgets_with_text("Otwórz →", tile);
            ASSERT_EQ(buttons.size(), 1u);
            // Screen coordinates, so buttons inside different tiles can be compared directly.
            int top = tk->call_int({"winfo", "rooty", buttons[0]});
            int bottom = top + tk->call_int({"winfo", "height", buttons[0]});
            int tile_bottom =
                tk->call_int({"winfo", "rooty", tile}) + tk->call_int({"winfo", "height", tile});
            EXPECT_EQ(tile_bottom - bottom, 1 + 20) << geometry;  // border and inner padding
            tops.push_back(top);
        }
        // Three comparisons of neighbours are enough to prove all four equal.
        EXPECT_EQ(tops[0], tops[1]) << geometry;
        EXPECT_EQ(tops[1], tops[2]) << geometry;
        EXPECT_EQ(tops[2], tops[3]) << geometry;
    }
}

}  // namespace
}  // namespace meridora::apptest
