// The market analysis screen: filters, the reads on workers (the first
// request's, then every filter's behind its result), analyses in memory,
// cards, charts, tables and the saved outputs.

#include "app/analysis_screen.hpp"

#include "app/background.hpp"
#include "app/file_line.hpp"
#include "app/meridora_app.hpp"
#include "app/widget_kit.hpp"
#include "app/tk/tk_canvas.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/output_names.hpp"
#include "core/groups.hpp"
#include "core/output_paths.hpp"
#include "core/safe_write.hpp"
#include "core/split.hpp"
#include "core/stats.hpp"
#include "core/text.hpp"
#include "export/cells.hpp"
#include "market/read_scope.hpp"
#include "reports/analysis_csv.hpp"
#include "reports/analysis_json.hpp"
#include "reports/analysis_pdf.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/analysis_xlsx.hpp"
#include "reports/comparables_csv.hpp"
#include "reports/comparables_json.hpp"
#include "reports/comparables_pdf.hpp"
#include "reports/comparables_xlsx.hpp"
#include "reports/palette.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>

namespace meridora::app {

namespace fs = std::filesystem;

using namespace style;
using tk::Obj;

namespace {

constexpr const char* SCREEN_SUBTITLE =
    "Ceny 1 m², ich rozrzut i trend w czasie dla jednej grupy nieruchomości.";
constexpr const char* READ_OVERLAY_MESSAGE =
    "Wczytuję transakcje grupy z pliku. Kolejne zmiany filtrów liczą się już z pamięci, bez ponownego "
    "czytania pliku.";
constexpr const char* COMPLETION_OVERLAY_MESSAGE =
    "Doczytuję z pliku dane pozostałych filtrów. Kolejne zmiany filtrów liczą się już z pamięci.";
constexpr const char* IDLE_STATUS = "Ustaw filtry i naciśnij „Zastosuj”, aby policzyć analizę rynku.";
constexpr const char* CODES_AFTER_READ = "Lista pojawi się po pierwszej analizie grupy.";
constexpr const char* FUNCTIONS_ONLY_PREMISES = "Funkcję lokalu wybiera się tylko w grupie lokalowej.";
constexpr const char* NO_RESULT_TITLE = "Brak analizy";
constexpr const char* NO_RESULT_TEXT = "Najpierw wykonaj analizę przyciskiem „Zastosuj”, aby ją zapisać.";
constexpr const char* ALL_GMINAS = "Wszystkie gminy";
constexpr const char* ANY_MARKET = "dowolny";
// In canvas pixels. transaction_at uses it twice: to choose the days worth looking at and as the
// greatest distance from the pointer at which a point counts as hit.
constexpr int HOVER_RADIUS = 6;
constexpr const char* FOLD_TEXT = "▴ Zwiń filtry";
constexpr const char* UNFOLD_TEXT = "▾ Pokaż filtry";

// These texts are both what a box shows and what request_from_filters compares its variable with,
// so the places carry the meaning: 0 is the building and 1 the ground here, and the market, period
// and trend lists below are read by place in the same way. A new order needs a change in that
// method too.
const char* const PER_LABELS[] = {"budynku", "gruntu"};
const char* const PREMISES_PER_LABEL = "lokalu";
// The first entry has to equal ANY_MARKET, which the variable starts from and clear_filters sets
// again.
const char* const MARKET_LABELS[] = {"dowolny", "pierwotny", "wtórny"};
const char* const PERIOD_LABELS[] = {"miesiące", "kwartały", "lata"};
// The trend correction's choices, as --trend-correction significant, always, never.
const char* const TREND_CORRECTION_LABELS[] = {"gdy trend istotny", "zawsze", "nigdy"};
constexpr const char* STALE_SAVE_TEXT =
    "Wyniki na ekranie dotyczyły innego pliku niż plik roboczy, więc ich nie zapisano. Naciśnij „Zastosuj”, "
    "aby przeanalizować plik roboczy.";
constexpr const char* STALE_TEXT =
    "Plik roboczy się zmienił: wyniki poprzedniego pliku usunięto. Naciśnij „Zastosuj”, aby przeanalizować "
    "nowy plik.";

// A Tcl error from a widget that is already on its way out is dropped, so that a caller clearing a
// frame goes on to the next child.
void destroy_quietly(tk::Interp& tk, const std::string& widget) {
    try {
        if (tk.exists(widget)) tk.call({"destroy", widget});
    } catch (const tk::Error&) {
    }
}

// "1500", "1500.5", "1 500,5" are numbers; an empty field is no limit.
std::optional<double> parse_amount(const std::string& field, const std::string& typed) {
    // Plain spaces go and a comma becomes a dot, so "1 500,5" is parsed as 1500.5. With "1.500,5"
    // the text becomes "1.500.5", the parser stops at the second dot and the value is refused
    // below.
    std::string t;
    for (char c : trim(typed))
        if (c != ' ') t += c == ',' ? '.' : c;
    if (t.empty()) return std::nullopt;
    double v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars is content with a number at the start, so the end has to be reached as well:
    // "1500 zł" fails here. It also takes "inf" and "nan", which the finiteness test turns away.
    // The message quotes the text as typed, not as cleaned.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v) || v < 0)
        throw std::runtime_error("Nieprawidłowa liczba w polu „" + field + "”: " + typed + ".");
    return v;
}

// tm_year counts from 1900 and tm_mon from 0, so a clock at 124 and 2 gives "2024-03".
std::string this_month(const std::tm& now) {
    char month[32];
    std::snprintf(month, sizeof month, "%04d-%02d", now.tm_year + 1900, now.tm_mon + 1);
    return month;
}


// The readable label of a transaction-kind or premises-function code, as the workbook shows it.
std::string code_label(const market::MarketData& data, const std::string& code) {
    auto it = data.code_labels.find(code);
    return it == data.code_labels.end() ? code : it->second;
}

// The group box holds the readable label while requests and data hold the key. A label that
// matches no group comes back unchanged.
std::string group_key_of_label(const std::string& label) {
    for (auto key : GROUP_KEYS)
        if (group_label(key) == label) return std::string(key);
    return label;
}

// TABLE_HEADINGS, TABLE_KEYS and the widths in the constructor run in parallel, and the place in
// them is also the column number that sort_by receives and apply_order decides on. A column put in
// the middle shifts all of these, as well as the tests for 5 and 6 that align and stretch the text
// columns.
const char* const TABLE_HEADINGS[] = {"Data",
                                      "Cena [zł]",
                                      "Powierzchnia [m²]",
                                      "Cena 1 m² [zł/m²]",
                                      "Cena 1 m² na datę wyceny [zł/m²]",
                                      "Numer transakcji",
                                      "Adres",
                                      "Powód pominięcia"};
constexpr std::size_t ROW_COLUMNS = 7;  // without the cause, shown with the left-out transactions only
const char* const TABLE_KEYS[] = {"date", "price", "area", "unit", "corrected", "txid", "address", "cause"};
// Counts on filtered being the last value of the enumeration: a cause added behind it would index
// past the array that show uses for its counting sort.
constexpr std::size_t CAUSES = static_cast<std::size_t>(market::LeftOutCause::filtered) + 1;

// The columns on view: the cause, when shown, first, where the narrowest window keeps it in sight.
Obj shown_columns(bool cause) {
    // This sets the order on view. The values of a row keep the order of TABLE_KEYS, with the
    // cause last, which is how refill writes them.
    std::vector<Obj> keys;
    if (cause) keys.emplace_back(TABLE_KEYS[ROW_COLUMNS]);
    keys.insert(keys.end(), std::begin(TABLE_KEYS), std::begin(TABLE_KEYS) + ROW_COLUMNS);
    return Obj::list(keys);
}

}  // namespace

// ---- TransactionTable --------------------------------------------------------------

TransactionTable::TransactionTable(MeridoraApp& app, const std::string& parent) : tk_(app.tk()) {
    // The tree holds as many items as fit its height, not one per transaction. The place of the
    // first row on view is first_; scrolling changes it and refill writes new values into the same
    // items, so a list of hundreds of thousands of rows costs the widget one screenful.
    frame = tk_.widget("frame", parent, {"-background", SURFACE});
    const auto& keys = TABLE_KEYS;
    // The cause's column fits its longest text.
    int cause_width = 0;
    for (std::size_t c = 0; c < CAUSES; ++c)
        cause_width = std::max(cause_width, tk_.call_int({"font", "measure", "TkDefaultFont",
                                                          market::left_out_cause_label(market::LeftOutCause(c))}));
    const int widths[] = {100, 130, 110, 120, 130, 200, 220, cause_width + 18};
    std::vector<Obj> cols(std::begin(keys), std::end(keys));
    scrollbar = tk_.child_path(frame);
    tree = tk_.widget("ttk::treeview", frame,
                      {"-columns", Obj::list(cols), "-displaycolumns", shown_columns(false), "-show", "headings",
                       "-height", 12, "-selectmode", "browse"});
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        tk_.call({tree, "heading", keys[i], "-text", TABLE_HEADINGS[i], "-anchor", i >= 5 ? "w" : "e"});
        // The left-out ones keep their order by cause: the cause sorts nothing.
        if (i < ROW_COLUMNS)
            tk_.call({tree, "heading", keys[i], "-command", tk_.action(tree, [this, i] { sort_by(i); })});
        // The figures keep a width their heading fits in (the sort mark too); the number and
        // the address take what is left.
        const int heading =
            tk_.call_int({"font", "measure", "TkHeadingFont", std::string(TABLE_HEADINGS[i]) + " ▼"}) + 18;
        tk_.call({tree, "column", keys[i], "-width", std::max(widths[i], heading), "-anchor", i >= 5 ? "w" : "e",
                  "-stretch", i == 5 || i == 6 ? 1 : 0});
    }
    tk_.call({"ttk::scrollbar", scrollbar, "-orient", "vertical"});
    // Packed before the tree, so that a narrow frame takes room from the tree and the scrollbar
    // keeps its width.
    tk_.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
    tk_.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", 1});
    // The tree knows nothing beyond its few items, so scrolling goes through these four functions,
    // which speak in row numbers of the whole list.
    bind_virtual_scrolling(app, tree, scrollbar,
                           {[this](long long n) { scroll_by(n); }, [this](std::size_t first) { scroll_to(first); },
                            [this] { return page_size(); }, [this] { return row_count(); }});
    tk_.bind(tree, "<Configure>", [this](const tk::Event&) {
        fit_to_height();
        return tk::Flow::proceed;
    });
}

