#pragma once
// Comparable transactions near a property: the transactions of the market
// analysis's set (after all its exclusions) whose point lies within a radius
// of a subject, found through the package's own R*Tree spatial index, with
// unit prices corrected by the trend of the whole filtered county set.

#include "core/progress.hpp"
#include "market/analysis.hpp"
#include "market/points.hpp"
#include "market/projection.hpp"
#include "places/names.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace meridora::sql {
class Db;
}

namespace meridora::market {

inline constexpr double DEFAULT_RADIUS_METRES = 1000;

// The parcel-location service's answer with a parcel's outline in EPSG:2180.
inline constexpr const char* ULDK_PARCEL_BY_ID_URL =
    "https://uldk.gugik.gov.pl/?request=GetParcelById&id={parcel_id}&result=geom_wkb&srid=2180";

inline constexpr const char* NO_GEOMETRY_TEXT =
    "Plik nie zawiera geometrii transakcji (żadna tabela transakcji nie ma geometrii z indeksem "
    "przestrzennym), więc nie można szukać transakcji w pobliżu.";

// The subject as typed: exactly one of the three is set.
struct SubjectRequest {
    std::string parcel_id;  // dzi_id_dzialki
    std::string xy;         // "X,Y": easting, northing in EPSG:2180
    std::string wgs84;      // "LAT,LON" in degrees
};

struct Subject {
    XY point;
    std::string description;       // how it was found, for the summary
    std::vector<std::string> own = {};  // the subject's own transactions, never its comparables
};

// A comparable the valuer left out, and why ("inny standard").
struct HandExclusion {
    std::string txid, reason;
};

struct ComparablesRequest {
    AnalysisRequest analysis;  // the group and every filter
    SubjectRequest subject;
    double radius = DEFAULT_RADIUS_METRES;
    std::vector<HandExclusion> exclude = {};  // each must be among the comparables found
};

// "X,Y" in metres; throws the Polish text of a malformed pair.
XY parse_xy(std::string_view option, std::string_view text);
// "LAT,LON" in degrees, checked to lie in Poland; throws the Polish text.
LatLon parse_lat_lon(std::string_view option, std::string_view text);
// A positive number of metres; throws the Polish text.
double parse_radius(std::string_view text);
// Throws the Polish text of a point outside Poland.
void check_in_poland(XY point);
// Checks what can be checked without the package: one subject, its coordinates, the radius.
void check_subject(const SubjectRequest& subject, double radius);

// A transaction table's geometry column with its spatial index (the GeoPackage
// catalogue's column, else one named "geometry"), and the table's columns;
// none when the table is missing or has no indexed geometry.
struct IndexedGeometry {
    std::string column, rtree;
    std::set<std::string> columns;
};
std::optional<IndexedGeometry> indexed_geometry(sql::Db& db, std::string_view table);

// What a valuer compares a transaction by, as read from its rows: each
// feature's distinct values joined by ", ", coded values with their labels.
struct TransactionFeatures {
    std::string rooms, floor, function;  // premises
    std::string market, right, share, kind;
    std::string parcel_id;  // the parcels' identifiers
};

// Each feature's JSON key and column header, in the order every output lists them.
struct FeatureColumn {
    const char* key;
    const char* header;
    std::string TransactionFeatures::*field;
};
inline constexpr FeatureColumn FEATURE_COLUMNS[] = {
    {"rooms", "Liczba izb", &TransactionFeatures::rooms},
    {"floor", "Kondygnacja", &TransactionFeatures::floor},
    {"function", "Funkcja lokalu", &TransactionFeatures::function},
    {"market", "Rynek", &TransactionFeatures::market},
    {"right", "Prawo", &TransactionFeatures::right},
    {"share", "Udział", &TransactionFeatures::share},
    {"kind", "Rodzaj transakcji", &TransactionFeatures::kind},
    {"parcel_id", "Identyfikator działki", &TransactionFeatures::parcel_id},
};

// A package's transactions placed on the map: opened once (every row's
// transaction identifier read, with its box from the R*Tree), then asked
// many times. The point of a transaction is the centre of the bounding box of
// all its rows' geometries in all three tables, taken from the geometry blobs.
class TransactionPoints {
public:
    // Throws NO_GEOMETRY_TEXT for a package without any indexed geometry.
    explicit TransactionPoints(const std::string& package_path);
    ~TransactionPoints();
    TransactionPoints(const TransactionPoints&) = delete;
    TransactionPoints& operator=(const TransactionPoints&) = delete;

