/*
 * Downloads over HTTP with libcurl and hands the body out through blocking reads, with an external
 * downloader as a fallback for certain TLS failures. _download_url_to_file opens the response
 * through _urlopen_with_ssl_fallback, which may try twice, then copies it to disk in chunks.
 * Inside CurlResponse, drive runs the transfer on the caller's thread; libcurl's callbacks fill
 * the header fields and the body buffer, and open and read wait on those. A response must be
 * opened before it is read, and after close a read reports the end.
 */
#include "net/http.hpp"

#include "core/folders.hpp"
#include "net/curl_api.hpp"
#include "net/out_file.hpp"

#if defined(MERIDORA_TLS_OPENSSL)
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>

namespace meridora::net {

namespace {

using Clock = std::chrono::steady_clock;

// Largest body part kept in memory while the reader is behind; past it the
// transfer is paused, so a slow disk never makes the download pile up in RAM.
constexpr std::size_t BODY_BUFFER_LIMIT = 1 << 20;
// A longer chain ends in a libcurl error, which also breaks redirect loops.
constexpr long MAX_REDIRECTS = 10;

// Folds only A to Z, whatever the locale, so the bytes of UTF-8 text stay as they are.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

bool contains(const std::string& haystack, const char* needle) {
    return haystack.find(needle) != std::string::npos;
}

std::string trim(const std::string& text) {
    const char* ws = " \t\r\n\v\f";
    auto first = text.find_first_not_of(ws);
    // Text of white space alone has no first character to cut from, so it is answered here.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

std::string seconds_text(double seconds) {
    char buf[32];
    // %g drops needless zeros: 120.0 becomes "120" and 0.5 stays "0.5".
    std::snprintf(buf, sizeof buf, "%g", seconds);
    return buf;
}

void global_init() {
    static std::once_flag once;
    // If the callable throws, call_once leaves the flag unset, so a later request tries the setup
    // again.
    std::call_once(once, [] {
        const CurlApi* api = nullptr;
        try {
            api = &curl();
        } catch (const std::runtime_error& e) {
            // Retyped so that a libcurl that cannot be opened reaches callers as a network failure
            // like the others.
            throw NetError(e.what());
        }
        if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw NetError("curl_global_init failed");
    });
}

// Decides whether a failure is thrown as TlsError, the type _urlopen_with_ssl_fallback catches for
// its retry.
bool is_tls_code(CURLcode code, const char* detail) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return true;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            // A connection error whose underlying reason is the TLS layer.
            return std::strstr(detail, "SSL") != nullptr;
        default:
            return false;
    }
}

// Retry-After as seconds from now: a number of seconds or an HTTP date; none when unreadable.
std::optional<double> retry_after_seconds(const std::string& value) {
    // "120" gives 120 seconds. More than nine digits becomes 1e9 without calling std::stod, which
    // throws on numbers too large for a double.
    if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return value.size() > 9 ? 1e9 : std::stod(value);
    // curl_getdate returns -1 for text it cannot read as a date.
    const time_t when = curl().getdate(value.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    // A date already past means no wait, not a negative one.
    return std::max(0.0, std::difftime(when, std::time(nullptr)));
}

// One GET request and its response. libcurl holds `this` and the address of errbuf_ for the length
// of the transfer, so the object must stay where it was built; open_with_curl creates it on the
// heap.
class CurlResponse final : public HttpResponse {
public:
    CurlResponse(const HttpRequest& request, double timeout, const TlsSettings* tls,
                 const HttpOptions& options)
        : timeout_(timeout), extra_ca_(options.extra_ca_file) {
        if (tls) tls_ = *tls;
        // Must come before the first handle is created.
        global_init();
        easy_ = curl().easy_init();
        multi_ = curl().multi_init();
        if (!easy_ || !multi_) {
            // A constructor that throws does not run its own destructor, so each failure path here
            // releases the handles itself.
            close();
            throw NetError("curl: out of memory");
        }
        for (const auto& [name, value] : request.headers) {
            // On failure the append returns null and leaves the old list intact. Assigning
            // headers_ only after the check keeps that list reachable for close().
            curl_slist* next = curl().slist_append(headers_, (name + ": " + value).c_str());
            if (!next) {
                close();
                throw NetError("curl: out of memory");
            }
            headers_ = next;
        }
        // An empty value drops libcurl's default "Accept": the request carries our header only.
        if (curl_slist* next = curl().slist_append(headers_, "Accept:")) headers_ = next;
        // At least 1 ms, because libcurl reads 0 as its own default connect timeout. This limit
        // covers connecting; drive limits the waits for data.
        const long connect_ms = static_cast<long>(std::max(1.0, timeout * 1000.0));
        // The chain stops at the first option that fails, and set() keeps its code for the
        // message. Suppressing CONNECT headers matters to on_header, which would otherwise take a
        // proxy's 200 reply for the final response. NOSIGNAL keeps libcurl from using signals,
        // which suits a program with several threads.
        bool ok = set(CURLOPT_URL, request.url.c_str()) && set(CURLOPT_HTTPGET, 1L) &&
                  set(CURLOPT_HTTPHEADER, headers_) && set(CURLOPT_FOLLOWLOCATION, 1L) &&
                  set(CURLOPT_MAXREDIRS, MAX_REDIRECTS) && set(CURLOPT_PROTOCOLS_STR, "http,https") &&
                  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(CURLOPT_NOSIGNAL, 1L) &&
                  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms) && set(CURLOPT_SSL_VERIFYPEER, 1L) &&
                  set(CURLOPT_SSL_VERIFYHOST, 2L) && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
                  set(CURLOPT_ERRORBUFFER, errbuf_) &&
                  set(CURLOPT_HEADERFUNCTION, &CurlResponse::on_header) && set(CURLOPT_HEADERDATA, this) &&
                  set(CURLOPT_WRITEFUNCTION, &CurlResponse::on_body) && set(CURLOPT_WRITEDATA, this);
#if defined(MERIDORA_TLS_OPENSSL)
        // The callback is installed only when it has something to change in the TLS context.
        if (ok && (tls_.extra_options || !extra_ca_.empty()))
            ok = set(CURLOPT_SSL_CTX_FUNCTION, &CurlResponse::on_ssl_ctx) && set(CURLOPT_SSL_CTX_DATA, this);
#else
        // Schannel: the extra authority is the only one trusted for this request.
        if (ok && !extra_ca_.empty()) ok = set(CURLOPT_CAINFO, path_text(extra_ca_).c_str());
#endif
        if (!ok) {
            std::string text = std::string("curl: ") + curl().easy_strerror(setopt_error_);
            close();
            throw NetError(text);
        }
        if (CURLMcode mc = curl().multi_add_handle(multi_, easy_)) {
            close();
            throw NetError(curl().multi_strerror(mc));
        }
        // From here on close() must detach the easy handle before freeing it.
        added_ = true;
    }

    ~CurlResponse() override { close(); }

    // Drives the transfer until the final response's headers are in.
    void open() {
        // Part of the body may already be in buf_ when this returns; read() hands it out first.
        drive([this] { return final_headers_; }, Clock::now());
        // Covers transfers that end before a final response, such as a refused connection.
        if (done_ && result_ != CURLE_OK) fail();
        if (http_error_) fail();
    }

    long status() const override { return status_; }

    std::size_t read(char* buffer, std::size_t size) override {
        // After close() there is no handle left, and the caller sees the end of the body.
        if (!easy_) return 0;
        // Taken once per call, so several rounds of the loop share one time limit.
        const auto wait_start = Clock::now();
        while (pos_ == buf_.size()) {
            if (paused_) {
                // Cleared before the call because libcurl may deliver the held data from within
                // easy_pause, and on_body may then pause again.
                paused_ = false;
                curl().easy_pause(easy_, CURLPAUSE_CONT);
                continue;
            }
            // Looked at only when the buffer is empty, so bytes that arrived before a failure are
            // still handed out. The failure is then thrown, and a cut-off body is not mistaken for
            // a complete one.
            if (done_) {
                if (result_ != CURLE_OK) fail();
                return 0;
            }
            drive([this] { return pos_ < buf_.size() || paused_; }, wait_start);
        }
        std::size_t n = std::min(size, buf_.size() - pos_);
        std::memcpy(buffer, buf_.data() + pos_, n);
        pos_ += n;
        // The storage is reset once everything is consumed; until then the bytes already read stay
        // in front of pos_.
        if (pos_ == buf_.size()) {
            buf_.clear();
            pos_ = 0;
        }
        return n;
    }

    void close() override {
        // The order matters: detach the easy handle, free it, then free the multi handle, and the
        // header list last because the easy handle refers to it. Clearing the pointers makes a
        // second call, such as the destructor's, do nothing.
        if (multi_ && easy_ && added_) curl().multi_remove_handle(multi_, easy_);
        added_ = false;
        if (easy_) curl().easy_cleanup(easy_);
        if (multi_) curl().multi_cleanup(multi_);
        if (headers_) curl().slist_free_all(headers_);
        easy_ = nullptr;
        multi_ = nullptr;
        headers_ = nullptr;
    }

private:
    // curl_easy_setopt is variadic and converts nothing, so the argument must already have the
    // type the option expects: 1L, not 1.
    template <class T>
    bool set(CURLoption option, T value) {
        CURLcode rc = curl().easy_setopt(easy_, option, value);
        if (rc != CURLE_OK) setopt_error_ = rc;
        return rc == CURLE_OK;
    }

    // Runs the transfer until it is done or ready() holds. It returns in both cases, so callers
    // check done_ and result_ themselves; a stalled wait throws NetTimeoutError.
    template <class Ready>
    void drive(Ready ready, Clock::time_point wait_start) {
        for (;;) {
            int running = 0;
            // The header and body callbacks run inside this call, on this thread, so the fields
            // they share with read() need no lock.
            if (CURLMcode mc = curl().multi_perform(multi_, &running)) throw NetError(curl().multi_strerror(mc));
            int queued = 0;
            // The multi handle carries a single transfer, so a DONE message is about this one.
            while (CURLMsg* msg = curl().multi_info_read(multi_, &queued)) {
                if (msg->msg == CURLMSG_DONE) {
                    done_ = true;
                    result_ = msg->data.result;
                }
            }
            // Checked before the time limit, so data that has just arrived wins over an expired
            // wait.
            if (done_ || ready()) return;
            // The limit counts from the later of the start of this wait and the
            // last bytes that arrived: it bounds each wait, not the transfer.
            const auto since = std::max(wait_start, last_activity_);
            // With a limit of 120 s and the last bytes 30 s ago, 90 s are left. If the reader
            // spent five minutes between reads, wait_start is the later point and the full limit
            // applies again.
            const auto left = std::chrono::duration<double>(timeout_) - (Clock::now() - since);
            if (left.count() <= 0)
                throw NetTimeoutError("Operation timed out: no data from the server for " +
                                      seconds_text(timeout_) + " seconds");
            // Kept between 1 and 1000 ms: 0.4 ms left still waits 1 ms instead of spinning, and 90
            // s left wakes after a second to check again. Activity on the connection ends the poll
            // sooner.
            const int wait_ms = static_cast<int>(
                std::clamp(std::chrono::duration<double, std::milli>(left).count(), 1.0, 1000.0));
            if (CURLMcode mc = curl().multi_poll(multi_, nullptr, 0, wait_ms, nullptr))
                throw NetError(curl().multi_strerror(mc));
        }
    }

    [[noreturn]] void fail() {
        // Must come first: on_header stops the transfer on an error status, so libcurl's own
        // result would describe that stop and hide the HTTP status.
        if (http_error_) {
            std::string text = "HTTP Error " + std::to_string(status_);
            if (!reason_.empty()) text += ": " + reason_;
            throw HttpStatusError(status_, text, retry_after_);
        }
        // libcurl's detail says more than the code's generic text when it has one.
        std::string text = errbuf_[0] ? std::string(errbuf_) : std::string(curl().easy_strerror(result_));
        // Gives libcurl's timeouts, such as the connect limit, the same type as the one drive
        // throws.
        if (result_ == CURLE_OPERATION_TIMEDOUT) throw NetTimeoutError(text);
        if (is_tls_code(result_, errbuf_)) throw TlsError(text);
        throw NetError(text);
    }

    // Receives one header line per call. Values gather in the block_ fields and are copied to the
    // final ones at the blank line that ends a block, so those of a followed redirect are not
    // reported.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlResponse*>(user);
        const std::size_t n = size * count;
        // Headers count as activity too and restart the wait limit.
        self->last_activity_ = Clock::now();
        std::string line(data, n);
        // Without its line ending, the blank line that closes a block becomes empty, which the
        // test below relies on.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response starts (a redirect is followed by the next one).
            self->block_status_ = 0;
            self->block_reason_.clear();
            self->block_retry_after_.reset();
            self->has_location_ = false;
            auto sp = line.find(' ');
            if (sp != std::string::npos) {
                // "HTTP/1.1 404 Not Found" gives 404 and "Not Found". A line without a second
                // space leaves the reason empty.
                self->block_status_ = std::strtol(line.c_str() + sp + 1, nullptr, 10);
                auto sp2 = line.find(' ', sp + 1);
                if (sp2 != std::string::npos) self->block_reason_ = trim(line.substr(sp2 + 1));
            }
        } else if (line.empty()) {
            const long code = self->block_status_;
            // A redirect status without a Location header cannot be followed, so such a response
            // counts as final.
            const bool redirect = self->has_location_ &&
                                  (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
            // Interim 1xx blocks and redirects are passed over, and the next status line starts
            // afresh.
            if (code >= 200 && !redirect) {
                self->final_headers_ = true;
                self->status_ = code;
                self->reason_ = self->block_reason_;
                self->retry_after_ = self->block_retry_after_;
                if (code >= 400) {
                    self->http_error_ = true;
                    return 0;  // stops the transfer; the body of an error page is not wanted
                }
            }
        } else if (lower_ascii(line.substr(0, 9)) == "location:") {
            // Names are compared in lower case because HTTP header names ignore case; 9 is the
            // length of "location:", as 12 is that of "retry-after:".
            self->has_location_ = true;
        } else if (lower_ascii(line.substr(0, 12)) == "retry-after:") {
            self->block_retry_after_ = retry_after_seconds(trim(line.substr(12)));
        }
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlResponse*>(user);
        const std::size_t n = size * count;
        // The test comes before appending, so the buffer can pass the limit by one chunk. A
        // refused chunk is not lost: libcurl keeps it and delivers it again after read() resumes
        // the transfer.
        if (self->buf_.size() - self->pos_ >= BODY_BUFFER_LIMIT) {
            self->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self->last_activity_ = Clock::now();
        // Copied because libcurl's data is valid only during the callback.
        self->buf_.append(data, n);
        return n;
    }

#if defined(MERIDORA_TLS_OPENSSL)
    // libcurl calls this with the TLS context it has set up, before the handshake.
    static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
        auto* self = static_cast<CurlResponse*>(user);
        auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
        if (self->tls_.extra_options)
            SSL_CTX_set_options(ctx, static_cast<uint64_t>(self->tls_.extra_options));
        if (!self->extra_ca_.empty()) {
            // Added to the store libcurl filled from the system, not instead of it.
            X509_STORE* store = SSL_CTX_get_cert_store(ctx);
            if (!store || X509_STORE_load_file(store, self->extra_ca_.string().c_str()) != 1) {
                std::snprintf(self->errbuf_, sizeof self->errbuf_, "cannot load CA file %s",
                              self->extra_ca_.string().c_str());
                // is_tls_code lists this code, so the failure is thrown as TlsError.
                return CURLE_SSL_CACERT_BADFILE;
            }
        }
        return CURLE_OK;
    }
#endif

