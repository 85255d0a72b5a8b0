// The search screen: a folder of workbooks searched for a parcel identifier or
// for transactions by date, price and area. The search itself lives in
// src/search; here it runs on a worker under the progress overlay, so that a
// folder of hundreds of large workbooks does not freeze the window.

#include "app/search_screen.hpp"

#include "app/background.hpp"
#include "app/meridora_app.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "reports/palette.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace meridora::app {

using namespace style;
using tk::Obj;

namespace fs = std::filesystem;

namespace {

constexpr const char* NO_FOLDER_HINT = "Nie wybrano żadnych plików.";
constexpr const char* FIND_OVERLAY_TITLE = "Wyszukiwanie działek";
constexpr const char* FIND_OVERLAY_MESSAGE =
    "Przeszukuję pliki XLSX wskazanego folderu, arkusz po arkuszu. Pliki uszkodzone pomijam.";

// Tcl takes the names as one list value, so a name with a space, such as "Nowy Sącz", stays a
// single entry instead of splitting in two. show_results passes row ids through here for the same
// reason.
Obj name_list(const std::vector<std::string>& names) {
    return Obj::list(std::vector<Obj>(names.begin(), names.end()));
}

// A hit stays one line in the table: line breaks of multi-line cells become spaces.
std::string one_line(std::string text) {
    // Each character is swapped one for one, so the length stays the same and a Windows line break
    // leaves two spaces: "a\r\nb" becomes "a", two spaces, "b". The text is taken by value, so the
    // caller's hit is not changed.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return text;
}

}  // namespace

