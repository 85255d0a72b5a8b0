#pragma once
// Money and count texts shared by every screen, report and the command line.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace meridora {

// Two decimals, correctly rounded from the binary value (exact ties to even),
// thousands grouped with a space, decimal comma, suffix " zł".
std::string format_currency(double value);

// `digits` decimals, correctly rounded, thousands grouped with a space, decimal
// comma ("11 153,93"): figures in the tables of pages.
std::string grouped_decimal(double value, int digits);

// A unit price as every screen and page writes it: "10 100,00 zł/m²".
std::string format_per_m2(double value);

// The amount rounded to the grosz (ties away from zero), as the nearest double:
// sums of prices carry binary noise ("80264909.43000001") that a file must not.
double round_to_grosz(double value);

// A number with `digits` decimals and a decimal comma ("0,14"; "+0,14" with `sign`).
std::string decimal_comma(double value, int digits, bool sign = false);

// A signed figure for reading, not for reading back: "+1,52", "−4,53" with the
// typographic minus sign (U+2212), "0,00" for nought.
std::string signed_text(double value, int digits);

// Decimal digits grouped by thousands with a space.
std::string format_int(std::int64_t value);

// The noun form Polish puts after a count: 1 "transakcja", 2-4 (not 12-14)
// "transakcje", otherwise "transakcji" (0, 5, 12, 22... per their last digits).
enum class PluralForm { one, few, many };
PluralForm plural_form(std::int64_t count);

// The count grouped by thousands and the noun in the form it takes:
// counted_text(22, "transakcja", "transakcje", "transakcji") is "22 transakcje".
std::string counted_text(std::int64_t count, const char* one, const char* few, const char* many);
// The most counted noun, nominative ("5 transakcji") and accusative
// ("przeanalizowano 1 transakcję").
std::string transactions_text(std::int64_t count);
std::string transactions_accusative_text(std::int64_t count);

// A date or month as a valuer types it, in the form the program works in:
// "31.12.2025" and "1.2.2025" give "2025-12-31" and "2025-02-01", "12.2025" gives
// "2025-12". Any other text comes back trimmed and unchanged, so that the
// caller's own check refuses it with its own message.
std::string iso_typed_date(std::string_view typed);

// A date of the form "2025-12-31" as the pages show it ("31.12.2025"); a month
// "2025-12" as "12.2025". Anything else is shown as the register writes it.
std::string shown_date(std::string_view iso);

// A transaction's identifier as people read it. A transaction the register gave
// no identifier is known inside by its table and row ("transakcje_lokale:11829");
// it is shown by its row number: "nr 11829 (bez identyfikatora)".
std::string shown_txid(std::string_view txid);

// The local date and time now, formatted with strftime (for example "%Y-%m-%d %H:%M").
std::string local_time_text(const char* strftime_format);
// The same of another moment.
std::string local_time_text(std::time_t when, const char* strftime_format);

}  // namespace meridora
