// MeridoraApp: constructor, window-level commands and the menu bar.

#include "app/meridora_app.hpp"

#include "app/image.hpp"
#include "reports/palette.hpp"
#include "core/folders.hpp"
#include "core/tx_values.hpp"
#include "core/platform.hpp"
#include "net/county_download.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>


namespace meridora::app {

using namespace style;
using tk::Obj;

namespace fs = std::filesystem;

// Starts and stops the main window and wires its commands to the operating system. Small free
// functions hand a path or address to the system's file manager or browser as an argument list,
// one form for each platform. The constructor fills in missing services, sets up the window,
// starts decoding the logo on a worker and then builds the interface; the destructor releases what
// outlives the widgets, such as images and the program-wide clock. Menu entries and key bindings
// lead to the same member functions, so an action behaves alike from both. Failures to launch the
// site or set an icon are swallowed and leave the window usable.
void reveal_in_file_manager(const std::string& path, tk::Launcher& launcher, Platform platform) {
    fs::path p = fs::absolute(path_from_text(path));
    switch (platform) {
        case Platform::macos:
            launcher.launch({"open", "-R", path_text(p)});
            break;
        case Platform::windows:
            // explorer.exe needs backslashes after /select, so make_preferred rewrites the path in
            // place before it is turned into text.
            launcher.launch({"explorer.exe", "/select,", path_text(p.make_preferred())});
            break;
        case Platform::other:
            // xdg-open has no way to select a file, so the folder that holds it is opened instead.
            launcher.launch({"xdg-open", path_text(p.parent_path())});
            break;
    }
}

const char* reveal_entry_label(Platform platform) {
    switch (platform) {
        case Platform::macos:
            return "Pokaż plik roboczy w Finderze";
        case Platform::windows:
            return "Pokaż plik roboczy w Eksploratorze plików";
        case Platform::other:
            // Leaves the switch for the shared return below, which also gives a value outside the
            // enum a label.
            break;
    }
    return "Pokaż plik roboczy w menedżerze plików";
}

void open_in_browser(const std::string& url, tk::Launcher& launcher, Platform platform) {
    switch (platform) {
        case Platform::macos:
            launcher.launch({"open", url});
            break;
        case Platform::windows:
            launcher.launch({"explorer.exe", url});
            break;
        case Platform::other:
            launcher.launch({"xdg-open", url});
            break;
    }
}

namespace {

// Pads to two digits for dates, 7 giving "07". The 16 bytes hold any 32-bit int, sign and
// terminator included.
std::string two(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Replaces only the services left empty, so a caller can supply its own dialogs, launcher, clock
// or downloader and keep the rest. The platform is passed through as given.
AppServices with_defaults(AppServices s, tk::Interp& tk) {
    if (!s.dialogs) s.dialogs = std::make_shared<tk::TkDialogs>(tk);
    if (!s.launcher) s.launcher = std::make_shared<tk::SpawnLauncher>();
    if (!s.clock) s.clock = tk::local_now;
    if (!s.downloader)
        s.downloader = [](const std::string& code, const std::string& folder) {
            try {
                return net::download_and_extract_rcn(code, folder);
            } catch (const std::exception& e) {
                // A failure that is not foreign goes on unchanged, with its own type and text. A
                // foreign one is replaced by a runtime_error whose text is built from the code and
                // folder as well.
                if (!net::is_foreign_failure(e)) throw;
                throw std::runtime_error(net::download_failure_text(e, code, folder));
            }
        };
    return s;
}

}  // namespace

MeridoraApp::MeridoraApp(tk::Interp& tk, AppServices services)
    : tk_(tk),
      services_(with_defaults(std::move(services), tk)),
      poster_(tk.poster(alive_)),
      kit_(tk, ui_family()),
      selected_path(tk, "meridora_selected_path"),
      download_folder(tk, "meridora_download_folder"),
      home_status(tk, "meridora_home_status",
                  "Wybierz plik .gpkg z dysku albo pobierz aktualny plik z Geoportalu."),
      selected_voivodeship(tk, "meridora_selected_voivodeship"),
      selected_county(tk, "meridora_selected_county") {
    // 1. Title, size, background.
    tk_.call({"wm", "title", root, APP_WINDOW_TITLE});
    tk_.call({"wm", "geometry", root, "1360x980"});
    // Small enough for a 1366 × 768 laptop with its task bar: every screen scrolls.
    tk_.call({"wm", "minsize", root, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT});
    tk_.call({root, "configure", "-background", BG});

    // 2. Logo, decoded and scaled on a worker while the window is built.
    logo_path = path_text(resource_path("logo_meridora.png"));
    // The path is copied into the worker, which gets no interpreter: it only prepares image data,
    // and the Tk photos are made later from the window's own code. _logo_images collects the
    // result.
    logo_images_ = std::async(std::launch::async, prepare_logo_images, logo_path, HEADER_LOGO_SIZE);

    // 3. Windows taskbar identity.
    platform::set_app_user_model_id(APP_USER_MODEL_ID);

    // 5. State that depends on the clock.
    std::tm now = services_.clock();
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "2024-01-05". This value is
    // fixed at start-up.
    _version_date = std::to_string(now.tm_year + 1900) + "-" + two(now.tm_mon + 1) + "-" + two(now.tm_mday);
    // The window's clock is the program's: the last plausible deed date is its day.
    set_today_clock([clock = services_.clock] {
        // Reads the clock on each call, so the day moves on past midnight. The lambda holds its
        // own copy of the clock and does not reach into the window.
        const std::tm t = clock();
        return std::to_string(t.tm_year + 1900) + "-" + two(t.tm_mon + 1) + "-" + two(t.tm_mday);
    });

    // 6.–9.
    _configure_styles();
    _configure_platform_integrations();
    bind_select_all_keys(tk_);
    _build_ui();
    _load_local_teryt_data();
    _set_window_icons();
}

void MeridoraApp::_set_window_icons() {
    // Any failure leaves the default icon.
    try {
        const LogoImages& logo = _logo_images();
        // wm iconphoto fails without at least one image, and an empty set is what a missing logo
        // result looks like.
        if (logo.icons.empty()) return;
        tk::Args words{"wm", "iconphoto", root, "-default"};
        for (const auto& icon : logo.icons) {
            // The names are kept because Tk photos live until they are deleted by name, which the
            // destructor does.
            _app_icon_images.push_back(make_photo(tk_, icon));
            words.push_back(_app_icon_images.back());
        }
        tk_.call(words);
        std::string ico = path_text(resource_path("logo_meridora.ico"));
        std::error_code ec;
        if (fs::is_regular_file(path_from_text(ico), ec)) {
            // Tk knows the -default form of wm iconbitmap only on Windows. Elsewhere the error is
            // dropped here and the photos set above stay in use.
            try {
                tk_.call({"wm", "iconbitmap", root, "-default", ico});
            } catch (const tk::Error&) {
            }
        }
    } catch (const std::exception&) {
    }
}

// A future can be read only once, so the first call waits for the worker and stores the images,
// and later calls return the stored copy. If the worker threw, that call throws too and the flag
// stays unset; the future is then no longer valid, so the next call settles on empty images.
const LogoImages& MeridoraApp::_logo_images() {
    if (!logo_images_ready_) {
        logo_images_value_ = logo_images_.valid() ? logo_images_.get() : LogoImages{};
        logo_images_ready_ = true;
    }
    return logo_images_value_;
}

MeridoraApp::~MeridoraApp() {
    set_today_clock({});
    // Released ahead of the overlay and the images, since poster_ was made with this token.
    alive_.reset();
    download_overlay.reset();
    for (const auto& img : _app_icon_images) {
        // Each image has its own try: a destructor must not throw, the interpreter may have lost
        // its Tk commands already, and one failure must not keep the others from being deleted.
        try {
            tk_.call({"image", "delete", img});
        } catch (const tk::Error&) {
        }
    }
    if (logo_image_header) {
        try {
            tk_.call({"image", "delete", *logo_image_header});
        } catch (const tk::Error&) {
        }
    }
}

// Called from the constructor's initialiser list for kit_, so services_ must be declared before
// kit_ in the class; otherwise the platform would be read before it is set.
std::string MeridoraApp::ui_family() const {
    return services_.platform == Platform::macos ? "SF Pro Text" : "Segoe UI";
}

void MeridoraApp::_configure_platform_integrations() {
    if (services_.platform != Platform::macos) return;
    // The option database affects only menus created afterwards, so this has to run before the
    // interface is built.
    tk_.call({"option", "add", "*tearOff", 0});
    try {
        // Creates the namespace if it is absent, because Tcl refuses to define a proc in a
        // namespace that does not exist. Tk calls ::tk::mac::Quit when the user quits through the
        // system.
        tk_.call({"namespace", "eval", "::tk::mac", ""});
        tk_.call({"proc", "::tk::mac::Quit", "", tk_.action([this] { quit_app(); })});
    } catch (const tk::Error&) {
    }
    // Binds to the "all" tag, so the shortcut works whichever widget has the focus. The handler
    // owns its copy of the function.
    auto key = [this](const char* seq, std::function<void()> fn) {
        tk_.bind("all", seq, [fn = std::move(fn)](const tk::Event&) {
            fn();
            return tk::Flow::stop;
        });
    };
    key("<Command-q>", [this] { quit_app(); });
    key("<Command-o>", [this] { browse_local_file(); });
    key("<Command-Key-1>", [this] { show_home(); });
    key("<Command-Key-2>", [this] {
        // Without a working file the shortcut does nothing. Shortcuts 3 and 5 follow the same
        // rule, while 1 and 4 need no file.
        if (!working_gpkg_path.empty()) open_splitter_tool();
    });
    key("<Command-Key-3>", [this] {
        if (!working_gpkg_path.empty()) open_xlsx_tool();
    });
    key("<Command-Key-4>", [this] { open_find_tool(); });
    key("<Command-Key-5>", [this] {
        if (!working_gpkg_path.empty()) open_analysis_tool();
    });
}

void MeridoraApp::_set_window_title(const std::string& title) {
    std::string full = APP_WINDOW_TITLE;
    if (!title.empty()) full += " — " + title;
    tk_.call({"wm", "title", root, full});
}

void MeridoraApp::_show_about_dialog() {
    dialogs().info(std::string("O aplikacji ") + APP_DISPLAY_NAME,
                   std::string(APP_DISPLAY_NAME) + "\nWersja " + APP_VERSION +
                       "\n\nAplikacja do pobierania, podziału i eksportu danych RCN.\n"
                       "Wersja macOS zachowuje zgodność funkcjonalną z wydaniem Windows.");
}

void MeridoraApp::_open_rcn_site() {
    try {
        open_in_browser(RCN_SITE_URL, *services_.launcher, services_.platform);
    } catch (const std::exception&) {
    }
}

void MeridoraApp::_open_support_folder() {
    // The folder itself is revealed; on Linux xdg-open then shows its parent, so point
    // at a path inside it to open the folder.
    fs::path dir = app_support_dir();
    // The reveal function opens the parent on this platform, and the parent of "/data/app/." is
    // "/data/app", the folder wanted.
    std::string target = services_.platform == Platform::other ? path_text(dir / ".") : path_text(dir);
    reveal_in_file_manager(target, *services_.launcher, services_.platform);
}

void MeridoraApp::_reveal_working_file() {
    std::error_code ec;
    // Covers a file deleted or moved since it was chosen. With the error_code overload a file
    // system error counts as no file instead of throwing.
    if (working_gpkg_path.empty() || !fs::is_regular_file(path_from_text(working_gpkg_path), ec)) {
        dialogs().info("Brak pliku", "Nie ustawiono jeszcze pliku roboczego.");
        return;
    }
    reveal_in_file_manager(working_gpkg_path, *services_.launcher, services_.platform);
}

void MeridoraApp::_build_menu_bar() {
    menu_bar = ".menubar";
    tk_.call({"menu", menu_bar, "-tearoff", 0});
    // Creates a submenu, hangs it on the bar and records its path in menus under the key, so other
    // code can find it.
    auto make = [&](const std::string& key, const std::string& label) {
        std::string path = menu_bar + "." + key;
        tk_.call({"menu", path, "-tearoff", 0});
        tk_.call({menu_bar, "add", "cascade", "-label", label, "-menu", path});
        menus[key] = path;
        return path;
    };
    auto entry = [&](const std::string& menu, const std::string& label, const std::string& accel,
                     std::function<void()> fn) {
        tk::Args words{menu, "add", "command", "-label", label, "-command", tk_.action(std::move(fn))};
        // Tk only displays the accelerator text and binds nothing, so each shortcut needs a
        // binding of its own.
        if (!accel.empty()) {
            words.push_back("-accelerator");
            words.push_back(accel);
        }
        tk_.call(words);
    };
    auto separator = [&](const std::string& menu) { tk_.call({menu, "add", "separator"}); };
    auto virtual_event = [this](const char* name) {
        // Captures the bare pointer, so only string literals or other text that outlives the menu
        // may be passed as the name.
        return [this, name] { tk_.call({"event", "generate", root, name}); };
    };

    // On macOS Tk merges a submenu with this exact name, apple, into the application menu, so the
    // key must not be changed.
    std::string app = make("apple", APP_DISPLAY_NAME);
    entry(app, std::string("O aplikacji ") + APP_DISPLAY_NAME, "", [this] { _show_about_dialog(); });
    separator(app);
    entry(app, "Pokaż folder danych aplikacji", "", [this] { _open_support_folder(); });
    separator(app);
    entry(app, std::string("Zakończ ") + APP_DISPLAY_NAME, "⌘Q", [this] { quit_app(); });

    std::string file = make("file", "Plik");
    entry(file, "Otwórz plik GPKG…", "⌘O", [this] { browse_local_file(); });
    entry(file, reveal_entry_label(services_.platform), "⇧⌘R", [this] { _reveal_working_file(); });
    separator(file);
    entry(file, "Pokaż folder danych aplikacji", "", [this] { _open_support_folder(); });

    std::string edit = make("edit", "Edycja");
    entry(edit, "Cofnij", "⌘Z", virtual_event("<<Undo>>"));
    entry(edit, "Ponów", "⇧⌘Z", virtual_event("<<Redo>>"));
    separator(edit);
    entry(edit, "Wytnij", "⌘X", virtual_event("<<Cut>>"));
    entry(edit, "Kopiuj", "⌘C", virtual_event("<<Copy>>"));
    entry(edit, "Wklej", "⌘V", virtual_event("<<Paste>>"));
    entry(edit, "Zaznacz wszystko", "⌘A", virtual_event("<<SelectAll>>"));

    std::string view = make("view", "Widok");
    entry(view, "Ekran startowy", "⌘1", [this] { show_home(); });
    entry(view, "Podział i analiza", "⌘2", [this] { open_splitter_tool(); });
    entry(view, "Eksport transakcji", "⌘3", [this] { open_xlsx_tool(); });
    entry(view, "Wyszukiwanie działek", "⌘4", [this] { open_find_tool(); });
    entry(view, "Analiza rynku", "⌘5", [this] { open_analysis_tool(); });

    std::string window = make("window", "Okno");
    entry(window, "Minimalizuj", "⌘M", [this] { tk_.call({"wm", "iconify", root}); });
    entry(window, "Przywróć okno", "", [this] { tk_.call({"wm", "deiconify", root}); });

    std::string help = make("help", "Pomoc");
    entry(help, "Otwórz stronę produktu", "", [this] { _open_rcn_site(); });
    entry(help, "O aplikacji", "", [this] { _show_about_dialog(); });

    // Backs the ⇧⌘R shown in the file menu. The capital R is the keysym Tk reports while Shift is
    // held.
    tk_.bind("all", "<Command-Shift-R>", [this](const tk::Event&) {
        _reveal_working_file();
        return tk::Flow::stop;
    });
    tk_.bind("all", "<Command-m>", [this](const tk::Event&) {
        tk_.call({"wm", "iconify", root});
        return tk::Flow::stop;
    });
    // Attached last, since Tk on macOS expects the apple submenu to exist before the bar is put on
    // the window.
    tk_.call({root, "configure", "-menu", menu_bar});
}

// Destroying the root window ends Tk's main loop; this object is destroyed later by its owner. A
// repeated call is harmless: the window is either reported gone or the query fails, and that error
// is dropped.
void MeridoraApp::quit_app() {
    try {
        if (tk_.exists(root)) tk_.call({"destroy", root});
    } catch (const tk::Error&) {
    }
}

}  // namespace meridora::app
