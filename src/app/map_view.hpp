#pragma once
// The map of the analysed transactions on the market analysis screen: one Tk
// photo image redrawn by cairo on a worker from an index held in memory, a
// wheel that zooms about the pointer, dragging that pans, a click that shows a
// transaction, and the comparables around a point in a table beside the map
// that highlights with it. The package is only ever read on workers.

#include "app/tk/tk.hpp"
#include "market/comparables.hpp"
#include "market/map_index.hpp"
#include "market/map_places.hpp"
#include "reports/map_render.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meridora::app {

class MeridoraApp;

class MapView {
public:
    // Builds, under `parent` right after `after`, the bar that switches between
    // the charts and tables packed below it and the map (hidden at first).
    MapView(MeridoraApp& app, const std::string& parent, const std::string& after);
    ~MapView();
    MapView(const MapView&) = delete;
    MapView& operator=(const MapView&) = delete;

    // The analysed set to show (none: the map is cleared). Read lazily: the
    // package's points are opened when the map is first shown.
    // `data`, the read the set comes from, names its gminas on the map.
    void show_result(std::shared_ptr<const market::AnalysisResult> result,
                     std::shared_ptr<const market::MarketData> data = nullptr);
    // The read the set shown comes from, read again with its gminas: names them, the view as it is.
    void update_data(std::shared_ptr<const market::MarketData> data);
    void show_map();
    void show_charts();
    bool map_shown() const { return shown_; }

    // What the events do; steps > 0 zoom in.
    void zoom_at(double x, double y, int steps);
    void pan_by(double dx, double dy);
    void click_at(double x, double y, bool comparables);
    // Searches the comparables around the last point clicked on the map (the
    // selected transaction's point, else the view's centre before any click).
    void find_comparables();
    void select_comparable(std::size_t row);
    // Fits the whole set into the view.
    void show_all();
    // Asks for a file and saves the view there as a one-page PDF or a PNG sheet (by its extension).
    void save_map();

    std::shared_ptr<const market::MapIndex> index() const { return index_; }
    const std::vector<market::Comparable>& comparables() const;
    // The last search with the valuer's choices; none before a search or after a new set.
    const std::optional<market::ComparablesResult>& found() const { return found_; }
    // Unticks the comparable of the table's selected row with `reason` (asked
    // for when empty), or ticks it again.
    void untick_selected(const std::string& reason);
    void tick_selected();
    // Adds the transaction last clicked on the map to the comparables.
    void add_clicked();
    std::optional<std::uint32_t> selected_item() const { return selected_; }
    // The names drawn with the view as it is (those whose point is in view).
    std::vector<market::PlaceName> names_in_view() const;

    std::string bar, charts_button, map_button;
    std::string card, canvas, photo, image_item;
    std::string side_panel;  // the transaction clicked and the comparables, beside or below the map
    std::string radius_entry, find_button, fit_button, save_button, comparables_tree, legend_frame;
    std::string reason_box, untick_button, tick_button, add_button;
    std::string subject_entry;                // a parcel, X,Y or WGS84 typed as the command line takes them
    std::string save_comparables_buttons[4];  // JSON, CSV, XLSX, PDF
    tk::Var reason_var, subject_var;
    // Saves the comparables found in a format ("json", "csv", "xlsx", "pdf"); set by the screen.
    std::function<void(const std::string&)> on_save_comparables;
    std::vector<std::string> legend_labels;
    tk::Var view_var, radius_var, status_text, details_text, comparables_text;
    reports::MapViewport view;

    // For tests and the benchmark.
    bool loading = false;                   // the points are being opened or placed
    std::int64_t pictures_shown = 0;        // images put on screen
    std::int64_t comparables_searches = 0;  // searches finished (found or failed)
    std::int64_t comparables_added = 0;     // additions by hand finished (added or refused)
    std::int64_t details_shown = 0;         // clicked transactions whose address arrived
    std::int64_t maps_saved = 0;            // saves finished (written or failed)
    std::int64_t names_placed = 0;          // sets whose gminas were placed
    bool rendering() const { return rendering_; }
    bool reading_outlines() const { return reading_outlines_; }

private:
    struct Source;

    void build_map(const std::string& parent);
    // An event handler that does nothing once this view is gone (the map's
    // bind tag outlives it).
    std::function<tk::Flow(const tk::Event&)> guarded(std::function<tk::Flow(const tk::Event&)> fn) const;
    void load();
    void request_render();
    void start_render();
    void place_picture();
    void put_picture(reports::MapPicture picture);
    // Reads the outlines around the view on a worker, then draws again.
    void read_outlines();
    void show_details(std::uint32_t item);
    void fit_when_laid_out();
    void fill_legend();
    void place_gmina_names();  // on a worker, then draws again
    reports::MapMarks marks() const;  // the subject, radius, comparables and selection drawn
    void fill_comparables(market::ComparablesResult found);
    void refresh_comparables();  // the table and the summary from found_
    std::optional<std::size_t> selected_row() const;
    void centre_on(std::uint32_t item);
    std::optional<std::size_t> row_of_item(std::uint32_t item) const;
    std::size_t table_rows() const;  // the rows the table lists

    MeridoraApp& app_;
    tk::Interp& tk_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    tk::Poster poster_;
    std::string parent_;
    std::vector<std::pair<std::string, std::vector<std::string>>> hidden_;  // charts, with their pack options
    bool shown_ = false;

    std::shared_ptr<const market::AnalysisResult> result_;
    std::shared_ptr<const market::MarketData> data_;
    std::vector<market::PlaceName> gmina_names_;  // of the set on the map
    std::shared_ptr<Source> source_;
    std::shared_ptr<const market::MapIndex> index_;
    std::int64_t no_geometry_ = 0;
    std::uint64_t load_generation_ = 0;
    bool stale_ = true;         // the index is not of the result shown
    bool fit_pending_ = false;  // the whole set to be fitted once the canvas has its size

    bool rendering_ = false, render_again_ = false, reading_outlines_ = false;
    std::optional<reports::MapViewport> picture_view_;  // of the image on screen
    tk::Timer drag_timer_;

    // Pointer state between press and release.
    bool pressed_ = false, dragged_ = false, shift_ = false;
    double press_x_ = 0, press_y_ = 0, last_x_ = 0, last_y_ = 0;

    std::optional<market::XY> last_click_;
    std::string last_click_txid_;  // the transaction clicked, if any: the subject's own
    std::optional<std::uint32_t> selected_;
    std::optional<market::XY> subject_;
    double radius_ = 0;
    std::optional<market::ComparablesResult> found_;
    std::vector<std::uint32_t> comparable_items_;  // item of each row (UINT32_MAX: not on the map)
    bool searching_ = false, saving_ = false;
    std::uint64_t details_generation_ = 0;
};

}  // namespace meridora::app
