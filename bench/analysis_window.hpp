#pragma once
// The window as the analysis benchmarks drive it: 1480 × 1080, the package as
// the working file, the market analysis screen shown with a group chosen and
// the months from 2000-01, dialogs recorded instead of shown.

#include "app/background.hpp"
#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"
#include "core/groups.hpp"
#include "window_loop.hpp"

#include <memory>
#include <string>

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

    // Memory kept for reuse as the window keeps it, before anything is allocated.
    static const char* keeping_freed_memory(const char* argv0) {
        app::keep_freed_memory_for_reuse();
        return argv0;
    }

    tk::Interp tk;
    std::shared_ptr<tk::RecordingDialogs> dialogs = std::make_shared<tk::RecordingDialogs>();
    std::unique_ptr<app::MeridoraApp> application;
};

}  // namespace meridora::bench
