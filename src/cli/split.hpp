#pragma once
// The split from the command line: `--input PACKAGE` alone splits it and
// prints the summary; with --stats-csv, --stats-xlsx or --stats-pdf it also
// narrows the statistics to --from and --to and writes the files the window
// would write. Declares --from and --to, which other commands read too.

#include "cli/command.hpp"
#include "core/progress.hpp"

#include <ostream>
#include <string>

namespace meridora::cli {

struct StatsCliOptions {
    std::string csv_path, xlsx_path, pdf_path;  // empty: that file is not written
    std::string from_month, to_month;           // YYYY-MM; empty: as the window starts (2020-01, this month)
    bool any_file() const { return !csv_path.empty() || !xlsx_path.empty() || !pdf_path.empty(); }
};

// Checks the month range before the split (a bad range throws its Polish
// text), splits, prints the narrowed figures and the files written, returns 0.
// Errors propagate.
int run_stats_cli(const std::string& input_path, const StatsCliOptions& options, std::ostream& out);

// The split of `input_path`: prints each group package's summary and the
// control count to `out`, returns 0; errors propagate.
int run_split(const std::string& input_path, std::ostream& out, const ProgressFn& progress = {});

// Runs when --input is given without another command.
std::unique_ptr<Command> split_command(Shared& shared);

}  // namespace meridora::cli
