/*
 * Wraps a Tcl interpreter with Tk in C++ objects that own what they register: values, commands,
 * timers, variable traces and calls posted from other threads. A call passes ready-made words to
 * Tcl and turns a failure into an exception; in the other direction, C entry points run the stored
 * C++ callables and turn their exceptions into Tcl errors or printed text. Commands live either as
 * long as a widget or as long as the interpreter. Handles that may outlive the interpreter hold a
 * weak token, which expires just before the interpreter is deleted. Interpreter calls belong on
 * the thread that created it; other threads go through a Poster.
 */
#include "app/tk/tk.hpp"

#include "app/tk/compose_cache.hpp"
#include "core/folders.hpp"
#include "core/platform.hpp"

#include <tcl.h>
#include <tk.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <utility>

namespace meridora::tk {

// ---- Obj -------------------------------------------------------------------------

namespace {
// A new Tcl object starts with a count of zero and belongs to nobody; this first reference makes
// the Obj an owner, and the destructor gives it back.
Tcl_Obj* retain(Tcl_Obj* o) {
    Tcl_IncrRefCount(o);
    return o;
}
}  // namespace

Obj::Obj(const char* text) : obj_(retain(Tcl_NewStringObj(text, -1))) {}
// The length is passed along because a string_view need not end in a zero byte.
Obj::Obj(std::string_view text) : obj_(retain(Tcl_NewStringObj(text.data(), int(text.size())))) {}
Obj::Obj(const std::string& text) : obj_(retain(Tcl_NewStringObj(text.data(), int(text.size())))) {}
Obj::Obj(int value) : obj_(retain(Tcl_NewIntObj(value))) {}
Obj::Obj(long value) : obj_(retain(Tcl_NewWideIntObj(value))) {}
Obj::Obj(long long value) : obj_(retain(Tcl_NewWideIntObj(value))) {}
Obj::Obj(double value) : obj_(retain(Tcl_NewDoubleObj(value))) {}

Obj Obj::list(const std::vector<Obj>& items) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(items.size());
    for (const auto& i : items)
        raw.push_back(i.get());
    Obj o;
    // Tcl's list takes its own reference to each element, so the items may go away afterwards.
    o.obj_ = retain(Tcl_NewListObj(int(raw.size()), raw.data()));
    return o;
}

Obj Obj::list(std::initializer_list<Obj> items) {
    return list(std::vector<Obj>(items));
}

// Adds a reference instead of taking one over, so the interpreter can drop or replace its result
// while this Obj still holds the value.
Obj Obj::adopt(Tcl_Obj* obj) {
    Obj o;
    o.obj_ = retain(obj);
    return o;
}

Obj::Obj(const Obj& other) : obj_(other.obj_) {
    if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
// The parameter is already a copy or a moved value, so one swap serves both kinds of assignment,
// and the old value is released when the parameter dies. Assigning an Obj to itself works too.
Obj& Obj::operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}
Obj::~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
}

// Needs an Obj that holds a value; a moved-from one holds null. The bytes belong to the Tcl
// object, so they are copied out.
std::string Obj::text() const {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj_, &len);
    return std::string(s, std::size_t(len));
}

// A list rather than joined text keeps a family name with spaces as one element: "My Font", 10 and
// bold give {My Font} 10 bold. Tk reads a positive size as points and a negative one as pixels.
Obj font(const std::string& family, int size, bool bold) {
    if (bold) return Obj::list({family, size, "bold"});
    return Obj::list({family, size});
}

// ---- Command ---------------------------------------------------------------------

Command::Command(Command&& other) noexcept
    : interp_(std::exchange(other.interp_, nullptr)),
      alive_(std::move(other.alive_)),
      name_(std::move(other.name_)) {}

Command& Command::operator=(Command&& other) noexcept {
    if (this != &other) {
        // The old command moves into a local that deletes it at the end of this block, when the
        // new fields are already in place.
        Command gone(std::move(*this));
        interp_ = std::exchange(other.interp_, nullptr);
        alive_ = std::move(other.alive_);
        name_ = std::move(other.name_);
    }
    return *this;
}

