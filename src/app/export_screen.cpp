// The transaction export screen: the file to export, the export on a worker
// under the progress overlay, and the summary card with its two ring charts.

#include "app/export_screen.hpp"

#include "app/background.hpp"
#include "app/file_line.hpp"
#include "app/meridora_app.hpp"
#include "app/tk/tk_canvas.hpp"
#include "core/folders.hpp"
#include "core/output_paths.hpp"
#include "core/output_names.hpp"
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
    // Static, so the reference returned for a group missing from the summary stays valid after the
    // call. For a group that is present, the reference points into the caller's summary and must
    // not outlive it.
    static const txexport::GroupSummary none;
    auto it = summary.find(std::string(key));
    return it == summary.end() ? none : it->second;
}

}  // namespace

// Members are built in the order of their declaration: alive_ stands before poster_ in the class,
// so the guard exists when the poster is tied to it. Swapping the two declarations would hand over
// a pointer that is not yet constructed.
ExportScreen::ExportScreen(MeridoraApp& app, const std::string& screen_frame)
    : frame(screen_frame),
      status_text(app.tk(), "meridora_xlsx_status_text", XLSX_INITIAL_STATUS),
      output_text(app.tk(), "meridora_xlsx_output_text"),
      app_(app),
      tk_(app.tk()),
      poster_(app.tk().poster(alive_)) {
    WidgetKit& kit = app_.kit();
    app_.page_header(
        frame, "Przetwarzanie pliku do XLSX — tabela transakcji",
        "Eksport tworzy trzy arkusze (Niezabudowane, Zabudowane bez lokali, Lokalowe). Każdy wiersz = "
        "jedna transakcja.",
        [&app] { app.show_home(); });
    content = app_.scroll_area(frame, canvas);

    // Control card.
    auto [card, body] = kit.card(content, 22);
    tk_.call({"pack", card, "-fill", "x", "-padx", 24, "-pady", gap(20, 0)});
    std::string file_title =
        tk_.widget("label", body,
                   {"-text", "Plik GPKG do przetwarzania", "-font", kit.font(9, true), "-foreground", TEXT_2,
                    "-background", SURFACE, "-anchor", "w", "-padx", 0, "-pady", 0});
    tk_.call({"pack", file_title, "-anchor", "w"});

    const GpkgFileLine file_line = build_gpkg_file_line(tk_, body, kit.font(9));
    const std::string& file_row = file_line.row;
    file_display = file_line.frame;
    file_lbl = file_line.label;
    button = kit.btn_primary(file_row, "📊  Eksportuj transakcje do XLSX", [this] { export_transactions(); });
    tk_.call({"pack", button, "-side", "left", "-padx", gap(8, 0)});

    std::string output =
        tk_.widget("ttk::label", body,
                   {"-textvariable", output_text.name(), "-style", "Hint.TLabel", "-wraplength", 1060});
    tk_.call({"pack", output, "-anchor", "w", "-pady", gap(4, 0)});
    std::string status =
        tk_.widget("ttk::label", body,
                   {"-textvariable", status_text.name(), "-style", "Body.TLabel", "-wraplength", 1060});
    tk_.call({"pack", status, "-anchor", "w"});

    // Summary card: built now, packed after the first successful export.
    auto [summary_outer, summary_body] = kit.card(content, 22);
    summary_card = summary_outer;
    std::string heading =
        tk_.widget("label", summary_body,
                   {"-text", "Podsumowanie podziału", "-font", kit.font(13, true), "-foreground", TEXT,
                    "-background", SURFACE, "-anchor", "w", "-padx", 0, "-pady", 0});
    tk_.call({"pack", heading, "-anchor", "w", "-pady", gap(0, 16)});
    std::string charts = tk_.widget("frame", summary_body, {"-background", SURFACE});
    tk_.call({"pack", charts, "-fill", "both", "-expand", 1});
    auto chart_canvas = [&](int column) {
        std::string c = kit.chart_canvas(charts, column, 300, 8);
        // Each resize draws the rings again at the new size. Until an export has stored a summary,
        // refresh_charts() returns at once.
        tk_.bind(c, "<Configure>", [this](const tk::Event&) {
            refresh_charts();
            return tk::Flow::proceed;
        });
        return c;
    };
    count_chart = chart_canvas(0);
    amount_chart = chart_canvas(1);

    // The callback captures a plain `this`, so it also holds a weak handle to alive_. When the
    // screen is destroyed the handle expires, and a later write to the path no longer reaches
    // update_file().
    app_.selected_path.on_write([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) update_file();
    });
    // The callback above answers later writes only; the path that is already set needs this direct
    // call.
    update_file();
    // Comes after the cards are built, so the content handed over already holds their widgets.
    app_.route_wheel(content, canvas);
    first_draw_ = tk_.after(10, [this] {
        // An export summary may be stored before the 10 ms are over; the test keeps the empty
        // rings from being drawn over it.
        if (summary_info.empty()) draw_empty_charts();
    });
}

