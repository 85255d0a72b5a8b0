// The binding itself, without the application: argument vectors, commands, variables,
// event flow and the hand-off from worker threads.

#include "app/tk/compose_cache.hpp"
#include "app/tk/tk.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace meridora::tk {
namespace {

// Drives a live Tcl/Tk interpreter through its C++ wrapper and compares what the C++ handlers
// captured with what Tcl itself reports. Tests create widgets, commands and bindings through the
// shared tk, then trigger them with Tcl commands such as "event generate" or "invoke". Posted work
// and timers run when a test turns the loop with pump_until. The interpreter is new for each test,
// and handles held as locals (Var, Timer, Command) are destroyed when the test body returns,
// before TearDown resets tk. The compose cache test needs no interpreter: it feeds made-up
// environments to prepare_compose_cache.
class TkBinding : public ::testing::Test {
protected:
    void SetUp() override { tk = std::make_unique<Interp>("meridora-test"); }
    void TearDown() override { tk.reset(); }
    std::unique_ptr<Interp> tk;
};

TEST_F(TkBinding, DataWithTclMetacharactersIsNeverEvaluated) {
    testkit::TempDir dir;
    auto old = std::filesystem::current_path();
    // The embedded "touch pwned" uses a relative path, so if it ever ran, its file would land in
    // this directory, where the check below looks.
    std::filesystem::current_path(dir.path());
    // Holds a command substitution, a variable reference, braces, quotes, a backslash and a
    // command separator: a single round of Tcl evaluation would change the text or fail.
    const std::string text = "[exec touch pwned]$x{y} \"q\" \\n;";
    std::string label = tk->widget("label", ".", {"-text", text});
    tk->set_var("meridora_test_var", text);
    EXPECT_EQ(tk->call({label, "cget", "-text"}), text);
    EXPECT_EQ(tk->get_var("meridora_test_var"), text);
    // A list built from data keeps each element whole.
    EXPECT_EQ(tk->call_list({"list", text, "b c"}), (std::vector<std::string>{text, "b c"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(old);
}

TEST_F(TkBinding, CommandsReceiveWordsVerbatimAndReportExceptionsAsTclErrors) {
    std::vector<std::string> seen;
    Command cmd = tk->command([&](const std::vector<std::string>& args) {
        seen = args;
        if (args.size() == 1 && args[0] == "fail") throw std::runtime_error("Błąd: zła wartość");
        return std::string("wynik ") + std::to_string(args.size());
    });
    // The handler gets the words after the command name, and the empty one counts too: "a b",
    // "[x]" and "" make three.
    EXPECT_EQ(tk->call({cmd.name(), "a b", "[x]", ""}), "wynik 3");
    EXPECT_EQ(seen, (std::vector<std::string>{"a b", "[x]", ""}));
    try {
        tk->call({cmd.name(), "fail"});
        FAIL() << "expected a Tcl error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Błąd: zła wartość");
    }
    // Copied before the move, since the name is needed after the command's owner is gone. Moving
    // into a local of an inner block ends the command at the closing brace.
    std::string name = cmd.name();
    { Command gone = std::move(cmd); }
    EXPECT_EQ(tk->call({"info", "commands", name}), "");
}

TEST_F(TkBinding, VariableWatchersSeeWritesFromTclAndCpp) {
    Var v(*tk, "meridora_watched", "start");
    int writes = 0;
    std::string last;
    // The watcher reads the variable back inside the callback, so the new value must already be
    // stored when it runs.
    v.on_write([&] {
        ++writes;
        last = v.get();
    });
    tk->call({"set", "meridora_watched", "z Tcl"});
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(last, "z Tcl");
    v.set("z C++");
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(last, "z C++");
    // A widget bound to the variable shows it.
    std::string entry = tk->widget("ttk::entry", ".", {"-textvariable", v.name()});
    EXPECT_EQ(tk->call({entry, "get"}), "z C++");
}

TEST_F(TkBinding, StopEndsTheEventWhileProceedLetsLaterBindingsRun) {
    std::string frame = tk->widget("frame", ".", {"-width", 50, "-height", 50});
    tk->call({"pack", frame});
    // Lets Tk lay out and map the frame before events are generated on it.
    tk->update();
    int later = 0, own = 0;
    bool stop = true;
    tk->bind(frame, "<Button-2>", [&](const Event& e) {
        EXPECT_EQ(e.widget, frame);
        ++own;
        return stop ? Flow::stop : Flow::proceed;
    });
    // By default Tk runs a widget's own bindings before those of "all", so this handler shows
    // whether the event got past the frame's handler.
    tk->bind("all", "<Button-2>", [&](const Event&) {
        ++later;
        return Flow::proceed;
    });
    tk->call({"event", "generate", frame, "<Button-2>"});
    // The release matches neither binding, so the counts below come from the press alone.
    tk->call({"event", "generate", frame, "<ButtonRelease-2>"});
    EXPECT_EQ(own, 1);
    EXPECT_EQ(later, 0);
    stop = false;
    tk->call({"event", "generate", frame, "<Button-2>"});
    EXPECT_EQ(own, 2);
    EXPECT_EQ(later, 1);
}

TEST_F(TkBinding, WheelEventFieldsAreParsed) {
    std::string frame = tk->widget("frame", ".", {"-width", 50, "-height", 50});
    tk->call({"pack", frame});
    tk->update();
    Event got;
    tk->bind(frame, "<MouseWheel>", [&](const Event& e) {
        got = e;
        return Flow::stop;
    });
    tk->call({"event", "generate", frame, "<MouseWheel>", "-delta", -240});
    EXPECT_EQ(got.delta, -240);
    tk->bind(frame, "<Button-5>", [&](const Event& e) {
        got = e;
        return Flow::stop;
    });
    // got still holds the wheel's -240 until this handler replaces the whole event, so a delta of
    // 0 afterwards comes from the button event itself.
    tk->call({"event", "generate", frame, "<Button-5>"});
    EXPECT_EQ(got.button, 5);
    EXPECT_EQ(got.delta, 0);
}

TEST_F(TkBinding, PostedWorkRunsOnTheEventLoopThreadAndOnlyWhileItsGuardLives) {
    // Only the lifetime of this object matters, not its value: the poster drops work once the
    // guard has gone.
    auto guard = std::make_shared<int>(0);
    Poster poster = tk->poster(guard);
    std::thread::id ran_on;
    bool ran = false;
    std::thread worker([&] {
        poster.post([&] {
            ran = true;
            ran_on = std::this_thread::get_id();
        });
    });
    // Posting must not wait for the work to run: this thread, which turns the loop, is blocked
    // here until the worker ends.
    worker.join();
    EXPECT_FALSE(ran);  // nothing runs until the loop turns
    ASSERT_TRUE(tk->pump_until([&] { return ran; }));
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    bool late = false;
    // Posted and joined while the guard is alive, then the guard goes before the loop turns. The
    // guard must therefore be checked when the work is delivered, not just when it is posted.
    std::thread([&] { poster.post([&] { late = true; }); }).join();
    guard.reset();
    // The condition never holds, so the pump runs to its limit and gives the late work every
    // chance to show up.
    tk->pump_until([] { return false; }, 5, 1);
    EXPECT_FALSE(late);
}

TEST_F(TkBinding, TimersFireOnceAndCancelledTimersNever) {
    int fired = 0, cancelled = 0;
    Timer a = tk->after(1, [&] { ++fired; });
    // Has the same delay as the first timer, so without the cancel it would come due at about the
    // same time.
    Timer b = tk->after(1, [&] { ++cancelled; });
    b.cancel();
    ASSERT_TRUE(tk->pump_until([&] { return fired == 1; }));
    EXPECT_FALSE(a.pending());
    // Keeps the loop turning after the first shot, so a timer that repeated or outlived its cancel
    // would be counted.
    tk->pump_until([] { return false; }, 5, 2);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST_F(TkBinding, WidgetsFreeTheCommandsTheyOwnWhenDestroyed) {
    // Counts are compared with the starting one, so commands the interpreter registers for itself
    // do not matter.
    auto commands = [&] { return tk->call_list({"info", "commands", "::meridora_*"}).size(); };
    std::size_t at_start = commands();
    // A frame with children: handlers bound to each, actions owned by the buttons.
    std::string frame = tk->widget("frame", ".");
    for (int i = 0; i < 5; ++i) {
        std::string b = tk->widget("button", frame);
        tk->call({b, "configure", "-command", tk->action(b, [] {})});
        tk->bind(b, "<Enter>", [](const Event&) { return Flow::proceed; });
        tk->bind(
            b, "<Leave>", [](const Event&) { return Flow::proceed; }, true);
    }
    tk->bind(frame, "<Configure>", [](const Event&) { return Flow::proceed; });
    // A class binding belongs to the interpreter, not to any widget.
    tk->bind("MeridoraTestClass", "<Enter>", [](const Event&) { return Flow::proceed; });
    // Each of the five buttons holds three commands (action, Enter, Leave), the frame one and the
    // class binding one: 17 above the start. Destroying the frame takes its children along, so 16
    // go and the class binding's stays.
    EXPECT_EQ(commands(), at_start + 5 * 3 + 1 + 1);
    tk->call({"destroy", frame});
    EXPECT_EQ(commands(), at_start + 1);
    // Owning needs a widget that exists.
    EXPECT_THROW(tk->action(".nie_ma", [] {}), Error);
}

TEST_F(TkBinding, ACommandThatDestroysItsOwnerFinishesItsCall) {
    std::string b = tk->widget("button", ".");
    auto state = std::make_shared<std::string>("przed");
    // The path and the state are captured by value, so the lines after "destroy" read storage
    // inside the closure itself. Freeing the closure together with its command would leave them
    // reading dead memory.
    tk->call({b, "configure", "-command", tk->action(b, [this, b, state] {
                  tk->call({"destroy", b});
                  // The closure is still alive here, though its command is gone.
                  *state = "po " + b;
              })});
    // Asked for before the invoke, because afterwards there is no widget left to query.
    std::string name = tk->call({b, "cget", "-command"});
    tk->call({b, "invoke"});
    EXPECT_EQ(*state, "po " + b);
    EXPECT_FALSE(tk->exists(b));
    EXPECT_EQ(tk->call({"info", "commands", name}), "");
}

// Input methods start off, so the windows drawn at start get no input context, and come
// on when a widget first gets the focus: before that widget's focus event is handled.
// The window itself getting the focus, as it does as soon as it is shown, changes nothing.
TEST_F(TkBinding, InputMethodsComeOnWhenAWidgetGetsTheKeyboardFocus) {
    std::string entry = tk->widget("entry", ".", {});
    tk->call({"pack", entry});
    tk->call({"update"});
    tk->call({"focus", "-force", "."});
    tk->call({"update"});
    const bool window_focused = tk->call_bool({"tk", "useinputmethods"});
    tk->call({"focus", "-force", entry});
    tk->call({"update"});
    const bool entry_focused = tk->call_bool({"tk", "useinputmethods"});
    // This call switches input methods on, so both readings had to be taken before it. It still
    // answers false when the display cannot provide one.
    if (!tk->call_bool({"tk", "useinputmethods", 1})) GTEST_SKIP() << "the display has no input method";
    EXPECT_FALSE(window_focused);
    EXPECT_TRUE(entry_focused);
    // Typing still reaches the field through the input method.
    tk->call({"event", "generate", entry, "<KeyPress>", "-keysym", "a"});
    tk->call({"update"});
    EXPECT_EQ(tk->call({entry, "get"}), "a");
}

// Xlib uses a compose cache folder only when it is the user's and nobody else may write
// to it; anything else silently parses the Compose table again on every start.
TEST(ComposeCache, AFolderIsPreparedOnlyWhereXlibWouldUseItAndNoOtherCacheRules) {
#if defined(_WIN32)
    GTEST_SKIP() << "Xlib's compose cache: X11's, which the Windows window does not use";
#endif
    testkit::TempDir dir;
    namespace fs = std::filesystem;
    fs::path home = dir / "home";
    fs::create_directories(home);
    // A baseline that qualifies for a cache folder: not root, a home that exists, and a global
    // cache path that is never created. Each call returns a fresh copy for a case to alter.
    auto user = [&] {
        ComposeCacheEnv env;
        env.uid = 1000;
        env.home = home.string();
        env.global_cache = dir / "no-global";
        return env;
    };
    // With this mask a plain mkdir would give 775, while the folder must end up as 700. The mask
    // is process-wide, so it is restored before the assertion that can leave the test.
    mode_t old_mask = umask(002);  // a group-writable default must not reach the folder
    auto made = prepare_compose_cache(user());
    umask(old_mask);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, home / ".cache" / "MERIDORA RCN" / "xcompose");
    EXPECT_EQ(fs::status(*made).permissions(), fs::perms::owner_all);

    auto xdg = user();
    // Takes precedence over the home folder, and does not exist yet, so the missing parents have
    // to be created as well.
    xdg.xdg_cache_home = (dir / "xdg").string();
    EXPECT_EQ(prepare_compose_cache(xdg), dir / "xdg" / "MERIDORA RCN" / "xcompose");

    struct Case {
        const char* why;
        std::function<void(ComposeCacheEnv&)> change;
    };
    // These folders must exist for their cases to be refused for the reason named, not for a
    // missing path.
    fs::create_directories(dir / "global");
    fs::create_directories(dir / "own" / ".compose-cache");
    fs::create_directories(dir / "a=b");
    const Case none[] = {
        {"root: Xlib ignores caches", [](ComposeCacheEnv& e) { e.uid = 0; }},
        {"the user's own choice", [](ComposeCacheEnv& e) { e.xcomposecache = "/elsewhere"; }},
        {"no home", [](ComposeCacheEnv& e) { e.home.reset(); }},
        {"a system-wide cache", [&](ComposeCacheEnv& e) { e.global_cache = dir / "global"; }},
        {"the user's ~/.compose-cache", [&](ComposeCacheEnv& e) { e.home = (dir / "own").string(); }},
        {"'=' splits the variable", [&](ComposeCacheEnv& e) { e.xdg_cache_home = (dir / "a=b").string(); }},
    };
    // Every case starts from a new baseline, so one change at a time is what causes the refusal.
    for (const auto& c : none) {
        auto env = user();
        c.change(env);
        EXPECT_FALSE(prepare_compose_cache(env)) << c.why;
    }
}

}  // namespace
}  // namespace meridora::tk
