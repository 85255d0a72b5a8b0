#pragma once
// `meridora --search FOLDER --teryt TEXT [--exact] [--no-subfolders]` and
// `meridora --search FOLDER --params [--date-from …] …`: the search screen's
// search, one tab-separated line per hit on standard output.

#include "search/workbook_search.hpp"

#include <ostream>

namespace meridora::search {

// Prints "path<TAB>sheet<TAB>row text" per hit (line breaks and tabs inside the
// row text become spaces, so a hit stays one line), then the status line on
// `err`. `show_progress`: "Sprawdzono N z M plików" on `err` as it goes (for a
// terminal). Returns 0 with or without hits; 1 with the refusal's message.
int run_search_cli(const SearchRequest& request, std::ostream& out, std::ostream& err, bool show_progress);

}  // namespace meridora::search
