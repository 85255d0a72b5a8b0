/*
 * Numbers transaction identifiers in order of arrival and finds them again through a hash table
 * with linear probing. The low bits of a hash choose the starting slot and its upper half is kept
 * as a tag. A slot holds a position in `keys_`, whose views point into the index's own blocks or
 * at text lent by the caller. Growing the table moves slots only, so numbers stay the same until
 * `renumber` is called.
 */
#include "core/txid_index.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace meridora::split_engine {

std::uint64_t TxidIndex::hash(std::string_view s) {
    return std::hash<std::string_view>{}(s);
}

// Needs a non-empty table with at least one free slot, or the loop would not end for an unknown
// identifier. `insert` ensures this by growing before it probes.
std::size_t TxidIndex::probe(std::string_view txid, std::uint64_t h) const {
    assert(!slots_.empty() && (slots_.size() & (slots_.size() - 1)) == 0);
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        assert(s.n <= keys_.size());
        // The tag spares most text comparisons, but only the text decides, since different
        // identifiers can share a tag.
        if (s.n == 0 || (s.tag == tag && keys_[s.n - 1] == txid)) return i;
    }
}

std::optional<std::uint32_t> TxidIndex::find(std::string_view txid, std::uint64_t h) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& s = slots_[probe(txid, h)];
    if (s.n == 0) return std::nullopt;
    return s.n - 1;
}

std::uint32_t TxidIndex::insert(std::string_view txid, std::uint64_t h, bool borrow) {
    // At most half full, so that probes stay short.
    if (2 * (keys_.size() + 1) > slots_.size()) grow(std::max<std::size_t>(64, 2 * slots_.size()));
    Slot& s = slots_[probe(txid, h)];
    // A known identifier keeps its number, and nothing is stored, whatever `borrow` says.
    if (s.n != 0) return s.n - 1;
    // Slots hold the number plus one in 32 bits, so the limit keeps that sum from wrapping to 0,
    // the mark of a free slot.
    if (keys_.size() >= UINT32_MAX - 1) throw std::length_error("too many transactions");
    keys_.push_back(borrow ? txid : store(txid));
    s.tag = static_cast<std::uint32_t>(h >> 32);
    s.n = static_cast<std::uint32_t>(keys_.size());
    assert(2 * keys_.size() <= slots_.size());
    return s.n - 1;
}

void TxidIndex::reserve(std::size_t n) {
    keys_.reserve(n);
    std::size_t slots = 64;
    // For 100 identifiers the table goes from 64 to 128 to 256 slots, the first power of two that
    // leaves it at most half full.
    while (slots < 2 * n)
        slots *= 2;
    if (slots > slots_.size()) grow(slots);
}

void TxidIndex::own_keys() {
    std::size_t bytes = 0;
    for (const std::string_view k : keys_)
        bytes += k.size();
    // Every key in one block of its own: the ones copied before go with their blocks.
    auto block = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(bytes, 1));
    char* at = block.get();
    for (std::string_view& k : keys_) {
        if (!k.empty()) std::memcpy(at, k.data(), k.size());
        k = std::string_view(at, k.size());
        at += k.size();
    }
    // The old blocks may go only now, because the keys copied above could still point into them.
    blocks_.clear();
    blocks_.push_back(std::move(block));
    block_at_ = at;
    // The block is exactly full, so the next copied identifier opens a new one.
    block_left_ = 0;
}

void TxidIndex::renumber(const std::vector<std::uint32_t>& to) {
    if (to.size() != keys_.size()) throw std::logic_error("a renumbering must number every identifier");
    std::vector<std::string_view> keys(keys_.size());
    std::vector<bool> taken(keys_.size(), false);
    for (std::size_t n = 0; n < to.size(); ++n) {
        if (to[n] >= keys.size() || taken[to[n]]) throw std::logic_error("a renumbering must be a permutation");
        taken[to[n]] = true;
        keys[to[n]] = keys_[n];
    }
    // Replaced only after the whole of `to` is checked, so a refused renumbering leaves the index
    // as it was.
    keys_ = std::move(keys);
    // The slots stay where their hashes put them; only the numbers they hold change.
    for (Slot& s : slots_)
        if (s.n != 0) s.n = to[s.n - 1] + 1;
}

void TxidIndex::grow(std::size_t slots) {
    assert((slots & (slots - 1)) == 0 && slots >= 2 * keys_.size());
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    const std::size_t mask = slots - 1;
    for (const Slot& s : old) {
        if (s.n == 0) continue;
        // The place is worked out again from the text. A hash handed to `insert` or `find` must
        // therefore equal `hash(txid)`, or the identifier is lost after growth.
        std::size_t i = static_cast<std::size_t>(hash(keys_[s.n - 1])) & mask;
        while (slots_[i].n != 0)
            i = (i + 1) & mask;
        slots_[i] = s;
    }
}

std::string_view TxidIndex::store(std::string_view txid) {
    constexpr std::size_t BLOCK = std::size_t{1} << 20;
    // What is left of the current block is given up, and a text longer than BLOCK gets a block of
    // its own size. Full blocks never move, so earlier views stay valid.
    if (txid.size() > block_left_) {
        std::size_t size = std::max(BLOCK, txid.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        block_at_ = blocks_.back().get();
        block_left_ = size;
    }
    if (!txid.empty()) std::memcpy(block_at_, txid.data(), txid.size());
    std::string_view kept(block_at_, txid.size());
    block_at_ += txid.size();
    block_left_ -= txid.size();
    return kept;
}

}  // namespace meridora::split_engine
