// The search screen: a folder of workbooks searched for a parcel identifier or
// for transactions by date, price and area. The search itself lives in
// src/search; here it runs on a worker under the progress overlay, so that a
// folder of hundreds of large workbooks does not freeze the window.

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

Obj name_list(const std::vector<std::string>& names) {
    return Obj::list(std::vector<Obj>(names.begin(), names.end()));
}

// A hit stays one line in the table: line breaks of multi-line cells become spaces.
std::string one_line(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return text;
}

}  // namespace

void MeridoraApp::_build_find_screen() {
    _build_page_header(find_frame, "Znajdź działkę w transakcjach",
                       "Przeszukiwanie plików XLSX z kroku 2 — po TERYT działki lub parametrach.",
                       [this] { show_home(); });
    _find_content = _make_scroll_area(find_frame, _find_canvas);

    std::string cards = tk_.widget("frame", _find_content, {"-background", BG});
    tk_.call({"pack", cards, "-fill", "both", "-expand", 1, "-padx", 24, "-pady", gap(20, 4)});
    auto card = [&](bool last) {
        auto [outer, body] = _card(cards, 24);
        if (last)
            tk_.call({"pack", outer, "-fill", "both", "-expand", 1});
        else
            tk_.call({"pack", outer, "-fill", "x", "-pady", gap(0, 14)});
        return body;
    };
    auto text_label = [&](const std::string& parent, const std::string& text, int size, bool bold,
                          const char* fg) {
        return tk_.widget("label", parent,
                          {"-text", text, "-font", font(size, bold), "-foreground", fg, "-background",
                           SURFACE, "-anchor", "w", "-justify", "left", "-padx", 0, "-pady", 0});
    };
    auto section = [&](const std::string& body, const char* number, const char* title) {
        std::string s = _section_label(body, number, title);
        tk_.call({"pack", s, "-anchor", "w", "-pady", gap(0, 10)});
    };

    // 1. Folder.
    std::string c1 = card(false);
    section(c1, "1", "Wskaż pliki XLSX do przeszukania");
    std::string intro = text_label(
        c1, "Wybierz folder zawierający pliki XLSX z arkuszami Niezabudowane / Zabudowane bez lokali / Lokalowe.",
        9, false, TEXT_2);
    tk_.call({"pack", intro, "-anchor", "w", "-pady", gap(0, 10)});
    std::string folder_lbl = text_label(c1, "Folder lub pliki (.xlsx)", 9, true, TEXT);
    tk_.call({"pack", folder_lbl, "-anchor", "w"});
    std::string folder_row = tk_.widget("frame", c1, {"-background", SURFACE});
    tk_.call({"pack", folder_row, "-fill", "x", "-pady", gap(6, 8)});
    std::string folder_entry =
        tk_.widget("ttk::entry", folder_row, {"-textvariable", find_folder_var.name()});
    tk_.call({"pack", folder_entry, "-side", "left", "-fill", "x", "-expand", 1});
    std::string browse =
        _btn_ghost(folder_row, "📁 Wybierz folder", [this] { browse_find_folder(); }, {"-width", 140});
    tk_.call({"pack", browse, "-side", "left", "-padx", gap(8, 0)});
    std::string recursive = tk_.widget(
        "ttk::checkbutton", c1, {"-text", "Szukaj także w podfolderach", "-variable", find_recursive_var.name()});
    tk_.call({"pack", recursive, "-anchor", "w", "-pady", gap(0, 8)});
    find_hint_frame = tk_.widget("frame", c1, {"-highlightthickness", 1, "-bd", 0});
    tk_.call({"pack", find_hint_frame, "-fill", "x"});
    find_hint_lbl = tk_.widget("label", find_hint_frame,
                               {"-font", font(9), "-anchor", "w", "-justify", "left", "-padx", 12, "-pady", 8});
    tk_.call({"pack", find_hint_lbl, "-fill", "x"});

    // 2. Narrowing by voivodeship and county.
    std::string c2 = card(false);
    section(c2, "2", "Zawężenie (opcjonalne)");
    std::string narrowing_text = text_label(c2,
                                            "Aplikacja dopasuje pliki po fragmencie nazwy (kod powiatu lub nazwa). "
                                            "Pomija pliki, które nie pasują.",
                                            9, false, MUTED);
    tk_.call({"pack", narrowing_text, "-anchor", "w", "-pady", gap(0, 10)});
    std::string units_row = tk_.widget("frame", c2, {"-background", SURFACE});
    tk_.call({"pack", units_row, "-fill", "x"});
    std::string voiv_lbl = text_label(units_row, "Województwo", 9, false, MUTED);
    tk_.call({"pack", voiv_lbl, "-side", "left", "-padx", gap(0, 6)});
    find_voiv_combo = tk_.widget("ttk::combobox", units_row,
                                 {"-textvariable", find_voivodeship_var.name(), "-width", 32, "-state", "normal",
                                  "-values", name_list(_names_of(voivodeships))});
    tk_.call({"pack", find_voiv_combo, "-side", "left", "-padx", gap(0, 20)});
    std::string county_lbl = text_label(units_row, "Powiat", 9, false, MUTED);
    tk_.call({"pack", county_lbl, "-side", "left", "-padx", gap(0, 6)});
    find_county_combo = tk_.widget("ttk::combobox", units_row,
                                   {"-textvariable", find_county_var_find.name(), "-width", 40, "-state", "normal"});
    tk_.call({"pack", find_county_combo, "-side", "left"});
    auto on = [this](const std::string& w, const char* seq, std::function<void()> fn) {
        tk_.bind(w, seq, [fn = std::move(fn)](const tk::Event&) {
            fn();
            return tk::Flow::proceed;
        });
    };
    on(find_voiv_combo, "<<ComboboxSelected>>", [this] { _on_find_voiv_change(); });
    on(find_voiv_combo, "<Button-1>", [this] { show_all_find_voivodeships(); });
    on(find_voiv_combo, "<FocusIn>", [this] { show_all_find_voivodeships(); });
    on(find_county_combo, "<Button-1>", [this] { show_all_find_counties(); });
    on(find_county_combo, "<FocusIn>", [this] { show_all_find_counties(); });
    // Typing narrows the lists but never opens them: an open list would take the
    // keyboard and the next letters would not reach the field.
    tk_.bind(find_voiv_combo, "<KeyRelease>", [this](const tk::Event&) {
        tk_.call({find_voiv_combo, "configure", "-values",
                  name_list(_filter_names(_names_of(voivodeships), find_voivodeship_var.get()))});
        return tk::Flow::proceed;
    });
    tk_.bind(find_county_combo, "<KeyRelease>", [this](const tk::Event&) {
        show_all_find_counties();
        auto offered = tk_.call_list({find_county_combo, "cget", "-values"});
        tk_.call({find_county_combo, "configure", "-values",
                  name_list(_filter_names(offered, find_county_var_find.get()))});
        return tk::Flow::proceed;
    });

    // 3. Mode, actions and the criteria of the mode.
    std::string c3 = card(false);
    section(c3, "3", "Tryb wyszukiwania");
    std::string modes = tk_.widget("frame", c3, {"-background", SURFACE});
    tk_.call({"pack", modes, "-fill", "x"});
    std::string mode_cmd = tk_.action(modes, [this] { refresh_find_mode(); });
    std::string by_teryt = tk_.widget("ttk::radiobutton", modes,
                                      {"-text", "TERYT działki", "-value", "teryt", "-variable",
                                       find_mode_var.name(), "-command", mode_cmd});
    tk_.call({"pack", by_teryt, "-side", "left"});
    std::string by_params = tk_.widget("ttk::radiobutton", modes,
                                       {"-text", "Parametry (data, cena, powierzchnia)", "-value", "params",
                                        "-variable", find_mode_var.name(), "-command", mode_cmd});
    tk_.call({"pack", by_params, "-side", "left", "-padx", gap(16, 0)});

    std::string actions = tk_.widget("frame", c3, {"-background", SURFACE});
    tk_.call({"pack", actions, "-fill", "x", "-pady", gap(14, 0)});
    find_search_button = _btn_primary(actions, "🔍  Szukaj", [this] { do_find_search(); }, {"-width", 140});
    tk_.call({"pack", find_search_button, "-side", "left"});
    std::string clear =
        _btn_ghost(actions, "Wyczyść filtry", [this] { clear_find_filters(); }, {"-width", 140});
    tk_.call({"pack", clear, "-side", "left", "-padx", gap(10, 0)});
    std::string status = tk_.widget("label", actions,
                                    {"-textvariable", find_status_text.name(), "-font", font(9), "-foreground",
                                     TEXT_2, "-background", SURFACE, "-anchor", "w", "-justify", "left"});
    tk_.call({"pack", status, "-side", "left", "-padx", gap(16, 0), "-fill", "x", "-expand", 1});

    find_teryt_frame = tk_.widget("frame", c3, {"-background", SURFACE});
    std::string teryt_lbl =
        text_label(find_teryt_frame, "TERYT działki (np. 020101_1.0001.123/4 lub fragment)", 9, false, MUTED);
    tk_.call({"pack", teryt_lbl, "-anchor", "w", "-pady", gap(0, 6)});
    std::string teryt_row = tk_.widget("frame", find_teryt_frame, {"-background", SURFACE});
    tk_.call({"pack", teryt_row, "-fill", "x"});
    std::string plot_entry = tk_.widget("ttk::entry", teryt_row, {"-textvariable", find_plot_var.name()});
    tk_.call({"pack", plot_entry, "-side", "left", "-fill", "x", "-expand", 1});
    std::string partial = tk_.widget("ttk::checkbutton", teryt_row,
                                     {"-text", "Dopasowanie częściowe", "-variable", find_partial_var.name()});
    tk_.call({"pack", partial, "-side", "left", "-padx", gap(12, 0)});

    find_params_frame = tk_.widget("frame", c3, {"-background", SURFACE});
    auto field = [&](const std::string& row, const char* label, const tk::Var& var, int width) {
        std::string l = text_label(row, label, 9, false, MUTED);
        tk_.call({"pack", l, "-side", "left", "-padx", gap(0, 6)});
        std::string e = tk_.widget("ttk::entry", row, {"-textvariable", var.name(), "-width", width});
        tk_.call({"pack", e, "-side", "left", "-padx", gap(0, 16)});
    };
    std::string dates = tk_.widget("frame", find_params_frame, {"-background", SURFACE});
    tk_.call({"pack", dates, "-fill", "x", "-pady", gap(0, 8)});
    field(dates, "Data od", find_date_from_var, 12);
    field(dates, "Data do", find_date_to_var, 12);
    std::string date_hint = text_label(dates, "format: RRRR-MM-DD", 8, false, MUTED);
    tk_.call({"pack", date_hint, "-side", "left"});
    std::string amounts = tk_.widget("frame", find_params_frame, {"-background", SURFACE});
    tk_.call({"pack", amounts, "-fill", "x"});
    field(amounts, "Cena od", find_price_from_var, 14);
    field(amounts, "Cena do", find_price_to_var, 14);
    field(amounts, "Powierzchnia [m²]", find_surface_var, 12);

    // 4. Results.
    std::string c4 = card(true);
    std::string results_title = text_label(c4, "Wyniki wyszukiwania", 13, true, TEXT);
    tk_.call({"pack", results_title, "-anchor", "w", "-pady", gap(0, 10)});
    std::string table = tk_.widget("frame", c4, {"-background", SURFACE});
    tk_.call({"pack", table, "-fill", "both", "-expand", 1});
    std::string sb = tk_.child_path(table);
    find_tree = tk_.widget("ttk::treeview", table,
                           {"-columns", Obj::list({"file_name", "sheet", "match"}), "-show", "headings",
                            "-height", 10, "-yscrollcommand", Obj::list({sb, "set"})});
    tk_.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", Obj::list({find_tree, "yview"})});
    const std::pair<const char*, std::pair<const char*, int>> columns[] = {
        {"file_name", {"Plik XLSX", 320}}, {"sheet", {"Arkusz", 160}}, {"match", {"Fragment dopasowania", 600}}};
    for (const auto& [id, column] : columns) {
        tk_.call({find_tree, "heading", id, "-text", column.first, "-anchor", "w"});
        tk_.call({find_tree, "column", id, "-width", column.second, "-anchor", "w"});
    }
    tk_.call({"pack", sb, "-side", "right", "-fill", "y"});
    tk_.call({"pack", find_tree, "-side", "left", "-fill", "both", "-expand", 1});
    tk_.bind(find_tree, "<Double-1>", [this](const tk::Event&) {
        _open_find_result();
        return tk::Flow::proceed;
    });

    find_folder_var.on_write([this] { _update_find_hint(); });
    _update_find_hint();
    refresh_find_mode();
    _bind_mousewheel_to_canvas(_find_content, _find_canvas);
}

