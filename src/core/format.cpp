/*
 * Turns numbers, counts, times, dates and identifiers into display text, and typed dates back into
 * ISO form. Amounts and integers are first written as plain digits, then pass through one grouping
 * helper; the currency, unit price and counted-noun texts build on those results. Date and
 * identifier functions check the shape of their input and hand back what does not fit.
 */
#include "core/format.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace meridora {

namespace {

// Expects digits without a sign. The first group takes the remainder of the length by three, or
// three when it divides evenly: "1234567" has a lead of 1 and gives "1 234 567".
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

std::string grouped_decimal(double value, int digits) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    // std::to_chars in fixed form rounds the exact binary value, ties to even.
    char buf[400];
    // The largest finite double has 309 digits before the point, so the buffer also has room for
    // the sign and the usual few decimals.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    auto dot = text.find('.');
    std::string out = negative ? "-" : "";
    // With no decimals there is no point: find gives npos and substr takes the whole text.
    out += group_thousands(text.substr(0, dot));
    if (dot != std::string_view::npos) {
        out += ',';
        out.append(text.substr(dot + 1));
    }
    return out;
}

std::string format_currency(double value) {
    return grouped_decimal(value, 2) + " zł";
}

std::string signed_text(double value, int digits) {
    // A small value can round to nought and keep its sign: -0.004 with two digits arrives as
    // "-0,00" and leaves as "0,00".
    std::string out = decimal_comma(value, digits, true);
    // "-0,00" and "+0,00" are nought: no sign.
    if (out.find_first_not_of("+-0,") == std::string::npos) return out.substr(1);
    if (out[0] == '-') out.replace(0, 1, "−");
    return out;
}

std::string format_per_m2(double value) {
    return format_currency(value) + "/m²";
}

std::string format_int(std::int64_t value) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    // The sign is taken off before grouping, or it would count as a digit: "-123456" would become
    // "- 123 456".
    if (!text.empty() && text.front() == '-') return "-" + group_thousands(text.substr(1));
    return group_thousands(text);
}

std::string local_time_text(const char* strftime_format) {
    return local_time_text(std::time(nullptr), strftime_format);
}

std::string local_time_text(std::time_t when, const char* strftime_format) {
    // Both calls fill this local struct, so no static buffer is shared between threads; their
    // arguments come in opposite order.
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char buf[64];
    // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
    size_t n = std::strftime(buf, sizeof buf, strftime_format, &local);
    return std::string(buf, n);
}

// Ties differ from the currency text: 0.125 becomes 0.13 here, while format_currency writes
// "0,12".
double round_to_grosz(double value) {
    if (!std::isfinite(value)) return value;
    return std::round(value * 100) / 100;
}

// Thousands stay ungrouped: 1234.5 with one digit gives "1234,5".
std::string decimal_comma(double value, int digits, bool sign) {
    char buf[64];
    std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", digits, value);
    std::string out = buf;
    for (char& c : out)
        if (c == '.') c = ',';
    return out;
}

// The magnitude is taken in unsigned arithmetic, so even the smallest int64 value has one.
PluralForm plural_form(std::int64_t count) {
    // The sign does not change the form ("-2 transakcje"); the magnitude's last digits do.
    const std::uint64_t n = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    if (n == 1) return PluralForm::one;
    const auto units = n % 10, tens = n % 100;
    // 22 ends in 2 and takes few; 112 also ends in 2, but its last two digits are 12, so it takes
    // many.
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

namespace {

bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string iso_typed_date(std::string_view typed) {
    const std::string_view t = trim(typed);
    std::string_view parts[3];
    std::size_t n = 0, start = 0;
    // The loop runs one step past the end so that the last part is closed by the same branch as
    // the others.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && t[i] != '.') continue;
        if (n == 3) return std::string(t);
        parts[n++] = t.substr(start, i - start);
        start = i + 1;
    }
    // Text without a dot, an ISO date included, is a single part and goes back as it is.
    if (n < 2) return std::string(t);
    const std::string_view year = parts[n - 1];
    // Only the shape is tested, not the calendar: "45.13.2025" becomes "2025-13-45", and judging
    // it is left to the caller.
    if (year.size() != 4 || !digits_only(year)) return std::string(t);
    std::string out(year);
    // Month, then day: the dotted form runs the other way.
    for (std::size_t k = n - 1; k-- > 0;) {
        // An empty part fails digits_only, so "1..2025" is returned unchanged.
        if (parts[k].size() > 2 || !digits_only(parts[k])) return std::string(t);
        out += parts[k].size() == 1 ? "-0" : "-";
        out += parts[k];
    }
    return out;
}

std::string shown_date(std::string_view iso) {
    const bool month = iso.size() == 7 && iso[4] == '-';
    const bool day = iso.size() == 10 && iso[4] == '-' && iso[7] == '-';
    // The length test comes first, which keeps every substr offset inside the text.
    if (!(month || day) || !digits_only(iso.substr(0, 4)) || !digits_only(iso.substr(5, 2)) ||
        (day && !digits_only(iso.substr(8, 2))))
        return std::string(iso);
    std::string out;
    if (day) out = std::string(iso.substr(8, 2)) + ".";
    return out + std::string(iso.substr(5, 2)) + "." + std::string(iso.substr(0, 4));
}

std::string shown_txid(std::string_view txid) {
    for (std::string_view table : {"transakcje_dzialki:", "transakcje_budynki:", "transakcje_lokale:"}) {
        if (txid.substr(0, table.size()) != table) continue;
        const std::string_view number = txid.substr(table.size());
        // Digits must fill the rest of the text; a table prefix followed by anything else is shown
        // unchanged.
        if (digits_only(number)) return "nr " + std::string(number) + " (bez identyfikatora)";
    }
    return std::string(txid);
}

}  // namespace meridora
