#pragma once
// The market analysis of one transaction group of a package: unit prices
// (the workbook's own figures), filters whose exclusions are counted, outlier
// fences, figures per period and for the whole set, the time trend and unit
// prices corrected to the valuation date. The window and the reports use it.

#include "core/progress.hpp"
#include "core/tx_notes.hpp"
#include "market/figures.hpp"
#include "market/trend.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace meridora::market {

inline constexpr const char* ANALYSIS_EMPTY_SET_TEXT =
    "Po zastosowaniu filtrów nie została żadna transakcja do analizy.";
// When nothing is left because no transaction that got past the filters has an
// area to divide its price by, or only bundles without their items' prices are.
inline constexpr const char* ANALYSIS_NO_AREA_TEXT =
    "Żadna transakcja nie ma powierzchni, przez którą można podzielić cenę (brak powierzchni: ";
inline constexpr const char* ANALYSIS_ONLY_BUNDLES_TEXT =
    "Zostały tylko transakcje sprzedane w pakiecie bez cen składników (pakiet bez cen składników: ";

// Nothing left to analyse (one of the texts above says why): a finding, not a failure.
struct EmptySetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the unit price of the built-up group is taken per.
enum class AreaBasis { building, ground };

struct AnalysisRequest {
    std::string input_path;
    std::string group;                   // a group key
    std::string from_month, to_month;    // YYYY-MM; empty: 2020-01 and this month
    std::string market;                  // empty, or "pierwotny" / "wtorny"
    std::vector<std::string> kinds;      // tran_rodzaj_trans codes; empty: any
    std::vector<std::string> functions;  // lok_funkcja codes; empty: any
    bool whole_only = false;
    std::string gmina;  // a gmina TERYT code such as 146501_1; empty: any
    std::optional<double> area_min, area_max, price_min, price_max;
    bool no_outliers = false;
    Period period = Period::month;
    std::optional<AreaBasis> per;  // built-up group only; default building
    std::string valuation_date;    // YYYY-MM-DD; empty: the latest date of the set
    bool place_names = false;      // gmina and precinct names of each transaction
    TrendCorrection trend_correction = TrendCorrection::significant;
};

// Ground values by how their unit (m² or ha) was decided.
struct GroundUnits {
    std::int64_t from_map = 0;      // by the map area of what the value measures
    std::int64_t from_form = 0;     // by how the value is written
    std::int64_t from_package = 0;  // as most of the package's decided values
    bool any() const { return from_map + from_form + from_package > 0; }
};

// The package an analysis was read from, as it was then.
struct SourceFile {
    std::string file;         // the file name, without its folder
    std::uintmax_t size = 0;  // bytes
    std::string modified;     // local time, "2026-12-31T10:00:00+01:00"
    // The modification time to the file system's own precision: a package
    // rewritten within the same second is another package all the same.
    std::int64_t modified_ticks = 0;
    std::string path;         // the full path, to tell one working file from another
};
// The file's name, size and modification time; throws the file system's text.
SourceFile source_file(const std::string& path);
// Local time now, "2026-12-31T10:00:00+01:00".
std::string local_time_now();

// Of the filtered-out transactions, how many each filter turned away, each
// counted under the first filter, in this order, that it fails.
struct FilteredOutBy {
    std::int64_t month_range = 0, market = 0, share = 0, function = 0, area = 0, price = 0, gmina = 0, kind = 0;
};

// Left-out transactions, each counted once under the first reason that applies.
struct Exclusions {
    std::int64_t no_date = 0;
    std::int64_t implausible_date = 0;  // of no_date: dates only before 1990 or after today
    std::int64_t filtered_out = 0;
    FilteredOutBy filtered_out_by = {};  // zero for candidates worked by hand
    std::int64_t no_unit_price =
        0;                     // no price, or no area ("brak powierzchni") or a bundle, counted below too
    std::int64_t no_area = 0;  // "brak powierzchni": no area readable behind the unit price
    std::int64_t bundles = 0;  // "pakiet bez cen składników"
    std::int64_t outliers = 0;
};

// Why a transaction was left out: the first reason that applies, as counted in `Exclusions`.
enum class LeftOutCause : std::uint8_t {
    no_date,
    implausible_date,
    month_range,
    market,
    share,
    function,
    area,
    price,
    gmina,
    kind,
    no_price,  // no unit price for want of a price
    no_area,
    bundle,
    outlier,
    filtered  // a candidate worked by hand that its caller filtered out
};
// The Polish words the figure cards use for the cause.
const char* left_out_cause_label(LeftOutCause cause);

