/*
 * Builds the Tk widgets that show the result of a split: a table of classified transactions paged
 * by hand, and a notebook with tiles, charts and tables for each group. In the transaction table,
 * first_ and items_ describe the page: wheel, scrollbar and arrow keys end in scroll_to(), which
 * limits first_, and refill() then writes the matching rows into the existing tree items. The
 * results panel first copies the outputs into tabs and then builds one page per element, because
 * the chart handlers look their tab up by index later. Charts are drawn from the canvases'
 * <Configure> events and not during construction. Both classes destroy their top frame in the
 * destructor, and with it the widgets whose callbacks hold `this`.
 */
#include "app/results_panel.hpp"

#include "app/meridora_app.hpp"
#include "app/widget_kit.hpp"
#include "app/tk/tk_canvas.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/text.hpp"
#include "reports/charts.hpp"
#include "reports/palette.hpp"

#include <algorithm>
#include <array>

namespace meridora::app {

using namespace style;
using tk::Obj;

namespace {

constexpr const char* CONTROL_TITLE = "Kontrola klasyfikacji transakcji";
constexpr const char* CONTROL_DESCRIPTION =
    "Tabela pokazuje klasyfikację każdej transakcji na podstawie obecności działek, budynków i lokali.";
constexpr const char* SEPARATE_FILES_NOTE = "   3 osobne pliki .gpkg dla każdej grupy";
// Wrap length of the description label, in pixels. It is fixed, so the text does not follow the
// window's width.
constexpr int WRAP = 1060;

std::string label_of(std::string_view key) {
    return std::string(group_label(key));
}

// Runs from the destructors, where an escaping exception would end the program, so a Tk error is
// swallowed here. The widget may also be gone already, for instance destroyed along with its
// parent; the exists check then turns the call into a no-op.
void destroy_quietly(tk::Interp& tk, const std::string& widget) {
    try {
        if (tk.exists(widget)) tk.call({"destroy", widget});
    } catch (const tk::Error&) {
    }
}

// One column of a table() view. `width` is a lower bound, since table() widens the column when the
// heading needs more room, and `anchor` applies to the heading and the cells alike.
struct Column {
    const char* key;
    const char* heading;
    int width;
    int minwidth;  // 0: Tk's default
    const char* anchor;
};

// A headings-only tree view with a vertical scrollbar, packed into `parent`.
std::string table(tk::Interp& tk, const std::string& parent, const std::vector<Column>& columns, int height,
                  std::string* scrollbar_out = nullptr) {
    std::vector<Obj> keys;
    for (const auto& c : columns)
        keys.emplace_back(c.key);
    // The scrollbar's path is reserved before either widget exists, because the two refer to each
    // other: the tree names the scrollbar in -yscrollcommand, and the scrollbar made further down
    // names the tree in -command.
    std::string sb = tk.child_path(parent);
    tk::Args opts{"-columns", Obj::list(keys),   "-show",
                  "headings", "-yscrollcommand", Obj::list({sb, "set"})};
    // A height of 0 leaves out the option, so the tree view asks for Tk's default number of rows.
    if (height > 0) opts.insert(opts.end(), {"-height", height});
    std::string tree = tk.widget("ttk::treeview", parent, opts);
    // A heading is never cut: a column is at least as wide as its heading's text.
    std::string heading_font = tk.call({"ttk::style", "lookup", "Treeview.Heading", "-font"});
    // The style lookup gives an empty string when the theme sets no heading font; Tk's named
    // heading font is measured in that case.
    if (heading_font.empty()) heading_font = "TkHeadingFont";
    for (const auto& c : columns) {
        tk.call({tree, "heading", c.key, "-text", c.heading, "-anchor", c.anchor});
        // The 20 extra pixels leave room around the text. A heading measuring 150 pixels in a
        // column declared as 110 makes it 170 wide, while one measuring 60 leaves it at 110.
        int width = std::max(c.width, tk.call_int({"font", "measure", heading_font, c.heading}) + 20);
        tk::Args col{tree, "column", c.key, "-width", width, "-anchor", c.anchor};
        if (c.minwidth > 0) col.insert(col.end(), {"-minwidth", c.minwidth});
        tk.call(col);
    }
    tk.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", Obj::list({tree, "yview"})});
    // Packed before the tree: pack hands out space in order, so in a narrow parent the tree
    // shrinks first and the scrollbar stays visible.
    tk.call({"pack", sb, "-side", "right", "-fill", "y"});
    tk.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", 1});
    if (scrollbar_out) *scrollbar_out = sb;
    return tree;
}

}  // namespace

// ---- ControlTab ------------------------------------------------------------------

std::string ControlTab::summary_line(const std::vector<AuditRow>& rows) {
    // Indexed in step with GROUP_KEYS, so the array has to be at least as long as that list. A row
    // whose key is not in the list adds to no count.
    std::array<std::int64_t, 3> counts{};
    for (const auto& r : rows)
        for (std::size_t g = 0; g < GROUP_KEYS.size(); ++g)
            if (r.group_key == GROUP_KEYS[g]) ++counts[g];
    std::string out;
    for (std::size_t g = 0; g < GROUP_KEYS.size(); ++g) {
        if (g) out += " | ";
        out += label_of(GROUP_KEYS[g]) + ": " + format_int(counts[g]);
    }
    // Counted across the groups, so these rows are already part of the counts above. The part is
    // left out when there are none: counts of 2, 1 and 0 with one older version end in "|
    // Lokalowe: 0 | Ze starszymi wersjami: 1".
    const auto older = std::count_if(rows.begin(), rows.end(),
                                     [](const AuditRow& r) { return r.notes.has(TxNote::older_version); });
    if (older > 0) out += " | Ze starszymi wersjami: " + format_int(older);
    return out;
}

// Creates the frame without packing it. It comes into view when its path is passed to
// ResultsPanel, which adds it to the notebook.
ControlTab::ControlTab(MeridoraApp& app, const std::string& parent, const std::vector<AuditRow>& rows)
    : tk_(app.tk()), rows_(rows) {
    frame = tk_.child_path(parent);
    tk_.call({"ttk::frame", frame, "-style", "Card.TFrame"});

    std::string header = tk_.child_path(frame);
    tk_.call({"ttk::frame", header, "-padding", 12, "-style", "Card.TFrame"});
    tk_.call({"pack", header, "-fill", "x"});
    std::string title =
        tk_.widget("ttk::label", header, {"-text", CONTROL_TITLE, "-style", "SubHeader.TLabel"});
    tk_.call({"pack", title, "-anchor", "w", "-pady", gap(0, 6)});
    std::string description = tk_.widget(
        "ttk::label", header, {"-text", CONTROL_DESCRIPTION, "-style", "Body.TLabel", "-wraplength", WRAP});
    tk_.call({"pack", description, "-anchor", "w"});
    summary_label = tk_.widget("ttk::label", header, {"-text", summary_line(rows_), "-style", "Body.TLabel"});
    tk_.call({"pack", summary_label, "-anchor", "w", "-pady", gap(8, 0)});

    std::string body = tk_.child_path(frame);
    tk_.call({"ttk::frame", body, "-padding", 12, "-style", "Card.TFrame"});
    tk_.call({"pack", body, "-fill", "both", "-expand", 1});
    tree = table(tk_, body,
                 {{"txid", "Numer transakcji", 320, 0, "w"},
                  {"unbuilt", "Działki", 110, 0, "center"},
                  {"built", "Budynki", 110, 0, "center"},
                  {"local", "Lokale", 110, 0, "center"},
                  {"count_budynki", "Liczba rekordów budynki", 160, 0, "e"},
                  {"count_lokale", "Liczba rekordów lokale", 160, 0, "e"},
                  {"group", "Grupa końcowa", 220, 0, "w"},
                  {"notes", "Uwagi", 260, 0, "w"}},
                 0, &scrollbar);
    // The scrollbar and the wheel move the window over the rows, not the tree view.
    tk_.call({tree, "configure", "-yscrollcommand", ""});
    // table() had linked the tree's own view to the scrollbar, but that view covers just the items
    // of one page. With the link cleared, refill() sets the scrollbar from first_ and the full row
    // count. The page size and row count are passed as functions, so they are read afresh after a
    // resize.
    bind_virtual_scrolling(app, tree, scrollbar,
                           {[this](long long n) { scroll_by(n); }, [this](std::size_t first) { scroll_to(first); },
                            [this] { return page_size(); }, [this] { return rows_.size(); }});
    // Arrow keys at the edge of the page move the page.
    auto edge = [this](bool down) {
        return [this, down](const tk::Event&) {
            std::string focus = tk_.call({tree, "focus"});
            // While the focus is inside the page, the key is left to the tree view, which moves
            // between its own items. An empty table is left to it too.
            if (items_.empty() || focus != (down ? items_.back() : items_.front())) return tk::Flow::proceed;
            // The page already touches the end of the list in this direction, so the key is
            // consumed and nothing moves.
            if (down ? first_ + items_.size() >= rows_.size() : first_ == 0) return tk::Flow::stop;
            // The selected row index moves before the page does, so that refill() marks the new
            // row. With 100 rows, a page of 10, first_ at 20 and row 29 selected on the last item,
            // Down makes selected_ 30 and first_ 21, and row 30 then sits on that same last item.
            if (selected_ != SIZE_MAX)
                selected_ =
                    down ? std::min(selected_ + 1, rows_.size() - 1) : (selected_ > 0 ? selected_ - 1 : 0);
            scroll_by(down ? 1 : -1);
            return tk::Flow::stop;
        };
    };
    tk_.bind(tree, "<Down>", edge(true));
    tk_.bind(tree, "<Up>", edge(false));
    tk_.bind(tree, "<<TreeviewSelect>>", [this](const tk::Event&) {
        remember_selection();
        return tk::Flow::proceed;
    });
    // The number of items follows the height of the tree, so each size change has to be checked.
    tk_.bind(tree, "<Configure>", [this](const tk::Event&) {
        fit_to_height();
        return tk::Flow::proceed;
    });
    // Puts in the first page of items; table() left the tree with headings alone.
    fit_to_height();
}

ControlTab::~ControlTab() {
    destroy_quietly(tk_, frame);
}

// Matches the number of tree items to the height. The number is capped by the row count, so a list
// of 3 rows in a space for 20 gets 3 items and no blank ones. An unchanged number returns early,
// which makes a change of width alone cheap.
void ControlTab::fit_to_height() {
    const std::size_t fits = treeview_rows_that_fit(tk_, tree, items_.empty() ? std::string() : items_.front());
    std::size_t wanted = std::min(fits, rows_.size());
    if (wanted == items_.size()) return;
    refilling_ = true;
    set_treeview_item_count(tk_, tree, items_, wanted);
    refilling_ = false;
    refill();
}

// With 100 rows and a page of 10 the last start is 90, so a request for 95 shows rows 90 to 99.
// When the rows all fit on the page the last start is 0; the comparison comes before the
// subtraction because these unsigned values would wrap around.
void ControlTab::scroll_to(std::size_t first) {
    std::size_t last_start = rows_.size() > items_.size() ? rows_.size() - items_.size() : 0;
    first_ = std::min(first, last_start);
    refill();
}

// The sum is signed so that a step past the top can be caught before the conversion to an unsigned
// index: from row 3, a step of -5 gives -2 and becomes 0. Steps past the bottom are cut in
// scroll_to().
void ControlTab::scroll_by(long long rows) {
    long long target = (long long)first_ + rows;
    scroll_to(target < 0 ? 0 : std::size_t(target));
}

// Rewrites the existing items in place with the rows starting at first_; it adds and removes none.
// rows_ is read without a bounds check, so first_ + items_.size() must not exceed rows_.size() on
// entry.
void ControlTab::refill() {
    refilling_ = true;
    std::vector<Obj> selection;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const AuditRow& r = rows_[first_ + i];
        tk_.call({tree, "item", items_[i], "-values",
                  Obj::list({r.txid, r.has_unbuilt, r.has_built, r.has_local, r.count_budynki, r.count_lokale,
                             r.group_label, notes_text(r.notes)})});
        // The selection is kept as a row index because the same item shows a different row after
        // each move.
        if (first_ + i == selected_) selection.emplace_back(items_[i]);
    }
    // Set even when the list is empty; otherwise the mark would stay on the item and seem to
    // select whichever row has moved into it.
    tk_.call({tree, "selection", "set", Obj::list(selection)});
    // The focus goes with the selection because the arrow key handler compares the focused item
    // with the first and last items of the page.
    if (selection.size() == 1) tk_.call({tree, "focus", selection.front()});
    refilling_ = false;
    // The scrollbar takes its two ends as fractions of the whole list: with 200 rows, first_ at 50
    // and 20 items they are 0.25 and 0.35. An empty list gives 0 and 1, a thumb of full length.
    double n = double(std::max<std::size_t>(rows_.size(), 1));
    double top = rows_.empty() ? 0.0 : double(first_) / n;
    double bottom = rows_.empty() ? 1.0 : double(first_ + items_.size()) / n;
    tk_.call({scrollbar, "set", top, bottom});
}

