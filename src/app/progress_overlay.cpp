/*
 * Shows a progress window that holds the input grab while work runs, with a turning arc, a
 * progress bar and a stage text. The constructor builds and centres the window, takes the grab and
 * starts _animate(), which reschedules itself until the window is gone or close() cancels its
 * timer. Reports from a worker go through the callback made by overlay_progress(), whose relay
 * ends in set_progress(). Closing can come from close_overlay() or the destructor, in either
 * order.
 */
#include "app/progress_overlay.hpp"

#include "app/background.hpp"

#include "reports/palette.hpp"

#include <algorithm>
#include <cmath>

namespace meridora::app {

using namespace style;
using tk::Obj;

ProgressOverlay::ProgressOverlay(tk::Interp& tk, const std::string& parent_window, const std::string& title,
                                 const std::string& message)
    : parent(parent_window), tk_(tk) {
    angle = 0.0;
    window = tk_.child_path(parent == "." ? "." : parent);
    tk_.call({"toplevel", window, "-background", SURFACE});
    tk_.call({"wm", "title", window, title});
    tk_.call({"wm", "transient", window, parent});
    tk_.call({"wm", "resizable", window, 0, 0});
    // The empty handler replaces Tk's default of destroying the window, so the close button does
    // nothing while work runs. close() destroys the window directly and is not affected.
    ignore_close_ = tk_.command([] {});
    tk_.call({"wm", "protocol", window, "WM_DELETE_WINDOW", ignore_close_.name()});

    std::string body = tk_.widget("frame", window, {"-background", SURFACE, "-padx", 32, "-pady", 28});
    tk_.call({"pack", body, "-fill", "both", "-expand", 1});
    canvas =
        tk_.widget("canvas", body,
                   {"-width", 72, "-height", 72, "-background", SURFACE, "-highlightthickness", 0, "-bd", 0});
    tk_.call({"pack", canvas});
    std::string title_lbl = tk_.widget("label", body,
                                       {"-text", title, "-font", tk::font(UI_FONT_FAMILY, 14, true),
                                        "-foreground", PRIMARY, "-background", SURFACE});
    tk_.call({"pack", title_lbl, "-pady", Obj::list({16, 6})});
    std::string msg_lbl =
        tk_.widget("label", body,
                   {"-text", message, "-font", tk::font(UI_FONT_FAMILY, 9), "-foreground", TEXT_2,
                    "-background", SURFACE, "-wraplength", 300, "-justify", "center"});
    tk_.call({"pack", msg_lbl, "-pady", Obj::list({0, 18})});
    // The style only affects looks, so an error here must not keep the overlay from opening.
    try {
        tk_.call({"ttk::style", "configure", "Brand.Horizontal.TProgressbar", "-troughcolor", SURFACE_2,
                  "-background", PRIMARY, "-bordercolor", SURFACE_2, "-lightcolor", PRIMARY, "-darkcolor",
                  PRIMARY, "-thickness", 6});
    } catch (const tk::Error&) {
    }
    progress =
        tk_.widget("ttk::progressbar", body,
                   {"-mode", "indeterminate", "-length", 300, "-style", "Brand.Horizontal.TProgressbar"});
    tk_.call({"pack", progress});
    tk_.call({progress, "start", 14});

    // Centre on the parent without resizing; offsets never go negative.
    tk_.update_idletasks();
    int ow = tk_.call_int({"winfo", "reqwidth", window});
    int oh = tk_.call_int({"winfo", "reqheight", window});
    int px = tk_.call_int({"winfo", "rootx", parent});
    int py = tk_.call_int({"winfo", "rooty", parent});
    int pw = tk_.call_int({"winfo", "width", parent});
    int ph = tk_.call_int({"winfo", "height", parent});
    // For a parent at x 100 and 1000 wide, an overlay 400 wide lands at 100 + 300 = 400. With a
    // parent only 300 wide the offset would be -50, so it becomes 0 and the left edges line up.
    int x = px + std::max((pw - ow) / 2, 0);
    int y = py + std::max((ph - oh) / 2, 0);
    tk_.call({"wm", "geometry", window, "+" + std::to_string(x) + "+" + std::to_string(y)});

    // The grab needs a viewable window.
    try {
        tk_.update_idletasks();
        tk_.call({"grab", "set", window});
    } catch (const tk::Error&) {
        try {
            // Waiting for visibility runs the event loop, and the window may be destroyed
            // meanwhile, hence the new existence check. If this attempt fails too, the overlay
            // stays open without a grab.
            tk_.call({"tkwait", "visibility", window});
            if (tk_.exists(window)) tk_.call({"grab", "set", window});
        } catch (const tk::Error&) {
        }
    }
    _animate();
}

// The timer callback holds a raw this, so it has to be cancelled before the object goes away.
ProgressOverlay::~ProgressOverlay() {
    close();
}

void ProgressOverlay::_animate() {
    if (!tk_.exists(window)) return;
    tk_.call({canvas, "delete", "all"});
    tk_.call({canvas, "create", "oval", 8, 8, 64, 64, "-outline", PRIMARY_50, "-width", 4});
    tk_.call({canvas, "create", "arc", 8, 8, 64, 64, "-start", angle, "-extent", 120.0, "-style", "arc",
              "-outline", PRIMARY, "-width", 4});
    tk_.call({canvas, "create", "oval", 31, 31, 41, 41, "-fill", PRIMARY, "-outline", PRIMARY});
    // Tk measures arc angles counter-clockwise, so subtracting turns the arc clockwise. From 0 the
    // next angle is -14, which wraps to 346; at 50 ms a step, a full turn takes about 1.3 seconds.
    angle = std::fmod(angle - 14.0, 360.0);
    if (angle < 0) angle += 360.0;
    timer_ = tk_.after(50, [this] { _animate(); });
}

// The slot is cleared only if it still holds this overlay, so a job that ends late does not drop a
// newer one.
void close_overlay(const std::shared_ptr<ProgressOverlay>& overlay, std::shared_ptr<ProgressOverlay>& slot) {
    if (overlay) overlay->close();
    if (slot == overlay) slot.reset();
}

// The timer goes first so that no frame is drawn during teardown. Separate try blocks let the
// window be destroyed even if stopping the bar fails, and the existence checks let the method be
// called again.
void ProgressOverlay::close() {
    timer_.cancel();
    try {
        if (tk_.exists(progress)) tk_.call({progress, "stop"});
    } catch (const tk::Error&) {
    }
    try {
        if (tk_.exists(window)) {
            tk_.call({"grab", "release", window});
            tk_.call({"destroy", window});
        }
    } catch (const tk::Error&) {
    }
}

}  // namespace meridora::app