// The result is kept as a bare pointer, as are its rows and left-out list, so the caller keeps it
// alive until the next call; the data behind the left-out rows is held by a shared handle. A null
// result empties the table. Left-out rows are shown when both arguments are given. The sort column
// chosen earlier stays in force for the new rows.
void TransactionTable::show(const market::AnalysisResult* result,
                            std::shared_ptr<const market::MarketData> left_out_of) {
    result_ = result;
    const std::vector<market::AnalysedTransaction>* rows = result ? &result->transactions : nullptr;
    left_out_ = result && left_out_of ? &result->left_out : nullptr;
    left_out_data_ = left_out_ ? std::move(left_out_of) : nullptr;
    // Only a change of columns lays the table out again.
    if (bool(left_out_) != cause_shown_) {
        cause_shown_ = bool(left_out_);
        tk_.call({tree, "configure", "-displaycolumns", shown_columns(cause_shown_)});
    }
    // The left-out ones by cause, in the order the first card counts them (a
    // counting sort: a city leaves out hundreds of thousands); within a cause,
    // in the package's order.
    left_order_.clear();
    if (left_out_) {
        // Each cause is counted one place further on, and the running sums turn the counts into
        // first places. For causes 1, 0, 1 the counts are 0, 1, 2 and the sums 0, 1, 3: cause 0
        // starts at place 0 and cause 1 at place 1. The last loop puts each number at its cause's
        // next free place, which gives the order 1, 0, 2.
        std::array<std::uint32_t, CAUSES + 1> start{};
        for (const auto& l : *left_out_)
            ++start[static_cast<std::size_t>(l.cause) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        left_order_.resize(left_out_->size());
        for (std::uint32_t i = 0; i < left_out_->size(); ++i)
            left_order_[start[static_cast<std::size_t>((*left_out_)[i].cause)]++] = i;
    }
    // Set before apply_order, which reads the rows through this pointer and returns at once when
    // it is null.
    rows_ = rows;
    order_.resize(rows ? rows->size() : 0);
    std::iota(order_.begin(), order_.end(), 0u);
    apply_order();
    first_ = 0;
    fit_to_height();
    // Needed even after fit_to_height: when the number of items stays the same that method returns
    // early, and the items would keep the previous result's values.
    refill();
}

// A second click on the same column turns the order round; another column starts ascending. The
// view goes back to the top. The left-out rows stay ahead of the sorted ones, in their own order.
void TransactionTable::sort_by(std::size_t column) {
    descending = column == sort_column ? !descending : false;
    sort_column = column;
    apply_order();
    first_ = 0;
    refill();
}

void TransactionTable::apply_order() {
    if (!rows_) return;
    const auto& r = *rows_;
    // Each sort starts from the result's order, not from the previous sort, so that ties are
    // settled the same way whatever was clicked before. For the date ascending this is already the
    // answer, and none of the branches below runs.
    std::iota(order_.begin(), order_.end(), 0u);
    if (sort_column == 5) {
        // Numbers are distinct: no ties to settle.
        std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
            return descending ? r[b].txid < r[a].txid : r[a].txid < r[b].txid;
        });
    } else if (sort_column == 6) {
        // Equal addresses keep the result's order, whichever way the column goes.
        std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
            // Descending swaps the operands instead of negating the comparison: a negated one
            // would call equal addresses smaller than each other, which the standard sorts do not
            // allow.
            return descending ? r[b].address < r[a].address : r[a].address < r[b].address;
        });
    } else if (sort_column != 0 || descending) {
        // Keys side by side with their rows' places: a city's rows sort without
        // visiting each transaction again; equal keys keep the result's order
        // (by date, then number), whichever way the column goes.
        std::vector<std::pair<double, std::uint32_t>> keys(r.size());
        for (std::uint32_t i = 0; i < r.size(); ++i) {
            const auto& t = r[i];
            // For the date the key is the place itself, so descending turns the whole list round,
            // the rows of one day included.
            const double k = sort_column == 1   ? t.price
                             : sort_column == 2 ? t.area
                             : sort_column == 3 ? t.unit_price
                             : sort_column == 4 ? t.corrected_unit_price
                                                : static_cast<double>(i);  // the date: the result's order
            // A negated key makes an ascending sort give the descending order while the second
            // member still settles ties upwards: prices 300, 500, 300 become (-300, 0), (-500, 1),
            // (-300, 2) and sort to places 1, 0, 2.
            keys[i] = {descending ? -k : k, i};
        }
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 0; i < keys.size(); ++i)
            order_[i] = keys[i].second;
    }
    // All seven sortable headings are written again, since the mark has to leave the column that
    // had it before.
    for (std::size_t i = 0; i < ROW_COLUMNS; ++i)
        tk_.call({tree, "heading", TABLE_KEYS[i], "-text",
                  std::string(TABLE_HEADINGS[i]) + (i == sort_column ? (descending ? " ▼" : " ▲") : "")});
}

// The list on view is the left-out rows followed by the analysed ones; row numbers in scrolling
// and in refill count through both.
std::size_t TransactionTable::row_count() const { return left_out_count() + order_.size(); }

std::size_t TransactionTable::left_out_count() const { return left_out_ ? left_out_->size() : 0; }

// Keeps the number of items at the smaller of what fits and what there is to show, so a short list
// leaves no empty items to select. After a change scroll_to runs again, because a taller table may
// now reach past the end from the same first row.
void TransactionTable::fit_to_height() {
    const std::size_t fits = treeview_rows_that_fit(tk_, tree, items_.empty() ? std::string() : items_.front());
    std::size_t wanted = std::min(fits, row_count());
    if (wanted == items_.size()) return;
    set_treeview_item_count(tk_, tree, items_, wanted);
    scroll_to(first_);
}

// The first row is limited so that the last screenful stays full: with 100 rows and 12 items the
// greatest start is 88, and a request for 95 ends there. With fewer rows than items the start is
// 0.
void TransactionTable::scroll_to(std::size_t first) {
    const std::size_t rows = row_count();
    std::size_t last_start = rows > items_.size() ? rows - items_.size() : 0;
    first_ = std::min(first, last_start);
    refill();
}

// Worked out in signed numbers, so that going up past the top is caught: from row 3 by -10 the
// target is -7 and the list stops at 0 instead of wrapping to a huge place.
void TransactionTable::scroll_by(long long rows) {
    long long target = (long long)first_ + rows;
    scroll_to(target < 0 ? 0 : std::size_t(target));
}

// Writes the values of the rows from first_ on into the existing items. It does not change how
// many items there are; fit_to_height does that.
void TransactionTable::refill() {
    const std::size_t skipped = left_out_count(), rows = row_count();
    for (std::size_t i = 0; i < items_.size() && first_ + i < rows; ++i) {
        const std::size_t n = first_ + i;
        if (n < skipped) {
            // Priced as the analysis priced it, but with no price on the valuation date:
            // the trend is of the transactions analysed.
            const market::LeftOut& l = (*left_out_)[left_order_[n]];
            const auto& all = left_out_data_->transactions;
            if (l.source >= all.size()) {  // not of this data: nothing rather than another's row
                tk_.call({tree, "item", items_[i], "-values", Obj::list(std::vector<Obj>{})});
                continue;
            }
            const market::MarketTransaction& m = all[l.source];
            const market::UnitBasis u = market::priced_basis(m, result_->request);
            // Where the requested basis gives no price, the transaction's own price is shown; a
            // missing area or unit price leaves an empty cell.
            tk_.call({tree, "item", items_[i], "-values",
                      Obj::list({m.date, format_currency(u.price.value_or(m.price)),
                                 u.area ? decimal_comma(*u.area, 2) : std::string(),
                                 u.unit_price ? format_per_m2(*u.unit_price) : std::string(), "",
                                 shown_txid(m.txid), m.address, market::left_out_cause_label(l.cause)})});
            continue;
        }
        const auto& t = (*rows_)[order_[n - skipped]];
        std::vector<Obj> values = {t.date, format_currency(t.price), decimal_comma(t.area, 2),
                                   format_per_m2(t.unit_price), format_per_m2(t.corrected_unit_price),
                                   shown_txid(t.txid), t.address};
        if (left_out_) values.emplace_back("");
        tk_.call({tree, "item", items_[i], "-values", Obj::list(values)});
    }
    // The scrollbar takes fractions of the whole: 200 rows with row 50 first and 20 items give
    // 0.25 and 0.35. The divisor is kept at 1 or more for an empty list, for which the bar fills
    // its whole track.
    double n = double(std::max<std::size_t>(rows, 1));
    double top = rows == 0 ? 0.0 : double(first_) / n;
    double bottom = rows == 0 ? 1.0 : double(first_ + items_.size()) / n;
    tk_.call({scrollbar, "set", top, bottom});
}

std::vector<std::vector<std::string>> TransactionTable::shown_rows() {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : items_)
        out.push_back(tk_.call_list({tree, "item", item, "-values"}));
    return out;
}

// ---- AnalysisScreen ---------------------------------------------------------------

