#pragma once
// The split screen: the file to split, the split on a worker under the
// progress overlay, the month range, and the results panel. It owns its
// widgets, Tk variables, the results panel and the Tcl commands it
// registers; the split's outputs and control rows stay with the window,
// which the statistics exports read as well.

#include "app/progress_overlay.hpp"
#include "app/results_panel.hpp"
#include "app/tk/tk.hpp"
#include "core/split.hpp"

#include <memory>
#include <string>
#include <vector>

namespace meridora::app {

class MeridoraApp;

class SplitScreen {
public:
    // Builds the screen in `frame` (a page-frame screen, not yet shown).
    SplitScreen(MeridoraApp& app, const std::string& frame);
    SplitScreen(const SplitScreen&) = delete;
    SplitScreen& operator=(const SplitScreen&) = delete;

    // Refreshes the file line from the selected path.
    void update_file();
    // Starts the split of the selected file.
    void split_file();
    void finish_error(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& error_text);
    void finish_success(const std::shared_ptr<ProgressOverlay>& overlay, std::vector<SplitOutput> outputs,
                        std::vector<AuditRow> audit);
    // The split's outputs with their statistics narrowed to the month range.
    std::vector<SplitOutput> filtered_outputs() const;
    void apply_period_filter();
    void clear_period_filter();
    // Whether there are statistics to export; warns when not.
    bool ensure_results_ready();
    void populate_results(const std::vector<SplitOutput>& outputs);
    void clear_results();

    const std::string frame;
    std::string canvas, content;
    tk::Var status_text;
    tk::Var output_dir_text;
    tk::Var from_month_var;
    tk::Var to_month_var;
    std::string file_display, file_lbl, split_button, results_container;
    std::unique_ptr<ControlTab> control_tab;  // rebuilt on every split
    std::unique_ptr<ResultsPanel>
        results_panel;  // rebuilt on every refresh; after control_tab, so it goes first
    std::shared_ptr<ProgressOverlay> overlay;

private:
    MeridoraApp& app_;
    tk::Interp& tk_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    tk::Poster poster_;
};

}  // namespace meridora::app
