#pragma once
// `meridora --batch CODES... --folder DIR`: many counties in one command, with
// their progress on the terminal (or one plain line per finished step), the
// Polish summary at the end and the overview workbook of the folder.

#include "cli/analysis.hpp"
#include "cli/command.hpp"
#include "market/batch.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace meridora::cli {

struct BatchCliOptions {
    std::vector<std::string> codes;
    int jobs = 4;
    bool export_workbook = false, stats = false, refresh = false;
    // Another server than the geoportal, for tests and benchmarks: a URL
    // template with {powiat_code}, and a CA file it is trusted with.
    std::string source_url, source_ca_file;
    double retry_delay = 2.0;  // seconds before the first retry
    CLI::Option* batch_option = nullptr;
    std::vector<CLI::Option*> dependent_options;  // need --batch
    bool given() const;
};

// Adds --batch, --jobs, --export, --stats, --refresh (and the hidden source
// settings) to `app`; --batch needs `folder_option`.
void add_batch_options(CLI::App& app, BatchCliOptions& options, CLI::Option* folder_option);

// Runs the batch into `folder`, then rewrites the overview workbook from the
// folder's state. Progress goes to `err` when `terminal`, otherwise one line
// per finished step to `out`; the summary goes to `out`. Returns 1 when a
// county failed, 0 otherwise. Errors before any county (a busy folder, a bad
// code) propagate.
int run_batch_cli(const BatchCliOptions& options, const std::string& folder, const std::string& from_month,
                  const std::string& to_month, const AnalysisCliOptions& analysis, std::ostream& out,
                  std::ostream& err, bool terminal);

// The summary printed at the end.
std::string batch_summary_text(const market::BatchResult& result);

// Runs the analysis of `shared.analysis` in every county when --analysis is given.
std::unique_ptr<Command> batch_command(Shared& shared);

}  // namespace meridora::cli
