#pragma once
// The market analysis screen: the working file's group read on a worker under
// the progress overlay for the first request alone, as the command line reads
// it, and read again with every filter's column behind its result; filter
// changes are analysed in memory. Cards, charts, the period table, the
// transactions as a virtual table, and the analysis saved as JSON, CSV,
// workbook or PDF. It owns its widgets, Tk
// variables and the Tcl commands it registers. The results part is built once
// and refilled, so changing filters never adds widgets or commands.

#include "app/map_view.hpp"
#include "app/progress_overlay.hpp"
#include "app/tk/tk.hpp"
#include "market/analysis.hpp"
#include "market/code_labels.hpp"
#include "reports/analysis_charts.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meridora::app {

class MeridoraApp;

// The transactions of a result as a virtual table sorted by any column: the
// tree view holds only the rows that fit its height.
class TransactionTable {
public:
    TransactionTable(MeridoraApp& app, const std::string& parent);
    TransactionTable(const TransactionTable&) = delete;
    TransactionTable& operator=(const TransactionTable&) = delete;

    // Shows the transactions of `result` (kept by the caller while shown; none:
    // an empty table) in the current order. With `left_out_of`, the data `result`
    // was analysed from, the transactions it left out come first, each with its
    // cause in a column of its own; without it, there is no such column.
    void show(const market::AnalysisResult* result, std::shared_ptr<const market::MarketData> left_out_of = nullptr);
    // Sorts by column `column` (0 date … 5 number, 6 address); a second call on the same column reverses.
    void sort_by(std::size_t column);
    void scroll_to(std::size_t first);
    void scroll_by(long long rows);
    std::size_t first_row() const { return first_; }
    // The rows shown: the left-out ones, when shown, and the result's.
    std::size_t row_count() const;
    std::size_t left_out_count() const;
    std::size_t page_size() const { return items_.size(); }
    std::vector<std::vector<std::string>> shown_rows();

    std::string frame, tree, scrollbar;
    std::size_t sort_column = 0;
    bool descending = false;

private:
    void fit_to_height();
    void refill();
    void apply_order();

    tk::Interp& tk_;
    const market::AnalysisResult* result_ = nullptr;
    const std::vector<market::AnalysedTransaction>* rows_ = nullptr;
    // Shown ahead of the rows; their texts are read from the data only for the rows in view.
    const std::vector<market::LeftOut>* left_out_ = nullptr;
    std::shared_ptr<const market::MarketData> left_out_data_;
    std::vector<std::uint32_t> left_order_;  // of the left-out ones, as shown
    bool cause_shown_ = false;
    std::vector<std::uint32_t> order_;  // of the rows, after the left-out ones
    std::vector<std::string> items_;
    std::size_t first_ = 0;
};

class AnalysisScreen {
public:
    // Builds the screen in `frame` (a page-frame screen, not yet shown).
    AnalysisScreen(MeridoraApp& app, const std::string& frame);
    ~AnalysisScreen();
    AnalysisScreen(const AnalysisScreen&) = delete;
    AnalysisScreen& operator=(const AnalysisScreen&) = delete;

    void update_file();
    // Analyses with the filters as set: the first time (or for another file or
    // group) the package is read on a worker first.
    void apply_filters();
    // Puts every filter back to its default and analyses again when data is held.
    void clear_filters();
    // The request the filters describe; throws the Polish text of a bad value.
    market::AnalysisRequest request_from_filters() const;

    // Folds the filters away behind a line that names them, or shows them again.
    void fold_filters(bool folded);
    bool filters_folded() const { return filters_folded_; }

    void save_json();
    void save_csv();
    void save_xlsx();
    void save_pdf();
    // The comparables found on the map, as --comparables-json/csv/xlsx/pdf write
    // them: "json", "csv", "xlsx" or "pdf".
    void save_comparables(const std::string& format);

    // Redraws the three charts for the result on screen.
    void draw_charts();
    // The transaction nearest to the pointer at (x, y) on the scatter, within a few pixels.
    std::optional<std::size_t> transaction_at(double x, double y) const;
    void show_hover(double x, double y);
    const reports::ScatterLayout& scatter_layout() const { return layout_; }

    const std::string frame;
    std::string canvas, content;
    std::string file_display, file_lbl;
    std::string group_combo, per_combo, market_combo, period_combo, gmina_combo, trend_combo;
    std::string kinds_frame, functions_frame;
    std::string apply_button, clear_button;
    std::string filters_grid, filters_summary, filters_toggle;
    std::string save_buttons[4];  // JSON, CSV, XLSX, PDF
    std::string results, empty_label;
    std::vector<std::string> filter_rows, card_values;
    std::string scatter_chart, quartile_chart, histogram_chart;
    std::string periods_tree;
    std::unique_ptr<TransactionTable> transactions;
    std::unique_ptr<MapView> map;  // switched with the charts and tables

