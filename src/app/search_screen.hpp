#pragma once
// The search screen: a folder of workbooks searched for a parcel identifier or
// for transactions by date, price and area. It owns its widgets, Tk variables
// and the Tcl commands it registers; the window keeps only the frame it is
// built in and the unit lists it narrows by.

#include "app/progress_overlay.hpp"
#include "app/tk/tk.hpp"
#include "search/workbook_search.hpp"

#include <memory>
#include <string>
#include <vector>

namespace meridora::app {

class MeridoraApp;

class SearchScreen {
public:
    // Builds the screen in `frame` (a page-frame screen, not yet shown).
    SearchScreen(MeridoraApp& app, const std::string& frame);
    SearchScreen(const SearchScreen&) = delete;
    SearchScreen& operator=(const SearchScreen&) = delete;

    void browse_folder();
    // The folder line under the folder field: what was chosen and how many workbooks it holds.
    void update_hint();
    // Shows the criteria of the chosen mode.
    void refresh_mode();
    // A chosen voivodeship narrows the county list to its counties.
    void on_voivodeship_change();
    // Offers every voivodeship, or the counties of the chosen one (all without one).
    void show_all_voivodeships();
    void show_all_counties();
    void search();
    void show_results(const std::vector<search::SearchHit>& hits);
    void clear_filters();
    // Shows the workbook of the selected hit in the file manager.
    void open_result();
    void finish_search(const std::shared_ptr<ProgressOverlay>& overlay, const search::SearchResult& result);
    void finish_error(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& error_text);

    const std::string frame;
    std::string canvas, content;
    tk::Var folder_var, mode_var, plot_var, partial_var, recursive_var;
    tk::Var date_from_var, date_to_var, price_from_var, price_to_var, surface_var;
    tk::Var status_text;
    tk::Var voivodeship_var, county_var;
    std::string hint_frame, hint_lbl, teryt_frame, params_frame, tree, search_button;
    std::string voiv_combo, county_combo;
    std::shared_ptr<ProgressOverlay> overlay;

private:
    MeridoraApp& app_;
    tk::Interp& tk_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    tk::Poster poster_;
};

}  // namespace meridora::app
