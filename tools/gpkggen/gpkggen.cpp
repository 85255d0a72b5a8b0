/*
 * Writes a GeoPackage of made-up property transactions straight through SQLite. generate_package
 * creates the metadata and the chosen feature tables, then draws each transaction from one seeded
 * Rng, builds a Header shared by its rows and hands the rows to a TableWriter per table. Geometry
 * helpers return the blob together with its bounds, because finish_row stores the first in the
 * feature table and the second in the spatial index. The order of random draws is part of the
 * result: a draw added, dropped or moved changes what follows it. Triggers and extents come after
 * the last row.
 */
#include "gpkggen/gpkggen.hpp"

#include "core/sqlite.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace meridora::gpkggen {

namespace {

// A small generator of our own so that a seed gives the same package with
// every standard library.
class Rng {
public:
    // Scrambles the seed so that small neighbouring seeds start from distant states and seed 0
    // does not start from zero.
    explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
    // One SplitMix64 step: the state moves by an odd constant and two multiply-and-shift rounds
    // mix a copy of it. The arithmetic relies on unsigned wrap-around, which C++ defines, so every
    // platform gets the same numbers.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 <= value < n
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
    // Both ends are included: between(1, 12) is 1 plus below(12), which is 0 to 11. It needs hi >=
    // lo, since a span of zero would divide by zero in below.
    std::int64_t between(std::int64_t lo, std::int64_t hi) { return lo + below(hi - lo + 1); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them to 0 <= value < 1.
    // The upper end is never reached, so chance(1.0) is always true and chance(0) always false.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    template <class T, size_t N>
    const T& pick(const std::array<T, N>& a) {
        // Uses one draw whatever N is, so changing the length of a table alters the values picked
        // from it but not the draws after it. An entry listed twice is twice as likely.
        return a[static_cast<size_t>(below(static_cast<std::int64_t>(N)))];
    }

private:
    std::uint64_t state_;
};

// Bounds that start inside out, so the first point added sets all four sides.
struct Env {
    double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
    void add(double x, double y) {
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
    }
    void add(const Env& e) {
        add(e.minx, e.miny);
        add(e.maxx, e.maxy);
    }
};

// A byte buffer for WKB and GeoPackage headers. Numbers are split by shifting, so the output is
// little-endian whatever the byte order of the machine; this must agree with the byte-order marks
// written next to them.
class Blob {
public:
    void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    // Lowest byte first: 2180 is 0x0884 and becomes 84 08 00 00.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void f64(double v) {
        std::uint64_t bits;
        // Copies the bit pattern of the double; reading it through a cast pointer would break the
        // aliasing rules.
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    const std::string& bytes() const { return bytes_; }
    void append(const std::string& s) { bytes_ += s; }

private:
    std::string bytes_;
};

using Ring = std::vector<std::array<double, 2>>;

// A closed, roughly round ring of `n` distinct vertices around (cx, cy).
Ring make_ring(Rng& rng, double cx, double cy, double radius, int n) {
    // The ring holds n + 1 points, as the first is repeated to close it. n must be at least 1,
    // because front() of an empty ring is undefined.
    Ring ring;
    ring.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n;
        // Each vertex lies at 75 to 100 percent of the radius, at evenly growing angles, so the
        // edges of the outline cannot cross. The coordinates are then rounded to hundredths of a
        // metre.
        double r = radius * (0.75 + 0.25 * rng.unit());
        ring.push_back({std::round((cx + r * std::cos(a)) * 100) / 100, std::round((cy + r * std::sin(a)) * 100) / 100});
    }
    // Copies the vertex already rounded, so both ends are equal to the bit. Computing it again
    // would draw another radius and leave the ring open.
    ring.push_back(ring.front());
    return ring;
}

// Appends one WKB polygon: byte order 1 (little-endian), type 3, the ring count, then each ring as
// a point count and x, y pairs. It writes into a buffer the caller owns, so polygons can be nested
// in a multipolygon, and it widens env by each vertex written.
void wkb_polygon(Blob& b, const std::vector<Ring>& rings, Env& env) {
    b.u8(1);
    b.u32(3);
    b.u32(static_cast<std::uint32_t>(rings.size()));
    for (const auto& ring : rings) {
        b.u32(static_cast<std::uint32_t>(ring.size()));
        for (const auto& p : ring) {
            b.f64(p[0]);
            b.f64(p[1]);
            env.add(p[0], p[1]);
        }
    }
}

// Puts the GeoPackage header before the WKB: the letters GP, version 0, flags, the reference
// system id and perhaps an envelope. The header takes 8 bytes without an envelope and 40 with one.
// The flags must match what follows, since a reader finds the start of the WKB from them.
std::string gpkg_blob(const Blob& wkb, const Env& env, bool with_envelope) {
    Blob h;
    h.u8('G');
    h.u8('P');
    h.u8(0);
    h.u8(with_envelope ? 0x03 : 0x01);  // little-endian header, xy envelope or none
    h.u32(2180);
    if (with_envelope) {
        // GeoPackage orders the envelope by axis, both x bounds and then both y bounds, not corner
        // by corner.
        h.f64(env.minx);
        h.f64(env.maxx);
        h.f64(env.miny);
        h.f64(env.maxy);
    }
    h.append(wkb.bytes());
    return h.bytes();
}

// The bounds travel beside the blob because the spatial index needs them for each row, even for
// points, whose blob has no envelope.
struct Geometry {
    std::string blob;
    Env env;
};

// The outer ring must come first, as WKB takes the later rings for holes. A hole has at most a
// fifth of the radius around the same centre, while the outline keeps to three quarters or more at
// its vertices, so with three vertices or more the hole stays inside.
Geometry polygon_geometry(Rng& rng, double cx, double cy, double radius, int vertices, bool hole) {
    std::vector<Ring> rings{make_ring(rng, cx, cy, radius, vertices)};
    if (hole) rings.push_back(make_ring(rng, cx, cy, radius * 0.2, 6));
    Blob wkb;
    Geometry g;
    wkb_polygon(wkb, rings, g.env);
    g.blob = gpkg_blob(wkb, g.env, true);
    return g;
}

// Type 6 with two parts, each a complete WKB polygon with its own byte order and type. The second
// has half the size and a centre three radii east: with radius 8 the first ends by cx + 8 and the
// second starts no earlier than cx + 20, so they never touch. Both widen one Env, which then
// covers the whole shape.
Geometry multipolygon_geometry(Rng& rng, double cx, double cy, double radius, int vertices) {
    Blob wkb;
    Geometry g;
    wkb.u8(1);
    wkb.u32(6);
    wkb.u32(2);
    wkb_polygon(wkb, {make_ring(rng, cx, cy, radius, vertices)}, g.env);
    wkb_polygon(wkb, {make_ring(rng, cx + radius * 3, cy, radius * 0.5, vertices)}, g.env);
    g.blob = gpkg_blob(wkb, g.env, true);
    return g;
}

Geometry point_geometry(double x, double y) {
    Blob wkb;
    Geometry g;
    wkb.u8(1);
    wkb.u32(1);
    wkb.f64(x);
    wkb.f64(y);
    g.env.add(x, y);
    // An envelope would only repeat the coordinates, so the blob goes without; g.env still holds
    // them, with each minimum equal to its maximum.
    g.blob = gpkg_blob(wkb, g.env, false);
    return g;
}

// Spreads two 64-bit draws over the 8-4-4-4-12 pattern: 32, 16 and 16 bits of the first, 16 and 48
// of the second. The 36 characters and the terminator fit the buffer. The casts match %llx where
// std::uint64_t is unsigned long.
std::string guid(Rng& rng) {
    char buf[40];
    std::uint64_t a = rng.next(), b = rng.next();
    std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx", (unsigned long long)(a >> 32),
                  (unsigned long long)((a >> 16) & 0xffff), (unsigned long long)(a & 0xffff),
                  (unsigned long long)(b >> 48), (unsigned long long)(b & 0xffffffffffffULL));
    return buf;
}