Command::~Command() {
    // Once the interpreter is gone its commands went with it and the pointer dangles, so the token
    // is checked first. A moved-from Command has a null interpreter and does nothing.
    if (interp_ && !alive_.expired()) Tcl_DeleteCommand(interp_, name_.c_str());
}

// ---- Timer -----------------------------------------------------------------------

struct Timer::State {
    Tcl_TimerToken token = nullptr;
    std::function<void()> fn;
    // True from scheduling until the callback starts or the timer is cancelled; the token is worth
    // deleting only in that time.
    bool pending = false;
    std::weak_ptr<int> alive;
};

Timer::Timer(Timer&& other) noexcept : state_(std::move(other.state_)) {}
Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // The old handler must go before its State does, since Tcl holds a bare pointer to it.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}
Timer::~Timer() {
    cancel();
}

void Timer::cancel() {
    // Timers belong to the thread, not the interpreter, so they are removed even after it is gone.
    if (state_ && state_->pending) Tcl_DeleteTimerHandler(state_->token);
    if (state_) state_->pending = false;
    state_.reset();
}

bool Timer::pending() const {
    return state_ && state_->pending;
}

// ---- Poster ----------------------------------------------------------------------

namespace {

// Tcl sees only the header, which must therefore stay the first member. It frees the block as raw
// memory without running destructors, so the C++ objects hang off plain pointers that posted_proc
// deletes.
struct PostedEvent {
    Tcl_Event header;
    std::function<void()>* fn;
    std::weak_ptr<void>* guard;
    std::weak_ptr<int>* alive;
    Tcl_Interp* interp;
};

void report_background(Tcl_Interp* interp, const std::string& message) {
    // The message travels as the interpreter's result. Tcl then hands it to the background error
    // handler, which the Interp constructor sets to print on standard error.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    Tcl_BackgroundException(interp, TCL_ERROR);
}

int posted_proc(Tcl_Event* ev, int flags) {
    // Returning 0 leaves the event in the queue for a later pass. This must come before the
    // pointers are taken over below, or the event would run later with its callable already freed.
    if (!(flags & TCL_TIMER_EVENTS)) return 0;
    auto* pe = reinterpret_cast<PostedEvent*>(ev);
    std::unique_ptr<std::function<void()>> fn(pe->fn);
    std::unique_ptr<std::weak_ptr<void>> guard(pe->guard);
    std::unique_ptr<std::weak_ptr<int>> alive(pe->alive);
    // The strong reference is held to the end of the function, so the guarded object cannot vanish
    // in the middle of the call. If it is already gone, the event is dropped quietly.
    auto keep = guard->lock();
    if (keep && !alive->expired()) {
        try {
            (*fn)();
        } catch (const std::exception& e) {
            report_background(pe->interp, e.what());
        }
    }
    // Tells Tcl that the event is done and its block can be freed.
    return 1;
}

}  // namespace

void Poster::post(std::function<void()> fn) const {
    // Tcl releases a handled event with ckfree, so the block has to come from ckalloc.
    auto* pe = reinterpret_cast<PostedEvent*>(ckalloc(sizeof(PostedEvent)));
    pe->header.proc = posted_proc;
    pe->header.nextPtr = nullptr;
    pe->fn = new std::function<void()>(std::move(fn));
    pe->guard = new std::weak_ptr<void>(guard_);
    pe->alive = new std::weak_ptr<int>(alive_);
    pe->interp = interp_;
    auto thread = static_cast<Tcl_ThreadId>(const_cast<void*>(thread_));
    // The event must be complete by now, as the other thread may run it at once. The alert that
    // follows wakes that thread if it is asleep waiting for events.
    Tcl_ThreadQueueEvent(thread, &pe->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(thread);
}

// ---- Interp ----------------------------------------------------------------------

namespace {

// Has to be read before the next Tcl call replaces the result, and before the interpreter is
// deleted.
std::string result_text(Tcl_Interp* interp) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &len);
    return std::string(s, std::size_t(len));
}