AnalysisScreen::AnalysisScreen(MeridoraApp& app, const std::string& screen_frame)
    : frame(screen_frame),
      group_var(app.tk(), "meridora_analysis_group", std::string(group_label(GROUP_KEYS[2]))),
      per_var(app.tk(), "meridora_analysis_per", PER_LABELS[0]),
      from_month_var(app.tk(), "meridora_analysis_from", DEFAULT_FROM_MONTH),
      to_month_var(app.tk(), "meridora_analysis_to"),
      market_var(app.tk(), "meridora_analysis_market", ANY_MARKET),
      period_var(app.tk(), "meridora_analysis_period", PERIOD_LABELS[0]),
      valuation_var(app.tk(), "meridora_analysis_valuation"),
      area_min_var(app.tk(), "meridora_analysis_area_min"),
      area_max_var(app.tk(), "meridora_analysis_area_max"),
      price_min_var(app.tk(), "meridora_analysis_price_min"),
      price_max_var(app.tk(), "meridora_analysis_price_max"),
      gmina_var(app.tk(), "meridora_analysis_gmina", ALL_GMINAS),
      whole_var(app.tk(), "meridora_analysis_whole", "0"),
      outliers_var(app.tk(), "meridora_analysis_outliers", "0"),
      trend_correction_var(app.tk(), "meridora_analysis_trend_correction", TREND_CORRECTION_LABELS[0]),
      show_left_out_var(app.tk(), "meridora_analysis_show_left_out", "0"),
      status_text(app.tk(), "meridora_analysis_status", IDLE_STATUS),
      empty_text(app.tk(), "meridora_analysis_empty"),
      hover_text(app.tk(), "meridora_analysis_hover"),
      count_text(app.tk(), "meridora_analysis_count"),
      excluded_text(app.tk(), "meridora_analysis_excluded"),
      median_text(app.tk(), "meridora_analysis_median"),
      quartiles_text(app.tk(), "meridora_analysis_quartiles"),
      trend_text(app.tk(), "meridora_analysis_trend"),
      trend_detail_text(app.tk(), "meridora_analysis_trend_detail"),
      filters_summary_text(app.tk(), "meridora_analysis_filters_summary"),
      app_(app),
      tk_(app.tk()),
      poster_(app.tk().poster(alive_)),
      family_(app.ui_family()) {
    // The page is built from the top down, and the results frame is made but not packed: it
    // appears with the first result, in show_result, and gives way to empty_label whenever the
    // results are cleared.
    WidgetKit& kit = app_.kit();
    to_month_var.set(this_month(app_.services().clock()));

    app_.page_header(frame, "Analiza rynku", SCREEN_SUBTITLE, [&app] { app.show_home(); });
    content = app_.scroll_area(frame, canvas);

    auto [card, body] = kit.card(content, 22);
    tk_.call({"pack", card, "-fill", "x", "-padx", 24, "-pady", gap(20, 0)});
    std::string file_title =
        tk_.widget("label", body,
                   {"-text", "Plik GPKG do analizy", "-font", kit.font(9, true), "-foreground", TEXT_2,
                    "-background", SURFACE, "-anchor", "w", "-padx", 0, "-pady", 0});
    tk_.call({"pack", file_title, "-anchor", "w"});
    const GpkgFileLine file_line = build_gpkg_file_line(tk_, body, kit.font(9));
    file_display = file_line.frame;
    file_lbl = file_line.label;

    std::string line = tk_.widget("frame", body, {"-background", BORDER, "-height", 1});
    tk_.call({"pack", line, "-fill", "x", "-pady", gap(14, 10)});
    build_filters(body);

    std::string status =
        tk_.widget("ttk::label", body,
                   {"-textvariable", status_text.name(), "-style", "Body.TLabel", "-wraplength", 1060});
    tk_.call({"pack", status, "-anchor", "w", "-pady", gap(10, 0)});
    wrap_to_width(tk_, body, {status}, 2 * 22);

    empty_label =
        tk_.widget("label", content,
                   {"-textvariable", empty_text.name(), "-font", kit.font(11, true), "-foreground", TEXT_2,
                    "-background", BG, "-anchor", "w", "-justify", "left", "-wraplength", 1000});
    results = tk_.widget("frame", content, {"-background", BG});
    build_results(results);

    // The path may be written after this screen is gone. The weak handle lets the listener find
    // that out before it touches the screen.
    app_.selected_path.on_write([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) update_file();
    });
    update_file();
    app_.route_wheel(content, canvas);
}

AnalysisScreen::~AnalysisScreen() {
    // Let go of before the members are destroyed, so that the path listener finds its weak handle
    // expired from here on.
    alive_.reset();
}

// The controls share Tk variables with the members, and request_from_filters reads those
// variables, not the widgets. The group's handler and the code lists work on the boxes and frames
// made here, so they are called once those exist.
void AnalysisScreen::build_filters(const std::string& body) {
    WidgetKit& kit = app_.kit();
    // Folded away, a line says what the filters are set to.
    filters_summary = tk_.widget("label", body,
                                 {"-textvariable", filters_summary_text.name(), "-font", kit.font(9),
                                  "-foreground", TEXT_2, "-background", SURFACE, "-anchor", "w", "-justify",
                                  "left", "-padx", 0, "-pady", 0});
    wrap_to_width(tk_, body, {filters_summary}, 2 * 22);
    std::string grid = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", grid, "-fill", "x"});
    filters_grid = grid;
    auto label = [&](const std::string& parent, const std::string& text) {
        return tk_.widget("label", parent,
                          {"-text", text, "-font", kit.font(9, true), "-foreground", TEXT_2, "-background",
                           SURFACE, "-anchor", "w", "-padx", 0, "-pady", 0});
    };
    // One filter: its label above its control, in the next cell of `row`.
    auto cell = [&](const std::string& row, int column, const std::string& text, const std::string& control) {
        std::string l = label(row, text);
        tk_.call({"grid", l, "-row", 0, "-column", column, "-sticky", "w", "-padx", gap(0, 14)});
        tk_.call({"grid", control, "-row", 1, "-column", column, "-sticky", "w", "-padx", gap(0, 14), "-pady",
                  gap(3, 0)});
    };
    auto combo = [&](const std::string& parent, const tk::Var& var, const std::vector<std::string>& values,
                     int width) {
        std::vector<Obj> v(values.begin(), values.end());
        return tk_.widget(
            "ttk::combobox", parent,
            {"-textvariable", var.name(), "-values", Obj::list(v), "-state", "readonly", "-width", width});
    };
    auto entry = [&](const std::string& parent, const tk::Var& var, int width) {
        std::string e = tk_.widget("ttk::entry", parent, {"-textvariable", var.name(), "-width", width});
        // Enter applies what was typed, as the button does.
        for (const char* key : {"<Key-Return>", "<Key-KP_Enter>"})
            tk_.bind(e, key, [this](const tk::Event&) {
                apply_filters();
                return tk::Flow::stop;
            });
        return e;
    };
    auto row_frame = [&](int pady) {
        std::string r = tk_.widget("frame", grid, {"-background", SURFACE});
        tk_.call({"pack", r, "-fill", "x", "-pady", gap(pady, 0)});
        return r;
    };

    // Four short rows, so that every filter fits the narrowest window.
    std::string r1 = row_frame(0);
    std::vector<std::string> groups;
    for (auto key : GROUP_KEYS)
        groups.emplace_back(group_label(key));
    group_combo = combo(r1, group_var, groups, 22);
    cell(r1, 0, "Grupa", group_combo);
    per_combo = combo(r1, per_var, {PER_LABELS[0], PER_LABELS[1]}, 9);
    cell(r1, 1, "Cena za 1 m²", per_combo);
    cell(r1, 2, "Od miesiąca", entry(r1, from_month_var, 9));
    cell(r1, 3, "Do miesiąca", entry(r1, to_month_var, 9));
    market_combo = combo(r1, market_var, {MARKET_LABELS[0], MARKET_LABELS[1], MARKET_LABELS[2]}, 10);
    cell(r1, 4, "Rynek", market_combo);
    period_combo = combo(r1, period_var, {PERIOD_LABELS[0], PERIOD_LABELS[1], PERIOD_LABELS[2]}, 10);
    cell(r1, 5, "Okresy", period_combo);

    std::string r2 = row_frame(12);
    cell(r2, 0, "Powierzchnia od [m²]", entry(r2, area_min_var, 10));
    cell(r2, 1, "do [m²]", entry(r2, area_max_var, 10));
    cell(r2, 2, "Cena od [zł]", entry(r2, price_min_var, 12));
    cell(r2, 3, "do [zł]", entry(r2, price_max_var, 12));
    cell(r2, 4, "Data wyceny (DD.MM.RRRR)", entry(r2, valuation_var, 12));
    trend_combo = combo(r2, trend_correction_var,
                        {TREND_CORRECTION_LABELS[0], TREND_CORRECTION_LABELS[1], TREND_CORRECTION_LABELS[2]}, 16);
    cell(r2, 5, "Korekta cen trendem", trend_combo);

    std::string r2b = row_frame(12);
    // Starts with the single entry for no limit; refill_code_lists adds the gminas once data read
    // for every filter is held.
    gmina_combo = combo(r2b, gmina_var, {ALL_GMINAS}, 36);
    cell(r2b, 0, "Gmina", gmina_combo);
    std::string flags = tk_.widget("frame", r2b, {"-background", SURFACE});
    cell(r2b, 1, "Zakres", flags);
    std::string whole = tk_.widget("ttk::checkbutton", flags,
                                   {"-text", "Tylko całe prawa (udział 1/1)", "-variable", whole_var.name()});
    tk_.call({"pack", whole, "-anchor", "w"});
    std::string outliers =
        tk_.widget("ttk::checkbutton", flags,
                   {"-text", "Bez cen odstających (1,5·IQR)", "-variable", outliers_var.name()});
    tk_.call({"pack", outliers, "-anchor", "w"});

    std::string r3 = row_frame(12);
    filter_rows = {r1, r2, r2b, r3};
    kinds_frame = tk_.widget("frame", r3, {"-background", SURFACE});
    cell(r3, 0, "Rodzaje transakcji", kinds_frame);
    functions_frame = tk_.widget("frame", r3, {"-background", SURFACE});
    cell(r3, 1, "Funkcje lokali", functions_frame);
    // The two lists may differ in height: anchored at the top as well, the shorter one stays level
    // with the first line of the longer.
    tk_.call({"grid", "configure", kinds_frame, "-sticky", "nw"});
    tk_.call({"grid", "configure", functions_frame, "-sticky", "nw"});
    refill_code_lists();

    std::string actions = tk_.widget("frame", body, {"-background", SURFACE});
    tk_.call({"pack", actions, "-fill", "x", "-pady", gap(14, 0)});
    apply_button =
        kit.btn_ghost(actions, "Zastosuj", [this] { apply_filters(); }, {"-width", 100, "-height", 32});
    tk_.call({"pack", apply_button, "-side", "left"});
    clear_button =
        kit.btn_subtle(actions, "Wyczyść", [this] { clear_filters(); }, {"-width", 80, "-height", 32});
    tk_.call({"pack", clear_button, "-side", "left", "-padx", gap(6, 0)});
    filters_toggle = kit.btn_subtle(actions, FOLD_TEXT, [this] { fold_filters(!filters_folded_); },
                                    {"-width", 130, "-height", 32});
    tk_.call({"pack", filters_toggle, "-side", "left", "-padx", gap(6, 0)});
    // Packed from the right edge: PDF, XLSX, CSV, JSON.
    save_buttons[3] = kit.btn_ghost(actions, "📋 PDF", [this] { save_pdf(); }, {"-width", 80, "-height", 32});
    save_buttons[2] =
        kit.btn_ghost(actions, "📊 XLSX", [this] { save_xlsx(); }, {"-width", 90, "-height", 32});
    save_buttons[1] = kit.btn_ghost(actions, "📄 CSV", [this] { save_csv(); }, {"-width", 80, "-height", 32});
    save_buttons[0] =
        kit.btn_ghost(actions, "💾 JSON", [this] { save_json(); }, {"-width", 90, "-height", 32});
    for (int i = 3; i >= 0; --i)
        tk_.call({"pack", save_buttons[i], "-side", "right", "-padx", gap(6, 0)});

    // Tk sends this event for the user's own choice and not when the variable is set by code,
    // hence the direct call below, which puts the unit price box in its first state.
    tk_.bind(group_combo, "<<ComboboxSelected>>", [this](const tk::Event&) {
        on_group_change();
        return tk::Flow::proceed;
    });
    on_group_change();
}

