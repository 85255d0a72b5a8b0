// The split screen: the file to split, the split on a worker under the progress
// overlay, the month range, and the results panel.

#include "app/split_screen.hpp"

#include "app/background.hpp"
#include "app/file_line.hpp"
#include "app/meridora_app.hpp"
#include "core/folders.hpp"
#include "core/text.hpp"
#include "reports/palette.hpp"

#include <cstdio>
#include <filesystem>

namespace meridora::app {

using namespace style;
using tk::Obj;

namespace fs = std::filesystem;

namespace {

constexpr const char* SOURCE_HINT =
    "Plik do przetwarzania wczytuje się na ekranie głównym (sekcja 1 lub pobieranie z Geoportalu).";
constexpr const char* SPLIT_OVERLAY_MESSAGE =
    "Dzielę transakcje na grupy nieruchomości, zapisuję pliki GPKG i przygotowuję statystyki do "
    "podsumowania.";
constexpr const char* SPLIT_DONE_STATUS = "Gotowe. Utworzono 3 pliki i pokazano statystyki.";
constexpr const char* FILTER_APPLIED_STATUS = "Zastosowano filtr okresu czasu dla statystyk i wykresów.";

// The month of `now` as YYYY-MM.
std::string year_month(const std::tm& now) {
    // tm_year counts from 1900 and tm_mon from 0, so a tm_year of 125 with a tm_mon of 0 gives
    // "2025-01". snprintf cuts the text at the buffer's end and always terminates it.
    char month[32];
    std::snprintf(month, sizeof month, "%04d-%02d", now.tm_year + 1900, now.tm_mon + 1);
    return month;
}

}  // namespace

// The members are initialised in the header's order, where app_ and tk_ come after the Tk
// variables. The variables therefore start from the `app` parameter, since app_ is not bound yet
// at that point. alive_ is declared before poster_ and already holds its value when the poster
// takes it.
SplitScreen::SplitScreen(MeridoraApp& app, const std::string& screen_frame)
    : frame(screen_frame),
      status_text(app.tk(), "meridora_status_text",
                  "Po podziale zobaczysz statystyki i raporty dla trzech grup nieruchomości."),
      output_dir_text(app.tk(), "meridora_output_dir_text"),
      from_month_var(app.tk(), "meridora_from_month_var", DEFAULT_FROM_MONTH),
      to_month_var(app.tk(), "meridora_to_month_var", year_month(app.services().clock())),
      app_(app),
      tk_(app.tk()),
      poster_(app.tk().poster(alive_)) {
    WidgetKit& kit = app_.kit();
    // The lambda captures the parameter by reference, which refers to the application object
    // itself, so it stays usable after the constructor returns.
    app_.page_header(frame, "Podział pliku GPKG na grupy nieruchomości",
                     "Wybierz plik, ustaw zakres dat i podziel go na trzy grupy nieruchomości.",
                     [&app] { app.show_home(); });
    content = app_.scroll_area(frame, canvas);

    auto [card, body] = kit.card(content, 22);
    tk_.call({"pack", card, "-fill", "x", "-padx", 24, "-pady", gap(20, 0)});
    auto text_label = [&](const std::string& parent, const std::string& text, int size, bool bold,
                          const char* fg) {
        return tk_.widget("label", parent,
                          {"-text", text, "-font", kit.font(size, bold), "-foreground", fg, "-background",
                           SURFACE, "-anchor", "w", "-justify", "left", "-padx", 0, "-pady", 0});
    };
    std::string file_title = text_label(body, "Plik GPKG do podziału", 9, true, TEXT_2);
    tk_.call({"pack", file_title, "-anchor", "w"});

    // `file_line` is a local, and `file_row` refers into it, so both end with the constructor. The
    // frame and label paths are copied into members because update_file needs them later.
    const GpkgFileLine file_line = build_gpkg_file_line(tk_, body, kit.font(9));
    const std::string& file_row = file_line.row;
    file_display = file_line.frame;
    file_lbl = file_line.label;
    // The button callbacks keep `this`, which relies on the screen staying at one address; the
    // deleted copy operations help keep it so.
    split_button = kit.btn_primary(file_row, "▶  Podziel plik i pokaż statystyki", [this] { split_file(); },
                                   {"-width", 240});
    tk_.call({"pack", split_button, "-side", "left", "-padx", gap(8, 0)});

    std::string hint = text_label(body, SOURCE_HINT, 8, false, TEXT_3);
    tk_.call({"pack", hint, "-anchor", "w", "-pady", gap(4, 0)});
    // No handle to this label is kept. finish_success changes its text through the bound variable.
    std::string out_dir =
        tk_.widget("ttk::label", body,
                   {"-textvariable", output_dir_text.name(), "-style", "Hint.TLabel", "-wraplength", 1060});
    tk_.call({"pack", out_dir, "-anchor", "w", "-pady", gap(12, 0)});
    // An empty frame one pixel high, stretched by the fill option, draws the dividing line.
    std::string line = tk_.widget("frame", body, {"-background", BORDER, "-height", 1});
    tk_.call({"pack", line, "-fill", "x", "-pady", gap(14, 0)});

    std::string actions = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", actions, "-fill", "x", "-pady", gap(8, 0)});
    std::string from_lbl = text_label(actions, "Zakres statystyk od:", 9, true, TEXT_2);
    tk_.call({"pack", from_lbl, "-side", "left"});
    // Typing here changes only the variable. The statistics follow when something calls
    // filtered_outputs, such as "Zastosuj" or the next finished split.
    std::string from_entry =
        tk_.widget("ttk::entry", actions, {"-textvariable", from_month_var.name(), "-width", 10});
    tk_.call({"pack", from_entry, "-side", "left", "-padx", gap(8, 0), "-ipady", 2});
    std::string to_lbl = text_label(actions, "do:", 9, true, TEXT_2);
    tk_.call({"pack", to_lbl, "-side", "left", "-padx", gap(12, 0)});
    std::string to_entry =
        tk_.widget("ttk::entry", actions, {"-textvariable", to_month_var.name(), "-width", 10});
    tk_.call({"pack", to_entry, "-side", "left", "-padx", gap(8, 0), "-ipady", 2});
    std::string apply =
        kit.btn_ghost(actions, "Zastosuj", [this] { apply_period_filter(); }, {"-width", 100, "-height", 32});
    tk_.call({"pack", apply, "-side", "left", "-padx", gap(12, 0)});
    std::string clear =
        kit.btn_subtle(actions, "Wyczyść", [this] { clear_period_filter(); }, {"-width", 80, "-height", 32});
    tk_.call({"pack", clear, "-side", "left", "-padx", gap(6, 0)});
    // Packed from the right edge: PDF, then CSV, then XLSX to their left.
    std::string pdf =
        kit.btn_ghost(actions, "📋 PDF", [&app] { app.export_stats_pdf(); }, {"-width", 80, "-height", 32});
    tk_.call({"pack", pdf, "-side", "right"});
    std::string csv =
        kit.btn_ghost(actions, "📄 CSV", [&app] { app.export_stats_csv(); }, {"-width", 80, "-height", 32});
    tk_.call({"pack", csv, "-side", "right", "-padx", gap(0, 6)});
    std::string xlsx =
        kit.btn_ghost(actions, "📊 XLSX", [&app] { app.export_stats_xlsx(); }, {"-width", 90, "-height", 32});
    tk_.call({"pack", xlsx, "-side", "right", "-padx", gap(0, 6)});

    std::string status =
        tk_.widget("ttk::label", body,
                   {"-textvariable", status_text.name(), "-style", "Body.TLabel", "-wraplength", 1060});
    tk_.call({"pack", status, "-anchor", "w", "-pady", gap(10, 0)});

    // The control tab and the results panel are both built with this frame as their container, so
    // the panel can be replaced while the control tab stays.
    results_container = tk_.widget("frame", content, {"-background", BG});
    tk_.call({"pack", results_container, "-fill", "both", "-expand", 1, "-padx", 24, "-pady", gap(14, 24)});

    // The path belongs to the application, and a write to it may come after this screen is gone.
    // The callback holds alive_ weakly and checks it before touching `this`, so a late write does
    // nothing.
    app_.selected_path.on_write([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) update_file();
    });
    // The callback above serves later writes; this call shows a path that was chosen before the
    // screen was built.
    update_file();
    app_.route_wheel(content, canvas);
}

