/*
 * Shows an analysed set of transactions on a canvas that can be dragged and zoomed, and searches
 * for transactions comparable to a place clicked or typed. A new set arrives through show_result
 * and is indexed by load; each change of view then goes through request_render, which keeps one
 * drawing running at a time and shows the old picture, shifted, until the new one is ready.
 * Reading, drawing, searching and saving run on workers that get copies or shared pointers, and
 * their results are handled back on the Tk thread, where the view, the marks and the selection
 * live. Those handlers compare a generation number or a pointer with the current one and drop what
 * belongs to a replaced set. The worker-side connections sit in Source behind mutexes, and the
 * table's rows, comparable_items_ and the found list share one order, so a row number indexes all
 * three.
 */
#include "app/map_view.hpp"

#include "app/background.hpp"
#include "app/image.hpp"
#include "app/meridora_app.hpp"
#include "app/widget_kit.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/output_names.hpp"
#include "core/groups.hpp"
#include "core/output_paths.hpp"
#include "core/safe_write.hpp"
#include "core/units.hpp"
#include "core/text.hpp"
#include "reports/map_sheet.hpp"
#include "reports/palette.hpp"
#include "reports/pdf_report.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <thread>

namespace meridora::app {

using namespace style;
using tk::Obj;

namespace {

// The height asked for when the canvas is created. The drawing code uses the size Tk reports for
// the laid-out canvas, kept in view.width and view.height, so this number is not repeated in any
// calculation.
constexpr int MAP_HEIGHT = 480;
// Below this width of the map's card the side panel goes under the map.
constexpr int STACK_BELOW_WIDTH = 1100;
// Zoom limits in metres per pixel: a room's width to a voivodeship.
constexpr double MIN_MPP = 0.05, MAX_MPP = 500;
// The factor of one wheel step: from 3 m per pixel, one step in gives 3 / 1.5 = 2 and one step out
// gives 3 × 1.5 = 4.5, both then held within the limits above.
constexpr double ZOOM_STEP = 1.5;
// A click within this many pixels of a point picks it; a press that moved
// further is a drag.
constexpr double PICK_PIXELS = 8, DRAG_PIXELS = 4;
// While dragging, a redraw at most this often (the shifted image shows meanwhile).
constexpr int DRAG_REDRAW_MS = 120;
// The comparables table lists at most this many, the nearest: a city's wide
// radius finds thousands, which the map rings but a table of would stall the loop.
constexpr std::size_t TABLE_ROWS = 1000;

// A comparable's row in the table: the figures first, then its features and its address.
std::vector<tk::Obj> comparable_row(std::size_t i, const market::Comparable& c) {
    // The number is the place in the found list, counted from 1, with marks for the valuer's
    // changes: the third comparable, added by hand and then unticked, reads "3 ✗ +".
    const std::string nr = std::to_string(i + 1) + (c.ticked ? "" : " ✗") + (c.added ? " +" : "");
    std::vector<tk::Obj> row = {nr,                                  decimal_comma(c.distance, 0),
                                c.date,                              format_currency(c.unit_price),
                                format_currency(c.corrected_unit_price), format_currency(c.price),
                                decimal_comma(c.area, 2)};
    // The cells must come in the order in which build_map declares the columns, since a Treeview
    // takes its values by position. Both places loop over the same FEATURE_COLUMNS, so a feature
    // added there reaches the heading and the row together.
    for (const auto& f : market::FEATURE_COLUMNS)
        row.emplace_back(c.features.*f.field);
    std::string address = c.address;
    // A line break inside a cell would not fit a table row of one line, so the parts of a longer
    // address are joined with semicolons.
    std::replace(address.begin(), address.end(), '\n', ';');
    row.emplace_back(address);
    row.emplace_back(c.reason);
    return row;
}

// A row packed under `parent` that starts with a small grey label; returns the row.
std::string labelled_row(tk::Interp& tk, WidgetKit& kit, const std::string& parent, const char* text, tk::Obj pady) {
    std::string row = tk.widget("frame", parent, {"-background", SURFACE});
    tk.call({"pack", row, "-fill", "x", "-pady", std::move(pady)});
    std::string label = tk.widget(
        "label", row, {"-text", text, "-font", kit.font(9), "-foreground", TEXT_2, "-background", SURFACE});
    tk.call({"pack", label, "-side", "left"});
    return row;
}

constexpr const char* LOADING_TEXT = "Trwa wczytywanie położeń transakcji z pliku…";
constexpr const char* DETAILS_HINT =
    "Kliknij punkt, aby zobaczyć szczegóły transakcji. Kółko myszy przybliża, przeciąganie przesuwa mapę, "
    "Shift+klik (albo „Znajdź porównywalne”) szuka transakcji porównywalnych wokół klikniętego miejsca.";


}  // namespace

// Wraps a handler so that it does nothing once the MapView is gone. The wrapper holds a weak
// pointer to alive_, which the destructor resets; without the test, a binding that fires later
// would run fn with a dangling this. The bindings on the map's own tag need it most, because Tk
// does not remove a tag's bindings when a window is destroyed.
std::function<tk::Flow(const tk::Event&)> MapView::guarded(
    std::function<tk::Flow(const tk::Event&)> fn) const {
    return [alive = std::weak_ptr<int>(alive_), fn = std::move(fn)](const tk::Event& e) {
        return alive.expired() ? tk::Flow::proceed : fn(e);
    };
}

// The package as the workers read it: one connection for the points and the
// comparables, one for the outlines, each used by one worker at a time.
struct MapView::Source {
    std::string path;
    // Guards points, finder_result and finder together. Building the index, searching, adding a
    // comparable and reading an address all take it, so the address of a clicked point waits while
    // a long search runs.
    std::mutex points_mutex;
    std::unique_ptr<market::TransactionPoints> points;
    std::shared_ptr<const market::AnalysisResult> finder_result;  // kept alive for the finder
    // Built from *finder_result and *points, and declared after both, so that it is destroyed
    // before them: members go in reverse order of declaration.
    std::unique_ptr<market::ComparablesFinder> finder;

