// Time from process start to the window being on screen with an idle event loop.
// Prints milliseconds for: interpreter, application constructor, first idle frame.

#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"

#include <tcl.h>

#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Milliseconds since the kernel started this process.
double since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        in >> field;  // field 22: start time in clock ticks since boot
    double start_s = std::stod(field) / double(sysconf(_SC_CLK_TCK));
    std::ifstream up("/proc/uptime");
    double uptime_s = 0;
    up >> uptime_s;
    return (uptime_s - start_s) * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    meridora::tk::Interp tk(argc > 0 ? argv[0] : nullptr);
    auto t1 = clock::now();
    meridora::app::MeridoraApp app(tk);
    auto t2 = clock::now();
    // On screen and idle: mapped, and no event left to process.
    while (!tk.call_bool({"winfo", "viewable", "."}) || Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
        if (!tk.call_bool({"winfo", "viewable", "."})) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
    auto t3 = clock::now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
                 (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    std::printf(
        "interp %.1f ms, app %.1f ms, idle %.1f ms, main total %.1f ms, cpu %.0f ms, since exec %.0f ms\n",
        ms(t1 - t0), ms(t2 - t1), ms(t3 - t2), ms(t3 - t0), cpu, since_process_start());
    return 0;
}