void MeridoraApp::browse_find_folder() {
    auto chosen = dialogs().choose_folder("Wybierz folder z plikami XLSX");
    if (chosen) find_folder_var.set(*chosen);
}

// How long the folder hint may count before it says "ponad N".
constexpr int HINT_COUNT_BUDGET_MS = 150;

void MeridoraApp::_update_find_hint() {
    if (!tk_.exists(find_hint_lbl)) return;
    std::string folder(trim(find_folder_var.get()));
    std::error_code ec;
    fs::path p = path_from_text(folder);
    std::string text = NO_FOLDER_HINT;
    const char *fg = ACCENT_AMBER_TEXT, *bg = ACCENT_AMBER_50, *border = ACCENT_AMBER_BORDER;
    if (!folder.empty() && fs::is_directory(p, ec)) {
        // The count covers the subfolders whatever the check button says.
        // The hint follows every keystroke: a folder as large as the whole
        // disk ("/") must not hold the window, so the count has a time budget.
        std::size_t count = 0;
        bool complete = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HINT_COUNT_BUDGET_MS);
        try {
            count = search::list_workbooks(p, true, [&] {
                        return !(complete = std::chrono::steady_clock::now() < deadline);
                    }).size();
        } catch (const std::exception&) {
            // An unreadable corner of the tree: show what could be counted, which is nothing.
        }
        fs::path named = p.filename().empty() ? p.parent_path() : p;
        text = "Folder wybrany: " + path_text(named.filename()) + " — znaleziono " + (complete ? "" : "ponad ") +
               format_int(static_cast<std::int64_t>(count)) + " plików XLSX";
        fg = ACCENT_GREEN_TEXT;
        bg = ACCENT_GREEN_50;
        border = ACCENT_GREEN_BORDER;
    }
    tk_.call({find_hint_frame, "configure", "-background", bg, "-highlightbackground", border,
              "-highlightcolor", border});
    tk_.call({find_hint_lbl, "configure", "-text", text, "-foreground", fg, "-background", bg});
}

