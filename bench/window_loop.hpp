#pragma once
// What the window benchmarks share: milliseconds of a steady clock, the
// longest stall of the event loop, and running the loop until it is idle.

#include "app/tk/tk.hpp"

#include <tcl.h>

#include <algorithm>
#include <chrono>

namespace meridora::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Records the longest gap between ticks of a timer that asks to run every 5 ms.
struct StallMeter {
    explicit StallMeter(tk::Interp& interp) : tk(interp) {}
    tk::Interp& tk;
    tk::Timer timer;
    Clock::time_point last = Clock::now();
    double longest = 0;
    void tick() {
        auto now = Clock::now();
        longest = std::max(longest, ms(now - last));
        last = now;
        timer = tk.after(5, [this] { tick(); });
    }
    void reset() {
        longest = 0;
        last = Clock::now();
    }
};

// Runs the loop until nothing is left to do.
inline void until_idle() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
}

}  // namespace meridora::bench