    // The centre of the box of the first parcel row, in table order, with this
    // identifier and a geometry; none when the package has no such row.
    std::optional<XY> parcel_point(std::string_view parcel_id);
    // The identifiers of the transactions with a parcel row of this identifier.
    std::vector<std::string> parcel_transactions(std::string_view parcel_id);

    struct Hit {
        std::uint32_t tx = 0;   // the transaction's number here
        std::uint64_t key = 0;  // of its identifier, see key()
        XY point;
        double distance = 0;
    };
    // The transactions whose point lies within `radius` of `centre`, in no
    // order; with `keep`, only those whose key it keeps are measured.
    std::vector<Hit> within(XY centre, double radius, const std::function<bool(std::uint64_t)>& keep = {});

    struct Details {
        std::string txid;
        std::string address;  // distinct addresses of its rows: premises, buildings, parcels
        TransactionFeatures features;
    };
    Details details(std::uint32_t tx);

    // The 64-bit key transactions are held under instead of their identifiers.
    static std::uint64_t key(std::string_view txid);

    // The transaction's number here; none when no row carries the key.
    std::optional<std::uint32_t> number(std::uint64_t key) const;
    // The numbers of many keys at once (NO_NUMBER where no row carries one),
    // found in one walk along the keys in their order rather than a search each.
    static constexpr std::uint32_t NO_NUMBER = UINT32_MAX;
    std::vector<std::uint32_t> numbers(const std::vector<std::uint64_t>& keys) const;
    // The centre of the transaction's joint box from the R*Tree (within a few
    // centimetres of its point, without reading a blob); none without geometry.
    std::optional<XY> approximate_point(std::uint32_t tx) const;

    // True when some row of the transaction has a usable geometry (in the
    // R*Tree, and a blob that can be read).
    bool has_geometry(std::string_view txid) const;
    bool has_geometry(std::uint64_t key) const;

