// The page frame: top bar, the screen frames, page headers and the working file.

#include "app/image.hpp"
#include "app/meridora_app.hpp"
#include "reports/palette.hpp"
#include "core/folders.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace meridora::app {

using namespace style;
using tk::Obj;

namespace fs = std::filesystem;

// Order matters here. The touchpad probe runs first because the scroll bindings near the end read
// its result. The top bar and its line are packed before the outer frame, which expands into
// whatever height they leave. The screen frames exist before the home screen is built and before
// the other screens get their builders, since each screen is handed its frame's path.
void MeridoraApp::_build_ui() {
    // Tk learned <TouchpadScroll> in 8.7; binding it earlier is an error.
    try {
        // The probe binds to a tag made up for this test, and "#" is only a Tcl comment, so
        // nothing would run even if the event came. A Tk that knows the event accepts both calls,
        // and the empty script of the second removes the binding again. An unknown event type
        // throws and lands in the catch.
        tk_.call({"bind", "meridora_probe", "<TouchpadScroll>", "#"});
        tk_.call({"bind", "meridora_probe", "<TouchpadScroll>", ""});
        touchpad_supported = true;
    } catch (const tk::Error&) {
        touchpad_supported = false;
    }

    // 1. Top bar.
    top_bar = tk_.widget("frame", root, {"-background", SURFACE, "-height", 56});
    // With propagation off the bar keeps its 56 pixels; otherwise it would shrink or grow to the
    // size requested by its children.
    tk_.call({"pack", "propagate", top_bar, 0});
    tk_.call({"pack", top_bar, "-side", "top", "-fill", "x"});
    std::string line = tk_.widget("frame", root, {"-background", BORDER, "-height", 1});
    tk_.call({"pack", line, "-side", "top", "-fill", "x"});
    std::string bar = tk_.widget("frame", top_bar, {"-background", SURFACE});
    tk_.call({"pack", bar, "-fill", "both", "-expand", 1, "-padx", 20});

    std::string brand = tk_.widget("frame", bar, {"-background", SURFACE});
    tk_.call({"pack", brand, "-side", "left", "-pady", 8});
    std::string brand_row = tk_.widget("frame", brand, {"-background", SURFACE});
    tk_.call({"pack", brand_row, "-anchor", "w"});
    brand_labels[0] =
        tk_.widget("label", brand_row,
                   {"-text", "MERIDORA ", "-font", font(12, true), "-foreground", PRIMARY, "-background",
                    SURFACE, "-cursor", "hand2", "-bd", 0, "-padx", 0, "-pady", 0});
    brand_labels[1] =
        tk_.widget("label", brand_row,
                   {"-text", "RCN", "-font", font(12, true), "-foreground", BRAND_GOLD, "-background",
                    SURFACE, "-cursor", "hand2", "-bd", 0, "-padx", 0, "-pady", 0});
    for (const auto& l : brand_labels) {
        tk_.call({"pack", l, "-side", "left"});
        tk_.bind(l, "<Button-1>", [this](const tk::Event&) {
            _open_rcn_site();
            return tk::Flow::proceed;
        });
    }
    std::string date = tk_.widget("label", brand,
                                  {"-text", "Rejestr Cen Nieruchomości · " + _version_date, "-font", font(8),
                                   "-foreground", TEXT_2, "-background", SURFACE, "-padx", 0, "-pady", 0});
    tk_.call({"pack", date, "-anchor", "w"});

    std::string links_area = tk_.widget("frame", bar, {"-background", SURFACE});
    tk_.call({"pack", links_area, "-side", "left", "-fill", "both", "-expand", 1});
    std::string links = tk_.widget("frame", links_area, {"-background", SURFACE});
    // Expanding without filling centres the group of links in the space left over to the right of
    // the brand, at any window width.
    tk_.call({"pack", links, "-expand", 1});
    const char* names[] = {"Jak działa", "Zastosowania", "Cennik", "Filmy", "FAQ"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        std::string l = tk_.widget("label", links,
                                   {"-text", names[i], "-font", font(9), "-foreground", TEXT_2, "-background",
                                    SURFACE, "-cursor", "hand2"});
        // Only links with a neighbour to the right get the 18 pixel gap. With five names, indexes
        // 0 to 3 get it and index 4 gets 0, so the centred group is not pushed off by a trailing
        // gap.
        tk_.call({"pack", l, "-side", "left", "-padx", Obj::list({0, i + 1 < std::size(names) ? 18 : 0})});
        // The path is captured by copy because the loop variable is gone by the time the pointer
        // enters the label; a reference would dangle.
        tk_.bind(l, "<Enter>", [this, l](const tk::Event&) {
            tk_.call({l, "configure", "-foreground", PRIMARY});
            return tk::Flow::proceed;
        });
        tk_.bind(l, "<Leave>", [this, l](const tk::Event&) {
            tk_.call({l, "configure", "-foreground", TEXT_2});
            return tk::Flow::proceed;
        });
        tk_.bind(l, "<Button-1>", [this](const tk::Event&) {
            _open_rcn_site();
            return tk::Flow::proceed;
        });
        top_links.push_back(l);
    }

    // 2. Outer frame.
    outer_frame = tk_.widget("frame", root, {"-background", BG});
    tk_.call({"pack", outer_frame, "-fill", "both", "-expand", 1});

    // 3. Home screen with its scrolling canvas.
    home_frame = tk_.widget("frame", outer_frame, {"-background", BG});
    // Only this frame is packed at the start. The other screen frames share the same parent and
    // stay invisible until they are packed in turn.
    tk_.call({"pack", home_frame, "-fill", "both", "-expand", 1});
    // Its scrolling canvas and contents come with the home screen, built below.

    // 5. The other screen frames, not packed.
    tool_frame = tk_.widget("frame", outer_frame, {"-background", BG});
    xlsx_frame = tk_.widget("frame", outer_frame, {"-background", BG});
    find_frame = tk_.widget("frame", outer_frame, {"-background", BG});
    analysis_frame = tk_.widget("frame", outer_frame, {"-background", BG});

    // 6.–7. The tool screens are built when first reached.
    _build_home_screen();
    // The builders capture this object and read the frame path when they run, so the frame members
    // must keep their values after this point.
    tool_screen.set_build([this] { return std::make_unique<SplitScreen>(*this, tool_frame); });
    xlsx_screen.set_build([this] { return std::make_unique<ExportScreen>(*this, xlsx_frame); });
    find_screen.set_build([this] { return std::make_unique<SearchScreen>(*this, find_frame); });
    _build_menu_bar();

    // 8. Application-wide scrolling, at the lowest priority.
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
        tk_.bind(
            "all", seq, [this](const tk::Event& e) { return _dispatch_global_mousewheel(e); }, true);
    // Without this guard an older Tk would reject the event here and the exception would end the
    // build before the close handler and the title are set.
    if (touchpad_supported)
        tk_.bind(
            "all", "<TouchpadScroll>",
            [this](const tk::Event& e) { return _dispatch_global_touchpad_scroll(e); }, true);

    // The window's own tag: "." itself is on every widget's list, so a binding
    // there would run for each widget's <Configure>.
    {
        // The new tag goes in front of the existing ones instead of replacing them, so bindings on
        // the window's path, its class and "all" keep working.
        std::vector<Obj> tags{Obj("MeridoraWindow")};
        for (const auto& t : tk_.call_list({"bindtags", root})) tags.emplace_back(t);
        tk_.call({"bindtags", root, Obj::list(tags)});
    }
    // The tag's binding outlives this object: it checks that it is still there.
    tk_.bind("MeridoraWindow", "<Configure>", [this, alive = std::weak_ptr<int>(alive_)](const tk::Event& e) {
        // The expiry test must come first: both the root name and the resize method are reached
        // through this object, and the short circuit keeps them untouched once it is gone. The
        // weak pointer watches the object's lifetime without extending it.
        if (!alive.expired() && e.widget == root) _fit_headers_to_height();
        return tk::Flow::proceed;
    });

    // 9.–10.
    tk_.call({"wm", "protocol", root, "WM_DELETE_WINDOW", tk_.action([this] { quit_app(); })});
    _set_window_title("Rejestr Cen Nieruchomości");
}

