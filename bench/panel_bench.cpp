// The results panel on a big county: from the end of the split to a usable panel,
// one "Zastosuj", scrolling the control list, and the longest event-loop stall
// meanwhile (a 5 ms ticker on the loop measures the gaps between its ticks).
//   panel_bench PACKAGE.gpkg [TRANSACTIONS]   (the package is generated when missing)

#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"
#include "core/split.hpp"
#include "gpkggen/gpkggen.hpp"
#include "window_loop.hpp"

#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meridora::bench;

// Runs `action` from the event loop (as a button would) and returns the time until
// the loop is idle again.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// CPU time of the event-loop thread in the last timed action: the wall time less
// waiting for the X server, for other threads and for the machine.
double last_cpu = 0;

double timed_on_loop(meridora::tk::Interp& tk, const std::function<void()>& action) {
    Clock::time_point start{}, end{};
    double cpu_start = 0;
    bool done = false;
    meridora::tk::Timer t = tk.after(0, [&] {
        start = Clock::now();
        cpu_start = cpu_ms();
        action();
        done = true;
    });
    while (!done)
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
    // Idle means geometry, redraws and queued work are through.
    until_idle();
    end = Clock::now();
    last_cpu = cpu_ms() - cpu_start;
    return ms(end - start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "użycie: panel_bench PLIK.gpkg [LICZBA_TRANSAKCJI]\n");
        return 2;
    }
    std::string input = argv[1];
    std::int64_t transactions = argc > 2 ? std::stoll(argv[2]) : 300000;
    if (!std::filesystem::exists(input)) {
        meridora::gpkggen::Options o;
        o.transactions = transactions;
        o.parcel_vertices = 4;
        o.county_code = "1465";
        auto t = Clock::now();
        meridora::gpkggen::generate_package(input, o);
        std::printf("generated %lld transactions in %.0f ms\n", (long long)transactions,
                    ms(Clock::now() - t));
    }
    // On a worker, as in the window: its memory then lives in the worker's heap.
    auto t_split = Clock::now();
    meridora::SplitResult result;
    std::thread([&] { result = meridora::split_gpkg(input); }).join();
    std::printf("split: %.0f ms, %zu transactions in the control list\n", ms(Clock::now() - t_split),
                result.audit_rows.size());

    meridora::tk::Interp tk(argv[0]);
    meridora::app::AppServices services;
    services.dialogs = std::make_shared<meridora::tk::RecordingDialogs>();
    meridora::app::MeridoraApp app(tk, services);
    app._register_working_file(input, "");
    app.open_splitter_tool();
    tk.call({"wm", "geometry", ".", "1480x1080"});
    until_idle();
    tk.update();

    StallMeter meter(tk);
    meter.tick();
    until_idle();

    meter.reset();
    double usable = timed_on_loop(tk, [&] {
        app._finish_split_success(nullptr, std::move(result.outputs), std::move(result.audit_rows));
    });
    double stall_split = meter.longest, usable_cpu = last_cpu;

    std::vector<double> applies, applies_cpu;
    meter.reset();
    for (int i = 0; i < 5; ++i) {
        app.tool_screen->from_month_var.set(i % 2 ? "2021-01" : "2020-01");
        applies.push_back(timed_on_loop(tk, [&] { app.apply_period_filter(); }));
        applies_cpu.push_back(last_cpu);
    }
    double stall_apply = meter.longest;
    std::sort(applies.begin(), applies.end());
    std::sort(applies_cpu.begin(), applies_cpu.end());

    meter.reset();
    auto nb = app.tool_screen->results_panel->notebook;
    double show_control = timed_on_loop(tk, [&] { tk.call({nb, "select", app.tool_screen->control_tab->frame}); });
    double scroll = timed_on_loop(tk, [&] { app.tool_screen->control_tab->scroll_to(app.tool_screen->control_tab->row_count() / 2); });
    double stall_control = meter.longest;

    // A second split's result, made on a worker like the first.
    std::vector<meridora::SplitOutput> outputs_again;
    std::vector<meridora::AuditRow> audit_again;
    std::thread([&] {
        outputs_again = app.base_outputs;
        audit_again = app.audit_rows;
    }).join();
    meter.reset();
    double replace = timed_on_loop(
        tk, [&] { app._finish_split_success(nullptr, std::move(outputs_again), std::move(audit_again)); });

    std::printf(
        "split end to usable panel: %.1f ms (goal 300; %.1f ms of it our CPU), longest stall %.1f ms\n",
        usable, usable_cpu, stall_split);
    std::printf(
        "Zastosuj: median %.1f ms, worst %.1f ms (goal 150; our CPU median %.1f ms), longest stall %.1f ms\n",
        applies[2], applies.back(), applies_cpu[2], stall_apply);
    std::printf("control tab shown: %.1f ms, scrolled to the middle: %.1f ms, longest stall %.1f ms\n",
                show_control, scroll, stall_control);
    std::printf(
        "a second split's panel replacing the first: %.1f ms (our CPU %.1f ms), longest stall %.1f ms\n",
        replace, last_cpu, meter.longest);
    return 0;
}