// A left-out transaction: its number in the list analysed (the data's
// transactions, or the candidates) and its cause. Texts are read from that
// list only when shown.
struct LeftOut {
    std::uint32_t source = 0;
    LeftOutCause cause = LeftOutCause::no_date;
};

struct AnalysedTransaction {
    std::string txid, date;
    double price = 0;
    double area = 0;                                 // m², behind the unit price, unrounded
    double unit_price = 0;                           // the workbook's figure, rounded to the grosz
    double corrected_unit_price = 0;                 // the unit price where the trend corrected none
    std::string gmina_names = {}, obreb_names = {};  // with place names only
    TxNotes notes = {};                              // what its reading decided (notes_text)
    std::uint8_t date_note = 0;  // DATE_FROM_INSTANT: its date taken from a time with a zone
    std::string address = {};    // for people, the most precise first
    bool corrected = false;      // whether the trend corrected it
};

struct PeriodFigures {
    std::string period;
    Figures figures;
};

struct AnalysisResult {
    AnalysisRequest request;  // as checked: months normalised, codes as given
    std::string from_month, to_month, valuation_date;
    std::string unit_price_column;  // the workbook column the unit price is
    std::int64_t count = 0;
    Exclusions excluded;
    std::optional<std::pair<double, double>> fences;  // with outliers left out
    Figures unit_price;
    std::optional<Trend> trend;
    bool prices_corrected = false;  // the trend corrected the prices (see request.trend_correction)
    std::vector<PeriodFigures> periods;
    std::vector<AnalysedTransaction> transactions;  // by date, then txid
    // Every left-out transaction with its cause: those of the date and the
    // filters first, then those without a unit price, then the outliers, each
    // in the order of the list analysed. The outputs do not carry it.
    std::vector<LeftOut> left_out;
    // The ground values behind the unit prices of the group's transactions,
    // by how their unit was decided; ground bases only.
    GroundUnits ground_units;
    SourceFile source;  // empty for candidates worked by hand
    std::string made;   // local time of the analysis
    // The group's transactions with an outline that could not be read (that
    // item lost its map area) and with one read only once mended.
    std::int64_t geometry_unreadable = 0, geometry_repaired = 0;
    // Of `transactions`, those dated from a time with a zone.
    std::int64_t dates_from_instant = 0;
};

// What a unit price is taken over, and the price per m² of it (the workbook's figure).
struct UnitBasis {
    std::optional<double> area, unit_price;
    std::optional<double> price;  // the price of just the items the area measures; none: the deal's
    TxNotes notes = {};           // how this basis was taken (own prices, a bundle)
};

// One premises of a transaction, for unit prices over some functions only.
struct PremisesItem {
    std::vector<std::string> functions;  // lower-case codes
    std::optional<double> area;          // usable area times the share it was sold in
    std::optional<double> own_price;     // its own price, where its row has one above 0
};

// The unit basis of a premises transaction over the premises of `functions`
// (all of them when empty): where only some of the deal's premises are priced
// by their own prices, those prices over those premises' areas; else the
// deal's price over their areas, unless the deal holds other premises too,
// which makes it a bundle (no area, TxNote::bundle). Own prices that add up to
// more than the deal's price are copies of it, not the items' prices.
UnitBasis premises_basis(const std::vector<PremisesItem>& items, const std::set<std::string>& functions,
                         double deal_price);

// One transaction of a group as read once, with everything a filter looks at,
// so that filters can be changed without reading the package again.
struct MarketTransaction {
    std::string txid, date;      // date empty: none readable
    std::uint8_t date_note = 0;  // what the date rule did (DATE_FROM_INSTANT, DATE_IMPLAUSIBLE)
    double price = 0;
    UnitBasis unit;       // premises; ground for undeveloped land; building for built-up land
    UnitBasis on_ground;  // built-up land only: the ground
    std::string market;   // "pierwotny", "wtorny", another stored text, or empty
    std::vector<std::string> kinds, functions;       // lower-case codes
    bool whole = true;                               // every share empty or 1/1
    std::vector<std::string> gminas;                 // gmina codes of its identifiers
    std::string gmina_names = {}, obreb_names = {};  // with place names only
    std::string address;                             // for people, the most precise first
    std::vector<PremisesItem> premises;  // premises group: its distinct premises, where there are several
    TxNotes notes = {};                  // what its reading decided, besides its basis
};