// Spellings are mixed on purpose of variety in the data: full names stand beside short codes, so a
// reader of the package meets both forms.
const std::array<const char*, 14> LAND_USES_PLAIN = {
    "gruntyOrne", "lasy", "łąkiTrwałe", "pastwiskaTrwałe", "drogi", "nieużytki", "sady",
    "gruntyPodRowami", "terenyRóżne", "R", "Ls", "Ł", "dr", "W"};
// Some entries hold several uses in one text, joined by ";" or "|", and the letter case and word
// separators vary as well.
const std::array<const char*, 8> LAND_USES_BUILT = {
    "terenyMieszkaniowe;gruntyRolneZabudowane", "inneTerenyZabudowane", "zurbanizowaneTerenyNiezabudowane",
    "TERENY_ZABUDOWANE", "gruntyRolneZabudowane", "terenyPrzemysłowe|inneTerenyZabudowane",
    "Zurbanizowane tereny niezabudowane", "terenyNiezabudowane"};
const std::array<const char*, 6> BUILDING_KINDS = {
    "budynekMieszkalnyJednorodzinny", "budynekMieszkalnyWielorodzinny", "budynekHandlowoUslugowy",
    "budynekPrzemyslowy", "budynekBiurowy", "pozostałyBudynekNiemieszkalny"};
// Repeated entries are weights: three in four premises are "lokalMieszkalny". MARKETS and KINDS
// are weighted the same way.
const std::array<const char*, 4> PREMISES_FUNCTIONS = {"lokalMieszkalny", "lokalUzytkowy", "lokalMieszkalny",
                                                        "lokalMieszkalny"};
const std::array<const char*, 5> PARTIES = {"osobaFizyczna", "osobaPrawna", "gmina", "skarbPanstwa",
                                            "osobaFizyczna;osobaPrawna"};
const std::array<const char*, 3> RIGHTS = {"wlasnosc", "uzytkowanieWieczyste", "wlasnosc;uzytkowanieWieczyste"};
const std::array<const char*, 3> MARKETS = {"pierwotny", "wtorny", "wtorny"};
const std::array<const char*, 3> KINDS = {"sprzedazWolnorynkowa", "sprzedazWolnorynkowa", "przetargNieograniczony"};
const std::array<const char*, 3> VATS = {"zwolniona", "23", "8"};
const std::array<const char*, 8> STREETS = {"Łużycka", "Długa", "Marszałkowska", "Świętokrzyska",
                                            "Żelazna", "Grójecka", "Puławska", "Ząbkowska"};
const std::array<const char*, 5> ZONING = {"MN", "MW", "U", "R", "ZL"};

// Never returns an empty list, which the caller needs to draw an index from it. County 1465 gives
// eighteen codes, "146502_8" to "146519_8"; a county without its own case gets three, so "0201"
// gives "020101_1", "020102_2" and "020103_3".
std::vector<std::string> gmina_codes(const std::string& county) {
    if (county == "1465") {
        std::vector<std::string> v;
        for (int i = 2; i <= 19; ++i) {
            char b[16];
            std::snprintf(b, sizeof b, "1465%02d_8", i);
            v.push_back(b);
        }
        return v;
    }
    if (county == "0264") return {"026402_9", "026403_9", "026404_9", "026405_9", "026406_9"};
    return {county + "01_1", county + "02_2", county + "03_3"};
}