// The texts of the cards are bound to variables, so showing a result sets those and creates no
// labels. The charts, the two tables and the map are made once and filled again for each result.
void AnalysisScreen::build_results(const std::string& parent) {
    WidgetKit& kit = app_.kit();
    std::string cards = tk_.widget("frame", parent, {"-background", BG});
    tk_.call({"pack", cards, "-fill", "x"});
    struct CardDef {
        const char* title;
        const tk::Var* value;
        const tk::Var* detail;
    };
    const CardDef defs[] = {{"Transakcje w analizie", &count_text, &excluded_text},
                            {"Mediana ceny 1 m²", &median_text, &quartiles_text},
                            {"Trend cen 1 m²", &trend_text, &trend_detail_text}};
    for (int i = 0; i < 3; ++i) {
        auto [outer, inner] = kit.card(cards, 16);
        tk_.call({"grid", outer, "-row", 0, "-column", i, "-sticky", "nsew", "-padx",
                  gap(i ? 6 : 0, i < 2 ? 6 : 0)});
        tk_.call({"grid", "columnconfigure", cards, i, "-weight", 1, "-uniform", "cards"});
        std::string t = tk_.widget("label", inner,
                                   {"-text", defs[i].title, "-font", kit.font(9, true), "-foreground", TEXT_2,
                                    "-background", SURFACE, "-anchor", "w", "-padx", 0});
        tk_.call({"pack", t, "-anchor", "w"});
        std::string v = tk_.widget("label", inner,
                                   {"-textvariable", defs[i].value->name(), "-font", kit.font(16, true),
                                    "-foreground", TEXT, "-background", SURFACE, "-anchor", "w", "-padx", 0});
        tk_.call({"pack", v, "-anchor", "w", "-pady", gap(4, 0)});
        std::string d = tk_.widget(
            "label", inner,
            {"-textvariable", defs[i].detail->name(), "-font", kit.font(8), "-foreground", TEXT_2,
             "-background", SURFACE, "-anchor", "w", "-justify", "left", "-padx", 0, "-wraplength", 360});
        tk_.call({"pack", d, "-anchor", "w", "-pady", gap(4, 0)});
        // Texts wrap inside their card, whatever its width.
        wrap_to_width(tk_, inner, {v, d}, 2 * 16);
        card_values.push_back(v);
    }

    auto [chart_card, chart_body] = kit.card(parent, 16);
    tk_.call({"pack", chart_card, "-fill", "x", "-pady", gap(14, 0)});
    scatter_chart = tk_.widget("canvas", chart_body,
                               {"-height", 300, "-background", SURFACE, "-highlightthickness", 0, "-bd", 0});
    tk_.call({"pack", scatter_chart, "-fill", "x"});
    std::string hover = tk_.widget("label", chart_body,
                                   {"-textvariable", hover_text.name(), "-font", kit.font(8), "-foreground",
                                    TEXT_2, "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", hover, "-fill", "x", "-pady", gap(4, 10)});
    std::string row = tk_.widget("frame", chart_body, {"-background", SURFACE});
    tk_.call({"pack", row, "-fill", "x"});
    quartile_chart = kit.chart_canvas(row, 0, 240, 6);
    histogram_chart = kit.chart_canvas(row, 1, 240, 6);
    for (const auto& c : {scatter_chart, quartile_chart, histogram_chart})
        tk_.bind(c, "<Configure>", [this, c](const tk::Event&) {
            // The event comes for the first layout too, before there is a result to draw. Later
            // each new size draws the one chart again, since its drawing is fitted to the canvas.
            if (!result) return tk::Flow::proceed;
            tk::TkCanvas canvas(tk_, c);
            if (c == scatter_chart) {
                // The layout kept here maps days and prices to pixels; after a resize the old one
                // would make the pointer hit the wrong points.
                layout_ = reports::draw_unit_price_scatter_marked(canvas, *result, family_);
            } else if (c == quartile_chart) {
                reports::draw_period_quartiles_fitted(canvas, *result, family_);
            } else {
                reports::draw_unit_price_histogram(canvas, *result, family_);
            }
            return tk::Flow::proceed;
        });
    tk_.bind(scatter_chart, "<Motion>", [this](const tk::Event& e) {
        show_hover(e.x, e.y);
        return tk::Flow::proceed;
    });
    tk_.bind(scatter_chart, "<Leave>", [this](const tk::Event&) {
        tk_.call({scatter_chart, "delete", "hover"});
        hover_text.set("");
        return tk::Flow::proceed;
    });

    auto [periods_card, periods_body] = kit.card(parent, 16);
    tk_.call({"pack", periods_card, "-fill", "x", "-pady", gap(14, 0)});
    std::string pt = tk_.widget("label", periods_body,
                                {"-text", "Okresy", "-font", kit.font(11, true), "-foreground", TEXT,
                                 "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", pt, "-anchor", "w", "-pady", gap(0, 8)});
    std::string pframe = tk_.widget("frame", periods_body, {"-background", SURFACE});
    tk_.call({"pack", pframe, "-fill", "x"});
    const char* pkeys[] = {"period", "n", "median", "q1", "q3", "mean", "min", "max"};
    const char* pheads[] = {"Okres",
                            "Liczba",
                            "Mediana [zł/m²]",
                            "Kwartyl dolny [zł/m²]",
                            "Kwartyl górny [zł/m²]",
                            "Średnia [zł/m²]",
                            "Minimum [zł/m²]",
                            "Maksimum [zł/m²]"};
    std::vector<Obj> pcols(std::begin(pkeys), std::end(pkeys));
    // The name is taken before the scrollbar exists, because the tree's options need it; the
    // widget itself is made under that name after the columns.
    std::string psb = tk_.child_path(pframe);
    periods_tree = tk_.widget("ttk::treeview", pframe,
                              {"-columns", Obj::list(pcols), "-show", "headings", "-height", 8,
                               "-yscrollcommand", Obj::list({psb, "set"})});
    for (std::size_t i = 0; i < std::size(pkeys); ++i) {
        tk_.call({periods_tree, "heading", pkeys[i], "-text", pheads[i], "-anchor", i ? "e" : "w"});
        tk_.call({periods_tree, "column", pkeys[i], "-width", i ? 130 : 90, "-anchor", i ? "e" : "w"});
    }
    tk_.call({"ttk::scrollbar", psb, "-orient", "vertical", "-command", Obj::list({periods_tree, "yview"})});
    tk_.call({"pack", psb, "-side", "right", "-fill", "y"});
    tk_.call({"pack", periods_tree, "-side", "left", "-fill", "both", "-expand", 1});

    auto [tx_card, tx_body] = kit.card(parent, 16);
    tk_.call({"pack", tx_card, "-fill", "x", "-pady", gap(14, 0)});
    std::string tt =
        tk_.widget("label", tx_body,
                   {"-text", "Transakcje (kliknij nagłówek, aby posortować)", "-font", kit.font(11, true),
                    "-foreground", TEXT, "-background", SURFACE, "-anchor", "w", "-padx", 0});
    tk_.call({"pack", tt, "-anchor", "w", "-pady", gap(0, 8)});
    show_left_out_button =
        tk_.widget("ttk::checkbutton", tx_body,
                   {"-text", "Pokaż też pominięte, z powodem pominięcia", "-variable", show_left_out_var.name(),
                    "-command", tk_.action(tx_body, [this] { show_transactions(); })});
    tk_.call({"pack", show_left_out_button, "-anchor", "w", "-pady", gap(0, 8)});
    transactions = std::make_unique<TransactionTable>(app_, tx_body);
    tk_.call({"pack", transactions->frame, "-fill", "x"});
    map = std::make_unique<MapView>(app_, parent, cards);
    map->on_save_comparables = [this](const std::string& format) { save_comparables(format); };
}

// Runs once while the screen is built and again when the path is written. Results and data of
// another package are dropped before the codes of the new one are asked for.
void AnalysisScreen::update_file() {
    if (!tk_.exists(file_lbl)) return;
    show_gpkg_file_line(tk_, file_display, file_lbl, app_.selected_path.get());
    if (!held_is_of_working_file()) drop_held();
    read_codes_of_working_file();
}

// Returns early for an empty path, for codes already held and for a read of the same path under
// way, so repeated writes of one path do not start a second read. The codes come from the whole
// package and serve until data read for every filter is held.
void AnalysisScreen::read_codes_of_working_file() {
    const std::string path(trim(app_.selected_path.get()));
    if (path.empty() || (package_codes_ && package_codes_->path == path) || codes_reading_ == path) return;
    std::error_code ec;
    if (!fs::is_regular_file(path_from_text(path), ec)) return;
    codes_reading_ = path;
    run_in_background<market::PackageCodes>(
        poster_, [path] { return market::read_package_codes(path); },
        [this](market::PackageCodes codes) {
            // The choice may have moved on: if A is being read when B is chosen, the mark already
            // says B and must stay when A's codes arrive, and those codes are dropped by the next
            // test.
            if (codes_reading_ == codes.path) codes_reading_.clear();
            if (codes.path != std::string(trim(app_.selected_path.get()))) return;
            package_codes_ = std::make_shared<const market::PackageCodes>(std::move(codes));
            refill_code_lists();
        },
        // Unreadable here: the lists wait for the group's first read, which says why.
        [this](const std::string&) { codes_reading_.clear(); }, "Nieznany błąd odczytu kodów.");
}

