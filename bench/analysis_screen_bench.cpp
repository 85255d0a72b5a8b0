// The market analysis screen on a big county: the first "Zastosuj" (the read on
// a worker, then the analysis) until the results are on screen and the loop is
// idle, then until the rest of the data (every filter's column) has been read
// behind them, "Zastosuj" after each of several filter changes, and the longest
// event-loop stall meanwhile (a 5 ms ticker on the loop measures the gaps).
//   analysis_screen_bench PACKAGE.gpkg [GROUP]   (the package must exist)

#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"
#include "analysis_window.hpp"

#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace meridora::bench;

}  // namespace

int main(int argc, char** argv) {
    const auto args = package_and_group(argc, argv, "analysis_screen_bench");
    if (!args) return 2;
    AnalysisWindow window(argv[0], args->first, args->second);
    meridora::tk::Interp& tk = window.tk;
    auto& screen = window.screen();

    StallMeter meter(tk);
    meter.tick();
    until_idle();
    meter.reset();
    const double first = window.press(screen.apply_button);
    const double stall_first = meter.longest;
    if (!window.analysed()) return 1;
    const long long count = screen.result->count;
    // The rest of the data, read on a worker after the result showed.
    meter.reset();
    double rest = 0;
    {
        auto t0 = Clock::now();
        while (!screen.held_complete() && screen.completing())
            Tcl_DoOneEvent(TCL_ALL_EVENTS);
        until_idle();
        rest = ms(Clock::now() - t0);
    }
    const double stall_rest = meter.longest;

    // Filter changes a valuer makes one after another, each followed by "Zastosuj".
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"market", [&] { screen.market_var.set("wtórny"); }},
        {"period", [&] { screen.period_var.set("kwartały"); }},
        {"outliers", [&] { screen.outliers_var.set("1"); }},
        {"months", [&] { screen.from_month_var.set("2022-01"); }},
        {"area", [&] { screen.area_min_var.set("40"); }},
        {"price", [&] { screen.price_max_var.set("900000"); }},
        {"valuation date", [&] { screen.valuation_var.set("2026-01-01"); }},
    };
    // Each change, then "Wyczyść", which analyses the whole group again (from the
    // default 2020-01) by itself; the times sorted.
    auto run_changes = [&] {
        std::vector<double> applies;
        for (const auto& [name, change] : changes) {
            change();
            applies.push_back(window.press(screen.apply_button));
            std::printf("  Zastosuj after %-15s %7.1f ms, %lld transactions, %zu rows in the table\n", name,
                        applies.back(), screen.result ? (long long)screen.result->count : 0LL,
                        screen.transactions->row_count());
        }
        applies.push_back(window.press(screen.clear_button));
        std::printf("  Wyczyść                         %7.1f ms, %lld transactions, %zu rows in the table\n",
                    applies.back(), screen.result ? (long long)screen.result->count : 0LL,
                    screen.transactions->row_count());
        std::sort(applies.begin(), applies.end());
        return applies;
    };
    meter.reset();
    const std::vector<double> applies = run_changes();
    const double stall_apply = meter.longest;

    // The same with the left-out transactions shown in the table.
    meter.reset();
    double toggle_ms = 0;
    {
        auto t0 = Clock::now();
        tk.call({screen.show_left_out_button, "invoke"});
        until_idle();
        toggle_ms = ms(Clock::now() - t0);
    }
    screen.from_month_var.set("2000-01");
    std::printf("  with the left-out shown:\n");
    const std::vector<double> applies_left_out = run_changes();
    const double stall_left_out = meter.longest;
    tk.call({screen.show_left_out_button, "invoke"});
    until_idle();

    // Sorting the table and moving the pointer over the scatter.
    meter.reset();
    double sort_ms = 0;
    {
        auto t0 = Clock::now();
        screen.transactions->sort_by(3);
        until_idle();
        sort_ms = ms(Clock::now() - t0);
    }
    auto t0 = Clock::now();
    const auto& layout = screen.scatter_layout();
    for (int i = 0; i < 200; ++i)
        screen.show_hover(layout.x0 + (layout.x1 - layout.x0) * i / 200.0, (layout.y0 + layout.y1) / 2);
    const double hover_each = ms(Clock::now() - t0) / 200;
    const double stall_other = meter.longest;

    // How much of a "Zastosuj" is the engine's analysis of the held data (on the
    // worker in the window), timed here alone for the whole group.
    std::vector<double> engine;
    screen.from_month_var.set("2000-01");
    const meridora::market::AnalysisRequest whole = screen.request_from_filters();
    for (int i = 0; i < 3; ++i) {
        auto e0 = Clock::now();
        meridora::market::AnalysisResult again = meridora::market::analyse(*screen.data, whole);
        engine.push_back(ms(Clock::now() - e0));
    }
    std::sort(engine.begin(), engine.end());

    std::printf("group %s: %lld transactions analysed\n", args->second.c_str(), count);
    std::printf("engine's analyse() of the held group alone: median %.1f ms\n", engine[1]);
    std::printf("first Zastosuj (read + analysis + results on screen): %.0f ms, longest stall %.1f ms\n",
                first, stall_first);
    std::printf("every filter's data read behind the results: %.0f ms after them (%.0f ms after the click), "
                "longest stall %.1f ms\n",
                rest, first + rest, stall_rest);
    std::printf(
        "Zastosuj after a filter change: median %.1f ms, worst %.1f ms (goal 200), longest stall %.1f ms\n",
        applies[applies.size() / 2], applies.back(), stall_apply);
    std::printf(
        "with the left-out shown: ticking it %.1f ms; Zastosuj after a filter change: median %.1f ms, worst %.1f "
        "ms (goal 200), longest stall %.1f ms\n",
        toggle_ms, applies_left_out[applies_left_out.size() / 2], applies_left_out.back(), stall_left_out);
    std::printf(
        "table sorted by unit price: %.1f ms; pointer over the scatter: %.2f ms a move; longest stall %.1f "
        "ms\n",
        sort_ms, hover_each, stall_other);
    return 0;
}
