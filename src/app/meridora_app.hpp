#pragma once
// The desktop application: one object on the Tk main window that owns the window's
// state, its style sheet, page frame, screens, menus and background actions.

#include "app/analysis_screen.hpp"
#include "app/lazy_screen.hpp"
#include "app/export_screen.hpp"
#include "app/home_screen.hpp"
#include "app/image.hpp"
#include "app/progress_overlay.hpp"
#include "app/results_panel.hpp"
#include "app/search_screen.hpp"
#include "app/split_screen.hpp"
#include "app/tk/dialogs.hpp"
#include "app/tk/services.hpp"
#include "app/tk/tk.hpp"
#include "app/widget_kit.hpp"
#include "core/progress.hpp"
#include "core/split.hpp"
#include "export/workbook.hpp"
#include "search/workbook_search.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <future>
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
// The window's least size.
inline constexpr int MIN_WINDOW_WIDTH = 1024, MIN_WINDOW_HEIGHT = 700;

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
// The file menu's entry, named after the platform's own file manager.
const char* reveal_entry_label(Platform platform);

// In `parent`: a canvas with a vertical scrollbar and, inside it, a content
// frame that follows the canvas width and sets the scroll region to what it
// holds. The frame is a padded card, or plain on the page background.
// Returns the frame; the canvas goes to `canvas_out`.
std::string scrolled_content(tk::Interp& tk, const std::string& parent, bool card, std::string& canvas_out);

// The names of unit records, in their order.
std::vector<std::string> names_of(const std::vector<nlohmann::json>& records);
// The names holding `query` (case-blind, Polish letters included): those that
// start with it first, then those that contain it; all names for an empty query.
std::vector<std::string> filter_names(const std::vector<std::string>& names, const std::string& query);

// The parts of a page header that a short window folds away (logo, subtitle)
// or tightens (the padding of its content).
struct PageHeaderParts {
    std::string content, logo, pill, title, subtitle;  // logo, subtitle: empty where there is none
    bool compact = false;
};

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
    WidgetKit& kit() { return kit_; }
    std::string _btn_primary(const std::string& parent, const std::string& text,
                             std::function<void()> command, const tk::Args& extra = {}) {
        return kit_.btn_primary(parent, text, std::move(command), extra);
    }
    std::string _btn_ghost(const std::string& parent, const std::string& text, std::function<void()> command,
                           const tk::Args& extra = {}) {
        return kit_.btn_ghost(parent, text, std::move(command), extra);
    }
    std::string _btn_subtle(const std::string& parent, const std::string& text, std::function<void()> command,
                            const tk::Args& extra = {}) {
        return kit_.btn_subtle(parent, text, std::move(command), extra);
    }
    std::pair<std::string, std::string> _card(const std::string& parent, int padding = 20,
                                              const std::string& bg = "#FFFFFF",
                                              const std::string& border = "#E4E6EE") {
        return kit_.card(parent, padding, bg, border);
    }
    std::pair<std::string, std::string> _alert(const std::string& parent, const std::string& text,
                                               const std::string& kind = "info") {
        return kit_.alert(parent, text, kind);
    }
    std::pair<std::string, std::string> _alert(const std::string& parent, const tk::Var& text_var,
                                               const std::string& kind = "info") {
        return kit_.alert(parent, text_var, kind);
    }
    std::string _section_label(const std::string& parent, const std::string& number,
                               const std::string& title) {
        return kit_.section_label(parent, number, title);
    }

    // What the screens build on: the page header, a scrolling area in a
    // screen frame, and the wheel routed to a canvas.
    const AppServices& services() const { return services_; }
    std::string page_header(const std::string& parent, const std::string& title,
                            const std::string& subtitle = "", std::function<void()> back = nullptr);
    std::string scroll_area(const std::string& screen_frame, std::string& canvas_out);
    void route_wheel(const std::string& root_widget, const std::string& target_canvas);
    int wheel_units(const tk::Event& event, const std::string& canvas);

    // Page frame and working file.
    void _build_ui();
    std::string _build_page_header(const std::string& parent, const std::string& title,
                                   const std::string& subtitle = "", std::function<void()> back = nullptr) {
        return page_header(parent, title, subtitle, std::move(back));
    }
    std::string _build_working_file_pill(const std::string& parent);
    void _refresh_working_pill();
    std::string _lookup_region_from_filename(const std::string& name_or_path);
    std::optional<std::string> _load_logo();
    void _set_window_icons();
    const LogoImages& _logo_images();
    void _register_working_file(const std::string& path, const std::string& status_message);

    // Home screen and navigation.
    void _build_home_screen();
    std::string _build_tile(const std::string& parent, const std::string& icon, const std::string& title,
                            const std::string& description, std::function<void()> action) {
        return home_screen->build_tile(parent, icon, title, description, std::move(action));
    }
    void _show_action_tiles() { home_screen->show_action_tiles(); }
    void show_home();
    void open_splitter_tool();
    void open_xlsx_tool();
    void open_find_tool();
    // The market analysis screen, built the first time it is shown.
    void open_analysis_tool();

    // Other screens: frames, headers and scrolling areas.

    // Scroll routing.
    void _bind_mousewheel_to_canvas(const std::string& root_widget, const std::string& target_canvas) {
        route_wheel(root_widget, target_canvas);
    }
    int _mousewheel_units(const tk::Event& event, const std::string& canvas) {
        return wheel_units(event, canvas);
    }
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
                                                  const std::string& query) {
        return filter_names(names, query);
    }
    static std::string _extract_county_code(const std::string& text);
    void show_all_voivodeships();
    void show_all_counties();
    void show_all_find_voivodeships() { find_screen->show_all_voivodeships(); }
    void show_all_find_counties() { find_screen->show_all_counties(); }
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

    // Split screen (SplitScreen).
    void _update_tool_file() { tool_screen->update_file(); }
    void split_selected_file() { tool_screen->split_file(); }
    void _finish_split_success(const std::shared_ptr<ProgressOverlay>& overlay,
                               std::vector<SplitOutput> outputs, std::vector<AuditRow> audit) {
        tool_screen->finish_success(overlay, std::move(outputs), std::move(audit));
    }
    void _finish_split_error(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& error_text) {
        tool_screen->finish_error(overlay, error_text);
    }
    std::vector<SplitOutput> _filtered_outputs() const { return tool_screen->filtered_outputs(); }
    void apply_period_filter() { tool_screen->apply_period_filter(); }
    void clear_period_filter() { tool_screen->clear_period_filter(); }
    bool _ensure_results_ready() { return tool_screen->ensure_results_ready(); }
    void _populate_results(const std::vector<SplitOutput>& outputs) {
        tool_screen->populate_results(outputs);
    }
    void _clear_results() { tool_screen->clear_results(); }

    // Statistics exports of the split screen (stats_exports.cpp).
    void export_stats_xlsx();
    void export_stats_csv();
    void export_stats_pdf();
    void _export_stats(const std::string& title, const std::string& extension,
                       const std::string& initial_file, const tk::FileType& type,
                       const std::function<void(const std::string&)>& write);

    // Transaction export screen (ExportScreen).
    void _update_xlsx_file() { xlsx_screen->update_file(); }
    void export_transactions_xlsx_action() { xlsx_screen->export_transactions(); }
    void _finish_xlsx_export_error(const std::shared_ptr<ProgressOverlay>& overlay,
                                   const std::string& error_text) {
        xlsx_screen->finish_error(overlay, error_text);
    }
    void _finish_xlsx_export_success(const std::shared_ptr<ProgressOverlay>& overlay,
                                     const std::string& output_path, const txexport::ExportSummary& summary) {
        xlsx_screen->finish_success(overlay, output_path, summary);
    }
    void _render_xlsx_export_summary(const txexport::ExportSummary& summary) {
        xlsx_screen->render_summary(summary);
    }
    void _refresh_xlsx_charts() { xlsx_screen->refresh_charts(); }

    // Search screen (SearchScreen).
    void browse_find_folder() { find_screen->browse_folder(); }
    void _update_find_hint() { find_screen->update_hint(); }
    void refresh_find_mode() { find_screen->refresh_mode(); }
    void _on_find_voiv_change() { find_screen->on_voivodeship_change(); }
    void do_find_search() { find_screen->search(); }
    void _show_find_results(const std::vector<search::SearchHit>& hits) { find_screen->show_results(hits); }
    void clear_find_filters() { find_screen->clear_filters(); }
    void _open_find_result() { find_screen->open_result(); }
    void _finish_find_search(const std::shared_ptr<ProgressOverlay>& overlay,
                             const search::SearchResult& result) {
        find_screen->finish_search(overlay, result);
    }
    void _finish_find_error(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& error_text) {
        find_screen->finish_error(overlay, error_text);
    }

