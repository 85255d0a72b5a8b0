/*
 * Formats a double by way of std::to_chars, using the exponent of the scientific form to choose
 * between that form and the fixed one.
 */
#include "core/real_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace meridora {

std::string real_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // The shortest round-trip digits in exponent form tell the decimal exponent.
    auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
    auto e = text.find('e');
    int exponent = 0;
    // from_chars does not accept a plus sign, so it is skipped; a minus is kept, and 1.5e-05 gives
    // -5.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    if (value != 0.0 && (exponent < -4 || exponent >= 16)) return std::string(text);

    auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string out(buf, static_cast<size_t>(fixed.ptr - buf));
    // 250000 has exponent 5 and prints without a point, so it becomes 250000.0.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace meridora
