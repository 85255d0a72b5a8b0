#pragma once
// HTTPS access: GET requests with the program's User-Agent, redirects followed,
// certificates and host names always verified, and the fallbacks for servers
// with old TLS set-ups (a retry that allows legacy renegotiation, then the
// operating system's own downloader for file downloads).

#include "net/process.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace meridora::net {

inline constexpr const char* USER_AGENT_HEADER = "User-Agent";
inline constexpr const char* USER_AGENT = "MERIDORA-RCN/1.0";

// Failure texts (compared lower-cased, as substrings) that lead to the fallbacks.
inline constexpr const char* LEGACY_RENEGOTIATION_TEXT = "legacy renegotiation";
inline constexpr const char* SSLV3_HANDSHAKE_FAILURE_TEXT = "sslv3 alert handshake failure";
inline constexpr const char* WRONG_VERSION_NUMBER_TEXT = "wrong version number";

inline constexpr double URLOPEN_TIMEOUT_SECONDS = 30;
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 120;
inline constexpr double EXTERNAL_DOWNLOAD_TIMEOUT_SECONDS = 180;

inline constexpr const char* CURL_DOWNLOAD_FAILED = "Nie udało się pobrać pliku przez curl.";
inline constexpr const char* POWERSHELL_DOWNLOAD_FAILED = "Nie udało się pobrać pliku przez PowerShell.";
inline constexpr const char* GEOPORTAL_SSL_FAILED =
    "Nie udało się pobrać pliku z Geoportalu. Serwer odrzucił połączenie SSL także po przełączeniu na "
    "tryb zgodności systemowej.";

// Any failure on the direct road: connection, name resolution, protocol.
class NetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure whose reason is the TLS layer (handshake, certificate).
class TlsError : public NetError {
public:
    using NetError::NetError;
};

// No connection, or no data, within the time limit.
class NetTimeoutError : public NetError {
public:
    using NetError::NetError;
};

// The server answered with status 400 or above.
class HttpStatusError : public NetError {
public:
    HttpStatusError(long status, const std::string& text, std::optional<double> retry_after = std::nullopt)
        : NetError(text), status_(status), retry_after_(retry_after) {}
    long status() const { return status_; }
    // Seconds the server asked to wait before trying again (its Retry-After), if it said.
    std::optional<double> retry_after() const { return retry_after_; }

private:
    long status_;
    std::optional<double> retry_after_;
};

// An external downloader ended with a non-zero exit code.
class ExternalDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A GET request for `url` carrying the program's User-Agent.
HttpRequest make_request(const std::string& url);

// TLS client settings on top of the library's defaults. Verification of the
// certificate chain and the host name is not a setting: it is always on.
struct TlsSettings {
    // OpenSSL option bits added to the defaults.
    unsigned long long extra_options = 0;
};

// The settings of the retry: the defaults plus permission to talk to servers
// without secure renegotiation, where the TLS library has that option.
TlsSettings _build_ssl_context();

// An open response. The body is pulled in chunks; nothing beyond a bounded
// buffer is held in memory.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;
    virtual long status() const = 0;
    // Reads up to `size` bytes of the body; 0 means the body has ended.
    // Throws NetError (or a subclass) when the transfer fails.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    virtual void close() = 0;
    // The remaining body as one text (for small answers).
    std::string read_all();
};

// One attempt at opening a request: `tls` null means the default settings.
using OpenAttempt = std::function<std::unique_ptr<HttpResponse>(
    const HttpRequest& request, double timeout_seconds, const TlsSettings* tls)>;

// How an external program is run (the seam of the downloaders).
using ProcessRunner = std::function<ProcessResult(
    const std::string& program, const std::vector<std::string>& args, double timeout_seconds)>;

struct HttpOptions {
    // A PEM file of certificate authorities trusted in addition to the
    // system's trust store (a private test authority, a company proxy).
    std::filesystem::path extra_ca_file;
    // Replaces the libcurl attempt (tests); empty means libcurl.
    OpenAttempt open_attempt;
    // Replaces how external downloaders are run (tests); empty means run_process.
    ProcessRunner run_process;
};

// One attempt through libcurl with the given settings; no retry.
std::unique_ptr<HttpResponse> open_with_curl(const HttpRequest& request, double timeout_seconds,
                                             const TlsSettings* tls, const HttpOptions& options = {});

// Opens the request; a TLS failure that mentions legacy renegotiation is
// retried once with _build_ssl_context(). The time limit bounds the
// connection and each wait for data.
std::unique_ptr<HttpResponse> _urlopen_with_ssl_fallback(const HttpRequest& request,
                                                         double timeout = URLOPEN_TIMEOUT_SECONDS,
                                                         const HttpOptions& options = {});

// `value` as a PowerShell single-quoted literal.
std::string _powershell_quote(const std::string& value);

void _download_file_via_powershell(const std::string& url, const std::string& target_path,
                                   double timeout = EXTERNAL_DOWNLOAD_TIMEOUT_SECONDS,
                                   const HttpOptions& options = {});

void _download_file_via_curl(const std::string& url, const std::string& target_path,
                             double timeout = EXTERNAL_DOWNLOAD_TIMEOUT_SECONDS,
                             const HttpOptions& options = {});

// Streams the body of `url` into `target_path` (created only once the response
// has opened). On the TLS failures old servers cause, hands the download to
// the platform's downloader; if that fails too, throws GEOPORTAL_SSL_FAILED
// with the downloader's error nested as its cause.
void _download_url_to_file(const std::string& url, const std::string& target_path,
                           double timeout = DOWNLOAD_TIMEOUT_SECONDS, const HttpOptions& options = {});

}  // namespace meridora::net