// The callable is shared so that a command deleted while it runs (a button that
// rebuilds the panel it sits in) finishes its call on a live object.
struct CommandData {
    std::shared_ptr<std::function<std::string(const std::vector<std::string>&)>> fn;
};

int command_proc(void* client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto fn = static_cast<CommandData*>(client_data)->fn;
    std::vector<std::string> args;
    args.reserve(std::size_t(objc > 0 ? objc - 1 : 0));
    // objv[0] is the command's own name, so three words give two arguments.
    for (int i = 1; i < objc; ++i) {
        int len = 0;
        const char* s = Tcl_GetStringFromObj(objv[i], &len);
        args.emplace_back(s, std::size_t(len));
    }
    try {
        std::string out = (*fn)(args);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), int(out.size())));
        return TCL_OK;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    }
}

void command_delete(void* client_data) {
    delete static_cast<CommandData*>(client_data);
}

struct EventData {
    std::shared_ptr<std::function<Flow(const Event&)>> fn;
};

long long wide_or_zero(Tcl_Obj* o) {
    Tcl_WideInt v = 0;
    if (Tcl_GetWideIntFromObj(nullptr, o, &v) != TCL_OK) return 0;
    return v;
}

int event_proc(void* client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto fn = static_cast<EventData*>(client_data)->fn;
    Event ev;
    auto str = [&](int i) { return i < objc ? std::string(Tcl_GetString(objv[i])) : std::string(); };
    auto num = [&](int i) { return i < objc ? wide_or_zero(objv[i]) : 0; };
    // The positions mirror the order in event_script, from %W at 1 to %y at 8; change both
    // together. Field 2 is kept both as text and as a number.
    ev.widget = str(1);
    ev.delta_text = str(2);
    ev.delta = num(2);
    ev.button = int(num(3));
    ev.keysym = str(4);
    ev.x_root = int(num(5));
    ev.y_root = int(num(6));
    ev.x = int(num(7));
    ev.y = int(num(8));
    try {
        Tcl_ResetResult(interp);
        // TCL_BREAK makes Tk skip the bindings of the widget's remaining tags for this event.
        return (*fn)(ev) == Flow::stop ? TCL_BREAK : TCL_OK;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    }
}

void event_delete(void* client_data) {
    delete static_cast<EventData*>(client_data);
}

std::once_flag find_executable_once;

void timer_proc(void* client_data) {
    auto* state = static_cast<Timer::State*>(client_data);
    state->pending = false;
    // Moving the callable into a local lets it outlive the State, which is not touched after this
    // line.
    auto fn = std::move(state->fn);  // the callback may drop the Timer that owns `state`
    fn();
}

}  // namespace

// The commands a widget owns; freed from the widget's DestroyNotify.
struct Interp::WidgetOwner {
    Interp* interp;
    std::string path;
    Tk_Window window;
    std::vector<Command> commands;

    static void on_event(void* client_data, XEvent* event) {
        // The mask also reports moves, resizes and mapping, which are ignored.
        if (event->type != DestroyNotify) return;
        auto* self = static_cast<WidgetOwner*>(client_data);
        Tk_DeleteEventHandler(self->window, StructureNotifyMask, &WidgetOwner::on_event, self);
        // The map entry goes before the owner, so the Interp destructor cannot meet a freed
        // pointer. Deleting the owner then removes the widget's commands from Tcl.
        self->interp->widget_owners_.erase(self->path);
        delete self;
    }
};