void ExportScreen::update_file() {
    // A write to the path can come when the label is already gone, and configuring a missing
    // widget is a Tcl error.
    if (!tk_.exists(file_lbl)) return;
    show_gpkg_file_line(tk_, file_display, file_lbl, app_.selected_path.get());
}

void ExportScreen::export_transactions() {
    std::string input(trim(app_.selected_path.get()));
    // A path of spaces only is empty after trim(), so it too falls back to the working file.
    if (input.empty()) input = app_.working_gpkg_path;
    try {
        // Reports a bad input by throwing. Checking here ends the export before the user is asked
        // for an output name.
        ensure_valid_input(input);
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd pliku", e.what());
        return;
    }
    fs::path in = path_from_text(input);
    auto output = app_.dialogs().save_file("Zapisz transakcje do XLSX", ".xlsx", path_text(in.parent_path()),
                                           export_workbook_file_name(input),
                                           {{"Excel", "*.xlsx"}});
    // Without a chosen name the export ends here, before the status text or the overlay has
    // changed.
    if (!output) return;
    try {
        // The dialog allows any name, the package itself too.
        refuse_clashing_outputs({in}, {{"Plik XLSX", path_from_text(*output)}});
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd eksportu", e.what());
        return;
    }

    status_text.set("Trwa przetwarzanie transakcji do arkusza XLSX...");
    // Lets Tk run its pending redraws, so the new status text can appear before the overlay is
    // built.
    tk_.update_idletasks();
    auto shown = std::make_shared<ProgressOverlay>(tk_, app_.root, "Eksport do XLSX", XLSX_OVERLAY_MESSAGE);
    // The member keeps the overlay alive after this function returns. The handlers below hold only
    // `weak`, so lock() gives them null if the overlay has gone in the meantime.
    overlay = shown;

    // The worker gets copies and weak handles only; the overlay lives and dies on the event loop.
    std::weak_ptr<ProgressOverlay> weak = shown;
    // Copied on the event loop, so the worker does not read the application's services from its
    // own thread.
    Exporter exporter = app_.services().exporter;
    // An exporter set in the services takes precedence; the workbook export is used only when none
    // is set.
    if (!exporter)
        exporter = [](const std::string& source, const std::string& out, const ProgressFn& progress) {
            return txexport::export_grouped_transactions_xlsx(source, out, {}, progress);
        };
    std::string output_path = *output;
    // The first function runs on the worker and must not touch the screen, so it captures strings,
    // the exporter and the progress callback by value. The other two run on the event loop and use
    // `this`; since poster_ is tied to alive_, they are not run once the screen is gone.
    run_in_background<txexport::ExportSummary>(
        poster_,
        [exporter, input, output_path, progress = overlay_progress(poster_, shown)] {
            return exporter(input, output_path, progress);
        },
        [this, weak, output_path](const txexport::ExportSummary& summary) {
            finish_success(weak.lock(), output_path, summary);
        },
        [this, weak](const std::string& error) { finish_error(weak.lock(), error); },
        "Nieznany błąd eksportu do XLSX.");
}

void ExportScreen::finish_error(const std::shared_ptr<ProgressOverlay>& done, const std::string& error_text) {
    // The overlay is closed before the dialog opens, so the message does not compete with a
    // progress display for work that has ended.
    close_overlay(done, overlay);
    status_text.set("Wystąpił błąd podczas eksportu do XLSX.");
    app_.dialogs().error("Błąd eksportu", error_text);
}

