/*
 * Runs long work on detached threads and brings its outcome back through a tk::Poster; two further
 * helpers tune the process's heap and one thread's priority. run_in_background catches whatever
 * the work throws, because an exception leaving a thread function ends the process, and then posts
 * either the continuation or the failure text. ProgressRelay shares its latest report between
 * threads under m_, and queued_ decides whether a report needs a new post.
 */
#include "app/background.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <exception>
#include <thread>

namespace meridora::app {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    // Blocks up to 64 MB come from the heap rather than fresh mappings, and up
    // to 256 MB of freed heap stays for the next round.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

void lower_this_threads_priority() {
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    // Linux keeps a nice value per thread, and a new thread starts with its creator's.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // Adds 10 to the nice value and stops at 19, the weakest priority: 0 becomes 10, 15 becomes
    // 19.
    setpriority(PRIO_PROCESS, tid, std::min(getpriority(PRIO_PROCESS, tid) + 10, 19));
#endif
}

void run_in_background(const tk::Poster& poster, std::function<std::function<void()>()> work,
                       std::function<void(const std::string&)> failed, std::string unknown_error) {
    std::thread([poster, work = std::move(work), failed = std::move(failed),
                 unknown_error = std::move(unknown_error)]() mutable {
        std::function<void()> then;
        std::string error;
        bool ok = false;
        try {
            then = work();
            ok = true;
        } catch (const std::exception& e) {
            error = e.what();  // taken now: the exception does not outlive this thread
        } catch (...) {
            error = unknown_error;
        }
        if (ok) {
            // An empty continuation means there is nothing to do afterwards, so nothing is posted.
            if (then) poster.post(std::move(then));
        } else {
            poster.post([failed = std::move(failed), error] { failed(error); });
        }
    }).detach();
}

std::shared_ptr<ProgressRelay> ProgressRelay::create(const tk::Poster& poster, Show show) {
    return std::shared_ptr<ProgressRelay>(new ProgressRelay(poster, std::move(show)));
}

ProgressFn ProgressRelay::callback() {
    return [self = shared_from_this()](const std::string& stage, std::int64_t done, std::int64_t total) {
        self->report(stage, done, total);
    };
}

void ProgressRelay::report(const std::string& stage, std::int64_t done, std::int64_t total) {
    {
        std::lock_guard lock(m_);
        stage_ = stage;
        done_ = done;
        total_ = total;
        // A delivery is already waiting and will read the values just stored.
        if (queued_) return;
        queued_ = true;
    }
    poster_.post([self = shared_from_this()] { self->deliver(); });
}

void ProgressRelay::deliver() {
    std::string stage;
    std::int64_t done = 0, total = 0;
    {
        std::lock_guard lock(m_);
        // Cleared under the lock that guards the copy, so a report arriving during show_ posts a
        // new delivery. show_ runs unlocked and does not hold up the worker.
        queued_ = false;
        stage = stage_;
        done = done_;
        total = total_;
    }
    show_(stage, done, total);
}

}  // namespace meridora::app
