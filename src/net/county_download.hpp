#pragma once
// Download of one county's RCN package from the geoportal, unpacked into a folder.

#include "net/http.hpp"

#include <ostream>
#include <string>

namespace meridora::net {

// The county package on the geoportal's open-data host; {powiat_code} is the
// county's four-character TERYT code.
inline constexpr const char* GEO_PORTAL_RCN_URL =
    "https://opendata.geoportal.gov.pl/InneDane/latest_exports/rcn_transakcje_ceny/GPKG/"
    "{powiat_code}_transakcje_ceny.gpkg.zip";

inline constexpr double COUNTY_DOWNLOAD_TIMEOUT_SECONDS = 120;

inline constexpr const char* TERYT_CODE_INVALID = "Nie udało się ustalić kodu TERYT powiatu.";
inline constexpr const char* NO_GPKG_IN_ARCHIVE = "Pobrano archiwum, ale nie znaleziono w nim pliku .gpkg.";
inline constexpr const char* GPKG_MISSING_AFTER_EXTRACT = "Po rozpakowaniu nie znaleziono pliku .gpkg.";

// Where packages come from: the geoportal, or another server in tests.
struct CountySource {
    std::string url_template = GEO_PORTAL_RCN_URL;
    HttpOptions http;
};

// The archive's file name in the target folder.
std::string county_archive_name(const std::string& county_code);

// Returns the full path of the extracted GeoPackage; throws with a Polish
// message or the failure text of the layer below. Blocks until done.
std::string download_and_extract_rcn(const std::string& county_code, const std::string& target_folder);
std::string download_and_extract_rcn(const std::string& county_code, const std::string& target_folder,
                                     const CountySource& source);

// Whether a failure's text comes in English from a layer below (curl, the
// downloaders, libzip, the file system), not from this program.
bool is_foreign_failure(const std::exception& e);
// The failure of a county's download as the user reads it: a layer's English
// text gets one Polish sentence in front saying what failed and where; our own
// Polish texts stand as they are.
std::string download_failure_text(const std::exception& e, const std::string& county_code,
                                  const std::string& target_folder);

}  // namespace meridora::net
