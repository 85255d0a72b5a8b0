#include "core/classify_and_copy.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>
#include <vector>

using meridora::split_engine::ClassifiedPackage;
using meridora::split_engine::Classifier;

namespace {

// Rows whose transactions a reader numbered itself classify exactly as rows
// numbered by the classifier: counts, groups, versions and notes.
TEST(Classifier, RowsNumberedBeforehandClassifyAsRowsNumberedByIt) {
    struct R {
        std::size_t table;
        const char* txid;
        bool built_use;
        std::int64_t version;
    };
    const std::int64_t none = meridora::split_engine::NO_VERSION;
    // P's newest version has parcels only, B is built-up land, L and X are premises, N bare land.
    const std::vector<R> rows = {
        {0, "P", false, 2}, {0, "B", true, none}, {0, "L", false, 5}, {1, "B", false, none},
        {1, "P", false, 1}, {2, "L", false, 5},   {2, "P", false, 1}, {2, "X", false, none},
        {0, "L", false, 3}, {0, "N", false, none},
    };
    ClassifiedPackage by_name, by_number;
    Classifier named(by_name);
    for (const R& r : rows)
        named.add(r.table, r.txid, r.built_use, r.version);
    named.finish();
    for (std::uint32_t n = 0; n < by_name.txids.size(); ++n)
        by_number.index.insert(by_name.txids[n]);
    Classifier numbered(by_number);
    for (const R& r : rows)
        numbered.add_numbered(r.table, *by_number.index.find(r.txid), r.built_use, r.version);
    numbered.finish();
    EXPECT_EQ(std::vector<std::string_view>(by_number.txids), by_name.txids);
    EXPECT_EQ(by_number.counts, by_name.counts);
    EXPECT_EQ(by_number.group, by_name.group);
    EXPECT_EQ(by_number.group_rows, by_name.group_rows);
    EXPECT_EQ(by_number.notes, by_name.notes);
    EXPECT_EQ(by_number.newest_version, by_name.newest_version);
    EXPECT_EQ(by_name.group, (std::vector<std::uint8_t>{0, 1, 2, 2, 0}));
    // A number met before its predecessors, or one the index does not hold, is a caller's fault.
    ClassifiedPackage cp;
    cp.index.insert("A");
    cp.index.insert("B");
    Classifier early(cp);
    EXPECT_THROW(early.add_numbered(0, 1, false), std::logic_error);
    early.add_numbered(0, 0, false);
    early.add_numbered(0, 1, false);
    EXPECT_THROW(early.add_numbered(0, 2, false), std::logic_error);
}

}  // namespace
