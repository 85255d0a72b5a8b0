#pragma once
// The statistics workbook: a summary sheet and one sheet per group with its
// figures, years and months, unstyled so that it is easy to compute with,
// and set up to print as the other reports are.

#include "core/split.hpp"

#include <string>
#include <vector>

namespace meridora::reports {

// Writes the workbook of `outputs` (in group order, already narrowed to the
// month range shown) to `output_path`, replacing any file there only once complete.
void write_stats_xlsx(const std::string& output_path, const std::vector<SplitOutput>& outputs);

}  // namespace meridora::reports