// Packs the header and its line at the top of the parent, so call it before packing the content
// that belongs below. Inside, the logo takes the left edge, the pill the right, and the title
// column the rest. The widgets that change with the window height are recorded, so that later
// resizes can fold and restore them.
std::string MeridoraApp::page_header(const std::string& parent, const std::string& title,
                                     const std::string& subtitle, std::function<void()> back) {
    std::string header = tk_.widget("frame", parent, {"-background", SURFACE, "-bd", 0});
    tk_.call({"pack", header, "-side", "top", "-fill", "x"});
    std::string line = tk_.widget("frame", parent, {"-background", BORDER, "-height", 1});
    tk_.call({"pack", line, "-side", "top", "-fill", "x"});
    std::string content = tk_.widget("frame", header, {"-background", SURFACE});
    tk_.call({"pack", content, "-fill", "x", "-padx", 28, "-pady", 24});
    PageHeaderParts parts;
    parts.content = content;

    // One loaded image serves the headers that follow. If loading fails the member stays empty,
    // the header is built without a logo, and the next header tries again.
    if (!logo_image_header) logo_image_header = _load_logo();
    if (logo_image_header) {
        std::string logo = tk_.widget(
            "label", content,
            {"-image", *logo_image_header, "-background", SURFACE, "-bd", 0, "-highlightthickness", 0});
        tk_.call({"pack", logo, "-side", "left", "-anchor", "n", "-padx", Obj::list({0, 24})});
        parts.logo = logo;
    }
    std::string pill = _build_working_file_pill(content);
    parts.pill = pill;
    tk_.call({"pack", pill, "-side", "right", "-anchor", "ne", "-padx", Obj::list({24, 0})});

    std::string centre = tk_.widget("frame", content, {"-background", SURFACE});
    // The expanding column is packed last on purpose: pack hands out space in packing order, so a
    // narrow window squeezes the text before it squeezes the logo or the pill.
    tk_.call({"pack", centre, "-side", "left", "-fill", "both", "-expand", 1});
    if (back) {
        std::string text = services_.platform == Platform::macos ? "‹ Powrót" : "← Powrót";
        std::string btn = _btn_subtle(centre, text, std::move(back), {"-width", 96});
        tk_.call({"pack", btn, "-anchor", "w", "-pady", Obj::list({0, 8})});
    }
    std::string title_lbl = tk_.widget("label", centre,
                                       {"-text", title, "-font", font(20, true), "-foreground", TEXT,
                                        "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", title_lbl, "-anchor", "w"});
    parts.title = title_lbl;
    std::vector<std::string> texts = {title_lbl};
    // Without a subtitle its recorded path stays empty, which is how the height fitting knows
    // there is nothing to hide or restore.
    if (!subtitle.empty()) {
        std::string sub =
            tk_.widget("label", centre,
                       {"-text", subtitle, "-font", font(10), "-foreground", TEXT_2, "-background", SURFACE,
                        "-justify", "left", "-wraplength", 720, "-anchor", "w", "-padx", 0});
        tk_.call({"pack", sub, "-anchor", "w", "-pady", Obj::list({6, 0})});
        texts.push_back(sub);
        parts.subtitle = sub;
    }
    // Beside the logo and the working file's pill a narrow window leaves little room.
    wrap_to_width(tk_, centre, std::move(texts), 0);
    // The record must be in the list before the fitting runs. It starts as not compact, matching
    // the full layout just packed, so in a short window this header is folded at once while
    // headers already in the right state are skipped.
    _page_header_parts.push_back(parts);
    _fit_headers_to_height();
    return header;
}

