#pragma once
// The register's coded values as a valuer reads them: "sprzedazWolnorynkowa"
// is "Wolny rynek", "lokalMieszkalny" is "Lokal mieszkalny".

#include <map>
#include <string>
#include <string_view>

namespace meridora::market {

// One code in any case ("rynekWtorny", "wtorny", "WTORNY" are the same): its
// Polish label; a code not known here is split into words, first word capital.
// Empty for an empty code.
std::string code_label(std::string_view code);

// The kinds of transaction and the premises functions a package holds, read
// straight from its tables (no grouping), so that a screen can list them
// before the first analysis: lower-case code to label. A table or column the
// package lacks adds nothing.
struct PackageCodes {
    std::string path;
    std::map<std::string, std::string> kinds, functions;
};
PackageCodes read_package_codes(const std::string& path);

}  // namespace meridora::market
