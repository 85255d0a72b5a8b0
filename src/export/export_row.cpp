/*
 * Builds one spreadsheet row for a transaction out of its parcel, building and premises rows. The
 * group key picks an ordered list of title ids, and that one list yields both the sheet's titles
 * and the row's cells, so a cell is found by its position. Component columns are filled from
 * de-duplicated rows, while the header values, the shares and the fallback date come from the full
 * set. Areas are worked out once by transaction_areas, then reused for the totals and the unit
 * prices. An unknown group key or an unusable price throws, so no row is returned; an unreadable
 * outline just contributes no area.
 */
#include "export/export_row.hpp"

#include "core/groups.hpp"
#include "export/areas.hpp"
#include "export/cells.hpp"
#include "export/geometry.hpp"
#include "core/tx_values.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

namespace meridora::txexport {

namespace {

// The date of the first row with a readable one, as the statistics date a transaction.
std::string first_readable_date(const Rows& rows) {
    const DateLimits limits;
    for (const auto& r : rows) {
        Value v = r.get(Col::dok_data);
        // Only text is tried as a date; a number, a blob or nothing is passed over, as is text
        // that transaction_date can't read. If no row qualifies the result is empty text.
        if (auto* s = std::get_if<std::string_view>(&v))
            if (auto date = transaction_date(*s, limits).date) return *date;
    }
    return {};
}

// Every title in the order of the premises sheet, which has them all.
// clang-format off
enum Title : int {
    // The order carries meaning. group_title_ids takes runs of it (T_NUMER to T_ADRES_DZ, T_ID_BUD
    // to T_ADRES_BUD, T_ID_BUD to the end), and each value is also the index of its text in
    // TITLES. A new title must go inside the right run and at the same place in TITLES.
    T_NUMER, T_DATA, T_CENA, T_VAT, T_RODZAJ_TRANS, T_RYNEK, T_SPRZEDAJACY, T_KUPUJACY, T_PRAWO, T_UDZIAL,
    T_GMINA, T_OBREB, T_ID_DZ, T_NR_DZ, T_POW_DZ, T_UDZIAL_DZ, T_MPZP, T_OPIS, T_SPOSOB, T_ADRES_DZ,
    T_ID_BUD, T_NR_BUD, T_RODZAJ_BUD, T_POW_BUD, T_POW_MAPA, T_ADRES_BUD,
    T_ID_LOK, T_NR_LOK, T_FUNKCJA, T_IZBY, T_POW_LOK, T_POW_PRZYN, T_ADRES_LOK,
    T_GRUNT_RAZEM, T_BUD_RAZEM, T_LOK_RAZEM, T_CENA_GRUNT, T_CENA_BUD, T_CENA_LOK,
    T_COUNT
};

// Indexed by Title. The array's size is fixed by T_COUNT, so an extra text fails to compile, but a
// missing one would compile and leave an empty title at the end, with the later texts shifted
// against their ids.
constexpr std::array<std::string_view, T_COUNT> TITLES = {
    "Numer transakcji", "Data transakcji", "Cena transakcji brutto [zł]", "Trans. VAT", "Rodzaj transakcji",
    "Rodzaj rynku", "Sprzedający", "Kupujący", "Prawo", "Udział",
    "Nazwa gminy", "Nazwa obrębu", "Id działek", "Numery działek", "Pow. działki [ha]",
    "Udział w działce", "Przeznaczenie MPZP", "Opis", "Sposób użytku", "Adresy działek",
    "Id budynków", "Numery budynków", "Rodzaj budynków", "Powierzchnie użytkowe budynków [m2]",
    "Pow. zab. bud. z mapy [m2]", "Adresy budynków",
    "Id lokali", "Numery lokali", "Funkcje lokali", "Liczba izb", "Powierzchnie użytkowe lokali [m2]",
    "Powierzchnie przynależne [m2]", "Adresy lokali",
    "Powierzchnia gruntu łącznie [m2]", "Powierzchnia budynków łącznie [m2]", "Powierzchnia lokali łącznie [m2]",
    "Cena 1m2 gruntu [zł]", "Cena 1m2 pow. budynku [zł]", "Cena 1m2 lokalu [zł]",
};
// clang-format on

std::vector<int> group_title_ids(Group group) {
    std::vector<int> ids;
    // The 20 transaction and parcel titles open every group's list. The unbuilt group adds 2 for
    // 22 columns, the built one without premises adds 6 building titles and 4 totals and prices
    // for 30, and the premises group takes all 39.
    for (int i = T_NUMER; i <= T_ADRES_DZ; ++i)
        ids.push_back(i);
    switch (group) {
        case Group::niezabudowane:
            ids.insert(ids.end(), {T_GRUNT_RAZEM, T_CENA_GRUNT});
            break;
        case Group::zabudowane_bez_lokali:
            // The run stops at T_ADRES_BUD, so the premises titles stay out; the totals and prices
            // are picked by hand because the premises ones are mixed in among them.
            for (int i = T_ID_BUD; i <= T_ADRES_BUD; ++i)
                ids.push_back(i);
            ids.insert(ids.end(), {T_GRUNT_RAZEM, T_BUD_RAZEM, T_CENA_GRUNT, T_CENA_BUD});
            break;
        case Group::lokalowe:
            for (int i = T_ID_BUD; i < T_COUNT; ++i)
                ids.push_back(i);
            break;
    }
    return ids;
}

std::vector<std::string_view> titles_of(Group group) {
    std::vector<std::string_view> out;
    for (int id : group_title_ids(group))
        out.push_back(TITLES[static_cast<size_t>(id)]);
    return out;
}

// Built on the first call and kept for the whole run, so rows share the lists instead of making
// them anew. The lists stand in the order in which ids_of indexes them.
const std::array<std::vector<int>, 3>& all_group_ids() {
    static const std::array<std::vector<int>, 3> ids = {group_title_ids(Group::niezabudowane),
                                                        group_title_ids(Group::zabudowane_bez_lokali),
                                                        group_title_ids(Group::lokalowe)};
    return ids;
}

Group known_group(std::string_view key) {
    if (auto g = group_from_key(key)) return *g;
    throw std::invalid_argument("unknown group key: " + std::string(key));
}

const std::vector<int>& ids_of(Group group) {
    // The enumerator's numeric value is the index, so Group must number its members 0, 1 and 2 in
    // the order used in all_group_ids.
    return all_group_ids()[static_cast<std::size_t>(group)];
}

// Distinct lines of a rule applied to each row's value.
template <class F>
std::string distinct_lines(const Rows& rows, Col col, F&& rule) {
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const auto& r : rows)
        texts.push_back(rule(r.get(col)));
    // Each Value here is only a view of a string in texts. The views are therefore made after
    // texts has stopped growing, and texts has to live until the join has returned its own string.
    std::vector<Value> values(texts.begin(), texts.end());
    return join_multiline(values);
}

// Without a rule the column is joined straight from the rows, which spares the string per value
// that the template above needs.
std::string distinct_lines(const Rows& rows, Col col) {
    return join_column_distinct(rows, col);
}

// Wraps the texts as views for the duration of the join, so the caller's strings need only outlive
// this call.
std::string lines_preserve(const std::vector<std::string>& texts) {
    std::vector<Value> values(texts.begin(), texts.end());
    return join_lines_preserve(values);
}

std::string decimal_lines(const Rows& rows, Col col) {
    std::vector<std::string> texts;
    for (const auto& r : rows)
        texts.push_back(format_decimal_text(r.get(col), 2));
    return lines_preserve(texts);
}

// Nothing becomes an empty cell rather than 0, so an unknown area can be told from a measured
// zero.
Cell number_or_empty(const std::optional<double>& v) {
    if (!v) return {};
    return *v;
}

Cell unit_price(double price, const std::optional<double>& area) {
    return number_or_empty(price_per_m2(price, area));
}

// An outline's area; an unreadable one has none (the transaction is counted, not failed).
std::optional<double> map_area(const Value& geometry) {
    // An outline arrives either already measured, where a non-empty error text means no area even
    // if one is stored, or as raw bytes that are measured here on each call.
    if (auto* m = std::get_if<MeasuredArea>(&geometry)) return m->error.empty() ? m->area : std::nullopt;
    if (auto* b = std::get_if<Blob>(&geometry)) return measure_gpkg_blob(b->bytes).area;
    return std::nullopt;
}

}  // namespace

