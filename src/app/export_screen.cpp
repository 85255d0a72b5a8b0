// The transaction export screen: the file to export, the export on a worker
// under the progress overlay, and the summary card with its two ring charts.

#include "app/background.hpp"
#include "app/file_line.hpp"
#include "app/meridora_app.hpp"
#include "app/tk/tk_canvas.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/text.hpp"
#include "reports/charts.hpp"
#include "reports/palette.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace meridora::app {

using namespace style;
using tk::Obj;

namespace fs = std::filesystem;

namespace {

constexpr const char* XLSX_INITIAL_STATUS =
    "Eksport do XLSX utworzy jeden wiersz dla jednej transakcji z podziałem na grupy nieruchomości.";
constexpr const char* XLSX_OVERLAY_MESSAGE =
    "Tworzę arkusz transakcji, porządkuję dane i przygotowuję podsumowanie grup nieruchomości.";
constexpr const char* EMPTY_COUNT_TITLE = "Liczba transakcji w grupach";
constexpr const char* EMPTY_AMOUNT_TITLE = "Łączna kwota transakcji w grupach";
constexpr const char* COUNT_TITLE = "Liczba transakcji — udział grup";
constexpr const char* AMOUNT_TITLE = "Wartość transakcji — udział grup";

// Counts arrive as doubles from the chart: the fraction is dropped.
std::string count_text(double value) {
    return format_int(static_cast<std::int64_t>(value));
}

std::string amount_text(double value) {
    return format_currency(value);
}

const txexport::GroupSummary& group_of(const txexport::ExportSummary& summary, std::string_view key) {
    static const txexport::GroupSummary none;
    auto it = summary.find(std::string(key));
    return it == summary.end() ? none : it->second;
}

}  // namespace

void MeridoraApp::_build_xlsx_screen() {
    _build_page_header(
        xlsx_frame, "Przetwarzanie pliku do XLSX — tabela transakcji",
        "Eksport tworzy trzy arkusze (Niezabudowane, Zabudowane bez lokali, Lokalowe). Każdy wiersz = "
        "jedna transakcja.",
        [this] { show_home(); });
    _xlsx_content = _make_scroll_area(xlsx_frame, _xlsx_canvas);

    // Control card.
    auto [card, body] = _card(_xlsx_content, 22);
    tk_.call({"pack", card, "-fill", "x", "-padx", 24, "-pady", gap(20, 0)});
    std::string file_title =
        tk_.widget("label", body,
                   {"-text", "Plik GPKG do przetwarzania", "-font", font(9, true), "-foreground", TEXT_2,
                    "-background", SURFACE, "-anchor", "w", "-padx", 0, "-pady", 0});
    tk_.call({"pack", file_title, "-anchor", "w"});

    std::string file_row = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", file_row, "-fill", "x", "-pady", gap(6, 12)});
    _xlsx_file_display = tk_.widget("frame", file_row, {"-highlightthickness", 1, "-bd", 0});
    tk_.call({"pack", _xlsx_file_display, "-side", "left", "-fill", "x", "-expand", 1});
    _xlsx_file_lbl = tk_.widget(
        "label", _xlsx_file_display,
        {"-font", font(9), "-anchor", "w", "-justify", "left", "-padx", 12, "-pady", 8, "-wraplength", 800});
    tk_.call({"pack", _xlsx_file_lbl, "-fill", "x"});
    xlsx_button = _btn_primary(file_row, "📊  Eksportuj transakcje do XLSX",
                               [this] { export_transactions_xlsx_action(); });
    tk_.call({"pack", xlsx_button, "-side", "left", "-padx", gap(8, 0)});

    std::string output =
        tk_.widget("ttk::label", body,
                   {"-textvariable", xlsx_output_text.name(), "-style", "Hint.TLabel", "-wraplength", 1060});
    tk_.call({"pack", output, "-anchor", "w", "-pady", gap(4, 0)});
    std::string status =
        tk_.widget("ttk::label", body,
                   {"-textvariable", xlsx_status_text.name(), "-style", "Body.TLabel", "-wraplength", 1060});
    tk_.call({"pack", status, "-anchor", "w"});

    // Summary card: built now, packed after the first successful export.
    auto [summary_card, summary_body] = _card(_xlsx_content, 22);
    xlsx_summary_card = summary_card;
    std::string heading =
        tk_.widget("label", summary_body,
                   {"-text", "Podsumowanie podziału", "-font", font(13, true), "-foreground", TEXT,
                    "-background", SURFACE, "-anchor", "w", "-padx", 0, "-pady", 0});
    tk_.call({"pack", heading, "-anchor", "w", "-pady", gap(0, 16)});
    std::string charts = tk_.widget("frame", summary_body, {"-background", SURFACE});
    tk_.call({"pack", charts, "-fill", "both", "-expand", 1});
    auto chart_canvas = [&](int column) {
        std::string c = _chart_canvas(charts, column, 300, 8);
        tk_.bind(c, "<Configure>", [this](const tk::Event&) {
            _refresh_xlsx_charts();
            return tk::Flow::proceed;
        });
        return c;
    };
    xlsx_count_chart = chart_canvas(0);
    xlsx_amount_chart = chart_canvas(1);

    selected_path.on_write([this] { _update_xlsx_file(); });
    _update_xlsx_file();
    _bind_mousewheel_to_canvas(_xlsx_content, _xlsx_canvas);
    _xlsx_first_draw = tk_.after(10, [this] {
        if (xlsx_summary_info.empty()) _reset_xlsx_screen_charts();
    });
}

void MeridoraApp::_update_xlsx_file() {
    if (!tk_.exists(_xlsx_file_lbl)) return;
    show_gpkg_file_line(tk_, _xlsx_file_display, _xlsx_file_lbl, selected_path.get());
}

