// The map of the market analysis screen on a big county: the first map draw
// (the package's points opened and placed on a worker, then drawn), redraws
// after pans and zooms, zoomed out (every point binned) and zoomed in (the
// outlines read through the R*Tree), comparables found from the map, and the
// longest event-loop stall meanwhile (a 5 ms ticker on the loop measures the
// gaps).
//   map_bench PACKAGE.gpkg [GROUP]   (the package must exist)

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

// Outlines not read yet are read after the redraw, which then draws again:
// the time until they are on screen as well.
std::vector<double> complete_times;

// Runs `act` from the event loop and returns the time until the picture it
// asked for is on screen; notes the time until its outlines are too.
double timed_redraw(meridora::tk::Interp& tk, meridora::app::MapView& map, const std::function<void()>& act) {
    const std::int64_t before = map.pictures_shown;
    Clock::time_point start{};
    bool done = false;
    meridora::tk::Timer t = tk.after(0, [&] {
        start = Clock::now();
        act();
        done = true;
    });
    while (!done || map.pictures_shown == before || map.rendering())
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
    const double took = ms(Clock::now() - start);
    if (map.reading_outlines()) {
        while (map.reading_outlines() || map.rendering())
            Tcl_DoOneEvent(TCL_ALL_EVENTS);
        complete_times.push_back(ms(Clock::now() - start));
    }
    until_idle();
    return took;
}

void report(const char* label, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("  %-40s median %7.1f ms   worst %7.1f ms   (%zu redraws)\n", label, times[times.size() / 2],
                times.back(), times.size());
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = package_and_group(argc, argv, "map_bench");
    if (!args) return 2;
    AnalysisWindow window(argv[0], args->first, args->second);
    meridora::tk::Interp& tk = window.tk;
    auto& screen = window.screen();
    window.press(screen.apply_button);
    if (!window.analysed()) return 1;
    auto& map = *screen.map;

    StallMeter meter(tk);
    meter.tick();
    until_idle();
    meter.reset();
    const double first = timed_redraw(tk, map, [&] { tk.call({map.map_button, "invoke"}); });
    const double stall_first = meter.longest;
    if (!map.index()) {
        std::fprintf(stderr, "mapa się nie wczytała: %s\n", map.status_text.get().c_str());
        return 1;
    }
    std::printf("group %s: %lld transactions analysed, %zu on the map; view %d × %d px\n", args->second.c_str(),
                (long long)screen.result->count, map.index()->items().size(), map.view.width,
                map.view.height);
    std::printf("first map draw (points opened and placed, then drawn): %.0f ms, longest stall %.1f ms\n",
                first, stall_first);

    meter.reset();
    std::vector<double> zoom_out_pans, zoom_ins, zoom_outs, close_pans;
    const double cx = map.view.width / 2.0, cy = map.view.height / 2.0;
    // The whole county, then a quarter of it: every point binned.
    for (int i = 0; i < 10; ++i)
        zoom_out_pans.push_back(
            timed_redraw(tk, map, [&] { map.pan_by(i % 2 ? -150 : 150, i % 3 ? 60 : -60); }));
    // In towards the densest part, step by step down to a street, and out again.
    const auto& items = map.index()->items();
    const auto centre = items[items.size() / 2].point;
    map.view.centre = centre;
    while (!map.view.shows_outlines())
        zoom_ins.push_back(timed_redraw(tk, map, [&] { map.zoom_at(cx, cy, 1); }));
    for (int i = 0; i < 2; ++i)
        zoom_ins.push_back(timed_redraw(tk, map, [&] { map.zoom_at(cx, cy, 1); }));
    // Zoomed in: outlines. Pans of a third of the view read new ones now and then.
    for (int i = 0; i < 12; ++i)
        close_pans.push_back(
            timed_redraw(tk, map, [&] { map.pan_by(i % 4 < 2 ? 400 : -400, i % 2 ? 200 : -200); }));
    for (int i = 0; i < 10; ++i)
        zoom_outs.push_back(timed_redraw(tk, map, [&] { map.zoom_at(cx, cy, -1); }));
    const double stall_moves = meter.longest;

    // Comparables from the map (Shift+click) within the default radius around
    // points spread over the set: from the click to the table filled and the
    // circle drawn. The first builds the finder of the set.
    meter.reset();
    std::vector<double> searches;
    std::size_t found = 0;
    for (int i = 0; i < 8; ++i) {
        map.view.centre = items[(items.size() / 8) * i + items.size() / 16].point;
        const std::int64_t before = map.comparables_searches;
        Clock::time_point start{};
        bool clicked = false;
        meridora::tk::Timer t = tk.after(0, [&] {
            start = Clock::now();
            map.click_at(cx, cy, true);
            clicked = true;
        });
        while (!clicked || map.comparables_searches == before || map.rendering() || map.reading_outlines())
            Tcl_DoOneEvent(TCL_ALL_EVENTS);
        searches.push_back(ms(Clock::now() - start));
        found += map.comparables().size();
        until_idle();
    }
    const double stall_search = meter.longest;
    std::printf("comparables from the map, 1000 m: first %.0f ms (the set's finder built); then",
                searches[0]);
    searches.erase(searches.begin());
    std::sort(searches.begin(), searches.end());
    std::printf(" median %.1f ms, worst %.1f ms; %.0f found on average; longest stall %.1f ms\n",
                searches[searches.size() / 2], searches.back(), double(found) / 8, stall_search);

    report("pan, zoomed out (points binned)", zoom_out_pans);
    report("pan, zoomed in (outlines)", close_pans);
    report("zoom in (step by step to a street)", zoom_ins);
    report("zoom out", zoom_outs);
    std::vector<double> all = zoom_out_pans;
    all.insert(all.end(), close_pans.begin(), close_pans.end());
    all.insert(all.end(), zoom_ins.begin(), zoom_ins.end());
    all.insert(all.end(), zoom_outs.begin(), zoom_outs.end());
    report("every pan and zoom (goal 150 ms)", all);
    if (!complete_times.empty()) report("outlines read and drawn after a redraw", complete_times);
    std::printf("longest event-loop stall over the pans and zooms: %.1f ms (goal 100)\n", stall_moves);
    return 0;
}