    // Whether a row of the transaction has a geometry that cannot be read (it
    // gives no place), or one read only once mended.
    struct GeometryFlags {
        bool unreadable = false, repaired = false;
    };
    GeometryFlags geometry_flags(std::uint64_t key) const;
    GeometryFlags geometry_flags_of(std::uint32_t tx) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The parcel's outline from the parcel-location service: the centre of its
// box, or none when the service does not know the parcel. Throws a Polish
// text saying the service could not be reached.
std::optional<XY> parcel_point_from_uldk(const std::string& parcel_id, const places::HttpGet& get = {});

// The subject's point: a parcel from the package, else from the service.
Subject resolve_subject(const SubjectRequest& subject, TransactionPoints& points,
                        const places::HttpGet& get = {});

struct Comparable {
    std::string txid, date, group;
    double distance = 0;
    XY point;
    double price = 0, area = 0, unit_price = 0, corrected_unit_price = 0;
    bool corrected = false;  // whether the county trend corrected it
    std::string gmina, obreb, address;
    TransactionFeatures features;
    bool ticked = true;       // in the figures; unticked by the valuer with a reason
    std::string reason;       // why unticked
    bool added = false;       // added by the valuer, from outside the radius
};

struct ComparablesResult {
    Subject subject;
    double radius = 0;
    // The analysis of the filtered county set, without its transactions and
    // periods: its trend corrected the prices.
    AnalysisResult county;
    std::int64_t no_geometry = 0;  // of the county set: transactions without a usable point
    // Of the county set: transactions with an unreadable geometry (of `no_geometry`
    // when no other row places them), and with a mended one.
    std::int64_t unreadable_geometry = 0, repaired_geometry = 0;
    std::vector<std::string> own_left_out;  // the subject's own transactions within the radius, left out
    std::optional<Figures> unit_price;  // of the ticked comparables; none when there are none
    std::vector<Comparable> comparables;  // by distance, then date, then txid
    // With none within the radius: how far the nearest transaction of the set
    // lies (none when there is none within NEAREST_SEARCH_METRES).
    std::optional<double> nearest_distance;
};

inline constexpr double NEAREST_SEARCH_METRES = 200000;
// "Najbliższa transakcja zbioru leży 1 234 m od położenia." or that none lies within 200 km.
std::string nearest_text(const ComparablesResult& r);

// "tak", "tak (dodana ręcznie)" or "nie": whether a comparable is in the figures.
const char* ticked_text(const Comparable& c);
// The ticked comparables' count.
std::size_t ticked_count(const ComparablesResult& r);
// The unticked comparables with their reasons, in the list's order.
std::vector<HandExclusion> hand_exclusions(const ComparablesResult& r);
// Unticks the comparables named, with their reasons, and figures the ticked set
// again; throws the Polish text of a transaction that is not among them.
void exclude_by_hand(ComparablesResult& r, const std::vector<HandExclusion>& exclude);
// Ticks or unticks one comparable (a reason only when unticked) and figures the ticked set again.
void set_ticked(ComparablesResult& r, std::size_t row, bool ticked, std::string reason = {});
// The figures of the ticked comparables again.
void refigure(ComparablesResult& r);
// "Pominięte przez rzeczoznawcę: 2 (T2) – inny standard; …"; empty when none was unticked.
std::string hand_exclusions_text(const ComparablesResult& r);

// "Pominięto transakcję samej nieruchomości: X." for the subject's own transactions left out.
std::string own_left_out_text(const std::vector<std::string>& txids);
// "; uszkodzona geometria: 1; naprawiona geometria: 2": the parts whose count
// is not 0, each after "; "; empty when both are.
std::string geometry_counts_text(std::int64_t unreadable, std::int64_t repaired);

// The comparables among the county set of an analysis, asked many times:
// the set is indexed and its transactions without geometry counted once.
class ComparablesFinder {
public:
    // Both must outlive the finder.
    ComparablesFinder(const AnalysisResult& county, TransactionPoints& points);
    ComparablesResult find(const Subject& subject, double radius) const;
    // Adds a transaction of the county set to the comparables found, as added
    // by hand, at the end of the list; throws the Polish text of one that is
    // not in the set, has no place on the map, or is listed already.
    void add(ComparablesResult& found, std::string_view txid) const;

private:
    Comparable comparable(const AnalysedTransaction& t, const TransactionPoints::Hit& hit,
                          TransactionPoints::Details details) const;

    // The set's transaction of a key (the first of the set's order with it); null when none.
    const AnalysedTransaction* of_key(std::uint64_t key) const;

    const AnalysisResult& county_;
    TransactionPoints& points_;
    std::vector<std::pair<std::uint64_t, const AnalysedTransaction*>> by_key_;  // ascending keys
    std::int64_t no_geometry_ = 0, unreadable_geometry_ = 0, repaired_geometry_ = 0;
};

// The comparables among the county set of `county`, once.
ComparablesResult comparables_of(const AnalysisResult& county, TransactionPoints& points, const Subject& subject,
                                 double radius);

// A subject typed in one field as the command line takes it: "X,Y" in metres
// (EPSG:2180) or "LAT,LON" in degrees (WGS84), told apart by their size, else
// a parcel identifier; throws the Polish text of an empty field.
SubjectRequest subject_from_text(std::string_view text);

// The comparables of `choices` (a search made elsewhere, with its subject,
// radius and the valuer's additions and unticked ones) found again as the
// command line finds them: the analysis read with place names.
ComparablesResult rework_comparables(AnalysisRequest analysis, const ComparablesResult& choices,
                                     const ProgressFn& progress = {});

// Checks the request, opens the points, finds the subject, runs the analysis
// with place names and picks the comparables.
ComparablesResult find_comparables(ComparablesRequest request, const places::HttpGet& get = {},
                                   const ProgressFn& progress = {});

}  // namespace meridora::market
