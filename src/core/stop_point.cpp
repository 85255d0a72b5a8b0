#include "core/stop_point.hpp"

#include <atomic>
#include <cstdlib>

#if !defined(_WIN32)
#include <csignal>
#endif

namespace meridora {

void stop_point(std::string_view name) {
#if defined(_WIN32)
    // No job-control signals: the tests that stop the program run on POSIX only.
    (void)name;
#else
    static const char* const wanted = std::getenv("MERIDORA_STOP_AT");
    if (!wanted || name != wanted) return;
    // Only the first arrival stops: the test's signal meets one known moment.
    static std::atomic<bool> stopped{false};
    if (stopped.exchange(true)) return;
    // SIGSTOP halts every thread of the process at once.
    std::raise(SIGSTOP);
#endif
}

}  // namespace meridora