// Builds all the widgets once, in the order they appear on screen, since pack stacks them in call
// order. Entries, check buttons and radio buttons are tied to Tcl variables by name, so the other
// methods read and write the variables and do not ask the widgets. alive_ is declared before
// poster_ and gets its value from the header, which is why it can already be handed to the poster
// here.
SearchScreen::SearchScreen(MeridoraApp& app, const std::string& screen_frame)
    : frame(screen_frame),
      folder_var(app.tk(), "meridora_find_folder_var"),
      mode_var(app.tk(), "meridora_find_mode_var", "teryt"),
      plot_var(app.tk(), "meridora_find_plot_var"),
      partial_var(app.tk(), "meridora_find_partial_var", "1"),
      recursive_var(app.tk(), "meridora_find_recursive_var", "1"),
      date_from_var(app.tk(), "meridora_find_date_from_var"),
      date_to_var(app.tk(), "meridora_find_date_to_var"),
      price_from_var(app.tk(), "meridora_find_price_from_var"),
      price_to_var(app.tk(), "meridora_find_price_to_var"),
      surface_var(app.tk(), "meridora_find_surface_var"),
      status_text(app.tk(), "meridora_find_status_text"),
      voivodeship_var(app.tk(), "meridora_find_voivodeship_var"),
      county_var(app.tk(), "meridora_find_county_var_find"),
      app_(app),
      tk_(app.tk()),
      poster_(app.tk().poster(alive_)) {
    WidgetKit& kit = app_.kit();
    app_.page_header(frame, "Znajdź działkę w transakcjach",
                     "Przeszukiwanie plików XLSX z kroku 2 — po TERYT działki lub parametrach.",
                     [&app] { app.show_home(); });
    content = app_.scroll_area(frame, canvas);

    std::string cards = tk_.widget("frame", content, {"-background", BG});
    tk_.call({"pack", cards, "-fill", "both", "-expand", 1, "-padx", 24, "-pady", gap(20, 4)});
    // Makes one card and returns the path of its body, where the section's widgets go. Only the
    // last card, the results, takes the height left over; the earlier ones stretch sideways and
    // keep a 14 unit gap below. The lambda captures locals by reference, so it must not be kept
    // beyond the constructor.
    auto card = [&](bool last) {
        auto [outer, body] = kit.card(cards, 24);
        if (last)
            tk_.call({"pack", outer, "-fill", "both", "-expand", 1});
        else
            tk_.call({"pack", outer, "-fill", "x", "-pady", gap(0, 14)});
        return body;
    };
    auto text_label = [&](const std::string& parent, const std::string& text, int size, bool bold,
                          const char* fg) {
        return tk_.widget("label", parent,
                          {"-text", text, "-font", kit.font(size, bold), "-foreground", fg, "-background",
                           SURFACE, "-anchor", "w", "-justify", "left", "-padx", 0, "-pady", 0});
    };
    auto section = [&](const std::string& body, const char* number, const char* title) {
        std::string s = kit.section_label(body, number, title);
        tk_.call({"pack", s, "-anchor", "w", "-pady", gap(0, 10)});
    };

    // 1. Folder.
    std::string c1 = card(false);
    section(c1, "1", "Wskaż pliki XLSX do przeszukania");
    std::string intro = text_label(
        c1,
        "Wybierz folder zawierający pliki XLSX z arkuszami Niezabudowane / Zabudowane bez lokali / Lokalowe.",
        9, false, TEXT_2);
    tk_.call({"pack", intro, "-anchor", "w", "-pady", gap(0, 10)});
    std::string folder_lbl = text_label(c1, "Folder lub pliki (.xlsx)", 9, true, TEXT);
    tk_.call({"pack", folder_lbl, "-anchor", "w"});
    std::string folder_row = tk_.widget("frame", c1, {"-background", SURFACE});
    tk_.call({"pack", folder_row, "-fill", "x", "-pady", gap(6, 8)});
    // The entry writes folder_var on each keystroke, which sets off the write callback installed
    // at the end of the constructor. Typing a path and choosing one in the dialog therefore
    // refresh the hint in the same way.
    std::string folder_entry = tk_.widget("ttk::entry", folder_row, {"-textvariable", folder_var.name()});
    tk_.call({"pack", folder_entry, "-side", "left", "-fill", "x", "-expand", 1});
    std::string browse =
        kit.btn_ghost(folder_row, "📁 Wybierz folder", [this] { browse_folder(); }, {"-width", 140});
    tk_.call({"pack", browse, "-side", "left", "-padx", gap(8, 0)});
    // A ttk check button stores "1" or "0" in its variable unless told otherwise, and search()
    // tests for "0". The option starts switched on because recursive_var is created with "1".
    std::string recursive = tk_.widget(
        "ttk::checkbutton", c1, {"-text", "Szukaj także w podfolderach", "-variable", recursive_var.name()});
    tk_.call({"pack", recursive, "-anchor", "w", "-pady", gap(0, 8)});
    // Created without colours or text: update_hint fills both in, green for an existing folder and
    // amber otherwise, so it has to run once before the screen is shown.
    hint_frame = tk_.widget("frame", c1, {"-highlightthickness", 1, "-bd", 0});
    tk_.call({"pack", hint_frame, "-fill", "x"});
    hint_lbl =
        tk_.widget("label", hint_frame,
                   {"-font", kit.font(9), "-anchor", "w", "-justify", "left", "-padx", 12, "-pady", 8});
    tk_.call({"pack", hint_lbl, "-fill", "x"});

    // 2. Narrowing by voivodeship and county.
    std::string c2 = card(false);
    section(c2, "2", "Zawężenie (opcjonalne)");
    std::string narrowing_text =
        text_label(c2,
                   "Aplikacja dopasuje pliki po fragmencie nazwy (kod powiatu lub nazwa). "
                   "Pomija pliki, które nie pasują.",
                   9, false, MUTED);
    tk_.call({"pack", narrowing_text, "-anchor", "w", "-pady", gap(0, 10)});
    std::string units_row = tk_.widget("frame", c2, {"-background", SURFACE});
    tk_.call({"pack", units_row, "-fill", "x"});
    std::string voiv_lbl = text_label(units_row, "Województwo", 9, false, MUTED);
    tk_.call({"pack", voiv_lbl, "-side", "left", "-padx", gap(0, 6)});
    // The state is "normal" and not "readonly", so free text can be typed here. Code that reads
    // voivodeship_var must therefore expect half a name or one that matches no unit.
    voiv_combo = tk_.widget("ttk::combobox", units_row,
                            {"-textvariable", voivodeship_var.name(), "-width", 32, "-state", "normal",
                             "-values", name_list(names_of(app_.voivodeships))});
    tk_.call({"pack", voiv_combo, "-side", "left", "-padx", gap(0, 20)});
    std::string county_lbl = text_label(units_row, "Powiat", 9, false, MUTED);
    tk_.call({"pack", county_lbl, "-side", "left", "-padx", gap(0, 6)});
    // The list starts empty. It is filled by show_all_counties on the first click, focus or key,
    // or by on_voivodeship_change, because its content depends on the voivodeship field at that
    // moment.
    county_combo = tk_.widget("ttk::combobox", units_row,
                              {"-textvariable", county_var.name(), "-width", 40, "-state", "normal"});
    tk_.call({"pack", county_combo, "-side", "left"});
    // Turns a plain function into an event handler that lets the event go on, so the combobox
    // still does its own work, such as opening its list on a click.
    auto on = [this](const std::string& w, const char* seq, std::function<void()> fn) {
        tk_.bind(w, seq, [fn = std::move(fn)](const tk::Event&) {
            fn();
            return tk::Flow::proceed;
        });
    };
    // Tk sends this event when an entry is picked from the list, not when text is typed. A
    // voivodeship typed by hand therefore leaves the county field alone, and the county list
    // catches up when that field is next clicked or focused.
    on(voiv_combo, "<<ComboboxSelected>>", [this] { on_voivodeship_change(); });
    // Typing leaves a shortened list behind. Click and focus put the full one back, so that after
    // one name is picked the others can be reached again.
    on(voiv_combo, "<Button-1>", [this] { show_all_voivodeships(); });
    on(voiv_combo, "<FocusIn>", [this] { show_all_voivodeships(); });
    on(county_combo, "<Button-1>", [this] { show_all_counties(); });
    on(county_combo, "<FocusIn>", [this] { show_all_counties(); });
    // Typing narrows the lists but never opens them: an open list would take the
    // keyboard and the next letters would not reach the field.
    tk_.bind(voiv_combo, "<KeyRelease>", [this](const tk::Event&) {
        // Filters the full set of names and not the list now on offer, so deleting a letter brings
        // back the names that the letter had ruled out.
        tk_.call({voiv_combo, "configure", "-values",
                  name_list(filter_names(names_of(app_.voivodeships), voivodeship_var.get()))});
        return tk::Flow::proceed;
    });
    tk_.bind(county_combo, "<KeyRelease>", [this](const tk::Event&) {
        // The list must be reset before it is read back and filtered. Without the reset each key
        // would filter what the last one had left, and the list could only shrink. Reading it back
        // from the widget keeps the limit to the chosen voivodeship without working it out again.
        show_all_counties();
        auto offered = tk_.call_list({county_combo, "cget", "-values"});
        tk_.call({county_combo, "configure", "-values", name_list(filter_names(offered, county_var.get()))});
        return tk::Flow::proceed;
    });

    // 3. Mode, actions and the criteria of the mode.
    std::string c3 = card(false);
    section(c3, "3", "Tryb wyszukiwania");
    std::string modes = tk_.widget("frame", c3, {"-background", SURFACE});
    tk_.call({"pack", modes, "-fill", "x"});
    // Both radio buttons share one command. Tk stores the button's value in mode_var before
    // running it, so refresh_mode already sees the new mode.
    std::string mode_cmd = tk_.action(modes, [this] { refresh_mode(); });
    std::string by_teryt = tk_.widget(
        "ttk::radiobutton", modes,
        {"-text", "TERYT działki", "-value", "teryt", "-variable", mode_var.name(), "-command", mode_cmd});
    tk_.call({"pack", by_teryt, "-side", "left"});
    std::string by_params = tk_.widget("ttk::radiobutton", modes,
                                       {"-text", "Parametry (data, cena, powierzchnia)", "-value", "params",
                                        "-variable", mode_var.name(), "-command", mode_cmd});
    tk_.call({"pack", by_params, "-side", "left", "-padx", gap(16, 0)});

    std::string actions = tk_.widget("frame", c3, {"-background", SURFACE});
    tk_.call({"pack", actions, "-fill", "x", "-pady", gap(14, 0)});
    search_button = kit.btn_primary(actions, "🔍  Szukaj", [this] { search(); }, {"-width", 140});
    tk_.call({"pack", search_button, "-side", "left"});
    std::string clear =
        kit.btn_ghost(actions, "Wyczyść filtry", [this] { clear_filters(); }, {"-width", 140});
    tk_.call({"pack", clear, "-side", "left", "-padx", gap(10, 0)});
    std::string status = tk_.widget("label", actions,
                                    {"-textvariable", status_text.name(), "-font", kit.font(9), "-foreground",
                                     TEXT_2, "-background", SURFACE, "-anchor", "w", "-justify", "left"});
    tk_.call({"pack", status, "-side", "left", "-padx", gap(16, 0), "-fill", "x", "-expand", 1});

    // Neither this frame nor params_frame is packed here. refresh_mode packs one of them after the
    // actions row, so the criteria appear below the buttons, and the buttons do not move when the
    // mode changes.
    teryt_frame = tk_.widget("frame", c3, {"-background", SURFACE});
    std::string teryt_lbl =
        text_label(teryt_frame, "TERYT działki (np. 020101_1.0001.123/4 lub fragment)", 9, false, MUTED);
    tk_.call({"pack", teryt_lbl, "-anchor", "w", "-pady", gap(0, 6)});
    std::string teryt_row = tk_.widget("frame", teryt_frame, {"-background", SURFACE});
    tk_.call({"pack", teryt_row, "-fill", "x"});
    std::string plot_entry = tk_.widget("ttk::entry", teryt_row, {"-textvariable", plot_var.name()});
    tk_.call({"pack", plot_entry, "-side", "left", "-fill", "x", "-expand", 1});
    std::string partial = tk_.widget("ttk::checkbutton", teryt_row,
                                     {"-text", "Dopasowanie częściowe", "-variable", partial_var.name()});
    tk_.call({"pack", partial, "-side", "left", "-padx", gap(12, 0)});

    params_frame = tk_.widget("frame", c3, {"-background", SURFACE});
    // Only the variable's name goes to the entry. What the user types is held as plain text until
    // search() collects it, so nothing is checked while typing.
    auto field = [&](const std::string& row, const char* label, const tk::Var& var, int width) {
        std::string l = text_label(row, label, 9, false, MUTED);
        tk_.call({"pack", l, "-side", "left", "-padx", gap(0, 6)});
        std::string e = tk_.widget("ttk::entry", row, {"-textvariable", var.name(), "-width", width});
        tk_.call({"pack", e, "-side", "left", "-padx", gap(0, 16)});
    };
    std::string dates = tk_.widget("frame", params_frame, {"-background", SURFACE});
    tk_.call({"pack", dates, "-fill", "x", "-pady", gap(0, 8)});
    field(dates, "Data od", date_from_var, 12);
    field(dates, "Data do", date_to_var, 12);
    std::string date_hint = text_label(dates, "format: DD.MM.RRRR", 8, false, MUTED);
    tk_.call({"pack", date_hint, "-side", "left"});
    std::string amounts = tk_.widget("frame", params_frame, {"-background", SURFACE});
    tk_.call({"pack", amounts, "-fill", "x"});
    field(amounts, "Cena od", price_from_var, 14);
    field(amounts, "Cena do", price_to_var, 14);
    field(amounts, "Powierzchnia [m²]", surface_var, 12);

    // 4. Results.
    std::string c4 = card(true);
    std::string results_title = text_label(c4, "Wyniki wyszukiwania", 13, true, TEXT);
    tk_.call({"pack", results_title, "-anchor", "w", "-pady", gap(0, 10)});
    std::string table = tk_.widget("frame", c4, {"-background", SURFACE});
    tk_.call({"pack", table, "-fill", "both", "-expand", 1});
    // The table and the scrollbar refer to each other, so the scrollbar's path is reserved first.
    // The table can then name it in its scroll command before the scrollbar itself is created a
    // few lines below.
    std::string sb = tk_.child_path(table);
    // "headings" hides the tree column that a treeview otherwise shows first. The order of the
    // three columns is a contract: show_results inserts its values in this order, and open_result
    // takes the first one as the file name.
    tree = tk_.widget("ttk::treeview", table,
                      {"-columns", Obj::list({"file_name", "sheet", "match"}), "-show", "headings", "-height",
                       10, "-yscrollcommand", Obj::list({sb, "set"})});
    tk_.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", Obj::list({tree, "yview"})});
    const std::pair<const char*, std::pair<const char*, int>> columns[] = {
        {"file_name", {"Plik XLSX", 320}},
        {"sheet", {"Arkusz", 160}},
        {"match", {"Fragment dopasowania", 600}}};
    for (const auto& [id, column] : columns) {
        tk_.call({tree, "heading", id, "-text", column.first, "-anchor", "w"});
        tk_.call({tree, "column", id, "-width", column.second, "-anchor", "w"});
    }
    // The scrollbar is packed before the table because pack hands out space in call order. In a
    // narrow window the table gives way and the scrollbar stays visible.
    tk_.call({"pack", sb, "-side", "right", "-fill", "y"});
    tk_.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", 1});
    tk_.bind(tree, "<Double-1>", [this](const tk::Event&) {
        open_result();
        return tk::Flow::proceed;
    });

    // The callback captures this, so it also holds a weak reference to alive_ and does nothing
    // once the screen has let go of it. A strong reference would keep the token alive and defeat
    // the check.
    folder_var.on_write([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) update_hint();
    });
    // The write callback only answers later changes, and the mode command only runs on a click.
    // These first two calls give the hint its text and colours and put the criteria of the
    // starting mode, "teryt", on screen.
    update_hint();
    refresh_mode();
    app_.route_wheel(content, canvas);
}

