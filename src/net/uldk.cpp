/*
 * Makes an HTTP GET through the shared request layer, closes the response once the whole body is
 * read, and lets failures pass to the caller as exceptions.
 */
#include "net/uldk.hpp"

#include <utility>

namespace meridora::net {

namespace {

std::string get_body(const std::string& url, double timeout_seconds, const HttpOptions& options) {
    auto response = _urlopen_with_ssl_fallback(make_request(url), timeout_seconds, options);
    std::string body = response->read_all();
    response->close();
    return body;
}

}  // namespace

std::string uldk_http_get(const std::string& url, double timeout_seconds) {
    return get_body(url, timeout_seconds, HttpOptions{});
}

HttpGet make_uldk_http_get(HttpOptions options) {
    // The getter owns its options, so it may outlive the caller's.
    return [options = std::move(options)](const std::string& url, double timeout_seconds) {
        return get_body(url, timeout_seconds, options);
    };
}

}  // namespace meridora::net