// Used twice: as SQL in create_table and as the list of names TableWriter takes apart at the
// commas. A definition must therefore contain no comma of its own, as DECIMAL(10,2) would, and
// must start with the column name.
const char* COMMON_COLUMNS =
    "fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, geometry GEOMETRY, gid INTEGER, teryt TEXT, "
    "tran_lokalny_id_iip TEXT, tran_przestrzen_nazw TEXT, tran_wersja_id TEXT, tran_rodzaj_trans TEXT, "
    "tran_rodzaj_rynku TEXT, tran_sprzedajacy TEXT, tran_kupujacy TEXT, tran_cena_brutto REAL, tran_vat TEXT, "
    "dok_oznaczenie TEXT, dok_data TEXT, dok_tworca TEXT, nier_rodzaj TEXT, nier_prawo TEXT, nier_udzial TEXT, "
    "nier_pow_gruntu REAL, nier_cena_brutto REAL";

// What differs between the feature tables; extra_columns follows the comma rule of COMMON_COLUMNS,
// as both are joined into one list.
struct TableDef {
    const char* name;
    const char* geometry_type;
    const char* extra_columns;
};

// The positions matter: generate_package uses 0, 1 and 2 for parcels, buildings and premises in
// this array, in its present flags and in its writers.
const std::array<TableDef, 3> TABLES = {{
    {"transakcje_dzialki", "POLYGON",
     "dzi_id_dzialki TEXT, dzi_nr_dzialki TEXT, dzi_pow_ewid REAL, dzi_sposob_uzyt TEXT, dzi_przezn_wmpzp TEXT, "
     "dzi_cena_brutto REAL, dzi_adres TEXT"},
    {"transakcje_budynki", "MULTIPOLYGON",
     "bud_id_budynku TEXT, bud_nr_budynku TEXT, bud_rodzaj TEXT, bud_pow_uzyt REAL, bud_liczba_kond INTEGER, "
     "bud_cena_brutto REAL, bud_adres TEXT"},
    {"transakcje_lokale", "POINT",
     "lok_id_lokalu TEXT, lok_nr_lokalu TEXT, lok_funkcja TEXT, lok_liczba_izb INTEGER, lok_nr_kond TEXT, "
     "lok_pow_uzyt REAL, lok_pow_przyn REAL, lok_cena_brutto REAL, lok_adres TEXT"},
}};

// Creates the tables that create_table and create_triggers insert into, so it has to run before
// them. The table metadane_eksportu is an ordinary one: it gets no row in gpkg_contents and so is
// not announced as a layer.
void create_metadata(sql::Db& db) {
    db.exec(R"SQL(
PRAGMA application_id = 1196444487;
PRAGMA user_version = 10300;
CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, organization TEXT NOT NULL,
  organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT);
INSERT INTO gpkg_spatial_ref_sys VALUES
 ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined', 'undefined cartesian coordinate reference system'),
 ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', 'undefined geographic coordinate reference system'),
 ('WGS 84 geodetic', 4326, 'EPSG', 4326, 'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Latitude",NORTH],AXIS["Longitude",EAST],AUTHORITY["EPSG","4326"]]', 'longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid'),
 ('ETRF2000-PL / CS92', 2180, 'EPSG', 2180, 'PROJCS["ETRF2000-PL / CS92",GEOGCS["ETRF2000-PL",DATUM["ETRF2000_Poland",SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]],AUTHORITY["EPSG","1305"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","9702"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",19],PARAMETER["scale_factor",0.9993],PARAMETER["false_easting",500000],PARAMETER["false_northing",-5300000],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Northing",NORTH],AXIS["Easting",EAST],AUTHORITY["EPSG","2180"]]', NULL);
CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, identifier TEXT UNIQUE,
  description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,
  CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));
CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, geometry_type_name TEXT NOT NULL,
  srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,
  CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name), CONSTRAINT uk_gc_table_name UNIQUE (table_name),
  CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),
  CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id));
CREATE TABLE gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL, definition TEXT NOT NULL,
  scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name));
CREATE TABLE gpkg_ogr_contents (table_name TEXT NOT NULL PRIMARY KEY, feature_count INTEGER DEFAULT NULL);
CREATE TABLE metadane_eksportu (id INTEGER PRIMARY KEY, klucz TEXT NOT NULL, wartosc TEXT);
INSERT INTO metadane_eksportu (klucz, wartosc) VALUES ('zrodlo', 'Rejestr Cen Nieruchomości – eksport testowy'),
  ('uwagi', 'Zażółć gęślą jaźń');
)SQL");
}

// The gpkg_contents row goes in before the gpkg_geometry_columns row that refers to it by foreign
// key. The table name is pasted into SQL literals, so names in TABLES must contain no quotes.
void create_table(sql::Db& db, const TableDef& t) {
    std::string name = t.name;
    db.exec("CREATE TABLE " + sql::quote_ident(name) + " (" + COMMON_COLUMNS + ", " + t.extra_columns + ")");
    db.exec("INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES ('" + name +
            "', 'features', '" + name + "', 2180)");
    db.exec("INSERT INTO gpkg_geometry_columns VALUES ('" + name + "', 'geometry', '" + t.geometry_type +
            "', 2180, 0, 0)");
    db.exec("INSERT INTO gpkg_extensions VALUES ('" + name +
            "', 'geometry', 'gpkg_rtree_index', 'http://www.geopackage.org/spec120/#extension_rtree', 'write-only')");
    // The name follows the pattern of the GeoPackage index extension, by which readers find it.
    // TableWriter fills it by position, so the column order here and the binds in finish_row must
    // agree.
    db.exec("CREATE VIRTUAL TABLE \"rtree_" + name + "_geometry\" USING rtree(id, minx, maxx, miny, maxy)");
}