void SearchScreen::browse_folder() {
    auto chosen = app_.dialogs().choose_folder("Wybierz folder z plikami XLSX");
    // A cancelled dialog gives no value and leaves the earlier folder in place. Setting the
    // variable is enough to refresh the hint, through its write callback.
    if (chosen) folder_var.set(*chosen);
}

void SearchScreen::show_all_voivodeships() {
    // Replaces only the list on offer; the text in the field stays. The names are read from the
    // window each time, so a unit list that changed after the screen was built is picked up.
    tk_.call({voiv_combo, "configure", "-values", name_list(names_of(app_.voivodeships))});
}

void SearchScreen::show_all_counties() {
    std::vector<nlohmann::json> offered;
    // The lookup needs the full name as it stands in the table. An empty field, or a half typed
    // name such as "Dolno", is not found and counts as no choice, so all counties are offered.
    auto it = app_.voivodeship_lookup.find(voivodeship_var.get());
    if (it != app_.voivodeship_lookup.end()) {
        std::string code = json_text(it->second, "code").value_or("");
        // Counties are tied to a voivodeship by code and not by name. A county for which json_text
        // gives no code never matches, not even when the voivodeship's own code fell back to the
        // empty string.
        for (const auto& c : app_.all_counties)
            if (json_text(c, "voiv_code") == code) offered.push_back(c);
    } else {
        offered = app_.all_counties;
    }
    tk_.call({county_combo, "configure", "-values", name_list(names_of(offered))});
}

