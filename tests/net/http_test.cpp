/*
 * Checks the HTTPS client at three levels: real transfers against a local TLS server, the choice
 * of retries through a scripted open attempt, and the external downloader through a replaced
 * process runner. A file download opens its address first; a TLS failure about legacy
 * renegotiation is retried once with relaxed settings, and certain remaining TLS failures go on to
 * curl or PowerShell. When that fails too, the caller gets one set message with the cause nested
 * inside. HTTP statuses, time-outs, refused connections, bad certificates and file errors end the
 * chain at once, which the tests confirm by an empty list of recorded runs.
 */
#include "net/http.hpp"

#include "net_fakes.hpp"
#include "test_server.hpp"
#include "testkit/testkit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <openssl/ssl.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using namespace meridora;
using namespace meridora::net;
using namespace meridora::nettest;
using ::testing::HasSubstr;

namespace {

#if defined(_WIN32)
// Schannel has no such option: the retry runs with the system's defaults.
constexpr unsigned long long LEGACY_SERVER_OPTION = 0;
#else
// Lets OpenSSL connect to servers that do not support secure renegotiation, which it otherwise
// refuses with the "legacy renegotiation" error scripted below.
constexpr unsigned long long LEGACY_SERVER_OPTION = SSL_OP_LEGACY_SERVER_CONNECT;
#endif

#if defined(_WIN32)
// std::system_category() takes Win32 error codes on Windows and errno values elsewhere, so the
// number for a missing file differs by platform.
constexpr int ERROR_FILE_NOT_FOUND_CODE = 2;
#else
constexpr int ERROR_FILE_NOT_FOUND_CODE = ENOENT;
#endif

// The platform's own downloader, the last road of a file download.
#if defined(_WIN32)
constexpr const char* DOWNLOADER = "powershell.exe";
constexpr const char* DOWNLOADER_FAILED = "Nie udało się pobrać pliku przez PowerShell.";
#else
constexpr const char* DOWNLOADER = "curl";
// Expected only when the downloader fails without leaving text in either of its output streams.
constexpr const char* DOWNLOADER_FAILED = "Nie udało się pobrać pliku przez curl.";
#endif

// Repeatable data in which misplaced blocks show. For i = 7 the sum is 917 + 1 = 918, which leaves
// 150 after the mask. The i / 7 term stretches the cycle from 256 to 1792 bytes, so losing or
// doubling a block of 4096 bytes, for instance, changes what follows.
std::string pattern_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return body;
}

// The text of the exception nested inside `e`, or empty.
std::string nested_text(const std::exception& e) {
    try {
        // Throws the inner exception if `e` carries one and otherwise simply returns, which leads
        // to the empty text below.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return inner.what();
    }
    return {};
}

// Fixture for tests that talk to a real server. Each test starts its own TestServer, so the
// handler and certificate can differ, while the authority, the temporary folder and the run
// recorder come from here.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { MERIDORA_SKIP_WITHOUT_TLS_SERVER(); }
    testkit::TempDir dir;
    TestPki pki{dir / "ca.pem"};
    // Options that accept the fixture's own authority and route external programs to the recorder.
    // The recorder belongs to the fixture, so the options should not outlive the test.
    HttpOptions trusted() {
        HttpOptions o;
        o.extra_ca_file = pki.ca_file();
        o.run_process = runner.runner();
        return o;
    }
    RecordingRunner runner;
};

// Serves a large file, a redirect to it, a missing page and two kinds of stall.
Handler site(const std::string& body) {
    // The body is captured by value, so a temporary such as site("x") may be passed and the
    // handler stays usable.
    return [body](const Request& req, Connection& conn) {
        if (req.target == "/paczka.zip")
            conn.respond(200, "OK", body, {{"Content-Type", "application/zip"}});
        else if (req.target == "/stary-adres")
            conn.respond(302, "Found", "moved", {{"Location", "/paczka.zip"}});
        else if (req.target == "/cisza")
            conn.hold();
        else if (req.target == "/urwane") {
            // Announces the full length but sends only 1000 bytes and then falls silent, so the
            // client knows that more is due and has to wait for it.
            conn.start_response(200, "OK", body.size());
            conn.write(std::string_view(body).substr(0, 1000));
            conn.hold();
        } else
            conn.respond(404, "Not Found", "brak");
    };
}

}  // namespace

