#pragma once
// The one reading of a transaction's document date and gross price, shared
// by the statistics, the split's summary and the export, so that all of them
// count, date and price the same transactions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace meridora {

// Today's local date as YYYY-MM-DD, from one clock for the whole program:
// the real one unless a test or the window put another in its place.
std::string today_text();
// An empty function restores the real clock.
void set_today_clock(std::function<std::string()> clock);

// What a reading of the deed dates compares with: the first and the last
// plausible day. Before 1990 the register did not exist, and a deed cannot
// be dated after the day the program runs. Made once per reading of a
// package (the clock is asked then), never per row.
struct DateLimits {
    std::string earliest = "1990-01-01";
    std::string latest = today_text();  // YYYY-MM-DD
};

// One stored "dok_data" read.
struct DeedDate {
    std::optional<std::string> date;  // YYYY-MM-DD: the deed's calendar date in Poland
    bool from_instant = false;        // a time with a zone, taken to Poland's calendar day
    bool implausible = false;         // a readable date outside the limits: no date
};

// The deed date of a stored "dok_data" text, surrounding white space dropped.
// A date-time with a zone ("2017-04-26T22:00:00.000Z", "...+02:00",
// "...+0200", "...+01") is an instant: its date is the calendar date in
// Poland (Europe/Warsaw). Otherwise the first ten characters are the date as
// written, also of a date-time without a zone ("2017-04-27T10:00:00"). They
// must be a real calendar date: empty, blank and unreadable texts
// ("04.09.2019", "2019/09/04", "2019-13-01", "0000-00-00") are no date,
// exactly like NULL, and so is a date outside `limits` ("0206-05-05").
DeedDate transaction_date(std::string_view stored, const DateLimits& limits);

// What the reading did, as bits that a transaction's rows OR together:
// DATE_FROM_INSTANT where a date was taken from an instant, DATE_IMPLAUSIBLE
// where a readable date was judged implausible.
inline constexpr std::uint8_t DATE_FROM_INSTANT = 1, DATE_IMPLAUSIBLE = 2;
inline std::uint8_t date_note(const DeedDate& d) {
    return static_cast<std::uint8_t>((d.date && d.from_instant ? DATE_FROM_INSTANT : 0) |
                                     (d.implausible ? DATE_IMPLAUSIBLE : 0));
}

// What a transaction's note says to a valuer ("" for none), for the
// per-transaction lists: the workbook's control sheet, the analysis outputs.
inline constexpr const char* DATE_FROM_INSTANT_NOTE = "data z czasu ze strefą przeliczona na datę w Polsce";
inline constexpr const char* DATE_IMPLAUSIBLE_NOTE = "data sprzed 1990 r. lub z przyszłości pominięta";
std::string date_note_text(std::uint8_t note);

// A price stored as text: a decimal number with a point ("1152252.24",
// "2e3") or in Polish notation, with a decimal comma and spaces or no-break
// spaces between groups of three digits ("1 152 252,24"). Surrounding white
// space is ignored; empty text is nothing. Anything else, and numbers too
// large for a double, throw `price_error`.
std::optional<double> price_from_text(std::string_view stored);

// The same two forms for any number stored as text (areas, the prices of
// single items); nothing where the text is empty or neither form.
std::optional<double> number_from_text(std::string_view stored);

// "Nieprawidłowa wartość ceny transakcji: <value>".
std::string price_error(std::string_view shown_value);

}  // namespace meridora