// Triggers are created after the rows are in, the way a writer that bulk-loads
// and then indexes leaves them; the insert and update triggers name the
// spatial functions of GeoPackage readers, which plain SQLite only needs
// once a row is inserted or its geometry updated.
void create_triggers(sql::Db& db, const TableDef& t) {
    std::string n = t.name, r = "rtree_" + n + "_geometry";
    // Counts the rows already loaded; the count triggers created below carry on from this number.
    // Creating them before the load would leave them no row here to update.
    db.exec("INSERT INTO gpkg_ogr_contents VALUES ('" + n + "', (SELECT COUNT(*) FROM \"" + n + "\"))");
    // Takes the layer's extent from the index instead of decoding blobs. An SQLite R-tree keeps
    // 32-bit floats, minimums rounded down and maximums up, so the extent may be a fraction of a
    // metre wider than the geometries but never cuts them. For a table without rows the four
    // values are NULL.
    db.exec("UPDATE gpkg_contents SET min_x = (SELECT MIN(minx) FROM \"" + r + "\"), max_x = (SELECT MAX(maxx) FROM \"" +
            r + "\"), min_y = (SELECT MIN(miny) FROM \"" + r + "\"), max_y = (SELECT MAX(maxy) FROM \"" + r +
            "\") WHERE table_name = '" + n + "'");
    // A template where @T stands for the feature table and @R for its index table, so "@R_insert"
    // becomes "rtree_transakcje_lokale_geometry_insert" for premises.
    std::string sqlt = R"SQL(
CREATE TRIGGER "trigger_insert_feature_count_@T" AFTER INSERT ON "@T" BEGIN UPDATE gpkg_ogr_contents SET feature_count = feature_count + 1 WHERE lower(table_name) = lower('@T'); END;
CREATE TRIGGER "trigger_delete_feature_count_@T" AFTER DELETE ON "@T" BEGIN UPDATE gpkg_ogr_contents SET feature_count = feature_count - 1 WHERE lower(table_name) = lower('@T'); END;
CREATE TRIGGER "@R_insert" AFTER INSERT ON "@T" WHEN (new."geometry" NOT NULL AND NOT ST_IsEmpty(NEW."geometry")) BEGIN INSERT OR REPLACE INTO "@R" VALUES (NEW."fid", ST_MinX(NEW."geometry"), ST_MaxX(NEW."geometry"), ST_MinY(NEW."geometry"), ST_MaxY(NEW."geometry")); END;
CREATE TRIGGER "@R_update1" AFTER UPDATE OF "geometry" ON "@T" WHEN OLD."fid" = NEW."fid" AND (NEW."geometry" NOTNULL AND NOT ST_IsEmpty(NEW."geometry")) BEGIN INSERT OR REPLACE INTO "@R" VALUES (NEW."fid", ST_MinX(NEW."geometry"), ST_MaxX(NEW."geometry"), ST_MinY(NEW."geometry"), ST_MaxY(NEW."geometry")); END;
CREATE TRIGGER "@R_update2" AFTER UPDATE OF "geometry" ON "@T" WHEN OLD."fid" = NEW."fid" AND (NEW."geometry" IS NULL OR ST_IsEmpty(NEW."geometry")) BEGIN DELETE FROM "@R" WHERE id = OLD."fid"; END;
CREATE TRIGGER "@R_update3" AFTER UPDATE ON "@T" WHEN OLD."fid" != NEW."fid" AND (NEW."geometry" NOTNULL AND NOT ST_IsEmpty(NEW."geometry")) BEGIN DELETE FROM "@R" WHERE id = OLD."fid"; INSERT OR REPLACE INTO "@R" VALUES (NEW."fid", ST_MinX(NEW."geometry"), ST_MaxX(NEW."geometry"), ST_MinY(NEW."geometry"), ST_MaxY(NEW."geometry")); END;
CREATE TRIGGER "@R_update4" AFTER UPDATE ON "@T" WHEN OLD."fid" != NEW."fid" AND (NEW."geometry" IS NULL OR ST_IsEmpty(NEW."geometry")) BEGIN DELETE FROM "@R" WHERE id IN (OLD."fid", NEW."fid"); END;
CREATE TRIGGER "@R_delete" AFTER DELETE ON "@T" WHEN old."geometry" NOT NULL BEGIN DELETE FROM "@R" WHERE id = OLD."fid"; END;
)SQL";
    for (auto [key, val] : {std::pair<std::string, std::string>{"@R", r}, {"@T", n}}) {
        // Continues after the inserted text, so a replacement is not searched again. Neither value
        // contains "@", so the order of the two keys does not matter.
        for (size_t pos = 0; (pos = sqlt.find(key, pos)) != std::string::npos; pos += val.size())
            sqlt.replace(pos, key.size(), val);
    }
    db.exec(sqlt);
}