// How long the folder hint may count before it says "ponad N".
constexpr int HINT_COUNT_BUDGET_MS = 150;

void SearchScreen::update_hint() {
    // A write to folder_var can come when the label no longer exists, and configuring a destroyed
    // widget is an error in Tcl.
    if (!tk_.exists(hint_lbl)) return;
    const std::string folder = folder_var.get();  // as typed: a name may end in a space
    std::error_code ec;
    fs::path p = path_from_text(folder);
    // The amber look and this text are the default. They stay for an empty field and also for text
    // that is not an existing directory, which is the usual state while a path is being typed.
    std::string text = NO_FOLDER_HINT;
    const char *fg = ACCENT_AMBER_TEXT, *bg = ACCENT_AMBER_50, *border = ACCENT_AMBER_BORDER;
    // With the error code passed in, a path that cannot be examined counts as no folder instead of
    // throwing out of the variable's callback.
    if (!folder.empty() && fs::is_directory(p, ec)) {
        // The count covers the subfolders whatever the check button says.
        // The hint follows every keystroke: a folder as large as the whole
        // disk ("/") must not hold the window, so the count has a time budget.
        std::size_t count = 0;
        // The stop callback below sets this flag as it answers. Before the deadline it stores true
        // and returns false, so counting goes on; after it, it stores false and returns true. If
        // the time runs out with 420 workbooks found, the hint says "ponad 420"; a count that ends
        // in time has no "ponad".
        bool complete = true;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(HINT_COUNT_BUDGET_MS);
        try {
            // The count is assigned only when the listing returns, so an exception on the way
            // leaves it at zero.
            count = search::list_workbooks(p, true, [&] {
                        return !(complete = std::chrono::steady_clock::now() < deadline);
                    }).size();
        } catch (const std::exception&) {
            // An unreadable corner of the tree: show what could be counted, which is nothing.
        }
        // A path that ends in a separator has an empty last part: for "/dane/akty/" the parent
        // "/dane/akty" is used, and the hint shows "akty". For the root "/" the parent is the root
        // again, so the name stays blank.
        fs::path named = p.filename().empty() ? p.parent_path() : p;
        // Polish needs three forms after a number, as in 1 plik, 3 pliki, 5 plików, so all three
        // are passed along with the count.
        text = "Folder wybrany: " + path_text(named.filename()) + " — znaleziono " +
               (complete ? "" : "ponad ") +
               counted_text(static_cast<std::int64_t>(count), "plik XLSX", "pliki XLSX", "plików XLSX");
        fg = ACCENT_GREEN_TEXT;
        bg = ACCENT_GREEN_50;
        border = ACCENT_GREEN_BORDER;
    }
    tk_.call({hint_frame, "configure", "-background", bg, "-highlightbackground", border, "-highlightcolor",
              border});
    tk_.call({hint_lbl, "configure", "-text", text, "-foreground", fg, "-background", bg});
}