// Turns the selected item into a row index: the item at position 4 with first_ at 50 is row 54. If
// several items are selected, the first one counts; with none, selected_ stays at SIZE_MAX. Calls
// made while refilling_ is set are ignored, since the selection is then being changed by the code
// itself.
void ControlTab::remember_selection() {
    if (refilling_) return;
    auto sel = tk_.call_list({tree, "selection"});
    selected_ = SIZE_MAX;
    if (sel.empty()) return;
    auto it = std::find(items_.begin(), items_.end(), sel.front());
    if (it != items_.end()) selected_ = first_ + std::size_t(it - items_.begin());
}

// Reads the values back from the tree view and not from rows_, so the result is what the widget
// really holds.
std::vector<std::vector<std::string>> ControlTab::shown_rows() {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : items_)
        out.push_back(tk_.call_list({tree, "item", item, "-values"}));
    return out;
}

// ---- ResultsPanel ----------------------------------------------------------------

std::string ResultsPanel::share_text(std::int64_t count, std::int64_t total) {
    // The check on the total avoids a division by zero. A count of 3 out of 8 gives 37.5%.
    double share = total > 0 ? double(count) / double(total) * 100.0 : 0.0;
    return reports::one_decimal(share) + "%";
}

tk::Obj ResultsPanel::font(int size, bool bold) const {
    return tk::font(app_.ui_family(), size, bold);
}