namespace meridora::app {

void ProgressOverlay::set_progress(const std::string& stage, std::int64_t done, std::int64_t total) {
    if (!tk_.exists(window)) return;
    std::string text = stage;
    if (total > 0) {
        // Clamping keeps the figure within 0 to 100: 3 of 8 shows 37%, rounded down, and 7 of 5
        // shows 100%.
        int percent = int(std::clamp<std::int64_t>(done, 0, total) * 100 / total);
        text += " (" + std::to_string(std::min(done, total)) + " z " + std::to_string(total) + ", " +
                std::to_string(percent) + "%)";
    }
    // The label is made on the first report, so an overlay without reports has no empty line. Its
    // parent is asked from the bar because the body path is not kept.
    if (stage_label.empty()) {
        stage_label = tk_.widget("label", tk_.call({"winfo", "parent", progress}),
                                 {"-font", tk::font(UI_FONT_FAMILY, 8), "-foreground", TEXT_3, "-background",
                                  SURFACE, "-wraplength", 300, "-justify", "center"});
        tk_.call({"pack", stage_label, "-pady", Obj::list({10, 0})});
    }
    tk_.call({stage_label, "configure", "-text", text});
    if (total > 0) {
        // Checking the mode first limits the stop and reconfigure to the moment of switching.
        if (tk_.call({progress, "cget", "-mode"}) != "determinate") {
            tk_.call({progress, "stop"});
            tk_.call({progress, "configure", "-mode", "determinate", "-maximum", 100});
        }
        tk_.call({progress, "configure", "-value", double(std::clamp<std::int64_t>(done, 0, total)) * 100.0 /
                                                        double(total)});
    } else if (tk_.call({progress, "cget", "-mode"}) != "indeterminate") {
        // The switch to determinate mode stopped the bar's movement, so it must be started again
        // here.
        tk_.call({progress, "configure", "-mode", "indeterminate", "-value", 0});
        tk_.call({progress, "start", 14});
    }
}

ProgressFn overlay_progress(const tk::Poster& poster, const std::shared_ptr<ProgressOverlay>& overlay,
                           bool stage_counts) {
    // A weak handle: the overlay lives and dies on the event loop, whatever the worker does.
    std::weak_ptr<ProgressOverlay> weak = overlay;
    auto relay = ProgressRelay::create(
        poster, [weak, stage_counts](const std::string& stage, std::int64_t done, std::int64_t total) {
            auto o = weak.lock();
            if (!o) return;
            o->set_progress(stage, done, total);
            // With stage_counts set, the plain stage text replaces the one with the added counts
            // and percentage, while the bar still follows the numbers.
            if (stage_counts && !o->stage_label.empty() && o->tk_.exists(o->stage_label))
                o->tk_.call({o->stage_label, "configure", "-text", stage});
        });
    return relay->callback();
}

}  // namespace meridora::app