bool AnalysisScreen::is_of_working_file(const market::SourceFile& held) const {
    const std::string path(trim(app_.selected_path.get()));
    if (held.path != path) return false;
    // The same name may hold another package by now (a new download over the old one).
    try {
        const market::SourceFile now = market::source_file(path);
        // Size and modification time stand for the contents, which are not read again.
        return held.size == now.size && held.modified_ticks == now.modified_ticks;
    } catch (const std::exception&) {
        return false;
    }
}

// Nothing held counts as up to date, so a screen without a result or data has nothing to drop.
// Both are checked, since the result may come from an earlier read than the data.
bool AnalysisScreen::held_is_of_working_file() const {
    return (!result || is_of_working_file(result->source)) && (!data || is_of_working_file(data->source));
}

// Returns the screen to its state before a read: the data, the request it was read for, the
// completion, the waiting request and the results all go. The limits typed into the filters stay.
void AnalysisScreen::drop_held() {
    // Handed over for release elsewhere: freeing a city's transactions here would hold up the
    // window.
    if (data) release_in_background(std::move(data));
    data.reset();
    read_for_.reset();
    // A completion still running was started under the old number; on_completed sees the
    // difference and throws its data away.
    ++data_generation_;
    completion_ = {};
    pending_.reset();
    // A request that waited for the data dropped waits no more.
    if (waiting_for_completion_) {
        // The waiting request set busy but runs no job of its own, so it falls to this method to
        // clear the flag, close the overlay and count the request as ended.
        waiting_for_completion_ = false;
        close_overlay(wait_overlay_.lock(), overlay);
        busy = false;
        ++analyses;
    }
    // Comes after the data is gone, so the lists fall back on the package's codes or on the note.
    refill_code_lists();
    clear_results(STALE_TEXT, STALE_TEXT);
}

// The built-up group is the one with a choice between building and ground. The choice is set aside
// in built_up_per_ when the group is left and put back on return: with "gruntu" chosen, a visit to
// the premises group shows a fixed "lokalu", and coming back shows "gruntu" again.
void AnalysisScreen::on_group_change() {
    const std::string key = group_key_of_label(group_var.get());
    const bool built_up = key == GROUP_KEYS[1];
    // Only the built-up group chooses; the others show the one unit price they have.
    const bool was_choosing = tk_.call({per_combo, "cget", "-state"}) == "readonly";
    if (was_choosing && !built_up) built_up_per_ = per_var.get();
    if (built_up) {
        tk_.call({per_combo, "configure", "-values", Obj::list({PER_LABELS[0], PER_LABELS[1]})});
        if (!was_choosing) per_var.set(built_up_per_.empty() ? PER_LABELS[0] : built_up_per_);
    } else {
        const char* own = key == GROUP_KEYS[2] ? PREMISES_PER_LABEL : PER_LABELS[1];
        tk_.call({per_combo, "configure", "-values", Obj::list({own})});
        per_var.set(own);
    }
    tk_.call({per_combo, "configure", "-state", built_up ? "readonly" : "disabled"});
    // The code lists belong to the group read; another group gets its own after its read.
    if (data && data->group != group_key_of_label(group_var.get())) {
        // Emptied by hand because refill_code_lists carries ticked codes over; codes of one group
        // must not come ticked into another's list.
        kind_checks.clear();
        function_checks.clear();
        refill_code_lists();
    } else if (!data) {
        refill_code_lists();  // the package's lists: functions for premises only
    }
}

// The lists come from the held data when it was read for every filter and belongs to the chosen
// group, otherwise from the package's codes, and failing both they give way to a note. The gmina
// box is refilled in the first case alone and otherwise keeps its entries.
void AnalysisScreen::refill_code_lists() {
    WidgetKit& kit = app_.kit();
    for (const auto& f : {kinds_frame, functions_frame})
        for (const auto& child : tk_.call_list({"winfo", "children", f}))
            destroy_quietly(tk_, child);
    // Read for one request, the data may lack the group's codes: the package's stand in.
    const bool held = held_complete() && data->group == group_key_of_label(group_var.get());
    auto note = [&](const std::string& parent, const char* text) {
        std::string l = tk_.widget("label", parent,
                                   {"-text", text, "-font", kit.font(8), "-foreground", TEXT_3, "-background",
                                    SURFACE, "-anchor", "w", "-padx", 0});
        tk_.call({"pack", l, "-anchor", "w"});
    };
    // A code ticked before stays ticked in the new list, where the list has it.
    std::set<std::string> ticked;
    // Collected before fill clears the checks, since the ticks live in their variables.
    for (const auto* list : {&kind_checks, &function_checks})
        for (const auto& c : *list)
            if (c.var->get() == "1") ticked.insert(c.code);
    using Labels = std::vector<std::pair<std::string, std::string>>;
    auto fill = [&](const std::string& parent, const Labels& codes, std::vector<Check>& checks,
                    const std::string& prefix) {
        // The old variables go before the new ones are made: both use the same names, the prefix
        // and the place in the list.
        checks.clear();
        int i = 0;
        for (const auto& [code, label] : codes) {
            Check c;
            c.code = code;
            c.var = std::make_unique<tk::Var>(tk_, prefix + std::to_string(i), ticked.count(code) ? "1" : "0");
            c.button = tk_.widget("ttk::checkbutton", parent, {"-text", label, "-variable", c.var->name()});
            // Three columns, so a long list stays short.
            tk_.call(
                {"grid", c.button, "-row", i / 3, "-column", i % 3, "-sticky", "w", "-padx", gap(0, 12)});
            checks.push_back(std::move(c));
            ++i;
        }
        if (codes.empty()) note(parent, "Brak kodów w tej grupie.");
    };
    const bool premises = group_key_of_label(group_var.get()) == GROUP_KEYS[2];
    if (!held) {
        // Before the group's first read, the codes of the whole package, read apart.
        const bool listed =
            package_codes_ && package_codes_->path == std::string(trim(app_.selected_path.get()));
        if (!listed) {
            // Without a list there are no ticks either, so a request made now limits neither kinds
            // nor functions.
            kind_checks.clear();
            function_checks.clear();
            note(kinds_frame, CODES_AFTER_READ);
            note(functions_frame, premises ? CODES_AFTER_READ : FUNCTIONS_ONLY_PREMISES);
            return;
        }
        fill(kinds_frame, Labels(package_codes_->kinds.begin(), package_codes_->kinds.end()), kind_checks,
             "meridora_analysis_kind");
        if (premises)
            fill(functions_frame, Labels(package_codes_->functions.begin(), package_codes_->functions.end()),
                 function_checks, "meridora_analysis_function");
        else
            note(functions_frame, FUNCTIONS_ONLY_PREMISES);
        return;
    }
    auto labelled = [&](const std::set<std::string>& codes) {
        Labels out;
        for (const auto& code : codes) out.emplace_back(code, code_label(*data, code));
        return out;
    };
    fill(kinds_frame, labelled(data->kinds), kind_checks, "meridora_analysis_kind");
    if (data->group == GROUP_KEYS[2])
        fill(functions_frame, labelled(data->functions), function_checks, "meridora_analysis_function");
    else
        note(functions_frame, FUNCTIONS_ONLY_PREMISES);

    // gmina_codes and gmina_entries run in parallel: request_from_filters looks the chosen text up
    // in one and takes the code at the same place from the other. The entry for all gminas is in
    // neither.
    std::vector<Obj> gminas{ALL_GMINAS};
    gmina_codes.clear();
    gmina_entries.clear();
    for (const auto& [code, name] : data->gminas) {
        gmina_codes.push_back(code);
        // The code in brackets keeps two gminas of one name apart, which the search by text
        // depends on.
        gmina_entries.push_back(name.empty() ? code : name + " (" + code + ")");
        gminas.emplace_back(gmina_entries.back());
    }
    tk_.call({gmina_combo, "configure", "-values", Obj::list(gminas)});
    // A gmina the new data does not have falls back to no limit, so the box shows what will be
    // filtered.
    if (std::find(gmina_entries.begin(), gmina_entries.end(), gmina_var.get()) == gmina_entries.end())
        gmina_var.set(ALL_GMINAS);
}

// Turns the variables into a request or throws with a text for the user, which apply_filters
// shows. The fields are read in order, so the first bad one is the one reported.
market::AnalysisRequest AnalysisScreen::request_from_filters() const {
    market::AnalysisRequest r;
    r.input_path = std::string(trim(app_.selected_path.get()));
    r.group = group_key_of_label(group_var.get());
    r.from_month = std::string(trim(from_month_var.get()));
    r.to_month = std::string(trim(to_month_var.get()));
    // The month check's own text gives the format; the box also says which field holds what.
    for (const auto& [field, month] :
         {std::pair{"Od miesiąca", &r.from_month}, std::pair{"Do miesiąca", &r.to_month}}) {
        if (month->empty()) continue;
        try {
            // Called for its check alone: the result is not used, and the request keeps the month
            // as typed.
            normalize_month(*month);
        } catch (const std::exception& e) {
            throw std::runtime_error("Nieprawidłowy miesiąc w polu „" + std::string(field) + "”: " + *month +
                                     ". " + e.what());
        }
    }
    const std::string m = market_var.get();
    r.market = m == MARKET_LABELS[1] ? "pierwotny" : m == MARKET_LABELS[2] ? "wtorny" : "";
    for (const auto& c : kind_checks)
        if (c.var->get() == "1") r.kinds.push_back(c.code);
    // Functions belong to premises; for the other groups the ticks, if there are any, are left
    // out.
    if (r.group == GROUP_KEYS[2])
        for (const auto& c : function_checks)
            if (c.var->get() == "1") r.functions.push_back(c.code);
    r.whole_only = whole_var.get() == "1";
    // The entry for all gminas is not among these, so it is not found and the request's gmina
    // stays empty, which means no limit.
    const auto gmina = std::find(gmina_entries.begin(), gmina_entries.end(), gmina_var.get());
    if (gmina != gmina_entries.end())
        r.gmina = gmina_codes[static_cast<std::size_t>(gmina - gmina_entries.begin())];
    r.area_min = parse_amount("Powierzchnia od", area_min_var.get());
    r.area_max = parse_amount("Powierzchnia do", area_max_var.get());
    r.price_min = parse_amount("Cena od", price_min_var.get());
    r.price_max = parse_amount("Cena do", price_max_var.get());
    r.no_outliers = outliers_var.get() == "1";
    const std::string p = period_var.get();
    r.period = p == PERIOD_LABELS[1]   ? market::Period::quarter
               : p == PERIOD_LABELS[2] ? market::Period::year
                                       : market::Period::month;
    // The box is read for the built-up group alone; for the others it shows a fixed text and the
    // request keeps its default.
    if (r.group == GROUP_KEYS[1])
        r.per = per_var.get() == PER_LABELS[1] ? market::AreaBasis::ground : market::AreaBasis::building;
    r.valuation_date = std::string(trim(valuation_var.get()));
    const std::string correction = trend_correction_var.get();
    r.trend_correction = correction == TREND_CORRECTION_LABELS[1]   ? market::TrendCorrection::always
                         : correction == TREND_CORRECTION_LABELS[2] ? market::TrendCorrection::never
                                                                    : market::TrendCorrection::significant;
    // Everything typed is checked before any work; the checked copy is thrown away,
    // so the fields keep what the user typed.
    market::AnalysisRequest checked = r;
    market::check_request(checked);
    return r;
}

