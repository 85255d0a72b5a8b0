#pragma once
// Addresses for people, in every output beyond the transaction workbook (which
// keeps the register's own texts): "MSC:Warszawa;UL:Aleja Wojska Polskiego;NR_PORZ:31"
// reads "Warszawa, al. Wojska Polskiego 31", several addresses of one value
// (joined by "|") are separated by "; ", and a text without keys passes unchanged.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::txexport {

// One stored address value for people; empty for an empty value.
std::string readable_address(std::string_view stored);

// The distinct readable addresses of several stored values, in the order met,
// separated by "; ".
std::string readable_addresses(const std::vector<std::string_view>& stored);
// The same appended to `out`, whatever it holds already.
void append_readable_addresses(std::string& out, std::span<const std::string_view> stored);

}  // namespace meridora::txexport
