/*
 * Reads the dates and numbers that packages store as text. A date goes through a shape check, a
 * calendar check, a move to Poland's day if a zoned time follows it, and last the plausibility
 * limits. Numbers are tried in plain notation first and then in Polish notation, which is
 * rewritten as plain and parsed by the same function. Unreadable dates come back empty, while an
 * unreadable price throws. The clock that supplies today's date is shared by all threads and
 * guarded by a mutex.
 */
#include "core/tx_values.hpp"

#include "core/format.hpp"
#include "core/poland_time.hpp"
#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace meridora {

namespace {

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Callers check the text with `digits` first and pass two or four digits, so the conversion can
// neither fail nor overflow.
int number(std::string_view s) {
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// `month` must already be 1 to 12, because it indexes the table unchecked.
int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// Reads a plain decimal number (sign, digits, point, exponent) that covers
// all of `s`.
std::optional<double> plain_decimal(std::string_view s) {
    // The character filter keeps out "inf" and "nan", which from_chars would accept as numbers.
    if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return std::nullopt;
    std::string_view body = s;
    if (body.front() == '+') body.remove_prefix(1);  // from_chars takes no plus sign
    double v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // Stopping short of the end is a refusal too: "12-5" passes the filter but parses only as far
    // as "12".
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
            // Once a space was seen, a fourth digit in a row breaks the grouping: "1 2345" is
            // refused here. Without spaces the run may be of any length.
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
    // The last group must be complete as well: "1 15,2" ends its integer part with two digits and
    // is refused.
    if (integer.empty() || after_space || (grouped && group != 3)) return std::nullopt;
    plain += integer;
    if (comma != std::string_view::npos) {
        std::string_view decimals = s.substr(comma + 1);
        if (!digits(decimals)) return std::nullopt;
        plain += '.';
        plain += decimals;
    }
    // "1 152 252,24" arrives here as "1152252.24". The integer part is collected without its
    // spaces, and the comma has become a point.
    return plain_decimal(plain);
}

constexpr std::int64_t DAY = 86400;

// The time of day and the zone after a date: "T22:00:00.000Z", " 10:15+02:00",
// "T08:00:00+0200", "T23:00-05". Hours 00-23, minutes and seconds 00-59, any
// decimals of a second (the instant keeps its whole second); a zone "Z" or an
// offset of hours and optional minutes, with or without a colon.
struct ZonedTime {
    std::int64_t seconds = 0;      // since midnight, as written
    std::int64_t zone_offset = 0;  // of the written time from UTC
};

bool two_digits(std::string_view s, std::size_t at, int limit, int& value) {
    if (at + 2 > s.size() || !digits(s.substr(at, 2))) return false;
    value = number(s.substr(at, 2));
    return value <= limit;
}

// Gives a result only when a zone is present. "T10:00:00" leaves an empty zone and returns
// nothing, which makes the caller keep the date as written.
std::optional<ZonedTime> zoned_time(std::string_view s) {
    if (s.empty() || (s[0] != 'T' && s[0] != 't' && s[0] != ' ')) return std::nullopt;
    int h = 0, m = 0, sec = 0;
    // The order of the tests matters: the length is checked before `s[3]` is read.
    if (!two_digits(s, 1, 23, h) || s.size() < 6 || s[3] != ':' || !two_digits(s, 4, 59, m))
        return std::nullopt;
    std::size_t pos = 6;
    if (pos < s.size() && s[pos] == ':') {
        if (!two_digits(s, pos + 1, 59, sec)) return std::nullopt;
        pos += 3;
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            const std::size_t start = ++pos;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
                ++pos;
            if (pos == start) return std::nullopt;
        }
    }
    // The decimals of the second were stepped over and not kept, so "22:00:00.999" counts as 79200
    // seconds.
    ZonedTime out{h * 3600 + m * 60 + sec, 0};
    const std::string_view zone = s.substr(pos);
    if (zone == "Z" || zone == "z") return out;
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    int zh = 0, zm = 0;
    if (!two_digits(zone, 1, 14, zh)) return std::nullopt;
    if (zone.size() == 6 && zone[3] == ':') {
        if (!two_digits(zone, 4, 59, zm)) return std::nullopt;
    } else if (zone.size() == 5) {
        if (!two_digits(zone, 3, 59, zm)) return std::nullopt;
    } else if (zone.size() != 3) {
        return std::nullopt;
    }
    // Minutes take the sign of the hours: "-05:30" becomes -19800 seconds.
    out.zone_offset = (zone[0] == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
    return out;
}

}  // namespace

DeedDate transaction_date(std::string_view stored, const DateLimits& limits) {
    DeedDate out;
    std::string_view t = trim(stored);
    if (t.size() < 10) return out;
    const std::string_view written = t.substr(0, 10);
    if (written[4] != '-' || written[7] != '-' || !digits(written.substr(0, 4)) ||
        !digits(written.substr(5, 2)) || !digits(written.substr(8, 2)))
        return out;
    CivilDate d{number(written.substr(0, 4)), number(written.substr(5, 2)), number(written.substr(8, 2))};
    // The month is tested before `days_in_month` is called, which relies on it. 2019-02-29 fails
    // here, while 2020-02-29 passes.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month))
        return out;
    std::string date(written);
    // Whatever follows the date without forming a zoned time is ignored, and the first ten
    // characters stand.
    if (auto clock = zoned_time(t.substr(10))) {
        // Poland's calendar day of the instant.
        const std::int64_t utc =
            days_from_civil(d.year, d.month, d.day) * DAY + clock->seconds - clock->zone_offset;
        // 2017-04-26T22:00:00Z is midnight of the 27th in Poland's summer time (UTC+2), so the
        // deed is dated a day later than written.
        const std::int64_t local = utc + PolandTime::shipped().offset_at(utc);
        // Rounds down for times before 1970 too: -1 second gives day -1 (1969-12-31), where plain
        // division would give day 0.
        d = civil_from_days(local >= 0 ? local / DAY : (local - DAY + 1) / DAY);
        out.from_instant = true;
        // The zone shift can carry a date past year 9999. A fifth digit would break the fixed
        // width that the text comparison below depends on.
        if (d.year < 0 || d.year > 9999) {
            out.implausible = true;
            return out;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
        date = buf;
    }
    // Dates of the form YYYY-MM-DD sort as text in calendar order, so no parsing is needed. Both
    // limits count as plausible days.
    if (date < limits.earliest || date > limits.latest) {
        out.implausible = true;
        return out;
    }
    out.date = std::move(date);
    return out;
}

namespace {

std::mutex g_clock_mutex;
std::function<std::string()> g_clock;

}  // namespace

std::string today_text() {
    {
        std::lock_guard lock(g_clock_mutex);
        // A replacement clock runs with the mutex held, so it must not itself call `today_text` or
        // `set_today_clock`.
        if (g_clock) return g_clock();
    }
    return local_time_text("%Y-%m-%d");
}

void set_today_clock(std::function<std::string()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

std::string date_note_text(std::uint8_t note) {
    std::string out;
    if (note & DATE_FROM_INSTANT) out = DATE_FROM_INSTANT_NOTE;
    // With both bits set the two notes are joined by "; ", the instant's first.
    if (note & DATE_IMPLAUSIBLE) out += std::string(out.empty() ? "" : "; ") + DATE_IMPLAUSIBLE_NOTE;
    return out;
}

std::optional<double> number_from_text(std::string_view stored) {
    std::string_view t = trim(stored);
    if (t.empty()) return std::nullopt;
    // A text both forms accept, such as "1152", has the same value in either, so the order changes
    // no result.
    if (auto v = plain_decimal(t)) return v;
    return polish_decimal(t);
}

std::optional<double> price_from_text(std::string_view stored) {
    // Blank text is settled first, because `number_from_text` returns nothing for blank and
    // unreadable text alike, and here only the unreadable one is an error.
    if (trim(stored).empty()) return std::nullopt;
    if (auto v = number_from_text(stored)) return v;
    // The stored bytes may not be valid UTF-8, so they are mended before they go into the message.
    throw std::runtime_error(price_error(sanitize_utf8(stored)));
}

std::string price_error(std::string_view shown_value) {
    return "Nieprawidłowa wartość ceny transakcji: " + std::string(shown_value);
}

}  // namespace meridora