// Both checks come before start, so a bad file or field brings up a message and leaves the results
// on view as they were.
void AnalysisScreen::apply_filters() {
    const std::string path(trim(app_.selected_path.get()));
    try {
        ensure_valid_input(path);
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd pliku", e.what());
        return;
    }
    market::AnalysisRequest request;
    try {
        request = request_from_filters();
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd filtra", e.what());
        return;
    }
    start(std::move(request));
}

// Puts the filters back to their first state, except for the group, which stays as chosen. With
// data held the analysis runs again at once; without it the fields are merely reset.
void AnalysisScreen::clear_filters() {
    const std::string month = this_month(app_.services().clock());
    from_month_var.set(DEFAULT_FROM_MONTH);
    to_month_var.set(month);
    // Set for any group, so that a later return to the built-up group finds the building again and
    // not a choice made before the clearing.
    built_up_per_ = PER_LABELS[0];
    if (group_key_of_label(group_var.get()) == GROUP_KEYS[1]) per_var.set(PER_LABELS[0]);
    market_var.set(ANY_MARKET);
    period_var.set(PERIOD_LABELS[0]);
    valuation_var.set("");
    for (auto* v : {&area_min_var, &area_max_var, &price_min_var, &price_max_var})
        v->set("");
    gmina_var.set(ALL_GMINAS);
    whole_var.set("0");
    outliers_var.set("0");
    trend_correction_var.set(TREND_CORRECTION_LABELS[0]);
    for (auto* list : {&kind_checks, &function_checks})
        for (auto& c : *list)
            c.var->set("0");
    if (data) apply_filters();
}

// Three ways to answer a request: from the data held, after the completion under way, or by a new
// read of the file. The cheapest one that can give the answer is taken.
void AnalysisScreen::start(market::AnalysisRequest request) {
    if (busy) {
        // There is one place for a waiting request, so a newer one replaces it: of three quick
        // changes during an analysis, the last one runs.
        pending_ = std::move(request);
        return;
    }
    const bool same_group = data && data->input_path == request.input_path && data->group == request.group;
    if (same_group && held_answers(request)) {
        analyse_held(std::move(request));
    } else if (same_group && completion_.valid()) {
        // A valid future means that a read for every filter is running; waiting for it spares a
        // second read of the same file.
        wait_for_completion(std::move(request));
    } else {
        read_first(std::move(request));
    }
}

// read_for_ is the request the data was read for. A later request with other filters can need
// columns that read left out, which is what this decides.
bool AnalysisScreen::held_answers(const market::AnalysisRequest& request) const {
    return data && read_for_ && market::read_answers(*read_for_, request);
}

bool AnalysisScreen::held_complete() const {
    return data && read_for_ && market::reads_every_filter(*read_for_);
}

// Replaces the held data by a read for this request, then analyses it on the same worker. The old
// data and results stay in place until the read succeeds, so a failed read leaves them on the
// screen.
void AnalysisScreen::read_first(market::AnalysisRequest request) {
    busy = true;
    // Whatever completes the data held now completes data on its way out.
    ++data_generation_;
    completion_ = {};
    status_text.set("Trwa wczytywanie transakcji grupy z pliku...");
    auto shown = std::make_shared<ProgressOverlay>(tk_, app_.root, "Analiza rynku", READ_OVERLAY_MESSAGE);
    overlay = shown;
    std::weak_ptr<ProgressOverlay> weak = shown;
    market::AnalysisRequest read_request = request;
    read_request.gmina.clear();
    // The read and its first analysis on one worker, the read as the command line
    // reads this request. Codes chosen in another group's lists are gone with
    // them, so the request is analysed without them.
    struct ReadAndAnalysed {
        market::MarketData data;
        std::shared_ptr<const market::AnalysisResult> result;
        // Filled when the analysis fails after a good read; the data is kept in that case and the
        // text is shown in place of results.
        std::string empty;  // why there is no result
    };
    run_in_background<ReadAndAnalysed>(
        poster_,
        [read_request, progress = overlay_progress(poster_, shown)] {
            ReadAndAnalysed out;
            out.data = market::read_market_data(read_request, false, progress);
            // Codes ticked in the package's lists before the read count where the group has them.
            market::AnalysisRequest first = read_request;
            // The package's lists are not limited to one group: a kind ticked there that this
            // group lacks is taken out, as filtering by it alone would leave no transactions.
            std::erase_if(first.kinds, [&](const std::string& k) { return !out.data.kinds.count(k); });
            std::erase_if(first.functions, [&](const std::string& f) { return !out.data.functions.count(f); });
            try {
                // Caught here and not left to the worker's error path, which would throw the
                // finished read away with the failed analysis.
                out.result = std::make_shared<const market::AnalysisResult>(market::analyse(out.data, first));
            } catch (const std::exception& e) {
                out.empty = e.what();
            }
            return out;
        },
        [this, weak, read_request](ReadAndAnalysed read) {
            close_overlay(weak.lock(), overlay);
            if (data) release_in_background(std::move(data));
            data = std::make_shared<const market::MarketData>(std::move(read.data));
            read_for_ = read_request;
            ++data_generation_;
            refill_code_lists();
            // Cleared before any start below; with the flag still set, start would merely put the
            // request back into the waiting place.
            busy = false;
            // The working file changed while its predecessor was read: what was
            // read goes, and a request made meanwhile (for the new file) runs.
            if (!held_is_of_working_file()) {
                if (read.result) release_in_background(std::move(read.result));
                ++analyses;
                // Taken out before drop_held, which clears the waiting request along with the
                // data.
                auto asked = std::exchange(pending_, std::nullopt);
                drop_held();
                if (asked) start(std::move(*asked));
                return;
            }
            // A request made meanwhile is the one to show.
            if (pending_) {
                if (read.result) release_in_background(std::move(read.result));
                // Comes before start: if this read cannot answer the waiting request, start finds
                // a completion under way and waits for it instead of reading again.
                complete_held();
                start(std::exchange(pending_, std::nullopt).value());
                return;
            }
            ++analyses;
            if (read.result) {
                show_result(std::move(read.result));
            } else {
                show_empty(read.empty);
            }
            complete_held();
        },
        [this, weak](const std::string& error) {
            close_overlay(weak.lock(), overlay);
            busy = false;
            // The waiting request goes too, so one failed read brings one message.
            pending_.reset();
            status_text.set("Nie udało się wczytać pliku do analizy.");
            app_.dialogs().error("Błąd analizy", error);
        },
        "Nieznany błąd analizy rynku.");
}

// Reads the same package again for every filter, behind the result on view, so that later changes
// need no file. Does nothing when the first read already covers all of them.
void AnalysisScreen::complete_held() {
    if (!data || !read_for_ || market::reads_every_filter(*read_for_)) return;
    // Every filter's column, for the unit basis asked for: the command line's figures and notes for any request.
    const market::AnalysisRequest every = market::reading_every_filter(*read_for_);
    // The data goes two ways: through the promise to a save that waits on its own worker, and
    // through the callback to the screen. The promise is shared so that the job can be copied, and
    // the shared future lets more than one save wait.
    auto promise = std::make_shared<std::promise<std::shared_ptr<const market::MarketData>>>();
    completion_ = promise->get_future().share();
    run_in_background<std::shared_ptr<const market::MarketData>>(
        poster_,
        [every, promise, gate = before_completion] {
            std::shared_ptr<const market::MarketData> full;
            // Behind the results: their drawing and the next analysis come first.
            lower_this_threads_priority();
            try {
                if (gate) gate();
                full = std::make_shared<const market::MarketData>(market::read_market_data(every, false));
            } catch (...) {
                // A waiting save has to be released on failure as well; the null tells it to go on
                // with what it has. Throwing on brings the error callback, which passes null to
                // on_completed.
                promise->set_value(nullptr);
                throw;
            }
            promise->set_value(full);
            return full;
        },
        [this, every, generation = data_generation_](std::shared_ptr<const market::MarketData> full) {
            on_completed(generation, every, std::move(full));
        },
        // A request that needs the data reads it again, and says why it cannot.
        [this, every, generation = data_generation_](const std::string&) { on_completed(generation, every, nullptr); },
        "Nieznany błąd odczytu pliku.");
}