// Besides the content, this pins the request itself: one GET, the program's user agent, and no
// Accept header, which libcurl would add by default.
TEST_F(HttpTest, DownloadStreamsTheBodyToTheFileWithTheUserAgent) {
    // Larger than the in-memory buffer, so the transfer has to pause and resume.
    const std::string body = pattern_body(5 * 1024 * 1024 + 17);
    TestServer server(&pki, site(body));
    const fs::path target = dir / "paczka.zip";

    // The third argument is the limit in seconds for each wait, not for the whole transfer.
    _download_url_to_file(server.url("/paczka.zip"), target.string(), 10, trusted());

    EXPECT_TRUE(testkit::read_file(target) == body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].headers.at("user-agent"), "MERIDORA-RCN/1.0");
    EXPECT_EQ(server.requests()[0].headers.count("accept"), 0u);
    EXPECT_EQ(server.requests()[0].headers.count("cookie"), 0u);
    EXPECT_TRUE(runner.runs.empty());
}

// The Location header holds only a path, so it must be resolved against the same server. The
// second request still carries the user agent, and the redirect's own body "moved" does not end up
// in the file.
TEST_F(HttpTest, RedirectIsFollowed) {
    const std::string body = pattern_body(4096);
    TestServer server(&pki, site(body));
    const fs::path target = dir / "paczka.zip";

    _download_url_to_file(server.url("/stary-adres"), target.string(), 10, trusted());

    EXPECT_TRUE(testkit::read_file(target) == body);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/paczka.zip");
    EXPECT_EQ(server.requests()[1].headers.at("user-agent"), "MERIDORA-RCN/1.0");
}

// The target is not opened until the status is known to be good, so an error page never becomes a
// file. A 404 is an answer from the server, hence no reason to try another downloader.
TEST_F(HttpTest, HttpErrorNamesTheStatusCreatesNoFileAndStartsNoDownloader) {
    TestServer server(&pki, site("x"));
    const fs::path target = dir / "paczka.zip";
    try {
        _download_url_to_file(server.url("/brak.zip"), target.string(), 10, trusted());
        FAIL() << "no error";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_THAT(e.what(), HasSubstr("404"));
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(runner.runs.empty());
}

// Retry-After in either of its forms: seconds, or an HTTP date (here two minutes on).
TEST_F(HttpTest, ABusyServersRetryAfterIsRead) {
    char date[64];
    const std::time_t later = std::time(nullptr) + 120;
    // HTTP dates are in GMT, hence gmtime. The day and month names are English only in the default
    // "C" locale.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
    // Each header is paired with the accepted range in seconds. The date form loses time between
    // formatting and reading, so 120 becomes a range from 115 to 121. The word "wkrótce" is
    // neither form and must give no value, shown as -1.
    const std::vector<std::pair<std::string, std::pair<double, double>>> cases = {
        {"7", {7, 7}}, {date, {115, 121}}, {"wkrótce", {-1, -1}}};
    for (const auto& [header, range] : cases) {
        SCOPED_TRACE(header);
        TestServer server(&pki, [&](const Request&, Connection& conn) {
            conn.respond(503, "Service Unavailable", "przerwa", {{"Retry-After", header}});
        });
        try {
            _download_url_to_file(server.url("/paczka.zip"), (dir / "paczka.zip").string(), 10, trusted());
            FAIL() << "no error";
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), 503);
            const double wait = e.retry_after().value_or(-1);
            EXPECT_GE(wait, range.first);
            EXPECT_LE(wait, range.second);
        }
    }
}

