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

// True for the code points that count as white space.
bool is_space_code_point(char32_t cp);

// Decodes one UTF-8 code point at `pos` and advances it; a malformed byte
// reads as U+FFFD and advances by one.
char32_t decode_utf8(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// The first `max_chars` characters (not bytes) of a UTF-8 text, cut on a
// character boundary; a malformed byte counts as one character.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// True when the text can stand in XML as it is: valid UTF-8 without the
// control characters, U+FFFE and U+FFFF that XML forbids.
bool is_xml_text(std::string_view text);

// The text made fit for XML: invalid UTF-8 replaced by U+FFFD, forbidden
// characters dropped. Valid text comes back unchanged.
std::string xml_text(std::string_view text);

}  // namespace meridora