void SearchScreen::refresh_mode() {
    if (!tk_.exists(teryt_frame)) return;
    bool teryt = mode_var.get() == "teryt";
    // Both frames are removed first, whichever was showing; pack ignores one that is not packed.
    // Without this, the criteria of both modes would be on screen after a switch.
    tk_.call({"pack", "forget", teryt_frame, params_frame});
    tk_.call({"pack", teryt ? teryt_frame : params_frame, "-fill", "x", "-pady", gap(14, 0)});
}

void SearchScreen::on_voivodeship_change() {
    auto it = app_.voivodeship_lookup.find(voivodeship_var.get());
    // Here an unknown name changes nothing, unlike in show_all_counties, where it brings back all
    // counties. The early return also keeps the county field from being cleared when there are no
    // counties to offer instead.
    if (it == app_.voivodeship_lookup.end() || app_.all_counties.empty()) return;
    std::string code = json_text(it->second, "code").value_or("");
    std::vector<nlohmann::json> own;
    for (const auto& c : app_.all_counties)
        if (json_text(c, "voiv_code") == code) own.push_back(c);
    tk_.call({county_combo, "configure", "-values", name_list(names_of(own))});
    // The county in the field may belong to the voivodeship chosen before. Left there, it would go
    // into the next search together with the new voivodeship.
    county_var.set("");
}

