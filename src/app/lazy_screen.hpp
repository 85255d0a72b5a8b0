#pragma once
// A screen built the first time it is reached, so that the window's start
// builds only the screen it shows.

#include <functional>
#include <memory>
#include <utility>

namespace meridora::app {

template <class Screen>
class LazyScreen {
public:
    using Build = std::function<std::unique_ptr<Screen>()>;

    void set_build(Build build) { build_ = std::move(build); }

    Screen& get() const {
        if (!screen_) screen_ = build_();
        return *screen_;
    }
    Screen* operator->() const { return &get(); }
    Screen& operator*() const { return get(); }
    // Whether it was built; reaching it through -> or * builds it.
    explicit operator bool() const { return screen_ != nullptr; }
    void reset() { screen_.reset(); }

private:
    Build build_;
    mutable std::unique_ptr<Screen> screen_;
};

}  // namespace meridora::app
