#pragma once
// `meridora --search FOLDER --teryt TEXT [--exact] [--no-subfolders]` and
// `meridora --search FOLDER --params [--date-from …] …`: the search screen's
// search, one tab-separated line per hit on standard output.

#include "cli/command.hpp"
#include "search/workbook_search.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace meridora::cli {

// A field of the output: control characters (ESC, NUL, ...) dropped; a tab,
// line feed or carriage return written as "\t", "\n", "\r", or as a space
// with `lines_as_spaces`. So a hit stays one line of three fields.
std::string tsv_field(std::string_view text, bool lines_as_spaces = false);

// Prints "path<TAB>sheet<TAB>row text" per hit (line breaks and tabs inside the
// row text become spaces, in names "\t" and "\n"), then the status line on
// `err`. `show_progress`: "Sprawdzono N z M plików" on `err` as it goes (for a
// terminal). Returns 0 with or without hits; 1 with the refusal's message.
int run_search_cli(const search::SearchRequest& request, std::ostream& out, std::ostream& err, bool show_progress);

std::unique_ptr<Command> search_command(Shared& shared);

}  // namespace meridora::cli