// Inserts rows into one feature table and its spatial index through two prepared statements. For
// each row the caller binds the columns by name in any order, then calls finish_row, which adds
// the geometry and gid and runs both inserts. The table and its index must exist before
// construction, and the Db must outlive the writer.
class TableWriter {
public:
    TableWriter(sql::Db& db, const TableDef& t) : table_(t.name) {
        // The same text create_table built the table from, so the column names cannot drift apart
        // from it.
        std::string cols = std::string(COMMON_COLUMNS) + ", " + t.extra_columns;
        // Column names are the first word of each comma-separated definition.
        std::string names, params;
        size_t start = 0;
        int n = 0;
        while (start < cols.size()) {
            size_t end = cols.find(',', start);
            if (end == std::string::npos) end = cols.size();
            std::string def = cols.substr(start, end - start);
            size_t b = def.find_first_not_of(' ');
            // For " geometry GEOMETRY" b is 1 and the next space is at 9, so the name is the 8
            // characters between. A definition without a type after the name would not fit this
            // cut.
            std::string name = def.substr(b, def.find(' ', b) - b);
            // Leaving fid out lets SQLite assign it; finish_row reads the assigned value back for
            // the index.
            if (name != "fid") {
                names += (names.empty() ? "" : ", ") + name;
                params += (params.empty() ? "?" : ", ?");
                columns_.push_back(name);
                ++n;
            }
            start = end + 1;
        }
        insert_ = db.prepare("INSERT INTO \"" + table_ + "\" (" + names + ") VALUES (" + params + ")");
        rtree_ = db.prepare("INSERT INTO \"rtree_" + table_ + "_geometry\" VALUES (?, ?, ?, ?, ?)");
        db_ = &db;
    }

    // Parameters count from 1 in SQLite, hence the + 1: with fid skipped, "geometry" is 1, "gid" 2
    // and "teryt" 3. A name the table lacks gives -1.
    int index(const char* column) const {
        for (size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i] == column) return static_cast<int>(i) + 1;
        return -1;
    }
    sql::Stmt& stmt() { return insert_; }
    void text(const char* column, const std::string& v) { insert_.bind(index(column), v); }
    void real(const char* column, double v) { insert_.bind(index(column), v); }
    void integer(const char* column, std::int64_t v) { insert_.bind(index(column), v); }
    // SQLite's own reset keeps bound values, so a caller without a value binds NULL here rather
    // than skipping the column, which could repeat the value of an earlier row.
    void null(const char* column) { insert_.bind_null(index(column)); }

    void finish_row(const Geometry& g) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on how
        // long the caller's Geometry lives.
        sqlite3_bind_blob(insert_.handle(), index("geometry"), g.blob.data(), static_cast<int>(g.blob.size()),
                          SQLITE_TRANSIENT);
        insert_.bind(index("gid"), ++gid_);
        insert_.run();
        insert_.reset();
        // Read right after the feature insert and before the index insert, which goes through the
        // same connection. The index id has to equal the fid, as that is how a box found in the
        // index leads to its row.
        std::int64_t fid = sqlite3_last_insert_rowid(db_->handle());
        rtree_.bind(1, fid).bind(2, g.env.minx).bind(3, g.env.maxx).bind(4, g.env.miny).bind(5, g.env.maxy);
        rtree_.run();
        rtree_.reset();
        ++rows_;
    }
    std::int64_t rows() const { return rows_; }

private:
    std::string table_;
    std::vector<std::string> columns_;
    sql::Stmt insert_, rtree_;
    // Not owned; kept only to ask for the last row id.
    sql::Db* db_ = nullptr;
    std::int64_t gid_ = 0;
    std::int64_t rows_ = 0;
};

// The values of one transaction, repeated on each of its rows in whichever tables they land.
struct Header {
    // No value is stored as NULL and an empty string as empty text; the two are different cases
    // for a reader.
    std::optional<std::string> txid;
    std::string date;
    bool null_date = false;
    bool null_price = false;
    double price = 0;
    std::string kind, market, seller, buyer, right, vat, share;
    // Square metres summed over the parcels; 0 means no parcels. bind_header converts the unit.
    double ground = 0;
    std::string version = "20240101T120000";
};

// Binds the columns that describe the transaction and the property as a whole. The table's own
// columns are left to the caller, and geometry and gid to finish_row.
void bind_header(TableWriter& w, const Header& h, const std::string& teryt, bool hectares) {
    if (h.txid) w.text("tran_lokalny_id_iip", *h.txid);
    else w.null("tran_lokalny_id_iip");
    w.text("teryt", teryt);
    w.text("tran_przestrzen_nazw", "PL.PZGiK.994.RCN");
    w.text("tran_wersja_id", h.version);
    w.text("tran_rodzaj_trans", h.kind);
    w.text("tran_rodzaj_rynku", h.market);
    w.text("tran_sprzedajacy", h.seller);
    w.text("tran_kupujacy", h.buyer);
    if (h.null_price) w.null("tran_cena_brutto");
    else w.real("tran_cena_brutto", h.price);
    w.text("tran_vat", h.vat);
    w.text("dok_oznaczenie", "Rep. A nr 1234/2023");
    if (h.null_date) w.null("dok_data");
    else w.text("dok_data", h.date);
    w.text("dok_tworca", "Notariusz Jan Kowalski");
    w.text("nier_prawo", h.right);
    w.text("nier_udzial", h.share);
    // A transaction without parcels gets NULL instead of an area of zero. Otherwise 1234 square
    // metres are stored as 0.1234 in a hectare package and as 1234 in the other kind.
    if (h.ground > 0) w.real("nier_pow_gruntu", hectares ? h.ground / 10000.0 : std::round(h.ground));
    else w.null("nier_pow_gruntu");
    // With null_price the transaction price is NULL but this one is 0, so a zero here stands for a
    // missing price.
    w.real("nier_cena_brutto", h.null_price ? 0.0 : h.price);
}

