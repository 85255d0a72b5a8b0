// The split screen: the file to split, the split on a worker under the progress
// overlay, the month range, and the results panel.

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
constexpr const char* DEFAULT_FROM_MONTH = "2020-01";

}  // namespace

void MeridoraApp::_build_tool_screen() {
    _build_page_header(tool_frame, "Podział pliku GPKG na grupy nieruchomości",
                       "Wybierz plik, ustaw zakres dat i podziel go na trzy grupy nieruchomości.",
                       [this] { show_home(); });
    _tool_content = _make_scroll_area(tool_frame, _tool_canvas);

    auto [card, body] = _card(_tool_content, 22);
    tk_.call({"pack", card, "-fill", "x", "-padx", 24, "-pady", gap(20, 0)});
    auto text_label = [&](const std::string& parent, const std::string& text, int size, bool bold,
                          const char* fg) {
        return tk_.widget("label", parent,
                          {"-text", text, "-font", font(size, bold), "-foreground", fg, "-background",
                           SURFACE, "-anchor", "w", "-justify", "left", "-padx", 0, "-pady", 0});
    };
    std::string file_title = text_label(body, "Plik GPKG do podziału", 9, true, TEXT_2);
    tk_.call({"pack", file_title, "-anchor", "w"});

    std::string file_row = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", file_row, "-fill", "x", "-pady", gap(6, 12)});
    _tool_file_display = tk_.widget("frame", file_row, {"-highlightthickness", 1, "-bd", 0});
    tk_.call({"pack", _tool_file_display, "-side", "left", "-fill", "x", "-expand", 1});
    _tool_file_lbl = tk_.widget(
        "label", _tool_file_display,
        {"-font", font(9), "-anchor", "w", "-justify", "left", "-padx", 12, "-pady", 8, "-wraplength", 800});
    tk_.call({"pack", _tool_file_lbl, "-fill", "x"});
    split_button = _btn_primary(file_row, "▶  Podziel plik i pokaż statystyki",
                                [this] { split_selected_file(); }, {"-width", 240});
    tk_.call({"pack", split_button, "-side", "left", "-padx", gap(8, 0)});

    std::string hint = text_label(body, SOURCE_HINT, 8, false, TEXT_3);
    tk_.call({"pack", hint, "-anchor", "w", "-pady", gap(4, 0)});
    std::string out_dir =
        tk_.widget("ttk::label", body,
                   {"-textvariable", output_dir_text.name(), "-style", "Hint.TLabel", "-wraplength", 1060});
    tk_.call({"pack", out_dir, "-anchor", "w", "-pady", gap(12, 0)});
    std::string line = tk_.widget("frame", body, {"-background", BORDER, "-height", 1});
    tk_.call({"pack", line, "-fill", "x", "-pady", gap(14, 0)});

    std::string actions = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", actions, "-fill", "x", "-pady", gap(8, 0)});
    std::string from_lbl = text_label(actions, "Zakres statystyk od:", 9, true, TEXT_2);
    tk_.call({"pack", from_lbl, "-side", "left"});
    std::string from_entry =
        tk_.widget("ttk::entry", actions, {"-textvariable", from_month_var.name(), "-width", 10});
    tk_.call({"pack", from_entry, "-side", "left", "-padx", gap(8, 0), "-ipady", 2});
    std::string to_lbl = text_label(actions, "do:", 9, true, TEXT_2);
    tk_.call({"pack", to_lbl, "-side", "left", "-padx", gap(12, 0)});
    std::string to_entry =
        tk_.widget("ttk::entry", actions, {"-textvariable", to_month_var.name(), "-width", 10});
    tk_.call({"pack", to_entry, "-side", "left", "-padx", gap(8, 0), "-ipady", 2});
    std::string apply =
        _btn_ghost(actions, "Zastosuj", [this] { apply_period_filter(); }, {"-width", 100, "-height", 32});
    tk_.call({"pack", apply, "-side", "left", "-padx", gap(12, 0)});
    std::string clear =
        _btn_subtle(actions, "Wyczyść", [this] { clear_period_filter(); }, {"-width", 80, "-height", 32});
    tk_.call({"pack", clear, "-side", "left", "-padx", gap(6, 0)});
    // Packed from the right edge: PDF, then CSV, then XLSX to their left.
    std::string pdf =
        _btn_ghost(actions, "📋 PDF", [this] { export_stats_pdf(); }, {"-width", 80, "-height", 32});
    tk_.call({"pack", pdf, "-side", "right"});
    std::string csv =
        _btn_ghost(actions, "📄 CSV", [this] { export_stats_csv(); }, {"-width", 80, "-height", 32});
    tk_.call({"pack", csv, "-side", "right", "-padx", gap(0, 6)});
    std::string xlsx =
        _btn_ghost(actions, "📊 XLSX", [this] { export_stats_xlsx(); }, {"-width", 90, "-height", 32});
    tk_.call({"pack", xlsx, "-side", "right", "-padx", gap(0, 6)});

    std::string status =
        tk_.widget("ttk::label", body,
                   {"-textvariable", status_text.name(), "-style", "Body.TLabel", "-wraplength", 1060});
    tk_.call({"pack", status, "-anchor", "w", "-pady", gap(10, 0)});

    results_container = tk_.widget("frame", _tool_content, {"-background", BG});
    tk_.call({"pack", results_container, "-fill", "both", "-expand", 1, "-padx", 24, "-pady", gap(14, 24)});

    selected_path.on_write([this] { _update_tool_file(); });
    _update_tool_file();
    _bind_mousewheel_to_canvas(_tool_content, _tool_canvas);
}