// The number taken at the start of the read tells whether the data it was meant to complete is
// still the one held. A null full stands for a failed read: the data held stays, and a waiting
// request then starts a read of its own.
void AnalysisScreen::on_completed(std::uint64_t generation, const market::AnalysisRequest& read,
                                  std::shared_ptr<const market::MarketData> full) {
    ++completions_ended;
    // Read for data since replaced or dropped (another file, group or read): never used.
    if (generation != data_generation_) {
        if (full) release_in_background(std::move(full));
        return;
    }
    // Emptied before the start below, or that call could find the future still valid and wait for
    // a completion that has already ended.
    completion_ = {};
    // The package rewritten between the two reads: the completion is of another package.
    if (full && full->source.size == data->source.size &&
        full->source.modified_ticks == data->source.modified_ticks) {
        release_in_background(std::move(data));
        data = std::move(full);
        // From here held_answers accepts requests the first read could not serve, and
        // held_complete lets the lists be filled from the data.
        read_for_ = read;
        refill_code_lists();
        // The map names the result's gminas from this data.
        if (result) map->update_data(data);
    } else if (full) {
        release_in_background(std::move(full));
    }
    if (waiting_for_completion_) {
        waiting_for_completion_ = false;
        close_overlay(wait_overlay_.lock(), overlay);
        busy = false;
        if (pending_) start(std::exchange(pending_, std::nullopt).value());
    }
}

// Starts no job: the request is parked with busy set, and on_completed or drop_held ends the wait.
// A newer request made meanwhile replaces the parked one through start.
void AnalysisScreen::wait_for_completion(market::AnalysisRequest request) {
    busy = true;
    waiting_for_completion_ = true;
    pending_ = std::move(request);
    status_text.set("Trwa doczytywanie danych pozostałych filtrów z pliku...");
    auto shown = std::make_shared<ProgressOverlay>(tk_, app_.root, "Analiza rynku", COMPLETION_OVERLAY_MESSAGE);
    overlay = shown;
    wait_overlay_ = shown;
}

void AnalysisScreen::analyse_held(market::AnalysisRequest request) {
    busy = true;
    status_text.set("Trwa analiza...");
    // The analysis works on its own handle of the data: a new read may replace the screen's meanwhile.
    std::shared_ptr<const market::MarketData> held = data;
    run_in_background<std::shared_ptr<const market::AnalysisResult>>(
        poster_,
        [held, request] {
            return std::make_shared<const market::AnalysisResult>(market::analyse(*held, request));
        },
        [this, held](std::shared_ptr<const market::AnalysisResult> done) {
            busy = false;
            ++analyses;
            // The screen may have dropped this data meanwhile, for another working file.
            if (is_of_working_file(held->source)) {
                show_result(std::move(done));
            } else {
                release_in_background(std::move(done));
                // The result was of a package that is no longer the working one; whatever else is
                // held of it goes as well.
                if (!held_is_of_working_file()) drop_held();
            }
            if (pending_) start(std::exchange(pending_, std::nullopt).value());
        },
        [this, held](const std::string& error) {
            busy = false;
            ++analyses;
            if (is_of_working_file(held->source)) show_empty(error);
            if (pending_) start(std::exchange(pending_, std::nullopt).value());
        },
        "Nieznany błąd analizy rynku.");
}

void AnalysisScreen::show_empty(const std::string& text) {
    clear_results(text + "\nZmień filtry i naciśnij „Zastosuj” ponownie.",
                  "Brak transakcji do analizy przy tych filtrach.");
}

void AnalysisScreen::clear_results(const std::string& shown, const std::string& status) {
    if (result) release_in_background(std::move(result));
    result.reset();
    // The table still points into the result given up above, so it is emptied before anything else
    // can make it draw.
    transactions->show(nullptr);
    map->show_result(nullptr);
    tk_.call({"pack", "forget", results});
    empty_text.set(shown);
    tk_.call({"pack", empty_label, "-fill", "x", "-padx", 24, "-pady", gap(14, 24)});
    // The page shrinks to the message: scrolled down past its new end, the
    // canvas would show nothing and never lay the page out again.
    tk_.call({canvas, "yview", "moveto", 0});
    status_text.set(status);
}

void AnalysisScreen::show_transactions() {
    if (!result) return;
    // The left-out transactions' numbers are of the data this result was analysed from.
    const auto same_read = [](const market::SourceFile& a, const market::SourceFile& b) {
        return a.path == b.path && a.size == b.size && a.modified_ticks == b.modified_ticks;
    };
    // The same package and group read again hold the same transactions in the same order.
    const bool of_data =
        data && data->group == result->request.group && same_read(result->source, data->source);
    // A left-out row refers to its transaction by place, so it needs data of the same read or an
    // equal one; otherwise the table shows the analysed rows alone.
    transactions->show(result.get(), show_left_out_var.get_int() && of_data ? data : nullptr);
}

void AnalysisScreen::show_result(std::shared_ptr<const market::AnalysisResult> shown) {
    // Kept to the end of the method: the table points into the old result until show_transactions
    // hands it the new one.
    std::shared_ptr<const market::AnalysisResult> old = std::move(result);
    result = std::move(shown);
    const market::AnalysisResult& r = *result;
    tk_.call({"pack", "forget", empty_label});
    empty_text.set("");
    if (!tk_.mapped(results) && tk_.call({"winfo", "manager", results}).empty())
        tk_.call({"pack", results, "-fill", "both", "-expand", 1, "-padx", 24, "-pady", gap(14, 24)});

    count_text.set(format_int(r.count));
    std::string dates_said;
    if (const auto by = market::filtered_out_by_text(r.excluded.filtered_out_by); !by.empty())
        dates_said += "\nOdfiltrowane: " + by;
    for (const auto& c : market::date_rule_counts(r))
        dates_said += "\n" + std::string(c.label) + ": " + format_int(c.count);
    excluded_text.set("Pominięte: bez daty " + format_int(r.excluded.no_date) + ", odfiltrowane " +
                      format_int(r.excluded.filtered_out) + ", bez ceny 1 m² " +
                      format_int(r.excluded.no_unit_price) + market::no_unit_price_detail(r.excluded) +
                      ", odstające " + format_int(r.excluded.outliers) + dates_said);
    median_text.set(format_per_m2(r.unit_price.median));
    quartiles_text.set("Kwartyle: " + format_per_m2(r.unit_price.q1) + " – " + format_per_m2(r.unit_price.q3));
    if (const auto& t = r.trend) {
        trend_text.set(signed_text(t->percent_per_month, 2) + " % na miesiąc");
        trend_detail_text.set(market::trend_figures_text(*t) + "\n" +
                              market::correction_text(r.trend, r.request.trend_correction, false) +
                              "; data wyceny " + shown_date(r.valuation_date));
    } else {
        trend_text.set("brak");
        trend_detail_text.set("Mniej niż 3 transakcje albo jedna data; ceny bez korekty; data wyceny " +
                              shown_date(r.valuation_date));
    }

    auto children = tk_.call_obj({periods_tree, "children", ""});
    tk_.call({periods_tree, "delete", children});
    for (const auto& p : r.periods)
        tk_.call({periods_tree, "insert", "", "end", "-values",
                  Obj::list({p.period, format_int(p.figures.n), format_per_m2(p.figures.median),
                             format_per_m2(p.figures.q1), format_per_m2(p.figures.q3),
                             format_per_m2(p.figures.mean), format_per_m2(p.figures.min),
                             format_per_m2(p.figures.max)})});
    show_transactions();
    map->show_result(result, data);
    draw_charts();
    hover_text.set("");
    status_text.set("Gotowe: przeanalizowano " + transactions_accusative_text(r.count) + " z pliku " +
                    reports::source_text(r.source) + ", analiza wykonana " + reports::shown_time(r.made) + ".");
    if (old) release_in_background(std::move(old));
    // The first results start on the first screen; later the user folds as he likes.
    if (!folded_once_) {
        folded_once_ = true;
        fold_filters(true);
    } else if (filters_folded_) {
        // Nothing folds here, so the line has to be renewed for the filters of the new result.
        filters_summary_text.set(filters_summary_line());
    }
}

void AnalysisScreen::fold_filters(bool folded) {
    filters_folded_ = folded;
    if (folded) {
        filters_summary_text.set(filters_summary_line());
        tk_.call({"pack", "forget", filters_grid});
        // The parent of the button is the row of actions, which stays packed; placing the line or
        // the grid before it puts either back in the same spot.
        tk_.call({"pack", filters_summary, "-before", tk_.call({"winfo", "parent", apply_button}), "-fill", "x"});
    } else {
        tk_.call({"pack", "forget", filters_summary});
        tk_.call({"pack", filters_grid, "-before", tk_.call({"winfo", "parent", apply_button}), "-fill", "x"});
    }
    tk_.call({filters_toggle, "configure", "-text", folded ? UNFOLD_TEXT : FOLD_TEXT});
}

std::string AnalysisScreen::filters_summary_line() const {
    std::string line = "Filtry: " + group_var.get() + " · " + from_month_var.get() + " – " + to_month_var.get() +
                       " · rynek " + market_var.get() + " · cena za 1 m² " + per_var.get();
    // An open end is shown by dots: "50" and an empty field give "50 – …".
    const auto range = [](const std::string& from, const std::string& to) {
        return (from.empty() ? std::string("…") : from) + " – " + (to.empty() ? std::string("…") : to);
    };
    if (!area_min_var.get().empty() || !area_max_var.get().empty())
        line += " · powierzchnia " + range(area_min_var.get(), area_max_var.get()) + " m²";
    if (!price_min_var.get().empty() || !price_max_var.get().empty())
        line += " · cena " + range(price_min_var.get(), price_max_var.get()) + " zł";
    if (gmina_var.get() != ALL_GMINAS) line += " · " + gmina_var.get();
    if (whole_var.get_int()) line += " · tylko całe prawa";
    if (outliers_var.get_int()) line += " · bez cen odstających";
    if (!valuation_var.get().empty()) line += " · data wyceny " + valuation_var.get();
    return line;
}

void AnalysisScreen::draw_charts() {
    if (!result) return;
    tk::TkCanvas scatter(tk_, scatter_chart), quartiles(tk_, quartile_chart), histogram(tk_, histogram_chart);
    layout_ = reports::draw_unit_price_scatter_marked(scatter, *result, family_);
    reports::draw_period_quartiles_fitted(quartiles, *result, family_);
    reports::draw_unit_price_histogram(histogram, *result, family_);
}