// ---- Options::live_register: what the live register's packages look like ----
namespace live {

// Both stamps share one ISO layout, so comparing them as text also puts them in order of time.
constexpr const char* NEWEST_VERSION = "2024-01-10T07:21:42";
constexpr const char* OLDER_VERSION = "2023-11-02T10:05:00";

// How many versions a transaction is stored in.
int versions(Rng& rng) {
    return rng.chance(0.1) ? 2 : 1;
}

// The header of version `v` of `versions`: an older one has another price.
void version_header(Header& h, double newest_price, int v, int versions) {
    // With two versions, v = 0 is older and v = 1 the newest; with a single version v = 0 is
    // already the newest.
    const bool older = v + 1 < versions;
    h.version = older ? OLDER_VERSION : NEWEST_VERSION;
    // Ninety percent of the price, rounded to two decimals: 500000 becomes 450000.
    h.price = older ? std::round(newest_price * 90) / 100 : newest_price;
}

// A parcel area of a hectare package: one in twelve in square metres.
void parcel_area(TableWriter& w, Rng& rng, double m2, bool hectares) {
    // Nothing in the row marks the unit: among values such as 0.15 stands one such as 1500. A
    // package in square metres skips the draw, so with live_register the hectares option also
    // changes the random sequence that follows.
    if (hectares && rng.chance(1.0 / 12)) w.real("dzi_pow_ewid", m2);
    else w.real("dzi_pow_ewid", hectares ? m2 / 10000.0 : m2);
}

// A premises area as text with a decimal comma: "58,47".
void premises_area(TableWriter& w, double m2) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", m2);
    std::string t = text;
    // The comma is what keeps the value text. The column has REAL affinity, so SQLite would turn
    // "58.47" into a number but leaves "58,47" as it is.
    std::replace(t.begin(), t.end(), '.', ',');
    w.text("lok_pow_uzyt", t);
}

}  // namespace live

// Builds tagged parts joined by ";", for example "MSC:Warszawa;UL:Długa;NR_PORZ:12", with a NR_LOK
// part in three cases of ten.
std::string address(Rng& rng, const char* town) {
    std::string a = std::string("MSC:") + town + ";UL:" + rng.pick(STREETS) + ";NR_PORZ:" +
                    std::to_string(rng.between(1, 180));
    if (rng.chance(0.3)) a += ";NR_LOK:" + std::to_string(rng.between(1, 90));
    return a;
}

}  // namespace

