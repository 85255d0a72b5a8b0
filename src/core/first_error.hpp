#pragma once
// The first failure among work running side by side: each piece runs through
// run(), the others see failed() and stop early, and the caller rethrows the
// one failure that came first once every piece has ended.

#include <exception>
#include <mutex>

namespace meridora {

class FirstError {
public:
    template <class F>
    void run(F&& fn) {
        if (failed()) return;
        try {
            fn();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return error_ != nullptr;
    }
    // Only once every piece has ended.
    void rethrow() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

}  // namespace meridora
