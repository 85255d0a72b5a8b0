#pragma once
// Loopback HTTP(S) servers for the network tests: a certificate authority of
// their own made at test time, and a server on 127.0.0.1 on a free port that
// is ready to accept once the constructor returns (nothing to wait for).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace meridora::nettest {

// A private certificate authority and one server certificate signed by it
// for 127.0.0.1 and localhost.
class TestPki {
public:
    // Writes the authority's certificate to `ca_file`.
    explicit TestPki(const std::filesystem::path& ca_file, const std::string& name = "MERIDORA Test CA");
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& ca_file() const { return ca_file_; }
    void* server_cert() const { return server_cert_; }  // X509*
    void* server_key() const { return server_key_; }    // EVP_PKEY*

private:
    std::filesystem::path ca_file_;
    void* ca_cert_ = nullptr;
    void* ca_key_ = nullptr;
    void* server_cert_ = nullptr;
    void* server_key_ = nullptr;
};

struct Request {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names lower-cased
};

class Connection {
public:
    virtual ~Connection() = default;
    // Sends raw bytes; false once the client has gone.
    virtual bool write(std::string_view bytes) = 0;
    // Keeps the connection open without sending anything until the client
    // closes it or the server stops.
    virtual void hold() = 0;

    // A complete response with Content-Length and "Connection: close".
    void respond(int status, const std::string& reason, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Status line and headers only, announcing `content_length` body bytes.
    void start_response(int status, const std::string& reason, std::size_t content_length,
                        const std::vector<std::pair<std::string, std::string>>& headers = {});
};

using Handler = std::function<void(const Request&, Connection&)>;

class TestServer {
public:
    // `pki` null: plain HTTP. `parse_request` false: the handler runs at once
    // after the connection is accepted, with an empty request.
    TestServer(const TestPki* pki, Handler handler, bool parse_request = true);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:PORT" + target (or http:// for a plain server).
    std::string url(const std::string& target) const;
    std::vector<Request> requests() const;

private:
    void accept_loop();
    void serve(int fd);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    Handler handler_;
    bool parse_request_;
    int port_ = 0;
    bool tls_ = false;
};

// The method, target and headers of a request head (up to its blank line).
Request parse_request_head(const std::string& head);

// First in a test (or its SetUp) that talks TLS to a TestServer: the server's
// TLS side is OpenSSL's, which the Windows build does not carry.
#if defined(_WIN32)
#define MERIDORA_SKIP_WITHOUT_TLS_SERVER() \
    GTEST_SKIP() << "TLS against the loopback test authority needs OpenSSL's server side, not in the Windows build"
#else
#define MERIDORA_SKIP_WITHOUT_TLS_SERVER() (void)0
#endif

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int closed_port();

}  // namespace meridora::nettest