namespace {

struct UtcDay {
    int year, month, day, hour;
};

// The UTC time of midnight in Poland at the start of a day of 2019-2024,
// from the summer-time rule of those years (from 01:00 UTC on the last
// Sunday of March to 01:00 UTC on the last Sunday of October), written out
// here so that the generator does not share the program's zone reading.
UtcDay polish_midnight_in_utc(int year, int month, int day) {
    auto weekday = [](int y, int m, int d) {  // 0 = Sunday (Zeller's rule)
        // Zeller's rule counts January and February as months 13 and 14 of the year before.
        if (m < 3) {
            m += 12;
            --y;
        }
        int k = y % 100, j = y / 100;
        int h = (d + 13 * (m + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;
        // Zeller numbers Saturday 0, so the shift by 6 makes Sunday 0.
        return (h + 6) % 7;
    };
    // Holds only for months of 31 days, as March and October are. For October 2023 the 31st is a
    // Tuesday (2), so the last Sunday is the 29th.
    auto last_sunday = [&](int y, int m) { return 31 - weekday(y, m, 31); };
    // The clocks change after local midnight, so the day of the change still begins under the old
    // rule: hence the strict > in March and the <= in October.
    const bool summer = (month > 3 && month < 10) || (month == 3 && day > last_sunday(year, 3)) ||
                        (month == 10 && day <= last_sunday(year, 10));
    // The day before, at 22:00 (summer) or 23:00 (winter).
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = year, m = month, d = day - 1;
    // The first of a month steps back into the month before, and January into December of the year
    // before: 2024-03-01 gives 2024-02-29 at 23:00. Testing y % 4 is enough for the years covered.
    if (d == 0) {
        if (--m == 0) {
            m = 12;
            --y;
        }
        d = DAYS[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0);
    }
    return {y, m, d, summer ? 22 : 23};
}

}  // namespace

// Replaces the file at path and loads everything in a single SQLite transaction. Returns the
// number of transactions and the rows written per table, with 0 for a table left out.
Summary generate_package(const std::string& path, const Options& o) {
    std::error_code ec;
    // The error code overload does not throw, so having no earlier file is fine.
    std::filesystem::remove(path, ec);
    sql::Db db(path, sql::Db::Mode::Create);
    // Set before BEGIN, because SQLite does not change the journal mode inside a transaction.
    // Without a journal nothing can be rolled back, so an interrupted run leaves a partial file
    // that the next run deletes. A negative cache_size counts KiB, here about 200 MB.
    db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -200000;");
    db.exec("BEGIN");
    create_metadata(db);

    const bool present[3] = {o.with_dzialki, o.with_budynki, o.with_lokale};
    // An empty optional means the table is absent; the code below tests this before choosing a
    // kind or writing a row.
    std::optional<TableWriter> writers[3];
    for (int t = 0; t < 3; ++t) {
        if (!present[t]) continue;
        create_table(db, TABLES[static_cast<size_t>(t)]);
        writers[t].emplace(db, TABLES[static_cast<size_t>(t)]);
    }

    Rng rng(o.seed);
    const auto gminas = gmina_codes(o.county_code);
    const char* town = o.county_code == "1465" ? "Warszawa" : (o.county_code == "0264" ? "Wrocław" : "Przykładowo");
    // Metres in the system 2180 the tables declare. The area is the same for each county code, so
    // the coordinates do not tell counties apart.
    const double base_x = 630000, base_y = 480000;
    Summary s;

    for (std::int64_t i = 0; i < o.transactions; ++i) {
        Header h;
        // One draw decides the identifier: below 0.02 it is NULL, from there to 0.025 empty,
        // otherwise a guid, which takes two more draws.
        double r = rng.unit();
        if (r < 0.02) h.txid = std::nullopt;        // the register's rows without an identifier
        else if (r < 0.025) h.txid = std::string();  // empty identifiers form one transaction
        else h.txid = guid(rng);
        // Days stop at 28 so that each one exists in every month.
        int year = static_cast<int>(rng.between(2019, 2024)), month = static_cast<int>(rng.between(1, 12)),
            day = static_cast<int>(rng.between(1, 28));
        char date[32];
        // This and the time are drawn in each date mode, even where the time is not used. Packages
        // of one seed that differ only in dates therefore agree in everything but dok_data.
        const bool with_time = rng.chance(0.3);
        // The minute is drawn first, as the generator always drew them.
        const int minute = with_time ? static_cast<int>(rng.below(60)) : 0;
        const int hour = with_time ? static_cast<int>(rng.below(24)) : 0;
        if (o.dates == Options::Dates::register_utc) {
            static constexpr const char* TYPED_YEARS[] = {"0206", "9200", "0006"};
            // Hits transactions 50, 151, 252 and so on. As 101 leaves 2 when divided by 3, the
            // years take turns: "0006", "9200", "0206".
            if (i % 101 == 50) {
                std::snprintf(date, sizeof date, "%s-%02d-%02dT00:00:00.000Z", TYPED_YEARS[i % 3], month,
                              day);
            } else {
                // Stores local midnight as a UTC time, so the date part is the day before:
                // 2023-07-15 becomes "2023-07-14T22:00:00.000Z".
                const UtcDay midnight = polish_midnight_in_utc(year, month, day);
                std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:00:00.000Z", midnight.year,
                              midnight.month, midnight.day, midnight.hour);
            }
        } else if (with_time && o.dates == Options::Dates::plain) {
            std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:00", year, month, day, hour, minute);
        } else {
            // Reached by plain dates without a time and by all dates of the twin mode.
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        }
        h.date = date;
        // The draw has to stay left of ||: on the right it would be skipped for the twin's
        // mistyped dates and the rest of the package would drift from the register one. The twin
        // stores NULL exactly where the register mode writes a mistyped year.
        h.null_date = rng.chance(0.01) || (o.dates == Options::Dates::register_twin && i % 101 == 50);
        h.null_price = rng.chance(0.02);
        h.kind = rng.pick(KINDS);
        h.market = rng.pick(MARKETS);
        h.seller = rng.pick(PARTIES);
        h.buyer = rng.pick(PARTIES);
        h.right = rng.pick(RIGHTS);
        h.vat = rng.pick(VATS);

        const std::string& gmina = gminas[static_cast<size_t>(rng.below(static_cast<std::int64_t>(gminas.size())))];
        char obreb[32];
        std::snprintf(obreb, sizeof obreb, "%s.%04d", gmina.c_str(), static_cast<int>(rng.between(1, 40)));
        std::string teryt = gmina;
        double cx = base_x + rng.unit() * 20000, cy = base_y + rng.unit() * 20000;

        // Kind of transaction: premises, built-up land, built-up-by-use land, plain land.
        double k = rng.unit();
        // Shares are 50, 18, 6 and 26 percent. Kinds 1 and 2 both take built-up land uses, but
        // only kind 1 also gets building rows.
        int kind = k < 0.5 ? 0 : (k < 0.68 ? 1 : (k < 0.74 ? 2 : 3));
        // Moves a kind whose table is absent to one that is present; the order lets the steps
        // chain. With parcels only, 0 becomes 1 and then 2; with premises only, 1 becomes 2 and
        // then 0. Later code dereferences the writers on the strength of this.
        if (!writers[2] && kind == 0) kind = 1;
        if (!writers[1] && kind == 1) kind = 2;
        if (!writers[0] && (kind == 2 || kind == 3)) kind = writers[2] ? 0 : 1;
        // Without any table the loop ends at once: the count stays 0, yet a file with its metadata
        // is still completed.
        if (!writers[0] && !writers[1] && !writers[2]) break;

        const int versions = o.live_register ? live::versions(rng) : 1;
        // The versions share identifier, date, parties and rights from above; the parcels, price
        // and components inside are drawn afresh for each.
        for (int version = 0; version < versions; ++version) {
            int parcels = kind == 0 ? (rng.chance(0.5) ? 1 : 0) : static_cast<int>(rng.between(1, 4));
            // Empties the parcel list when the table is absent, which is what makes *writers[0]
            // below valid. The count is drawn all the same.
            if (!writers[0]) parcels = 0;
            h.share = parcels > 1 && rng.chance(0.2) ? "1/2 i 1/2" : (rng.chance(0.8) ? "1/1" : "1/2");
            // Premises cost from 300000 to 1200000, the other kinds from 50000 to 2050000, to two
            // decimals.
            h.price = std::round((kind == 0 ? 300000 + rng.unit() * 900000 : 50000 + rng.unit() * 2000000) * 100) / 100;
            if (o.live_register) live::version_header(h, h.price, version, versions);
            double ground_total = 0;
            std::vector<std::pair<std::string, double>> parcel_list;
            for (int p = 0; p < parcels; ++p) {
                std::string nr = std::to_string(rng.between(1, 999)) + (rng.chance(0.4) ? "/" + std::to_string(rng.between(1, 30)) : "");
                double area = std::round(200 + rng.unit() * 3000);
                parcel_list.emplace_back(nr, area);
                ground_total += area;
            }
            // Must be set before the first bind_header, since building and premises rows carry the
            // ground area too.
            h.ground = ground_total;

            // A transaction can repeat a component on several rows (one per building or premises).
            int repeats = rng.chance(0.1) ? 2 : 1;
            for (int rep = 0; rep < repeats; ++rep) {
                // A repeated row keeps the parcel's identifier and number, while its land use,
                // zoning, address and outline are drawn again.
                for (const auto& [nr, area] : parcel_list) {
                    TableWriter& w = *writers[0];
                    bind_header(w, h, teryt, o.hectares);
                    w.text("dzi_id_dzialki", std::string(obreb) + "." + nr);
                    w.text("dzi_nr_dzialki", nr);
                    if (o.live_register) live::parcel_area(w, rng, area, o.hectares);
                    else w.real("dzi_pow_ewid", o.hectares ? area / 10000.0 : area);
                    if (kind == 1 || kind == 2) w.text("dzi_sposob_uzyt", rng.pick(LAND_USES_BUILT));
                    else if (rng.chance(0.05)) w.null("dzi_sposob_uzyt");
                    else w.text("dzi_sposob_uzyt", rng.pick(LAND_USES_PLAIN));
                    w.text("dzi_przezn_wmpzp", rng.pick(ZONING));
                    // An equal share rounded to whole units, so the parts may not add up to the
                    // price: 100000 over three parcels gives 33333 each.
                    w.real("dzi_cena_brutto", std::round(h.price / std::max<size_t>(1, parcel_list.size())));
                    w.text("dzi_adres", address(rng, town));
                    // The radius ties the outline loosely to the recorded area: 900 square metres
                    // give 18 metres. The drawn polygon only comes near that area.
                    w.finish_row(polygon_geometry(rng, cx, cy, std::sqrt(area) * 0.6, o.parcel_vertices, rng.chance(0.02)));
                    // Moves the next outline 40 metres east; buildings and premises written
                    // afterwards use the moved centre.
                    cx += 40;
                }
            }
            if (kind == 1 || (kind == 0 && writers[1] && rng.chance(0.15))) {
                int buildings = rng.chance(0.2) ? 2 : 1;
                for (int b = 0; b < buildings; ++b) {
                    TableWriter& w = *writers[1];
                    bind_header(w, h, teryt, o.hectares);
                    std::string nr = std::to_string(rng.between(1, 60));
                    w.text("bud_id_budynku", std::string(obreb) + "." + std::to_string(rng.between(1, 999)) + "_BUD." + nr);
                    w.text("bud_nr_budynku", nr);
                    w.text("bud_rodzaj", rng.pick(BUILDING_KINDS));
                    if (rng.chance(0.1)) w.null("bud_pow_uzyt");
                    else w.real("bud_pow_uzyt", std::round(60 + rng.unit() * 400) + (rng.chance(0.5) ? 0.5 : 0));
                    w.integer("bud_liczba_kond", rng.between(1, 12));
                    // Each building row repeats the full price instead of a share, so adding up
                    // the rows of one transaction counts it more than once. The premises rows do
                    // the same.
                    w.real("bud_cena_brutto", h.price);
                    w.text("bud_adres", address(rng, town));
                    // Buildings get a third of the parcel's vertices but at least 5: 60 gives 20,
                    // while 12 gives 5 rather than 4.
                    int v = std::max(5, o.parcel_vertices / 3);
                    Geometry g = rng.chance(0.1) ? multipolygon_geometry(rng, cx, cy, 8, v)
                                                 : polygon_geometry(rng, cx, cy, 9, v, false);
                    w.finish_row(g);
                }
            }
            if (kind == 0) {
                int units = rng.chance(0.1) ? static_cast<int>(rng.between(2, 4)) : 1;
                for (int u = 0; u < units; ++u) {
                    TableWriter& w = *writers[2];
                    bind_header(w, h, teryt, o.hectares);
                    std::string nr = std::to_string(rng.between(1, 120));
                    w.text("lok_id_lokalu", std::string(obreb) + "." + std::to_string(rng.between(1, 999)) + "_BUD.1_LOK." + nr);
                    w.text("lok_nr_lokalu", nr);
                    w.text("lok_funkcja", rng.pick(PREMISES_FUNCTIONS));
                    w.integer("lok_liczba_izb", rng.between(1, 5));
                    w.text("lok_nr_kond", std::to_string(rng.between(0, 10)));
                    const double usable = std::round((25 + rng.unit() * 100) * 100) / 100;
                    if (o.live_register) live::premises_area(w, usable);
                    else w.real("lok_pow_uzyt", usable);
                    if (rng.chance(0.3)) w.real("lok_pow_przyn", std::round(rng.unit() * 1500) / 100);
                    else w.null("lok_pow_przyn");
                    w.real("lok_cena_brutto", h.price);
                    w.text("lok_adres", address(rng, town));
                    // All premises of one version share this point, rounded to centimetres like
                    // the polygon vertices.
                    w.finish_row(point_geometry(std::round(cx * 100) / 100, std::round(cy * 100) / 100));
                }
            }
        }
        // Counts transactions, not versions or rows, so the row counts may well be higher.
        ++s.transactions;
    }

    for (int t = 0; t < 3; ++t)
        if (writers[t]) create_triggers(db, TABLES[static_cast<size_t>(t)]);
    // The counts live in the writers, so they are read before the writers are destroyed below.
    s.dzialki_rows = writers[0] ? writers[0]->rows() : 0;
    s.budynki_rows = writers[1] ? writers[1]->rows() : 0;
    s.lokale_rows = writers[2] ? writers[2]->rows() : 0;
    // Destroys the prepared statements first, so none is left on the connection when the
    // transaction is committed and the journal mode changed.
    for (auto& w : writers) w.reset();
    db.exec("COMMIT");
    // Has to follow COMMIT, since the mode cannot change while a transaction is open.
    db.exec("PRAGMA journal_mode = DELETE");
    return s;
}

}  // namespace meridora::gpkggen
