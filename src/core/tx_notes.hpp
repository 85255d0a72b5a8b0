#pragma once
// What the reading of a transaction changed or decided on its own, so that a
// valuer can see why a transaction is in or out: a small set of flags per
// transaction and the Polish notes they read as. A rule that changes how a
// transaction is read adds its flag here (one bit and one text).

#include <cstdint>
#include <string>

namespace meridora {

enum class TxNote : std::uint16_t {
    older_version = 1u << 0,      // rows of older versions set aside
    unit_from_map = 1u << 1,      // an area's unit (m² or ha) settled by its map area against its form
    unit_from_form = 1u << 2,     // ... by how the value is written (counted, seldom worth a note)
    unit_from_package = 1u << 3,  // ... by the unit most of the package's values have
    area_unreadable = 1u << 4,    // an area stored as text no number could be read from
    bundle = 1u << 5,             // items sold together without prices of their own
    own_prices = 1u << 6,         // unit price from the items' own prices
    share_counted = 1u << 7,      // a premises sold in a share counted by its share
    geometry_unreadable = 1u << 8,  // an outline that could not be read: that item has no map area
    geometry_repaired = 1u << 9,    // an outline read only once mended
};

// The notes of one transaction.
class TxNotes {
public:
    void add(TxNote n) { bits_ |= static_cast<std::uint16_t>(n); }
    void add(TxNotes other) { bits_ |= other.bits_; }
    bool has(TxNote n) const { return (bits_ & static_cast<std::uint16_t>(n)) != 0; }
    bool empty() const { return bits_ == 0; }
    std::uint16_t bits() const { return bits_; }
    bool operator==(const TxNotes&) const = default;

private:
    std::uint16_t bits_ = 0;
};

// The notes in their fixed order, separated by "; "; empty without any.
std::string notes_text(TxNotes notes);

}  // namespace meridora
