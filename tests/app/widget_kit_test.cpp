// The style sheet and the widget factories.

#include "reports/palette.hpp"
#include "app_fixture.hpp"

#include <algorithm>

namespace meridora::apptest {
namespace {

// Checks the look of the application by asking Tk for it and comparing the answers with the
// palette constants. Each test calls start() first, as the interpreter and the application are
// used only after it. Style rules are read with ttk::style lookup, which needs no widget, while
// options of real widgets are read with cget. The factories for alerts, buttons, cards and section
// labels return widget paths, so their products can be examined without being packed.
TEST_F(AppTest, StyleSheetIsRegisteredOnClam) {
    start();
    EXPECT_EQ(tk->call({"ttk::style", "theme", "use"}), "clam");
    auto lookup = [&](const char* style, const char* option, const char* state = nullptr) {
        tk::Args words{"ttk::style", "lookup", style, option};
        if (state) words.push_back(state);
        return tk->call(words);
    };
    EXPECT_EQ(lookup("TNotebook.Tab", "-foreground", "selected"), style::PRIMARY);
    EXPECT_EQ(lookup("TNotebook.Tab", "-foreground", "!selected"), style::TEXT_2);
    EXPECT_EQ(lookup("TNotebook.Tab", "-background", "selected"), style::BG);
    EXPECT_EQ(lookup("TEntry", "-bordercolor", "focus"), style::PRIMARY);
    EXPECT_EQ(lookup("TEntry", "-bordercolor"), style::BORDER);
    EXPECT_EQ(lookup("TCombobox", "-selectbackground", "focus"), style::PRIMARY_50);
    EXPECT_EQ(lookup("Treeview", "-background", "selected"), style::PRIMARY_50);
    EXPECT_EQ(lookup("Primary.TButton", "-background", "active"), style::PRIMARY_HOVER);
    EXPECT_EQ(lookup("Vertical.TScrollbar", "-arrowcolor"), style::TEXT_3);
    EXPECT_EQ(lookup("Card.TFrame", "-background"), style::SURFACE);
    EXPECT_EQ(lookup("Header.TLabel", "-font"), "{Segoe UI} 18 bold");
}

TEST_F(AppTest, ScrollbarThumbsShowOnTheTroughAndDarkenUnderThePointer) {
    start();
    std::string sb;
    // The scrollbar is a sibling of the canvas, so it is found by class among the children of the
    // canvas's parent.
    for (const auto& c :
         tk->call_list({"winfo", "children", tk->call({"winfo", "parent", app->home_screen->canvas})}))
        if (tk->call({"winfo", "class", c}) == "TScrollbar") sb = c;
    ASSERT_FALSE(sb.empty());
    // Asks the style what it would draw in a given state, whatever state the real scrollbar is in.
    // "!hover" means the hover flag is clear.
    auto colour = [&](const std::string& state) {
        return tk->call({"ttk::style", "lookup", "Vertical.TScrollbar", "-background", state});
    };
    EXPECT_EQ(tk->call({"ttk::style", "lookup", "Vertical.TScrollbar", "-troughcolor"}), style::BG);
    EXPECT_EQ(colour("!hover"), style::BORDER);
    // The pointer over the scrollbar puts it in the hover state, whose thumb is dark.
    settle();
    // The event stands in for a real pointer movement, with coordinates inside the scrollbar. The
    // widget's state is checked as well as the style, since a hover colour would be useless if the
    // widget never entered that state.
    tk->call({"event", "generate", sb, "<Enter>", "-x", 4, "-y", 20});
    settle();
    // Lists only the flags that are set, so leaving the scrollbar must make "hover" disappear from
    // it.
    auto state = tk->call_list({sb, "state"});
    EXPECT_NE(std::find(state.begin(), state.end(), "hover"), state.end());
    EXPECT_EQ(colour("hover"), style::TEXT_3);
    EXPECT_EQ(colour("active"), style::TEXT_3);
    tk->call({"event", "generate", sb, "<Leave>"});
    settle();
    state = tk->call_list({sb, "state"});
    EXPECT_EQ(std::find(state.begin(), state.end(), "hover"), state.end());
}

TEST_F(AppTest, TypedTextInFieldsIsInTheWindowsFont) {
    start();
    // The family name contains a space, so it stands in braces to stay one element of the Tcl
    // list.
    const std::string ui = "{Segoe UI} 10";
    for (const auto& field : {app->home_screen->file_entry, app->home_screen->folder_entry, app->home_screen->voivodeship_combo, app->home_screen->county_combo})
        EXPECT_EQ(cget(field, "-font"), ui) << field;
    // A field made later (the split screen's month range) gets it too, and typing keeps it.
    for (const auto& e : widgets_with_text("", app->tool_frame)) {
        // Labels, buttons and comboboxes have other classes, so only plain entry fields go on to
        // the check.
        if (tk->call({"winfo", "class", e}) != "TEntry") continue;
        EXPECT_EQ(cget(e, "-font"), ui) << e;
    }
    settle();
    // Key events go to the window that has the focus, so the field must take it before the key is
    // generated.
    tk->call({"focus", "-force", app->home_screen->file_entry});
    tk->call({"event", "generate", app->home_screen->file_entry, "<KeyPress>", "-keysym", "a"});
    // The field is tied to selected_path, so the typed letter shows up there without any further
    // step.
    EXPECT_EQ(app->selected_path.get(), "a");
    EXPECT_EQ(cget(app->home_screen->file_entry, "-font"), ui);
}

TEST_F(AppTest, MacFontsAreSfProText) {
    // Set before start(), because the styles and widgets made there depend on the platform.
    platform = app::Platform::macos;
    start();
    EXPECT_EQ(tk->call({"ttk::style", "lookup", "Body.TLabel", "-font"}), "{SF Pro Text} 10");
    // Only the text family changes with the platform; the icons keep their emoji font.
    EXPECT_EQ(tk->call({app->_wfpills[0].icon, "cget", "-font"}), "{Segoe UI Emoji} 14");
}

TEST_F(AppTest, AlertKindsChooseTheirColoursAndUnknownKindsLookLikeInfo) {
    start();
    struct Case {
        const char* kind;
        const char* fill;
        const char* border;
        const char* text;
    } cases[] = {
        {"success", style::ACCENT_GREEN_50, style::ACCENT_GREEN_BORDER, style::ACCENT_GREEN_TEXT},
        {"warning", style::ACCENT_AMBER_50, style::ACCENT_AMBER_BORDER, style::ACCENT_AMBER_TEXT},
        {"danger", style::DANGER_50, style::DANGER_BORDER, style::DANGER_TEXT},
        {"info", style::PRIMARY_50, "#C7CCFB", style::PRIMARY_HOVER},
        {"cokolwiek", style::PRIMARY_50, "#C7CCFB", style::PRIMARY_HOVER},
    };
    for (const auto& c : cases) {
        // The fill and the border belong to the wrapping frame and the text colour to the label
        // inside. The border is the frame's highlight ring, so its colour is read from
        // -highlightbackground.
        auto [wrap, label] = app->_alert(app->home_screen->content, "Tekst", c.kind);
        EXPECT_EQ(cget(wrap, "-background"), c.fill) << c.kind;
        EXPECT_EQ(cget(wrap, "-highlightbackground"), c.border) << c.kind;
        EXPECT_EQ(cget(label, "-foreground"), c.text) << c.kind;
        EXPECT_EQ(cget(label, "-wraplength"), "900");
    }
}

TEST_F(AppTest, AlertsFollowTheirVariableButPlainTextStays) {
    start();
    tk::Var v(*tk, "meridora_alert_test", "pierwszy");
    // Passing the variable itself ties the label to it, while passing v.get() hands over the text
    // of that moment. After the set, the first label reads "drugi" and the second still
    // "pierwszy".
    auto [wrap1, bound] = app->_alert(app->home_screen->content, v);
    auto [wrap2, plain] = app->_alert(app->home_screen->content, v.get());
    v.set("drugi");
    EXPECT_EQ(cget(bound, "-text"), "drugi");
    EXPECT_EQ(cget(plain, "-text"), "pierwszy");
    // The home alert shows home_status.
    EXPECT_EQ(tk->call({tk->call_list({"winfo", "children", app->home_screen->alert_wrap}).at(0), "cget",
                        "-textvariable"}),
              app->home_status.name());
}

TEST_F(AppTest, PlainButtonsIgnoreSizeOptionsAndUseTheirColours) {
    start();
    std::string a = app->_btn_primary(app->home_screen->content, "Przycisk", [] {}, {"-width", 240, "-height", 32});
    std::string b = app->_btn_primary(app->home_screen->content, "Przycisk", [] {});
    // The requested size is what the button asks for by its own content, so it can be compared
    // without packing. Equal sizes show that 240 and 32 had no effect; had they been handed to Tk,
    // they would count characters and text lines.
    EXPECT_EQ(tk->call_int({"winfo", "reqwidth", a}), tk->call_int({"winfo", "reqwidth", b}));
    EXPECT_EQ(tk->call_int({"winfo", "reqheight", a}), tk->call_int({"winfo", "reqheight", b}));
    EXPECT_EQ(cget(a, "-background"), style::PRIMARY);
    // cget gives back the colour as it was configured, so this is the word and not a hex value.
    EXPECT_EQ(cget(a, "-foreground"), "white");
    EXPECT_EQ(cget(a, "-activebackground"), style::PRIMARY_HOVER);
    EXPECT_EQ(cget(a, "-cursor"), "hand2");
    std::string g = app->_btn_ghost(app->home_screen->content, "Duch", [] {});
    // The outline of a ghost button is a highlight ring one pixel wide, whose colour is checked
    // next.
    EXPECT_EQ(cget(g, "-highlightthickness"), "1");
    EXPECT_EQ(cget(g, "-highlightbackground"), style::BORDER_STRONG);
    EXPECT_EQ(cget(g, "-padx"), "14");
    int pressed = 0;
    std::string s = app->_btn_subtle(app->home_screen->content, "Cicho", [&] { ++pressed; });
    EXPECT_EQ(cget(s, "-foreground"), style::TEXT_2);
    EXPECT_EQ(cget(s, "-font"), "{Segoe UI} 9");
    // invoke runs the button's command before it returns, so the counter can be read at once.
    tk->call({s, "invoke"});
    EXPECT_EQ(pressed, 1);
}

TEST_F(AppTest, CardsAndSectionLabels) {
    start();
    // The card is two nested frames: the outer one carries the fill and border, the inner one the
    // padding of 22. Content belongs in the inner frame.
    auto [outer, inner] = app->_card(app->home_screen->content, 22, style::FEATURED_BG, style::BORDER_STRONG);
    EXPECT_EQ(cget(outer, "-background"), style::FEATURED_BG);
    EXPECT_EQ(cget(outer, "-highlightbackground"), style::BORDER_STRONG);
    EXPECT_EQ(cget(inner, "-padx"), "22");
    EXPECT_EQ(tk->call({"winfo", "parent", inner}), outer);
    std::string row = app->_section_label(app->home_screen->content, "3", "Tytuł sekcji");
    auto kids = tk->call_list({"winfo", "children", row});
    // Stops the test here if a child is missing, as the lines below index both. The number badge
    // is made first and the title second, which is the order winfo children gives.
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(cget(kids[0], "-text"), "3");
    EXPECT_EQ(cget(kids[0], "-background"), style::PRIMARY_50);
    EXPECT_EQ(cget(kids[0], "-foreground"), style::PRIMARY);
    EXPECT_EQ(cget(kids[1], "-text"), "Tytuł sekcji");
}

}  // namespace
}  // namespace meridora::apptest
