#pragma once
// Transaction identifiers to their numbers (0, 1, 2, … in the order added),
// the look-up every row of a split or an export goes through.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace meridora::split_engine {

// Open addressing over a flat table that keeps part of each hash, and the
// identifiers' text in a few large blocks: a look-up touches one slot and one
// text, where a node-based map walked a chain of separately allocated keys.
class TxidIndex {
public:
    std::optional<std::uint32_t> find(std::string_view txid) const { return find(txid, hash(txid)); }
    // The number of `txid`, added as number size() when new.
    std::uint32_t insert(std::string_view txid) { return insert(txid, hash(txid), false); }
    // The same with the identifier's hash worked out beforehand (by another thread, or to fetch
    // its slot ahead with `prefetch`).
    static std::uint64_t hash(std::string_view txid);
    std::optional<std::uint32_t> find(std::string_view txid, std::uint64_t h) const;
    // borrow: the caller keeps the text of `txid` as long as the index lives, so it is not copied.
    std::uint32_t insert(std::string_view txid, std::uint64_t h, bool borrow);
    // Asks the memory for the slot of hash `h` ahead of its look-up.
    void prefetch(std::uint64_t h) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[static_cast<std::size_t>(h) & (slots_.size() - 1)]);
    }
    // The index's own copy of the identifier numbered `n`.
    std::string_view key(std::uint32_t n) const {
        assert(n < keys_.size());
        return keys_[n];
    }
    std::size_t size() const { return keys_.size(); }
    // Copies into the index every identifier it was lent, so that their lenders may go.
    void own_keys();
    // Room for `n` identifiers without growing.
    void reserve(std::size_t n);
    // Gives the identifier numbered n the number to[n]; `to` is a permutation of 0 .. size() - 1.
    void renumber(const std::vector<std::uint32_t>& to);

private:
    struct Slot {
        std::uint32_t tag = 0;  // the hash's upper half
        std::uint32_t n = 0;    // number + 1; 0 = free
    };
    std::size_t probe(std::string_view txid,
                      std::uint64_t h) const;  // its slot, or the free slot it would take
    void grow(std::size_t slots);
    std::string_view store(std::string_view txid);

    std::vector<Slot> slots_;  // a power of two in size, at most half taken
    std::vector<std::string_view> keys_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_left_ = 0;
    char* block_at_ = nullptr;
};

}  // namespace meridora::split_engine