// Switches each recorded header between its full and its compact layout. It runs after a header is
// built and whenever the window's own configuration changes, so it must be cheap when nothing
// crosses the threshold.
void MeridoraApp::_fit_headers_to_height() {
    // "WxH+X+Y": the size asked for before the window is mapped, its size after.
    const std::string geometry = tk_.call({"wm", "geometry", root});
    const auto x = geometry.find('x');
    // Parsing stops at the first character that is not a digit: "1024x700+10+20" leaves
    // "700+10+20" after the x and gives 700. A string without an x gives 0.
    const int height = x == std::string::npos ? 0 : std::atoi(geometry.c_str() + x + 1);
    // A height of 0 or 1 means there is no real size yet, as Tk reports 1x1 for a window not laid
    // out, and counts as full. Otherwise 700 and 819 are compact, while 820 is full.
    const bool compact = height > 1 && height < COMPACT_HEADER_HEIGHT;
    for (auto& h : _page_header_parts) {
        // Headers already in the wanted state are left alone, which avoids repacking on every
        // resize step. Records of destroyed headers stay in the list, so their widgets must be
        // checked before use.
        if (h.compact == compact || !tk_.exists(h.content)) continue;
        h.compact = compact;
        // A laptop's screen keeps its height for the page: the header shrinks to its title.
        if (compact) {
            if (!h.logo.empty()) tk_.call({"pack", "forget", h.logo});
            if (!h.subtitle.empty()) tk_.call({"pack", "forget", h.subtitle});
            tk_.call({"pack", "configure", h.content, "-pady", 10});
            tk_.call({h.title, "configure", "-font", font(14, true)});
        } else {
            // Forgetting a widget drops its place and its options, so both are given again here.
            // Packing the logo before the pill restores its original turn in the order; the
            // padding, font and positions in this branch must stay equal to those used when the
            // header was built.
            if (!h.logo.empty())
                tk_.call({"pack", h.logo, "-before", h.pill, "-side", "left", "-anchor", "n", "-padx",
                          Obj::list({0, 24})});
            if (!h.subtitle.empty())
                tk_.call({"pack", h.subtitle, "-after", h.title, "-anchor", "w", "-pady", Obj::list({6, 0})});
            tk_.call({"pack", "configure", h.content, "-pady", 24});
            tk_.call({h.title, "configure", "-font", font(20, true)});
        }
    }
}