void MeridoraApp::export_transactions_xlsx_action() {
    std::string input(trim(selected_path.get()));
    if (input.empty()) input = working_gpkg_path;
    try {
        ensure_valid_input(input);
    } catch (const std::exception& e) {
        dialogs().error("Błąd pliku", e.what());
        return;
    }
    fs::path in = path_from_text(input);
    auto output = dialogs().save_file("Zapisz transakcje do XLSX", ".xlsx", path_text(in.parent_path()),
                                      derive_county_prefix(input) + "_transakcje_grupy.xlsx",
                                      {{"Excel", "*.xlsx"}});
    if (!output) return;

    xlsx_status_text.set("Trwa przetwarzanie transakcji do arkusza XLSX...");
    tk_.update_idletasks();
    auto overlay = std::make_shared<ProgressOverlay>(tk_, root, "Eksport do XLSX", XLSX_OVERLAY_MESSAGE);
    xlsx_overlay = overlay;

    // The worker gets copies and weak handles only; the overlay lives and dies on the event loop.
    std::weak_ptr<ProgressOverlay> weak = overlay;
    Exporter exporter = services_.exporter;
    if (!exporter)
        exporter = [](const std::string& source, const std::string& out, const ProgressFn& progress) {
            return txexport::export_grouped_transactions_xlsx(source, out, {}, progress);
        };
    std::string output_path = *output;
    run_in_background<txexport::ExportSummary>(
        poster_,
        [exporter, input, output_path, progress = overlay_progress(poster_, overlay)] {
            return exporter(input, output_path, progress);
        },
        [this, weak, output_path](const txexport::ExportSummary& summary) {
            _finish_xlsx_export_success(weak.lock(), output_path, summary);
        },
        [this, weak](const std::string& error) { _finish_xlsx_export_error(weak.lock(), error); },
        "Nieznany błąd eksportu do XLSX.");
}

void MeridoraApp::_finish_xlsx_export_error(const std::shared_ptr<ProgressOverlay>& overlay,
                                            const std::string& error_text) {
    close_overlay(overlay, xlsx_overlay);
    xlsx_status_text.set("Wystąpił błąd podczas eksportu do XLSX.");
    dialogs().error("Błąd eksportu", error_text);
}

void MeridoraApp::_finish_xlsx_export_success(const std::shared_ptr<ProgressOverlay>& overlay,
                                              const std::string& output_path,
                                              const txexport::ExportSummary& summary) {
    close_overlay(overlay, xlsx_overlay);
    xlsx_output_text.set("Zapisano plik: " + output_path);
    xlsx_status_text.set("Gotowe. Wyeksportowano transakcje do XLSX: Niezabudowane " +
                         format_int(group_of(summary, "niezabudowane").count) + ", Zabudowane " +
                         format_int(group_of(summary, "zabudowane_bez_lokali").count) + ", Lokalowe " +
                         format_int(group_of(summary, "lokalowe").count) + ".");
    _render_xlsx_export_summary(summary);
    dialogs().info("Eksport zakończony", "Eksport transakcji do XLSX przebiegł prawidłowo.");
}

void MeridoraApp::_render_xlsx_export_summary(const txexport::ExportSummary& summary) {
    xlsx_summary_info = summary;
    if (!xlsx_summary_shown) {
        tk_.call({"pack", xlsx_summary_card, "-fill", "both", "-expand", 1, "-padx", 24, "-pady", 14});
        xlsx_summary_shown = true;
    }
    // Drawing settles pending geometry, which may report a resize and ask for
    // this drawing again: the drawing under way already uses the new size.
    if (_xlsx_charts_drawing) return;
    _xlsx_charts_drawing = true;
    std::vector<reports::PieSegment> counts, amounts;
    for (auto key : GROUP_KEYS) {
        const auto& g = group_of(summary, key);
        std::string label(group_label(key));
        counts.push_back({label, static_cast<double>(g.count)});
        amounts.push_back({label, g.total_price});
    }
    tk::TkCanvas count_canvas(tk_, xlsx_count_chart);
    tk::TkCanvas amount_canvas(tk_, xlsx_amount_chart);
    try {
        reports::draw_pie_chart(count_canvas, counts, COUNT_TITLE, count_text);
        reports::draw_pie_chart(amount_canvas, amounts, AMOUNT_TITLE, amount_text);
    } catch (...) {
        _xlsx_charts_drawing = false;
        throw;
    }
    _xlsx_charts_drawing = false;
}

void MeridoraApp::_refresh_xlsx_charts() {
    if (xlsx_summary_info.empty()) return;
    // A copy: rendering stores the summary it is given.
    txexport::ExportSummary summary = xlsx_summary_info;
    _render_xlsx_export_summary(summary);
}

void MeridoraApp::_reset_xlsx_screen() {
    xlsx_output_text.set("");
    xlsx_status_text.set(XLSX_INITIAL_STATUS);
    xlsx_summary_info.clear();
    _reset_xlsx_screen_charts();
}

void MeridoraApp::_reset_xlsx_screen_charts() {
    if (xlsx_count_chart.empty() || !tk_.exists(xlsx_count_chart) || !tk_.exists(xlsx_amount_chart)) return;
    tk::TkCanvas count_canvas(tk_, xlsx_count_chart);
    reports::draw_pie_chart(count_canvas, {}, EMPTY_COUNT_TITLE, count_text);
    tk::TkCanvas amount_canvas(tk_, xlsx_amount_chart);
    reports::draw_pie_chart(amount_canvas, {}, EMPTY_AMOUNT_TITLE, amount_text);
}

}  // namespace meridora::app
