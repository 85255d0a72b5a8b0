#pragma once
// Stored values and component rows of the three transaction tables.
//
// A package can hold millions of component rows, so a row is not a map: it is
// a pointer into an arena where its non-NULL values are packed as
// (column, kind, payload). Only the columns the export reads exist.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace meridora::txexport {

// The columns the export reads.
enum class Col : std::uint8_t {
    dok_data,
    tran_cena_brutto,
    tran_vat,
    tran_rodzaj_trans,
    tran_rodzaj_rynku,
    tran_sprzedajacy,
    tran_kupujacy,
    nier_prawo,
    nier_udzial,
    nier_pow_gruntu,
    dzi_id_dzialki,
    dzi_nr_dzialki,
    dzi_pow_ewid,
    dzi_przezn_wmpzp,
    dzi_adres,
    dzi_sposob_uzyt,
    bud_id_budynku,
    bud_nr_budynku,
    bud_rodzaj,
    bud_pow_uzyt,
    bud_adres,
    geometry,
    lok_id_lokalu,
    lok_nr_lokalu,
    lok_funkcja,
    lok_liczba_izb,
    lok_pow_uzyt,
    lok_pow_przyn,
    lok_adres,
    tran_wersja_id,
    dzi_cena_brutto,
    bud_cena_brutto,
    lok_cena_brutto,
};
inline constexpr std::size_t COLUMN_COUNT = 33;

std::string_view column_name(Col col);
std::optional<Col> column_from_name(std::string_view name);

// A BLOB value (geometry).
struct Blob {
    std::string_view bytes;
};

// A building outline whose area was measured while the package was read, so
// the geometry blob itself need not be kept. A corrupt blob keeps its error.
struct MeasuredArea {
    std::optional<double> area;
    std::string_view error;  // non-empty: the blob was cut short or corrupt
    bool repaired = false;   // read only once mended (a misstated envelope, a cut last vertex)
};

// A stored value: nothing (NULL or absent), integer, real, text, blob, or a measured outline.
using Value = std::variant<std::monostate, std::int64_t, double, std::string_view, Blob, MeasuredArea>;

inline bool is_nothing(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

// One component row; cheap to copy, valid while its arena lives.
class Row {
public:
    Row() = default;
    explicit Row(const unsigned char* data) : data_(data) {}
    Value get(Col col) const;
    const unsigned char* data() const { return data_; }

private:
    const unsigned char* data_ = nullptr;
};

using Rows = std::vector<Row>;

// Owns the bytes of many rows. Rows never move once added.
class RowArena {
public:
    RowArena() = default;
    RowArena(const RowArena&) = delete;
    RowArena& operator=(const RowArena&) = delete;
    RowArena(RowArena&&) = default;
    RowArena& operator=(RowArena&&) = default;

    Row add(std::initializer_list<std::pair<Col, Value>> values);

    // A copy of a row of another arena, as long as this arena lives.
    Row copy(Row row);

    // A copy of `text` that lives as long as the arena.
    std::string_view add_text(std::string_view text);

    // Incremental form used while reading a table; values come in ascending column order.
    void begin_row();
    void put(Col col, const Value& value);
    Row end_row();

    std::size_t bytes_used() const { return used_total_; }

    // The arena's end at one moment: rewind() drops everything added after it, and the
    // room is used again.
    struct Mark {
        std::size_t chunks = 0, chunk_size = 0, chunk_used = 0, used_total = 0;
    };
    Mark mark() const { return {chunks_.size(), chunk_size_, chunk_used_, used_total_}; }
    // Rows and texts added after `m` are invalid afterwards.
    void rewind(const Mark& m);

private:
    unsigned char* reserve(std::size_t n);
    std::vector<std::unique_ptr<unsigned char[]>> chunks_;
    std::size_t chunk_size_ = 0;
    std::size_t chunk_used_ = 0;
    std::size_t used_total_ = 0;
    std::vector<unsigned char> pending_;          // room for the values of the row being read
    std::size_t pending_size_ = 0;                // the bytes of pending_ they take
    std::vector<std::uint32_t> pending_offsets_;  // where each starts in pending_
    std::uint64_t pending_mask_ = 0;
};

}  // namespace meridora::txexport
