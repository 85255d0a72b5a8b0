#pragma once
// The desktop application: one object on the Tk main window that owns the window's
// state, its style sheet, page frame, screens, menus and background actions.

#include "app/progress_overlay.hpp"
#include "app/results_panel.hpp"
#include "app/tk/dialogs.hpp"
#include "app/tk/services.hpp"
#include "app/tk/tk.hpp"
#include "core/progress.hpp"
#include "core/split.hpp"
#include "export/workbook.hpp"
#include "search/workbook_search.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace meridora::app {

inline constexpr const char* APP_DISPLAY_NAME = "MERIDORA RCN";
inline constexpr const char* APP_WINDOW_TITLE = "MERIDORA | Rejestr Cen Nieruchomości";
inline constexpr const char* APP_VERSION = "1.0.0";
inline constexpr const char* APP_USER_MODEL_ID = "MERIDORA.RCN.PodzialGPKG.1";
inline constexpr const char* RCN_SITE_URL = "https://meridora.pl/rcn";

enum class Platform { macos, windows, other };

// Space before and after, in the -padx / -pady form of pack and grid.
inline tk::Obj gap(int before, int after) {
    return tk::Obj::list({before, after});
}

constexpr Platform native_platform() {
#if defined(__APPLE__)
    return Platform::macos;
#elif defined(_WIN32)
    return Platform::windows;
#else
    return Platform::other;
#endif
}

// Downloads a county package into a folder and returns the extracted GeoPackage path.
using Downloader = std::function<std::string(const std::string& county_code, const std::string& folder)>;
// Splits a county package (runs on a worker thread).
using Splitter = std::function<SplitResult(const std::string& path, const ProgressFn& progress)>;

// Exports every transaction of a package into the transaction workbook (runs on a worker thread).
using Exporter = std::function<txexport::ExportSummary(const std::string& source, const std::string& output,
                                                       const ProgressFn& progress)>;

// What the window needs from outside; every member has a working default.
struct AppServices {
    std::shared_ptr<tk::Dialogs> dialogs;    // default: Tk's dialogs
    std::shared_ptr<tk::Launcher> launcher;  // default: posix_spawnp
    tk::Clock clock;                         // default: the local clock
    Downloader downloader;                   // default: the geoportal download
    Splitter splitter;                       // default: split_gpkg
    Exporter exporter;                       // default: export_grouped_transactions_xlsx
    Platform platform = native_platform();
};

// Shows a file or folder in the system file manager (the folder on Linux).
void reveal_in_file_manager(const std::string& path, tk::Launcher& launcher,
                            Platform platform = native_platform());
// Opens an address in the default web browser.
void open_in_browser(const std::string& url, tk::Launcher& launcher, Platform platform = native_platform());

// In `parent`: a canvas with a vertical scrollbar and, inside it, a content
// frame that follows the canvas width and sets the scroll region to what it
// holds. The frame is a padded card, or plain on the page background.
// Returns the frame; the canvas goes to `canvas_out`.
std::string scrolled_content(tk::Interp& tk, const std::string& parent, bool card, std::string& canvas_out);

// One working-file pill of a page header.
struct WorkingFilePill {
    std::string frame, body, icon, meta, title_lbl, sub_lbl, region_lbl;
    std::string title_var, sub_var, region_var;  // Tk variable names
};

class MeridoraApp {
public:
    MeridoraApp(tk::Interp& tk, AppServices services = {});
    ~MeridoraApp();
    MeridoraApp(const MeridoraApp&) = delete;
    MeridoraApp& operator=(const MeridoraApp&) = delete;

    tk::Interp& tk() { return tk_; }
    tk::Dialogs& dialogs() { return *services_.dialogs; }
    Platform platform() const { return services_.platform; }
    std::string ui_family() const;

    // Window and menus.
    void _configure_platform_integrations();
    void _set_window_title(const std::string& title);
    void _show_about_dialog();
    void _open_rcn_site();
    void _open_support_folder();
    void _reveal_working_file();
    void _build_menu_bar();
    void quit_app();

    // Style and widget kit.
    void _configure_styles();
    std::string _btn_primary(const std::string& parent, const std::string& text,
                             std::function<void()> command, const tk::Args& extra = {});
    std::string _btn_ghost(const std::string& parent, const std::string& text, std::function<void()> command,
                           const tk::Args& extra = {});
    std::string _btn_subtle(const std::string& parent, const std::string& text, std::function<void()> command,
                            const tk::Args& extra = {});
    std::pair<std::string, std::string> _card(const std::string& parent, int padding = 20,
                                              const std::string& bg = "#FFFFFF",
                                              const std::string& border = "#E4E6EE");
    std::pair<std::string, std::string> _alert(const std::string& parent, const std::string& text,
                                               const std::string& kind = "info");
    std::pair<std::string, std::string> _alert(const std::string& parent, const tk::Var& text_var,
                                               const std::string& kind = "info");
    std::string _section_label(const std::string& parent, const std::string& number,
                               const std::string& title);
    // One of two chart canvases side by side in `row` (column 0 or 1), sharing
    // the width with `half_gap` pixels on each side of the gap.
    std::string _chart_canvas(const std::string& row, int column, int height, int half_gap);

