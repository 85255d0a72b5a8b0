#pragma once
// Gmina and cadastral-precinct (obręb) names of the register's component
// identifiers, the precinct name cache and the ULDK GetRegionById exchange.

#include "core/units.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::places {

inline constexpr const char* OBREB_CACHE_DB = "obreby_cache.json";
inline constexpr const char* ULDK_REGION_BY_ID_URL =
    "https://uldk.gugik.gov.pl/?request=GetRegionById&id={region_id}&result=id,region";
inline constexpr std::size_t ULDK_BATCH_SIZE = 80;
inline constexpr double ULDK_TIMEOUT_SECONDS = 30.0;
// The header the HTTP implementation sends with every ULDK request.
inline constexpr const char* ULDK_USER_AGENT = "MERIDORA-RCN/1.0";

// Precinct identifier ("020101_1.0001") to precinct name.
using ObrebMap = std::map<std::string, std::string>;

// A GET of `url` with a time limit; returns the body and throws on any failure.
using HttpGet = std::function<std::string(const std::string& url, double timeout_seconds)>;

// The process-wide HTTP function used when a caller passes none. Until the
// network layer installs one, every request fails, so precincts fall back
// to their "Obręb NNNN" names.
void set_http_get(HttpGet get);
HttpGet http_get();

struct GminaObreb {
    std::string gmina_code;    // "020101_1", or empty
    std::string obreb_number;  // "0001", or empty
};

// Both read the trimmed text of the identifier.
GminaObreb extract_gmina_and_obreb(std::string_view identifier);
std::string extract_obreb_identifier(std::string_view identifier);

struct SpatialNames {
    std::string gmina_names;  // distinct, one per line
    std::string obreb_names;
};

// `identifiers`: the identifier texts of one transaction in the order
// dzi_id_dzialki, bud_id_budynku, lok_id_lokalu; within each column the
// tables parcels, buildings, premises; within each table the rows in order.
SpatialNames collect_spatial_names(const std::vector<std::string_view>& identifiers,
                                   const GminaTable& gmina_lookup, const ObrebMap& obreb_lookup);

// The cache file in the user data folder.
ObrebMap load_obreb_cache();
void save_obreb_cache(const ObrebMap& cache);

// One batch of at most ULDK_BATCH_SIZE identifiers; throws on any failure.
ObrebMap fetch_obreb_names_from_uldk(const std::vector<std::string>& ids, const HttpGet& get = {});

// The body of a GetRegionById answer; throws unless its status line is "0".
ObrebMap parse_uldk_response(std::string_view body);

// Looks up every identifier the cache lacks (in batches, ascending), stores
// answers and fallback names, and returns the whole cache.
ObrebMap resolve_obreb_names(const std::vector<std::string>& ids, const HttpGet& get = {});

}  // namespace meridora::places
