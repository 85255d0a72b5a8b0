#include "core/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace meridora {

namespace {

std::string group_thousands(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    size_t lead = digits.size() % 3;
    if (lead == 0) lead = 3;
    out.append(digits.substr(0, lead));
    for (size_t i = lead; i < digits.size(); i += 3) {
        out += ' ';
        out.append(digits.substr(i, 3));
    }
    return out;
}

}  // namespace

std::string format_currency(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan zł" : (value < 0 ? "-inf zł" : "inf zł");
    // std::to_chars in fixed form rounds the exact binary value, ties to even.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    auto dot = text.find('.');
    std::string out = negative ? "-" : "";
    out += group_thousands(text.substr(0, dot));
    out += ',';
    out.append(text.substr(dot + 1));
    out += " zł";
    return out;
}

std::string format_int(std::int64_t value) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    if (!text.empty() && text.front() == '-') return "-" + group_thousands(text.substr(1));
    return group_thousands(text);
}

std::string local_time_text(const char* strftime_format) {
    return local_time_text(std::time(nullptr), strftime_format);
}

std::string local_time_text(std::time_t when, const char* strftime_format) {
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, strftime_format, &local);
    return std::string(buf, n);
}

double round_to_grosz(double value) {
    if (!std::isfinite(value)) return value;
    return std::round(value * 100) / 100;
}

std::string decimal_comma(double value, int digits, bool sign) {
    char buf[64];
    std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", digits, value);
    std::string out = buf;
    for (char& c : out)
        if (c == '.') c = ',';
    return out;
}

PluralForm plural_form(std::int64_t count) {
    // The sign does not change the form ("-2 transakcje"); the magnitude's last digits do.
    const std::uint64_t n = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    if (n == 1) return PluralForm::one;
    const auto units = n % 10, tens = n % 100;
    if (units >= 2 && units <= 4 && !(tens >= 12 && tens <= 14)) return PluralForm::few;
    return PluralForm::many;
}

std::string counted_text(std::int64_t count, const char* one, const char* few, const char* many) {
    const PluralForm form = plural_form(count);
    return format_int(count) + " " + (form == PluralForm::one ? one : form == PluralForm::few ? few : many);
}

std::string transactions_text(std::int64_t count) {
    return counted_text(count, "transakcja", "transakcje", "transakcji");
}

std::string transactions_accusative_text(std::int64_t count) {
    return counted_text(count, "transakcję", "transakcje", "transakcji");
}

}  // namespace meridora