    // Page frame and working file.
    void _build_ui();
    std::string _build_page_header(const std::string& parent, const std::string& title,
                                   const std::string& subtitle = "", std::function<void()> back = nullptr);
    std::string _build_working_file_pill(const std::string& parent);
    void _refresh_working_pill();
    std::string _lookup_region_from_filename(const std::string& name_or_path);
    std::optional<std::string> _load_logo(int max_width, int max_height);
    void _register_working_file(const std::string& path, const std::string& status_message);

    // Home screen and navigation.
    void _build_home_screen();
    std::string _build_tile(const std::string& parent, const std::string& icon, const std::string& title,
                            const std::string& description, std::function<void()> action);
    void _show_action_tiles();
    void show_home();
    void open_splitter_tool();
    void open_xlsx_tool();
    void open_find_tool();

    // Other screens: frames, headers and scrolling areas.
    void _build_tool_screen();
    void _build_xlsx_screen();
    void _build_find_screen();

    // Scroll routing.
    void _bind_mousewheel_to_canvas(const std::string& root_widget, const std::string& target_canvas);
    int _mousewheel_units(const tk::Event& event, const std::string& canvas);
    int _touchpad_scroll_units(const tk::Event& event, const std::string& canvas);
    int _accumulate_scroll_units(const std::string& canvas, double delta_value);
    std::string _scroll_canvas_for_widget(const std::string& widget);
    std::string _active_scroll_canvas(const std::string& widget);
    tk::Flow _dispatch_global_mousewheel(const tk::Event& event);
    tk::Flow _dispatch_global_touchpad_scroll(const tk::Event& event);
    tk::Flow _scroll_bound_canvas(const std::string& frame, const std::string& canvas, const tk::Event& event,
                                  bool precise = false);

    // Source selection and county download.
    void _load_local_teryt_data();
    void _set_voivodeships(const nlohmann::json& records);
    void _set_counties(const std::vector<nlohmann::json>& records);
    static std::vector<std::string> _filter_names(const std::vector<std::string>& names,
                                                  const std::string& query);
    static std::string _extract_county_code(const std::string& text);
    void show_all_voivodeships();
    void show_all_counties();
    void show_all_find_voivodeships();
    void show_all_find_counties();
    void on_voivodeship_typing(const tk::Event& event);
    void on_county_typing(const tk::Event& event);
    void on_voivodeship_change();
    void browse_local_file();
    void use_local_file();
    void browse_download_folder();
    void download_selected_county();
    void _finish_download_error(const std::shared_ptr<ProgressOverlay>& overlay,
                                const std::string& error_text);
    void _finish_download_success(const std::shared_ptr<ProgressOverlay>& overlay,
                                  const std::string& package_path, const std::string& county_label);

    // Split screen (split_screen.cpp).
    void _update_tool_file();
    void split_selected_file();
    void _finish_split_success(const std::shared_ptr<ProgressOverlay>& overlay,
                               std::vector<SplitOutput> outputs, std::vector<AuditRow> audit);
    void _finish_split_error(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& error_text);
    std::vector<SplitOutput> _filtered_outputs() const;
    void apply_period_filter();
    void clear_period_filter();
    bool _ensure_results_ready();
    void _populate_results(const std::vector<SplitOutput>& outputs);
    void _clear_results();

    // Statistics exports of the split screen (stats_exports.cpp).
    void export_stats_xlsx();
    void export_stats_csv();
    void export_stats_pdf();
    void _export_stats(const std::string& title, const std::string& extension, const std::string& initial_file,
                       const tk::FileType& type, const std::function<void(const std::string&)>& write);

    // Transaction export screen (export_screen.cpp).
    void _update_xlsx_file();
    void export_transactions_xlsx_action();
    void _finish_xlsx_export_error(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& error_text);
    void _finish_xlsx_export_success(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& output_path,
                                     const txexport::ExportSummary& summary);
    void _render_xlsx_export_summary(const txexport::ExportSummary& summary);
    void _refresh_xlsx_charts();
    // A new working file: texts back to their start, no summary, empty charts.
    void _reset_xlsx_screen();

    // Search screen (search_screen.cpp).
    void browse_find_folder();
    void _update_find_hint();
    void refresh_find_mode();
    void _on_find_voiv_change();
    void do_find_search();
    void _show_find_results(const std::vector<search::SearchHit>& hits);
    void clear_find_filters();
    void _open_find_result();
    void _finish_find_search(const std::shared_ptr<ProgressOverlay>& overlay, const search::SearchResult& result);
    void _finish_find_error(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& error_text);

private:
    tk::Interp& tk_;
    AppServices services_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    tk::Poster poster_;