    std::mutex outlines_mutex;  // the connection below, held while reading
    std::unique_ptr<market::MapOutlines> outlines;
    bool outlines_failed = false;
    // The outlines last read, for a box wider than the view, so that panning
    // and zooming nearby read nothing again. Replaced whole when a read ends;
    // a redraw takes what is there and never waits for a read.
    struct OutlineSet {
        // The widened area that was read, not the view itself. start_render compares the current
        // view with it to decide whether another read is due.
        market::Box box;
        // Tells which set the outlines were matched to. It is compared with the current index and
        // not followed, so it does not keep that index alive.
        const market::MapIndex* index = nullptr;
        std::vector<market::Outline> outlines;
        std::vector<market::PlaceName> precincts;  // named by the cache
        bool context = false;                       // the other parcels and buildings read too
    };
    // Used under outlines_mutex. An empty map is stored when the cache cannot be loaded, which
    // marks the attempt as made and stops it from being repeated with each read.
    std::optional<places::ObrebMap> precinct_names;  // the cache, read with the first outlines
    // Held just long enough to copy or swap the pointer, so the Tk thread may take it too.
    // read_outlines takes it while holding outlines_mutex; code that needs both must keep that
    // order.
    std::mutex cache_mutex;
    std::shared_ptr<const OutlineSet> cache;
};

MapView::MapView(MeridoraApp& app, const std::string& parent, const std::string& after)
    : reason_var(app.tk(), "meridora_map_reason"),
      subject_var(app.tk(), "meridora_map_subject"),
      view_var(app.tk(), "meridora_map_view", "charts"),
      radius_var(app.tk(), "meridora_map_radius", "1000"),
      status_text(app.tk(), "meridora_map_status"),
      details_text(app.tk(), "meridora_map_details", DETAILS_HINT),
      comparables_text(app.tk(), "meridora_map_comparables",
                       "Kliknij miejsce na mapie i naciśnij „Znajdź porównywalne”."),
      app_(app),
      tk_(app.tk()),
      poster_(app.tk().poster(alive_)),
      parent_(parent) {
    bar = tk_.widget("frame", parent, {"-background", BG});
    // The bar's place in the packing order matters later: show_map hides what is packed after it
    // and leaves alone what comes before.
    tk_.call({"pack", bar, "-after", after, "-fill", "x", "-pady", gap(14, 0)});
    // Both buttons share view_var, so Tk shows just one of them pressed. show_charts and show_map
    // set the variable as well, which keeps the buttons right when the switch is made from code
    // and not by a click.
    charts_button = tk_.widget("ttk::radiobutton", bar,
                               {"-text", "📊 Wykresy i tabele", "-style", "Toolbutton", "-variable",
                                view_var.name(), "-value", "charts"});
    tk_.call({charts_button, "configure", "-command", tk_.action(charts_button, [this] { show_charts(); })});
    map_button = tk_.widget(
        "ttk::radiobutton", bar,
        {"-text", "🗺 Mapa", "-style", "Toolbutton", "-variable", view_var.name(), "-value", "map"});
    tk_.call({map_button, "configure", "-command", tk_.action(map_button, [this] { show_map(); })});
    tk_.call({"pack", charts_button, map_button, "-side", "left", "-padx", gap(0, 6)});
    build_map(parent);
}

MapView::~MapView() {
    // Runs before the members are destroyed, so a guarded handler finds alive_ expired from this
    // point on and does not reach half-destroyed state.
    alive_.reset();
}

// Creates the widgets once and binds the events; the contents come later from show_result, load
// and the searches. The card takes its place on the page in show_map. The order of creation
// follows the packing order, which in Tk decides the order on screen.
void MapView::build_map(const std::string& parent) {
    WidgetKit& kit = app_.kit();
    auto [outer, body] = kit.card(parent, 16);
    card = outer;

    std::string top = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", top, "-fill", "x", "-pady", gap(0, 8)});
    std::string title = tk_.widget("label", top,
                                   {"-text", "Mapa transakcji", "-font", kit.font(11, true), "-foreground",
                                    TEXT, "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", title, "-side", "left"});
    fit_button = kit.btn_ghost(top, "Pokaż wszystko", [this] { show_all(); }, {"-height", 30});
    tk_.call({"pack", fit_button, "-side", "left", "-padx", gap(16, 0)});
    save_button = kit.btn_ghost(top, "💾 Zapisz mapę", [this] { save_map(); }, {"-height", 30});
    tk_.call({"pack", save_button, "-side", "left", "-padx", gap(6, 0)});
    find_button = kit.btn_primary(top, "Znajdź porównywalne", [this] { find_comparables(); });
    tk_.call({"pack", find_button, "-side", "right"});
    radius_entry =
        tk_.widget("ttk::entry", top, {"-textvariable", radius_var.name(), "-width", 8, "-justify", "right"});
    tk_.call({"pack", radius_entry, "-side", "right", "-padx", gap(6, 12)});
    std::string radius_label = tk_.widget(
        "label", top,
        {"-text", "Promień [m]:", "-font", kit.font(9), "-foreground", TEXT_2, "-background", SURFACE});
    tk_.call({"pack", radius_label, "-side", "right"});
    // The subject typed, as the command line takes it, on a line of its own.
    std::string where = labelled_row(tk_, kit, body, "Położenie wyceniane:", gap(0, 8));
    subject_entry = tk_.widget("ttk::entry", where, {"-textvariable", subject_var.name(), "-width", 34});
    tk_.call({"pack", subject_entry, "-side", "left", "-padx", gap(6, 8)});
    // Enter in the field starts the same search as the button. Returning stop ends the event here,
    // so bindings of the window do not act on the key too.
    tk_.bind(subject_entry, "<Return>", guarded([this](const tk::Event&) {
                 find_comparables();
                 return tk::Flow::stop;
             }));
    std::string where_hint = tk_.widget(
        "label", where,
        {"-text", "działka, X,Y (EPSG:2180) albo szer.,dług. (WGS84)",
         "-font", kit.font(8), "-foreground", TEXT_3, "-background", SURFACE, "-anchor", "w"});
    tk_.call({"pack", where_hint, "-side", "left", "-fill", "x"});

    // On a line of its own: beside the buttons it would be cut in a narrow window.
    std::string status = tk_.widget("label", body,
                                    {"-textvariable", status_text.name(), "-font", kit.font(9), "-foreground",
                                     TEXT_2, "-background", SURFACE, "-anchor", "w", "-justify", "left"});
    tk_.call({"pack", status, "-fill", "x", "-pady", gap(0, 8)});
    wrap_to_width(tk_, body, {status}, 2 * 16);

    std::string middle = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", middle, "-fill", "x"});
    canvas = tk_.widget("canvas", middle,
                        {"-height", MAP_HEIGHT, "-background", SURFACE_2, "-highlightthickness", 1,
                         "-highlightbackground", BORDER, "-bd", 0, "-cursor", "fleur"});
    tk_.call({"grid", canvas, "-row", 0, "-column", 0, "-sticky", "nsew"});
    tk_.call({"grid", "columnconfigure", middle, 0, "-weight", 1});
    // Starts as a single pixel because the canvas has no size yet. put_picture later replaces both
    // pixels and size under the same name, so image_item keeps pointing to it.
    photo = tk_.call({"image", "create", "photo", "-width", 1, "-height", 1});
    // The photo goes with the canvas that shows it.
    tk_.bind(canvas, "<Destroy>", [&tk = tk_, path = canvas, name = photo](const tk::Event& e) {
        // The handler captures the interpreter and two names but not this, so the photo is deleted
        // even when the canvas outlives the MapView. Tk does not free a named photo together with
        // the widget that shows it.
        if (e.widget == path) tk.call({"image", "delete", name});
        return tk::Flow::proceed;
    });
    // Anchored by its top left corner, which is why place_picture computes the position of that
    // corner and not of the picture's centre.
    image_item = tk_.call({canvas, "create", "image", 0, 0, "-anchor", "nw", "-image", photo});

    side_panel = tk_.widget("frame", middle, {"-background", SURFACE});
    const std::string& side = side_panel;
    tk_.call({"grid", side, "-row", 0, "-column", 1, "-sticky", "nsew", "-padx", gap(12, 0)});
    // A narrow card (a laptop's window) gives the map its whole width and puts
    // the transaction and the comparables below it.
    tk_.bind(middle, "<Configure>", guarded([this, middle, side](const tk::Event& e) {
                 if (e.widget != middle) return tk::Flow::proceed;
                 const bool narrow = tk_.call_int({"winfo", "width", middle}) < STACK_BELOW_WIDTH;
                 // The place of the panel is read from Tk itself, so no flag has to be kept in
                 // step. The size test comes first because grid info gives an empty list for a
                 // widget that is not gridded, and dict get would fail on a missing key.
                 const bool below = tk_.call_list({"grid", "info", side}).size() > 3 &&
                                    tk_.call({"dict", "get", tk_.call_obj({"grid", "info", side}), "-row"}) == "1";
                 // The panel is gridded again just when it has to change sides: at 1099 px it goes
                 // below, at 1100 px beside. Regridding at each <Configure> would set off more
                 // layout work. Both paddings are given each time, since grid keeps the old value
                 // of an option left out.
                 if (narrow && !below) {
                     tk_.call({"grid", side, "-row", 1, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady",
                               gap(12, 0)});
                 } else if (!narrow && below) {
                     tk_.call({"grid", side, "-row", 0, "-column", 1, "-sticky", "nsew", "-padx", gap(12, 0),
                               "-pady", 0});
                 }
                 return tk::Flow::proceed;
             }));
    // The transaction clicked, in lines of a fixed count so the table below does not jump.
    std::string details = tk_.widget("label", side, {"-textvariable", details_text.name(),
                                                     "-font",         kit.font(9),
                                                     "-foreground",   TEXT,
                                                     "-background",   PRIMARY_50,
                                                     "-anchor",       "nw",
                                                     "-justify",      "left",
                                                     "-wraplength",   430,
                                                     "-height",       6,
                                                     "-padx",         8,
                                                     "-pady",         6});
    tk_.call({"pack", details, "-fill", "x", "-pady", gap(0, 10)});
    std::string found =
        tk_.widget("label", side,
                   {"-textvariable", comparables_text.name(), "-font", kit.font(9), "-foreground", TEXT_2,
                    "-background", SURFACE, "-anchor", "w", "-justify", "left", "-wraplength", 440});
    tk_.call({"pack", found, "-fill", "x", "-pady", gap(0, 6)});
    // The first five in view; the features side by side to their right, scrolled to.
    std::vector<std::string> keys = {"nr", "distance", "date", "unit", "corrected", "price", "area"};
    // keys, heads and widths are parallel lists: index i means the same column in all three, so
    // the features and the last two columns are appended to each of them in the same order.
    std::vector<std::string> heads = {"Nr",          "Odległość [m]", "Data",          "Cena 1 m²",
                                      "Skorygowana", "Cena [zł]",     "Pow. [m²]"};
    std::vector<int> widths = {40, 100, 90, 110, 120, 110, 80};
    for (const auto& f : market::FEATURE_COLUMNS) {
        keys.push_back(f.key);
        heads.push_back(f.header);
        widths.push_back(f.field == &market::TransactionFeatures::parcel_id ? 200 : 110);
    }
    keys.insert(keys.end(), {"address", "reason"});
    heads.insert(heads.end(), {"Adres", "Powód pominięcia"});
    widths.insert(widths.end(), {260, 160});
    std::vector<Obj> cols(keys.begin(), keys.end());
    std::string box = tk_.widget("frame", side, {"-background", SURFACE});
    // The table and its scrollbars name each other in their commands. The paths are therefore
    // reserved first, the table is created with them, and the scrollbars themselves follow below.
    std::string sb = tk_.child_path(box), hsb = tk_.child_path(box);
    comparables_tree = tk_.widget("ttk::treeview", box,
                                  {"-columns", Obj::list(cols), "-show", "headings", "-height", 9,
                                   "-selectmode", "browse", "-yscrollcommand", Obj::list({sb, "set"}),
                                   "-xscrollcommand", Obj::list({hsb, "set"})});
    int shown_width = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Columns 1 to 6, from the distance to the area, are aligned right, heading and cells
        // alike. The row number, the features, the address and the reason stay on the left.
        const bool figure = i > 0 && i < 7;
        tk_.call({comparables_tree, "heading", keys[i], "-text", heads[i], "-anchor", figure ? "e" : "w"});
        // A heading wider than its column's figures sets the width, so it is never cut.
        const int heading = tk_.call_int({"font", "measure", "TkHeadingFont", heads[i]}) + 18;
        const int width = std::max(widths[i], heading);
        // Adds up the columns meant to be seen without scrolling. When no heading is wider than
        // its column this is 40 + 100 + 90 + 110 + 120 = 460 px.
        if (i < 5) shown_width += width;
        tk_.call({comparables_tree, "column", keys[i], "-width", width, "-stretch", 0, "-anchor",
                  figure ? "e" : "w"});
    }
    tk_.call(
        {"ttk::scrollbar", sb, "-orient", "vertical", "-command", Obj::list({comparables_tree, "yview"})});
    tk_.call(
        {"ttk::scrollbar", hsb, "-orient", "horizontal", "-command", Obj::list({comparables_tree, "xview"})});
    tk_.call({"grid", comparables_tree, "-row", 0, "-column", 0, "-sticky", "nsew"});
    tk_.call({"grid", sb, "-row", 0, "-column", 1, "-sticky", "ns"});
    tk_.call({"grid", hsb, "-row", 1, "-column", 0, "-sticky", "ew"});
    tk_.call({"grid", "columnconfigure", box, 0, "-weight", 1});
    tk_.call({"grid", "rowconfigure", box, 0, "-weight", 1});
    // The box as wide as the first five columns, whatever the rest add up to.
    tk_.call({"update", "idletasks"});
    // Propagation is turned off so that the box keeps the size set next; otherwise the grid would
    // stretch it to the width of all the columns. The idle tasks run just before, because the
    // requested sizes read below are not computed until then.
    tk_.call({"grid", "propagate", box, 0});
    tk_.call({box, "configure", "-width",
              shown_width + tk_.call_int({"winfo", "reqwidth", sb}) + 2, "-height",
              tk_.call_int({"winfo", "reqheight", comparables_tree}) + tk_.call_int({"winfo", "reqheight", hsb})});
    tk_.call({"pack", box, "-fill", "both", "-expand", 1});
    // refresh_comparables gives this tag to the rows whose comparable is unticked, which shows
    // them in grey while they stay in the list.
    tk_.call({comparables_tree, "tag", "configure", "unticked", "-foreground", TEXT_3});

