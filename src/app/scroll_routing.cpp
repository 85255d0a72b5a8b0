// Wheel and touchpad routing: regions of widgets that scroll one canvas, platform
// deltas turned into steps, and the application-wide fallback.

#include "app/meridora_app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace meridora::app {

namespace {

// Compares exact Tk class names, so the classic scrollbar and the ttk one are both listed. A match
// keeps only that widget unbound; route_wheel() still visits its children.
bool unbound_kind(const std::string& cls) {
    // Text boxes, lists, tree views and scrollbars keep their own wheel behaviour.
    return cls == "Text" || cls == "Listbox" || cls == "Treeview" || cls == "Scrollbar" ||
           cls == "TScrollbar";
}

// Scrolls `canvas` by whole steps. No step, or a canvas destroyed between the
// event and the scroll, leaves the event to Tk.
tk::Flow scroll_canvas(tk::Interp& tk_, const std::string& canvas, int steps) {
    if (steps == 0) return tk::Flow::proceed;
    try {
        // Positive steps move the view down and negative ones up, the sign the functions below
        // return.
        tk_.call({canvas, "yview", "scroll", steps, "units"});
    } catch (const tk::Error&) {
        return tk::Flow::proceed;
    }
    return tk::Flow::stop;
}

}  // namespace

// Makes every suitable widget under `root_widget` scroll `target_canvas`. Tk delivers an event to
// the widget under the pointer, so binding the root alone would miss its children. Widgets added
// later are not covered until this is called again for the same pair.
void MeridoraApp::route_wheel(const std::string& root_widget,
                                             const std::string& target_canvas) {
    // Regions with a destroyed root or canvas are dropped on each call, which keeps the list from
    // growing as screens are rebuilt.
    std::erase_if(_scroll_regions,
                  [this](const auto& pair) { return !tk_.exists(pair.first) || !tk_.exists(pair.second); });
    // A region's commands are only bound inside its root, so they go with it.
    std::erase_if(_scroll_commands, [this](const auto& entry) { return !tk_.exists(entry.first.first); });
    auto pair = std::make_pair(root_widget, target_canvas);
    if (std::find(_scroll_regions.begin(), _scroll_regions.end(), pair) == _scroll_regions.end())
        _scroll_regions.push_back(pair);

    // One set of commands per region: binding the region again (after its content
    // grew) reuses them instead of piling up new ones.
    auto& commands = _scroll_commands[pair];
    // The positions matter below: 0 records the current canvas, 1 handles the wheel and 2 the
    // touchpad.
    if (commands.empty()) {
        // Proceeds so that entering, focusing or clicking a widget still has its normal effect;
        // the handler only notes which canvas fallback scrolling should use.
        commands.push_back(tk_.event_command([this, target_canvas](const tk::Event&) {
            _current_scroll_canvas = target_canvas;
            return tk::Flow::proceed;
        }));
        // Within a region the event ends here even when no whole step was taken.
        commands.push_back(tk_.event_command([this, target_canvas](const tk::Event& e) {
            scroll_canvas(tk_, target_canvas, _mousewheel_units(e, target_canvas));
            return tk::Flow::stop;
        }));
        commands.push_back(tk_.event_command([this, target_canvas](const tk::Event& e) {
            scroll_canvas(tk_, target_canvas, _touchpad_scroll_units(e, target_canvas));
            return tk::Flow::stop;
        }));
    }
    std::string current_script = tk::Interp::event_script(commands[0]);
    std::string wheel_script = tk::Interp::event_script(commands[1]);
    std::string touch_script = tk::Interp::event_script(commands[2]);

    std::function<void(const std::string&)> walk = [&](const std::string& w) {
        try {
            if (!unbound_kind(tk_.call({"winfo", "class", w}))) {
                // The "+" appends to bindings the widget already has instead of replacing them.
                // Looking for the script first keeps a second walk from appending it again.
                for (const char* seq : {"<Enter>", "<FocusIn>", "<Button-1>"})
                    if (tk_.call({"bind", w, seq}).find(current_script) == std::string::npos)
                        tk_.call({"bind", w, seq, "+" + current_script});
                // Wheel scripts replace what was bound, so repeating the walk changes nothing.
                // Buttons 4 and 5 are how X11 reports the wheel.
                for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
                    tk_.call({"bind", w, seq, wheel_script});
                if (touchpad_supported) tk_.call({"bind", w, "<TouchpadScroll>", touch_script});
            }
        } catch (const tk::Error&) {
            // This widget stays unbound; its children are still walked.
        }
        std::vector<std::string> children;
        try {
            children = tk_.call_list({"winfo", "children", w});
        } catch (const tk::Error&) {
            return;
        }
        for (const auto& c : children)
            walk(c);
    };
    walk(root_widget);
}

int MeridoraApp::wheel_units(const tk::Event& event, const std::string& canvas) {
    long long d = event.delta;
    // A positive delta means up, hence the sign changes. Outside macOS 120 is one step: 120 gives
    // -1, -240 gives 2, and 60 divides to 0 but is raised to -1, so a nonzero delta always moves.
    // Without a delta the button number decides.
    if (d != 0) {
        int steps = 0;
        if (services_.platform == Platform::macos) {
            steps = _accumulate_scroll_units(canvas, -double(d));
        } else {
            steps = int(-d / 120);  // integer division truncates toward zero
        }
        if (steps == 0) steps = d > 0 ? -1 : 1;
        return steps;
    }
    if (event.button == 4) return -1;
    if (event.button == 5) return 1;
    return 0;
}

