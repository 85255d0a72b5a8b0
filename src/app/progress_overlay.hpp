#pragma once
// The modal busy window shown while a worker thread runs a long action.

#include "app/tk/tk.hpp"
#include "core/progress.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace meridora::app {

class ProgressOverlay {
public:
    ProgressOverlay(tk::Interp& tk, const std::string& parent, const std::string& title,
                    const std::string& message);
    ~ProgressOverlay();
    ProgressOverlay(const ProgressOverlay&) = delete;
    ProgressOverlay& operator=(const ProgressOverlay&) = delete;

    void _animate();
    void close();
    // Says which stage runs and, with a known total, how far it is (the bar then
    // fills instead of running back and forth).
    void set_progress(const std::string& stage, std::int64_t done, std::int64_t total);

    std::string parent;
    double angle = 0.0;
    std::string window;
    std::string canvas;
    std::string progress;
    std::string stage_label;  // made by the first progress report

private:
    friend ProgressFn overlay_progress(const tk::Poster&, const std::shared_ptr<ProgressOverlay>&, bool);
    tk::Interp& tk_;
    tk::Command ignore_close_;
    tk::Timer timer_;
};

// At the end of a background job: closes its overlay (when the window still
// has it) and forgets it in `slot` when that still holds this one.
void close_overlay(const std::shared_ptr<ProgressOverlay>& overlay, std::shared_ptr<ProgressOverlay>& slot);


// The progress callback to give a worker: its reports show in `overlay` while
// that is open. With `stage_counts` the stage text already says how far the
// work is ("Sprawdzono 3 z 10 plików") and is shown as it is; the bar still fills.
ProgressFn overlay_progress(const tk::Poster& poster, const std::shared_ptr<ProgressOverlay>& overlay,
                           bool stage_counts = false);

}  // namespace meridora::app
