#include "core/txid_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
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


// A renumbered index finds every identifier under its new number; a numbering
// that is not a permutation is refused and leaves the index as it was.
TEST(TxidIndex, RenumberingMovesEveryIdentifierToItsNewNumber) {
    TxidIndex index;
    const std::vector<std::string> ids = {"C", "A", "", "B", "D"};
    for (const auto& id : ids)
        index.insert(id, TxidIndex::hash(id), false);
    index.renumber({3, 0, 4, 1, 2});
    const std::vector<std::string> now = {"A", "B", "D", "C", ""};
    for (std::uint32_t n = 0; n < now.size(); ++n) {
        EXPECT_EQ(index.key(n), now[n]);
        EXPECT_EQ(index.find(now[n]), n);
    }
    EXPECT_EQ(index.insert("E"), 5u);
    for (const std::vector<std::uint32_t>& wrong :
         {std::vector<std::uint32_t>{0, 1, 2, 3, 4}, {0, 0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 6}})
        EXPECT_THROW(index.renumber(wrong), std::logic_error);
    EXPECT_EQ(index.find("E"), 5u);
    EXPECT_EQ(index.key(0), "A");
}

// A borrowed identifier is the caller's own text; a copied one outlives it.
TEST(TxidIndex, BorrowedIdentifiersAreNotCopied) {
    TxidIndex index;
    const std::string kept = "146501_8.1";
    std::string passing = "146501_8.2";
    index.insert(kept, TxidIndex::hash(kept), true);
    index.insert(passing, TxidIndex::hash(passing), false);
    passing.assign("xxxxxxxxxx");
    EXPECT_EQ(index.key(0).data(), kept.data());
    EXPECT_EQ(index.key(1), "146501_8.2");
    EXPECT_EQ(index.find("146501_8.2"), 1u);
}

// Once the index owns its keys, the lenders' texts may go: lent and copied ones alike are
// still found under their numbers, and the index takes new ones after.
TEST(TxidIndex, OwnedKeysOutliveTheirLenders) {
    TxidIndex index;
    auto lender = std::make_unique<std::string>("146501_8.1|146501_8.22|");
    const std::string_view text(*lender);
    index.insert(text.substr(0, 10), TxidIndex::hash(text.substr(0, 10)), true);
    index.insert("", TxidIndex::hash(""), true);
    index.insert("146501_8.3", TxidIndex::hash("146501_8.3"), false);
    index.insert(text.substr(11, 11), TxidIndex::hash(text.substr(11, 11)), true);
    index.own_keys();
    lender->assign(lender->size(), 'x');
    lender.reset();
    const std::vector<std::string> ids = {"146501_8.1", "", "146501_8.3", "146501_8.22"};
    for (std::uint32_t n = 0; n < ids.size(); ++n) {
        EXPECT_EQ(index.key(n), ids[n]);
        EXPECT_EQ(index.find(ids[n]), n);
    }
    EXPECT_EQ(index.insert("146501_8.4"), 4u);
    EXPECT_EQ(index.key(4), "146501_8.4");
    EXPECT_EQ(index.find("146501_8.22"), 3u);
}

}  // namespace