// The price as the statistics read it: a number, a decimal or Polish text;
// nothing is 0, and any other value ends the export with the split's message.
double transaction_price(const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v)) {
        if (std::isfinite(*d)) return *d;
        // NaN fails both comparisons and so falls through to the last name. The text only serves
        // the error message.
        throw std::runtime_error(price_error(*d > 0 ? "Inf" : *d < 0 ? "-Inf" : "NaN"));
    }
    // Text in which price_from_text finds no price counts as 0, just like a missing price.
    if (auto* s = std::get_if<std::string_view>(&v)) return price_from_text(*s).value_or(0.0);
    if (auto* b = std::get_if<Blob>(&v)) {
        // Spells the bytes as a hexadecimal literal for the message, high half first: the bytes 0A
        // FF are shown as X'0AFF'.
        static const char* hex = "0123456789ABCDEF";
        std::string shown = "X'";
        for (unsigned char c : b->bytes) {
            shown += hex[c >> 4];
            shown += hex[c & 15];
        }
        throw std::runtime_error(price_error(shown + "'"));
    }
    return 0.0;
}

// No area and an area of exactly zero both give no price, which also keeps the division from
// yielding infinity. A price of 100000 over 48.5 m2 is 2061.8556 and gives 2061.86.
std::optional<double> price_per_m2(double price, const std::optional<double>& area) {
    if (!area || *area == 0.0) return std::nullopt;
    return round_half_even(price / *area, 2);
}

