#pragma once
// The transaction export screen: which package will be exported, the export
// on a worker under the progress overlay, and the summary card with its two
// ring charts. It owns its widgets, Tk variables and the Tcl commands it
// registers; the window keeps only the frame it is built in.

#include "app/progress_overlay.hpp"
#include "app/tk/tk.hpp"
#include "export/workbook.hpp"

#include <memory>
#include <string>

namespace meridora::app {

class MeridoraApp;

class ExportScreen {
public:
    // Builds the screen in `frame` (a page-frame screen, not yet shown).
    ExportScreen(MeridoraApp& app, const std::string& frame);
    ExportScreen(const ExportScreen&) = delete;
    ExportScreen& operator=(const ExportScreen&) = delete;

    // Refreshes the file line from the selected path.
    void update_file();
    // Asks for the output file and starts the export.
    void export_transactions();
    void finish_error(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& error_text);
    void finish_success(const std::shared_ptr<ProgressOverlay>& overlay, const std::string& output_path,
                        const txexport::ExportSummary& summary);
    // Stores the summary, shows the card and draws both charts.
    void render_summary(const txexport::ExportSummary& summary);
    // Redraws the charts from the stored summary, if there is one.
    void refresh_charts();
    // A new working file: texts back to their start, no summary, empty charts.
    void reset();

    const std::string frame;
    std::string canvas, content;
    tk::Var status_text;
    tk::Var output_text;
    std::string file_display, file_lbl, button;
    std::string summary_card, count_chart, amount_chart;
    txexport::ExportSummary summary_info;  // empty: no summary to redraw
    std::shared_ptr<ProgressOverlay> overlay;

private:
    void draw_empty_charts();

    MeridoraApp& app_;
    tk::Interp& tk_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    tk::Poster poster_;
    bool summary_shown_ = false;
    bool charts_drawing_ = false;
    tk::Timer first_draw_;
};

}  // namespace meridora::app
