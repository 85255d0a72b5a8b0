// The loopback servers on Windows (Winsock), plain HTTP only: the TLS side of
// the POSIX build is OpenSSL's, which the Windows build does not carry, so a
// test that needs TestPki skips there (MERIDORA_SKIP_WITHOUT_TLS_SERVER).

#include "test_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <set>
#include <stdexcept>

namespace meridora::nettest {

namespace {

struct Winsock {
    Winsock() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    }
};

// The local static runs WSAStartup once, even when several threads get here together; if it
// throws, the next call tries again.
void start_winsock() { static Winsock once; }

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    return addr;
}

}  // namespace

TestPki::TestPki(const std::filesystem::path& ca_file, const std::string&) : ca_file_(ca_file) {}
TestPki::~TestPki() = default;

// The mutex guards workers, open_sockets and requests, which the accept loop, the workers and the
// test's thread share. The stopping flag is atomic because loops read it without the lock.
struct TestServer::Impl {
    SOCKET listen_socket = INVALID_SOCKET;
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> workers;
    std::set<SOCKET> open_sockets;
    std::vector<Request> requests;
    std::atomic<bool> stopping{false};
};

namespace {

class SocketConnection : public Connection {
public:
    // Borrows both arguments: serve() closes the socket, and the flag lives in Impl, which
    // outlasts the workers because the destructor joins them.
    SocketConnection(SOCKET s, const std::atomic<bool>& stopping) : s_(s), stopping_(stopping) {}

    // send may take only part of the bytes, so the rest is offered again until none is left. False
    // means the connection can no longer be written to.
    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            int n = ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void hold() override {
        // Until the client hangs up or the server stops (which shuts the socket down).
        while (!stopping_) {
            // select overwrites the set, so it is filled anew each round. The 100 ms limit lets
            // the loop notice stopping_ even when the client stays silent.
            fd_set read;
            FD_ZERO(&read);
            FD_SET(s_, &read);
            timeval tick{0, 100000};
            int n = ::select(0, &read, nullptr, nullptr, &tick);
            if (n < 0) return;
            if (n > 0) {
                char c;
                // Peeking leaves the byte in the queue; a result of 0 means the client closed its
                // side, a negative one an error.
                if (::recv(s_, &c, 1, MSG_PEEK) <= 0) return;
            }
        }
    }

    // Returns false when the client closes or fails before the blank line. True also covers a head
    // that reached 65536 bytes without one, and the text may run on past the blank line.
    bool read_head(std::string& head) {
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int n = ::recv(s_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            head.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    SOCKET s_;
    const std::atomic<bool>& stopping_;
};

}  // namespace

TestServer::TestServer(const TestPki* pki, Handler handler, bool parse_request)
    : impl_(std::make_unique<Impl>()),
      handler_(std::move(handler)),
      parse_request_(parse_request),
      tls_(pki) {
    if (pki) return;  // nothing to serve: the test skips in its set-up
    start_winsock();
    impl_->listen_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Port 0 lets the system pick a free port; getsockname below then reports which one it was.
    sockaddr_in addr = loopback(0);
    int len = sizeof addr;
    if (impl_->listen_socket == INVALID_SOCKET ||
        ::bind(impl_->listen_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_socket, 64) != 0 ||
        ::getsockname(impl_->listen_socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses the listening socket and a test needs port_ as soon as
    // the constructor returns.
    impl_->acceptor = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
    impl_->stopping = true;
    // No acceptor thread means the constructor returned early for TLS, so there is nothing to
    // close or join.
    if (!impl_->acceptor.joinable()) return;
    ::closesocket(impl_->listen_socket);  // ends the accept loop
    // With the acceptor gone, no worker or socket can be added, so the steps below see the
    // complete lists.
    impl_->acceptor.join();
    {
        // The shutdown wakes workers blocked in recv or send. The lock must be released before the
        // joins, since each worker takes it at the end of serve().
        std::lock_guard lock(impl_->mutex);
        for (SOCKET s : impl_->open_sockets)
            ::shutdown(s, SD_BOTH);
    }
    for (auto& t : impl_->workers)
        t.join();
}

std::vector<Request> TestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void TestServer::accept_loop() {
    while (!impl_->stopping) {
        SOCKET s = ::accept(impl_->listen_socket, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            if (impl_->stopping) return;
            continue;
        }
        std::lock_guard lock(impl_->mutex);
        // Entered before the worker starts, so the erase in serve() finds it and the destructor
        // can reach every connection still being served.
        impl_->open_sockets.insert(s);
        impl_->workers.emplace_back([this, s] { serve(static_cast<int>(s)); });
    }
}

void TestServer::serve(int fd) {
    const SOCKET s = static_cast<SOCKET>(fd);
    {
        SocketConnection conn(s, impl_->stopping);
        Request req;
        std::string head;
        // Without request parsing nothing is read here: the handler gets an empty Request, which
        // is recorded all the same.
        if (!parse_request_ || conn.read_head(head)) {
            if (parse_request_) req = parse_request_head(head);
            {
                // Recorded before the handler answers, so a test that has its response already
                // finds the request in requests().
                std::lock_guard lock(impl_->mutex);
                impl_->requests.push_back(req);
            }
            handler_(req, conn);
        }
    }
    // Held until the socket is closed, so the destructor cannot shut down a handle that has been
    // closed and perhaps given out again.
    std::lock_guard lock(impl_->mutex);
    impl_->open_sockets.erase(s);
    ::shutdown(s, SD_SEND);
    ::closesocket(s);
}

// Binds a free port without listening on it and releases it, so that a connection to the returned
// number is refused.
int closed_port() {
    start_winsock();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = loopback(0);
    int len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::closesocket(s);
    return ntohs(addr.sin_port);
}

}  // namespace meridora::nettest