// Builds one pill and returns its outer frame unpacked, leaving the placement to the caller. The
// texts live in Tk variables, so a later refresh changes them by setting the variables and touches
// the labels only for their colours.
std::string MeridoraApp::_build_working_file_pill(const std::string& parent) {
    WorkingFilePill p;
    std::string outer = tk_.widget("frame", parent, {"-background", SURFACE});
    p.frame = tk_.widget("frame", outer,
                         {"-background", SURFACE_2, "-highlightthickness", 1, "-highlightbackground", BORDER,
                          "-highlightcolor", BORDER});
    tk_.call({"pack", p.frame});
    p.body = tk_.widget("frame", p.frame, {"-background", SURFACE_2, "-padx", 12, "-pady", 8});
    tk_.call({"pack", p.body});
    p.icon = tk_.widget("label", p.body,
                        {"-text", "📄", "-font", tk::font("Segoe UI Emoji", 14), "-background", SURFACE_2,
                         "-foreground", TEXT_3});
    tk_.call({"pack", p.icon, "-side", "left", "-padx", Obj::list({0, 10})});
    p.meta = tk_.widget("frame", p.body, {"-background", SURFACE_2});
    tk_.call({"pack", p.meta, "-side", "left"});

    // The count before the new pill is added makes its variable names unique: the third pill gets
    // "meridora_pill2_title". This relies on the list not shrinking, as a reused number would tie
    // two pills to the same variables.
    std::size_t n = _wfpills.size();
    p.title_var = "meridora_pill" + std::to_string(n) + "_title";
    p.sub_var = "meridora_pill" + std::to_string(n) + "_sub";
    p.region_var = "meridora_pill" + std::to_string(n) + "_region";
    tk_.set_var(p.title_var, "Plik roboczy");
    tk_.set_var(p.sub_var, "Nie wskazano pliku");
    tk_.set_var(p.region_var, "");
    auto line = [&](const std::string& var, int size, bool bold, const char* fg) {
        std::string l =
            tk_.widget("label", p.meta,
                       {"-textvariable", var, "-font", font(size, bold), "-foreground", fg, "-background",
                        SURFACE_2, "-anchor", "w", "-justify", "left", "-padx", 0, "-pady", 0});
        tk_.call({"pack", l, "-anchor", "w"});
        return l;
    };
    p.title_lbl = line(p.title_var, 10, true, TEXT_2);
    p.sub_lbl = line(p.sub_var, 8, false, TEXT_3);
    p.region_lbl = line(p.region_var, 8, true, TEXT_3);
    _wfpills.push_back(p);
    // The pill has to be in the list by now, because the refresh goes through the list. A header
    // built after a file was chosen thus shows that file from the start.
    _refresh_working_pill();
    return outer;
}

