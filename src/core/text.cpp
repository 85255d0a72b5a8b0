/*
 * Decodes, repairs, trims and upper-cases UTF-8 text that may be malformed. Most functions walk
 * the text through decode_utf8, which moves a position forward by at least one byte and gives
 * U+FFFD for a byte it cannot use, so their loops end on any input. Callers that must tell a
 * stored U+FFFD from a decoding failure check how many bytes were consumed: three for the real
 * character, one for a failure.
 */
#include "core/text.hpp"

#include <cstdint>

namespace meridora {

namespace {

std::int32_t to_upper(std::int32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 32;
    if (cp == 0xB5) return 0x39C;
    if (cp == 0xFF) return 0x178;
    // The capitals lie 32 below, so 0xE9 gives 0xC9. 0xF7 is the division sign and has no case;
    // 0xDF is handled in utf8_upper.
    if ((cp >= 0xE0 && cp <= 0xFE) && cp != 0xF7) return cp - 32;
    // Latin Extended-A pairs upper/lower case on even/odd code points, with
    // the two runs shifted by one (0x139-0x148 and 0x179-0x17E start odd).
    if (cp >= 0x100 && cp <= 0x137 && (cp & 1)) return cp - 1;
    // In this run the capitals are odd: 0x142 gives 0x141.
    if (cp >= 0x139 && cp <= 0x148 && !(cp & 1)) return cp - 1;
    if (cp >= 0x14A && cp <= 0x177 && (cp & 1)) return cp - 1;
    if (cp >= 0x179 && cp <= 0x17E && !(cp & 1)) return cp - 1;
    if (cp == 0x17F) return 'S';
    return cp;
}

}  // namespace

bool is_space_code_point(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// `pos` must be inside `s`. A malformed sequence advances it by one byte, not by the announced
// length, so a valid character right after the bad byte is still found.
char32_t decode_utf8(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; anything below it is an overlong form. The
    // bytes C0 80 decode to 0, under 0x80, and are rejected.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C5 82 starts with 5 and becomes 5 * 64 + 2 =
        // 0x142.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// The cut falls between characters, and a malformed byte counts as one character. Shorter text
// comes back whole.
std::string_view utf8_prefix(std::string_view text, size_t max_chars) {
    size_t pos = 0;
    for (size_t n = 0; n < max_chars && pos < text.size(); ++n)
        decode_utf8(text, pos);
    return text.substr(0, pos);
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Each unusable byte becomes a three-byte U+FFFD, so the result can be longer than the input.
std::string sanitize_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();)
        append_utf8(out, decode_utf8(text, pos));
    return out;
}

namespace {
bool xml_allowed(char32_t cp) {
    if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
    return cp != 0xFFFE && cp != 0xFFFF;
}
}  // namespace

bool is_xml_text(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        auto b = static_cast<unsigned char>(text[pos]);
        // Plain ASCII needs no decoding; control characters below 0x20 go on to the full check.
        if (b >= 0x20 && b < 0x80) {
            ++pos;
            continue;
        }
        size_t at = pos;
        char32_t cp = decode_utf8(text, pos);
        // A decoded U+FFFD is only genuine when it took three bytes.
        if (!xml_allowed(cp) || (cp == 0xFFFD && pos - at != 3)) return false;
    }
    return true;
}

std::string xml_text(std::string_view text) {
    if (is_xml_text(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = decode_utf8(text, pos);
        // Forbidden characters are dropped, while malformed bytes stay visible as U+FFFD, which is
        // allowed.
        if (xml_allowed(cp)) append_utf8(out, cp);
    }
    return out;
}

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        // Decoding moves the copy `next`, so `begin` passes a character only once it is known to
        // be a space.
        if (!is_space_code_point(decode_utf8(text, next))) break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t next = start;
        // The character must end exactly at `end`; otherwise the tail is malformed and is kept.
        if (!is_space_code_point(decode_utf8(text, next)) || next != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string utf8_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t next = i;
        char32_t cp = decode_utf8(text, next);
        // A one-byte step shows a decoding failure, so the original byte is copied and malformed
        // text survives unchanged.
        if (cp == 0xFFFD && next == i + 1) out += text[i];  // keep a stray byte as it is
        else if (cp == 0xDF) out += "SS";                  // full case mapping: one letter becomes two
        else append_utf8(out, static_cast<char32_t>(to_upper(static_cast<std::int32_t>(cp))));
        i = next;
    }
    return out;
}

}  // namespace meridora