    // The valuer's choice: untick the selected row with a short reason, tick it
    // again, or add the transaction clicked on the map.
    std::string choice = labelled_row(tk_, kit, side, "Powód:", gap(6, 0));
    // The listed reasons are suggestions: the field is left editable, so another short text may be
    // typed. The button reads reason_var at the moment of the click.
    reason_box = tk_.widget("ttk::combobox", choice,
                            {"-textvariable", reason_var.name(), "-width", 18, "-values",
                             Obj::list({"inny standard", "sprzedaż rodzinna", "inna lokalizacja", "stan techniczny"})});
    tk_.call({"pack", reason_box, "-side", "left", "-padx", gap(4, 6)});
    untick_button = kit.btn_ghost(choice, "Pomiń", [this] { untick_selected(reason_var.get()); }, {"-height", 28});
    tk_.call({"pack", untick_button, "-side", "left"});
    tick_button = kit.btn_ghost(choice, "Przywróć", [this] { tick_selected(); }, {"-height", 28});
    tk_.call({"pack", tick_button, "-side", "left", "-padx", gap(4, 0)});
    add_button = kit.btn_ghost(choice, "Dodaj wskazaną", [this] { add_clicked(); }, {"-height", 28});
    tk_.call({"pack", add_button, "-side", "left", "-padx", gap(4, 0)});
    // The comparables saved as the command line's --comparables-* write them.
    std::string saves = labelled_row(tk_, kit, side, "Zapisz porównywalne:", gap(6, 0));
    const char* formats[] = {"json", "csv", "xlsx", "pdf"};
    const char* labels[] = {"JSON", "CSV", "XLSX", "PDF"};
    for (int i = 0; i < 4; ++i) {
        // The callback is tested when the button is pressed, so it may be set after the view is
        // built, and a press before that does nothing.
        save_comparables_buttons[i] = kit.btn_ghost(
            saves, labels[i],
            [this, format = std::string(formats[i])] {
                if (on_save_comparables) on_save_comparables(format);
            },
            {"-height", 28});
        tk_.call({"pack", save_comparables_buttons[i], "-side", "left", "-padx", gap(4, 0)});
    }
    tk_.bind(comparables_tree, "<<TreeviewSelect>>", guarded([this](const tk::Event&) {
                 // Row ids are "r" and the row's index, so "r12" gives 12. The event also comes
                 // when the code changes the selection, and select_comparable is written to stop
                 // there instead of going round again. An empty selection is ignored.
                 auto sel = tk_.call_list({comparables_tree, "selection"});
                 if (sel.size() == 1 && sel[0].size() > 1 && sel[0][0] == 'r')
                     select_comparable(std::stoul(sel[0].substr(1)));
                 return tk::Flow::proceed;
             }));

    legend_frame = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", legend_frame, "-fill", "x", "-pady", gap(8, 0)});
    std::string lt = tk_.widget("label", legend_frame,
                                {"-text", "Cena 1 m² (kwintyle):", "-font", kit.font(9, true), "-foreground",
                                 TEXT, "-background", SURFACE});
    tk_.call({"pack", lt, "-anchor", "w"});
    // The classes on a line of their own: beside the title they would not fit a narrow window.
    std::string classes = tk_.widget("frame", legend_frame, {"-background", SURFACE});
    tk_.call({"pack", classes, "-anchor", "w", "-pady", gap(4, 0)});
    // Makes one swatch and one empty label per price class, in the order of the colours.
    // fill_legend later writes into the labels by the same index. The first swatch gets no left
    // padding because legend_labels is still empty then.
    for (const char* colour : reports::PRICE_CLASS_COLOURS) {
        std::string swatch =
            tk_.widget("frame", classes, {"-background", colour, "-width", 14, "-height", 14});
        tk_.call({"pack", swatch, "-side", "left", "-padx", gap(legend_labels.empty() ? 0 : 10, 4)});
        std::string l =
            tk_.widget("label", classes,
                       {"-text", "", "-font", kit.font(9), "-foreground", TEXT_2, "-background", SURFACE});
        tk_.call({"pack", l, "-side", "left"});
        legend_labels.push_back(l);
    }

