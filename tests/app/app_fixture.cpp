/*
 * Runs the whole application inside a test: fakes and a temp folder are made first, the app is
 * then built around them, and tests act on it through Tk commands while pumping the event loop
 * themselves. The downloader fake is shared with the app, which may call it from a worker, so a
 * mutex guards its call list and release flag. start() has to run before the helpers that use the
 * app, which is null until then. The waits on a condition report failure by returning false after
 * a limit, so a stuck screen fails a test instead of hanging it.
 */
#include "app_fixture.hpp"

#include "app/analysis_screen.hpp"
#include "core/folders.hpp"

#include <cairo.h>
#include <tk.h>
#if defined(_WIN32)
#include <cairo-win32.h>
#include <windows.h>
#else
#include <cairo-xlib.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>

namespace meridora::apptest {

namespace fs = std::filesystem;

// B1 stands in two tables with the same date and price. Adding up every row gives 1 275 000.5,
// while counting each id once gives 875 000.5.
std::vector<testfix::Row> small_county() {
    return {
        {"transakcje_dzialki", "N1", "2023-01-15", 100000.0, "R"},
        {"transakcje_dzialki", "N2", "2023-02-10", 50000.0, "R"},
        {"transakcje_dzialki", "N3", "2024-05-01", 25000.5, "Ps"},
        {"transakcje_dzialki", "B1", "2023-02-20", 400000.0, "R"},
        {"transakcje_budynki", "B1", "2023-02-20", 400000.0, std::nullopt},
        {"transakcje_lokale", "L1", "2022-11-03", 300000.0, std::nullopt},
    };
}

std::string FakeDownloader::operator()(const std::string& code, const std::string& folder) {
    std::unique_lock lock(m_);
    // Recorded before the wait, so a test can see the call while its answer is still held back.
    calls_.emplace_back(code, folder);
    // The wait gives up the mutex, which lets calls() and release() run meanwhile. The flag is not
    // reset, so a release that came earlier also lets this call straight through.
    if (hold) cv_.wait(lock, [this] { return released_; });
    if (!error_text.empty()) throw std::runtime_error(error_text);
    return answer_path;
}

void FakeDownloader::release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
}

std::vector<std::pair<std::string, std::string>> FakeDownloader::calls() {
    // The copy is made under the lock, so the caller can walk it while a worker adds more calls.
    std::lock_guard lock(m_);
    return calls_;
}

void AppTest::SetUp() {
    tmp = std::make_unique<testkit::TempDir>();
    set_resource_dir(testkit::source_resources());
    // The user data folder goes into the temp folder, never the real home.
    testkit::setenv(testkit::USER_DATA_ENV, (tmp->path() / "xdg").string().c_str(), 1);
    tk = std::make_unique<tk::Interp>("meridora-test");
    dialogs = std::make_shared<tk::RecordingDialogs>();
    launcher = std::make_shared<tk::RecordingLauncher>();
    downloader = std::make_shared<FakeDownloader>();
}

void AppTest::reach_all_screens() {
    app->tool_screen.get();
    app->xlsx_screen.get();
    app->find_screen.get();
}

void AppTest::start() {
    app::AppServices s;
    s.dialogs = dialogs;
    s.launcher = launcher;
    // tm_year counts from 1900 and tm_mon from 0, so this is 7 March 2026. The fields not set,
    // weekday among them, stay zero.
    s.clock = [] {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 7;
        return t;
    };
    // The lambda holds its own shared pointer, so the fake lives as long as any copy of the
    // callable.
    auto d = downloader;
    s.downloader = [d](const std::string& code, const std::string& folder) { return (*d)(code, folder); };
    s.platform = platform;
    s.splitter = splitter;
    s.exporter = exporter;
    app = std::make_unique<app::MeridoraApp>(*tk, s);
    settle();
}

// The order matters: a held download is let go before the app is destroyed, and the app goes
// before the interpreter it was built on. The null check covers a SetUp that failed early, since
// TearDown still runs then.
void AppTest::TearDown() {
    if (downloader) downloader->release();
    app.reset();
    tk.reset();
    set_resource_dir({});
    tmp.reset();
}

bool AppTest::pump(const std::function<bool()>& cond) {
    // Bounded by time rather than by rounds: a stream of progress events uses
    // rounds up fast, and a loaded two-core machine needs longer than a fast one.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        if (tk->pump_until(cond, 200, 5)) return true;
    } while (std::chrono::steady_clock::now() < give_up);
    return false;
}

bool AppTest::analyse_working_file(const std::string& package) {
    app->selected_path.set(package);
    app->use_local_file();
    settle();
    app->open_analysis_tool();
    settle();
    app::AnalysisScreen& screen = *app->analysis_screen;
    // Read before the click, so an analysis that had already finished cannot pass for the new one.
    const std::int64_t before = screen.analyses;
    tk->call({screen.apply_button, "invoke"});
    return pump([&] { return screen.analyses > before && !screen.busy; });
}

bool AppTest::comes_to_rest() {
    // Far more events than any screen's layout takes, far fewer than a minute of a loop.
    for (int handled = 0; handled < 100000; ++handled)
        if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) return true;
    return false;
}

