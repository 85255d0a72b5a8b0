#pragma once
// Stand-ins for the two seams of the HTTP layer: the open attempt and the
// way external programs are run.

#include "net/http.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meridora::nettest {

class StringResponse : public net::HttpResponse {
public:
    explicit StringResponse(std::string body) : body_(std::move(body)) {}
    long status() const override { return 200; }
    std::size_t read(char* buffer, std::size_t size) override {
        std::size_t n = std::min(size, body_.size() - pos_);
        std::memcpy(buffer, body_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void close() override {}

private:
    std::string body_;
    std::size_t pos_ = 0;
};

// Plays a script of outcomes, one per attempt, and records what each attempt got.
struct ScriptedAttempts {
    // Each step either throws or returns a response.
    std::vector<std::function<std::unique_ptr<net::HttpResponse>()>> steps;
    std::vector<std::optional<net::TlsSettings>> seen_tls;
    std::vector<double> seen_timeouts;
    std::vector<std::string> seen_user_agents;

    net::OpenAttempt attempt() {
        return [this](const net::HttpRequest& request, double timeout, const net::TlsSettings* tls) {
            seen_tls.push_back(tls ? std::optional<net::TlsSettings>(*tls) : std::nullopt);
            seen_timeouts.push_back(timeout);
            for (const auto& [name, value] : request.headers)
                if (name == "User-Agent") seen_user_agents.push_back(value);
            std::size_t i = seen_tls.size() - 1;
            if (i >= steps.size()) throw std::logic_error("more attempts than scripted");
            return steps[i]();
        };
    }
};

template <class E>
std::function<std::unique_ptr<net::HttpResponse>()> fails_with(const std::string& text) {
    return [text]() -> std::unique_ptr<net::HttpResponse> { throw E(text); };
}

inline std::function<std::unique_ptr<net::HttpResponse>()> answers(const std::string& body) {
    return [body] { return std::make_unique<StringResponse>(body); };
}

struct RecordedRun {
    std::string program;
    std::vector<std::string> args;
    double timeout;
};

// Records every start of an external program and answers with `result`, or
// hands the start on to `pass_to` (to really run it).
struct RecordingRunner {
    std::vector<RecordedRun> runs;
    net::ProcessResult result;
    std::function<net::ProcessResult(const std::string&, const std::vector<std::string>&, double)> pass_to;

    net::ProcessRunner runner() {
        return [this](const std::string& program, const std::vector<std::string>& args, double timeout) {
            runs.push_back({program, args, timeout});
            if (pass_to) return pass_to(program, args, timeout);
            return result;
        };
    }
};

}  // namespace meridora::nettest