// The server takes the request and sends nothing, not even a status line, so the one-second limit
// runs out before a file is opened.
TEST_F(HttpTest, ServerThatNeverAnswersTimesOut) {
    TestServer server(&pki, site("x"));
    const fs::path target = dir / "paczka.zip";
    EXPECT_THROW(_download_url_to_file(server.url("/cisza"), target.string(), 1, trusted()), NetTimeoutError);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(runner.runs.empty());
}

// Once the headers have arrived the file is open, and the bytes received before the stall stay in
// it. Callers must therefore not take an existing file as proof of a finished download.
TEST_F(HttpTest, StallInTheMiddleOfTheBodyTimesOutAndLeavesThePartialFile) {
    const std::string body = pattern_body(100000);
    TestServer server(&pki, site(body));
    const fs::path target = dir / "paczka.zip";
    EXPECT_THROW(_download_url_to_file(server.url("/urwane"), target.string(), 1, trusted()),
                 NetTimeoutError);
    EXPECT_EQ(testkit::read_file(target), body.substr(0, 1000));
}

// The limit bounds each wait for data: a server that trickles its answer over
// more than the limit, and a reader that pauses longer than the limit between
// reads, both finish.
TEST_F(HttpTest, LimitBoundsEachWaitNotTheWholeTransfer) {
    // Declared before the server, since its handler refers to them and they have to outlive it.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    TestServer server(&pki, [&](const Request& req, Connection& conn) {
        if (req.target == "/kroplami") {
            conn.start_response(200, "OK", 8);
            for (int i = 0; i < 8; ++i) {
                // Eight pauses of 200 ms make 1.6 seconds in total, over the one-second limit,
                // while each single wait stays well under it.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                conn.write("x");
            }
            return;
        }
        conn.start_response(200, "OK", 6);
        conn.write("abc");
        std::unique_lock lock(m);
        // The flag covers a notification sent before this wait begins, and the 20-second cap keeps
        // the handler from waiting forever if the test stops early.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return go; });
        conn.write("def");
    });

    _download_url_to_file(server.url("/kroplami"), (dir / "k").string(), 1, trusted());
    EXPECT_EQ(testkit::read_file(dir / "k"), "xxxxxxxx");

    auto response = _urlopen_with_ssl_fallback(make_request(server.url("/po-kawałku")), 1, trusted());
    char buf[16];
    // A read hands over what has arrived, here 3 bytes for a buffer of 16, instead of waiting
    // until the buffer is full.
    ASSERT_EQ(response->read(buf, sizeof buf), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a slow reader, past the limit
    {
        std::lock_guard lock(m);
        // Set only after the long pause, so "def" cannot already be waiting in a buffer: the
        // client has to go back to the network for it.
        go = true;
    }
    cv.notify_all();
    EXPECT_EQ(response->read_all(), "def");
}

// A certificate error is a TlsError as well, so this shows that the type alone does not lead to a
// retry or a downloader. Handing the same address to another program would hide the failed check.
TEST_F(HttpTest, UntrustedCertificateFailsOnEveryRoadWithoutFallback) {
    TestPki other(dir / "other-ca.pem", "Obcy urząd certyfikacji");
    TestServer server(&other, site("tajne"));
    const fs::path target = dir / "paczka.zip";

    // Our own test authority does not vouch for this server, nor does the system store.
    for (const fs::path& ca : {pki.ca_file(), fs::path()}) {
        HttpOptions o = trusted();
        o.extra_ca_file = ca;
        try {
            _download_url_to_file(server.url("/paczka.zip"), target.string(), 10, o);
            FAIL() << "an untrusted server was accepted";
        } catch (const TlsError& e) {
            EXPECT_THAT(e.what(), HasSubstr("certificate"));
        }
    }
    // The retry's settings keep verification on as well.
    const TlsSettings legacy = _build_ssl_context();
    EXPECT_THROW(open_with_curl(make_request(server.url("/paczka.zip")), 10, &legacy, trusted()), TlsError);

    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(runner.runs.empty());
    // The handshake fails before the request is sent, so the server never learns the address that
    // was asked for.
    EXPECT_TRUE(server.requests().empty());
}

