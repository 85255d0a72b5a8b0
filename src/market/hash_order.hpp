#pragma once
// Sorting records whose order begins with a 64-bit hash key, spread evenly
// over its range: the records are dealt into buckets by the key's top bits,
// then each bucket, a few hundred records that stay in the cache, is sorted
// on its own. Several times cheaper than one sort of millions of records
// jumping about in memory; the order is exactly that of std::sort with the
// same comparison, whatever the keys (a bucket holding most of them is merely
// slower).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace meridora::market {

// Below this many records one plain sort is as quick.
inline constexpr std::size_t HASH_ORDER_SMALL = 4096;

// The records of `parts`, one after another, into `out` in the order of `less`,
// a strict total order that compares `key_of` first (a smaller key first).
template <class T, class KeyOf, class Less>
void sort_by_hash_into(std::span<const std::span<const T>> parts, std::vector<T>& out, KeyOf key_of, Less less) {
    std::size_t total = 0;
    for (const auto& part : parts)
        total += part.size();
    out.clear();
    out.reserve(total);
    if (total < HASH_ORDER_SMALL) {
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        std::sort(out.begin(), out.end(), less);
        return;
    }
    // About a thousand records a bucket, and no more buckets than the cache
    // keeps a line of each for while they are filled.
    const int bits = std::clamp(static_cast<int>(std::bit_width(total / 1024)), 1, 12);
    const int shift = 64 - bits;
    std::vector<std::size_t> start((std::size_t{1} << bits) + 1, 0);
    for (const auto& part : parts)
        for (const T& item : part)
            ++start[(static_cast<std::uint64_t>(key_of(item)) >> shift) + 1];
    for (std::size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    out.resize(total);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (const auto& part : parts)
        for (const T& item : part)
            out[next[static_cast<std::uint64_t>(key_of(item)) >> shift]++] = item;
    for (std::size_t b = 0; b + 1 < start.size(); ++b)
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(start[b]),
                  out.begin() + static_cast<std::ptrdiff_t>(start[b + 1]), less);
}

// `items` in place, as above.
template <class T, class KeyOf, class Less>
void sort_by_hash(std::vector<T>& items, KeyOf key_of, Less less) {
    if (items.size() < HASH_ORDER_SMALL) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<T> sorted;
    const std::span<const T> all(items);
    sort_by_hash_into(std::span<const std::span<const T>>(&all, 1), sorted, key_of, less);
    items = std::move(sorted);
}

}  // namespace meridora::market