Interp::Interp(const char* argv0) {
    // Tcl wants this before the first interpreter exists, and it concerns the whole process, so
    // later Interps skip it.
    std::call_once(find_executable_once, [&] { Tcl_FindExecutable(argv0 ? argv0 : "meridora"); });
    interp_ = Tcl_CreateInterp();
#if defined(_WIN32)
    // The Windows zip keeps Tcl's and Tk's script libraries in lib/ beside the
    // program, where Tcl does not look by itself (Tk finds its own beside Tcl's).
    const std::filesystem::path tcl_library = platform::executable_dir() / "lib" / "tcl8.6";
    std::error_code ec;
    if (std::filesystem::is_regular_file(tcl_library / "init.tcl", ec))
        Tcl_SetVar2(interp_, "tcl_library", nullptr, path_text(tcl_library).c_str(), TCL_GLOBAL_ONLY);
#endif
    if (Tcl_Init(interp_) != TCL_OK) {
        // The message lives in the interpreter and is copied before the deletion. A constructor
        // that throws gets no destructor call, so the interpreter is deleted here by hand.
        std::string msg = result_text(interp_);
        Tcl_DeleteInterp(interp_);
        throw Error(msg);
    }
    // Tk names the application (and its window class) after argv0.
    Tcl_SetVar2Ex(interp_, "argv0", nullptr, Tcl_NewStringObj(argv0 ? argv0 : "meridora", -1),
                  TCL_GLOBAL_ONLY);
    int tk_status = TCL_OK;
    {
        ComposeCacheScope compose_cache;  // the display and its input method open here
        tk_status = Tk_Init(interp_);
    }
    if (tk_status != TCL_OK) {
        std::string msg = result_text(interp_);
        Tcl_DeleteInterp(interp_);
        // Tk has no separate code for a missing display, so its message text decides, as in
        // "couldn't connect to display".
        if (msg.find("display") != std::string::npos) throw NoDisplay(msg);
        throw Error(msg);
    }
    // Must exist before the first command is made: a Command copies this token, and with an empty
    // one it would never delete itself.
    alive_ = std::make_shared<int>(0);
    // An error that escapes a callback goes to standard error, not into a dialog.
    Command report = command([](const std::vector<std::string>& args) {
        std::cerr << (args.empty() ? std::string("błąd") : args[0]) << "\n";
        return std::string();
    });
    // Tcl calls the handler with the error message first and the return options second; only the
    // message is printed.
    call({"interp", "bgerror", "", report.name()});
    owned_.push_back(std::move(report));
    defer_input_methods();
}

namespace {
// Input methods were switched off for the display and no widget has had the keyboard since.
bool g_input_methods_deferred = false;
}  // namespace

// Tk gives every window an input context on its first event, one round trip to the X
// server each: some two hundred for the windows drawn at start. Only a widget that takes
// typed text needs one, so input methods stay off until a widget inside a window (not a
// window itself, which the window manager focuses at once) gets the focus or a key.
// The switch happens in a generic handler, which Tk runs before it looks for the event's
// input context: the widget taking the focus gets its context, focused, at once.
void Interp::defer_input_methods() {
    try {
        // The flag is global because Tk keeps this setting for the display, not the interpreter. A
        // second Interp on the same display finds input methods already off, but the flag still
        // tells it to install its own handler.
        if (call_bool({"tk", "useinputmethods"})) {
            call({"tk", "useinputmethods", 0});
            g_input_methods_deferred = true;
        }
    } catch (const Error&) {
        return;
    }
    if (!g_input_methods_deferred) return;
    Tk_CreateGenericHandler(&Interp::on_first_keyboard_event, this);
    input_methods_waiting_ = true;
}

int Interp::on_first_keyboard_event(void* client_data, XEvent* event) {
    if (event->type != FocusIn && event->type != KeyPress) return 0;
    Tk_Window target = Tk_IdToWindow(event->xany.display, event->xany.window);
    // A toplevel and its wrapper (which has no path name) take no text.
    if (!target || !Tk_PathName(target) || Tk_IsTopLevel(target)) return 0;
    auto* self = static_cast<Interp*>(client_data);
    // The handler has done its work and removes itself. If another Interp has already switched
    // input methods back on, the flag is clear and nothing more is needed.
    Tk_DeleteGenericHandler(&Interp::on_first_keyboard_event, client_data);
    self->input_methods_waiting_ = false;
    if (g_input_methods_deferred) {
        g_input_methods_deferred = false;
        try {
            self->call({"tk", "useinputmethods", 1});
        } catch (const Error&) {
        }
    }
    // Zero lets Tk go on handling the event; the keystroke or focus change is only watched, not
    // consumed.
    return 0;
}

