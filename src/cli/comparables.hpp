#pragma once
// `meridora --input PACKAGE --comparables GROUP --near …`: comparable
// transactions near a property, with the subject options and the radius, the
// analysis's filters, the printed Polish summary and the files asked for.

#include "cli/analysis.hpp"
#include "cli/command.hpp"
#include "core/progress.hpp"
#include "market/comparables.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace meridora::cli {

// The options as typed; checked by run_comparables_cli, so that a bad value is
// a Polish error with status 1 and nothing written.
struct ComparablesCliOptions {
    std::string group;
    std::string near, near_xy, near_wgs84, radius = "1000";
    std::string json_path, csv_path, xlsx_path, pdf_path;  // empty: not written
    std::vector<std::string> exclude, exclude_reasons;     // one reason per --exclude, in order

    CLI::Option* comparables_option = nullptr;
    std::vector<CLI::Option*> filter_options;  // the analysis's, shared with --analysis
    bool given() const;
};

// Adds --comparables and its options to `app`. The analysis's filters, added
// before by add_analysis_options, then serve --analysis and --comparables alike.
void add_comparables_options(CLI::App& app, ComparablesCliOptions& options, AnalysisCliOptions& analysis,
                             CLI::Option* input_option);

// The parser's error for --exclude and --exclude-reason given in different numbers; empty when none.
std::string exclude_count_error(const ComparablesCliOptions& options);

// The parser's error for a filter given without --analysis or --comparables; empty when none.
std::string filter_without_command_error(const ComparablesCliOptions& options, const AnalysisCliOptions& analysis);

// Finds the comparables of `input_path`, prints the summary and writes the files. Errors propagate.
int run_comparables_cli(const std::string& input_path, const std::string& from_month,
                        const std::string& to_month, const AnalysisCliOptions& analysis,
                        const ComparablesCliOptions& options, std::ostream& out, const ProgressFn& progress = {});

// The printed summary of a result.
std::string comparables_summary_text(const market::ComparablesResult& result);

// Takes its filters from `shared.analysis`, declared before it.
std::unique_ptr<Command> comparables_command(Shared& shared);

}  // namespace meridora::cli