// Works out texts and colours once from the working file's path, then applies them to every pill,
// so all headers agree. Callers that change the path must do so before calling. An empty path, a
// missing file or a folder gives the neutral look.
void MeridoraApp::_refresh_working_pill() {
    if (_wfpills.empty()) return;
    std::string title = "Plik roboczy", sub = "Nie wskazano pliku", region;
    const char *fill = SURFACE_2, *border = BORDER, *title_fg = TEXT_2, *sub_fg = TEXT_3, *icon_fg = TEXT_3;
    std::error_code ec;
    fs::path p = path_from_text(working_gpkg_path);
    // The overload with an error code reports an unreadable path as false instead of throwing, so
    // the pill falls back to the neutral texts.
    if (!working_gpkg_path.empty() && fs::is_regular_file(p, ec)) {
        title = path_text(p.filename());
        auto size = fs::file_size(p, ec);
        // The file can vanish or become unreadable between the two checks; the pill then says it
        // is loaded, without a size.
        if (ec) {
            sub = "wczytany";
        } else {
            char buf[64];
            // A megabyte here is 1024 times 1024 bytes, so a file of 2621440 bytes shows as "2.50
            // MB".
            std::snprintf(buf, sizeof buf, "%.2f MB", double(size) / 1048576.0);
            sub = buf;
        }
        region = _lookup_region_from_filename(title);
        fill = ACCENT_GREEN_50;
        border = ACCENT_GREEN_BORDER;
        title_fg = ACCENT_GREEN_TEXT;
        sub_fg = ACCENT_GREEN;
        icon_fg = ACCENT_GREEN_TEXT;
    }
    for (const auto& pill : _wfpills) {
        try {
            tk_.set_var(pill.title_var, title);
            tk_.set_var(pill.sub_var, sub);
            tk_.set_var(pill.region_var, region);
            tk_.call({pill.frame, "configure", "-background", fill, "-highlightbackground", border,
                      "-highlightcolor", border});
            tk_.call({pill.body, "configure", "-background", fill});
            tk_.call({pill.meta, "configure", "-background", fill});
            tk_.call({pill.icon, "configure", "-background", fill, "-foreground", icon_fg});
            tk_.call({pill.title_lbl, "configure", "-background", fill, "-foreground", title_fg});
            tk_.call({pill.sub_lbl, "configure", "-background", fill, "-foreground", sub_fg});
            tk_.call({pill.region_lbl, "configure", "-background", fill, "-foreground", title_fg});
        } catch (const tk::Error&) {
            // A destroyed pill is skipped; the others still follow the working file.
        }
    }
}