Interp::~Interp() {
    if (!interp_) return;
    // The handler holds a pointer to this object, so it is removed before anything else is torn
    // down.
    if (input_methods_waiting_) Tk_DeleteGenericHandler(&Interp::on_first_keyboard_event, this);
    try {
        // The main window may already be gone, for instance when the user closed it.
        if (Tk_MainWindow(interp_)) call({"destroy", "."});
    } catch (const Error&) {
    }
    // Destroying "." freed every widget's commands; what is left has no window.
    for (auto& [path, owner] : widget_owners_)
        delete owner;
    widget_owners_.clear();
    // These commands delete themselves from Tcl, which they do only while the token is alive, so
    // the token is dropped afterwards. Command and Var objects held elsewhere then see it expired
    // and leave the interpreter alone.
    owned_.clear();
    alive_.reset();
    Tcl_DeleteInterp(interp_);
}

std::string Interp::call(const Args& words) {
    return call_obj(words).text();
}

// The words are not parsed again, so spaces, dollar signs or brackets in a file name reach the
// command unchanged. They are borrowed from the argument list, which holds them through the call.
// TCL_BREAK counts as success, and the result is kept with a reference of its own before another
// call can replace it.
Obj Interp::call_obj(const Args& words) {
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const auto& w : words)
        objv.push_back(w.get());
    int rc = Tcl_EvalObjv(interp_, int(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    if (rc != TCL_OK && rc != TCL_BREAK) throw Error(result_text(interp_));
    return Obj::adopt(Tcl_GetObjResult(interp_));
}

std::vector<std::string> Interp::call_list(const Args& words) {
    // The element pointers below point into this object, so it must stay alive until they are
    // copied.
    Obj res = call_obj(words);
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(interp_, res.get(), &n, &items) != TCL_OK) throw Error(result_text(interp_));
    std::vector<std::string> out;
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        out.emplace_back(Tcl_GetString(items[i]));
    return out;
}

int Interp::call_int(const Args& words) {
    Obj res = call_obj(words);
    int v = 0;
    if (Tcl_GetIntFromObj(interp_, res.get(), &v) != TCL_OK) throw Error(result_text(interp_));
    return v;
}

bool Interp::call_bool(const Args& words) {
    Obj res = call_obj(words);
    int v = 0;
    // Accepts Tcl's spellings of truth, such as 1, yes, on and true; other text throws.
    if (Tcl_GetBooleanFromObj(interp_, res.get(), &v) != TCL_OK) throw Error(result_text(interp_));
    return v != 0;
}

Command Interp::command(std::function<std::string(const std::vector<std::string>&)> fn) {
    Command c;
    c.interp_ = interp_;
    c.alive_ = alive_;
    // The counter is shared with event commands and widget paths and only goes up, so a name does
    // not come back. The leading :: puts the command in the global namespace, where calls are
    // evaluated.
    c.name_ = "::meridora_cmd" + std::to_string(++next_id_);
    Tcl_CreateObjCommand(interp_, c.name_.c_str(), command_proc,
                         new CommandData{std::make_shared<decltype(fn)>(std::move(fn))}, command_delete);
    // The caller must keep the Command: dropping it deletes the Tcl command, and scripts that name
    // it then fail.
    return c;
}

Command Interp::command(std::function<void()> fn) {
    return command([fn = std::move(fn)](const std::vector<std::string>&) {
        fn();
        return std::string();
    });
}

Command Interp::event_command(std::function<Flow(const Event&)> fn) {
    Command c;
    c.interp_ = interp_;
    c.alive_ = alive_;
    c.name_ = "::meridora_ev" + std::to_string(++next_id_);
    Tcl_CreateObjCommand(interp_, c.name_.c_str(), event_proc,
                         new EventData{std::make_shared<decltype(fn)>(std::move(fn))}, event_delete);
    return c;
}

