#pragma once
// The window as the analysis benchmarks drive it: 1480 × 1080, the package as
// the working file, the market analysis screen shown with a group chosen and
// the months from 2000-01, dialogs recorded instead of shown.

#include "app/background.hpp"
#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"
#include "core/groups.hpp"
#include "window_loop.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace meridora::bench {

struct AnalysisWindow {
    AnalysisWindow(const char* argv0, const std::string& input, const std::string& group)
        : tk(keeping_freed_memory(argv0)) {
        app::AppServices services;
        services.dialogs = dialogs;
        application = std::make_unique<app::MeridoraApp>(tk, services);
        application->_register_working_file(input, "");
        tk.call({"wm", "geometry", ".", "1480x1080"});
        application->open_analysis_tool();
        until_idle();
        tk.update();
        for (auto key : GROUP_KEYS)
            if (key == group) screen().group_var.set(std::string(group_label(key)));
        screen().from_month_var.set("2000-01");
    }
    app::AnalysisScreen& screen() { return *application->analysis_screen; }

    // Presses a button of the screen from the event loop; returns the time until the
    // analysis it started is on screen and the loop is idle again.
    double press(const std::string& button) {
        const std::int64_t before = screen().analyses;
        Clock::time_point start{};
        bool pressed = false;
        tk::Timer t = tk.after(0, [&] {
            start = Clock::now();
            tk.call({button, "invoke"});
            pressed = true;
        });
        while (!pressed || screen().analyses == before || screen().busy)
            Tcl_DoOneEvent(TCL_ALL_EVENTS);
        until_idle();
        return ms(Clock::now() - start);
    }

    // Whether the last analysis has results; when not, says why on standard error.
    bool analysed() {
        if (dialogs->shown.empty() && screen().result) return true;
        std::fprintf(stderr, "analiza nie powiodła się: %s\n",
                     dialogs->shown.empty() ? screen().empty_text.get().c_str()
                                            : dialogs->shown.back().text.c_str());
        return false;
    }

    // Memory kept for reuse as the window keeps it, before anything is allocated.
    static const char* keeping_freed_memory(const char* argv0) {
        app::keep_freed_memory_for_reuse();
        return argv0;
    }

    tk::Interp tk;
    std::shared_ptr<tk::RecordingDialogs> dialogs = std::make_shared<tk::RecordingDialogs>();
    std::unique_ptr<app::MeridoraApp> application;
};

// PACKAGE.gpkg [GROUP], the arguments of the benchmarks that drive this window (the
// group lokalowe by default); nothing, after a usage line, when the package is missing.
inline std::optional<std::pair<std::string, std::string>> package_and_group(int argc, char** argv,
                                                                            const char* program) {
    if (argc < 2) {
        std::fprintf(stderr, "użycie: %s PLIK.gpkg [GRUPA]\n", program);
        return std::nullopt;
    }
    return std::make_pair(std::string(argv[1]), std::string(argc > 2 ? argv[2] : "lokalowe"));
}

}  // namespace meridora::bench
