#pragma once
// Small UTF-8 text helpers shared by the layers.

#include <string>
#include <string_view>

namespace meridora {

// Removes leading and trailing white space, Unicode white space included
// (no-break space, ideographic space, line and paragraph separators, ...).
std::string_view trim(std::string_view text);

// ASCII lower case; other bytes are left as they are.
std::string ascii_lower(std::string_view text);

// Upper case of Polish and other Latin text in UTF-8 (ASCII, Latin-1,
// Latin Extended-A); characters outside these ranges are kept.
std::string utf8_upper(std::string_view text);

}  // namespace meridora