    // The map's own tag goes first, so its wheel zooms instead of scrolling the page.
    const std::string tag = "MeridoraMap";
    tk_.call({"bindtags", canvas, Obj::list({tag, canvas, "Canvas", ".", "all"})});
    auto wheel = [this](const tk::Event& e) {
        // X11 reports the wheel as buttons 4 and 5, other platforms as a signed delta. Either way
        // one event is one step: a delta of 240 zooms no further than one of 120, which keeps fast
        // wheels manageable.
        int steps = 0;
        if (e.button == 4) steps = 1;
        if (e.button == 5) steps = -1;
        if (e.delta != 0) steps = e.delta > 0 ? 1 : -1;
        if (steps) zoom_at(e.x, e.y, steps);
        return tk::Flow::stop;
    };
    tk_.bind(tag, "<MouseWheel>", guarded(wheel));
    tk_.bind(tag, "<Button-4>", guarded(wheel));
    tk_.bind(tag, "<Button-5>", guarded(wheel));
    // Makes the press handler for both bindings. The press point is kept apart from the last
    // point: the first decides between a click and a drag, the second gives the movement since the
    // previous event.
    auto press = [this](bool shift) {
        return [this, shift](const tk::Event& e) {
            pressed_ = true;
            dragged_ = false;
            shift_ = shift;
            press_x_ = last_x_ = e.x;
            press_y_ = last_y_ = e.y;
            return tk::Flow::stop;
        };
    };
    tk_.bind(tag, "<ButtonPress-1>", guarded(press(false)));
    tk_.bind(tag, "<Shift-ButtonPress-1>", guarded(press(true)));
    tk_.bind(tag, "<B1-Motion>", guarded([this](const tk::Event& e) {
                 // Motion without a press that began on the map is left out, so a button already
                 // held down when the pointer enters does not move the map.
                 if (!pressed_) return tk::Flow::stop;
                 // A shift of 3 px right and 2 px down is 3.6 px and still counts as a click. Once
                 // the limit is passed dragged_ stays set, so moving back to the start does not
                 // turn the drag into a click. The held-back pixels are not lost, as last_x_ and
                 // last_y_ are still at the press point.
                 if (!dragged_ && std::hypot(e.x - press_x_, e.y - press_y_) < DRAG_PIXELS)
                     return tk::Flow::stop;
                 dragged_ = true;
                 // The centre moves against the pointer, so the ground follows it. The signs
                 // differ because y grows downwards on the screen and northwards on the map: 30 px
                 // right and 20 px down at 2 m per pixel change the centre by -60 m and +40 m.
                 view.centre.x -= (e.x - last_x_) * view.metres_per_pixel;
                 view.centre.y += (e.y - last_y_) * view.metres_per_pixel;
                 last_x_ = e.x;
                 last_y_ = e.y;
                 place_picture();
                 // A pending timer is left to run and not restarted, so redraws keep coming during
                 // an unbroken drag; restarting it at each event would put them off until the
                 // pointer rests.
                 if (!drag_timer_.pending())
                     drag_timer_ = tk_.after(DRAG_REDRAW_MS, [this] {
                         // No redraw is asked for while one is running. Asking would set
                         // render_again_, and the finished picture would be dropped for a newer
                         // one, possibly again and again while the drag goes on.
                         if (!rendering_) request_render();
                     });
                 return tk::Flow::stop;
             }));
    tk_.bind(tag, "<ButtonRelease-1>", guarded([this](const tk::Event& e) {
                 if (!pressed_) return tk::Flow::stop;
                 pressed_ = false;
                 if (dragged_) {
                     // The release asks for the final picture at once, so the delayed redraw is no
                     // longer needed.
                     drag_timer_.cancel();
                     request_render();
                 } else {
                     // The Shift state is that of the press, so letting go of the key before the
                     // mouse button still searches for comparables.
                     click_at(e.x, e.y, shift_);
                 }
                 return tk::Flow::stop;
             }));
    tk_.bind(canvas, "<Configure>", guarded([this](const tk::Event&) {
                 const int w = tk_.call_int({"winfo", "width", canvas}),
                           h = tk_.call_int({"winfo", "height", canvas});
                 // A window not laid out yet reports a size of 1, which is no size to draw for. An
                 // unchanged size is skipped too, since <Configure> also comes for other changes.
                 if (w < 2 || h < 2 || (w == view.width && h == view.height)) return tk::Flow::proceed;
                 view.width = w;
                 view.height = h;
                 if (fit_pending_) {
                     fit_when_laid_out();
                 } else if (index_ && shown_) {
                     place_picture();
                     request_render();
                 }
                 return tk::Flow::proceed;
             }));
}

// Replaces the set on the Tk thread and clears what was derived from the old one. The reading
// itself is left to load: at once when the map is on screen, otherwise when show_map next finds
// stale_ set. A null result empties the map and loads nothing.
void MapView::show_result(std::shared_ptr<const market::AnalysisResult> result,
                          std::shared_ptr<const market::MarketData> data) {
    result_ = std::move(result);
    data_ = std::move(data);
    gmina_names_.clear();
    if (source_) {
        // The finder holds the old set: both go on a worker, not on the event loop.
        std::thread([source = source_] {
            // Waiting for this lock may take as long as a running search, which is another reason
            // for a separate thread. The captured pointer keeps Source alive until then. A search
            // that finds finder_result different from its own set builds a new finder.
            std::lock_guard lock(source->points_mutex);
            source->finder.reset();
            source->finder_result.reset();
        }).detach();
    }
    stale_ = true;
    // Loads and gmina names still on their way carry the old number, and their handlers drop them
    // on return.
    ++load_generation_;
    // A new set has other transactions: the marks of the old one go.
    selected_.reset();
    subject_.reset();
    found_.reset();
    comparable_items_.clear();
    tk_.call({comparables_tree, "delete", tk_.call_obj({comparables_tree, "children", ""})});
    comparables_text.set("Kliknij miejsce na mapie i naciśnij „Znajdź porównywalne”.");
    details_text.set(DETAILS_HINT);
    if (!result_) {
        // Without an index the clicks, zooms and redraws return early, so a blank photo and an
        // empty index together make the map inert until the next set.
        index_.reset();
        picture_view_.reset();
        tk_.call({photo, "blank"});
        status_text.set("");
        return;
    }
    if (shown_) load();
}

// Swaps the charts for the map inside the same parent. The widgets packed after the bar are taken
// off but not destroyed, and their packing options are kept so that show_charts can put them back
// as they were.
void MapView::show_map() {
    view_var.set("map");
    if (shown_) return;
    shown_ = true;
    hidden_.clear();
    bool after_bar = false;
    for (const auto& w : tk_.call_list({"pack", "slaves", parent_})) {
        if (w == bar) {
            after_bar = true;
            continue;
        }
        if (!after_bar || w == card) continue;
        // The options have to be read before the widget is forgotten, because pack info fails for
        // a widget that is not packed.
        hidden_.emplace_back(w, tk_.call_list({"pack", "info", w}));
        tk_.call({"pack", "forget", w});
    }
    tk_.call({"pack", card, "-after", bar, "-fill", "x", "-pady", gap(10, 0)});
    // A set that arrived while the charts were shown is loaded now. Otherwise the index is still
    // good and a redraw is enough, for instance after names were placed or the marks changed.
    if (stale_ && result_) {
        load();
    } else if (index_) {
        request_render();
    }
}

void MapView::show_charts() {
    view_var.set("charts");
    if (!shown_) return;
    shown_ = false;
    tk_.call({"pack", "forget", card});
    for (const auto& [w, info] : hidden_) {
        // A widget hidden earlier may have been destroyed while the map was shown, for example
        // when the charts were rebuilt; packing its path would raise a Tcl error.
        if (!tk_.exists(w)) continue;
        // The saved pack info is itself a list of options and values, so it can be passed to pack
        // as it stands. Packed one by one in the saved order, the widgets land at the end of the
        // packing list and so regain their old sequence.
        tk::Args args{"pack", w};
        for (const auto& word : info)
            args.emplace_back(word);
        tk_.call(args);
    }
    hidden_.clear();
}

