#pragma once
// `meridora --input PACKAGE --export-xlsx OUT`: every transaction of the
// package into one workbook, with the per-group summary.

#include "cli/command.hpp"
#include "core/progress.hpp"

#include <ostream>
#include <string>

namespace meridora::cli {

// Exports `input_path` into the workbook `output_path` and prints one line per
// group (label, count, price sum, with its date and geometry notes), then the
// workbook's path. Returns 0; errors propagate.
int run_export(const std::string& input_path, const std::string& output_path, std::ostream& out,
               const ProgressFn& progress = {});

std::unique_ptr<Command> export_command(Shared& shared);

}  // namespace meridora::cli
