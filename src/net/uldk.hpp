#pragma once
// Transport of the precinct-name requests to the ULDK service of GUGiK.

#include "net/http.hpp"

#include <functional>
#include <string>
#include <vector>

namespace meridora::net {

// Shape of the HTTP GET the place-name layer calls: returns the body, throws on failure.
using HttpGet = std::function<std::string(const std::string& url, double timeout_seconds)>;

// GET with the program's User-Agent through the legacy-renegotiation retry;
// returns the whole body. Throws NetError (or a subclass) on failure.
std::string uldk_http_get(const std::string& url, double timeout_seconds);

// The same with other HTTP options (an extra certificate authority in tests).
HttpGet make_uldk_http_get(HttpOptions options);

}  // namespace meridora::net
