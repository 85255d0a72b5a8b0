/*
 * Starts detached programs and reads the local time, with bad commands reported by exception.
 */
#include "app/tk/services.hpp"

#include "net/process.hpp"

#include <stdexcept>

namespace meridora::tk {

void SpawnLauncher::launch(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("empty command");
    net::start_detached(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
}

std::tm local_now() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
#ifdef _WIN32
    // The two platform functions take their arguments in opposite order: result first here, time
    // first below.
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

}  // namespace meridora::tk
