#pragma once
// Named moments of long work at which a test can catch the program on any
// machine, however fast: with MERIDORA_STOP_AT=<name> in its environment the
// process stops itself (SIGSTOP) the first time it reaches that moment, and
// the test sends its signal to a process known to stand exactly there.
// Without the variable a stop point costs one comparison.

#include <string_view>

namespace meridora {

// The moments, in the order a run meets them.
inline constexpr std::string_view STOP_PACKAGE_MOMENT = "package.moment";      // a package's read holds its moment
inline constexpr std::string_view STOP_SPLIT_MOMENT = "split.moment";          // a split holds its moment
inline constexpr std::string_view STOP_SPLIT_WRITING = "split.writing";        // group packages half written
inline constexpr std::string_view STOP_SPLIT_STATISTICS = "split.statistics";  // the groups' statistics
inline constexpr std::string_view STOP_SPLIT_PUBLISHED = "split.published";    // one group package in place
inline constexpr std::string_view STOP_EXPORT_ROWS = "export.rows";            // the workbook's sheets being filled
inline constexpr std::string_view STOP_EXPORT_SAVING = "export.saving";        // the workbook half assembled
inline constexpr std::string_view STOP_REPORT_SAVING = "report.saving";        // a report file complete, not yet renamed

void stop_point(std::string_view name);

}  // namespace meridora