// Indexes the current set on a worker, then fits, names and draws it. The worker gets shared
// pointers to the source and the result, so both live until it ends even if show_result replaces
// them meanwhile.
void MapView::load() {
    if (!result_) return;
    const std::string path = result_->request.input_path;
    // For the same file the old Source is kept, with its open connections, so a new filter does
    // not open the package again. A different path gets a new one; workers still using the old one
    // hold it through their own pointers.
    if (!source_ || source_->path != path) {
        source_ = std::make_shared<Source>();
        source_->path = path;
    }
    loading = true;
    stale_ = false;
    status_text.set(LOADING_TEXT);
    const std::uint64_t generation = load_generation_;
    run_in_background<market::MapData>(
        poster_,
        [source = source_, result = result_] {
            std::lock_guard lock(source->points_mutex);
            // Opened on the worker under the lock, so the first caller pays for it and later ones
            // find it ready.
            if (!source->points) source->points = std::make_unique<market::TransactionPoints>(source->path);
            return market::build_map_index(*result, *source->points);
        },
        [this, generation](market::MapData data) {
            // Another set came meanwhile: its own load places it.
            if (generation != load_generation_) return;
            loading = false;
            // Has to be read before index_ is assigned below, when there is no longer a way to
            // tell a first set from a later one.
            const bool first = !index_;
            index_ = std::move(data.index);
            place_gmina_names();
            no_geometry_ = data.no_geometry;
            status_text.set("Na mapie: " + transactions_text(static_cast<std::int64_t>(index_->items().size())) +
                            (no_geometry_ ? "; bez położenia (pominięte): " + format_int(no_geometry_) : "") +
                            market::geometry_counts_text(data.unreadable_geometry, data.repaired_geometry));
            fill_legend();
            // The first set is shown whole; a new filter keeps the place the user
            // looks at, unless none of the new set is there.
            fit_pending_ = fit_pending_ || first || !picture_view_ || index_->query(view.box()).empty();
            fit_when_laid_out();
        },
        [this, generation](const std::string& error) {
            if (generation != load_generation_) return;
            loading = false;
            // The old set's index would no longer match result_, so a failed load removes it and
            // the picture. What remains on screen is the error in the status line.
            index_.reset();
            picture_view_.reset();
            tk_.call({photo, "blank"});
            status_text.set(error);
        },
        "Nieznany błąd mapy.");
}

void MapView::update_data(std::shared_ptr<const market::MarketData> data) {
    data_ = std::move(data);
    // The data may come after the map was already loaded, so the names are placed again here. If
    // the index is not there yet this returns at once, and load calls it when the index is ready.
    place_gmina_names();
}

void MapView::place_gmina_names() {
    // A read that left the gminas out (the first one, for the request alone) names none.
    if (!data_ || data_->gminas.empty() || !result_ || !index_ || data_->group != result_->request.group) return;
    // A city's set takes a while to place by gmina: the map shows first, the names follow.
    const std::uint64_t generation = load_generation_;
    // The worker reads three shared objects that it keeps alive itself, so a new set may replace
    // them meanwhile. A failure is passed over in silence: the map is complete without these
    // names.
    run_in_background<std::vector<market::PlaceName>>(
        poster_,
        [index = index_, result = result_, data = data_] { return market::gmina_names_on_map(*index, *result, *data); },
        [this, generation](std::vector<market::PlaceName> names) {
            if (generation != load_generation_) return;
            gmina_names_ = std::move(names);
            ++names_placed;
            request_render();
        },
        [](const std::string&) {}, "Nieznany błąd nazw gmin.");
}

void MapView::fit_when_laid_out() {
    // A canvas not laid out yet has no size to fit to: its first <Configure> fits.
    // Otherwise the view keeps its place unless a fit is due.
    const int w = tk_.call_int({"winfo", "width", canvas}), h = tk_.call_int({"winfo", "height", canvas});
    // Returning here leaves fit_pending_ set, which lets the canvas's <Configure> handler finish
    // the fit once there is a size.
    if (!index_ || w < 2 || h < 2) return;
    view.width = w;
    view.height = h;
    // A set with no located transactions has no bounds; the view then keeps its place. The request
    // is cleared in either case, so a later resize does not move the map.
    if (fit_pending_ && index_->bounds()) view = reports::fit_view(*index_->bounds(), w, h);
    fit_pending_ = false;
    request_render();
}

void MapView::fill_legend() {
    // There is one text per price class, in the order of the labels made in build_map. For an
    // empty set the classes mean nothing, so the labels are blanked.
    const auto texts = market::legend_texts(index_->classes());
    for (std::size_t i = 0; i < legend_labels.size(); ++i)
        tk_.call(
            {legend_labels[i], "configure", "-text", index_->items().empty() ? std::string() : texts[i]});
}

// The way to ask for a drawing, whatever changed. Requests made while one runs fold into a flag:
// five wheel steps during a slow drawing lead to one more drawing, of the last view, and not to
// five.
void MapView::request_render() {
    if (!index_ || view.width < 2 || view.height < 2) return;
    if (rendering_) {
        render_again_ = true;
        return;
    }
    start_render();
}

// Expects an index and a canvas size, which request_render checks first. The view and the marks
// are copied at this moment on the Tk thread, so the worker draws one consistent state while the
// user goes on moving the map.
void MapView::start_render() {
    rendering_ = true;
    struct Drawn {
        reports::MapPicture picture;
        bool outlines_missing = false;  // the view needs outlines not read yet
    };
    run_in_background<Drawn>(
        poster_,
        [index = index_, source = source_, shown = view, marks = marks()]() mutable {
            Drawn out;
            std::shared_ptr<const Source::OutlineSet> set;
            if (shown.shows_outlines() && source) {
                // The lock covers just the copying of the pointer. The set behind it is const and
                // stays alive through the copy, so drawing goes on unhindered while read_outlines
                // puts in a newer one.
                std::lock_guard lock(source->cache_mutex);
                set = source->cache;
            }
            if (set && set->index != index.get()) set.reset();
            if (set) marks.places.insert(marks.places.end(), set->precincts.begin(), set->precincts.end());
            static const std::vector<market::Outline> none;
            out.picture = reports::render_map(*index, shown, marks, set ? set->outlines : none);
            // Tells whether the view has left the area read. For a view of 0 to 100 the outlines
            // cover -50 to 150: moved by 50 it is still covered, moved by 60 it ends at 160 and a
            // read is due. Zooming in until the context shows also needs one, if the set was read
            // without it.
            const market::Box b = shown.box();
            out.outlines_missing =
                shown.shows_outlines() && (!set || b.minx < set->box.minx || b.maxx > set->box.maxx ||
                                           b.miny < set->box.miny || b.maxy > set->box.maxy ||
                                           (shown.shows_context() && !set->context));
            return out;
        },
        [this, drawn_index = index_](Drawn drawn) {
            rendering_ = false;
            // Drawn for a set no longer shown (cleared or replaced meanwhile): not put on
            // screen, and a redraw asked for goes through the checks of a new one.
            if (index_ != drawn_index) {
                // The flag belongs to the drawing just dropped. Calling request_render and not
                // start_render matters here, because index_ may be null by now.
                render_again_ = false;
                request_render();
                return;
            }
            if (render_again_) {
                // The view changed while this was drawn: draw the newest instead.
                render_again_ = false;
                start_render();
                return;
            }
            put_picture(std::move(drawn.picture));
            // The points are on screen first and the outlines follow, so a slow read does not hold
            // up the map. When the read succeeds it asks for another drawing.
            if (drawn.outlines_missing) read_outlines();
        },
        [this](const std::string& error) {
            rendering_ = false;
            status_text.set(error);
            // Another drawing is started just when one was asked for meanwhile. Repeating it after
            // each error would loop for as long as the cause lasts.
            if (std::exchange(render_again_, false)) request_render();
        },
        "Nieznany błąd rysowania mapy.");
}

