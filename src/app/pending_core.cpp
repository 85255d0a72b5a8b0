// Stand-in for the core input check until the core layer's own definition is merged;
// the core's strong symbol replaces this weak one. Delete this file after that merge.

#include "core/folders.hpp"
#include "core/split.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace meridora {

__attribute__((weak)) void ensure_valid_input(const std::string& path) {
    if (path.empty()) throw std::runtime_error("Nie wskazano pliku wejściowego.");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path_from_text(path), ec))
        throw std::runtime_error("Plik nie istnieje: " + path);
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".gpkg") != 0)
        throw std::runtime_error("Wskaż plik w formacie .gpkg.");
}

}  // namespace meridora
