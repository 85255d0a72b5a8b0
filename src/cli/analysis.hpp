#pragma once
// `meridora --input PACKAGE --analysis GROUP`: the market analysis with its
// options, the checks of what was typed, the printed Polish summary and the
// files asked for. Its filters serve the comparables, its options the batch.

#include "cli/command.hpp"
#include "core/progress.hpp"
#include "market/analysis.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace meridora::cli {

// The options as typed: values are checked by run_analysis_cli, so that a bad
// one is a Polish error with status 1 and nothing written.
struct AnalysisCliOptions {
    std::string group;
    std::string market, period = "month", per, gmina, valuation_date, trend_correction = "significant";
    std::vector<std::string> kinds, functions;
    std::string area_min, area_max, price_min, price_max;
    bool whole_only = false, no_outliers = false;
    std::string json_path, csv_path, xlsx_path, pdf_path;  // empty: not written

    CLI::Option* analysis_option = nullptr;
    std::vector<CLI::Option*> dependent_options;  // need --analysis
    bool given() const;
};

// Adds --analysis and its options to `app`; all of them need `input_option`
// (null: the caller checks what --analysis goes with).
void add_analysis_options(CLI::App& app, AnalysisCliOptions& options, CLI::Option* input_option);

// The request the options describe, checked (a bad value throws its Polish text).
market::AnalysisRequest analysis_request(const std::string& input_path, const std::string& from_month,
                                         const std::string& to_month, const AnalysisCliOptions& options);

// Runs the analysis of `input_path` with the month range (empty: the
// defaults), prints the summary and writes the files. Errors propagate.
int run_analysis_cli(const std::string& input_path, const std::string& from_month,
                     const std::string& to_month, const AnalysisCliOptions& options, std::ostream& out,
                     const ProgressFn& progress = {});

// The printed summary of a result.
std::string analysis_summary_text(const market::AnalysisResult& result);

// Sets `shared.analysis` to its options.
std::unique_ptr<Command> analysis_command(Shared& shared);

}  // namespace meridora::cli