// Reads the outlines around the current view and puts them in the cache for the next drawing. One
// read runs at a time; if the view leaves the area while it runs, the drawing that follows finds
// the outlines missing and calls this again.
void MapView::read_outlines() {
    if (reading_outlines_ || !source_ || !index_) return;
    reading_outlines_ = true;
    const market::Box b = view.box();
    // Half a view more on every side.
    const double mx = (b.maxx - b.minx) / 2, my = (b.maxy - b.miny) / 2;
    // A view of 1000 to 1400 by 2000 to 2300 is read as 800 to 1600 by 1850 to 2450, four times
    // the area, so a pan of half a view needs no new read.
    const market::Box wide{b.minx - mx, b.maxx + mx, b.miny - my, b.maxy + my};
    const bool context = view.shows_context();
    run_in_background<bool>(
        poster_,
        [source = source_, index = index_, wide, context] {
            std::lock_guard lock(source->outlines_mutex);
            if (!source->outlines && !source->outlines_failed) {
                try {
                    source->outlines = std::make_unique<market::MapOutlines>(source->path);
                } catch (const std::exception&) {
                    // The failure is remembered, so the package is not opened in vain after each
                    // redraw.
                    source->outlines_failed = true;  // points alone still make a map
                }
            }
            // False means nothing new to draw. Asking for a redraw here would find the outlines
            // missing again and go round without end.
            if (!source->outlines) return false;
            auto set = std::make_shared<Source::OutlineSet>();
            set->box = wide;
            set->index = index.get();
            set->context = context;
            set->outlines = source->outlines->read(wide, *index, context);
            if (!source->precinct_names) {
                try {
                    source->precinct_names = places::load_obreb_cache();
                } catch (const std::exception&) {
                    source->precinct_names.emplace();  // no cache: no precinct names
                }
            }
            // Names come from the outlines just read, so they cover the same widened area and have
            // to be replaced together with them.
            set->precincts = market::precinct_names_on_map(set->outlines, *source->precinct_names);
            std::shared_ptr<const Source::OutlineSet> old;
            {
                // The set is filled in completely before the swap, so a drawing sees either the
                // old set or the finished new one.
                std::lock_guard cache_lock(source->cache_mutex);
                old = std::exchange(source->cache, std::move(set));
            }
            return true;  // the old set is freed here, on the worker
        },
        [this](bool read) {
            reading_outlines_ = false;
            if (read) request_render();
        },
        [this](const std::string&) { reading_outlines_ = false; }, "Nieznany błąd odczytu obrysów.");
}

void MapView::put_picture(reports::MapPicture picture) {
    // The pixels are moved, not copied; the view inside picture is left intact and is still used
    // below.
    RgbaImage img{picture.view.width, picture.view.height, std::move(picture.rgba)};
    put_photo(tk_, photo, img);
    // Remembers what the photo shows, which may already differ from the current view.
    // place_picture works out the shift between the two.
    picture_view_ = picture.view;
    place_picture();
    ++pictures_shown;
}

// Moves the last picture to where its ground lies in the current view, which gives an immediate
// response before the redraw. Areas outside the old picture stay empty until then.
void MapView::place_picture() {
    // A shift cannot make up for a different scale, so after a zoom the old picture stays where it
    // is until the new one comes.
    if (!picture_view_ || picture_view_->metres_per_pixel != view.metres_per_pixel) return;
    const auto& p = *picture_view_;
    // A picture centred on x = 1000 in a view now centred on 980 at 2 m per pixel moves 10 px
    // right. The second term allows for a resized canvas: a picture 800 px wide in a view of 900
    // starts 50 px further in.
    const double x = (p.centre.x - view.centre.x) / view.metres_per_pixel + (view.width - p.width) / 2.0;
    const double y = (view.centre.y - p.centre.y) / view.metres_per_pixel + (view.height - p.height) / 2.0;
    tk_.call({canvas, "coords", image_item, std::lround(x), std::lround(y)});
}

void MapView::zoom_at(double x, double y, int steps) {
    if (!index_) return;
    // Taken before the scale changes, since the same pixel means another place afterwards.
    const market::XY under = view.to_world(x, y);
    const double mpp = std::clamp(view.metres_per_pixel * std::pow(ZOOM_STEP, -steps), MIN_MPP, MAX_MPP);
    view.metres_per_pixel = mpp;
    // Puts the centre where the pointer's place stays under the pointer. With a canvas 800 px
    // wide, the pointer at 600, the place at x = 5000 and a new scale of 2, the centre is 5000 -
    // 200 × 2 = 4600. At a zoom limit the scale does not change and the centre comes out as
    // before.
    view.centre = {under.x - (x - view.width / 2.0) * mpp, under.y + (y - view.height / 2.0) * mpp};
    request_render();
}

// The same movement as a drag, in pixels: a positive dx shows more of the west, a positive dy more
// of the north.
void MapView::pan_by(double dx, double dy) {
    view.centre.x -= dx * view.metres_per_pixel;
    view.centre.y += dy * view.metres_per_pixel;
    place_picture();
    request_render();
}

void MapView::click_at(double x, double y, bool comparables) {
    if (!index_) return;
    const market::XY at = view.to_world(x, y);
    // The picking distance is fixed on screen, so in metres it depends on the zoom: 8 px at 2.5 m
    // per pixel reach 20 m.
    const auto item = index_->nearest(at, PICK_PIXELS * view.metres_per_pixel);
    // A click on a transaction means its point, not the pixel's.
    last_click_ = item ? index_->items()[*item].point : at;
    // Empty when no transaction was hit. find_comparables takes that as a plain place with nothing
    // to leave out, and add_clicked as nothing to add.
    last_click_txid_ = item ? result_->transactions[index_->items()[*item].transaction].txid : std::string();
    if (comparables) {
        // Searching from a point of the map: that point, not the one typed.
        subject_var.set("");
        find_comparables();
        return;
    }
    if (!item) {
        // Clicking empty ground removes the selection, but last_click_ above keeps the place, so
        // the next search starts from it.
        selected_.reset();
        details_text.set(DETAILS_HINT);
        tk_.call({comparables_tree, "selection", "set", Obj::list({})});
        request_render();
        return;
    }
    // Set before the table's selection changes: select_comparable then sees the item already
    // selected, and neither recentres the map nor reads the address a second time.
    selected_ = item;
    show_details(*item);
    // Many transactions have no row: those outside the found set, and comparables past the end of
    // the table. The table's selection is then cleared so that it does not point to another
    // transaction.
    if (auto row = row_of_item(*item)) {
        const std::string iid = "r" + std::to_string(*row);
        tk_.call({comparables_tree, "selection", "set", iid});
        tk_.call({comparables_tree, "see", iid});
    } else {
        tk_.call({comparables_tree, "selection", "set", Obj::list({})});
    }
    request_render();
}

// Shows at once what the analysis holds and reads the address from the file on a worker, with an
// ellipsis in its place until then.
void MapView::show_details(std::uint32_t item) {
    const market::MapItem& it = index_->items()[item];
    const market::AnalysedTransaction& t = result_->transactions[it.transaction];
    const std::string head =
        "Transakcja " + shown_txid(t.txid) + "\nData: " + t.date + "   Cena: " + format_currency(t.price) +
        "\nPowierzchnia: " + decimal_comma(t.area, 2) + " m²   Cena 1 m²: " + format_per_m2(t.unit_price) +
        "\nCena 1 m² skorygowana na datę wyceny: " + format_per_m2(t.corrected_unit_price) + "\nAdres: ";
    details_text.set(head + "…");
    // Each call takes a new number, so the last click wins: if the address of the first point
    // comes after a second was clicked, 1 no longer equals 2 and it is dropped.
    const std::uint64_t generation = ++details_generation_;
    run_in_background<std::string>(
        poster_,
        [source = source_, key = it.key] {
            std::lock_guard lock(source->points_mutex);
            auto tx = source->points->number(key);
            return tx ? source->points->details(*tx).address : std::string();
        },
        [this, head, generation](std::string address) {
            if (generation != details_generation_) return;
            details_text.set(head + (address.empty() ? "brak w pliku" : address));
            ++details_shown;
        },
        [this, head, generation](const std::string& error) {
            if (generation != details_generation_) return;
            details_text.set(head + "(" + error + ")");
            ++details_shown;
        },
        "Nieznany błąd odczytu adresu.");
}

