#pragma once
// The statistics CSV: one record per month of every group, with the group's
// and the year's figures repeated on each, for spreadsheets and scripts.

#include "core/split.hpp"

#include <string>
#include <vector>

namespace meridora::reports {

// The file's bytes: UTF-8 with a byte-order mark, ";" between fields, CR LF
// after each record.
std::string stats_csv_text(const std::vector<SplitOutput>& outputs);

// Writes the CSV of `outputs` (in group order, already narrowed to the month
// range shown) to `output_path`, replacing any file there only once complete.
void write_stats_csv(const std::string& output_path, const std::vector<SplitOutput>& outputs);

}  // namespace meridora::reports