std::string Interp::event_script(const Command& cmd) {
    return cmd.name() + " %W %D %b %K %X %Y %x %y";
}

void Interp::bind(const std::string& tag, const std::string& sequence, std::function<Flow(const Event&)> fn,
                  bool add) {
    Command c = event_command(std::move(fn));
    // The plus sign makes Tk append to the existing binding instead of replacing it.
    std::string script = (add ? "+" : "") + event_script(c);
    call({"bind", tag, sequence, script});  // throws before the command is kept
    // A tag that is the path of an existing window ties the command to that widget. Others, such
    // as "all" or a class name, have no window to follow, so their command stays until the Interp
    // goes.
    if (!tag.empty() && tag[0] == '.' && Tk_NameToWindow(interp_, tag.c_str(), Tk_MainWindow(interp_)))
        own(tag, std::move(c));
    else
        owned_.push_back(std::move(c));
    // The window lookup leaves an error message in the result when it finds nothing; it is cleared
    // so that nobody takes it for a failure.
    Tcl_ResetResult(interp_);
}

std::string Interp::action(std::function<void()> fn) {
    Command c = command(std::move(fn));
    std::string name = c.name();
    // Kept until the Interp goes, so this form suits callbacks that no single widget owns. The
    // form below frees its command with the widget.
    owned_.push_back(std::move(c));
    return name;
}

std::string Interp::action(const std::string& owner, std::function<void()> fn) {
    Command c = command(std::move(fn));
    std::string name = c.name();
    own(owner, std::move(c));
    return name;
}

// The first command for a widget creates its owner and destroy handler; later ones join the same
// list, so two callbacks on a button share one handler. The command is passed by value, so if the
// path names no window the throw also deletes it.
void Interp::own(const std::string& widget, Command cmd) {
    auto it = widget_owners_.find(widget);
    if (it == widget_owners_.end()) {
        Tk_Window main = Tk_MainWindow(interp_);
        Tk_Window win = main ? Tk_NameToWindow(interp_, widget.c_str(), main) : nullptr;
        if (!win) throw Error(result_text(interp_));
        auto* owner = new WidgetOwner{this, widget, win, {}};
        Tk_CreateEventHandler(win, StructureNotifyMask, &WidgetOwner::on_event, owner);
        it = widget_owners_.emplace(widget, owner).first;
    }
    it->second->commands.push_back(std::move(cmd));
}

Timer Interp::after(int ms, std::function<void()> fn) {
    Timer t;
    t.state_ = std::make_shared<Timer::State>();
    t.state_->fn = std::move(fn);
    t.state_->pending = true;
    t.state_->alive = alive_;
    // Tcl keeps a bare pointer to the State. It stays valid when the Timer is moved, because the
    // State is on the heap, and the destructor removes the handler first. Dropping the returned
    // Timer therefore cancels the callback.
    t.state_->token = Tcl_CreateTimerHandler(ms, timer_proc, t.state_.get());
    return t;
}

Poster Interp::poster(std::weak_ptr<void> guard) const {
    Poster p;
    // Records the calling thread as the one that will run posted callables, so this must be called
    // on the interpreter's thread. The Poster can then be handed to others.
    p.thread_ = Tcl_GetCurrentThread();
    p.interp_ = interp_;
    p.guard_ = std::move(guard);
    p.alive_ = alive_;
    return p;
}

std::string Interp::child_path(const std::string& parent) {
    std::string id = "w" + std::to_string(++next_id_);
    // The main window's path is just a dot, so joining it the usual way would double the dot: with
    // id w8, "." gives ".w8" and ".w7" gives ".w7.w8".
    return parent == "." ? "." + id : parent + "." + id;
}

std::string Interp::widget(const std::string& cls, const std::string& parent, const Args& options) {
    std::string path = child_path(parent);
    Args words{cls, path};
    words.insert(words.end(), options.begin(), options.end());
    call(words);
    return path;
}

bool Interp::exists(const std::string& widget) {
    if (widget.empty()) return false;
    return call_bool({"winfo", "exists", widget});
}