ResultsPanel::ResultsPanel(MeridoraApp& app, const std::string& parent,
                           const std::vector<SplitOutput>& outputs, const std::string& control_frame)
    : app_(app), tk_(app.tk()) {
    frame = tk_.widget("frame", parent, {"-background", BG});
    tk_.call({"pack", frame, "-fill", "both", "-expand", 1});
    // Without outputs there are no cards and summary_row stays an empty string.
    if (!outputs.empty()) build_summary(outputs);

    notebook = tk_.widget("ttk::notebook", frame);
    tk_.call({"pack", notebook, "-fill", "both", "-expand", 1});
    tabs.reserve(outputs.size());
    for (const auto& o : outputs) {
        GroupTab t;
        t.key = o.group_key;
        t.label = label_of(o.group_key);
        t.package_path = o.path;
        t.stats = o.stats;
        tabs.push_back(std::move(t));
    }
    // A separate loop, run once the vector is complete: build_group_tab() works out the tab's
    // index from its address inside tabs, and an insertion that moved the elements would leave its
    // reference dangling.
    for (auto& t : tabs)
        build_group_tab(t);
    // An empty path or a frame already destroyed just means no control tab. The notebook manages
    // the frame without becoming its parent, so destroying this panel leaves the frame alive for
    // the next one.
    if (!control_frame.empty() && tk_.exists(control_frame)) {
        tk_.call({notebook, "add", control_frame, "-text", label_of("kontrola")});
        // The control frame is older than this panel; raise it above the panel's frame.
        tk_.call({"raise", control_frame});
    }
}

