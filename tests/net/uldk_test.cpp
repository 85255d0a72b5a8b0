/*
 * Checks the HTTP function that fetches region names from ULDK, first against a loopback TLS
 * server and then against scripted connection attempts. The server run shows that bodies come back
 * unchanged, whatever status line they hold, and that HTTP errors and refused connections throw.
 * The scripted run needs no network and follows the second attempt made after a TLS failure. A
 * final compile-time check ties the function's signature to the type the place-name code takes.
 */
#include "net/uldk.hpp"

#include "net_fakes.hpp"
#include "test_server.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>

using namespace meridora;
using namespace meridora::net;
using namespace meridora::nettest;

// The transport hands every body back as the server sent it; reading the
// status line and the answers is the caller's business.
TEST(Uldk, TransportReturnsTheBodiesVerbatim) {
    MERIDORA_SKIP_WITHOUT_TLS_SERVER();
    testkit::TempDir dir;
    TestPki pki(dir / "ca.pem");
    // The bodies hold what a parser would be tempted to tidy: mixed line ends, a failure status,
    // no text at all, and blanks around the separator.
    const std::map<std::string, std::string> bodies = {
        {"020101_1.0001", "0\n020101_1.0001|Alfa\r\n020101_1.0002\n"},
        {"020101_1.0003", "-1 brak wyników\n"},
        {"020101_1.0004", ""},
        {"020101_1.0005", "0\r\n 020101_1.0005 | Śródmieście-Północ \n"},
    };
    // The "&" after the id makes the match exact. The handler refers to bodies, which is declared
    // before the server and so outlives its workers.
    TestServer server(&pki, [&bodies](const Request& req, Connection& conn) {
        for (const auto& [id, body] : bodies)
            if (req.target.find("id=" + id + "&") != std::string::npos) return conn.respond(200, "OK", body);
        conn.respond(500, "Internal Server Error", "0\n");
    });
    HttpOptions options;
    options.extra_ca_file = pki.ca_file();
    HttpGet get = make_uldk_http_get(options);

    for (const auto& [id, body] : bodies) {
        std::string url = server.url("/?request=GetRegionById&id=" + id + "&result=id,region");
        EXPECT_EQ(get(url, 30), body) << id;
    }
    const auto requests = server.requests();
    // One request for each body, in the map's key order, so requests[0] belongs to 020101_1.0001.
    ASSERT_EQ(requests.size(), bodies.size());
    EXPECT_EQ(requests[0].target, "/?request=GetRegionById&id=020101_1.0001&result=id,region");
    for (const auto& r : requests)
        EXPECT_EQ(r.headers.at("user-agent"), "MERIDORA-RCN/1.0");

    // HTTP errors and refused connections are failures the caller can catch.
    EXPECT_THROW(get(server.url("/?request=GetRegionById&id=9&result=id,region"), 30), HttpStatusError);
    EXPECT_THROW(get("https://127.0.0.1:" + std::to_string(closed_port()) + "/", 30), NetError);
}

TEST(Uldk, TransportTakesTheLegacyRenegotiationRetry) {
    // The first attempt fails in the TLS handshake and the second answers. The caller sees only
    // the answer, and both attempts must send the same user agent.
    ScriptedAttempts script{
        {fails_with<TlsError>("unsafe legacy renegotiation disabled"), answers("0\nA|B\n")}, {}, {}, {}};
    HttpOptions options;
    options.open_attempt = script.attempt();
    EXPECT_EQ(make_uldk_http_get(options)("https://uldk.gugik.gov.pl/?request=GetRegionById&id=A&result=id,region", 30), "0\nA|B\n");
    ASSERT_EQ(script.seen_timeouts.size(), 2u);
    EXPECT_EQ(script.seen_timeouts[0], 30);
    EXPECT_EQ(script.seen_user_agents, (std::vector<std::string>{"MERIDORA-RCN/1.0", "MERIDORA-RCN/1.0"}));
}

// The place-name layer takes its GET through exactly this shape.
static_assert(std::is_convertible_v<decltype(&uldk_http_get), HttpGet>);