void MeridoraApp::refresh_find_mode() {
    if (!tk_.exists(find_teryt_frame)) return;
    bool teryt = find_mode_var.get() == "teryt";
    tk_.call({"pack", "forget", find_teryt_frame, find_params_frame});
    tk_.call({"pack", teryt ? find_teryt_frame : find_params_frame, "-fill", "x", "-pady", gap(14, 0)});
}

void MeridoraApp::_on_find_voiv_change() {
    auto it = voivodeship_lookup.find(find_voivodeship_var.get());
    if (it == voivodeship_lookup.end() || all_counties.empty()) return;
    std::string code = json_text(it->second, "code").value_or("");
    std::vector<nlohmann::json> own;
    for (const auto& c : all_counties)
        if (json_text(c, "voiv_code") == code) own.push_back(c);
    tk_.call({find_county_combo, "configure", "-values", name_list(_names_of(own))});
    find_county_var_find.set("");
}

void MeridoraApp::do_find_search() {
    search::SearchRequest request;
    request.folder = find_folder_var.get();
    request.recursive = find_recursive_var.get() != "0";
    request.mode = find_mode_var.get() == "teryt" ? search::SearchMode::teryt : search::SearchMode::params;
    request.query = find_plot_var.get();
    request.partial = find_partial_var.get() != "0";
    request.params = {find_date_from_var.get(), find_date_to_var.get(), find_price_from_var.get(),
                      find_price_to_var.get(), find_surface_var.get()};
    UnitTable units;
    units.voivodeships = nlohmann::json(voivodeships);
    units.counties = nlohmann::json(all_counties);
    request.narrowing = search::narrowing_for(units, find_voivodeship_var.get(), find_county_var_find.get());
    try {
        search::validate_request(request);
    } catch (const search::SearchRefused& refused) {
        if (refused.is_error())
            dialogs().error(refused.title(), refused.what());
        else
            dialogs().warning(refused.title(), refused.what());
        return;
    }

    find_status_text.set(search::searching_status(request));
    tk_.update_idletasks();
    auto overlay = std::make_shared<ProgressOverlay>(tk_, root, FIND_OVERLAY_TITLE, FIND_OVERLAY_MESSAGE);
    find_overlay = overlay;
    std::weak_ptr<ProgressOverlay> weak = overlay;
    run_in_background<search::SearchResult>(
        poster_, [request, progress = overlay_progress(poster_, overlay, true)] { return search::search_workbooks(request, progress); },
        [this, weak](const search::SearchResult& result) { _finish_find_search(weak.lock(), result); },
        [this, weak](const std::string& error) { _finish_find_error(weak.lock(), error); },
        "Nieznany błąd wyszukiwania.");
}