std::optional<std::size_t> AnalysisScreen::transaction_at(double x, double y) const {
    // The division below needs a chart of some width, so an empty layout gives no hit.
    if (!result || result->transactions.empty() || layout_.x1 <= layout_.x0) return std::nullopt;
    const auto& txs = result->transactions;
    // With 365 days over 730 pixels a pixel is half a day. A pointer 100 pixels from the left edge
    // is then at day 50 of the chart, and the radius of 6 pixels covers 3 days to each side: days
    // 47 to 53.
    const double days_per_px =
        static_cast<double>(layout_.last_day - layout_.first_day) / (layout_.x1 - layout_.x0);
    const double day = static_cast<double>(layout_.first_day) + (x - layout_.x0) * days_per_px;
    const auto from = static_cast<std::int64_t>(std::floor(day - HOVER_RADIUS * days_per_px));
    const auto to = static_cast<std::int64_t>(std::ceil(day + HOVER_RADIUS * days_per_px));
    // The transactions come by date: only those of the days under the pointer are looked at.
    auto it = std::lower_bound(
        txs.begin(), txs.end(), market::date_text(from),
        [](const market::AnalysedTransaction& t, const std::string& d) { return t.date < d; });
    // The dates are compared as text, which works as long as the text sorts in the order of the
    // days, year first with leading zeros.
    const std::string last = market::date_text(to);
    std::optional<std::size_t> best;
    // Starts at the square of the radius, 36, so points farther off are not taken; at equal
    // distance the later one in the list wins.
    double best_d2 = HOVER_RADIUS * HOVER_RADIUS;
    for (; it != txs.end() && it->date <= last; ++it) {
        const double dx = layout_.x(*market::day_number(it->date)) - x, dy = layout_.y(it->unit_price) - y;
        const double d2 = dx * dx + dy * dy;
        if (d2 <= best_d2) {
            best_d2 = d2;
            best = static_cast<std::size_t>(it - txs.begin());
        }
    }
    return best;
}

// Deletes the former mark first, as the pointer may have left its point without reaching another.
void AnalysisScreen::show_hover(double x, double y) {
    tk_.call({scatter_chart, "delete", "hover"});
    auto i = transaction_at(x, y);
    if (!i) {
        hover_text.set("");
        return;
    }
    const auto& t = result->transactions[*i];
    const double px = layout_.x(*market::day_number(t.date)), py = layout_.y(t.unit_price);
    tk_.call({scatter_chart, "create", "oval", px - 5, py - 5, px + 5, py + 5, "-outline", TEXT, "-width", 2,
              "-tags", "hover"});
    hover_text.set(t.date + " · cena " + format_currency(t.price) + " · " + decimal_comma(t.area, 2) +
                   " m² · " + format_per_m2(t.unit_price) + " · na datę wyceny " + format_per_m2(t.corrected_unit_price) +
                   " · " + shown_txid(t.txid) + (t.address.empty() ? "" : " · " + t.address));
}

// Common to all the saves: it checks the held result, asks for a path, refuses clashing names and
// runs write on a worker. The writer is called with the chosen path after these checks, so it may
// rely on a result having been there. It works on handles of its own, as the screen may hold
// another result by then.
void AnalysisScreen::save(const std::string& title, const std::string& extension,
                          const std::string& initial_file, const std::string& type_label,
                          const std::function<void(const std::string&)>& write) {
    if (!result) {
        app_.dialogs().warning(NO_RESULT_TITLE, NO_RESULT_TEXT);
        return;
    }
    // Figures of another package never go out under the working file's name.
    if (!held_is_of_working_file()) {
        drop_held();
        app_.dialogs().warning(NO_RESULT_TITLE, STALE_SAVE_TEXT);
        return;
    }
    const std::string input = result->request.input_path;
    const std::string folder = path_text(path_from_text(input).parent_path());
    auto chosen =
        app_.dialogs().save_file(title, extension, folder, initial_file, {{type_label, "*" + extension}});
    if (!chosen || chosen->empty()) return;
    const std::string path = *chosen;
    try {
        // Never over the package, its SQLite side files or a group package of its split.
        std::vector<NamedOutput> outputs;
        const auto groups = split_output_paths(input);
        for (std::size_t g = 0; g < groups.size(); ++g)
            outputs.push_back(
                {"plik grupy " + std::string(group_label(GROUP_KEYS[g])), path_from_text(groups[g])});
        outputs.push_back({"plik analizy", path_from_text(path)});
        refuse_clashing_outputs({path_from_text(input)}, outputs);
        // Asked before the work starts, so a target that cannot be written is reported at once.
        check_target_writable(path_from_text(path));
    } catch (const std::exception& e) {
        app_.dialogs().error("Błąd zapisu", e.what());
        return;
    }
    // A city's workbook or report takes a while: written on a worker, under the overlay.
    auto shown = std::make_shared<ProgressOverlay>(tk_, app_.root, "Zapis analizy", "Zapisuję plik: " + path);
    overlay = shown;
    std::weak_ptr<ProgressOverlay> weak = shown;
    run_in_background(
        poster_,
        [this, weak, write, path]() -> std::function<void()> {
            write(path);
            // What the worker returns is run after a successful write: it closes the overlay and
            // opens the message, which belong to the window and not to the worker.
            return [this, weak, path] {
                close_overlay(weak.lock(), overlay);
                app_.dialogs().info("Zapis zakończony", "Zapisano plik:\n" + path);
            };
        },
        [this, weak](const std::string& error) {
            close_overlay(weak.lock(), overlay);
            app_.dialogs().error("Błąd zapisu", error);
        },
        "Nieznany błąd zapisu.");
}

std::string AnalysisScreen::proposed_name(const std::string& extension) const {
    if (!result) return "analiza_rynku" + extension;
    return result_file_name("analiza", result->request.input_path, result->request.group, result->valuation_date,
                            extension);
}

void AnalysisScreen::save_json() {
    // A handle of this result for the writer. It is null when there is no result; save then gives
    // its warning and does not call the writer.
    auto held = result;
    save("Zapisz analizę do JSON", ".json", proposed_name(".json"), "JSON",
         [held](const std::string& p) { reports::write_analysis_json(p, *held); });
}

void AnalysisScreen::save_csv() {
    auto held = result;
    save("Zapisz tabelę okresów do CSV", ".csv", proposed_name(".csv"), "CSV",
         [held](const std::string& p) { reports::write_analysis_csv(p, *held); });
}

void AnalysisScreen::save_xlsx() {
    auto held = result;
    // The gminas of each transaction come with the read for every filter: a save waits for it.
    auto completing = completion_;
    save(
        "Zapisz analizę do XLSX", ".xlsx", proposed_name(".xlsx"), "Excel",
        [held, read = data, completing](const std::string& p) {
            std::shared_ptr<const market::MarketData> named_by = read;
            // Waits on the save's worker, not in the window. A completion that failed gives null,
            // and the data held at the click is used instead.
            if (completing.valid())
                if (auto full = completing.get()) named_by = std::move(full);
            // Without data of the result's group there are no names to look up, and the workbook
            // is written from the result as it is.
            if (!named_by || named_by->group != held->request.group) {
                reports::write_analysis_xlsx(p, *held);
                return;
            }
            // The workbook names each transaction's gminas: the names the read found, by
            // transaction number (the data is in that order). Precinct names would need a
            // lookup of their own, which the screen's read leaves out.
            market::AnalysisResult named = *held;
            for (auto& t : named.transactions) {
                auto it = std::lower_bound(
                    named_by->transactions.begin(), named_by->transactions.end(), t.txid,
                    [](const market::MarketTransaction& m, const std::string& id) { return m.txid < id; });
                // A transaction the data does not have keeps the names it came with.
                if (it == named_by->transactions.end() || it->txid != t.txid) continue;
                std::string names;
                for (const auto& code : it->gminas) {
                    auto g = named_by->gminas.find(code);
                    // A gmina without a name is given by its code.
                    const std::string& name = g == named_by->gminas.end() || g->second.empty() ? code : g->second;
                    if (names.find(name) == std::string::npos) names += (names.empty() ? "" : "\n") + name;
                }
                t.gmina_names = std::move(names);
            }
            reports::write_analysis_xlsx(p, named);
        });
}

void AnalysisScreen::save_pdf() {
    auto held = result;
    reports::AnalysisPdfContext context;
    if (held) context.source_name = derive_county_prefix(held->request.input_path);
    context.clock = app_.services().clock;
    save("Zapisz raport analizy PDF", ".pdf", proposed_name(".pdf"), "PDF",
         [held, context](const std::string& p) { reports::write_analysis_pdf(p, *held, context); });
}

void AnalysisScreen::save_comparables(const std::string& format) {
    // With no result at all this is passed over, and save gives the warning for that.
    if (result && (!map || !map->found())) {
        app_.dialogs().warning("Brak transakcji porównywalnych",
                               "Najpierw znajdź transakcje porównywalne na mapie, a potem je zapisz.");
        return;
    }
    struct Kind {
        const char* format;
        const char* title;
        const char* extension;
        const char* type_label;
    };
    static const Kind KINDS[] = {
        {"json", "Zapisz transakcje porównywalne do JSON", ".json", "JSON"},
        {"csv", "Zapisz tabelę transakcji porównywalnych do CSV", ".csv", "CSV"},
        {"xlsx", "Zapisz transakcje porównywalne do XLSX", ".xlsx", "Excel"},
        {"pdf", "Zapisz raport transakcji porównywalnych PDF", ".pdf", "PDF"},
    };
    const Kind* kind = nullptr;
    for (const auto& k : KINDS)
        if (format == k.format) kind = &k;
    if (!kind) return;
    reports::AnalysisPdfContext context;
    if (result) context.source_name = derive_county_prefix(result->request.input_path);
    context.clock = app_.services().clock;
    // Worked again from the package as the command line works it (the place
    // names the screen's read leaves out), with the valuer's choices.
    auto choices = map && map->found() ? std::make_shared<const market::ComparablesResult>(*map->found()) : nullptr;
    auto request = result ? std::make_shared<const market::AnalysisRequest>(result->request) : nullptr;
    save(kind->title, kind->extension, std::string("porownywalne") + kind->extension, kind->type_label,
         [choices, request, context, format](const std::string& p) {
             // Both handles are set here: without a result save returns before calling this, and
             // without found transactions the method has returned above.
             const market::ComparablesResult r = market::rework_comparables(*request, *choices);
             if (format == "json") reports::write_comparables_json(p, r);
             if (format == "csv") reports::write_comparables_csv(p, r);
             if (format == "xlsx") reports::write_comparables_xlsx(p, r);
             if (format == "pdf") reports::write_comparables_pdf(p, r, context);
         });
}

}  // namespace meridora::app