// Rows are compared by identifier and number together, separately within each table. The other
// columns take no part in the comparison, so callers needing every row's header values or shares
// must read the original rows.
TxRows dedupe_transaction_rows(const TxRows& rows) {
    TxRows d;
    d.dzialki = dedupe_component_rows(rows.dzialki, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki});
    d.budynki = dedupe_component_rows(rows.budynki, {Col::bud_id_budynku, Col::bud_nr_budynku});
    d.lokale = dedupe_component_rows(rows.lokale, {Col::lok_id_lokalu, Col::lok_nr_lokalu});
    return d;
}

// The header leaves out a column that no row fills, so a missing entry means no price and reads as
// 0, the same as a stored nothing.
double transaction_price(const TransactionHeader& header) {
    auto it = header.find(Col::tran_cena_brutto);
    return it == header.end() ? 0.0 : transaction_price(it->second);
}

// Flags are only ever raised here, so one note can gather many geometries in any order. A value
// that is neither measured nor raw bytes leaves both flags as they were.
void GeometryNote::add(const Value& geometry) {
    if (auto* m = std::get_if<MeasuredArea>(&geometry)) {
        unreadable |= !m->error.empty();
        repaired |= m->repaired;
    } else if (auto* b = std::get_if<Blob>(&geometry)) {
        const GeometryState state = measure_gpkg_blob(b->bytes).state;
        unreadable |= state == GeometryState::unreadable;
        repaired |= state == GeometryState::repaired;
    }
}

// The two flags are independent: a transaction with one unreadable and one repaired outline gets
// both notes.
void GeometryNote::add_to(TxNotes& notes) const {
    if (unreadable) notes.add(TxNote::geometry_unreadable);
    if (repaired) notes.add(TxNote::geometry_repaired);
}

GeometryNote geometry_note(const Rows& rows) {
    GeometryNote n;
    for (const auto& r : rows)
        n.add(r.get(Col::geometry));
    return n;
}

// Takes in parcels and buildings only; a geometry stored on a premises row has no effect on the
// note.
GeometryNote geometry_note(const TxRows& rows) {
    GeometryNote n = geometry_note(rows.dzialki);
    const GeometryNote b = geometry_note(rows.budynki);
    n.unreadable |= b.unreadable;
    n.repaired |= b.repaired;
    return n;
}

// Expects rows that are already de-duplicated, as build_transaction_export_row passes them: the
// outline loop adds up every building row it is given, so a repeated building would count twice.
// The first argument is not used. The building area is left empty for the unbuilt group, and the
// premises area for every group but the premises one.
TransactionAreas transaction_areas(std::string_view, const TxRows& d, std::string_view group_key,
                                   bool values_in_m2) {
    TransactionAreas a;
    Rows others = d.budynki;
    others.insert(others.end(), d.lokale.begin(), d.lokale.end());
    GroundArea ground = transaction_ground_area(d.dzialki, others, values_in_m2);
    a.ground = ground.m2;
    a.ground_units = ground.units;
    a.notes.add(ground.notes);
    const Group group = known_group(group_key);
    if (group != Group::niezabudowane) {
        // Stays empty until an outline yields an area, so buildings without a readable outline
        // give no total instead of 0.
        std::optional<double> map_total;
        for (const auto& r : d.budynki)
            if (auto m = map_area(r.get(Col::geometry))) map_total = map_total.value_or(0.0) + *m;
        auto usable = get_total_area(d.budynki, {Col::bud_id_budynku, Col::bud_nr_budynku}, Col::bud_pow_uzyt);
        bool unreadable = false;
        // This pass is for the flag alone and drops the values it reads. One flag serves all rows,
        // so the note is added once however many areas are unreadable.
        for (const auto& r : d.budynki)
            area_value(r.get(Col::bud_pow_uzyt), unreadable);
        if (unreadable) a.notes.add(TxNote::area_unreadable);
        // The stored usable area wins; the outlines step in only when it is missing or zero. With
        // usable areas summing to 0 and outlines of 120.5 and 30, the result is 150.5.
        a.building = (usable && *usable != 0.0) ? usable : map_total;
    }
    // A premises sold in a share counts by its share.
    if (group == Group::lokalowe) a.premises = premises_area(d.lokale, a.notes);
    return a;
}