bool Interp::mapped(const std::string& widget) {
    if (!exists(widget)) return false;
    return call_bool({"winfo", "ismapped", widget});
}

bool Interp::do_one_event(bool wait) {
    return Tcl_DoOneEvent(TCL_ALL_EVENTS | (wait ? 0 : TCL_DONT_WAIT)) != 0;
}

void Interp::update() {
    call({"update"});
}
void Interp::update_idletasks() {
    call({"update", "idletasks"});
}

// Each round empties the queue, tests the condition and then sleeps until an event or the end of
// the slice. With nothing happening, 50 rounds of 20 ms last about a second; events end rounds
// early, so the total can be shorter. With zero rounds the queue is still emptied and the
// condition tested once.
bool Interp::pump_until(const std::function<bool()>& cond, int max_rounds, int slice_ms) {
    for (int round = 0; round < max_rounds; ++round) {
        while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
        }
        if (cond()) return true;
        // Wait for the next event, but never longer than one slice.
        Tcl_TimerToken t = Tcl_CreateTimerHandler(
            slice_ms, [](void*) {}, nullptr);
        // This call blocks, and the empty timer above guarantees an event to end it. Deleting that
        // timer afterwards does nothing if it has already fired.
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
        Tcl_DeleteTimerHandler(t);
    }
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    return cond();
}

void Interp::main_loop() {
    // Returns once no main window is left.
    Tk_MainLoop();
}

std::string Interp::get_var(const std::string& name) {
    Tcl_Obj* v = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!v) throw Error(result_text(interp_));
    return Obj::adopt(v).text();
}

void Interp::set_var(const std::string& name, const Obj& value) {
    if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
        throw Error(result_text(interp_));
}

// ---- Var -------------------------------------------------------------------------

Var::Var(Interp& interp, const std::string& name, const std::string& initial)
    : interp_(interp), alive_(interp.alive_token()), name_(name) {
    // Runs before a trace of this Var exists, so the starting value does not reach its watchers.
    // It replaces whatever the Tcl variable held before.
    interp_.set_var(name_, initial);
}

Var::~Var() {
    if (alive_.expired()) return;
    // Tcl finds the trace by the same flags, function and pointer as in on_write, so the two calls
    // must match. The Tcl variable itself stays.
    if (traced_)
        Tcl_UntraceVar2(interp_.raw(), name_.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, trace_proc,
                        this);
}

std::string Var::get() const {
    return interp_.get_var(name_);
}
void Var::set(const std::string& value) {
    interp_.set_var(name_, value);
}

// Unlike get, this does not throw: a missing variable or text that is no integer, such as a
// half-typed "12a", gives 0.
int Var::get_int() const {
    Tcl_Obj* v = Tcl_GetVar2Ex(interp_.raw(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
    int out = 0;
    if (!v || Tcl_GetIntFromObj(nullptr, v, &out) != TCL_OK) return 0;
    return out;
}

void Var::set_int(int value) {
    interp_.set_var(name_, value);
}

void Var::on_write(std::function<void()> fn) {
    watchers_.push_back(std::move(fn));
    // One Tcl trace serves the whole list of watchers, which run in the order they were added. The
    // trace holds this object's address.
    if (!traced_) {
        Tcl_TraceVar2(interp_.raw(), name_.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, trace_proc,
                      this);
        traced_ = true;
    }
}

// Tcl switches off a variable's traces while one runs, so a watcher may set the same variable
// without calling itself again. A failing watcher is printed and the next still runs; returning
// null lets the write stand.
char* Var::trace_proc(void* client_data, Tcl_Interp*, const char*, const char*, int) {
    auto* self = static_cast<Var*>(client_data);
    for (auto& w : self->watchers_) {
        try {
            w();
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
        }
    }
    return nullptr;
}

}  // namespace meridora::tk

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, under Tk's font fallback, keeps its font patterns until the process
// ends; that is a cache, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its exact name, hence the C linkage. Leaks whose call
    // stack passes through that library are left out of its report.
    return "leak:libfontconfig.so\n";
}
#endif
