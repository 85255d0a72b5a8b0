#pragma once
// One way to run long work off the event loop: a detached worker runs it and
// hands the outcome — a continuation, or the failure's text — back to the event
// loop through a Poster. The worker never touches Tk; what it hands back runs
// on the event loop, and not at all once the Poster's guard is gone.

#include "app/tk/tk.hpp"
#include "core/progress.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace meridora::app {

// The window analyses and draws the same large sets again and again: the
// memory of one round is kept for the next, instead of going back to the
// system and coming again as fresh pages to fault in. Called once, at start.
void keep_freed_memory_for_reuse();

// Lowers the priority of the calling thread and of the threads it starts from
// then on: work the user does not wait for gives way to what he does (the
// results being drawn, an analysis he asked for). Where the system has no such
// thing for one thread, nothing changes.
void lower_this_threads_priority();

// `work` runs on the worker and returns what to do on the event loop with its
// result. A throw ends the work: `failed` gets the text of what was thrown
// (`unknown_error` for something that is not a std::exception).
void run_in_background(const tk::Poster& poster, std::function<std::function<void()>()> work,
                       std::function<void(const std::string&)> failed,
                       std::string unknown_error = "Nieznany błąd.");

// The same with a typed result: `done` gets it on the event loop.
template <class Result, class Work, class Done, class Failed>
void run_in_background(const tk::Poster& poster, Work work, Done done, Failed failed,
                       std::string unknown_error = "Nieznany błąd.") {
    run_in_background(
        poster,
        [work = std::move(work), done = std::move(done)]() mutable -> std::function<void()> {
            auto result = std::make_shared<Result>(work());
            return [done, result] { done(std::move(*result)); };
        },
        std::function<void(const std::string&)>(std::move(failed)), std::move(unknown_error));
}

// Drops a big value (a city's transaction sets and control rows) on a worker, so
// the event loop does not wait while its memory is given back.
template <class T>
void release_in_background(T&& value) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    std::thread([held = std::move(held)]() mutable { held.reset(); }).detach();
}

// Progress reported on a worker, shown on the event loop. Only the latest
// report is kept and at most one hand-off waits in the event queue, so a worker
// that reports a million times does not flood the loop.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
public:
    using Show = std::function<void(const std::string& stage, std::int64_t done, std::int64_t total)>;
    static std::shared_ptr<ProgressRelay> create(const tk::Poster& poster, Show show);
    // The callback to give the worker; safe to call from any thread.
    ProgressFn callback();

private:
    ProgressRelay(const tk::Poster& poster, Show show) : poster_(poster), show_(std::move(show)) {}
    void report(const std::string& stage, std::int64_t done, std::int64_t total);
    void deliver();

    tk::Poster poster_;
    Show show_;
    std::mutex m_;
    bool queued_ = false;
    std::string stage_;
    std::int64_t done_ = 0, total_ = 0;
};

}  // namespace meridora::app