private:
    tk::Interp& tk_;
    AppServices services_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    tk::Poster poster_;
    WidgetKit kit_;

    std::string font(int size, bool bold = false) const;
    void _show_screen(const std::string& frame);
    void _bind_screen_canvas(const std::string& frame, const std::string& canvas);
    bool _bind_touchpad(const std::string& tag, const std::string& script);

public:
    // Window.
    const std::string root = ".";
    std::string logo_path;
    static constexpr int HEADER_LOGO_SIZE = 80;
    std::future<LogoImages> logo_images_;
    LogoImages logo_images_value_;
    bool logo_images_ready_ = false;
    std::vector<std::string> _app_icon_images;

    // Shared state (Tk variables hold what widgets show).
    tk::Var selected_path;
    tk::Var download_folder;
    tk::Var home_status;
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

    // Page frame.
    std::string top_bar;
    std::vector<std::string> top_links;
    std::string brand_labels[2];
    std::string outer_frame;
    std::string home_frame, tool_frame, xlsx_frame, find_frame, analysis_frame;
    std::vector<WorkingFilePill> _wfpills;
    std::optional<std::string> logo_image_header;
    std::map<std::string, std::string> page_headers;  // screen frame -> header frame
    std::vector<PageHeaderParts> _page_header_parts;
    // Below this window height the page headers go compact: no logo, no subtitle.
    static constexpr int COMPACT_HEADER_HEIGHT = 820;
    void _fit_headers_to_height();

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

    // Screens: the home screen with the window, the others when first reached.
    std::unique_ptr<HomeScreen> home_screen;
    LazyScreen<SplitScreen> tool_screen;
    LazyScreen<ExportScreen> xlsx_screen;
    LazyScreen<SearchScreen> find_screen;
    // Built on first show, so the window starts no slower for it.
    std::unique_ptr<AnalysisScreen> analysis_screen;
};

}  // namespace meridora::app