bool AppTest::pump_to_rest(const std::function<bool()>& cond) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        // The condition is looked at only once the queue is empty, never halfway through a layout.
        if (!comes_to_rest()) return false;
        if (cond()) return true;
        // Wait for the next event (a worker's answer), never longer than a slice.
        Tcl_TimerToken t = Tcl_CreateTimerHandler(5, [](void*) {}, nullptr);
        // This call sleeps until something happens. The 5 ms timer wakes it when nothing else
        // does, so the deadline is still checked.
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
        // Does nothing if the timer has fired; otherwise it keeps an old timer from adding an
        // event to a later round.
        Tcl_DeleteTimerHandler(t);
    } while (std::chrono::steady_clock::now() < give_up);
    return false;
}

void AppTest::settle() {
    tk->update();
    tk->update();
}

std::string AppTest::cget(const std::string& widget, const std::string& option) {
    return tk->call({widget, "cget", option});
}

std::string AppTest::title() {
    return tk->call({"wm", "title", "."});
}

std::vector<std::string> AppTest::widgets_with_text(const std::string& text, const std::string& root) {
    std::vector<std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& w) {
        // Widgets without a -text option, such as frames, raise an error here. It is swallowed so
        // that their children are still searched.
        try {
            if (tk->call({w, "cget", "-text"}) == text) found.push_back(w);
        } catch (const tk::Error&) {
        }
        for (const auto& c : tk->call_list({"winfo", "children", w}))
            walk(c);
    };
    walk(root);
    return found;
}

// With several matches the first in the walk wins, parents before children. The assertion leaves
// only this method; the calling test runs on.
void AppTest::press(const std::string& text) {
    auto ws = widgets_with_text(text);
    ASSERT_FALSE(ws.empty()) << "no widget with text " << text;
    tk->call({ws.front(), "invoke"});
}

bool AppTest::viewable(const std::string& widget) {
    return tk->call_bool({"winfo", "viewable", widget});
}

std::string AppTest::screenshot(const std::string& name) {
    settle();
    // Right and bottom edges in screen coordinates. The picture starts at the screen's corner, so
    // a window at x 40 that is 900 wide gives 940 pixels.
    int w = tk->call_int({"winfo", "rootx", "."}) + tk->call_int({"winfo", "width", "."});
    int h = tk->call_int({"winfo", "rooty", "."}) + tk->call_int({"winfo", "height", "."});
#if defined(_WIN32)
    // The screen as Windows draws it, from the desktop's device context.
    w = std::min(w, GetSystemMetrics(SM_CXSCREEN));
    h = std::min(h, GetSystemMetrics(SM_CYSCREEN));
    GdiFlush();
    HDC screen_dc = GetDC(nullptr);
    cairo_surface_t* src = cairo_win32_surface_create(screen_dc);
#else
    Tk_Window main = Tk_MainWindow(tk->raw());
    Display* dpy = Tk_Display(main);
    int screen = DefaultScreen(dpy);
    w = std::min(w, DisplayWidth(dpy, screen));
    h = std::min(h, DisplayHeight(dpy, screen));
    // Waits until the server has carried out the drawing requests sent so far, so the copy
    // includes them.
    XSync(dpy, False);
    cairo_surface_t* src =
        cairo_xlib_surface_create(dpy, RootWindow(dpy, screen), DefaultVisual(dpy, screen), w, h);
#endif
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    fs::path dir = fs::path(MERIDORA_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    std::string file = (dir / (name + ".png")).string();
    cairo_surface_write_to_png(img, file.c_str());
    cairo_surface_destroy(img);
    cairo_surface_destroy(src);
#if defined(_WIN32)
    // The cairo surface does not own the device context, so it is given back here, after the
    // surface is gone.
    ReleaseDC(nullptr, screen_dc);
#endif
    return file;
}

std::string AppTest::use_small_package(const std::string& name) {
    std::string path = (tmp->path() / name).string();
    testfix::write_package(path, small_county());
    app->selected_path.set(path);
    app->use_local_file();
    return path;
}

std::vector<std::string> AppTest::canvas_texts(const std::string& canvas) {
    std::vector<std::string> out;
    // Items come in stacking order, lowest first; lines and other shapes are skipped.
    for (const auto& item : tk->call_list({canvas, "find", "all"}))
        if (tk->call({canvas, "type", item}) == "text") out.push_back(tk->call({canvas, "itemcget", item, "-text"}));
    return out;
}

std::string AppTest::make_file(const std::string& name, std::size_t bytes) {
    fs::path p = tmp->path() / path_from_text(name);  // names are UTF-8, as the program's
    std::ofstream out(p, std::ios::binary);
    std::string block(4096, '\0');
    // Written in blocks of at most 4096 zero bytes: 5000 bytes become 4096 and then 904, and 0
    // leaves an empty file.
    for (std::size_t left = bytes; left > 0;) {
        std::size_t n = std::min(left, block.size());
        out.write(block.data(), std::streamsize(n));
        left -= n;
    }
    return path_text(p);
}

}  // namespace meridora::apptest