    // Null once closed, which read() takes as the end of the body.
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    bool added_ = false;
    // Set by set() when an option is refused; the constructor words its error from it.
    CURLcode setopt_error_ = CURLE_OK;
    // libcurl writes here during the transfer, so it has to live as long as the easy handle. Empty
    // means there is no detail.
    char errbuf_[CURL_ERROR_SIZE] = {};

    // In seconds; bounds the connection phase and each wait for data, not the whole transfer.
    double timeout_;
    // Starts at the earliest time, so the first wait is counted from its own start.
    Clock::time_point last_activity_ = Clock::time_point::min();
    TlsSettings tls_;
    std::filesystem::path extra_ca_;

    // The block_ fields and has_location_ describe the header block being received and are reset
    // at each status line.
    long block_status_ = 0;
    std::string block_reason_;
    std::optional<double> block_retry_after_, retry_after_;
    bool has_location_ = false;
    // Set once a response that is neither interim nor a followed redirect has all its headers;
    // open() waits for it.
    bool final_headers_ = false;
    bool http_error_ = false;
    long status_ = 0;
    std::string reason_;

    std::string buf_;
    // Bytes of buf_ from pos_ on are unread; pos_ never exceeds its size.
    std::size_t pos_ = 0;
    // Set by on_body when the buffer is full, cleared by read() just before it resumes the
    // transfer.
    bool paused_ = false;
    // Set in drive when libcurl reports the end; result_ means something only after that.
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
};

