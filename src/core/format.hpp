#pragma once
// Money and count texts shared by every screen, report and the command line.

#include <cstdint>
#include <ctime>
#include <string>

namespace meridora {

// Two decimals, correctly rounded from the binary value (exact ties to even),
// thousands grouped with a space, decimal comma, suffix " zł".
std::string format_currency(double value);

// Decimal digits grouped by thousands with a space.
std::string format_int(std::int64_t value);

// The local date and time now, formatted with strftime (for example "%Y-%m-%d %H:%M").
std::string local_time_text(const char* strftime_format);

}  // namespace meridora