// Counterpart of the test above: with the right authority, the relaxed settings still reach an
// ordinary server.
TEST_F(HttpTest, RetrySettingsReachTheServerAndStillVerify) {
    TestServer server(&pki, site("abc"));
    const TlsSettings legacy = _build_ssl_context();
    auto response = open_with_curl(make_request(server.url("/paczka.zip")), 10, &legacy, trusted());
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->read_all(), "abc");
}

TEST_F(HttpTest, RefusedConnectionPropagatesWithoutFallback) {
    const fs::path target = dir / "paczka.zip";
    // closed_port() supplies a port where nothing listens, so the connection fails before TLS
    // begins.
    const std::string url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/paczka.zip";
    try {
        _download_url_to_file(url, target.string(), 10, trusted());
        // TlsError derives from NetError, so it has to be caught first or the next handler would
        // take it too.
        FAIL() << "no error";
    } catch (const TlsError&) {
        FAIL() << "a refused connection is not a TLS failure";
    } catch (const NetError& e) {
        // Leaving out the first letter lets the text match both "Connect" and "connect".
        EXPECT_THAT(e.what(), HasSubstr("onnect"));
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(runner.runs.empty());
}

TEST_F(HttpTest, UnwritableTargetReportsTheFileSystemErrorWithoutFallback) {
    TestServer server(&pki, site(pattern_body(200000)));
    try {
        // On Linux /dev/full can be opened, but each write reports that no space is left, so the
        // error arises while the body is being stored.
        _download_url_to_file(server.url("/paczka.zip"), "/dev/full", 10, trusted());
        FAIL() << "a full device accepted the download";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    }
    try {
        // Here opening the file already fails, because its folder is missing. In both cases the
        // caller gets a file system error with its code and not a network error, and no downloader
        // is tried.
        _download_url_to_file(server.url("/paczka.zip"), (dir / "brak" / "x.zip").string(), 10, trusted());
        FAIL() << "a file in a missing folder was written";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_TRUE(runner.runs.empty());
}

TEST(SslContext, RetrySettingsAllowLegacyServers) {
    // Where the platform has no such option the constant is 0, and the settings must then carry no
    // extra option.
    EXPECT_EQ(_build_ssl_context().extra_options, LEGACY_SERVER_OPTION);
}

// Through the open-attempt seam: which first failures are retried, and with what.
TEST(UrlopenFallback, RetriesOnlyTlsLegacyRenegotiationOnce) {
    // The capitals in "LEGACY" show that the text is matched without regard to case.
    const std::string legacy =
        "SSL connect error: error:0A000152:SSL routines::unsafe LEGACY renegotiation disabled";
    // `steps` are the outcomes of successive attempts, `attempts` is how many of them must be
    // used, and `succeeds` tells whether the caller gets a response.
    struct Case {
        const char* name;
        std::vector<std::function<std::unique_ptr<HttpResponse>()>> steps;
        std::size_t attempts;
        bool succeeds;
    };
    // A retry needs both a TlsError and the renegotiation text: the same words in a plain NetError
    // stop after one attempt, and so do other TLS errors. Two legacy failures in a row end after
    // the second, so there is no third try.
    const std::vector<Case> cases = {
        {"success at once", {answers("ok")}, 1, true},
        {"legacy then success", {fails_with<TlsError>(legacy), answers("ok")}, 2, true},
        {"legacy twice", {fails_with<TlsError>(legacy), fails_with<TlsError>(legacy)}, 2, false},
        {"wrong version number",
         {fails_with<TlsError>("error:0A00010B:SSL routines::wrong version number")},
         1,
         false},
        {"legacy text outside TLS", {fails_with<NetError>("proxy says: legacy renegotiation")}, 1, false},
        {"certificate", {fails_with<TlsError>("SSL certificate problem: self-signed certificate")}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAttempts script{c.steps, {}, {}, {}};
        HttpOptions o;
        // The scripted attempt stands in for the real connection, so the address is never
        // contacted; names under .invalid are reserved and do not resolve anyway.
        o.open_attempt = script.attempt();
        if (c.succeeds) {
            EXPECT_EQ(_urlopen_with_ssl_fallback(make_request("https://example.invalid/"), 30, o)->read_all(),
                      "ok");
        } else {
            EXPECT_THROW(_urlopen_with_ssl_fallback(make_request("https://example.invalid/"), 30, o),
                         NetError);
        }
        ASSERT_EQ(script.seen_tls.size(), c.attempts);
        // The first attempt runs with no special TLS settings; only the second receives the
        // relaxed ones.
        EXPECT_FALSE(script.seen_tls[0].has_value());
        if (c.attempts == 2) {
            ASSERT_TRUE(script.seen_tls[1].has_value());
            EXPECT_EQ(script.seen_tls[1]->extra_options & LEGACY_SERVER_OPTION, LEGACY_SERVER_OPTION);
            // The retry gets the full limit again and not what the first attempt left over.
            EXPECT_EQ(script.seen_timeouts[1], 30);
        }
        for (const auto& ua : script.seen_user_agents)
            EXPECT_EQ(ua, "MERIDORA-RCN/1.0");
    }
}

// The two errors differ in type and text, so the check can tell which one came out: the second
// replaces the first.
TEST(UrlopenFallback, FailureOfTheRetryIsTheOneReported) {
    ScriptedAttempts script{
        {fails_with<TlsError>("legacy renegotiation (pierwsza)"), fails_with<NetError>("druga porażka")},
        {},
        {},
        {}};
    HttpOptions o;
    o.open_attempt = script.attempt();
    try {
        _urlopen_with_ssl_fallback(make_request("https://example.invalid/"), 30, o);
        FAIL();
    } catch (const NetError& e) {
        EXPECT_STREQ(e.what(), "druga porażka");
    }
}

// The whole chain of a file download through both seams.
TEST(DownloadFallback, ChainAndLimitOfTheExternalDownloader) {
    // `given_limit` is what the caller asks for, and `downloader_limit` is what the external
    // program must receive.
    const std::string legacy = "unsafe legacy renegotiation disabled";
    struct Case {
        const char* name;
        std::vector<std::function<std::unique_ptr<HttpResponse>()>> steps;
        double given_limit;
        std::size_t attempts;
        double downloader_limit;  // 0: not started
    };
    // The downloader gets the larger of the caller's limit and 180 seconds: 120 is raised to 180,
    // while 300 stays 300. The wrong version number and the handshake failure skip the relaxed
    // retry, and a legacy failure reaches the downloader only after its second attempt.
    const std::vector<Case> cases = {
        {"wrong version number goes straight on",
         {fails_with<TlsError>("SSL: WRONG_VERSION_NUMBER wrong version number")},
         120,
         1,
         180},
        {"sslv3 handshake failure", {fails_with<TlsError>("sslv3 alert handshake failure")}, 120, 1, 180},
        {"legacy twice, then the downloader",
         {fails_with<TlsError>(legacy), fails_with<TlsError>(legacy)},
         120,
         2,
         180},
        {"a longer limit stays", {fails_with<TlsError>("wrong version number")}, 300, 1, 300},
        {"timeout is not a TLS matter", {fails_with<NetTimeoutError>("Operation timed out")}, 120, 1, 0},
        {"legacy retry succeeds", {fails_with<TlsError>(legacy), answers("dane")}, 120, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const std::string target = (dir / "p.zip").string();
        ScriptedAttempts script{c.steps, {}, {}, {}};
        RecordingRunner runner;
        HttpOptions o;
        o.open_attempt = script.attempt();
        // The recorder reports success without starting a program, so a case that reaches the
        // downloader must end without an error.
        o.run_process = runner.runner();
        bool ok = true;
        try {
            _download_url_to_file("https://example.invalid/p.zip", target, c.given_limit, o);
        } catch (const NetError&) {
            ok = false;
        }
        EXPECT_EQ(script.seen_tls.size(), c.attempts);
        // The raised limit applies to the external program alone; the direct attempt keeps the
        // caller's value.
        EXPECT_EQ(script.seen_timeouts[0], c.given_limit);
        if (c.downloader_limit > 0) {
            EXPECT_TRUE(ok);
            ASSERT_EQ(runner.runs.size(), 1u);
            EXPECT_EQ(runner.runs[0].program, DOWNLOADER);
            EXPECT_EQ(runner.runs[0].timeout, c.downloader_limit);
        } else {
            EXPECT_TRUE(runner.runs.empty());
        }
    }
}

TEST(DownloadFallback, EveryDownloaderFailureBecomesTheGeoportalMessageWithItsCause) {
    // Either `result` is returned by the fake program or, when `timeout` is set, the runner
    // throws; `cause` is the text expected in the nested exception.
    struct Case {
        const char* name;
        ProcessResult result;
        bool timeout;
        const char* cause;
    };
    // The cause is taken from the error stream, then from standard output if the first holds only
    // blanks, then from a set sentence. Surrounding white space is trimmed, so " \n" counts as
    // empty.
    const std::vector<Case> cases = {
        {"error text",
         {22, "", "  curl: (22) The requested URL returned error: 403\n"},
         false,
         "curl: (22) The requested URL returned error: 403"},
        {"only standard output", {6, "\n coś poszło nie tak \n", " \n"}, false, "coś poszło nie tak"},
        {"silent", {7, "", ""}, false, DOWNLOADER_FAILED},
        {"time-out", {}, true, "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        ScriptedAttempts script{{fails_with<TlsError>("wrong version number")}, {}, {}, {}};
        HttpOptions o;
        o.open_attempt = script.attempt();
        // Replaces the process runner, so no program is started. Capturing `c` by reference works
        // because the list outlives the call.
        o.run_process = [&c](const std::string& program, const std::vector<std::string>&, double) {
            if (c.timeout) throw ProcessTimeoutError("Command '" + program + "' timed out after 180 seconds");
            return c.result;
        };
        try {
            _download_url_to_file("https://example.invalid/p.zip", (dir / "p.zip").string(), 120, o);
            FAIL() << "no error";
        } catch (const NetError& e) {
            // The outer text is the same whatever went wrong; the detail is found only in the
            // nested exception.
            EXPECT_STREQ(e.what(), GEOPORTAL_SSL_FAILED);
            EXPECT_THAT(nested_text(e), HasSubstr(c.cause));
        }
    }
}

TEST(DownloadFallback, MissingDownloaderEndsInTheGeoportalMessage) {
    ScriptedAttempts script{{fails_with<TlsError>("wrong version number")}, {}, {}, {}};
    HttpOptions o;
    o.open_attempt = script.attempt();
    // Keeps the arguments and the limit but swaps in a program name that does not exist, so the
    // error comes from the real process start and not from a made-up text.
    o.run_process = [](const std::string&, const std::vector<std::string>& args, double timeout) {
        ProcessOptions po;
        po.timeout_seconds = timeout;
        return run_process("meridora-brak-takiego-programu", args, po);
    };
    testkit::TempDir dir;
    try {
        _download_url_to_file("https://example.invalid/p.zip", (dir / "p.zip").string(), 120, o);
        FAIL();
    } catch (const NetError& e) {
        EXPECT_STREQ(e.what(), GEOPORTAL_SSL_FAILED);
        // The system's own words for a missing program.
        EXPECT_THAT(nested_text(e), HasSubstr(std::system_category().message(ERROR_FILE_NOT_FOUND_CODE)));
    }
}

// The real curl program takes over after the direct road failed and fetches
// from the loopback server, redirect included.
TEST_F(HttpTest, CurlFallbackReallyDownloads) {
    // Only the direct attempt is scripted to fail, so the server is first reached by curl itself.
    const std::string body = pattern_body(300000);
    TestServer server(&pki, site(body));
    const fs::path target = dir / "paczka.zip";
    // An older file is already in place and must be replaced, not appended to.
    testkit::write_file(target, "resztki nieudanej próby");
    ScriptedAttempts script{
        {fails_with<TlsError>("error:0A00010B:SSL routines::wrong version number")}, {}, {}, {}};
    HttpOptions o = trusted();
    o.open_attempt = script.attempt();
    runner.pass_to = [this](const std::string& program, const std::vector<std::string>& args,
                            double timeout) {
        ProcessOptions po;
        po.timeout_seconds = timeout;
        // curl does not see the client's own options, so the test authority is handed over through
        // the environment variable that curl reads for its certificate bundle.
        po.extra_env = {{"CURL_CA_BUNDLE", pki.ca_file().string()}};
        return run_process(program, args, po);
    };
    // trusted() took its runner before pass_to was set, so it is fetched again here.
    o.run_process = runner.runner();

    _download_url_to_file(server.url("/stary-adres"), target.string(), 120, o);

    EXPECT_TRUE(testkit::read_file(target) == body);
    ASSERT_EQ(runner.runs.size(), 1u);
    // The caller's 120 seconds were raised to the downloader's minimum of 180.
    EXPECT_EQ(runner.runs[0].timeout, 180);
}

// A plain-HTTP server behind an https:// address gives a genuine "wrong
// version number"; curl then fails the same way and the chain ends in the
// fixed message.
TEST_F(HttpTest, GenuineWrongVersionNumberRunsCurlAndEndsInTheGeoportalMessage) {
    // A TLS record opens with a type byte and two version bytes. The reply's "HTT" lands in those
    // places, so the letters "TT" are read as a version number, which gives the error this test
    // needs.
    TestServer plain(
        nullptr, [](const Request&, Connection& conn) { conn.write("HTTP/1.1 400 Bad Request\r\n\r\n"); },
        false);
    const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/paczka.zip";
    // Passes the call on to the real program unchanged. No certificate bundle is needed, since the
    // handshake breaks off before a certificate is sent.
    runner.pass_to = [](const std::string& program, const std::vector<std::string>& args, double timeout) {
        ProcessOptions po;
        po.timeout_seconds = timeout;
        return run_process(program, args, po);
    };
    try {
        _download_url_to_file(url, (dir / "paczka.zip").string(), 10, trusted());
        FAIL() << "no error";
    } catch (const NetError& e) {
        EXPECT_STREQ(e.what(), GEOPORTAL_SSL_FAILED);
        // The prefix "curl:" shows that the cause is the program's own error output and not the
        // first TLS error.
        EXPECT_THAT(nested_text(e), HasSubstr("curl:"));
    }
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].program, "curl");
}

// Both functions are called directly, and the recorder starts nothing, so the curl and PowerShell
// argument lists are checked on each platform.
TEST(ExternalDownloaders, ExactArgumentVectors) {
    RecordingRunner runner;
    HttpOptions o;
    o.run_process = runner.runner();
    const std::string url = "https://opendata.example/GPKG/1465_transakcje_ceny.gpkg.zip";
    // The apostrophe and backslashes tell the two forms apart: curl receives the path untouched as
    // its own argument, while PowerShell receives it inside a script and needs quoting.
    const std::string target = "C:\\Users\\O'Brien\\Pobrane\\1465_transakcje_ceny.gpkg.zip";

    _download_file_via_curl(url, target, 200, o);
    _download_file_via_powershell(url, target, 250, o);
    ASSERT_EQ(runner.runs.size(), 2u);

    EXPECT_EQ(runner.runs[0].program, "curl");
    // Without --fail curl would save an error page and report success; without -L it would stop at
    // a redirect. --silent with --show-error removes the progress meter but keeps the error text
    // that becomes the cause.
    EXPECT_EQ(runner.runs[0].args, (std::vector<std::string>{"-L", "--fail", "--silent", "--show-error",
                                                             "--output", target, url}));
    EXPECT_EQ(runner.runs[0].timeout, 200);

    EXPECT_EQ(runner.runs[1].program, "powershell.exe");
    // The whole script is a single argument after -Command, so the address and the path are quoted
    // inside it: O'Brien becomes O''Brien. Switching off the progress display keeps it out of the
    // captured output.
    EXPECT_EQ(runner.runs[1].args,
              (std::vector<std::string>{
                  "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                  "$ProgressPreference='SilentlyContinue';[Net.ServicePointManager]::SecurityProtocol = "
                  "[Net.SecurityProtocolType]::Tls12;Invoke-WebRequest -Uri "
                  "'https://opendata.example/GPKG/1465_transakcje_ceny.gpkg.zip' -OutFile "
                  "'C:\\Users\\O''Brien\\Pobrane\\1465_transakcje_ceny.gpkg.zip' -UseBasicParsing"}));
    EXPECT_EQ(runner.runs[1].timeout, 250);
}

TEST(ExternalDownloaders, DefaultLimitIs180Seconds) {
    RecordingRunner runner;
    HttpOptions o;
    o.run_process = runner.runner();
    // Called directly, the function passes its limit on as given; raising a shorter limit to 180
    // happens earlier, in the file download.
    _download_file_via_curl("https://a/b", "/tmp/x", EXTERNAL_DOWNLOAD_TIMEOUT_SECONDS, o);
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].timeout, 180);
}

TEST(ExternalDownloaders, ErrorTextFromTheCapturedStreams) {
    struct Case {
        ProcessResult result;
        const char* expected;  // null: success
    };
    // The exit code alone decides: code 0 with a warning on the error stream is a success. With
    // code 1 the error stream comes first, then standard output, then the set sentence, and
    // trimming also takes off the "\r\n" of Windows output.
    const std::vector<Case> cases = {
        {{0, "", "ostrzeżenie"}, nullptr},
        {{1, "wyjście", "\n  Invoke-WebRequest : 404  \r\n"}, "Invoke-WebRequest : 404"},
        {{1, "  tylko wyjście\n", "   "}, "tylko wyjście"},
        {{1, " ", ""}, "Nie udało się pobrać pliku przez PowerShell."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.err);
        HttpOptions o;
        o.run_process = [&c](const std::string&, const std::vector<std::string>&, double) {
            return c.result;
        };
        // A null `expected` means that the call must return normally.
        if (!c.expected) {
            EXPECT_NO_THROW(_download_file_via_powershell("https://a/b", "C:\\x", 180, o));
            continue;
        }
        try {
            _download_file_via_powershell("https://a/b", "C:\\x", 180, o);
            FAIL();
        } catch (const ExternalDownloadError& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

TEST(PowershellQuote, DoublesApostrophesOnly) {
    // Inside single quotes PowerShell takes the dollar sign, backtick and double quote literally,
    // so only the apostrophe needs doubling. Two apostrophes become four, and with the enclosing
    // pair the result has six; an empty value still gives a quoted empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "''"},
        {"abc", "'abc'"},
        {"O'Brien", "'O''Brien'"},
        {"''", "''''''"},
        {"$env:X `\"; rm", "'$env:X `\"; rm'"},
        {"Łódź – plik", "'Łódź – plik'"},
    };
    for (const auto& [value, quoted] : cases)
        EXPECT_EQ(_powershell_quote(value), quoted) << value;
}