// The subject is the text typed, if there is any, otherwise the last click, otherwise the centre
// of the view. Input is checked here, where a dialog can answer at once; the search runs on a
// worker. searching_ is shared with add_clicked, so the two do not overlap.
void MapView::find_comparables() {
    if (!result_ || !index_ || searching_) return;
    double radius = 0;
    try {
        radius = market::parse_radius(radius_var.get());
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd promienia", e.what());
        return;
    }
    // A typed subject is found as the command line finds it, on the worker (a
    // parcel may be looked up in the package); checked here first.
    std::optional<market::SubjectRequest> typed;
    // A field holding just spaces or tabs counts as empty, and the clicked place is used.
    if (subject_var.get().find_first_not_of(" \t") != std::string::npos) {
        try {
            typed = market::subject_from_text(subject_var.get());
            market::check_subject(*typed, radius);
        } catch (const std::exception& e) {
            app_.dialogs().error("Błąd położenia", e.what());
            return;
        }
    }
    const market::XY point = last_click_ ? *last_click_ : view.centre;
    // A clicked transaction is the subject: never its own comparable.
    market::Subject subject{point, "punkt wskazany na mapie"};
    if (last_click_ && !last_click_txid_.empty()) {
        subject.description = "transakcja " + last_click_txid_ + " wskazana na mapie";
        subject.own = {last_click_txid_};
    }
    // A clicked place is known already, so its mark and circle are drawn before the search ends. A
    // typed one has no point until the worker has resolved it, so the mark waits for the result.
    if (!typed) subject_ = point;
    radius_ = radius;
    searching_ = true;
    comparables_text.set("Trwa wyszukiwanie transakcji porównywalnych…");
    request_render();
    run_in_background<market::ComparablesResult>(
        poster_,
        [source = source_, result = result_, subject, typed, radius] {
            std::lock_guard lock(source->points_mutex);
            // The finder is built once per set and serves later searches with another place or
            // radius. The old one is dropped before finder_result is replaced, because that
            // pointer may be all that keeps its set alive.
            if (source->finder_result != result) {
                source->finder.reset();
                source->finder_result = result;
                source->finder = std::make_unique<market::ComparablesFinder>(*result, *source->points);
            }
            if (!typed) return source->finder->find(subject, radius);
            market::Subject found = market::resolve_subject(*typed, *source->points);
            // As on the command line: a parcel sold as land is the subject itself.
            if (!typed->parcel_id.empty() && result->request.group != "lokalowe")
                found.own = source->points->parcel_transactions(typed->parcel_id);
            return source->finder->find(found, radius);
        },
        [this, searched = result_, typed](market::ComparablesResult found) {
            // Cleared before the check below, so that a result dropped as outdated does not block
            // further searches.
            searching_ = false;
            ++comparables_searches;
            // Found in a set no longer shown (cleared or replaced meanwhile): not this map's.
            if (result_ != searched) return;
            if (typed) {
                // The view fits the radius around the subject typed.
                subject_ = found.subject.point;
                if (view.width > 1 && view.height > 1) {
                    // For a radius of 1000 m on a canvas of 900 by 480 the scale becomes 2000 /
                    // (0.9 × 480), about 4.63 m per pixel, and the circle is 432 px across.
                    view.centre = found.subject.point;
                    // The circle with a tenth of the shorter side to spare.
                    view.metres_per_pixel = 2 * found.radius / (0.9 * std::min(view.width, view.height));
                    place_picture();
                }
            }
            fill_comparables(std::move(found));
        },
        [this](const std::string& error) {
            searching_ = false;
            ++comparables_searches;
            comparables_text.set("");
            app_.dialogs().error("Błąd wyszukiwania", error);
        },
        "Nieznany błąd wyszukiwania transakcji porównywalnych.");
}

// Takes over a whole result, from a search or from an addition, and renews the table, the marks
// and the picture from it.
void MapView::fill_comparables(market::ComparablesResult found) {
    found_ = std::move(found);
    comparable_items_.clear();
    for (const auto& c : found_->comparables) {
        const auto item = index_->item_of_key(market::TransactionPoints::key(c.txid));
        // One entry per comparable, in the same order, so an index means the same in both lists.
        // UINT32_MAX stands for a comparable that is not among the map's items; code that reads
        // the list has to test for it.
        comparable_items_.push_back(item ? *item : UINT32_MAX);
    }
    refresh_comparables();
    if (selected_) {
        if (auto row = row_of_item(*selected_))
            tk_.call({comparables_tree, "selection", "set", "r" + std::to_string(*row)});
    }
    request_render();
}

const std::vector<market::Comparable>& MapView::comparables() const {
    // A static empty list gives the returned reference something to point to when nothing has been
    // found. The reference to a real list is good until the next search or addition replaces it.
    static const std::vector<market::Comparable> none;
    return found_ ? found_->comparables : none;
}

void MapView::refresh_comparables() {
    // The table is rebuilt from nothing, which also loses its selection. Callers that want a row
    // selected have to set it again afterwards.
    tk_.call({comparables_tree, "delete", tk_.call_obj({comparables_tree, "children", ""})});
    if (!found_) return;
    const market::ComparablesResult& found = *found_;
    const auto& list = found.comparables;
    for (std::size_t i = 0; i < list.size() && i < TABLE_ROWS; ++i)
        tk_.call({comparables_tree, "insert", "", "end", "-id", "r" + std::to_string(i), "-values",
                  Obj::list(comparable_row(i, list[i])), "-tags", list[i].ticked ? "" : "unticked"});
    // The summary counts the whole list, not the rows shown: with 2500 found it gives 2500 and
    // adds that the table has the nearest 1000. Parts that have nothing to say, such as missing
    // positions or unticked rows, are left out.
    std::string text = "W promieniu " + decimal_comma(found.radius, 0) +
                       " m: " + transactions_text(static_cast<std::int64_t>(list.size()));
    if (list.size() > TABLE_ROWS)
        text += " (w tabeli " + format_int(static_cast<std::int64_t>(TABLE_ROWS)) + " najbliższych)";
    if (found.no_geometry > 0)
        text += "; w zbiorze powiatu bez położenia (pominięte): " + format_int(found.no_geometry);
    text += market::geometry_counts_text(found.unreadable_geometry, found.repaired_geometry);
    if (market::ticked_count(found) != list.size())
        text += "; uwzględnione: " + format_int(static_cast<std::int64_t>(market::ticked_count(found)));
    if (found.unit_price)
        text += "; mediana ceny 1 m² " + format_per_m2(found.unit_price->median) + " (kwartyle " +
                format_per_m2(found.unit_price->q1) + " – " + format_per_m2(found.unit_price->q3) + ")";
    text += ".\n";
    if (const auto& t = found.county.trend) text += "Trend zbioru powiatu: " + market::trend_text(*t) + ".\n";
    text += "Korekta trendem zbioru powiatu: " +
            market::correction_text(found.county.trend, found.county.request.trend_correction, false) + ".";
    if (!found.own_left_out.empty()) text += "\n" + market::own_left_out_text(found.own_left_out);
    if (list.empty()) text += "\n" + market::nearest_text(found);
    if (const auto hand = market::hand_exclusions_text(found); !hand.empty()) text += "\n" + hand + ".";
    comparables_text.set(text);
}

// Turns the selected row id back into an index of the found list. Nothing, several rows or an id
// of another form gives no value.
std::optional<std::size_t> MapView::selected_row() const {
    auto sel = tk_.call_list({comparables_tree, "selection"});
    if (sel.size() != 1 || sel[0].size() < 2 || sel[0][0] != 'r') return std::nullopt;
    return std::stoul(sel[0].substr(1));
}

void MapView::untick_selected(const std::string& reason) {
    const auto row = selected_row();
    if (!found_ || !row) {
        app_.dialogs().warning("Brak wyboru", "Zaznacz w tabeli transakcję porównywalną, którą chcesz pominąć.");
        return;
    }
    if (reason.find_first_not_of(" \t") == std::string::npos) {
        app_.dialogs().warning("Brak powodu",
                               "Podaj krótki powód pominięcia transakcji, np. „inny standard” albo „sprzedaż rodzinna”.");
        return;
    }
    // The table keeps the order of the found list, so the row number can be used directly. After
    // the rebuild below the same number still means the same transaction, which is why it can be
    // selected again.
    market::set_ticked(*found_, *row, false, reason);
    refresh_comparables();
    tk_.call({comparables_tree, "selection", "set", "r" + std::to_string(*row)});
    request_render();
}

void MapView::tick_selected() {
    const auto row = selected_row();
    if (!found_ || !row) return;
    market::set_ticked(*found_, *row, true);
    refresh_comparables();
    tk_.call({comparables_tree, "selection", "set", "r" + std::to_string(*row)});
    request_render();
}

void MapView::add_clicked() {
    if (searching_) return;
    if (!found_ || last_click_txid_.empty()) {
        app_.dialogs().warning("Brak wyboru", "Najpierw znajdź porównywalne, a potem kliknij na mapie transakcję, "
                                              "którą chcesz dodać.");
        return;
    }
    searching_ = true;
    run_in_background<market::ComparablesResult>(
        poster_,
        [source = source_, result = result_, found = *found_, txid = last_click_txid_]() mutable {
            std::lock_guard lock(source->points_mutex);
            // An addition has to use the finder of the search it extends. Unlike find_comparables
            // it builds no new one; the exception ends up in the error handler as a message.
            if (source->finder_result != result || !source->finder)
                throw std::runtime_error("Zbiór zmienił się od wyszukiwania; wyszukaj porównywalne ponownie.");
            source->finder->add(found, txid);
            // The captured variable is not a local of the lambda, so without std::move the whole
            // list would be copied on return.
            return std::move(found);
        },
        [this, searched = result_](market::ComparablesResult found) {
            searching_ = false;
            ++comparables_added;
            if (result_ != searched) return;
            fill_comparables(std::move(found));
        },
        [this](const std::string& error) {
            searching_ = false;
            ++comparables_added;
            app_.dialogs().warning("Nie dodano transakcji", error);
        },
        "Nieznany błąd dodawania transakcji porównywalnej.");
}

