/*
 * Turns a transaction's flags into one line of Polish text by walking a fixed table, so the order
 * of the notes comes from the table and not from the order in which the flags were added.
 */
#include "core/tx_notes.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace meridora {

namespace {

// The array's size is written out and has to grow with each new entry. A flag without an entry
// here is kept in the bits but adds no text.
constexpr std::array<std::pair<TxNote, std::string_view>, 10> TEXTS = {{
    {TxNote::older_version, "starsze wersje transakcji pominięte"},
    {TxNote::unit_from_map, "jednostka powierzchni gruntu z mapy"},
    {TxNote::unit_from_form, "jednostka powierzchni gruntu z zapisu wartości"},
    {TxNote::unit_from_package, "jednostka powierzchni gruntu jak w większości pliku"},
    {TxNote::area_unreadable, "nieczytelna powierzchnia"},
    {TxNote::bundle, "pakiet bez cen składników"},
    {TxNote::own_prices, "cena 1 m² z cen składników"},
    {TxNote::share_counted, "lokal w udziale liczony udziałem"},
    // As the workbook's geometry column says it.
    {TxNote::geometry_unreadable, "uszkodzona geometria"},
    {TxNote::geometry_repaired, "naprawiona geometria"},
}};

}  // namespace

std::string notes_text(TxNotes notes) {
    std::string out;
    for (const auto& [note, text] : TEXTS) {
        if (!notes.has(note)) continue;
        // The separator goes in only once something is written, so a single note stands without ";
        // ".
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

}  // namespace meridora
