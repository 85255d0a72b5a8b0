#pragma once
// The register's coded values as a valuer reads them: "sprzedazWolnorynkowa"
// is "Wolny rynek", "lokalMieszkalny" is "Lokal mieszkalny".

#include <string>
#include <string_view>

namespace meridora::market {

// One code in any case ("rynekWtorny", "wtorny", "WTORNY" are the same): its
// Polish label; a code not known here is split into words, first word capital.
// Empty for an empty code.
std::string code_label(std::string_view code);

}  // namespace meridora::market