int MeridoraApp::_touchpad_scroll_units(const tk::Event& event, const std::string& canvas) {
    double y = 0.0;
    try {
        // The command returns the horizontal and vertical distance, and only the second is used.
        // If it fails or its result cannot be read, the vertical part is taken from the low 16
        // bits of the delta as a signed number, so 65535 becomes -1.
        auto pair = tk_.call_list({"tk::PreciseScrollDeltas", event.delta_text});
        if (pair.size() != 2) throw tk::Error("deltas");
        y = std::stod(pair[1]);
    } catch (const std::exception&) {
        y = double(std::int16_t(std::uint16_t(std::uint64_t(event.delta) & 0xFFFFu)));
    }
    if (y == 0.0) return 0;
    return _accumulate_scroll_units(canvas, -y);
}

// Carries fractions over between events, separately for each canvas, so slow movement still adds
// up. Three deltas of 0.4 return 0, 0 and 1 and leave about 0.2. Rounding is toward zero in both
// directions: -1.5 returns -1 and keeps -0.5. Without a canvas the fraction is dropped.
int MeridoraApp::_accumulate_scroll_units(const std::string& canvas, double delta_value) {
    if (canvas.empty()) return int(std::trunc(delta_value));
    double total = _scroll_remainders[canvas] + delta_value;
    double steps = total > 0 ? std::floor(total) : std::ceil(total);
    _scroll_remainders[canvas] = total - steps;
    return int(steps);
}

std::string MeridoraApp::_scroll_canvas_for_widget(const std::string& widget) {
    // Climbs from the widget to its ancestors, so the innermost region wins. For the same root the
    // region added last is tried first. The parent of the main window is an empty string, which
    // ends the loop.
    std::string w = widget;
    while (!w.empty()) {
        for (auto it = _scroll_regions.rbegin(); it != _scroll_regions.rend(); ++it) {
            if (it->first == w && tk_.exists(it->second)) return it->second;
        }
        try {
            w = tk_.call({"winfo", "parent", w});
        } catch (const tk::Error&) {
            return "";
        }
    }
    return "";
}

std::string MeridoraApp::_active_scroll_canvas(const std::string& widget) {
    auto shown = [this](const std::string& w) {
        try {
            return tk_.exists(w) && tk_.call_bool({"winfo", "viewable", w});
        } catch (const tk::Error&) {
            return false;
        }
    };
    // The last canvas entered or clicked comes first, but only while it is visible, because it may
    // belong to a hidden or destroyed page. Next comes the region around the widget, then the
    // first visible screen in the array's order.
    if (!_current_scroll_canvas.empty() && shown(_current_scroll_canvas)) return _current_scroll_canvas;
    if (!widget.empty()) {
        std::string c = _scroll_canvas_for_widget(widget);
        if (!c.empty()) return c;
    }
    const std::string none;
    // The entries are pointers, so no strings are copied and `none` must live as long as the
    // array. A screen that has not been built points to `none` and is skipped.
    const std::pair<const std::string*, const std::string*> screens[] = {
        {&analysis_frame, analysis_screen ? &analysis_screen->canvas : &none},
        {&find_frame, find_screen ? &find_screen->canvas : &none},
        {&xlsx_frame, xlsx_screen ? &xlsx_screen->canvas : &none},
                                                                         {&tool_frame, tool_screen ? &tool_screen->canvas : &none},
                                                                         {&home_frame, home_screen ? &home_screen->canvas : &none}};
    for (const auto& [frame, canvas] : screens)
        if (!canvas->empty() && shown(*frame)) return *canvas;
    return "";
}

namespace {

// A wheel over a scrollbar belongs to that scrollbar (either class): the page
// behind it must not move as well.
bool over_scrollbar(tk::Interp& tk, const std::string& widget) {
    try {
        std::string cls = tk.call({"winfo", "class", widget});
        return cls == "Scrollbar" || cls == "TScrollbar";
    } catch (const tk::Error&) {
        return false;
    }
}

}  // namespace

// The scrollbar test must come first, since the canvas lookup would find the page around the
// scrollbar and move it too. With no canvas found the event is left to Tk.
tk::Flow MeridoraApp::_dispatch_global_mousewheel(const tk::Event& event) {
    if (over_scrollbar(tk_, event.widget)) return tk::Flow::proceed;
    std::string canvas = _active_scroll_canvas(event.widget);
    if (canvas.empty()) return tk::Flow::proceed;
    return scroll_canvas(tk_, canvas, _mousewheel_units(event, canvas));
}

tk::Flow MeridoraApp::_dispatch_global_touchpad_scroll(const tk::Event& event) {
    if (over_scrollbar(tk_, event.widget)) return tk::Flow::proceed;
    std::string canvas = _active_scroll_canvas(event.widget);
    if (canvas.empty()) return tk::Flow::proceed;
    return scroll_canvas(tk_, canvas, _touchpad_scroll_units(event, canvas));
}

// Checks visibility before the steps are computed, so an event for a hidden page neither scrolls
// it nor changes its stored scroll fraction. `precise` selects the touchpad reading of the event.
tk::Flow MeridoraApp::_scroll_bound_canvas(const std::string& frame, const std::string& canvas,
                                           const tk::Event& event, bool precise) {
    try {
        if (!tk_.call_bool({"winfo", "viewable", frame})) return tk::Flow::proceed;
    } catch (const tk::Error&) {
        return tk::Flow::proceed;
    }
    return scroll_canvas(tk_, canvas,
                         precise ? _touchpad_scroll_units(event, canvas) : _mousewheel_units(event, canvas));
}

}  // namespace meridora::app
