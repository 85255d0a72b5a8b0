#pragma once
// Group packages built fresh: the package's schema replayed into an empty
// file and only the kept rows copied in, in rowid order, so every page is
// written once and the file is compact without a VACUUM. The package's delete
// triggers are not run; their effect is reproduced where it is one we know (a
// feature count going down, an R*Tree entry going away). A package with any
// other such effect is split the old way, by deletion.

#include "core/classify_and_copy.hpp"
#include "core/stats.hpp"

#include <array>
#include <functional>

#include <filesystem>
#include <memory>
#include <string>

namespace meridora {
class PackageReadLock;
}

namespace meridora::split_engine {

struct FreshPlan;

// How to build outputs of `source` fresh, or null when only a real deletion
// reproduces what the package's triggers or tables would do. With `moment`,
// each file opened below must be the moment's, or PackageReplaced is thrown.
std::shared_ptr<const FreshPlan> plan_fresh_outputs(const std::filesystem::path& source,
                                                    const PackageReadLock* moment = nullptr);

// Writes `target` (through a temporary file and a rename) holding every
// object of `source`, with the rows of the transaction tables that `keep`
// takes; permission bits from `perms_from`.
void write_fresh_output(const FreshPlan& plan, const std::filesystem::path& source,
                        const std::filesystem::path& target, const KeepRow& keep,
                        const std::filesystem::path& perms_from, const PackageReadLock* moment = nullptr);

// Writes the three group outputs `targets` (index into GROUP_KEYS), each with
// the rows of its transactions' group in `cp`, side by side, and returns each
// group's statistics from a read of the identifiers, dates and prices alone
// instead of reading the outputs again. Nothing is put in place unless every
// output and the statistics are complete; `published` is then called with
// each group's index.
std::array<StatsRecord, 3> write_fresh_group_outputs(const FreshPlan& plan, const std::filesystem::path& source,
                                                     const std::array<std::filesystem::path, 3>& targets,
                                                     const ClassifiedPackage& cp, DatesAndPrices dates,
                                                     const std::filesystem::path& perms_from,
                                                     const std::function<void(std::size_t)>& published,
                                                     const PackageReadLock* moment = nullptr);

}  // namespace meridora::split_engine