    std::string font(int size, bool bold = false) const;
    std::string _make_scroll_area(const std::string& screen_frame, std::string& canvas_out);
    void _show_screen(const std::string& frame);
    std::vector<std::string> _names_of(const std::vector<nlohmann::json>& records) const;
    void _bind_screen_canvas(const std::string& frame, const std::string& canvas);
    void _reset_xlsx_screen_charts();
    bool _bind_touchpad(const std::string& tag, const std::string& script);
    void _keep_typing_in_field(const std::string& combo, std::function<void(const tk::Event&)> typing);

public:
    // Window.
    const std::string root = ".";
    std::string logo_path;
    std::vector<std::string> _app_icon_images;

    // Shared state (Tk variables hold what widgets show).
    tk::Var selected_path;
    tk::Var download_folder;
    tk::Var home_status;
    tk::Var status_text;
    tk::Var output_dir_text;
    tk::Var xlsx_status_text;
    tk::Var xlsx_output_text;
    tk::Var from_month_var;
    tk::Var to_month_var;
    std::vector<nlohmann::json> voivodeships;
    std::map<std::string, nlohmann::json> voivodeship_lookup;
    std::vector<nlohmann::json> all_counties;
    std::vector<nlohmann::json> counties;
    std::map<std::string, nlohmann::json> county_lookup;
    tk::Var selected_voivodeship;
    tk::Var selected_county;
    std::vector<SplitOutput> base_outputs;
    std::vector<SplitOutput> last_outputs;  // narrowed stats; the txid sets stay in base_outputs
    std::vector<AuditRow> audit_rows;
    std::string working_gpkg_path;
    std::string _version_date;
    tk::Var find_folder_var;
    tk::Var find_mode_var;
    tk::Var find_plot_var;
    tk::Var find_partial_var;
    tk::Var find_recursive_var;
    tk::Var find_date_from_var;
    tk::Var find_date_to_var;
    tk::Var find_price_from_var;
    tk::Var find_price_to_var;
    tk::Var find_surface_var;
    tk::Var find_status_text;
    tk::Var find_voivodeship_var;
    tk::Var find_county_var_find;

    // Page frame.
    std::string top_bar;
    std::vector<std::string> top_links;
    std::string brand_labels[2];
    std::string outer_frame;
    std::string home_frame, tool_frame, xlsx_frame, find_frame;
    std::string home_canvas, home_content, _home_win_id;
    std::string _tool_canvas, _tool_content, _xlsx_canvas, _xlsx_content, _find_canvas, _find_content;
    std::vector<WorkingFilePill> _wfpills;
    std::optional<std::string> logo_image_header;
    std::map<std::string, std::string> page_headers;  // screen frame -> header frame

    // Home screen.
    std::string voivodeship_combo, county_combo, _home_alert_wrap, tiles_card;
    std::string file_entry, folder_entry, use_file_button, download_button;
    std::vector<std::string> tiles;
    bool tiles_visible = false;
    std::string find_voiv_combo, find_county_combo;  // built with the search screen's contents

    // Menus.
    std::string menu_bar;
    std::map<std::string, std::string> menus;  // "apple", "file", "edit", "view", "window", "help" -> path

    // Scroll routing.
    std::vector<std::pair<std::string, std::string>> _scroll_regions;
    std::string _current_scroll_canvas;
    std::map<std::string, double> _scroll_remainders;
    bool touchpad_supported = false;
    std::map<std::pair<std::string, std::string>, std::vector<tk::Command>> _scroll_commands;  // per region

    // The overlay of the running download, if any.
    std::shared_ptr<ProgressOverlay> download_overlay;

    // Split screen.
    std::string results_container, _tool_file_display, _tool_file_lbl, split_button;
    std::unique_ptr<ResultsPanel> results_panel;  // rebuilt on every refresh
    std::unique_ptr<ControlTab> control_tab;      // rebuilt on every split
    std::shared_ptr<ProgressOverlay> split_overlay;

    // Transaction export screen.
    std::string _xlsx_file_display, _xlsx_file_lbl, xlsx_button;
    std::string xlsx_summary_card, xlsx_count_chart, xlsx_amount_chart;
    bool xlsx_summary_shown = false;
    bool _xlsx_charts_drawing = false;
    txexport::ExportSummary xlsx_summary_info;  // empty: no summary to redraw
    std::shared_ptr<ProgressOverlay> xlsx_overlay;
    tk::Timer _xlsx_first_draw;

    // Search screen.
    std::string find_hint_frame, find_hint_lbl, find_teryt_frame, find_params_frame, find_tree, find_search_button;
    std::shared_ptr<ProgressOverlay> find_overlay;
};

}  // namespace meridora::app