void MeridoraApp::_update_tool_file() {
    if (!tk_.exists(_tool_file_lbl)) return;
    show_gpkg_file_line(tk_, _tool_file_display, _tool_file_lbl, selected_path.get());
}

void MeridoraApp::split_selected_file() {
    std::string path(trim(selected_path.get()));
    try {
        ensure_valid_input(path);
    } catch (const std::exception& e) {
        dialogs().error("Błąd pliku", e.what());
        return;
    }
    status_text.set("Trwa podział pliku i liczenie statystyk...");
    tk_.update_idletasks();
    auto overlay = std::make_shared<ProgressOverlay>(tk_, root, "Podział pliku", SPLIT_OVERLAY_MESSAGE);
    split_overlay = overlay;

    // The worker gets copies and weak handles only; the overlay lives and dies on the event loop.
    std::weak_ptr<ProgressOverlay> weak = overlay;
    Splitter splitter = services_.splitter;
    if (!splitter)
        splitter = [](const std::string& p, const ProgressFn& progress) { return split_gpkg(p, progress); };
    run_in_background<SplitResult>(
        poster_, [splitter, path, progress = overlay_progress(poster_, overlay)] { return splitter(path, progress); },
        [this, weak](SplitResult result) {
            _finish_split_success(weak.lock(), std::move(result.outputs), std::move(result.audit_rows));
        },
        [this, weak](const std::string& error) { _finish_split_error(weak.lock(), error); },
        "Nieznany błąd podziału pliku.");
}

void MeridoraApp::_finish_split_error(const std::shared_ptr<ProgressOverlay>& overlay,
                                      const std::string& error_text) {
    close_overlay(overlay, split_overlay);
    status_text.set("Wystąpił błąd podczas podziału pliku.");
    dialogs().error("Błąd", error_text);
}

void MeridoraApp::_finish_split_success(const std::shared_ptr<ProgressOverlay>& overlay,
                                        std::vector<SplitOutput> outputs, std::vector<AuditRow> audit) {
    close_overlay(overlay, split_overlay);

    // The old panel goes first: it shows the old control frame, which goes with the old rows.
    _clear_results();
    control_tab.reset();
    release_in_background(std::make_pair(std::move(base_outputs), std::move(audit_rows)));
    base_outputs = std::move(outputs);
    audit_rows = std::move(audit);
    control_tab = std::make_unique<ControlTab>(*this, results_container, audit_rows);

    // With a bad range in the entries the split is still shown, over all months;
    // "Zastosuj" narrows it once the range is corrected.
    std::string range_error;
    try {
        last_outputs = _filtered_outputs();
    } catch (const std::exception& e) {
        range_error = e.what();
        last_outputs.clear();
        for (const auto& o : base_outputs)
            last_outputs.push_back(SplitOutput{o.group_key, o.path, {}, filter_stats_by_month(o.stats)});
    }
    _populate_results(last_outputs);

    if (!base_outputs.empty())
        output_dir_text.set("Zapisano pliki w: " +
                            path_text(path_from_text(base_outputs.front().path).parent_path()));
    status_text.set(SPLIT_DONE_STATUS);
    dialogs().info("Podział zakończony", "Podział przebiegł prawidłowo.");
    if (!range_error.empty()) dialogs().error("Błąd zakresu", range_error);
}

// The transaction sets stay in `base_outputs`: copying a city's few hundred thousand
// identifiers on every "Zastosuj" would cost more than the rest of the refresh.
std::vector<SplitOutput> MeridoraApp::_filtered_outputs() const {
    std::string from(trim(from_month_var.get())), to(trim(to_month_var.get()));
    std::vector<SplitOutput> out;
    out.reserve(base_outputs.size());
    for (const auto& o : base_outputs)
        out.push_back(SplitOutput{o.group_key, o.path, {}, filter_stats_by_month(o.stats, from, to)});
    return out;
}

void MeridoraApp::apply_period_filter() {
    if (base_outputs.empty()) {
        dialogs().warning("Brak danych", "Najpierw podziel plik, aby filtrować statystyki.");
        return;
    }
    std::vector<SplitOutput> filtered;
    try {
        filtered = _filtered_outputs();
    } catch (const std::exception& e) {
        dialogs().error("Błąd zakresu", e.what());
        return;
    }
    last_outputs = std::move(filtered);
    _populate_results(last_outputs);
    status_text.set(FILTER_APPLIED_STATUS);
}

void MeridoraApp::clear_period_filter() {
    std::tm now = services_.clock();
    char month[32];
    std::snprintf(month, sizeof month, "%04d-%02d", now.tm_year + 1900, now.tm_mon + 1);
    from_month_var.set(DEFAULT_FROM_MONTH);
    to_month_var.set(month);
    if (base_outputs.empty()) return;
    last_outputs = _filtered_outputs();
    _populate_results(last_outputs);
    status_text.set(std::string("Ustawiono domyślny zakres statystyk od ") + DEFAULT_FROM_MONTH + " do " +
                    month + ".");
}

bool MeridoraApp::_ensure_results_ready() {
    if (last_outputs.empty()) {
        dialogs().warning("Brak statystyk", "Najpierw podziel plik, aby wyeksportować statystyki.");
        return false;
    }
    return true;
}

void MeridoraApp::_populate_results(const std::vector<SplitOutput>& outputs) {
    _clear_results();
    results_panel = std::make_unique<ResultsPanel>(*this, results_container, outputs,
                                                   control_tab ? control_tab->frame : std::string());
}

void MeridoraApp::_clear_results() {
    results_panel.reset();
}

}  // namespace meridora::app
