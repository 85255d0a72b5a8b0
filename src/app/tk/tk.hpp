#pragma once
// A thin binding of the Tcl/Tk C API. Every call is an argument vector, so data
// (paths, file names, typed text) is never parsed as Tcl; bind scripts hold only
// our own command names and % codes.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

typedef union _XEvent XEvent;

namespace meridora::tk {

// A Tcl or Tk error; the text is the interpreter's result.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Tk could not start because no display can be opened.
class NoDisplay : public Error {
public:
    using Error::Error;
};

// One reference-counted Tcl value.
class Obj {
public:
    Obj(const char* text);
    Obj(std::string_view text);
    Obj(const std::string& text);
    Obj(int value);
    Obj(long value);
    Obj(long long value);
    Obj(double value);
    // A Tcl list of the given elements.
    static Obj list(const std::vector<Obj>& items);
    static Obj list(std::initializer_list<Obj> items);
    static Obj adopt(Tcl_Obj* obj);

    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    Tcl_Obj* get() const { return obj_; }
    std::string text() const;

private:
    Obj() = default;
    Tcl_Obj* obj_ = nullptr;
};

using Args = std::vector<Obj>;

// The % fields of a bound event, taken from "%W %D %b %K %X %Y %x %y".
struct Event {
    std::string widget;
    std::string delta_text;  // "??" where the event has no delta
    long long delta = 0;     // 0 where the event has none
    int button = 0;          // 0 where the event has none
    std::string keysym;
    int x_root = 0, y_root = 0;
    int x = 0, y = 0;
};

// The answer of an event handler: stop (Tcl "break") or let the next binding run.
enum class Flow { proceed, stop };

class Interp;

// A Tcl command owned by C++; deleted with this handle.
class Command {
public:
    Command() = default;
    Command(Command&& other) noexcept;
    Command& operator=(Command&& other) noexcept;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    ~Command();
    const std::string& name() const { return name_; }

private:
    friend class Interp;
    Tcl_Interp* interp_ = nullptr;
    std::weak_ptr<int> alive_;
    std::string name_;
};

// A one-shot timer on the event loop; cancelled when the handle goes.
class Timer {
public:
    Timer() = default;
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();
    void cancel();
    bool pending() const;

    struct State;

private:
    friend class Interp;
    std::shared_ptr<State> state_;
};

// Hands work from any thread to the event-loop thread (a callback scheduled with zero
// delay). Copyable; the callback is dropped once the guard it was made with is gone.
class Poster {
public:
    void post(std::function<void()> fn) const;

private:
    friend class Interp;
    const void* thread_ = nullptr;
    Tcl_Interp* interp_ = nullptr;
    std::weak_ptr<void> guard_;
    std::weak_ptr<int> alive_;
};

class Interp {
public:
    // Creates an interpreter with Tk loaded; throws NoDisplay without a display.
    explicit Interp(const char* argv0 = nullptr);
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Tcl_Interp* raw() const { return interp_; }
    // Expires when the interpreter is deleted; handles check it before touching Tcl.
    std::weak_ptr<int> alive_token() const { return alive_; }

    // Runs one Tcl command given as words; returns its result text.
    std::string call(const Args& words);
    Obj call_obj(const Args& words);
    std::vector<std::string> call_list(const Args& words);
    int call_int(const Args& words);
    bool call_bool(const Args& words);

    // Registers a C++ callable as a uniquely named Tcl command.
    Command command(std::function<void()> fn);
    Command command(std::function<std::string(const std::vector<std::string>&)> fn);
    // A command for event bindings; `event_script` gives the script to bind.
    Command event_command(std::function<Flow(const Event&)> fn);
    static std::string event_script(const Command& cmd);

    // Binds a handler to a tag (widget path, class or "all"). With `add` the handler
    // runs after what is already bound. A handler bound to a widget is deleted with
    // that widget; one bound to a class or "all" lives as long as this Interp.
    void bind(const std::string& tag, const std::string& sequence, std::function<Flow(const Event&)> fn,
              bool add = false);
    // A plain action as a command that lives as long as this Interp (menus, window
    // protocols); returns the command name for -command options.
    std::string action(std::function<void()> fn);
    // The same, owned by an existing widget: deleted when the widget is destroyed.
    std::string action(const std::string& owner, std::function<void()> fn);
    // Hands a command to an existing widget, which deletes it when it is destroyed.
    void own(const std::string& widget, Command cmd);

    // Timers and hand-off.
    Timer after(int ms, std::function<void()> fn);
    Poster poster(std::weak_ptr<void> guard) const;

    // A fresh child path of `parent` ("." children are ".wN").
    std::string child_path(const std::string& parent);
    // Creates a widget of `cls` under `parent` with options; returns its path.
    std::string widget(const std::string& cls, const std::string& parent, const Args& options = {});

    bool exists(const std::string& widget);
    bool mapped(const std::string& widget);

    // Event loop.
    bool do_one_event(bool wait);
    void update();
    void update_idletasks();
    // Processes events until `cond` holds or `max_rounds` waits have passed
    // (each wait ends after at most `slice_ms`). Returns whether `cond` holds.
    bool pump_until(const std::function<bool()>& cond, int max_rounds = 2000, int slice_ms = 5);
    // Runs the loop until no main window is left.
    void main_loop();

    // Global Tcl variables.
    std::string get_var(const std::string& name);
    void set_var(const std::string& name, const Obj& value);

private:
    Tcl_Interp* interp_ = nullptr;
    unsigned long next_id_ = 0;
    std::vector<Command> owned_;
    struct WidgetOwner;
    std::unordered_map<std::string, WidgetOwner*> widget_owners_;
    std::shared_ptr<int> alive_;
    bool input_methods_waiting_ = false;
    void defer_input_methods();
    static int on_first_keyboard_event(void* client_data, XEvent* event);
};

// A global Tcl variable that widgets bind to by name, with an optional write watcher.
class Var {
public:
    Var(Interp& interp, const std::string& name, const std::string& initial = "");
    ~Var();
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    const std::string& name() const { return name_; }
    std::string get() const;
    void set(const std::string& value);
    int get_int() const;
    void set_int(int value);
    // Runs `fn` after every write of the variable (from C++ or Tcl).
    void on_write(std::function<void()> fn);

private:
    static char* trace_proc(void* client_data, Tcl_Interp*, const char*, const char*, int flags);
    Interp& interp_;
    std::weak_ptr<int> alive_;
    std::string name_;
    std::vector<std::function<void()>> watchers_;
    bool traced_ = false;
};

// A font description as a Tcl list: family, size and optionally "bold".
Obj font(const std::string& family, int size, bool bold = false);

}  // namespace meridora::tk