// Searches the part of the list that has rows. The comparable at index 1200 is marked on the map
// but gives no value here, since selecting a missing row would be a Tcl error.
std::optional<std::size_t> MapView::row_of_item(std::uint32_t item) const {
    const auto end = comparable_items_.begin() + static_cast<std::ptrdiff_t>(table_rows());
    auto it = std::find(comparable_items_.begin(), end, item);
    if (it == end) return std::nullopt;
    return static_cast<std::size_t>(it - comparable_items_.begin());
}

std::size_t MapView::table_rows() const {
    return std::min(comparable_items_.size(), TABLE_ROWS);
}

void MapView::select_comparable(std::size_t row) {
    if (row >= table_rows()) return;
    const std::string iid = "r" + std::to_string(row);
    auto sel = tk_.call_list({comparables_tree, "selection"});
    // Selecting raises the event that leads here, so it is done just when the row is not selected
    // yet, as when the call comes from code.
    if (sel.size() != 1 || sel[0] != iid) {
        tk_.call({comparables_tree, "selection", "set", iid});
        tk_.call({comparables_tree, "see", iid});
    }
    const std::uint32_t item = comparable_items_[row];
    // Stops for a comparable without a place on the map and for the transaction already shown. The
    // second case ends the round that begins when click_at selects a row.
    if (item == UINT32_MAX || selected_ == item) return;
    selected_ = item;
    show_details(item);
    centre_on(item);
    request_render();
}

void MapView::show_all() {
    // Bounds are missing when the set has no located transactions, and then there is nothing to
    // fit to.
    if (!index_ || !index_->bounds() || view.width < 2 || view.height < 2) return;
    view = reports::fit_view(*index_->bounds(), view.width, view.height);
    place_picture();
    request_render();
}

std::vector<market::PlaceName> MapView::names_in_view() const {
    std::vector<market::PlaceName> out;
    auto add = [&](const std::vector<market::PlaceName>& names) {
        const market::Box b = view.box();
        for (const auto& n : names)
            if (n.at.x >= b.minx && n.at.x <= b.maxx && n.at.y >= b.miny && n.at.y <= b.maxy) out.push_back(n);
    };
    add(gmina_names_);
    // Precinct names are drawn together with the outlines, so they count as in view just at the
    // zooms that show those, and just when read for the current index.
    if (source_ && view.shows_outlines()) {
        std::shared_ptr<const Source::OutlineSet> set;
        {
            std::lock_guard lock(source_->cache_mutex);
            set = source_->cache;
        }
        if (set && set->index == index_.get()) add(set->precincts);
    }
    return out;
}

// Collects what is drawn over the points, as a copy that a worker may keep. Comparables past the
// end of the table are included. Precinct names are not: start_render and save_map add them from
// the cached outlines.
reports::MapMarks MapView::marks() const {
    reports::MapMarks m;
    m.places = gmina_names_;
    m.subject = subject_;
    m.radius = radius_;
    for (std::uint32_t item : comparable_items_)
        if (item != UINT32_MAX) m.comparables.push_back(item);
    m.selected = selected_;
    return m;
}

// Checks and asks on the Tk thread, takes a copy of what the sheet needs, and leaves the drawing
// and writing to a worker. The user can go on moving the map meanwhile without changing the saved
// one.
void MapView::save_map() {
    if (saving_) return;
    if (!index_ || !result_ || view.width < 2) {
        app_.dialogs().warning("Brak mapy", "Najpierw wykonaj analizę i pokaż mapę, aby ją zapisać.");
        return;
    }
    // The points on screen would be the previous set's under the new set's description.
    if (loading || stale_) {
        app_.dialogs().warning("Brak mapy", "Mapa nowego zbioru jeszcze się wczytuje. Zapisz ją, gdy się pokaże.");
        return;
    }
    const std::string input = result_->request.input_path;
    const std::string proposed =
        result_file_name("mapa", input, result_->request.group, result_->valuation_date, ".pdf");
    auto chosen = app_.dialogs().save_file("Zapisz mapę", ".pdf", path_text(path_from_text(input).parent_path()),
                                           proposed, {{"PDF", "*.pdf"}, {"PNG", "*.png"}});
    if (!chosen || chosen->empty()) return;
    const std::string path = *chosen;
    std::string extension = path_text(path_from_text(path).extension());
    // The cast matters for letters outside ASCII: std::tolower is undefined for a negative char.
    // In lower case ".PNG" is recognised as well, and an extension other than ".png" gives a PDF.
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool png = extension == ".png";
    try {
        // Done before the worker starts, so a path that would overwrite the input file, or that
        // cannot be written, is reported right after the choice.
        refuse_clashing_outputs({path_from_text(input)}, {{"plik mapy", path_from_text(path)}});
        check_target_writable(path_from_text(path));
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd zapisu", e.what());
        return;
    }

    reports::MapSheet sheet;
    sheet.view = view;
    sheet.marks = marks();
    sheet.legend = market::legend_texts(index_->classes());
    const market::AnalysisResult& r = *result_;
    sheet.lines.push_back("Grupa: " + std::string(group_label(r.request.group)) + " · na mapie " +
                          transactions_text(static_cast<std::int64_t>(index_->items().size())) + " · plik " +
                          path_text(path_from_text(input).filename()));
    sheet.lines.push_back("Zakres miesięcy: " + r.from_month + " – " + r.to_month + " · data wyceny " +
                          shown_date(r.valuation_date) + " · sporządzono " + reports::generated_time_text(app_.services().clock));
    if (subject_)
        sheet.lines.push_back("Położenie wyceniane: " + decimal_comma(subject_->x, 1) + ", " +
                              decimal_comma(subject_->y, 1) + " (EPSG:2180) · promień " + decimal_comma(radius_, 0) +
                              " m · transakcji porównywalnych: " +
                              format_int(static_cast<std::int64_t>(comparables().size())));
    // The shared pointer keeps this set of outlines for the worker even if a newer read replaces
    // it in the cache before the sheet is written.
    std::shared_ptr<const Source::OutlineSet> outlines;
    if (source_ && view.shows_outlines()) {
        std::lock_guard lock(source_->cache_mutex);
        outlines = source_->cache;
    }
    saving_ = true;
    run_in_background<bool>(
        poster_,
        [index = index_, sheet = std::move(sheet), outlines, path, png]() mutable {
            // Outlines matched to another index are left out, and the sheet then shows the points
            // alone. Copying them here keeps that work off the Tk thread.
            if (outlines && outlines->index == index.get()) {
                sheet.outlines = outlines->outlines;
                sheet.marks.places.insert(sheet.marks.places.end(), outlines->precincts.begin(),
                                          outlines->precincts.end());
            }
            if (png) {
                reports::write_map_png(path, *index, sheet);
            } else {
                reports::write_map_pdf(path, *index, sheet);
            }
            return true;
        },
        [this, path](bool) {
            saving_ = false;
            ++maps_saved;
            app_.dialogs().info("Zapis zakończony", "Zapisano mapę:\n" + path);
        },
        [this](const std::string& error) {
            saving_ = false;
            ++maps_saved;
            app_.dialogs().error("Błąd zapisu", error);
        },
        "Nieznany błąd zapisu mapy.");
}

// Brings a transaction into view without changing the zoom. It does not ask for a redraw itself;
// the caller does that next.
void MapView::centre_on(std::uint32_t item) {
    const market::XY p = index_->items()[item].point;
    const market::Box b = view.box();
    // The margin is 20 px on screen, so 60 m at 3 m per pixel. A point well inside leaves the map
    // still, and one near the edge or outside becomes the centre.
    const double margin = 20 * view.metres_per_pixel;
    if (p.x < b.minx + margin || p.x > b.maxx - margin || p.y < b.miny + margin || p.y > b.maxy - margin) {
        view.centre = p;
        place_picture();
    }
}

}  // namespace meridora::app
