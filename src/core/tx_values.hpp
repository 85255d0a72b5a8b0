#pragma once
// The one reading of a transaction's document date and gross price, shared
// by the statistics, the split's summary and the export, so that all of them
// count, date and price the same transactions.

#include <optional>
#include <string>
#include <string_view>

namespace meridora {

// The date a stored "dok_data" text begins with, as YYYY-MM-DD: surrounding
// white space is dropped and the first ten characters must be a real
// calendar date. Empty, blank and unreadable texts ("04.09.2019",
// "2019/09/04", "2019-13-01", "0000-00-00") are no date, exactly like NULL.
std::optional<std::string> transaction_date(std::string_view stored);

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
