#pragma once
// Text helpers shared by the place names and the export's cell texts.

#include "core/text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace meridora::places {

// Removes leading and trailing Unicode white space (the no-break space too).
std::string_view trim_space(std::string_view text);

// The texts trimmed, empty and repeated ones dropped, joined by line feeds.
std::string join_distinct_lines(const std::vector<std::string_view>& texts);

using meridora::append_utf8;
using meridora::decode_utf8;
using meridora::is_space_code_point;
using meridora::sanitize_utf8;

}  // namespace meridora::places