    tk::Var group_var, per_var, from_month_var, to_month_var, market_var, period_var, valuation_var;
    tk::Var area_min_var, area_max_var, price_min_var, price_max_var, gmina_var;
    tk::Var whole_var, outliers_var, trend_correction_var;
    tk::Var show_left_out_var;  // the table lists the left-out transactions too
    std::string show_left_out_button;
    tk::Var status_text, empty_text, hover_text;
    tk::Var count_text, excluded_text, median_text, quartiles_text, trend_text, trend_detail_text;
    tk::Var filters_summary_text;

    // The codes shown in the check lists, and the variable of each.
    struct Check {
        std::string code;
        std::unique_ptr<tk::Var> var;
        std::string button;
    };
    std::vector<Check> kind_checks, function_checks;
    // The gminas of the list after "all", with the texts the list shows for them.
    std::vector<std::string> gmina_codes, gmina_entries;

    std::shared_ptr<const market::MarketData> data;
    std::shared_ptr<const market::AnalysisResult> result;
    std::shared_ptr<ProgressOverlay> overlay;
    bool busy = false;          // an analysis runs on a worker, or waits for the data it needs
    std::int64_t analyses = 0;  // finished analyses, for tests and the benchmark
    // Whether the held data's read of every filter's column runs on a worker.
    bool completing() const { return completion_.valid(); }
    // Whether the data held answers every filter of its group and unit basis.
    bool held_complete() const;
    // Runs on that worker before its read; tests hold it there.
    std::function<void()> before_completion;
    std::int64_t completions_ended = 0;  // those reads ended, their data used or thrown away, for tests

private:
    void build_filters(const std::string& parent);
    void build_results(const std::string& parent);
    void refill_code_lists();
    void start(market::AnalysisRequest request);
    // Reads the group for `request` alone, shows its analysis, then completes the data.
    void read_first(market::AnalysisRequest request);
    // Whether the data held answers `request` as a read for it would.
    bool held_answers(const market::AnalysisRequest& request) const;
    // Reads the held group again with every filter's column, on a worker; that replaces the data held.
    void complete_held();
    void on_completed(std::uint64_t generation, const market::AnalysisRequest& read,
                      std::shared_ptr<const market::MarketData> full);
    // Holds `request` until the completion has landed, under the overlay.
    void wait_for_completion(market::AnalysisRequest request);
    void analyse_held(market::AnalysisRequest request);
    void show_result(std::shared_ptr<const market::AnalysisResult> shown);
    // Fills the transaction table from the result shown, with or without the left-out ones.
    void show_transactions();
    void show_empty(const std::string& text);
    void clear_results(const std::string& shown, const std::string& status);
    // Whether a package so read is the working file as it is now.
    bool is_of_working_file(const market::SourceFile& read) const;
    // Whether the data and result held were read from the working file as it is now.
    bool held_is_of_working_file() const;
    // Drops the data and results of another file (or of this one before it changed).
    void drop_held();
    void on_group_change();
    std::string filters_summary_line() const;
    // The name a save proposes: what, county, group and valuation date of the result shown.
    std::string proposed_name(const std::string& extension) const;
    void save(const std::string& title, const std::string& extension, const std::string& initial_file,
              const std::string& type_label, const std::function<void(const std::string&)>& write);

    MeridoraApp& app_;
    tk::Interp& tk_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    tk::Poster poster_;
    std::optional<market::AnalysisRequest> pending_;  // asked for while busy
    // The request the data held was read for (market/read_scope.hpp says what it answers).
    std::optional<market::AnalysisRequest> read_for_;
    // The read of every filter's column for the data held, while it runs; what it gives (none: it failed).
    std::shared_future<std::shared_ptr<const market::MarketData>> completion_;
    // Another number whenever the data held is replaced or dropped: a completion of older data is thrown away.
    std::uint64_t data_generation_ = 0;
    bool waiting_for_completion_ = false;  // the request in pending_ waits for the completion
    std::weak_ptr<ProgressOverlay> wait_overlay_;
    bool folded_once_ = false, filters_folded_ = false;
    // The built-up group's choice of unit price, kept while another group shows its own.
    std::string built_up_per_;
    // The package's codes for the lists before the group's first read, and the path being read.
    std::shared_ptr<const market::PackageCodes> package_codes_;
    std::string codes_reading_;
    void read_codes_of_working_file();
    reports::ScatterLayout layout_;
    std::string family_;
};

}  // namespace meridora::app