ProcessResult run_external(const std::string& program, const std::vector<std::string>& args, double timeout,
                           const HttpOptions& options) {
    // A runner supplied in the options replaces the real process and gets the same program,
    // arguments and limit.
    if (options.run_process) return options.run_process(program, args, timeout);
    ProcessOptions po;
    po.timeout_seconds = timeout;
    return run_process(program, args, po);
}

void check_downloader_result(const ProcessResult& result, const char* default_message) {
    if (result.exit_code == 0) return;
    // Standard error is preferred, then standard output, then the fixed message, so the exception
    // always has a text.
    std::string text = trim(result.err);
    if (text.empty()) text = trim(result.out);
    if (text.empty()) text = default_message;
    throw ExternalDownloadError(text);
}

}  // namespace

std::string HttpResponse::read_all() {
    std::string body;
    char buf[16384];
    // A read of 0 is the end. If a read throws, the part collected so far is dropped.
    while (std::size_t n = read(buf, sizeof buf))
        body.append(buf, n);
    return body;
}

HttpRequest make_request(const std::string& url) {
    return HttpRequest{url, {{USER_AGENT_HEADER, USER_AGENT}}};
}

TlsSettings _build_ssl_context() {
    TlsSettings settings;
#ifdef SSL_OP_LEGACY_SERVER_CONNECT
    // Lets OpenSSL connect to servers without secure renegotiation, which it otherwise refuses.
    // on_ssl_ctx applies it; where the macro is not defined, the settings keep their defaults.
    settings.extra_options |= SSL_OP_LEGACY_SERVER_CONNECT;
#endif
    return settings;
}