// A group of a package held in memory for repeated analyses.
struct MarketData {
    std::string input_path, group;
    std::vector<MarketTransaction> transactions;     // by txid
    std::set<std::string> kinds, functions;          // codes present in the group
    std::map<std::string, std::string> code_labels;  // each code's readable label, from its stored form
    std::map<std::string, std::string> gminas;       // codes present, with their names
    bool every_filter = false;                       // read for any request, not one
    bool place_names = false;
    GroundUnits ground_units;
    SourceFile source;  // the package as it was read
    // Transactions with an unreadable or a mended outline, of parcels and of buildings apart.
    struct GeometryCounts {
        std::int64_t unreadable = 0, repaired = 0;
    } parcel_geometry, building_geometry;
};

// What the date rule did to a result, as labelled figures for the outputs
// that list figures; only the nonzero ones, so that a package stored cleanly
// gives the outputs it always gave.
struct LabelledCount {
    const char* label;
    std::int64_t count;
};
// Each filter's share of the filtered-out transactions: its JSON key, its
// Polish label and its count, in the order the filters are checked.
struct FilterCause {
    const char* key;
    const char* label;
    std::int64_t count;
};
std::vector<FilterCause> filter_causes(const FilteredOutBy& by);
// "poza zakresem miesięcy 3 711, inny rynek 12": the nonzero causes; empty when none.
std::string filtered_out_by_text(const FilteredOutBy& by);

inline constexpr const char* IMPLAUSIBLE_DATES_LABEL =
    "Pominięte: bez daty – w tym z datą sprzed 1990 r. lub z przyszłości";
inline constexpr const char* DATES_FROM_INSTANT_LABEL = "Daty przeliczone z czasu ze strefą na datę w Polsce";
std::vector<LabelledCount> date_rule_counts(const AnalysisResult& r);

// Reads the group of `request` from its package. With `every_filter` the data
// answers any request on that group (both bases of built-up land, every filter
// column); otherwise only what `request` asks for is read. The request is
// checked first.
MarketData read_market_data(AnalysisRequest request, bool every_filter, const ProgressFn& progress = {});

// The price, area and unit price `m` of the data of `request` is priced on, as
// the analysis of `request` prices it (with a function filter, only the premises
// of those functions; for built-up land by the ground, the ground).
UnitBasis priced_basis(const MarketTransaction& m, const AnalysisRequest& request);

// The analysis of data already read. The request's group must be the data's;
// an unknown code value or an empty set after the filters throws its Polish text.
AnalysisResult analyse(const MarketData& data, AnalysisRequest request);

// What the rules changed for a transaction (its date, its reading), "; " between; empty when none did.
std::string transaction_remarks(const AnalysedTransaction& t);

// "z mapy 3, z zapisu wartości 10, jak w większości pliku 1".
std::string ground_units_text(const GroundUnits& units);
// What the count "bez ceny jednostkowej" holds besides missing prices, to follow
// it: " (brak powierzchni 2, pakiet bez cen składników 1)"; empty when neither.
std::string no_unit_price_detail(const Exclusions& excluded);

// Checks and normalises what does not need the package (group, months,
// codes, numbers, dates); throws the Polish text of the first fault.
void check_request(AnalysisRequest& request);

// read_market_data for this request only, then analyse. An
// unknown code value or an empty set after the filters throws its Polish text.
AnalysisResult run_analysis(AnalysisRequest request, const ProgressFn& progress = {});

// The whole analysis after reading: from the candidates' figures on. Exposed
// so the figures can be worked by hand without a package.
struct Candidate {
    std::string txid, date;  // date empty: none
    bool passes_filters = true;
    double price = 0;
    std::optional<double> area, unit_price;
    std::string gmina_names = {}, obreb_names = {};
    std::string address = {};
    std::optional<std::int64_t> day = std::nullopt;  // the date's day number, when the caller has parsed it
    TxNotes notes = {};
};
// `no_date` and `filtered_out`: transactions left out before they became candidates.
AnalysisResult analyse_candidates(const AnalysisRequest& request, std::vector<Candidate> candidates,
                                  std::int64_t no_date = 0, std::int64_t filtered_out = 0);

}  // namespace meridora::market