// Copies every field into a request on the window's thread, has it checked, and only then starts
// the worker. The run ends in finish_search or finish_error, and each of them closes the overlay
// and replaces the status line.
void SearchScreen::search() {
    search::SearchRequest request;
    request.folder = folder_var.get();
    // Only "0" means off, here and for partial matching; any other text counts as on.
    request.recursive = recursive_var.get() != "0";
    request.mode = mode_var.get() == "teryt" ? search::SearchMode::teryt : search::SearchMode::params;
    request.query = plot_var.get();
    request.partial = partial_var.get() != "0";
    // The values follow the order of the request's fields: dates from and to, prices from and to,
    // then area. The criteria of both modes are always filled in, and request.mode tells which
    // apply.
    request.params = {date_from_var.get(), date_to_var.get(), price_from_var.get(), price_to_var.get(),
                      surface_var.get()};
    UnitTable units;
    units.voivodeships = nlohmann::json(app_.voivodeships);
    units.counties = nlohmann::json(app_.all_counties);
    request.narrowing = search::narrowing_for(units, voivodeship_var.get(), county_var.get());
    try {
        // Runs before the status line and the overlay are touched, so a refused request leaves the
        // earlier results and status as they were. The exception itself says whether it is shown
        // as an error or as a warning.
        search::validate_request(request);
    } catch (const search::SearchRefused& refused) {
        if (refused.is_error())
            app_.dialogs().error(refused.title(), refused.what());
        else
            app_.dialogs().warning(refused.title(), refused.what());
        return;
    }

    status_text.set(search::searching_status(request));
    // Draws the new status text now; otherwise it would wait until the event loop is next idle.
    tk_.update_idletasks();
    auto shown = std::make_shared<ProgressOverlay>(tk_, app_.root, FIND_OVERLAY_TITLE, FIND_OVERLAY_MESSAGE);
    overlay = shown;
    // The finish callbacks hold the overlay weakly, so they do not keep it alive by themselves. If
    // it is gone when they run, lock() gives a null pointer and close_overlay receives that.
    std::weak_ptr<ProgressOverlay> weak = shown;
    // The first function runs on the worker. It owns a copy of the request and captures no this,
    // so fields edited meanwhile do not affect the running search, and the worker reads no Tk
    // variable. The other two change widgets and go through poster_.
    run_in_background<search::SearchResult>(
        poster_,
        [request, progress = overlay_progress(poster_, shown, true)] {
            return search::search_workbooks(request, progress);
        },
        [this, weak](const search::SearchResult& result) { finish_search(weak.lock(), result); },
        [this, weak](const std::string& error) { finish_error(weak.lock(), error); },
        "Nieznany błąd wyszukiwania.");
}

