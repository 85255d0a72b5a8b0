// The home screen, the action tiles, the frames of the other screens and switching.

#include "app/home_screen.hpp"

#include "app/meridora_app.hpp"
#include "core/folders.hpp"
#include "reports/palette.hpp"

#include <filesystem>

namespace meridora::app {

using namespace style;
using tk::Obj;

// The canvas comes first because build_content puts its widgets in the frame that build_canvas
// creates inside it. The bindings and buttons made on the way capture this, so the object has to
// stay at its address for as long as they can fire.
HomeScreen::HomeScreen(MeridoraApp& app, const std::string& screen_frame)
    : frame(screen_frame), app_(app), tk_(app.tk()) {
    build_canvas();
    build_content();
}

void HomeScreen::build_canvas() {
    // The scrollbar's path is taken before the scrollbar exists: the canvas names it in
    // -yscrollcommand, and the scrollbar in turn names the canvas in -command, so one of the two
    // paths must be known ahead.
    std::string sb = tk_.child_path(frame);
    canvas = tk_.widget(
        "canvas", frame,
        {"-background", BG, "-highlightthickness", 0, "-bd", 0, "-yscrollcommand", Obj::list({sb, "set"})});
    tk_.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", Obj::list({canvas, "yview"})});
    // Tk's packer hands out space in packing order. With the scrollbar packed before the canvas, a
    // narrow window takes width from the canvas and the scrollbar stays visible.
    tk_.call({"pack", sb, "-side", "right", "-fill", "y"});
    tk_.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
    content = tk_.widget("frame", canvas, {"-background", BG});
    // The content frame scrolls only as a window item of the canvas; packing it there would fix it
    // in place. The item's id is kept because the width handler below needs it.
    win_id_ = tk_.call({canvas, "create", "window", 0, 0, "-window", content, "-anchor", "nw"});
    // Any change in the content's size, such as the tiles card being added or a text wrapping onto
    // more lines, moves the end of the scroll region with it.
    tk_.bind(content, "<Configure>", [this](const tk::Event&) {
        tk_.call({canvas, "configure", "-scrollregion", tk_.call_obj({canvas, "bbox", "all"})});
        return tk::Flow::proceed;
    });
    // A window item does not follow its canvas by itself, so its width is set on each resize. The
    // height is left to the content: a narrower canvas can make the texts wrap, the content grows
    // taller, and the handler above then extends the scroll region.
    tk_.bind(canvas, "<Configure>", [this](const tk::Event&) {
        tk_.call({canvas, "itemconfigure", win_id_, "-width", tk_.call_int({"winfo", "width", canvas})});
        return tk::Flow::proceed;
    });

    // The wheel over the whole home screen scrolls the home canvas.
    app_.route_wheel(frame, canvas);
}

// Stacks the two cards in one column, then attaches the combobox events once both comboboxes
// exist. The entries and comboboxes are tied to Tk variables owned by the app, so the app's
// handlers read and change the fields through those variables rather than through the widgets.
void HomeScreen::build_content() {
    WidgetKit& kit = app_.kit();
    app_.page_header(content, "Podział pliku GPKG z rejestru cen nieruchomości",
                     "Wczytaj plik z dysku lub pobierz nową paczkę z Geoportalu, aby rozpocząć analizę.");

    std::string column = tk_.widget("frame", content, {"-background", BG});
    tk_.call({"pack", column, "-fill", "x", "-padx", 24, "-pady", gap(20, 4)});
    // Only creates the label; the caller packs it, since some captions stand in a card and others
    // in a grid cell.
    auto caption = [&](const std::string& parent, const std::string& text) {
        std::string l = tk_.widget("label", parent,
                                   {"-text", text, "-font", kit.font(9, true), "-foreground", TEXT_2,
                                    "-background", SURFACE, "-anchor", "w", "-padx", 0});
        return l;
    };

    // Card 1: a file from disk.
    auto [card1, c1] = kit.card(column, 24);
    tk_.call({"pack", card1, "-fill", "x", "-pady", gap(0, 14)});
    tk_.call({"pack", kit.section_label(c1, "1", "Wczytaj plik GPKG z dysku"), "-anchor", "w", "-pady",
              gap(0, 4)});
    std::string d1 = tk_.widget(
        "label", c1,
        {"-text", "Wybierz plik .gpkg pobrany ręcznie z Geoportalu lub z innej lokalizacji.", "-font",
         kit.font(9), "-foreground", TEXT_2, "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", d1, "-anchor", "w", "-pady", gap(0, 14)});
    tk_.call({"pack", caption(c1, "Plik GPKG"), "-anchor", "w"});
    std::string row1 = tk_.widget("frame", c1, {"-background", SURFACE});
    tk_.call({"pack", row1, "-fill", "x", "-pady", gap(6, 12)});
    std::string browse =
        kit.btn_ghost(row1, "📂 Wybierz plik", [this] { app_.browse_local_file(); }, {"-width", 130});
    // Packed before the entry, so the button keeps its requested width and the expanding entry
    // gets what is left of the row.
    tk_.call({"pack", browse, "-side", "right", "-padx", gap(8, 0)});
    // The field shares selected_path with the tool screens. The open_ methods for the split,
    // export and analysis screens overwrite it with the working file, so a path typed here but not
    // set as the working file is gone after one of them opens.
    file_entry = tk_.widget("ttk::entry", row1, {"-textvariable", app_.selected_path.name()});
    tk_.call({"pack", file_entry, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 4});
    alert_wrap = kit.alert(c1, app_.home_status, "info").first;
    tk_.call({"pack", alert_wrap, "-fill", "x", "-pady", gap(0, 14)});
    std::string row1b = tk_.widget("frame", c1, {"-background", SURFACE});
    tk_.call({"pack", row1b, "-fill", "x"});
    use_file_button = kit.btn_primary(row1b, "✓ Ustaw jako plik roboczy", [this] { app_.use_local_file(); },
                                      {"-width", 200});
    tk_.call({"pack", use_file_button, "-side", "right"});

    // Card 2: download from the geoportal.
    auto [card2, c2] = kit.card(column, 24);
    tk_.call({"pack", card2, "-fill", "x", "-pady", gap(0, 14)});
    tk_.call({"pack", kit.section_label(c2, "2", "Pobierz plik RCN z Geoportalu"), "-anchor", "w", "-pady",
              gap(0, 4)});
    std::string d2 = tk_.widget(
        "label", c2,
        {"-text",
         "Wybierz województwo, powiat i folder docelowy — aplikacja sama pobierze i rozpakuje plik. W tym "
         "samym "
         "folderze zostaną zapisane również podzielone pliki GPKG oraz wszystkie eksporty XLSX/CSV/PDF.",
         "-font", kit.font(9), "-foreground", TEXT_2, "-background", SURFACE, "-justify", "left",
         "-wraplength", 1050, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", d2, "-anchor", "w", "-pady", gap(0, 16)});
    // 2 * 24 is the card's padding on both sides, the same 24 that was passed to kit.card. The
    // -wraplength of 1050 above is only the starting value.
    wrap_to_width(tk_, c2, {d2}, 2 * 24);
    std::string cols = tk_.widget("frame", c2, {"-background", SURFACE});
    tk_.call({"pack", cols, "-fill", "x", "-pady", gap(0, 12)});
    // Equal weights in one -uniform group keep the two columns equally wide whatever their
    // contents ask for: 1000 pixels give 500 each. Both columns need the same group name.
    tk_.call({"grid", "columnconfigure", cols, 0, "-weight", 1, "-uniform", "voivcounty"});
    tk_.call({"grid", "columnconfigure", cols, 1, "-weight", 1, "-uniform", "voivcounty"});
    std::string left = tk_.widget("frame", cols, {"-background", SURFACE});
    std::string right = tk_.widget("frame", cols, {"-background", SURFACE});
    tk_.call({"grid", left, "-row", 0, "-column", 0, "-sticky", "ew", "-padx", gap(0, 12)});
    tk_.call({"grid", right, "-row", 0, "-column", 1, "-sticky", "ew", "-padx", gap(12, 0)});
    tk_.call({"pack", caption(left, "Województwo"), "-anchor", "w"});
    // The state is "normal" and not "readonly" because the user filters the list by typing into
    // the field.
    voivodeship_combo = tk_.widget("ttk::combobox", left,
                                   {"-textvariable", app_.selected_voivodeship.name(), "-state", "normal"});
    tk_.call({"pack", voivodeship_combo, "-fill", "x", "-pady", gap(6, 0), "-ipady", 4});
    tk_.call({"pack", caption(right, "Powiat"), "-anchor", "w"});
    county_combo = tk_.widget("ttk::combobox", right,
                              {"-textvariable", app_.selected_county.name(), "-state", "normal"});
    tk_.call({"pack", county_combo, "-fill", "x", "-pady", gap(6, 0), "-ipady", 4});
    tk_.call({"pack", caption(c2, "Folder docelowy (pobranie i zapis wyników)"), "-anchor", "w"});
    std::string row2 = tk_.widget("frame", c2, {"-background", SURFACE});
    tk_.call({"pack", row2, "-fill", "x", "-pady", gap(6, 16)});
    std::string browse_dir =
        kit.btn_ghost(row2, "📁 Wybierz folder", [this] { app_.browse_download_folder(); }, {"-width", 140});
    tk_.call({"pack", browse_dir, "-side", "right", "-padx", gap(8, 0)});
    folder_entry = tk_.widget("ttk::entry", row2, {"-textvariable", app_.download_folder.name()});
    tk_.call({"pack", folder_entry, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 4});
    std::string row2b = tk_.widget("frame", c2, {"-background", SURFACE});
    tk_.call({"pack", row2b, "-fill", "x"});
    download_button = kit.btn_primary(row2b, "⬇  Pobierz i rozpakuj plik RCN",
                                      [this] { app_.download_selected_county(); }, {"-width", 240});
    tk_.call({"pack", download_button, "-side", "right"});

    // Combobox events.
    auto on = [this](const std::string& w, const char* seq, std::function<void(const tk::Event&)> fn) {
        // The handlers return nothing, so this wrapper answers proceed for them. Tk's own combobox
        // bindings must still run after ours, or a click would no longer open the list.
        tk_.bind(w, seq, [fn = std::move(fn)](const tk::Event& e) {
            fn(e);
            return tk::Flow::proceed;
        });
    };
    // Only the voivodeship reacts to a choice from the list; a chosen county just lands in its
    // variable.
    on(voivodeship_combo, "<<ComboboxSelected>>", [this](const tk::Event&) { app_.on_voivodeship_change(); });
    // KeyRelease and not KeyPress: by then the typed letter is already in the field, so the
    // handler sees the new text.
    on(voivodeship_combo, "<KeyRelease>", [this](const tk::Event& e) { app_.on_voivodeship_typing(e); });
    // Bindings on a widget run before those of its class, so the handler is done before Tk's class
    // binding opens the list on the same click.
    on(voivodeship_combo, "<Button-1>", [this](const tk::Event&) { app_.show_all_voivodeships(); });
    on(voivodeship_combo, "<FocusIn>", [this](const tk::Event&) { app_.show_all_voivodeships(); });
    on(county_combo, "<KeyRelease>", [this](const tk::Event& e) { app_.on_county_typing(e); });
    on(county_combo, "<Button-1>", [this](const tk::Event&) { app_.show_all_counties(); });
    on(county_combo, "<FocusIn>", [this](const tk::Event&) { app_.show_all_counties(); });
    // The same handlers as for KeyRelease above, so typing filters alike whether the list is open
    // or closed.
    keep_typing_in_field(voivodeship_combo, [this](const tk::Event& e) { app_.on_voivodeship_typing(e); });
    keep_typing_in_field(county_combo, [this](const tk::Event& e) { app_.on_county_typing(e); });

    // Kept for build_action_tiles, which adds its card to this column later, below the two cards
    // made here.
    tiles_column_ = column;
    tiles_visible = false;
    app_.route_wheel(content, canvas);
}

// The action tiles appear with the first working file, so they are built then.
void HomeScreen::build_action_tiles() {
    // Fills tiles_card but does not pack it; show_action_tiles does that. A non-empty tiles_card
    // is also the mark that the tiles exist, which keeps them from being built twice.
    WidgetKit& kit = app_.kit();
    auto [tcard, tc] = kit.card(tiles_column_, 24);
    tiles_card = tcard;
    std::string heading =
        tk_.widget("label", tc,
                   {"-text", "Co chcesz zrobić?", "-font", kit.font(13, true), "-foreground", TEXT,
                    "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", heading, "-anchor", "w", "-pady", gap(0, 4)});
    std::string tdesc =
        tk_.widget("label", tc,
                   {"-text", "Wybierz akcję — aplikacja przeprowadzi Cię przez kolejny krok.", "-font",
                    kit.font(9), "-foreground", TEXT_2, "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", tdesc, "-anchor", "w", "-pady", gap(0, 16)});
    std::string trow = tk_.widget("frame", tc, {"-background", SURFACE});
    tk_.call({"pack", trow, "-fill", "x"});
    struct TileDef {
        const char* icon;
        const char* title;
        const char* description;
        std::function<void()> action;
    };
    // The loop below runs over exactly four entries. Another tile needs the loop's bound and the i
    // < 3 test for the last gap changed together with this table.
    TileDef defs[] = {
        {"⇄", "Podział pliku GPKG",
         "Podziel plik na 3 grupy: niezabudowane, zabudowane bez lokali, lokalowe. Generuje 3 osobne pliki "
         ".gpkg "
         "oraz statystyki.",
         [this] { app_.open_splitter_tool(); }},
        {"↓", "Eksport transakcji do XLSX",
         "Pełna tabela transakcji z podziałem na grupy w jednym arkuszu XLSX (układ kolumn zgodny z "
         "arkuszami "
         "poprzedniej wersji programu).",
         [this] { app_.open_xlsx_tool(); }},
        {"🔍", "Znajdź działkę w transakcjach",
         "Przeszukaj wcześniej zapisane pliki XLSX (z kroku 2) po TERYT działki lub po parametrach (data, "
         "cena, "
         "powierzchnia).",
         [this] { app_.open_find_tool(); }},
        {"📈", "Analiza rynku",
         "Ceny za 1 m², ich rozrzut i trend w czasie dla wybranej grupy, z filtrami, wykresami i zapisem "
         "raportu.",
         [this] { app_.open_analysis_tool(); }},
    };
    for (int i = 0; i < 4; ++i) {
        tk_.call({"grid", "columnconfigure", trow, i, "-weight", 1, "-uniform", "tiles"});
        std::string tile = build_tile(trow, defs[i].icon, defs[i].title, defs[i].description, defs[i].action);
        // The first three tiles get 12 pixels on their right and the last gets 0, so the row ends
        // flush with the card. Sticky "nsew" stretches every tile to the height of the tallest,
        // which the bottom-packed buttons rely on to line up.
        tk_.call({"grid", tile, "-row", 0, "-column", i, "-sticky", "nsew", "-padx", gap(0, i < 3 ? 12 : 0)});
        tiles.push_back(tile);
    }
    tk_.call({"grid", "rowconfigure", trow, 0, "-weight", 1});
    app_.route_wheel(content, canvas);  // the region grew
}

// Returns the tile's outer frame without placing it; the caller puts it in the grid. The action
// belongs to the button alone: pointing at the tile changes its border, but clicking elsewhere on
// it starts nothing.
std::string HomeScreen::build_tile(const std::string& parent, const std::string& icon,
                                   const std::string& title, const std::string& description,
                                   std::function<void()> action) {
    WidgetKit& kit = app_.kit();
    // The border is Tk's focus highlight, one pixel thick. It has one colour with the focus and
    // another without, so both options are always set together, here and in the hover handlers.
    std::string card = tk_.widget("frame", parent,
                                  {"-background", SURFACE, "-highlightthickness", 1, "-highlightbackground",
                                   BORDER, "-highlightcolor", BORDER});
    std::string content = tk_.widget("frame", card, {"-background", SURFACE, "-padx", 20, "-pady", 20});
    tk_.call({"pack", content, "-fill", "both", "-expand", 1});
    std::string top = tk_.widget("frame", content, {"-background", SURFACE});
    tk_.call({"pack", top, "-fill", "x", "-pady", gap(0, 12)});
    std::string square = tk_.widget("frame", top, {"-background", PRIMARY_50, "-width", 40, "-height", 40});
    tk_.call({"pack", "propagate", square, 0});
    tk_.call({"pack", square, "-side", "left", "-anchor", "n"});
    std::string icon_lbl = tk_.widget(
        "label", square,
        {"-text", icon, "-font", kit.font(16, true), "-foreground", PRIMARY, "-background", PRIMARY_50});
    // The placer does not resize the parent, so the square stays 40 by 40 whatever size the icon's
    // glyph has, and the titles of all tiles start at the same height.
    tk_.call({"place", icon_lbl, "-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
    std::string title_lbl = tk_.widget("label", content,
                                       {"-text", title, "-font", kit.font(12, true), "-foreground", TEXT,
                                        "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", title_lbl, "-fill", "x"});
    // The button is packed to the bottom first, so the buttons of tiles with
    // descriptions of different lengths stand on one line.
    std::string open =
        kit.btn_primary(content, "Otwórz →", std::move(action), {"-height", 32, "-width", 110});
    tk_.call({"pack", open, "-side", "bottom", "-anchor", "w"});
    std::string desc =
        tk_.widget("label", content,
                   {"-text", description, "-font", kit.font(9), "-foreground", TEXT_2, "-background", SURFACE,
                    "-justify", "left", "-wraplength", 260, "-anchor", "nw", "-padx", 0});
    tk_.call({"pack", desc, "-fill", "x", "-pady", gap(8, 16)});
    // 2 * 20 is the -padx of the content frame on both sides: a content frame 300 pixels wide
    // leaves 260 for the text, which is also the description's starting -wraplength.
    wrap_to_width(tk_, content, {title_lbl, desc}, 2 * 20);
    // The content frame covers the card up to its one-pixel border, so binding the card alone
    // would miss a pointer resting on the content's free area.
    for (const auto& w : {card, content}) {
        tk_.bind(
            w, "<Enter>",
            [this, card](const tk::Event&) {
                try {
                    // An error here, for example because the card no longer exists, is dropped:
                    // only a border colour depends on the call. The card's path is captured by
                    // value since the handler outlives this method.
                    tk_.call(
                        {card, "configure", "-highlightbackground", PRIMARY, "-highlightcolor", PRIMARY});
                } catch (const tk::Error&) {
                }
                return tk::Flow::proceed;
            },
            true);
        tk_.bind(
            w, "<Leave>",
            [this, card](const tk::Event&) {
                try {
                    tk_.call({card, "configure", "-highlightbackground", BORDER, "-highlightcolor", BORDER});
                } catch (const tk::Error&) {
                }
                return tk::Flow::proceed;
            },
            true);
    }
    return card;
}

// Can be called again at no cost. tiles_visible tells whether the card is packed and tiles_card
// whether it was built, so a card that has been hidden is packed again instead of being built
// anew.
void HomeScreen::show_action_tiles() {
    if (tiles_visible) return;
    if (tiles_card.empty()) build_action_tiles();
    tk_.call({"pack", tiles_card, "-fill", "x", "-pady", gap(0, 14)});
    tiles_visible = true;
}

// The open list takes the keyboard (Tk gives it the focus and a grab), so the
// letters typed while it is open are put into the field here and the list is
// filtered again: typing "pol" keeps all three letters.
void HomeScreen::keep_typing_in_field(const std::string& combo,
                                      std::function<void(const tk::Event&)> typing) {
    // PopdownWindow creates the popdown if it is not there yet and returns its path, so the key
    // binding can be set before the list is first opened. The procedure and the ".f.l" path of its
    // listbox are ttk internals, so check both when moving to another Tk version.
    std::string list = tk_.call({"ttk::combobox::PopdownWindow", combo}) + ".f.l";
    tk::Command key =
        tk_.command([this, combo, typing = std::move(typing)](const std::vector<std::string>& args) {
            const std::string ch = args.size() > 0 ? args[0] : "", keysym = args.size() > 1 ? args[1] : "";
            if (keysym == "BackSpace") {
                // Deletes the character before the insertion cursor: with "pol" and the cursor at
                // 3, index 2 goes and "po" is left. At 0 there is nothing to delete, but the key
                // is still handled and the list filtered.
                int at = tk_.call_int({combo, "index", "insert"});
                if (at > 0) tk_.call({combo, "delete", at - 1});
            } else if (!ch.empty() && static_cast<unsigned char>(ch[0]) >= 0x20 && ch != "\x7f") {
                // Reached only by printable characters; Tab, Return and Escape lie below 0x20. The
                // cast to unsigned in the test matters for Polish letters: "ł" begins with byte
                // 0xC5 in UTF-8, which is negative where char is signed and would be turned away.
                tk_.call({combo, "insert", "insert", ch});
            } else {
                return std::string();  // navigation and other keys stay with the list
            }
            // The real event belongs to the listbox, so the handler gets one that names the
            // combobox, as if the key had been released in the field. Only widget and keysym are
            // filled in; a typing handler that reads more finds defaults.
            tk::Event e;
            e.widget = combo;
            e.keysym = keysym;
            typing(e);
            // Read after typing(), which is what filters the values; earlier it would show the
            // list for the previous text.
            if (tk_.call_list({combo, "cget", "-values"}).empty()) {
                // Nothing matches: close the list and go on typing in the field.
                tk_.call({"ttk::combobox::Unpost", combo});
                tk_.call({"focus", combo});
                tk_.call({combo, "icursor", "end"});
            }
            return std::string("break");
        });
    // A "break" result ends the event's handling, so the list does not see the letter.
    tk_.call({"bind", list, "<KeyPress>", "if {[" + key.name() + " %A %K] eq {break}} break"});
    // key is local, so it is handed over to the interpreter under the listbox's path. This has to
    // come after the line above, which still needs its name.
    tk_.own(list, std::move(key));
}

// Gives a screen its scrolling body: the caller builds its widgets in the returned frame and gets
// the canvas through canvas_out. That must be filled by scrolled_content before the wheel bindings
// are attached to it.
std::string MeridoraApp::scroll_area(const std::string& screen_frame, std::string& canvas_out) {
    std::string area = tk_.widget("frame", screen_frame, {"-background", BG});
    tk_.call({"pack", area, "-fill", "both", "-expand", 1});
    std::string content = scrolled_content(tk_, area, false, canvas_out);
    _bind_screen_canvas(screen_frame, canvas_out);
    return content;
}

void MeridoraApp::_bind_screen_canvas(const std::string& frame, const std::string& canvas) {
    // Windows and macOS send MouseWheel, while X11 has traditionally reported the wheel as buttons
    // 4 and 5. The handlers copy both paths, because the references end with this call.
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
        tk_.bind(
            canvas, seq,
            [this, frame, canvas](const tk::Event& e) { return _scroll_bound_canvas(frame, canvas, e); },
            true);
    try {
        tk_.bind(
            canvas, "<TouchpadScroll>",
            [this, frame, canvas](const tk::Event& e) {
                // The extra argument marks a touchpad event, whose delta packs the horizontal and
                // vertical movement into one number, unlike a wheel's.
                return _scroll_bound_canvas(frame, canvas, e, true);
            },
            true);
    } catch (const tk::Error&) {
        // Tk before 8.7 has no touchpad event; the wheel bindings stay.
    }
}

void MeridoraApp::_show_screen(const std::string& frame) {
    // Screens are unpacked and not destroyed, so their fields and results are still there on
    // return. A new screen's frame has to join this list, or it would stay packed next to the one
    // being shown.
    for (const auto& f : {home_frame, tool_frame, xlsx_frame, find_frame, analysis_frame})
        if (f != frame) tk_.call({"pack", "forget", f});
    tk_.call({"pack", frame, "-fill", "both", "-expand", 1});
}

void MeridoraApp::show_home() {
    _show_screen(home_frame);
    _set_window_title("Rejestr Cen Nieruchomości");
}

void MeridoraApp::open_splitter_tool() {
    // The test is on the working file, not on selected_path, which may hold a path the user has
    // only typed or browsed to. The export and analysis screens open under the same condition.
    if (working_gpkg_path.empty()) {
        dialogs().warning("Brak pliku", "Najpierw wskaż plik roboczy na ekranie głównym.");
        return;
    }
    tool_screen.get();
    selected_path.set(working_gpkg_path);
    _show_screen(tool_frame);
    _set_window_title("Podział i analiza");
}

void MeridoraApp::open_xlsx_tool() {
    if (working_gpkg_path.empty()) {
        dialogs().warning("Brak pliku", "Najpierw wskaż plik roboczy na ekranie głównym.");
        return;
    }
    xlsx_screen.get();
    selected_path.set(working_gpkg_path);
    _show_screen(xlsx_frame);
    _set_window_title("Eksport transakcji");
}

void MeridoraApp::open_find_tool() {
    // This screen searches saved XLSX files, so it opens without a working file. The folder is
    // suggested only while the field is empty, which keeps the user's own choice: for
    // /dane/miasto.gpkg it becomes /dane.
    if (find_screen->folder_var.get().empty() && !working_gpkg_path.empty())
        find_screen->folder_var.set(path_text(path_from_text(working_gpkg_path).parent_path()));
    _show_screen(find_frame);
    _set_window_title("Wyszukiwanie działek");
}

void MeridoraApp::open_analysis_tool() {
    if (working_gpkg_path.empty()) {
        dialogs().warning("Brak pliku", "Najpierw wskaż plik roboczy na ekranie głównym.");
        return;
    }
    // Built on the first opening and kept from then on, so later openings find the screen as it
    // was left. It comes before _show_screen so that the frame already has its contents when it
    // appears.
    if (!analysis_screen) analysis_screen = std::make_unique<AnalysisScreen>(*this, analysis_frame);
    selected_path.set(working_gpkg_path);
    _show_screen(analysis_frame);
    _set_window_title("Analiza rynku");
}

}  // namespace meridora::app