void SplitScreen::update_file() {
    // The path can change when the label's widget no longer exists, and Tk raises an error for a
    // command on a destroyed widget.
    if (!tk_.exists(file_lbl)) return;
    show_gpkg_file_line(tk_, file_display, file_lbl, app_.selected_path.get());
}

// Checks the path on the event loop, then hands the split to a worker, whose outcome comes back
// through finish_success or finish_error. The trimmed path is a copy, so choosing another file
// meanwhile doesn't affect a split under way.
void SplitScreen::split_file() {
    std::string path(trim(app_.selected_path.get()));
    try {
        // The check comes before the status and the overlay change, so a rejected path leaves the
        // screen and the earlier results as they were.
        ensure_valid_input(path);
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd pliku", e.what());
        return;
    }
    status_text.set("Trwa podział pliku i liczenie statystyk...");
    // Tk redraws when idle, so without this the new status text could wait until the handler has
    // returned.
    tk_.update_idletasks();
    auto shown = std::make_shared<ProgressOverlay>(tk_, app_.root, "Podział pliku", SPLIT_OVERLAY_MESSAGE);
    // `shown` ends with this function; the member keeps the overlay alive until the split
    // finishes.
    overlay = shown;

    // The worker gets copies and weak handles only; the overlay lives and dies on the event loop.
    std::weak_ptr<ProgressOverlay> weak = shown;
    // A splitter supplied by the services takes precedence, and split_gpkg is the fallback when
    // none is set. The local copy is captured by value, so the worker doesn't reach back into the
    // services.
    Splitter splitter = app_.services().splitter;
    if (!splitter)
        splitter = [](const std::string& p, const ProgressFn& progress) { return split_gpkg(p, progress); };
    run_in_background<SplitResult>(
        poster_,
        [splitter, path, progress = overlay_progress(poster_, shown)] { return splitter(path, progress); },
        [this, weak](SplitResult result) {
            // lock() gives null when the overlay is already gone. The rows are moved, since
            // copying them here would hold up the event loop.
            finish_success(weak.lock(), std::move(result.outputs), std::move(result.audit_rows));
        },
        [this, weak](const std::string& error) { finish_error(weak.lock(), error); },
        "Nieznany błąd podziału pliku.");
}

