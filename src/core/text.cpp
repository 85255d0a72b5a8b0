#include "core/text.hpp"

#include <cstdint>

namespace meridora {

namespace {

// Decodes one UTF-8 character at `i`; returns its code point and length, or
// (-1, 1) on an invalid sequence.
std::pair<std::int32_t, size_t> decode(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {-1, 1};
    std::int32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return {-1, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

void encode(std::string& out, std::int32_t cp) {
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

bool is_space(std::int32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::int32_t to_upper(std::int32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 32;
    if (cp == 0xB5) return 0x39C;
    if (cp == 0xFF) return 0x178;
    if ((cp >= 0xE0 && cp <= 0xFE) && cp != 0xF7) return cp - 32;
    // Latin Extended-A pairs upper/lower case on even/odd code points, with
    // the two runs shifted by one (0x139-0x148 and 0x179-0x17E start odd).
    if (cp >= 0x100 && cp <= 0x137 && (cp & 1)) return cp - 1;
    if (cp >= 0x139 && cp <= 0x148 && !(cp & 1)) return cp - 1;
    if (cp >= 0x14A && cp <= 0x177 && (cp & 1)) return cp - 1;
    if (cp >= 0x179 && cp <= 0x17E && !(cp & 1)) return cp - 1;
    if (cp == 0x17F) return 'S';
    return cp;
}

}  // namespace

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, len] = decode(text, begin);
        if (!is_space(cp)) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto [cp, len] = decode(text, start);
        if (start + len != end || !is_space(cp)) break;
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
        auto [cp, len] = decode(text, i);
        if (cp < 0) out += text[i];
        else if (cp == 0xDF) out += "SS";  // full case mapping: one letter becomes two
        else encode(out, to_upper(cp));
        i += len;
    }
    return out;
}

}  // namespace meridora