// The body runs before the members are destroyed, so tabs is still intact while the widgets go,
// and no chart handler is left behind to reach a dead panel.
ResultsPanel::~ResultsPanel() {
    destroy_quietly(tk_, frame);
}

// Builds a bordered box with a small label, a large value and, unless `second` is empty, a small
// third line in the label's colour. The returned outer frame is not placed yet; the callers hand
// it to one_row().
std::string ResultsPanel::tile(const std::string& parent, const std::string& label, const std::string& value,
                               const std::string& second, const char* bg, const char* border,
                               const char* label_fg, const char* value_fg) {
    // The border is the highlight ring, given the same colour with and without focus so that it
    // looks the same in both states.
    std::string outer = tk_.widget("frame", parent,
                                   {"-background", bg, "-highlightthickness", 1, "-highlightbackground",
                                    border, "-highlightcolor", border, "-bd", 0});
    std::string inner = tk_.widget("frame", outer, {"-background", bg, "-padx", 14, "-pady", 12});
    tk_.call({"pack", inner, "-fill", "both", "-expand", 1});
    std::string l = tk_.widget("label", inner,
                               {"-text", label, "-font", font(8, true), "-foreground", label_fg,
                                "-background", bg, "-anchor", "w", "-padx", 0, "-pady", 0});
    tk_.call({"pack", l, "-anchor", "w"});
    std::string v = tk_.widget("label", inner,
                               {"-text", value, "-font", font(18, true), "-foreground", value_fg,
                                "-background", bg, "-anchor", "w", "-padx", 0, "-pady", 0});
    tk_.call({"pack", v, "-anchor", "w", "-pady", gap(4, 0)});
    // Tiles share a row in equal columns; a long value ("Brak danych w wybranym
    // zakresie") wraps inside its tile instead of being cut at the edge.
    std::vector<std::string> texts = {l, v};
    if (!second.empty()) {
        std::string s = tk_.widget("label", inner,
                                   {"-text", second, "-font", font(8), "-foreground", label_fg, "-background",
                                    bg, "-anchor", "w", "-padx", 0, "-pady", 0});
        tk_.call({"pack", s, "-anchor", "w", "-pady", gap(2, 0)});
        texts.push_back(s);
    }
    // The 2 * 14 is the left and right -padx of `inner`; the two have to be changed together or
    // the text wraps at the wrong width.
    wrap_to_width(tk_, inner, std::move(texts), 2 * 14);
    return outer;
}

