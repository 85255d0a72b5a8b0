#pragma once
// Progress of a long command on one rewritten line of standard error, only
// when that is a terminal: scripts reading the output see exactly the summary.

#include "core/progress.hpp"

#include <functional>
#include <ostream>

namespace meridora::cli {

// Runs `work` with the terminal progress and holds back what it writes for
// standard output until the progress line is cleared, so the two never share
// a line of the terminal. What was written reaches standard output on failure too.
int with_terminal_progress(const std::function<int(std::ostream&, const ProgressFn&)>& work, std::ostream& out,
                           std::ostream& err);

}  // namespace meridora::cli