// Leaves base_outputs, last_outputs and the panel alone, so after a failed split the statistics of
// the previous one can still be filtered and exported.
void SplitScreen::finish_error(const std::shared_ptr<ProgressOverlay>& done, const std::string& error_text) {
    close_overlay(done, overlay);
    status_text.set("Wystąpił błąd podczas podziału pliku.");
    app_.dialogs().error("Błąd", error_text);
}

// Replaces the previous split's data and widgets with the new ones. The order matters: the old
// widgets go before the rows they show, the new rows are stored before the control tab that reads
// them, and the control tab exists before the panel that takes its frame.
void SplitScreen::finish_success(const std::shared_ptr<ProgressOverlay>& done,
                                 std::vector<SplitOutput> outputs, std::vector<AuditRow> audit) {
    close_overlay(done, overlay);

    // The old panel goes first: it shows the old control frame, which goes with the old rows.
    clear_results();
    control_tab.reset();
    // The pair takes over the old vectors' storage, so freeing many rows need not hold up the
    // window. The two members are left moved-from and get their new values right below.
    release_in_background(std::make_pair(std::move(app_.base_outputs), std::move(app_.audit_rows)));
    app_.base_outputs = std::move(outputs);
    app_.audit_rows = std::move(audit);
    control_tab = std::make_unique<ControlTab>(app_, results_container, app_.audit_rows);

    // With a bad range in the entries the split is still shown, over all months;
    // "Zastosuj" narrows it once the range is corrected.
    std::string range_error;
    // When filtered_outputs throws, the assignment never happens and last_outputs still holds the
    // previous split. The handler therefore clears it before filling it from the new one.
    try {
        app_.last_outputs = filtered_outputs();
    } catch (const std::exception& e) {
        range_error = e.what();
        app_.last_outputs.clear();
        for (const auto& o : app_.base_outputs)
            app_.last_outputs.push_back(SplitOutput{o.group_key, o.path, {}, filter_stats_by_month(o.stats)});
    }
    populate_results(app_.last_outputs);

    // front() needs at least one output. The folder is taken from the first group's path; with no
    // outputs the label keeps its earlier text.
    if (!app_.base_outputs.empty())
        output_dir_text.set("Zapisano pliki w: " +
                            path_text(path_from_text(app_.base_outputs.front().path).parent_path()));
    status_text.set(SPLIT_DONE_STATUS);
    app_.dialogs().info("Podział zakończony", "Podział przebiegł prawidłowo.");
    if (!range_error.empty()) app_.dialogs().error("Błąd zakresu", range_error);
}