// Filled during static initialisation. TITLES is constexpr and thus ready by then, but
// initialisers in other source files can't rely on this map being filled before they run.
const std::map<std::string_view, std::vector<std::string_view>> GROUP_XLSX_COLUMNS = {
    {group_key(Group::niezabudowane), titles_of(Group::niezabudowane)},
    {group_key(Group::zabudowane_bez_lokali), titles_of(Group::zabudowane_bez_lokali)},
    {group_key(Group::lokalowe), titles_of(Group::lokalowe)},
};

// The reference points into the constant map and stays valid for the rest of the run.
const std::vector<std::string_view>& group_columns(std::string_view group_key) {
    auto it = GROUP_XLSX_COLUMNS.find(group_key);
    if (it == GROUP_XLSX_COLUMNS.end())
        throw std::invalid_argument("unknown group key: " + std::string(group_key));
    return it->second;
}

// These seven are the columns that receive a number or stay empty. The per-parcel, per-building
// and per-premises area columns hold joined text, so their titles give false.
bool is_money_or_area_column(std::string_view title) {
    for (int id : {T_CENA, T_GRUNT_RAZEM, T_BUD_RAZEM, T_LOK_RAZEM, T_CENA_GRUNT, T_CENA_BUD, T_CENA_LOK})
        if (TITLES[static_cast<size_t>(id)] == title) return true;
    return false;
}

// The position of the title in the group's list is the position of the cell, which holds because
// the row is built from the same id list. A title the group lacks, or one past the end of a partly
// filled row, gives a shared empty cell, so the returned reference is valid either way. An unknown
// group key throws.
const Cell& ExportRow::cell(std::string_view title) const {
    static const Cell empty;
    const auto& titles = group_columns(group_key);
    for (size_t i = 0; i < titles.size() && i < cells.size(); ++i)
        if (titles[i] == title) return cells[i];
    return empty;
}

places::SpatialNames collect_spatial_names(const TxRows& rows, const GminaTable& gmina_lookup,
                                           const places::ObrebMap& obreb_lookup) {
    std::deque<std::string> numbers;  // texts of numeric identifiers; a deque never moves them
    std::vector<std::string_view> ids;
    // Each of the three identifier columns is looked up in each of the three tables, so an
    // identifier counts whichever table's row carries it.
    for (Col col : {Col::dzi_id_dzialki, Col::bud_id_budynku, Col::lok_id_lokalu})
        for (const Rows* table : {&rows.dzialki, &rows.budynki, &rows.lokale})
            for (const auto& r : *table) {
                Value v = r.get(col);
                if (is_nothing(v)) continue;  // gives no name either way
                if (std::holds_alternative<std::string_view>(v) || std::holds_alternative<Blob>(v)) {
                    std::string unused;
                    // For text the view points into the stored text, not into v or the scratch
                    // string, so it outlasts this block. The rows must stay alive until the names
                    // have been collected.
                    ids.push_back(trimmed_view(v, unused));
                } else {
                    // The number's text has no home in the rows, so it is parked in the deque and
                    // viewed there. In a vector, growth would move the strings and could leave
                    // earlier views dangling.
                    ids.push_back(numbers.emplace_back(trimmed_text(v)));
                }
            }
    return places::collect_spatial_names(ids, gmina_lookup, obreb_lookup);
}