// Lays `cells` out in one grid row of equal columns, `spacing` pixels apart.
static void one_row(tk::Interp& tk, const std::string& row, const std::vector<std::string>& cells, int spacing) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // The space goes to the right of each cell except the last: three cells with a spacing of
        // 8 get 8, 8 and 0, which keeps the row flush with its parent's right edge.
        tk.call({"grid", cells[i], "-row", 0, "-column", int(i), "-sticky", "nsew", "-padx",
                 gap(0, i + 1 < cells.size() ? spacing : 0)});
        // Equal weights in one uniform group keep the columns in proportion whatever the length of
        // their texts.
        tk.call({"grid", "columnconfigure", row, int(i), "-weight", 1, "-uniform", "cells"});
    }
}

void ResultsPanel::build_summary(const std::vector<SplitOutput>& outputs) {
    std::int64_t total_count = 0;
    double total_price = 0;
    // The totals need a pass of their own before the cards are made, since each group's card shows
    // its share of total_count.
    for (const auto& o : outputs) {
        total_count += o.stats.transaction_count;
        total_price += o.stats.total_price;
    }
    summary_row = tk_.widget("frame", frame, {"-background", BG});
    tk_.call({"pack", summary_row, "-fill", "x", "-pady", gap(0, 14)});
    auto neutral = reports::neutral_colors();
    std::vector<std::string> cards;
    cards.push_back(tile(summary_row, "RAZEM TRANSAKCJI", format_int(total_count), "", neutral.background,
                         neutral.border, neutral.label_text, neutral.value_text));
    cards.push_back(tile(summary_row, "WARTOŚĆ ŁĄCZNIE", format_currency(total_price), "", neutral.background,
                         neutral.border, neutral.label_text, neutral.value_text));
    // One card per output, in the order given and after the two totals. The amount and the share
    // of the transaction count go on the third line; the share is by count and not by price.
    for (const auto& o : outputs) {
        auto c = reports::group_colors(o.group_key);
        cards.push_back(tile(summary_row, utf8_upper(label_of(o.group_key)),
                             format_int(o.stats.transaction_count),
                             format_currency(o.stats.total_price) + "  ·  " +
                                 share_text(o.stats.transaction_count, total_count),
                             c.background, c.border, c.label_text, c.value_text));
    }
    one_row(tk_, summary_row, cards, 8);
}

