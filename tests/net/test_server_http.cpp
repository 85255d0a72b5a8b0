// The HTTP side of the loopback servers, shared by the POSIX and the Windows socket code.

#include "test_server.hpp"

#include <cctype>

namespace meridora::nettest {

// Sends the status line and headers in one write and leaves the body to the caller. The length is
// announced as given, so a handler can promise more bytes than it then sends.
void Connection::start_response(int status, const std::string& reason, std::size_t content_length,
                                const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    head += "Content-Length: " + std::to_string(content_length) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    write(head);
}

void Connection::respond(int status, const std::string& reason, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
    // The loop below lets substr clip the last piece: 150000 bytes go out as 65536, 65536 and
    // 18928, and an empty body writes nothing after the head.
    start_response(status, reason, body.size(), headers);
    // In pieces, as a real server streams a large file.
    for (std::size_t at = 0; at < body.size(); at += 64 * 1024)
        if (!write(std::string_view(body).substr(at, 64 * 1024))) return;
}

Request parse_request_head(const std::string& head) {
    Request req;
    std::size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // Cutting at the first and the last space keeps spaces inside the target: "GET /a b HTTP/1.1"
    // gives "/a b". With a single space both positions are equal and the target stays empty.
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    if (sp1 != std::string::npos && sp2 > sp1) req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        // An empty line ends the headers, so body bytes that arrived with the head are not parsed.
        if (end == std::string::npos || end == at) break;
        std::string h = head.substr(at, end - at);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string name = h.substr(0, colon);
            // Names are stored in lower case, so lookups must use it too, as in
            // headers.at("user-agent").
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            req.headers[name] = value;
        }
        at = end + 2;
    }
    return req;
}


std::string TestServer::url(const std::string& target) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

}  // namespace meridora::nettest
