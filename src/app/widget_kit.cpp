// The themed-widget style sheet and the widget factories shared by all screens.

#include "app/widget_kit.hpp"

#include "app/meridora_app.hpp"
#include "reports/palette.hpp"

#include <algorithm>

namespace meridora::app {

using namespace style;
using tk::Obj;

// Packs a canvas and its scrollbar into `parent` and lays a content frame over the canvas as an
// embedded window. The caller fills the returned frame and gets the canvas path through
// `canvas_out`. Two <Configure> bindings keep the pair in step: the content's size sets the scroll
// region, and the canvas's width sets the content's width. Other children placed directly in
// `parent` must use pack too, since Tk does not mix pack and grid in one container.
std::string scrolled_content(tk::Interp& tk, const std::string& parent, bool card, std::string& canvas_out) {
    // The scrollbar's path is reserved before the widget exists, because canvas and scrollbar name
    // each other: the canvas takes the path in -yscrollcommand, and the scrollbar made afterwards
    // takes the canvas's.
    std::string sb = tk.child_path(parent);
    std::string canvas = tk.widget(
        "canvas", parent,
        {"-background", BG, "-highlightthickness", 0, "-bd", 0, "-yscrollcommand", Obj::list({sb, "set"})});
    tk.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", Obj::list({canvas, "yview"})});
    // Pack hands out space in call order, so the scrollbar goes first and keeps its width when the
    // window is narrow; the canvas gets what remains.
    tk.call({"pack", sb, "-side", "right", "-fill", "y"});
    tk.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
    // As a child of the canvas, the content frame is clipped to it and destroyed with it.
    std::string content = tk.child_path(canvas);
    if (card)
        tk.call({"ttk::frame", content, "-padding", 12, "-style", "Card.TFrame"});
    else
        tk.call({"frame", content, "-background", BG});
    std::string item = tk.call({canvas, "create", "window", 0, 0, "-window", content, "-anchor", "nw"});
    // Runs whenever the content grows or shrinks, so rows added later become reachable. The four
    // bbox numbers go in as one word, since -scrollregion takes a single list.
    tk.bind(content, "<Configure>", [&tk, canvas](const tk::Event&) {
        tk.call({canvas, "configure", "-scrollregion", tk.call_obj({canvas, "bbox", "all"})});
        return tk::Flow::proceed;
    });
    // Only the width is forced on the content; its height stays its own, which is what there is to
    // scroll. Without this the frame would keep its requested width and leave a strip of bare
    // canvas beside it or run past the edge.
    tk.bind(canvas, "<Configure>", [&tk, canvas, item](const tk::Event&) {
        tk.call({canvas, "itemconfigure", item, "-width", tk.call_int({"winfo", "width", canvas})});
        return tk::Flow::proceed;
    });
    canvas_out = canvas;
    return content;
}

void bind_select_all_keys(tk::Interp& tk) {
    // The handlers are bound to widget classes, so fields created later get them too. Both keysyms
    // are needed because Caps Lock or Shift turns "a" into "A".
    for (const char* cls : {"TEntry", "Entry", "TCombobox", "TSpinbox", "Spinbox"})
        for (const char* key : {"<Control-Key-a>", "<Control-Key-A>"})
            tk.bind(cls, key, [&tk](const tk::Event& e) {
                // One handler serves a whole class, so the field to act on comes from the event.
                tk.call({e.widget, "selection", "range", 0, "end"});
                tk.call({e.widget, "icursor", "end"});
                return tk::Flow::stop;
            });
}

// The binding is added to those already on the container, so an existing <Configure> handler still
// runs. The label list is fixed at this call, and the labels must live as long as the container is
// resized: asking a destroyed one for its option is a Tcl error.
void wrap_to_width(tk::Interp& tk, const std::string& container, std::vector<std::string> labels, int inset) {
    tk.bind(
        container, "<Configure>",
        [&tk, container, labels = std::move(labels), inset](const tk::Event&) {
            const int room = tk.call_int({"winfo", "width", container}) - inset;
            // Not laid out yet: the texts keep their own width until it is.
            if (room <= 40) return tk::Flow::proceed;
            // Where the words break sets a label's requested width, and a container
            // laid out from its children's requests can answer with a room a pixel
            // or two different (equal grid columns hand out their odd pixels one
            // way while the widest request fits and the other way once it does
            // not), which wraps the words elsewhere, and so on for ever. So a text
            // wraps a few pixels inside its room and keeps its wrap while the room
            // moves less than that either way; it is wrapped again only when it
            // would be cut or when the room has grown well past it.
            const int wrap = room - WRAP_SLACK;
            for (const auto& l : labels) {
                const int current = tk.call_int({l, "cget", "-wraplength"});
                // With a container 340 wide and an inset of 40, room is 300 and the text wraps at
                // 296. That wrap is kept for any room from 296 to 304; at 295 it would be cut and
                // becomes 291, at 305 it becomes 301. A label with no wrap yet (0) is below the
                // lower bound and so is wrapped the first time.
                if (current > room || current < wrap - WRAP_SLACK)
                    tk.call({l, "configure", "-wraplength", wrap, "-justify", "left"});
            }
            return tk::Flow::proceed;
        },
        true);
}

std::string MeridoraApp::font(int size, bool bold) const {
    return kit_.font(size, bold);
}

// The description is returned as the text of a Tcl list, so a family name with spaces stays one
// element when the string is later used as a -font value.
std::string WidgetKit::font(int size, bool bold) const {
    return tk::font(family_, size, bold).text();
}

// Chooses the theme first and styles it afterwards, because ttk stores style settings in the theme
// current at the time. It has to run before the screens are built: the option database entries
// near the end are read only when a widget is created.
void MeridoraApp::_configure_styles() {
    // No rounded-widget kit is built in, so the plain variant is always used.
    auto names = tk_.call_list({"ttk::style", "theme", "names"});
    // Using a theme that is not installed is a Tcl error, so the name is looked up first;
    // otherwise the current theme stays and receives the settings below.
    if (std::find(names.begin(), names.end(), "clam") != names.end())
        tk_.call({"ttk::style", "theme", "use", "clam"});

    auto configure = [this](const std::string& style, tk::Args options) {
        tk::Args words{"ttk::style", "configure", style};
        words.insert(words.end(), options.begin(), options.end());
        tk_.call(words);
    };
    // Sets values that depend on widget state. A matching entry here wins over the value given by
    // `configure`, which is the fallback when no state matches.
    auto map = [this](const std::string& style, tk::Args options) {
        tk::Args words{"ttk::style", "map", style};
        words.insert(words.end(), options.begin(), options.end());
        tk_.call(words);
    };
    // Flattens the pairs into the list form that ttk expects: state, value, state, value. The
    // first matching state wins, so order matters where states can hold together.
    auto states = [](std::initializer_list<std::pair<const char*, const char*>> pairs) {
        std::vector<Obj> items;
        for (auto& [state, value] : pairs) {
            items.push_back(state);
            items.push_back(value);
        }
        return Obj::list(items);
    };
    // These label styles are painted on SURFACE, so they blend into cards and not into the BG page
    // behind them.
    auto label = [&](const char* name, const char* fg, int size, bool bold) {
        configure(name, {"-background", SURFACE, "-foreground", fg, "-font", font(size, bold)});
    };

    configure("App.TFrame", {"-background", BG});
    configure("Card.TFrame", {"-background", SURFACE});
    configure("FeaturedCard.TFrame", {"-background", FEATURED_BG});
    configure("Surface2.TFrame", {"-background", SURFACE_2});
    label("Header.TLabel", TEXT, 18, true);
    label("SubHeader.TLabel", TEXT, 13, true);
    label("Body.TLabel", TEXT, 10, false);
    label("Muted.TLabel", TEXT_2, 9, false);
    label("Hint.TLabel", TEXT_3, 9, false);
    label("TileTitle.TLabel", TEXT, 12, true);
    label("TileMeta.TLabel", PRIMARY, 9, true);
    label("MetricVal.TLabel", TEXT, 20, true);
    label("MetricLbl.TLabel", TEXT_3, 8, false);

    // The light and dark edge colours equal the fill, which hides the bevel that clam would draw.
    // The padding pair is horizontal then vertical: 14 at the sides, 8 above and below.
    configure("Primary.TButton", {"-font", font(10, true), "-padding", Obj::list({14, 8}), "-background",
                                  PRIMARY, "-foreground", "white", "-bordercolor", PRIMARY, "-lightcolor",
                                  PRIMARY, "-darkcolor", PRIMARY, "-borderwidth", 0, "-relief", "flat"});
    // "active" and "!active" cover every state between them, so this map alone decides the
    // background, for a disabled button as well.
    map("Primary.TButton", {"-background", states({{"active", PRIMARY_HOVER}, {"!active", PRIMARY}}),
                            "-foreground", states({{"active", "white"}, {"!active", "white"}}),
                            "-bordercolor", states({{"active", PRIMARY_HOVER}})});
    configure("Secondary.TButton",
              {"-font", font(10), "-padding", Obj::list({10, 7}), "-background", SURFACE, "-foreground", TEXT,
               "-bordercolor", BORDER_STRONG, "-lightcolor", BORDER_STRONG, "-darkcolor", BORDER_STRONG,
               "-borderwidth", 1, "-relief", "flat"});
    map("Secondary.TButton", {"-background", states({{"active", SURFACE_HOVER}, {"!active", SURFACE}}),
                              "-bordercolor", states({{"active", BORDER_STRONG}})});

    configure("TEntry", {"-font", font(10), "-padding", Obj::list({10, 8}), "-fieldbackground", SURFACE,
                         "-foreground", TEXT, "-bordercolor", BORDER, "-lightcolor", BORDER, "-darkcolor",
                         BORDER, "-borderwidth", 1, "-relief", "flat"});
    // clam draws a field's edge from three colours, so all three change on focus; changing only
    // -bordercolor would leave a pale inner line. Without focus the light and dark ones fall back
    // to the configured BORDER.
    map("TEntry", {"-bordercolor", states({{"focus", PRIMARY}, {"!focus", BORDER}}), "-lightcolor",
                   states({{"focus", PRIMARY}}), "-darkcolor", states({{"focus", PRIMARY}})});
    configure("TCombobox", {"-font",
                            font(10),
                            "-padding",
                            Obj::list({10, 8}),
                            "-fieldbackground",
                            SURFACE,
                            "-foreground",
                            TEXT,
                            "-selectbackground",
                            PRIMARY_50,
                            "-selectforeground",
                            PRIMARY,
                            "-bordercolor",
                            BORDER,
                            "-lightcolor",
                            BORDER,
                            "-darkcolor",
                            BORDER,
                            "-arrowcolor",
                            TEXT_2,
                            "-borderwidth",
                            1,
                            "-relief",
                            "flat"});
    // clam gives readonly comboboxes a field colour of their own; this entry keeps them looking
    // like the editable ones.
    map("TCombobox", {"-bordercolor", states({{"focus", PRIMARY}, {"!focus", BORDER}}), "-fieldbackground",
                      states({{"readonly", SURFACE}})});
    configure("TCheckbutton", {"-background", SURFACE, "-font", font(10), "-foreground", TEXT});
    configure("TRadiobutton", {"-background", SURFACE, "-font", font(10), "-foreground", TEXT});
    configure("App.TLabelframe",
              {"-background", SURFACE, "-bordercolor", BORDER, "-borderwidth", 1, "-relief", "solid"});
    configure("App.TLabelframe.Label",
              {"-background", SURFACE, "-foreground", TEXT, "-font", font(10, true)});
    // The row height set here is the one treeview_rows_that_fit looks up to count rows, so a table
    // given another style with a different height would be miscounted.
    configure("Treeview",
              {"-font", font(9), "-rowheight", 28, "-fieldbackground", SURFACE, "-background", SURFACE,
               "-foreground", TEXT, "-bordercolor", BORDER, "-borderwidth", 0, "-relief", "flat"});
    map("Treeview",
        {"-background", states({{"selected", PRIMARY_50}}), "-foreground", states({{"selected", PRIMARY}})});
    configure("Treeview.Heading",
              {"-font", font(9, true), "-background", SURFACE_2, "-foreground", TEXT_2, "-bordercolor",
               BORDER, "-relief", "flat", "-padding", Obj::list({10, 8})});
    map("Treeview.Heading", {"-background", states({{"active", SURFACE_HOVER}})});
    configure("TNotebook", {"-background", BG, "-borderwidth", 0, "-tabmargins", Obj::list({0, 0, 0, 0})});
    configure("TNotebook.Tab", {"-font", font(10, true), "-padding", Obj::list({18, 10}), "-background", BG,
                                "-foreground", TEXT_2, "-borderwidth", 0});
    // The zero -expand keeps the selected tab the same size as its neighbours, leaving the text
    // colour to mark it. The inner list makes the four numbers one value for the state.
    map("TNotebook.Tab", {"-background", states({{"selected", BG}, {"!selected", BG}}), "-foreground",
                          states({{"selected", PRIMARY}, {"!selected", TEXT_2}}), "-expand",
                          Obj::list({"selected", Obj::list({0, 0, 0, 0})})});
    // The drop-down list of comboboxes is a plain listbox that reads the option database.
    for (auto [option, value] : {std::pair<const char*, std::string>{"*TCombobox*Listbox.font", font(10)},
                                 {"*TCombobox*Listbox.background", SURFACE},
                                 {"*TCombobox*Listbox.foreground", TEXT},
                                 {"*TCombobox*Listbox.selectBackground", PRIMARY_50},
                                 {"*TCombobox*Listbox.selectForeground", PRIMARY}})
        tk_.call({"option", "add", option, value});
    // A thumb that can be seen on the pale trough, darker under the pointer.
    for (const char* sb : {"Vertical.TScrollbar", "Horizontal.TScrollbar"}) {
        configure(sb, {"-background", BORDER, "-troughcolor", BG, "-bordercolor", BG, "-lightcolor", BORDER,
                       "-darkcolor", BORDER, "-arrowcolor", TEXT_3});
        // Builds the same state list for each of the three options, so the thumb's face and edges
        // darken together.
        auto hovered = [&] { return states({{"active", TEXT_3}, {"hover", TEXT_3}}); };
        map(sb, {"-background", hovered(), "-lightcolor", hovered(), "-darkcolor", hovered()});
    }
    // Typed text in entries and comboboxes in the window's font; ttk takes it from
    // the option database when each field is made.
    for (const char* field : {"*TEntry.font", "*TCombobox.font"})
        tk_.call({"option", "add", field, font(10)});
}

namespace {

// The button factories fill this by position, so a field added or moved here shifts the values in
// each of them. The sizes from `bd` on are pixels, and the strings are held by pointer, so they
// must outlive the call that uses them.
struct ButtonLook {
    const char* bg;
    const char* fg;
    const char* active_bg;
    const char* active_fg;
    int font_size;
    bool bold;
    int bd;
    int padx, pady;
};

}  // namespace

// Makes a classic Tk button, whose colours are set per widget rather than through the ttk styles
// above. It is returned unplaced; the caller packs or grids it.
static std::string plain_button(tk::Interp& tk, const std::string& parent, const std::string& text,
                                std::function<void()> command, const ButtonLook& look, bool ring,
                                const std::string& font_desc) {
    tk::Args opts{"-text",
                  text,
                  "-font",
                  font_desc,
                  "-bg",
                  look.bg,
                  "-fg",
                  look.fg,
                  "-activebackground",
                  look.active_bg,
                  "-activeforeground",
                  look.active_fg,
                  "-bd",
                  look.bd,
                  "-padx",
                  look.padx,
                  "-pady",
                  look.pady,
                  "-cursor",
                  "hand2",
                  "-relief",
                  "flat"};
    // The ring has the same colour with and without focus, so it serves as a steady outline. The
    // other branch sets the thickness to 0 explicitly because Tk's default leaves space for a
    // focus ring.
    if (ring) {
        opts.insert(opts.end(), {"-highlightthickness", 1, "-highlightbackground", BORDER_STRONG,
                                 "-highlightcolor", BORDER_STRONG});
    } else {
        opts.insert(opts.end(), {"-highlightthickness", 0});
    }
    // The button is created without a command because action() can only attach one to a widget
    // that already exists.
    std::string button = tk.widget("button", parent, opts);
    // The button owns its command, so a rebuilt panel frees the old ones.
    tk.call({button, "configure", "-command", tk.action(button, std::move(command))});
    return button;
}

// Without the rounded kit the extra options (width, height) are ignored: plain buttons
// take their size from text and padding.
std::string WidgetKit::btn_primary(const std::string& parent, const std::string& text,
                                   std::function<void()> command, const tk::Args&) {
    // The font is made here since plain_button is a free function and does not know the kit's
    // family.
    return plain_button(tk_, parent, text, std::move(command),
                        {PRIMARY, "white", PRIMARY_HOVER, "white", 10, true, 0, 16, 8}, false,
                        font(10, true));
}

std::string WidgetKit::btn_ghost(const std::string& parent, const std::string& text,
                                 std::function<void()> command, const tk::Args&) {
    // With a flat relief the 1 pixel border shows no edge of its own; the visible outline comes
    // from the ring.
    return plain_button(tk_, parent, text, std::move(command),
                        {SURFACE, TEXT, SURFACE_HOVER, TEXT, 10, false, 1, 14, 7}, true, font(10));
}

std::string WidgetKit::btn_subtle(const std::string& parent, const std::string& text,
                                  std::function<void()> command, const tk::Args&) {
    // Under the pointer the text darkens from TEXT_2 to TEXT along with the background change.
    return plain_button(tk_, parent, text, std::move(command),
                        {SURFACE, TEXT_2, SURFACE_HOVER, TEXT, 9, false, 0, 10, 6}, false, font(9));
}

// The caller places the outer frame and builds inside the inner one. The inner frame is packed, so
// anything else put directly in the outer frame must be packed as well.
std::pair<std::string, std::string> WidgetKit::card(const std::string& parent, int padding,
                                                    const std::string& bg, const std::string& border) {
    // The border is the highlight ring because a classic frame's own -bd border takes its shades
    // from the background and cannot be given a colour.
    std::string outer = tk_.widget("frame", parent,
                                   {"-background", bg, "-highlightthickness", 1, "-highlightbackground",
                                    border, "-highlightcolor", border, "-bd", 0});
    std::string inner = tk_.widget("frame", outer, {"-background", bg, "-padx", padding, "-pady", padding});
    tk_.call({"pack", inner, "-fill", "both", "-expand", 1});
    return {outer, inner};
}

namespace {
struct AlertColours {
    const char* fill;
    const char* border;
    const char* text;
};
// "info" is not tested by name: it and any unknown kind, such as a misspelt "warn", get the last
// set of colours rather than an error.
AlertColours alert_colours(const std::string& kind) {
    if (kind == "success") return {ACCENT_GREEN_50, ACCENT_GREEN_BORDER, ACCENT_GREEN_TEXT};
    if (kind == "warning") return {ACCENT_AMBER_50, ACCENT_AMBER_BORDER, ACCENT_AMBER_TEXT};
    if (kind == "danger") return {DANGER_50, DANGER_BORDER, DANGER_TEXT};
    return {PRIMARY_50, INFO_BORDER, PRIMARY_HOVER};
}
}  // namespace

// Shared body of both alert() overloads, which differ only in the option pair passed as
// `text_option`. The frame is returned for placing and the label for later changes.
static std::pair<std::string, std::string> make_alert(tk::Interp& tk, const std::string& parent,
                                                      const std::string& kind, tk::Args text_option,
                                                      const std::string& font_desc) {
    AlertColours c = alert_colours(kind);
    std::string wrap = tk.widget("frame", parent,
                                 {"-background", c.fill, "-highlightthickness", 1, "-highlightbackground",
                                  c.border, "-highlightcolor", c.border});
    // The wrap starts at a fixed 900 pixels. Passing the label to wrap_to_width makes it follow
    // the window: at a room of 500, 900 is too wide and becomes 496.
    tk::Args opts{"-font", font_desc, "-background", c.fill, "-foreground", c.text, "-padx",       12,
                  "-pady", 8,         "-anchor",     "w",    "-justify",    "left", "-wraplength", 900};
    opts.insert(opts.end(), text_option.begin(), text_option.end());
    std::string label = tk.widget("label", wrap, opts);
    tk.call({"pack", label, "-fill", "x"});
    return {wrap, label};
}

std::pair<std::string, std::string> WidgetKit::alert(const std::string& parent, const std::string& text,
                                                     const std::string& kind) {
    return make_alert(tk_, parent, kind, {"-text", text}, font(9));
}

std::pair<std::string, std::string> WidgetKit::alert(const std::string& parent, const tk::Var& text_var,
                                                     const std::string& kind) {
    // The label is linked to the variable by name, so a later set() on the Var changes the message
    // without touching the widget.
    return make_alert(tk_, parent, kind, {"-textvariable", text_var.name()}, font(9));
}

std::string WidgetKit::section_label(const std::string& parent, const std::string& number,
                                     const std::string& title) {
    std::string row = tk_.widget("frame", parent, {"-background", SURFACE});
    // A text label's -width counts characters, so one-digit and two-digit numbers get chips of
    // equal width and the titles line up.
    std::string chip = tk_.widget("label", row,
                                  {"-text", number, "-font", font(10, true), "-background", PRIMARY_50,
                                   "-foreground", PRIMARY, "-width", 2, "-padx", 6, "-pady", 2});
    tk_.call({"pack", chip, "-side", "left", "-padx", Obj::list({0, 10})});
    std::string lbl = tk_.widget(
        "label", row, {"-text", title, "-font", font(13, true), "-background", SURFACE, "-foreground", TEXT});
    tk_.call({"pack", lbl, "-side", "left"});
    return row;
}

// Grids the canvas into `row`, so other children of `row` must not be packed.
std::string WidgetKit::chart_canvas(const std::string& row, int column, int height, int half_gap) {
    std::string c = tk_.widget("canvas", row,
                               {"-height", height, "-background", SURFACE, "-highlightthickness", 1,
                                "-highlightbackground", BORDER, "-highlightcolor", BORDER, "-bd", 0});
    // Padding goes only on the side facing the other chart, so the outer edges stay flush with the
    // row. A half_gap of 8 leaves 16 pixels between the two.
    tk_.call({"grid", c, "-row", 0, "-column", column, "-sticky", "nsew", "-padx",
              column == 0 ? gap(0, half_gap) : gap(half_gap, 0)});
    // Weight alone shares out only the spare width; the common -uniform group keeps the columns
    // equal even when their requested widths differ.
    tk_.call({"grid", "columnconfigure", row, column, "-weight", 1, "-uniform", "charts"});
    return c;
}

// Takes the heading's height off the tree's height and divides the rest by the style's row height.
// The answer is at least 1, even for a tree too short to show a full row.
std::size_t treeview_rows_that_fit(tk::Interp& tk, const std::string& tree, const std::string& first_item) {
    int row_h = 0;
    // A lookup that yields no number makes stoi throw; row_h then stays 0 and the fallback below
    // applies, which also keeps the division from having a zero divisor.
    try {
        row_h = std::stoi(tk.call({"ttk::style", "lookup", "Treeview", "-rowheight"}));
    } catch (const std::exception&) {
    }
    if (row_h <= 0) row_h = 20;
    // The heading's height is where the first row starts.
    int heading = row_h;
    if (!first_item.empty()) {
        // bbox returns an empty list for a row that is not on screen, so the size is checked
        // before reading its y position. Without a usable box, one row's height stands in for the
        // heading.
        auto box = tk.call_list({tree, "bbox", first_item});
        if (box.size() == 4) heading = std::stoi(box[1]);
    }
    int height = tk.call_int({"winfo", "height", tree});
    // A window not yet laid out reports a height of 1; its requested height gives a usable first
    // estimate.
    if (height <= 1) height = tk.call_int({"winfo", "reqheight", tree});
    // Whole-number division leaves out a row that would be cut off: height 320, heading 36 and
    // rows of 28 give 284 / 28 = 10.
    return static_cast<std::size_t>(std::max(1, (height - heading) / row_h));
}

// `items` holds the tree's row ids from top to bottom and must match the tree on entry. Changes
// happen only at the end, so the rows that stay keep their ids.
void set_treeview_item_count(tk::Interp& tk, const std::string& tree, std::vector<std::string>& items,
                             std::size_t count) {
    while (items.size() > count) {
        // The id is dropped only after the tree has deleted the row, so a Tcl error here leaves
        // the list still naming an existing row.
        tk.call({tree, "delete", items.back()});
        items.pop_back();
    }
    while (items.size() < count)
        items.push_back(tk.call({tree, "insert", "", "end"}));
}

// Turns scrollbar, wheel and key input into calls of the `scroll` callbacks; nothing here moves
// the tree. Targets are not limited to the valid range, so `by` and `to` have to cope with moves
// past either end. The callbacks are copied into the handlers, while `app` is held by reference
// and must outlive them.
void bind_virtual_scrolling(MeridoraApp& app, const std::string& tree, const std::string& scrollbar,
                            VirtualScroll scroll) {
    tk::Interp& tk = app.tk();
    // A page moves one row less than is shown, so one row stays in view for orientation: 20 rows
    // shown step by 19. A single row shown still steps by 1.
    auto page_step = [page = scroll.page] { return static_cast<long long>(std::max<std::size_t>(1, page() - 1)); };
    // Tk calls a scrollbar's command either as "moveto fraction" or as "scroll count units" (or
    // "pages"); other forms are ignored.
    tk::Command command = tk.command([scroll, page_step](const std::vector<std::string>& args) {
        if (args.size() >= 2 && args[0] == "moveto") {
            double f = std::clamp(std::stod(args[1]), 0.0, 1.0);
            // Adding 0.5 rounds to the nearest row instead of down: a fraction of 0.5 over 7 rows
            // gives 4, and 0.25 over 1000 rows gives 250.
            scroll.to(std::size_t(f * double(scroll.rows()) + 0.5));
        } else if (args.size() >= 3 && args[0] == "scroll") {
            long long n = std::stoll(args[1]);
            // The count is signed, so one page up with 20 rows shown is -1 * 19 = -19 rows.
            scroll.by(args[2] == "pages" ? n * page_step() : n);
        }
        return std::string();
    });
    tk.call({scrollbar, "configure", "-command", command.name()});
    // A Command deletes its Tcl command when its handle goes, so without this hand-over the
    // scrollbar would call a missing command once this function returns. The name is read above,
    // before the move.
    tk.own(scrollbar, std::move(command));

    auto wheel = [&app, tree, by = scroll.by](const tk::Event& e) {
        by(3LL * app.wheel_units(e, tree));
        // Stopping here keeps the Treeview class binding, which runs after the widget's own, from
        // scrolling the tree as well.
        return tk::Flow::stop;
    };
    // X11 traditionally reports the wheel as presses of buttons 4 and 5, other platforms as
    // <MouseWheel>; one handler takes all three.
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
        tk.bind(tree, seq, wheel);
    // `tree` is captured by reference only because this helper is used up within the function; the
    // handler it binds keeps nothing but `fn`.
    auto key = [&tk, &tree](const char* seq, std::function<void()> fn) {
        tk.bind(tree, seq, [fn = std::move(fn)](const tk::Event&) {
            fn();
            return tk::Flow::stop;
        });
    };
    // The page step is worked out at each key press, so it follows a table that has been resized
    // since.
    key("<Prior>", [by = scroll.by, page_step] { by(-page_step()); });
    key("<Next>", [by = scroll.by, page_step] { by(page_step()); });
    key("<Home>", [to = scroll.to] { to(0); });
    // Passes the total row count, which lies past the last row's index; `to` has to bring it back
    // to the last full page.
    key("<End>", [to = scroll.to, rows = scroll.rows] { to(rows()); });
}

}  // namespace meridora::app