std::unique_ptr<HttpResponse> open_with_curl(const HttpRequest& request, double timeout_seconds,
                                             const TlsSettings* tls, const HttpOptions& options) {
    // Already owned before open() runs, so a failure there releases the handles through the
    // destructor.
    auto response = std::make_unique<CurlResponse>(request, timeout_seconds, tls, options);
    response->open();
    return response;
}

std::unique_ptr<HttpResponse> _urlopen_with_ssl_fallback(const HttpRequest& request, double timeout,
                                                         const HttpOptions& options) {
    auto attempt = [&](const TlsSettings* tls) {
        // A replacement opener from the options takes over both the first attempt and the retry.
        if (options.open_attempt) return options.open_attempt(request, timeout, tls);
        return open_with_curl(request, timeout, tls, options);
    };
    try {
        return attempt(nullptr);
    } catch (const TlsError& e) {
        // Other TLS failures go on with their type intact; only this text suggests that the looser
        // setting can help.
        if (!contains(lower_ascii(e.what()), LEGACY_RENEGOTIATION_TEXT)) throw;
    }
    // Exactly one retry; whatever it throws goes to the caller.
    const TlsSettings retry = _build_ssl_context();
    return attempt(&retry);
}

std::string _powershell_quote(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        // Inside single quotes PowerShell expands nothing, and a quote is written twice: it's
        // becomes 'it''s'.
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

void _download_file_via_powershell(const std::string& url, const std::string& target_path, double timeout,
                                   const HttpOptions& options) {
    // The URL and path are quoted since they become part of a script. Silencing progress also
    // matters for speed, as drawing it slows Invoke-WebRequest in Windows PowerShell.
    const std::string command =
        "$ProgressPreference='SilentlyContinue';[Net.ServicePointManager]::SecurityProtocol = "
        "[Net.SecurityProtocolType]::Tls12;Invoke-WebRequest -Uri " +
        _powershell_quote(url) + " -OutFile " + _powershell_quote(target_path) + " -UseBasicParsing";
    const std::vector<std::string> args{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", command};
    check_downloader_result(run_external("powershell.exe", args, timeout, options),
                            POWERSHELL_DOWNLOAD_FAILED);
}

void _download_file_via_curl(const std::string& url, const std::string& target_path, double timeout,
                             const HttpOptions& options) {
    // --fail turns an HTTP error into a non-zero exit code, where curl would otherwise save the
    // error page as the file. --show-error brings back the message that --silent hides and that
    // check_downloader_result reports.
    const std::vector<std::string> args{"-L",       "--fail",    "--silent", "--show-error",
                                        "--output", target_path, url};
    check_downloader_result(run_external("curl", args, timeout, options), CURL_DOWNLOAD_FAILED);
}

void _download_url_to_file(const std::string& url, const std::string& target_path, double timeout,
                           const HttpOptions& options) {
    try {
        auto response = _urlopen_with_ssl_fallback(make_request(url), timeout, options);
        // The file is created only once the server has answered, so an HTTP
        // error or a refused connection leaves nothing behind.
        OutFile file(path_from_text(target_path));
        std::vector<char> chunk(64 * 1024);
        while (std::size_t n = response->read(chunk.data(), chunk.size()))
            file.write(chunk.data(), n);
        file.close();
        response->close();
        return;
    } catch (const std::exception& e) {
        // The choice rests on the message text. A 404, a timeout or a write error matches none of
        // the three phrases and leaves unchanged; a match moves on to the external downloader,
        // which has its own TLS set-up.
        const std::string text = lower_ascii(e.what());
        if (!contains(text, LEGACY_RENEGOTIATION_TEXT) && !contains(text, SSLV3_HANDSHAKE_FAILURE_TEXT) &&
            !contains(text, WRONG_VERSION_NUMBER_TEXT))
            throw;
    }
    // The external program gets at least its own default limit, and a longer caller's timeout is
    // kept.
    const double limit = std::max(timeout, EXTERNAL_DOWNLOAD_TIMEOUT_SECONDS);
    try {
#ifdef _WIN32
        _download_file_via_powershell(url, target_path, limit, options);
#else
        _download_file_via_curl(url, target_path, limit, options);
#endif
    } catch (...) {
        // The caller sees the general message, with the downloader's own error nested inside for
        // std::rethrow_if_nested.
        std::throw_with_nested(NetError(GEOPORTAL_SSL_FAILED));
    }
}

}  // namespace meridora::net