void MeridoraApp::_finish_find_search(const std::shared_ptr<ProgressOverlay>& overlay,
                                      const search::SearchResult& result) {
    close_overlay(overlay, find_overlay);
    find_status_text.set(search::finished_status(result));
    _show_find_results(result.hits);
}

void MeridoraApp::_finish_find_error(const std::shared_ptr<ProgressOverlay>& overlay,
                                     const std::string& error_text) {
    close_overlay(overlay, find_overlay);
    find_status_text.set("");
    dialogs().error("Błąd", error_text);
}

void MeridoraApp::_show_find_results(const std::vector<search::SearchHit>& hits) {
    auto items = tk_.call_list({find_tree, "children", ""});
    if (!items.empty()) tk_.call({find_tree, "delete", name_list(items)});
    for (const auto& hit : hits)
        tk_.call({find_tree, "insert", "", "end", "-values",
                  Obj::list({path_text(path_from_text(hit.file).filename()), hit.sheet, one_line(hit.row)})});
}

void MeridoraApp::clear_find_filters() {
    for (tk::Var* v : {&find_plot_var, &find_date_from_var, &find_date_to_var, &find_price_from_var,
                       &find_price_to_var, &find_surface_var, &find_voivodeship_var, &find_county_var_find,
                       &find_status_text})
        v->set("");
}

void MeridoraApp::_open_find_result() {
    auto selection = tk_.call_list({find_tree, "selection"});
    std::string folder(trim(find_folder_var.get()));
    if (selection.empty() || folder.empty()) return;
    auto values = tk_.call_list({find_tree, "item", selection.front(), "-values"});
    if (values.empty()) return;
    fs::path found = search::find_workbook_named(path_from_text(folder), values.front());
    if (found.empty()) return;
    reveal_in_file_manager(path_text(found), *services_.launcher, services_.platform);
}

}  // namespace meridora::app
