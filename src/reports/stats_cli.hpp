#pragma once
// The statistics files from the command line: split a package as --input
// does, narrow its statistics to a month range and write the CSV, the
// workbook and the PDF report that the window would write.

#include <ostream>
#include <string>

namespace meridora::reports {

struct StatsCliOptions {
    std::string csv_path, xlsx_path, pdf_path;  // empty: that file is not written
    std::string from_month, to_month;           // YYYY-MM; empty: as the window starts (2020-01, this month)
    bool any_file() const { return !csv_path.empty() || !xlsx_path.empty() || !pdf_path.empty(); }
};

// Checks the month range before the split (a bad range throws its Polish
// text), splits, prints the narrowed figures and the files written, returns 0.
// Errors propagate.
int run_stats_cli(const std::string& input_path, const StatsCliOptions& options, std::ostream& out);

}  // namespace meridora::reports