void SearchScreen::finish_search(const std::shared_ptr<ProgressOverlay>& done,
                                 const search::SearchResult& result) {
    close_overlay(done, overlay);
    status_text.set(search::finished_status(result));
    show_results(result.hits);
}

void SearchScreen::finish_error(const std::shared_ptr<ProgressOverlay>& done, const std::string& error_text) {
    // The overlay goes before the dialog opens, so the message does not have to compete with it.
    // The table is not touched: after a failure it still shows the hits of the last search that
    // finished.
    close_overlay(done, overlay);
    status_text.set("");
    app_.dialogs().error("Błąd", error_text);
}

void SearchScreen::show_results(const std::vector<search::SearchHit>& hits) {
    // The empty string names the invisible root of a treeview, so its children are all the rows.
    // They are deleted first because each search replaces the table and does not add to it.
    auto items = tk_.call_list({tree, "children", ""});
    if (!items.empty()) tk_.call({tree, "delete", name_list(items)});
    // Inserting at "end" keeps the order in which the search returned the hits. Only the file name
    // is shown, without its folder, which is why open_result has to look the workbook up again.
    for (const auto& hit : hits)
        tk_.call({tree, "insert", "", "end", "-values",
                  Obj::list({path_text(path_from_text(hit.file).filename()), hit.sheet, one_line(hit.row)})});
}

void SearchScreen::clear_filters() {
    // Folder, mode, both check buttons and the results table keep their state. The county list
    // needs no refresh here: with the voivodeship empty, the next click or focus on it offers all
    // counties.
    for (tk::Var* v : {&plot_var, &date_from_var, &date_to_var, &price_from_var, &price_to_var, &surface_var,
                       &voivodeship_var, &county_var, &status_text})
        v->set("");
}

void SearchScreen::open_result() {
    // The selection may hold several rows, and the first one counts. A double click with nothing
    // selected, for example in an empty table, ends here quietly.
    auto selection = tk_.call_list({tree, "selection"});
    const std::string folder = folder_var.get();  // as typed: a name may end in a space
    if (selection.empty() || folder.empty()) return;
    auto values = tk_.call_list({tree, "item", selection.front(), "-values"});
    if (values.empty()) return;
    // The first value is the "file_name" column, a bare name such as "akty.xlsx", so the full path
    // is found by searching the folder for it. An empty path means no such workbook was found, and
    // then nothing opens.
    fs::path found = search::find_workbook_named(path_from_text(folder), values.front());
    if (found.empty()) return;
    reveal_in_file_manager(path_text(found), *app_.services().launcher, app_.platform());
}

}  // namespace meridora::app
