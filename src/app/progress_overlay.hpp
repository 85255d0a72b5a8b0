#pragma once
// The modal busy window shown while a worker thread runs a long action.

#include "app/tk/tk.hpp"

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

    std::string parent;
    double angle = 0.0;
    std::string window;
    std::string canvas;
    std::string progress;

private:
    tk::Interp& tk_;
    tk::Command ignore_close_;
    tk::Timer timer_;
};

}  // namespace meridora::app
