#pragma once
// Lines of progress on a terminal: a line wider than the terminal would wrap,
// and rewriting it in place would then rewrite only its last row.

#include <string>

namespace meridora {

// `line` cut to the width of the terminal on standard error (in characters,
// not bytes); unchanged when standard error is not a terminal.
std::string fit_to_terminal(const std::string& line);

}  // namespace meridora