// The transaction sets stay in `app_.base_outputs`: copying a city's few hundred thousand
// identifiers on every "Zastosuj" would cost more than the rest of the refresh.
std::vector<SplitOutput> SplitScreen::filtered_outputs() const {
    std::string from(trim(from_month_var.get())), to(trim(to_month_var.get()));
    std::vector<SplitOutput> out;
    out.reserve(app_.base_outputs.size());
    // Filtering starts from the full statistics in base_outputs, not from last_outputs. After
    // narrowing to 2024-01 to 2024-03, a wider range can therefore bring the other months back.
    for (const auto& o : app_.base_outputs)
        out.push_back(SplitOutput{o.group_key, o.path, {}, filter_stats_by_month(o.stats, from, to)});
    return out;
}

void SplitScreen::apply_period_filter() {
    if (app_.base_outputs.empty()) {
        app_.dialogs().warning("Brak danych", "Najpierw podziel plik, aby filtrować statystyki.");
        return;
    }
    // Filled apart from last_outputs, so a range that throws leaves the panel and the exported
    // statistics unchanged and in step.
    std::vector<SplitOutput> filtered;
    try {
        filtered = filtered_outputs();
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd zakresu", e.what());
        return;
    }
    app_.last_outputs = std::move(filtered);
    populate_results(app_.last_outputs);
    status_text.set(FILTER_APPLIED_STATUS);
}

void SplitScreen::clear_period_filter() {
    // The clock is read once, so the entry and the status text name the same month even if it
    // turns in between.
    const std::string month = year_month(app_.services().clock());
    from_month_var.set(DEFAULT_FROM_MONTH);
    to_month_var.set(month);
    // Before the first split just the two entries are reset; there is nothing to refilter.
    if (app_.base_outputs.empty()) return;
    // The entries now hold the program's own months instead of typed text, so this call has no
    // handler for a bad range, unlike the other callers.
    app_.last_outputs = filtered_outputs();
    populate_results(app_.last_outputs);
    status_text.set(std::string("Ustawiono domyślny zakres statystyk od ") + DEFAULT_FROM_MONTH + " do " +
                    month + ".");
}

// The exports call this before they read last_outputs.front(), which needs a non-empty list. On
// false the user has already been warned, so the caller just returns.
bool SplitScreen::ensure_results_ready() {
    if (app_.last_outputs.empty()) {
        app_.dialogs().warning("Brak statystyk", "Najpierw podziel plik, aby wyeksportować statystyki.");
        return false;
    }
    return true;
}

void SplitScreen::populate_results(const std::vector<SplitOutput>& outputs) {
    // Without this the new panel would be built while the old one still stood in the same
    // container, because the assignment below destroys the old one last.
    clear_results();
    results_panel = std::make_unique<ResultsPanel>(app_, results_container, outputs,
                                                   control_tab ? control_tab->frame : std::string());
}

// The control tab is left standing, so a filter refresh can reuse its frame. Resetting an absent
// panel does nothing.
void SplitScreen::clear_results() {
    results_panel.reset();
}

}  // namespace meridora::app