void ExportScreen::finish_success(const std::shared_ptr<ProgressOverlay>& done,
                                  const std::string& output_path, const txexport::ExportSummary& summary) {
    close_overlay(done, overlay);
    // The texts and the charts are updated before the closing dialog, so the screen behind it
    // already shows the finished export.
    output_text.set("Zapisano plik: " + output_path);
    status_text.set("Gotowe. Wyeksportowano transakcje do XLSX: Niezabudowane " +
                    format_int(group_of(summary, group_key(Group::niezabudowane)).count) + ", Zabudowane " +
                    format_int(group_of(summary, group_key(Group::zabudowane_bez_lokali)).count) + ", Lokalowe " +
                    format_int(group_of(summary, group_key(Group::lokalowe)).count) + ".");
    render_summary(summary);
    app_.dialogs().info("Eksport zakończony", "Eksport transakcji do XLSX przebiegł prawidłowo.");
}

void ExportScreen::render_summary(const txexport::ExportSummary& summary) {
    // Stored before drawing, so a resize during the drawing redraws from this summary and not from
    // the one before.
    summary_info = summary;
    // The card is packed once. reset() leaves it in place, so after the first export a new working
    // file shows empty rings in it.
    if (!summary_shown_) {
        tk_.call({"pack", summary_card, "-fill", "both", "-expand", 1, "-padx", 24, "-pady", 14});
        summary_shown_ = true;
    }
    // Drawing settles pending geometry, which may report a resize and ask for
    // this drawing again: the drawing under way already uses the new size.
    if (charts_drawing_) return;
    // The nested case runs like this: drawing changes the geometry, <Configure> calls
    // refresh_charts(), that calls render_summary() again, and the second call returns at the test
    // above.
    charts_drawing_ = true;
    std::vector<reports::PieSegment> counts, amounts;
    // Walks the fixed list of keys, not the summary, so both charts get the same groups in the
    // same order. A group without an entry still gets a segment, filled from the default summary.
    for (auto key : GROUP_KEYS) {
        const auto& g = group_of(summary, key);
        std::string label(group_label(key));
        counts.push_back({label, static_cast<double>(g.count)});
        amounts.push_back({label, g.total_price});
    }
    tk::TkCanvas count_canvas(tk_, count_chart);
    tk::TkCanvas amount_canvas(tk_, amount_chart);
    try {
        reports::draw_pie_chart(count_canvas, counts, COUNT_TITLE, count_text);
        reports::draw_pie_chart(amount_canvas, amounts, AMOUNT_TITLE, amount_text);
    } catch (...) {
        // Without this a single failed drawing would leave the flag set, and later calls would
        // return before drawing anything.
        charts_drawing_ = false;
        throw;
    }
    charts_drawing_ = false;
}

void ExportScreen::refresh_charts() {
    if (summary_info.empty()) return;
    // A copy: rendering stores the summary it is given.
    txexport::ExportSummary summary = summary_info;
    render_summary(summary);
}

void ExportScreen::reset() {
    output_text.set("");
    status_text.set(XLSX_INITIAL_STATUS);
    // Cleared before the empty rings are drawn: if that drawing causes a <Configure>,
    // refresh_charts() finds no summary and does not bring the old rings back.
    summary_info.clear();
    draw_empty_charts();
}

void ExportScreen::draw_empty_charts() {
    // Called from a timer and from reset(), so the canvases may not exist at that moment; drawing
    // on a missing one would raise a Tcl error.
    if (count_chart.empty() || !tk_.exists(count_chart) || !tk_.exists(amount_chart)) return;
    tk::TkCanvas count_canvas(tk_, count_chart);
    reports::draw_pie_chart(count_canvas, {}, EMPTY_COUNT_TITLE, count_text);
    tk::TkCanvas amount_canvas(tk_, amount_chart);
    reports::draw_pie_chart(amount_canvas, {}, EMPTY_AMOUNT_TITLE, amount_text);
}

}  // namespace meridora::app
