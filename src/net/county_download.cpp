#include "net/county_download.hpp"

#include <stdexcept>

namespace meridora::net {

std::string download_and_extract_rcn(const std::string&, const std::string&) {
    throw std::runtime_error("Pobieranie nie jest jeszcze dostępne w tej wersji.");
}

}  // namespace meridora::net
