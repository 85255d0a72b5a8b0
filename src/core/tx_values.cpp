#include "core/tx_values.hpp"

#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace meridora {

namespace {

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int number(std::string_view s) {
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// Reads a plain decimal number (sign, digits, point, exponent) that covers
// all of `s`.
std::optional<double> plain_decimal(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return std::nullopt;
    std::string_view body = s;
    if (body.front() == '+') body.remove_prefix(1);  // from_chars takes no plus sign
    double v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// "1 152 252,24", "1152252,24", "-12,5": groups of three digits after the first
// separated by spaces, or no separators at all; a comma before the decimals.
std::optional<double> polish_decimal(std::string_view s) {
    std::string plain;
    std::size_t pos = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        plain += s[0] == '-' ? "-" : "";
        pos = 1;
    }
    std::string integer;
    std::size_t group = 0;  // digits since the last space
    bool grouped = false, after_space = false;
    std::size_t comma = std::string_view::npos;
    while (pos < s.size()) {
        std::size_t at = pos;
        char32_t cp = decode_utf8(s, pos);
        if (cp >= '0' && cp <= '9') {
            integer += static_cast<char>(cp);
            ++group;
            after_space = false;
            if (grouped && group > 3) return std::nullopt;
            continue;
        }
        if (cp == ' ' || cp == 0xA0 || cp == 0x202F) {
            // Only between digits, and the group before must be complete.
            if (integer.empty() || after_space || (grouped && group != 3) || (!grouped && group > 3))
                return std::nullopt;
            grouped = after_space = true;
            group = 0;
            continue;
        }
        if (cp == ',') {
            comma = at;
            break;
        }
        return std::nullopt;
    }
    if (integer.empty() || after_space || (grouped && group != 3)) return std::nullopt;
    plain += integer;
    if (comma != std::string_view::npos) {
        std::string_view decimals = s.substr(comma + 1);
        if (!digits(decimals)) return std::nullopt;
        plain += '.';
        plain += decimals;
    }
    return plain_decimal(plain);
}

}  // namespace

std::optional<std::string> transaction_date(std::string_view stored) {
    std::string_view t = trim(stored);
    if (t.size() < 10) return std::nullopt;
    t = t.substr(0, 10);
    if (t[4] != '-' || t[7] != '-' || !digits(t.substr(0, 4)) || !digits(t.substr(5, 2)) || !digits(t.substr(8, 2)))
        return std::nullopt;
    int year = number(t.substr(0, 4)), month = number(t.substr(5, 2)), day = number(t.substr(8, 2));
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    return std::string(t);
}

std::optional<double> number_from_text(std::string_view stored) {
    std::string_view t = trim(stored);
    if (t.empty()) return std::nullopt;
    if (auto v = plain_decimal(t)) return v;
    return polish_decimal(t);
}

std::optional<double> price_from_text(std::string_view stored) {
    if (trim(stored).empty()) return std::nullopt;
    if (auto v = number_from_text(stored)) return v;
    throw std::runtime_error(price_error(sanitize_utf8(stored)));
}

std::string price_error(std::string_view shown_value) {
    return "Nieprawidłowa wartość ceny transakcji: " + std::string(shown_value);
}

}  // namespace meridora
