#pragma once
// Group packages built fresh: the package's schema replayed into an empty
// file and only the kept rows copied in, in rowid order, so every page is
// written once and the file is compact without a VACUUM. The package's delete
// triggers are not run; their effect is reproduced where it is one we know (a
// feature count going down, an R*Tree entry going away). A package with any
// other such effect is split the old way, by deletion.

#include "core/classify_and_copy.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace meridora::split_engine {

struct FreshPlan;

// How to build outputs of `source` fresh, or null when only a real deletion
// reproduces what the package's triggers or tables would do.
std::shared_ptr<const FreshPlan> plan_fresh_outputs(const std::filesystem::path& source);

// Writes `target` (through a temporary file and a rename) holding every
// object of `source`, with the rows of the transaction tables that `keep`
// takes; permission bits from `perms_from`.
void write_fresh_output(const FreshPlan& plan, const std::filesystem::path& source,
                        const std::filesystem::path& target, const KeepRow& keep,
                        const std::filesystem::path& perms_from);

}  // namespace meridora::split_engine