// `t` must be an element of tabs, because its index is taken from its address. The chart handlers
// capture that index and not the reference.
void ResultsPanel::build_group_tab(GroupTab& t) {
    const std::size_t index = std::size_t(&t - tabs.data());
    t.frame = tk_.child_path(notebook);
    tk_.call({"ttk::frame", t.frame, "-style", "Card.TFrame"});
    tk_.call({notebook, "add", t.frame, "-text", t.label});
    t.content = scrolled_content(tk_, t.frame, true, t.canvas);
    auto colors = reports::group_colors(t.key);

    // Tiles.
    std::string tiles = tk_.widget("frame", t.content, {"-background", SURFACE});
    tk_.call({"pack", tiles, "-fill", "x", "-pady", gap(0, 14)});
    std::string period = t.stats.period_text.empty() ? "—" : t.stats.period_text;
    std::string undated =
        t.stats.undated_count > 0 ? "bez poprawnej daty: " + format_int(t.stats.undated_count) : "";
    // Continues the undated text, whose wording counts these dates as part of the undated ones: 5
    // undated with 2 implausible reads "bez poprawnej daty: 5 (w tym sprzed 1990 r. lub z
    // przyszłości: 2)".
    if (t.stats.implausible_count > 0)
        undated += " (w tym sprzed 1990 r. lub z przyszłości: " + format_int(t.stats.implausible_count) + ")";
    // Appears under the period when some dates were converted to Polish time; otherwise the text
    // is empty and tile() leaves out the line.
    const std::string converted = t.stats.from_instant_count > 0 ? "daty przeliczone na czas w Polsce: " +
                                                                       format_int(t.stats.from_instant_count)
                                                                 : "";
    one_row(tk_, tiles,
            {tile(tiles, "LICZBA TRANSAKCJI", format_int(t.stats.transaction_count), undated,
                  colors.background, colors.border, colors.value_text, colors.accent),
             tile(tiles, "OKRES", period, converted, SURFACE_2, BORDER, TEXT_3, TEXT),
             tile(tiles, "ŁĄCZNA CENA TRANSAKCJI", format_currency(t.stats.total_price), "", SURFACE_2,
                  BORDER, TEXT_3, TEXT)},
            8);

    // The package's button: the file is already written, this says where.
    std::string save_row = tk_.widget("frame", t.content, {"-background", BG});
    tk_.call({"pack", save_row, "-fill", "x", "-pady", gap(0, 14)});
    t.save_button = tk_.widget("button", save_row,
                               {"-text",
                                "💾  Zapisz " + t.label + " .gpkg",
                                "-font",
                                font(10, true),
                                "-background",
                                "#f0c040",
                                "-foreground",
                                "#111111",
                                "-activebackground",
                                "#ddb039",
                                "-activeforeground",
                                "#111111",
                                "-bd",
                                0,
                                "-relief",
                                "flat",
                                "-highlightthickness",
                                0,
                                "-padx",
                                18,
                                "-pady",
                                10,
                                "-cursor",
                                "hand2"});
    std::string path = t.package_path;
    // Set after the button is made because tk_.action() takes the button's path to register the
    // command under. The lambda holds its own copy of the file path.
    tk_.call({t.save_button, "configure", "-command", tk_.action(t.save_button, [this, path] {
                  app_.dialogs().info("Plik zapisany", "Plik zapisany:\n" + path);
              })});
    tk_.call({"pack", t.save_button, "-side", "left"});
    std::string note = tk_.widget(
        "label", save_row,
        {"-text", SEPARATE_FILES_NOTE, "-font", font(9), "-foreground", TEXT_2, "-background", BG});
    tk_.call({"pack", note, "-side", "left", "-padx", gap(12, 0)});

    // Charts, redrawn whenever their canvas changes size.
    std::string charts = tk_.widget("frame", t.content, {"-background", SURFACE});
    tk_.call({"pack", charts, "-fill", "x", "-pady", gap(0, 12)});
    t.count_chart = app_.kit().chart_canvas(charts, 0, 230, 6);
    t.price_chart = app_.kit().chart_canvas(charts, 1, 230, 6);
    // Each canvas redraws its own chart alone, so a size change of one does not repeat the work
    // for the other. The tab is looked up in tabs when the event arrives.
    tk_.bind(t.count_chart, "<Configure>", [this, index](const tk::Event&) {
        draw_charts(tabs[index], true, false);
        return tk::Flow::proceed;
    });
    tk_.bind(t.price_chart, "<Configure>", [this, index](const tk::Event&) {
        draw_charts(tabs[index], false, true);
        return tk::Flow::proceed;
    });
    // Drawn when each canvas gets its size: at once for the tab on view, and for the
    // others when they are first shown.

    // Yearly and monthly tables.
    std::string tables = tk_.widget("frame", t.content, {"-background", SURFACE});
    tk_.call({"pack", tables, "-fill", "both", "-expand", 1, "-pady", gap(0, 8)});
    // Makes a titled frame in the given column and returns its path as the parent for table().
    // Column 0 has 6 pixels on its right and column 1 has 6 on its left, which puts 12 between
    // them; the uniform group keeps both equally wide.
    auto labelled = [&](const char* text, int column) {
        std::string f = tk_.widget("ttk::labelframe", tables, {"-text", text, "-style", "App.TLabelframe"});
        tk_.call({"grid", f, "-row", 0, "-column", column, "-sticky", "nsew", "-padx",
                  column == 0 ? gap(0, 6) : gap(6, 0)});
        tk_.call({"grid", "columnconfigure", tables, column, "-weight", 1, "-uniform", "tables"});
        return f;
    };
    t.yearly_tree = table(tk_, labelled("Wartości roczne", 0),
                          {{"year", "Rok", 70, 60, "center"},
                           {"count", "Liczba", 80, 60, "e"},
                           {"sum_price", "Łączna cena", 160, 120, "e"}},
                          8);
    t.monthly_tree = table(tk_, labelled("Wartości miesięczne", 1),
                           {{"month", "Miesiąc", 80, 60, "center"},
                            {"count", "Liczba", 70, 50, "e"},
                            {"sum_price", "Łączna cena", 160, 120, "e"}},
                           8);
    for (const auto& y : t.stats.yearly_rows)
        tk_.call({t.yearly_tree, "insert", "", "end", "-values",
                  Obj::list({y.year, format_int(y.count), format_currency(y.sum_price)})});
    // The closing row takes its figures from the group's overall statistics, the same ones the
    // tiles show, and does not add up the yearly rows. The monthly table has no such row.
    tk_.call(
        {t.yearly_tree, "insert", "", "end", "-values",
         Obj::list({"Razem", format_int(t.stats.transaction_count), format_currency(t.stats.total_price)})});
    for (const auto& m : t.stats.monthly_rows)
        tk_.call({t.monthly_tree, "insert", "", "end", "-values",
                  Obj::list({m.month, format_int(m.count), format_currency(m.sum_price)})});

    app_.route_wheel(t.content, t.canvas);
}

// Both charts read the monthly rows and differ in the value plotted, the number format and the
// colour: counts use the group's accent, prices the same primary colour in each tab. The flags let
// a caller redraw one without the other.
void ResultsPanel::draw_charts(const GroupTab& t, bool count_chart, bool price_chart) {
    const auto& rows = t.stats.monthly_rows;
    if (count_chart) {
        tk::TkCanvas canvas(tk_, t.count_chart);
        reports::draw_bar_chart(canvas, rows, reports::ChartValue::count, "Transakcje rocznie/miesięcznie",
                                reports::group_colors(t.key).accent, reports::format_rounded_int);
    }
    if (price_chart) {
        tk::TkCanvas canvas(tk_, t.price_chart);
        reports::draw_bar_chart(canvas, rows, reports::ChartValue::sum_price, "Wartość transakcji miesięcznie",
                                PRIMARY, reports::short_amount);
    }
}

}  // namespace meridora::app
