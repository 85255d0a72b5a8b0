// Records sorted by a hash key through buckets come out exactly as one plain
// sort leaves them, whatever the keys: spread evenly, all alike, bunched in
// one bucket, at the ends of their range, or too few to be dealt at all.

#include "market/hash_order.hpp"
#include "market/points_index.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace meridora::market;

namespace {

using Record = std::pair<std::uint64_t, std::uint64_t>;  // key, a tie-breaker unique per record

struct Case {
    const char* name;
    std::size_t count;
    std::function<std::uint64_t(std::size_t, std::mt19937_64&)> key;
};

const Case CASES[] = {
    // Identifiers' hashes, a tenth of them given twice, as rows of one transaction are.
    {"hashes", 50000, [](std::size_t i, std::mt19937_64&) { return text_key("PL.1465.T" + std::to_string(i / 10 * 9 + i % 3)); }},
    {"one key", 20000, [](std::size_t, std::mt19937_64&) { return std::uint64_t{42}; }},
    {"small numbers", 20000, [](std::size_t i, std::mt19937_64&) { return std::uint64_t{i % 977}; }},
    {"range ends", 20000, [](std::size_t i, std::mt19937_64& rng) {
         const std::uint64_t low = rng() % 5;
         return i % 2 ? ~std::uint64_t{0} - low : low;
     }},
    {"random", 30000, [](std::size_t, std::mt19937_64& rng) { return rng(); }},
    {"too few to deal", HASH_ORDER_SMALL - 1, [](std::size_t, std::mt19937_64& rng) { return rng() % 100; }},
    {"none", 0, [](std::size_t, std::mt19937_64& rng) { return rng(); }},
};

}  // namespace

TEST(HashOrder, TheOrderOfOnePlainSortForEveryKindOfKeys) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(7);
        // Three parts, as three tables' rows are, with the tie-breakers not in order.
        std::vector<std::vector<Record>> parts(3);
        std::vector<Record> all;
        for (std::size_t i = 0; i < c.count; ++i) {
            const Record r{c.key(i, rng), (i * 7919) % (c.count + 1) + (std::uint64_t{i % 3} << 40)};
            parts[i % 3].push_back(r);
            all.push_back(r);
        }
        std::vector<Record> want = all;
        std::sort(want.begin(), want.end());

        std::vector<std::span<const Record>> views(parts.begin(), parts.end());
        std::vector<Record> merged = {{1, 1}};  // whatever it held before goes
        sort_by_hash_into(std::span<const std::span<const Record>>(views), merged,
                          [](const Record& r) { return r.first; }, std::less<>());
        EXPECT_EQ(merged, want);

        sort_by_hash(all, [](const Record& r) { return r.first; }, std::less<>());
        EXPECT_EQ(all, want);
    }
}
