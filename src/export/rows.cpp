/*
 * Packs a component row's values into one contiguous block of bytes and reads them back by column.
 * Between begin_row and end_row the values gather in a pending buffer; only end_row knows their
 * number and total size, so it chooses the header, reserves the block in an arena chunk and copies
 * everything there. A Row is a bare pointer to such a block, and the texts and blobs it returns
 * are views into the same bytes. Chunks are not resized once allocated, which keeps those pointers
 * good while more rows are added, until a rewind drops them.
 */
#include "export/rows.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace meridora::txexport {

namespace {

// Indexed by the value of Col, so the order must be that of the enum: a swapped pair would still
// compile, but name the wrong column.
constexpr std::array<std::string_view, COLUMN_COUNT> COLUMN_NAMES = {
    "dok_data",         "tran_cena_brutto", "tran_vat",       "tran_rodzaj_trans", "tran_rodzaj_rynku",
    "tran_sprzedajacy", "tran_kupujacy",    "nier_prawo",     "nier_udzial",       "nier_pow_gruntu",
    "dzi_id_dzialki",   "dzi_nr_dzialki",   "dzi_pow_ewid",   "dzi_przezn_wmpzp",  "dzi_adres",
    "dzi_sposob_uzyt",  "bud_id_budynku",   "bud_nr_budynku", "bud_rodzaj",        "bud_pow_uzyt",
    "bud_adres",        "geometry",         "lok_id_lokalu",  "lok_nr_lokalu",     "lok_funkcja",
    "lok_liczba_izb",   "lok_pow_uzyt",     "lok_pow_przyn",  "lok_adres",
    "tran_wersja_id",   "dzi_cena_brutto",  "bud_cena_brutto", "lok_cena_brutto",
};

// Kinds of packed values.
enum Kind : unsigned char {
    K_INT, K_REAL, K_TEXT, K_BLOB, K_AREA_NONE, K_AREA, K_AREA_ERROR, K_AREA_REPAIRED,
    // payload_size and get name their kinds case by case and take the rest as a u32 length and
    // bytes; a new kind with another payload needs a case in both.
    K_SHORT_TEXT,  // a text under 256 bytes: a one-byte length, as most texts of a package are
};

constexpr std::size_t CHUNK = 4u << 20;
static_assert(COLUMN_COUNT <= 63, "a row keeps its columns in a 64-bit mask with one flag bit");

// The set bits of `x`, counted in a few instructions: built for any x86-64, std::popcount
// is a call into the compiler's support library, and every column look-up counts.
inline unsigned bits_set(std::uint64_t x) {
    // Counts by pairs, then nibbles, then bytes: 1011 becomes 01 10 (one and two), then 3. The
    // multiplication adds the eight byte counts into the top byte, where even 64 fits.
    x = x - (x >> 1 & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

template <class T>
T load(const unsigned char* p) {
    // Packed values start at any address, so they are copied out rather than read through a cast
    // pointer, which would need alignment.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

std::string_view column_name(Col col) {
    return COLUMN_NAMES[static_cast<size_t>(col)];
}

std::optional<Col> column_from_name(std::string_view name) {
    for (size_t i = 0; i < COLUMN_COUNT; ++i)
        if (COLUMN_NAMES[i] == name) return static_cast<Col>(i);
    return std::nullopt;
}

// Layout: u64 mask of the columns present (bit 63: the row is too long for
// offsets), then, unless too long, a u16 offset from the row's start to each
// value, then the values in ascending column order: u8 kind and its payload
// (8 bytes for numbers, u8 length + bytes for texts under 256 bytes, u32 length + bytes
// for longer texts, blobs and errors). A
// lookup is a bit test and one jump, not a walk over the row.
namespace {

constexpr std::uint64_t LONG_ROW = std::uint64_t{1} << 63;
constexpr std::size_t MASK_BYTES = 8;

// `p` points just past the kind byte, and the result includes the length field: a short text of 5
// bytes gives 6, so the next value starts 7 bytes after this one's kind.
std::size_t payload_size(const unsigned char* p, unsigned char kind) {
    switch (kind) {
        case K_INT:
        case K_REAL:
        case K_AREA:
        case K_AREA_REPAIRED:
            return 8;
        case K_AREA_NONE:
            return 0;
        case K_SHORT_TEXT:
            return 1 + std::size_t{p[0]};
        default:
            return 4 + load<std::uint32_t>(p);
    }
}

}  // namespace

Value Row::get(Col col) const {
    if (!data_) return {};
    const auto mask = load<std::uint64_t>(data_);
    const auto bit = static_cast<unsigned>(col);
    // A NULL was not stored, so it reads the same as a column that was never put.
    if (!(mask >> bit & 1u)) return {};
    // The number of present columns below this one is its place among the values. With columns 0,
    // 3 and 9 present, column 9 has two before it, and its offset is at byte 8 + 2 * 2 = 12.
    const unsigned before = bits_set(mask & ~LONG_ROW & ((std::uint64_t{1} << bit) - 1));
    const unsigned char* p;
    if (!(mask & LONG_ROW)) {
        p = data_ + load<std::uint16_t>(data_ + MASK_BYTES + 2 * before);
    } else {
        // Without offsets the values follow the mask directly, and each one before the wanted
        // value must be stepped over.
        p = data_ + MASK_BYTES;
        for (unsigned i = 0; i < before; ++i)
            p += 1 + payload_size(p + 1, p[0]);
    }
    const unsigned char kind = p[0];
    ++p;
    switch (kind) {
        case K_INT:
            return load<std::int64_t>(p);
        case K_REAL:
            return load<double>(p);
        case K_SHORT_TEXT:
            return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
        case K_TEXT:
            return std::string_view(reinterpret_cast<const char*>(p + 4), load<std::uint32_t>(p));
        case K_BLOB:
            return Blob{std::string_view(reinterpret_cast<const char*>(p + 4), load<std::uint32_t>(p))};
        case K_AREA_NONE:
            return MeasuredArea{};
        case K_AREA:
            return MeasuredArea{load<double>(p), {}};
        case K_AREA_REPAIRED: {
            const auto area = load<double>(p);  // NaN: mended, yet no area
            return MeasuredArea{std::isnan(area) ? std::nullopt : std::optional<double>(area), {}, true};
        }
        default:
            return MeasuredArea{std::nullopt,
                                std::string_view(reinterpret_cast<const char*>(p + 4), load<std::uint32_t>(p))};
    }
}

void RowArena::begin_row() {
    // The buffer keeps its size and only the count of used bytes restarts, so later rows seldom
    // allocate.
    pending_size_ = 0;
    pending_offsets_.clear();
    pending_mask_ = 0;
}

void RowArena::put(Col col, const Value& value) {
    if (is_nothing(value)) return;
    const auto bit = static_cast<unsigned>(col);
    // Not zero when this column or a higher one is already there: after column 9, both 9 and 3
    // throw, while 10 passes. get relies on this order when it counts lower bits to find a value.
    if (pending_mask_ >> bit != 0) throw std::logic_error("row values must come in ascending column order");
    // Room for the kind and a payload of `n` bytes, written in place: one growth per value.
    auto head = [&](unsigned char kind, std::size_t n) {
        pending_mask_ |= std::uint64_t{1} << bit;
        const std::size_t at = pending_size_;
        pending_offsets_.push_back(static_cast<std::uint32_t>(at));
        if (pending_.size() < at + 1 + n) pending_.resize(std::max(2 * pending_.size(), at + 1 + n));
        pending_size_ = at + 1 + n;
        unsigned char* p = pending_.data() + at;
        p[0] = kind;
        return p + 1;
    };
    auto number = [&](unsigned char kind, const void* v) { std::memcpy(head(kind, 8), v, 8); };
    auto bytes = [&](unsigned char kind, std::string_view s) {
        if (s.size() > 0xFFFFFFFFu) throw std::length_error("value too long");
        const auto n = static_cast<std::uint32_t>(s.size());
        unsigned char* p = head(kind, 4 + s.size());
        std::memcpy(p, &n, 4);
        if (n) std::memcpy(p + 4, s.data(), s.size());
    };
    if (auto* i = std::get_if<std::int64_t>(&value)) {
        number(K_INT, i);
    } else if (auto* d = std::get_if<double>(&value)) {
        number(K_REAL, d);
    } else if (auto* s = std::get_if<std::string_view>(&value)) {
        if (s->size() < 256) {
            unsigned char* p = head(K_SHORT_TEXT, 1 + s->size());
            p[0] = static_cast<unsigned char>(s->size());
            if (!s->empty()) std::memcpy(p + 1, s->data(), s->size());
        } else {
            bytes(K_TEXT, *s);
        }
    } else if (auto* b = std::get_if<Blob>(&value)) {
        bytes(K_BLOB, b->bytes);
    } else if (auto* a = std::get_if<MeasuredArea>(&value)) {
        // An error outweighs the rest: the area and the repaired flag of such a value are not
        // kept.
        if (!a->error.empty()) {
            bytes(K_AREA_ERROR, a->error);
        } else if (a->repaired) {
            const double area = a->area.value_or(std::numeric_limits<double>::quiet_NaN());
            number(K_AREA_REPAIRED, &area);
        } else if (a->area) {
            number(K_AREA, &*a->area);
        } else {
            head(K_AREA_NONE, 0);
        }
    }
}

unsigned char* RowArena::reserve(std::size_t n) {
    // What is left of the last chunk is given up when `n` does not fit, and a request above CHUNK
    // gets a chunk of exactly its size.
    if (chunks_.empty() || chunk_used_ + n > chunk_size_) {
        chunk_size_ = std::max(CHUNK, n);
        chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(chunk_size_));
        chunk_used_ = 0;
    }
    unsigned char* p = chunks_.back().get() + chunk_used_;
    chunk_used_ += n;
    used_total_ += n;
    return p;
}

void RowArena::rewind(const Mark& m) {
    assert(m.chunks <= chunks_.size() && m.used_total <= used_total_);
    chunks_.resize(m.chunks);
    // The sizes describe the last chunk only, so they must go back together with the chunk list.
    // Marks taken after `m` no longer hold.
    chunk_size_ = m.chunk_size;
    chunk_used_ = m.chunk_used;
    used_total_ = m.used_total;
}

Row RowArena::end_row() {
    // One offset per value, one mask bit per column that has one.
    assert(pending_offsets_.size() == static_cast<std::size_t>(std::popcount(pending_mask_)));
    const std::size_t header = MASK_BYTES + 2 * pending_offsets_.size();
    std::uint64_t mask = pending_mask_;
    // Offsets are 16 bits wide. Three values make a header of 14 bytes, so 65,521 bytes of values
    // still fit, and one more makes the row long.
    const bool long_row = header + pending_size_ > 0xFFFF;
    if (long_row) mask |= LONG_ROW;
    const std::size_t size = (long_row ? MASK_BYTES : header) + pending_size_;
    unsigned char* p = reserve(size);
    std::memcpy(p, &mask, MASK_BYTES);
    unsigned char* at = p + MASK_BYTES;
    if (!long_row) {
        for (std::uint32_t off : pending_offsets_) {
            auto o = static_cast<std::uint16_t>(header + off);
            std::memcpy(at, &o, 2);
            at += 2;
        }
    }
    if (pending_size_) std::memcpy(at, pending_.data(), pending_size_);
    return Row(p);
}

Row RowArena::copy(Row row) {
    // A default Row has no bytes and stays as it is; an empty row from end_row still has its
    // 8-byte mask.
    if (!row.data()) return row;
    const unsigned char* from = row.data();
    const auto mask = load<std::uint64_t>(from);
    const unsigned values = bits_set(mask & ~LONG_ROW);
    const unsigned char* end = from + MASK_BYTES + (mask & LONG_ROW ? 0 : 2 * values);
    // A row does not store its size, so its end is found by walking over all its values.
    for (unsigned i = 0; i < values; ++i)
        end += 1 + payload_size(end + 1, end[0]);
    const auto size = static_cast<std::size_t>(end - from);
    unsigned char* p = reserve(size);
    std::memcpy(p, from, size);  // offsets count from the row's start: the copy reads the same
    return Row(p);
}

std::string_view RowArena::add_text(std::string_view text) {
    unsigned char* p = reserve(text.size());
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    return {reinterpret_cast<const char*>(p), text.size()};
}

Row RowArena::add(std::initializer_list<std::pair<Col, Value>> values) {
    std::vector<std::pair<Col, Value>> sorted(values);
    // Callers may list columns in any order; a column given twice with non-NULL values still makes
    // put throw.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    begin_row();
    for (const auto& [c, v] : sorted)
        put(c, v);
    return end_row();
}

}  // namespace meridora::txexport
