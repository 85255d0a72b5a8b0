/*
 * Makes a throwaway certificate authority with OpenSSL and serves HTTP or HTTPS on a loopback
 * port, one thread per connection. An acceptor thread hands each accepted socket to a worker,
 * which does the TLS handshake, reads the request head if wanted, records the request and calls
 * the test's handler. Workers, open sockets and recorded requests are shared under one mutex.
 * Shutdown has a fixed order: wake and join the acceptor, shut down the open sockets, join the
 * workers, and only then release the descriptors and the TLS context.
 */
#include "test_server.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace meridora::nettest {

namespace {

[[noreturn]] void ssl_fail(const char* what) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string(what) + ": " + buf);
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) ssl_fail("EVP_EC_gen");
    return key;
}

// The context carries both certificates because "hash" is computed from the subject's key and
// "keyid" is taken from the issuer. X509_add_ext stores a copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) ssl_fail("X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago to two days ahead, so a small clock difference does not make the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    // Without an issuer the certificate names itself as issuer, and the caller must then pass its
    // own key as issuer_key.
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    if (!issuer) {
        add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Copies the issuer's subject key identifier, so the issuer must already have that
        // extension.
        add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (!X509_sign(cert, issuer_key, EVP_sha256())) ssl_fail("X509_sign");
    return cert;
}

}  // namespace

TestPki::TestPki(const std::filesystem::path& ca_file, const std::string& name) : ca_file_(ca_file) {
    EVP_PKEY* ca_key = new_key();
    // The authority signs itself and must exist before the server certificate, which takes its
    // issuer name and key identifier from it.
    X509* ca = new_cert(ca_key, name, nullptr, ca_key, 1);
    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, "127.0.0.1", ca, ca_key, 2);
    ca_cert_ = ca;
    ca_key_ = ca_key;
    server_cert_ = cert;
    server_key_ = key;
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    if (!f || !PEM_write_X509(f, ca)) throw std::runtime_error("cannot write " + ca_file_.string());
    std::fclose(f);
}

TestPki::~TestPki() {
    X509_free(static_cast<X509*>(ca_cert_));
    X509_free(static_cast<X509*>(server_cert_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(ca_key_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(server_key_));
}

struct TestServer::Impl {
    SSL_CTX* ctx = nullptr;
    int listen_fd = -1;
    // The destructor writes one byte that nobody reads, so the read end stays readable and wakes
    // the acceptor and every handler waiting in hold().
    int stop_pipe[2] = {-1, -1};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> workers;
    // Sockets that workers still use; the destructor shuts these down to unblock them.
    std::set<int> open_fds;
    std::vector<Request> requests;
    std::atomic<bool> stopping{false};
};

namespace {

// Borrows the socket and the TLS session, which serve() releases after the handler returns. A null
// ssl means plain TCP.
class SocketConnection : public Connection {
public:
    SocketConnection(int fd, SSL* ssl, int stop_fd) : fd_(fd), ssl_(ssl), stop_fd_(stop_fd) {}

    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            // send may take only part of the bytes, so the loop drops what went out and repeats.
            long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                          : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void hold() override {
        // A close by the client also makes its socket readable, so one poll without a timeout
        // covers both ways to end. The loop repeats the poll if it fails, for example when a
        // signal interrupts it.
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
    }

    // Reads up to the blank line that ends the request head.
    bool read_head(std::string& head) {
        char buf[4096];
        // Searches everything gathered so far, so a blank line split across two reads is still
        // found. The size bound stops a client that never sends one.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            long n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            head.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
    int stop_fd_;
};

}  // namespace

TestServer::TestServer(const TestPki* pki, Handler handler, bool parse_request)
    : impl_(std::make_unique<Impl>()),
      handler_(std::move(handler)),
      parse_request_(parse_request),
      tls_(pki) {
    // A client that hangs up mid-answer must not end the test binary.
    std::signal(SIGPIPE, SIG_IGN);
    // The TLS context takes its own references to the certificate and key, so pki is needed only
    // during construction.
    if (pki) {
        impl_->ctx = SSL_CTX_new(TLS_server_method());
        if (!impl_->ctx || SSL_CTX_use_certificate(impl_->ctx, static_cast<X509*>(pki->server_cert())) != 1 ||
            SSL_CTX_use_PrivateKey(impl_->ctx, static_cast<EVP_PKEY*>(pki->server_key())) != 1)
            ssl_fail("server SSL_CTX");
    }
    if (::pipe2(impl_->stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (impl_->listen_fd < 0 ||
        ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 64) != 0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // Started last, since the loop uses the socket, the pipe and the context at once.
    impl_->acceptor = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
    impl_->stopping = true;
    (void)!::write(impl_->stop_pipe[1], "x", 1);
    impl_->acceptor.join();
    {
        // Released before the joins below, because each worker needs this mutex to finish. The
        // sockets are only shut down here; their workers close them.
        std::lock_guard lock(impl_->mutex);
        for (int fd : impl_->open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // No lock is needed to walk the list, as the joined acceptor was the only thread adding to it.
    for (auto& t : impl_->workers)
        t.join();
    ::close(impl_->listen_fd);
    ::close(impl_->stop_pipe[0]);
    ::close(impl_->stop_pipe[1]);
    if (impl_->ctx) SSL_CTX_free(impl_->ctx);
}

std::vector<Request> TestServer::requests() const {
    // Returns a copy, since workers may still be adding. Requests are recorded before the handler
    // runs, so a client that has its answer finds its request here.
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void TestServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{impl_->listen_fd, POLLIN, 0}, {impl_->stop_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        int fd = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(impl_->mutex);
        impl_->open_fds.insert(fd);
        impl_->workers.emplace_back([this, fd] { serve(fd); });
    }
}

void TestServer::serve(int fd) {
    SSL* ssl = nullptr;
    bool ok = true;
    if (impl_->ctx) {
        ssl = SSL_new(impl_->ctx);
        SSL_set_fd(ssl, fd);
        // The handshake runs in the worker, so a slow client does not hold up the acceptor. If it
        // fails, for instance because the client rejects the certificate, nothing is recorded and
        // the handler is not called.
        ok = SSL_accept(ssl) == 1;
    }
    if (ok) {
        SocketConnection conn(fd, ssl, impl_->stop_pipe[0]);
        Request req;
        std::string head;
        if (!parse_request_ || conn.read_head(head)) {
            if (parse_request_) req = parse_request_head(head);
            {
                // The lock ends before the handler starts, because a handler may block for long in
                // hold().
                std::lock_guard lock(impl_->mutex);
                impl_->requests.push_back(req);
            }
            handler_(req, conn);
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    // Erasing and closing under one lock matters because the kernel may reuse the number at once.
    // Otherwise a newly accepted socket's entry could be erased instead.
    std::lock_guard lock(impl_->mutex);
    impl_->open_fds.erase(fd);
    ::close(fd);
}

int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The socket never listened and is closed by now, so connecting to this port is refused unless
    // something else takes it.
    return ntohs(addr.sin_port);
}

}  // namespace meridora::nettest
