#pragma once
// Transport of the precinct-name requests to the ULDK service of GUGiK.

#include "net/http.hpp"

#include <functional>
#include <string>
#include <vector>

namespace meridora::net {

// GetRegionById for a batch of precinct identifiers; {region_id} is replaced
// by the identifiers joined with ",".
inline constexpr const char* ULDK_REGION_BY_ID_URL =
    "https://uldk.gugik.gov.pl/?request=GetRegionById&id={region_id}&result=id,region";

// Shape of the HTTP GET the place-name layer calls: returns the body, throws on failure.
using HttpGet = std::function<std::string(const std::string& url, double timeout_seconds)>;

// The request address for one batch. The identifiers hold only digits, "_"
// and ".", so they go into the query as they are.
std::string uldk_region_by_id_url(const std::vector<std::string>& region_ids);

// GET with the program's User-Agent through the legacy-renegotiation retry;
// returns the whole body. Throws NetError (or a subclass) on failure.
std::string uldk_http_get(const std::string& url, double timeout_seconds);

// The same with other HTTP options (an extra certificate authority in tests).
HttpGet make_uldk_http_get(HttpOptions options);

}  // namespace meridora::net
