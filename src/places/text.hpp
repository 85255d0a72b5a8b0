#pragma once
// Text helpers shared by the place names and the export's cell texts.

#include <string>
#include <string_view>
#include <vector>

namespace meridora::places {

// Removes leading and trailing Unicode white space (the no-break space too).
std::string_view trim_space(std::string_view text);

// True for the code points that count as white space.
bool is_space_code_point(char32_t cp);

// The texts trimmed, empty and repeated ones dropped, joined by line feeds.
std::string join_distinct_lines(const std::vector<std::string_view>& texts);

// Decodes one UTF-8 code point at `pos` and advances it; a malformed byte
// reads as U+FFFD and advances by one.
char32_t decode_utf8(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace meridora::places
