#include "core/txid_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

using meridora::split_engine::TxidIndex;

namespace {

// Against a plain map over many identifiers, with growth, look-ups of absent
// ones, identifiers that differ only late or in length, and an empty one.
TEST(TxidIndex, NumbersEveryIdentifierOnceInTheOrderAdded) {
    TxidIndex index;
    std::map<std::string, std::uint32_t> expected;
    std::mt19937 gen(5);
    std::vector<std::string> ids = {"", "a", std::string("a\0", 2), "ABCDEFGH1", "ABCDEFGH10", "transakcje_dzialki:7", "Żółw"};
    for (int i = 0; i < 50000; ++i)
        ids.push_back("146501_8." + std::to_string(gen() % 30000));  // many repeats
    for (const std::string& id : ids) {
        auto [it, added] = expected.emplace(id, static_cast<std::uint32_t>(expected.size()));
        EXPECT_EQ(index.insert(id), it->second) << id;
        (void)added;
    }
    ASSERT_EQ(index.size(), expected.size());
    for (const auto& [id, n] : expected) {
        EXPECT_EQ(index.find(id), n) << id;
        EXPECT_EQ(index.key(n), id);
    }
    for (std::string absent : {std::string("b"), std::string("a\0\0", 3), std::string("146501_8.30001"),
                               std::string("ABCDEFGH")})
        EXPECT_EQ(index.find(absent), std::nullopt) << absent;
    EXPECT_EQ(TxidIndex().find("a"), std::nullopt);
}

}  // namespace
