#pragma once
// The command line's one CLI11 app: its name, description and Polish labels,
// the --input every package command reads, and the parsing that says the
// parser's errors, and those the commands find after it, in Polish.

#include "cli/command.hpp"

#include <optional>
#include <vector>

namespace meridora::cli {

// Names and describes `app`, puts its labels and help flag in Polish and
// declares --input.
void set_up_app(CLI::App& app, Shared& shared);

// Parses the process's arguments, then asks `commands`, in this order, for the
// usage errors the parser cannot find. Returns the exit status when the
// program ends here: 0 after printing the help, 2 after the usage and the
// Polish error on standard error. Nothing when a command or the window runs.
std::optional<int> parse(CLI::App& app, int argc, char** argv, const std::vector<Command*>& commands);

}  // namespace meridora::cli
