// Work off the event loop: the outcome comes back on the event loop, failures as
// their text, and nothing comes back once the receiver is gone.

#include "app/background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace meridora::app {
namespace {

// Runs work on a worker thread through run_in_background and checks what comes back to the Tcl
// event loop. Each test hands over a poster bound to guard, which stands for the receiver:
// callbacks are delivered while the test pumps the loop, and dropping guard cuts them off.
// ProgressRelay uses the same kind of poster, but folds reports that pile up into one.
class Background : public ::testing::Test {
protected:
    void SetUp() override { tk = std::make_unique<tk::Interp>("meridora-test"); }
    std::unique_ptr<tk::Interp> tk;
    std::shared_ptr<int> guard = std::make_shared<int>(0);
};

TEST_F(Background, TheResultArrivesOnTheEventLoopThread) {
    auto loop = std::this_thread::get_id();
    std::thread::id worker, done_on;
    std::string got;
    run_in_background<std::string>(
        tk->poster(guard),
        [&] {
            worker = std::this_thread::get_id();
            return std::string("wynik");
        },
        [&](std::string r) {
            done_on = std::this_thread::get_id();
            got = std::move(r);
        },
        [](const std::string&) { FAIL() << "no failure expected"; });
    // The wait ends on a non-empty string, so the work has to return some text; an empty result
    // would look like one that never came.
    ASSERT_TRUE(tk->pump_until([&] { return !got.empty(); }));
    EXPECT_EQ(got, "wynik");
    EXPECT_NE(worker, loop);
    EXPECT_EQ(done_on, loop);
}

TEST_F(Background, FailuresArriveAsTheirText) {
    struct Case {
        std::function<int()> work;
        std::string text;
    };
    // An exception with a message arrives as that message. A thrown int carries none, so the
    // fallback text given as the last argument is expected instead.
    for (const auto& k :
         std::vector<Case>{{[]() -> int { throw std::runtime_error("Plik nie jest bazą danych"); },
                            "Plik nie jest bazą danych"},
                           {[]() -> int { throw 42; }, "Nieznany błąd podziału."}}) {
        std::string error;
        bool done = false;
        // The success callback sets done too, so an unexpected success ends the wait at once and
        // then fails on the empty error text.
        run_in_background<int>(
            tk->poster(guard), k.work, [&](int) { done = true; },
            [&](const std::string& e) {
                error = e;
                done = true;
            },
            "Nieznany błąd podziału.");
        ASSERT_TRUE(tk->pump_until([&] { return done; }));
        EXPECT_EQ(error, k.text);
    }
}

TEST_F(Background, NothingRunsOnceTheReceiverIsGone) {
    std::atomic<bool> finished{false};
    bool called = false;
    std::mutex m;
    // Locked before the worker starts, so the work cannot return until guard has been reset below.
    m.lock();
    run_in_background<int>(
        tk->poster(guard),
        [&] {
            std::lock_guard wait(m);
            finished = true;
            return 1;
        },
        [&](int) { called = true; }, [&](const std::string&) { called = true; });
    guard.reset();  // the window went away while the worker ran
    m.unlock();
    ASSERT_TRUE(tk->pump_until([&] { return finished.load(); }));
    // finished is set before the work returns, so a hand-off could still follow it. This bounded
    // pump with a condition that never holds gives a stray callback time to show up.
    tk->pump_until([] { return false; }, 10, 5);
    EXPECT_FALSE(called);
}

TEST_F(Background, ProgressKeepsOnlyTheLatestReportAndShowsItOnTheLoop) {
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> shown;
    auto relay = ProgressRelay::create(
        tk->poster(guard),
        [&](const std::string& s, std::int64_t d, std::int64_t t) { shown.emplace_back(s, d, t); });
    ProgressFn report = relay->callback();
    std::thread worker([&] {
        for (int i = 1; i <= 10000; ++i)
            report("Zapis pliku", i, 10000);
    });
    // Joining before the first pump keeps the loop idle through all 10000 reports, which is what
    // makes exactly one delivery, holding the last report, certain.
    worker.join();
    ASSERT_TRUE(tk->pump_until([&] { return !shown.empty() && std::get<1>(shown.back()) == 10000; }));
    // Reports made while one hand-off waited were folded into it.
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back(),
              std::make_tuple(std::string("Zapis pliku"), std::int64_t(10000), std::int64_t(10000)));
}

}  // namespace
}  // namespace meridora::app