// Derives the region from the county code that a file name starts with, and returns an empty text
// when there is no such code, no matching county or no unit data. Folders in the path are ignored.
std::string MeridoraApp::_lookup_region_from_filename(const std::string& name_or_path) {
    if (name_or_path.empty()) return "";
    std::string base = path_text(path_from_text(name_or_path).filename());
    if (base.size() < 4) return "";
    // The first four characters must be ASCII digits; what follows is not checked. "0201_rcn.gpkg"
    // gives "0201", while "rcn_0201.gpkg" gives no region.
    for (int i = 0; i < 4; ++i)
        if (base[std::size_t(i)] < '0' || base[std::size_t(i)] > '9') return "";
    std::string code = base.substr(0, 4);
    // Declared outside the branch because the pointer below may end up aimed at it and is still
    // used in the search loop.
    std::vector<nlohmann::json> loaded;
    const std::vector<nlohmann::json>* items = &all_counties;
    // Before the shared county list is filled, the local database is read for this call alone. The
    // result is not stored, so each call reads it again until the shared list has entries.
    if (items->empty()) {
        try {
            UnitTable t = load_local_teryt_database();
            for (const auto& c : t.counties)
                loaded.push_back(c);
        } catch (const std::exception&) {
            return "";
        }
        items = &loaded;
    }
    for (const auto& c : *items) {
        if (json_text(c, "code").value_or("") != code) continue;
        std::string voiv = json_text(c, "voiv_name").value_or("");
        std::string name = json_text(c, "name").value_or("");
        // The separator appears only between two names that are both present; with one missing the
        // other stands alone.
        if (!voiv.empty() && !name.empty()) return voiv + " · " + name;
        return voiv.empty() ? name : voiv;
    }
    return "";
}

// A logo is optional: a missing header image and any standard exception while loading or creating
// it both end as an empty result, so building a page header goes on without it.
std::optional<std::string> MeridoraApp::_load_logo() {
    try {
        const LogoImages& logo = _logo_images();
        if (!logo.header) return std::nullopt;
        return make_photo(tk_, *logo.header);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The home frame must exist already. Showing the action tiles goes through this pointer without a
// check, so this has to run before a working file is registered.
void MeridoraApp::_build_home_screen() {
    home_screen = std::make_unique<HomeScreen>(*this, home_frame);
}


// Makes a package the current working file: stores the path, updates the texts and pills, enlarges
// the window if there is room, clears what the built screens held for the previous file and shows
// the action tiles. The path is set first because the pill refresh reads it.
void MeridoraApp::_register_working_file(const std::string& path, const std::string& status_message) {
    working_gpkg_path = path;
    selected_path.set(path);
    home_status.set(status_message);
    _refresh_working_pill();

    // Pending layout work is finished first, so that the width and height read next are current.
    tk_.update_idletasks();
    int w = tk_.call_int({"winfo", "width", root});
    int h = tk_.call_int({"winfo", "height", root});
    // Never beyond the screen: on a laptop the window would hang past its edge.
    const int screen_w = tk_.call_int({"winfo", "vrootwidth", root});
    const int screen_h = tk_.call_int({"winfo", "vrootheight", root});
    // The window only grows. From 1024 wide it becomes 1366 on a 1366 pixel screen and 1480 on a
    // 1920 pixel one, and a window already 1600 wide keeps its width. On a screen smaller than the
    // minimum size, the minimum wins.
    int nw = std::max(w, std::min(1480, std::max(screen_w, MIN_WINDOW_WIDTH)));
    int nh = std::max(h, std::min(1080, std::max(screen_h, MIN_WINDOW_HEIGHT)));
    // Only a size is passed, without an offset, so the window keeps its position; nothing is sent
    // when the size would not change.
    if (nw != w || nh != h) tk_.call({"wm", "geometry", root, std::to_string(nw) + "x" + std::to_string(nh)});

    // A screen not built yet starts empty anyway.
    if (tool_screen) tool_screen->output_dir_text.set("");
    if (xlsx_screen) xlsx_screen->reset();
    _show_action_tiles();
}

}  // namespace meridora::app