// Works in two stages: everything that several columns share (header, price, names, areas, outline
// texts) is prepared first, then one cell is made for each title id of the group.
ExportRow build_transaction_export_row(std::string_view txid, const TxRows& tx_rows,
                                       std::string_view group_key, const GminaTable& gmina_lookup,
                                       const places::ObrebMap& obreb_lookup, bool values_in_m2,
                                       std::optional<std::string_view> date) {
    const Group group = known_group(group_key);
    const std::vector<int>& ids = ids_of(group);
    const bool built = group != Group::niezabudowane;

    TxRows d = dedupe_transaction_rows(tx_rows);

    // Uses the rows as given, before de-duplication, so a header value or share found only on a
    // dropped repeat still counts. The order matters: the header takes the first filled value, so
    // parcels come before buildings and buildings before premises.
    Rows all;
    all.reserve(tx_rows.dzialki.size() + tx_rows.budynki.size() + tx_rows.lokale.size());
    all.insert(all.end(), tx_rows.dzialki.begin(), tx_rows.dzialki.end());
    all.insert(all.end(), tx_rows.budynki.begin(), tx_rows.budynki.end());
    all.insert(all.end(), tx_rows.lokale.begin(), tx_rows.lokale.end());
    TransactionHeader header = get_transaction_header(all);
    // Turns a column absent from the header into an empty value, so the cases below need no check
    // of their own.
    auto head = [&](Col c) -> Value {
        auto it = header.find(c);
        return it == header.end() ? Value{} : it->second;
    };

    const double price = transaction_price(header);
    auto names = collect_spatial_names(d, gmina_lookup, obreb_lookup);

    // The areas and unit prices come from the same function as the market analysis's.
    const TransactionAreas areas = transaction_areas(txid, d, group_key, values_in_m2);
    const std::optional<double>& ground = areas.ground;
    const std::optional<double>& building_area = areas.building;
    // Within this function the local name hides the premises_area function that transaction_areas
    // calls.
    const std::optional<double>& premises_area = areas.premises;
    // One text per building whose outline could be measured. A building without one adds no line,
    // so these lines can be fewer than the buildings and can't be matched to them by position.
    std::vector<std::string> map_lines;
    if (built)
        for (const auto& r : d.budynki)
            if (auto a = map_area(r.get(Col::geometry))) map_lines.push_back(format_decimal_text(*a, 2));

    ExportRow row{group_key, {}, areas.notes};
    row.cells.reserve(ids.size());
    // Every pass pushes exactly one cell, even an empty one. Skipping a push would shift all later
    // cells under the wrong titles.
    for (int id : ids) {
        Cell c;
        switch (id) {
            case T_NUMER:
                c = std::string(txid);
                break;
            case T_DATA:
                // A date given by the caller is used as it stands, even if it is empty text; the
                // rows are searched only when none is given.
                c = date ? std::string(*date) : first_readable_date(all);
                break;
            case T_CENA:
                c = price;
                break;
            case T_VAT:
                c = humanize_coded_value(head(Col::tran_vat));
                break;
            case T_RODZAJ_TRANS:
                c = humanize_coded_value(head(Col::tran_rodzaj_trans));
                break;
            case T_RYNEK:
                c = humanize_coded_value(head(Col::tran_rodzaj_rynku));
                break;
            case T_SPRZEDAJACY:
                c = humanize_coded_value(head(Col::tran_sprzedajacy));
                break;
            case T_KUPUJACY:
                c = humanize_coded_value(head(Col::tran_kupujacy));
                break;
            case T_PRAWO:
                c = humanize_coded_value(head(Col::nier_prawo));
                break;
            case T_UDZIAL:
                // Every share the transaction was sold in: a flat whole, its garage in a share.
                c = distinct_lines(all, Col::nier_udzial);
                break;
            case T_GMINA:
                c = names.gmina_names;
                break;
            case T_OBREB:
                c = names.obreb_names;
                break;
            case T_ID_DZ:
                // De-duplication compares identifier and number as a pair, so an identifier may
                // still occur in several rows of d; the join reduces it to one line here.
                c = distinct_lines(d.dzialki, Col::dzi_id_dzialki);
                break;
            case T_NR_DZ:
                c = distinct_lines(d.dzialki, Col::dzi_nr_dzialki);
                break;
            case T_POW_DZ: {
                std::vector<std::string> texts;
                for (const auto& r : d.dzialki) {
                    auto raw = safe_float(r.get(Col::dzi_pow_ewid));
                    // A parcel without a readable area adds no line, unlike a stored zero, which
                    // goes on to be formatted.
                    if (!raw) continue;
                    // The unit is settled parcel by parcel, not once for the table, because the
                    // column is shown in hectares while a stored figure may be in square metres. A
                    // raw 1234 judged to be m2 becomes 0.1234 ha; a raw 0.1234 judged to be
                    // hectares is kept. Four decimals keep whole square metres visible.
                    const bool in_m2 = parcel_area_m2(r, values_in_m2)->in_m2;
                    texts.push_back(format_decimal_text(in_m2 ? *raw / 10000.0 : *raw, 4));
                }
                c = lines_preserve(texts);
                break;
            }
            case T_UDZIAL_DZ:
                c = lines_preserve(resolve_udzial_per_dzialka(d.dzialki));
                break;
            case T_MPZP:
                // The rule runs before repeats are removed, so two different stored codes that
                // read the same after humanize_coded_value end up as one line.
                c = distinct_lines(d.dzialki, Col::dzi_przezn_wmpzp, humanize_coded_value);
                break;
            case T_OPIS:
                c = build_transaction_description(d.dzialki, d.budynki, d.lokale);
                break;
            case T_SPOSOB:
                c = distinct_lines(d.dzialki, Col::dzi_sposob_uzyt, humanize_coded_value);
                break;
            case T_ADRES_DZ:
                c = distinct_lines(d.dzialki, Col::dzi_adres);
                break;
            case T_ID_BUD:
                c = distinct_lines(d.budynki, Col::bud_id_budynku);
                break;
            case T_NR_BUD:
                c = distinct_lines(d.budynki, Col::bud_nr_budynku);
                break;
            case T_RODZAJ_BUD:
                c = distinct_lines(d.budynki, Col::bud_rodzaj, humanize_coded_value);
                break;
            case T_POW_BUD:
                // Shows the stored usable areas row by row. The outline areas have their own
                // column, even when the building total falls back on them.
                c = decimal_lines(d.budynki, Col::bud_pow_uzyt);
                break;
            case T_POW_MAPA:
                c = lines_preserve(map_lines);
                break;
            case T_ADRES_BUD:
                c = distinct_lines(d.budynki, Col::bud_adres);
                break;
            case T_ID_LOK:
                c = distinct_lines(d.lokale, Col::lok_id_lokalu);
                break;
            case T_NR_LOK:
                c = distinct_lines(d.lokale, Col::lok_nr_lokalu);
                break;
            case T_FUNKCJA:
                c = distinct_lines(d.lokale, Col::lok_funkcja, humanize_coded_value);
                break;
            case T_IZBY: {
                // Text forms: a stored count of 0 gives "0", where the number itself would give no line.
                std::vector<std::string> texts;
                for (const auto& r : d.lokale)
                    texts.push_back(value_text(r.get(Col::lok_liczba_izb)));
                c = lines_preserve(texts);
                break;
            }
            case T_POW_LOK:
                c = decimal_lines(d.lokale, Col::lok_pow_uzyt);
                break;
            case T_POW_PRZYN:
                c = decimal_lines(d.lokale, Col::lok_pow_przyn);
                break;
            case T_ADRES_LOK:
                c = distinct_lines(d.lokale, Col::lok_adres);
                break;
            case T_GRUNT_RAZEM:
                // Rounding is for display only; the unit price below divides by the unrounded
                // area. With 1234.5 m2 the cell shows 1234, since ties go to even, while a price
                // of 100000 gives 81.00 per m2 and not the 81.04 that 1234 would give.
                c = number_or_empty(ground ? std::optional(round_half_even(*ground, 0)) : ground);
                break;
            case T_BUD_RAZEM:
                c = number_or_empty(building_area ? std::optional(round_half_even(*building_area, 1))
                                                  : building_area);
                break;
            case T_LOK_RAZEM:
                // Written just as transaction_areas returned it, with no rounding at this point,
                // unlike the ground and building totals.
                c = number_or_empty(premises_area);
                break;
            case T_CENA_GRUNT:
                c = unit_price(price, ground);
                break;
            case T_CENA_BUD:
                // Uses the same area as the building total, so when the usable area is missing or
                // zero this is the price per m2 of outline area.
                c = unit_price(price, building_area);
                break;
            case T_CENA_LOK:
                c = unit_price(price, premises_area);
                break;
            // An id without a case of its own still yields an empty cell, which keeps the row
            // aligned with its titles.
            default:
                break;
        }
        row.cells.push_back(std::move(c));
    }
    return row;
}

}  // namespace meridora::txexport
