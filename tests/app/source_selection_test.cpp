// Unit lists, type-ahead, local file and folder dialogs, and the county download
// under the overlay with a fake downloader.

#include "app_fixture.hpp"

#include "core/folders.hpp"

#include <filesystem>

namespace meridora::apptest {
namespace {

namespace fs = std::filesystem;

// Tests of the home screen, driven through the Tk interpreter: they set the app's Tk variables,
// generate events or call handlers directly, then read back list values, status texts, recorded
// dialogs and the fake downloader's calls. A test with its own unit table has to set the resource
// folder before start(), because start-up is what loads the table.
class SourceTest : public AppTest {
protected:
    // A small unit table whose names show the filter order.
    void use_small_table() {
        // For the text "pol" the order of this table matters: "wielkopolskie" stands first but
        // only contains the text, while "polskie testowe" and "Polna" begin with it. Code 92 has
        // no county in the second list, which gives the case of a voivodeship with an empty county
        // list.
        res = std::make_unique<testkit::TempDir>();
        testkit::write_file(*res / "teryt_powiaty.json", R"({
          "voivodeships": [
            {"code": "30", "name": "wielkopolskie"},
            {"code": "90", "name": "polskie testowe"},
            {"code": "16", "name": "opolskie"},
            {"code": "91", "name": "Polna"},
            {"code": "14", "name": "mazowieckie"},
            {"code": "92", "name": "Łódzkie-bez-powiatów"}
          ],
          "counties": [
            {"code": "3001", "name": "powiat chodzieski", "voiv_code": "30", "voiv_name": "wielkopolskie"},
            {"code": "1465", "name": "powiat Warszawa", "voiv_code": "14", "voiv_name": "mazowieckie"},
            {"code": "3002", "name": "powiat czarnkowsko-trzcianecki", "voiv_code": "30", "voiv_name": "wielkopolskie"},
            {"code": "1601", "name": "powiat brzeski", "voiv_code": "16", "voiv_name": "opolskie"}
          ]})");
        // The whole resource folder is swapped, so the logo has to lie beside the small table.
        fs::copy_file(testkit::source_resources() / "logo_meridora.png", *res / "logo_meridora.png");
        set_resource_dir(res->path());
    }
    // Reads the widget's own -values option, so the tests see what the list really offers and not
    // what the app keeps in its tables.
    std::vector<std::string> values(const std::string& combo) {
        return tk->call_list({combo, "cget", "-values"});
    }
    // Puts the finished text into the linked variable and sends a single KeyRelease, so the
    // handler sees the whole text at once. The keysym does not add a letter; it only tells the
    // handler what kind of key was released.
    void type_into(const std::string& combo, tk::Var& var, const std::string& text, const char* key = "a") {
        // Key events go to Tk's focus window; nothing may run between taking the focus
        // and the key, or another client on the display could take it away again.
        settle();
        tk->call({"focus", "-force", combo});
        var.set(text);
        tk->call({"event", "generate", combo, "<KeyRelease>", "-keysym", key});
    }
    // Closing the list is clean-up between steps, so a Tcl error from it is swallowed and does not
    // end the test.
    void unpost(const std::string& combo) {
        try {
            tk->call({"ttk::combobox::Unpost", combo});
        } catch (const tk::Error&) {
        }
    }
    // Setting the variable from code does not raise <<ComboboxSelected>>, so the event is
    // generated by hand, after the new name is in place for the handler to find.
    void pick_voivodeship(const std::string& name) {
        app->selected_voivodeship.set(name);
        tk->call({"event", "generate", app->home_screen->voivodeship_combo, "<<ComboboxSelected>>"});
    }
    // Kept as a member so the folder outlives the helper that made it; the app is given only its
    // path.
    std::unique_ptr<testkit::TempDir> res;
};

TEST_F(SourceTest, StartUpFillsTheVoivodeshipsInFileOrder) {
    start();
    auto names = values(app->home_screen->voivodeship_combo);
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(names.front(), "dolnośląskie");
    // The file keeps Polish alphabetical order. Sorting by bytes would push "łódzkie" behind
    // "zachodniopomorskie", so this line and the next would both notice it.
    EXPECT_EQ(names[4], "łódzkie");
    EXPECT_EQ(names.back(), "zachodniopomorskie");
    // The counties are loaded at start-up, but none is offered until a voivodeship is picked.
    EXPECT_TRUE(values(app->home_screen->county_combo).empty());
    EXPECT_EQ(app->all_counties.size(), 380u);
    EXPECT_EQ(app->home_status.get(),
              "Lokalna baza województw i powiatów została wczytana. Możesz wybrać powiat i pobrać plik RCN.");
}

TEST_F(SourceTest, MissingUnitTableLeavesEmptyListsAndSaysWhy) {
    res = std::make_unique<testkit::TempDir>();
    set_resource_dir(res->path());
    start();
    // The status joins a general failure, its reason and the full path that was looked for.
    // Start-up itself has to succeed without the table.
    std::string expected = "Nie udało się wczytać lokalnej bazy TERYT: Nie znaleziono lokalnej bazy TERYT: " +
                           path_text(res->path() / "teryt_powiaty.json");
    EXPECT_EQ(app->home_status.get(), expected);
    EXPECT_TRUE(values(app->home_screen->voivodeship_combo).empty());
    EXPECT_TRUE(app->all_counties.empty());
}

TEST_F(SourceTest, TypeAheadOffersPrefixMatchesFirstAndOpensTheList) {
#if defined(_WIN32)
    GTEST_SKIP() << "under Wine the combobox's list stays filtered after a click; not yet told apart from Windows' own Tk";
#endif
    use_small_table();
    start();
    type_into(app->home_screen->voivodeship_combo, app->selected_voivodeship, "pol", "l");
    // Case is ignored and file order is kept inside each group: "polskie testowe" and "Polna"
    // begin with the text, then "wielkopolskie" and "opolskie" merely contain it. "mazowieckie"
    // drops out.
    EXPECT_EQ(values(app->home_screen->voivodeship_combo),
              (std::vector<std::string>{"polskie testowe", "Polna", "wielkopolskie", "opolskie"}));
    // The path of the list's own window is kept, because the no-match step further down checks the
    // same window again.
    std::string popdown = tk->call({"ttk::combobox::PopdownWindow", app->home_screen->voivodeship_combo});
    EXPECT_TRUE(tk->call_bool({"winfo", "ismapped", popdown}));
    screenshot("type_ahead");
    // Each step closes the list, so that a list left open by one step cannot be mistaken for one
    // opened by the next.
    unpost(app->home_screen->voivodeship_combo);

    // Polish capitals match their small letters.
    type_into(app->home_screen->voivodeship_combo, app->selected_voivodeship, "łódz");
    EXPECT_EQ(values(app->home_screen->voivodeship_combo), (std::vector<std::string>{"Łódzkie-bez-powiatów"}));
    unpost(app->home_screen->voivodeship_combo);

    // Navigation keys do not refilter. The key goes straight to the handler: a
    // focus change still queued from the closed list would show every name.
    type_into(app->home_screen->voivodeship_combo, app->selected_voivodeship, "maz");
    ASSERT_EQ(values(app->home_screen->voivodeship_combo), (std::vector<std::string>{"mazowieckie"}));
    // The text changes without a key event. Filtering by "pol" would give four names, so the
    // single name still there after "Down" shows that no filtering ran.
    app->selected_voivodeship.set("pol");
    tk::Event down;
    down.keysym = "Down";
    app->on_voivodeship_typing(down);
    EXPECT_EQ(values(app->home_screen->voivodeship_combo), (std::vector<std::string>{"mazowieckie"}));
    unpost(app->home_screen->voivodeship_combo);
    // Blank text offers everything.
    type_into(app->home_screen->voivodeship_combo, app->selected_voivodeship, "  ");
    EXPECT_EQ(values(app->home_screen->voivodeship_combo).size(), 6u);
    unpost(app->home_screen->voivodeship_combo);

    // No match: empty list and nothing opened.
    type_into(app->home_screen->voivodeship_combo, app->selected_voivodeship, "xyz");
    EXPECT_TRUE(values(app->home_screen->voivodeship_combo).empty());
    EXPECT_FALSE(tk->call_bool({"winfo", "ismapped", popdown}));

    // A click brings the full list back.
    tk->call({"event", "generate", app->home_screen->voivodeship_combo, "<Button-1>", "-x", 5, "-y", 5});
    unpost(app->home_screen->voivodeship_combo);
    EXPECT_EQ(values(app->home_screen->voivodeship_combo).size(), 6u);
}

// Unlike type_into, this test does not set the variable: the text has to reach the field through
// the key presses, even while the open list holds the focus.
TEST_F(SourceTest, EveryTypedLetterStaysInTheFieldWhileTheListIsOpen) {
    use_small_table();
    start();
    settle();
    tk->call({"focus", "-force", app->home_screen->voivodeship_combo});
    settle();
    // Each key goes where a real key would: to the window that has the focus now
    // (after "p" that is the open list).
    auto key = [&](const char* keysym) {
        std::string target = tk->call({"focus"});
        // Tk reports an empty focus when none of the application's windows has it, and an event
        // needs a target, so the field is used then.
        if (target.empty()) target = app->home_screen->voivodeship_combo;
        // Queued at the tail, the press and the release are handled in order behind events already
        // waiting, as real keys would be.
        tk->call({"event", "generate", target, "<KeyPress>", "-keysym", keysym, "-when", "tail"});
        tk->call({"event", "generate", target, "<KeyRelease>", "-keysym", keysym, "-when", "tail"});
        settle();
    };
    key("p");
    std::string popdown = tk->call({"ttk::combobox::PopdownWindow", app->home_screen->voivodeship_combo});
    EXPECT_TRUE(tk->call_bool({"winfo", "ismapped", popdown}));
    key("o");
    key("l");
    EXPECT_EQ(app->selected_voivodeship.get(), "pol");
    EXPECT_EQ(values(app->home_screen->voivodeship_combo),
              (std::vector<std::string>{"polskie testowe", "Polna", "wielkopolskie", "opolskie"}));
    EXPECT_TRUE(tk->call_bool({"winfo", "ismapped", popdown}));
    // With the list open, BackSpace must still edit the field: "pol" becomes "po".
    key("BackSpace");
    EXPECT_EQ(app->selected_voivodeship.get(), "po");
    // Nothing matches: the list closes and typing goes on in the field.
    key("x");
    EXPECT_EQ(app->selected_voivodeship.get(), "pox");
    EXPECT_FALSE(tk->call_bool({"winfo", "ismapped", popdown}));
    // The target is looked up again for this key, so "poxy" also shows that typing still works
    // after the list has closed.
    key("y");
    EXPECT_EQ(app->selected_voivodeship.get(), "poxy");
    unpost(app->home_screen->voivodeship_combo);
}

TEST_F(SourceTest, PickingAVoivodeshipListsItsCountiesWithTheFirstPreselected) {
    use_small_table();
    start();
    // Leftover text that the pick has to overwrite with the first county.
    app->selected_county.set("stary tekst");
    pick_voivodeship("wielkopolskie");
    // Codes 3001 and 3002 belong to voivodeship 30 and come in file order, although the Warszawa
    // entry stands between them in the table.
    EXPECT_EQ(values(app->home_screen->county_combo),
              (std::vector<std::string>{"powiat chodzieski", "powiat czarnkowsko-trzcianecki"}));
    EXPECT_EQ(app->selected_county.get(), "powiat chodzieski");
    EXPECT_EQ(app->home_status.get(), "Lista powiatów jest gotowa. Wybierz folder i pobierz plik.");

    // The county field filters as the voivodeship field does: two names shrink to the one that
    // contains the text.
    type_into(app->home_screen->county_combo, app->selected_county, "czarn");
    EXPECT_EQ(values(app->home_screen->county_combo), (std::vector<std::string>{"powiat czarnkowsko-trzcianecki"}));
    unpost(app->home_screen->county_combo);

    // Without counties, both the list and the chosen name must be emptied, or a county of the
    // previous voivodeship would stay selected.
    pick_voivodeship("Łódzkie-bez-powiatów");
    EXPECT_TRUE(values(app->home_screen->county_combo).empty());
    EXPECT_EQ(app->selected_county.get(), "");
    EXPECT_EQ(app->home_status.get(), "Dla wybranego województwa nie znaleziono powiatów w lokalnej bazie.");

    // A typed but not picked name does nothing.
    app->selected_voivodeship.set("nieznane");
    app->on_voivodeship_change();
    EXPECT_TRUE(values(app->home_screen->county_combo).empty());
}

// The code is the first run of exactly four digits with no digit, letter or underscore touching
// it. In "x 123 4567 8901" the first run is too short, so 4567 wins; in "ß1465 2001" the first run
// touches a letter, so 2001 does. A no-break space separates like an ordinary one.
TEST(CountyCode, OnlyAFreeStandingGroupOfFourDigitsCounts) {
    const std::pair<const char*, const char*> cases[] = {
        {"1465", "1465"},
        {"(0201)", "0201"},
        {"powiat 0201 nowy", "0201"},
        {"12345", ""},
        {"a0201", ""},
        {"0201_x", ""},
        {"x 123 4567 8901", "4567"},
        {"", ""},
        {"ó0201", ""},
        {"kod:0201.", "0201"},
        // Letters and signs beyond ASCII are told apart by code point.
        {"powiat Warszawa —1465", "1465"},
        {"1465— Warszawa", "1465"},
        {"„0201”", "0201"},
        {"0201ą", ""},
        {"Ł0201", ""},
        {"ß1465 2001", "2001"},
        {"1465\u00a0m", "1465"},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(app::MeridoraApp::_extract_county_code(text), code) << text;
}

TEST_F(SourceTest, FileAndFolderDialogsFillTheFieldsOnly) {
    start();
    // Answers are queued beforehand and used by the next dialog of that kind.
    dialogs->open_answers.push_back("/dane/0201_transakcje_ceny.gpkg");
    press("📂 Wybierz plik");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "open");
    EXPECT_EQ(dialogs->shown[0].title, "Wybierz plik GPKG");
    EXPECT_EQ(dialogs->shown[0].text, "*.gpkg *.*");
    EXPECT_EQ(app->selected_path.get(), "/dane/0201_transakcje_ceny.gpkg");
    EXPECT_EQ(app->home_status.get(), "Plik został wskazany. Możesz ustawić go jako plik roboczy.");
    // Choosing a file only fills the path field. The working file stays unset and the tiles hidden
    // until the file is registered.
    EXPECT_EQ(app->working_gpkg_path, "");
    EXPECT_FALSE(app->home_screen->tiles_visible);

    // No answer is queued now, so the dialog counts as cancelled and the earlier path must
    // survive.
    press("📂 Wybierz plik");  // cancelled
    EXPECT_EQ(app->selected_path.get(), "/dane/0201_transakcje_ceny.gpkg");

    dialogs->folder_answers.push_back("/dane/pobrane");
    press("📁 Wybierz folder");
    EXPECT_EQ(dialogs->shown.back().title, "Wybierz folder pobrania i rozpakowania");
    EXPECT_EQ(app->download_folder.get(), "/dane/pobrane");
}

TEST_F(SourceTest, DownloadRunsUnderTheOverlayAndRegistersTheFile) {
    start();
    // Two times 1048576 bytes, which the pill further down shows as 2.00 MB.
    std::string package = make_file("0201_transakcje_ceny.gpkg", 2 * 1048576);
    downloader->answer_path = package;
    // The fake downloader waits until release(), which gives the test time to look at the overlay
    // while the download is under way.
    downloader->hold = true;
    pick_voivodeship("dolnośląskie");
    EXPECT_EQ(app->selected_county.get(), "powiat bolesławiecki");
    // The spaces around the folder must be gone by the time the downloader is called.
    app->download_folder.set(" " + tmp->path().string() + " ");
    press("⬇  Pobierz i rozpakuj plik RCN");

    ASSERT_TRUE(app->download_overlay);
    // The window path is copied because it is still needed after the overlay has closed.
    std::string overlay = app->download_overlay->window;
    EXPECT_EQ(app->home_status.get(), "Trwa pobieranie i rozpakowanie pliku RCN z Geoportalu...");
    // The grab keeps input on the overlay while the download runs; it must be released at the end.
    EXPECT_EQ(tk->call({"grab", "current"}), overlay);
    EXPECT_EQ(tk->call({"wm", "title", overlay}), "Pobieranie pliku RCN");
    // The downloader is not called within the button press itself, so events are pumped until the
    // call is recorded.
    ASSERT_TRUE(pump([&] { return downloader->calls().size() == 1; }));
    EXPECT_EQ(downloader->calls()[0], (std::pair<std::string, std::string>{"0201", tmp->path().string()}));
    screenshot("download_overlay");

    downloader->release();
    ASSERT_TRUE(pump([&] { return app->working_gpkg_path == package; }));
    EXPECT_FALSE(tk->exists(overlay));
    EXPECT_EQ(tk->call({"grab", "current"}), "");
    EXPECT_EQ(app->selected_path.get(), package);
    EXPECT_EQ(app->home_status.get(), "Pobrano i rozpakowano plik dla powiatu: powiat bolesławiecki");
    EXPECT_EQ(tk->get_var(app->_wfpills[0].sub_var), "2.00 MB");
    EXPECT_TRUE(app->home_screen->tiles_visible);
    // Success is told by the status line alone, without a message box.
    EXPECT_TRUE(dialogs->shown.empty());
}

// No voivodeship is picked, so the code comes from the typed text and the status falls back to
// "TERYT 1465" in place of a county name.
TEST_F(SourceTest, TypedCodeDownloadsAndIsReportedAsTeryt) {
    start();
    downloader->answer_path = make_file("1465_transakcje_ceny.gpkg");
    app->selected_county.set("Warszawa [1465]");
    app->download_folder.set(tmp->path().string());
    app->download_selected_county();
    ASSERT_TRUE(pump([&] { return !app->working_gpkg_path.empty(); }));
    EXPECT_EQ(downloader->calls().at(0).first, "1465");
    EXPECT_EQ(app->home_status.get(), "Pobrano i rozpakowano plik dla powiatu: TERYT 1465");
}

TEST_F(SourceTest, ACodeBesideADashIsFoundByTheDownloadButton) {
    start();
    downloader->answer_path = make_file("1465_transakcje_ceny.gpkg");
    app->selected_county.set("mazowieckie —1465");
    app->download_folder.set(tmp->path().string());
    // Goes through the button's command, so the code search is tested with the wiring a click
    // uses.
    tk->call({app->home_screen->download_button, "invoke"});
    ASSERT_TRUE(pump([&] { return !app->working_gpkg_path.empty(); }));
    EXPECT_EQ(downloader->calls().at(0).first, "1465");
}

TEST_F(SourceTest, FailedDownloadKeepsThePreviousWorkingFile) {
    start();
    std::string previous = make_file("poprzedni.gpkg");
    // Registered first, so that the failed download has a working file it could wrongly replace.
    app->_register_working_file(previous, "ok");
    downloader->error_text = "Serwer odpowiedział kodem 404.";
    app->selected_county.set("0201");
    app->download_folder.set(tmp->path().string());
    app->download_selected_county();
    ASSERT_TRUE(pump([&] { return !dialogs->shown.empty(); }));
    EXPECT_EQ(dialogs->shown[0].kind, "message:error");
    EXPECT_EQ(dialogs->shown[0].title, "Błąd pobierania");
    EXPECT_EQ(dialogs->shown[0].text, "Serwer odpowiedział kodem 404.");
    EXPECT_EQ(app->home_status.get(), "Nie udało się pobrać pliku z Geoportalu.");
    EXPECT_EQ(app->working_gpkg_path, previous);
    EXPECT_EQ(tk->call({"grab", "current"}), "");
    EXPECT_FALSE(app->download_overlay);
}

TEST_F(SourceTest, DownloadNeedsACountyAndAFolder) {
    start();
    app->download_folder.set(tmp->path().string());
    // Five digits are not a county code, so this is refused for the county; the next attempt has a
    // good code but a blank folder.
    app->selected_county.set("powiat nieznany 12345");
    app->download_selected_county();
    app->selected_county.set("powiat bolesławiecki 0201");
    app->download_folder.set("   ");
    app->download_selected_county();
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].kind, "message:warning");
    EXPECT_EQ(dialogs->shown[0].title, "Brak powiatu");
    EXPECT_EQ(dialogs->shown[0].text, "Wybierz powiat z rozwijanej listy.");
    EXPECT_EQ(dialogs->shown[1].title, "Brak folderu");
    EXPECT_EQ(dialogs->shown[1].text, "Wskaż folder, do którego plik ma zostać pobrany i rozpakowany.");
    EXPECT_FALSE(app->download_overlay);
    // The condition stays false, so the pump runs to its limit and gives a wrongly started
    // download the chance to show up before the check.
    tk->pump_until([] { return false; }, 5, 1);
    EXPECT_TRUE(downloader->calls().empty());
}

}  // namespace
}  // namespace meridora::apptest
