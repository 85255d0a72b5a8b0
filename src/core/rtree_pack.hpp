#pragma once
// Filling an empty two-dimensional R*Tree index table at once. SQLite's
// module inserts entry by entry, choosing a leaf and splitting nodes as it
// goes, which costs more than copying the rest of a package; here the
// entries are packed Sort-Tile-Recursive straight into the table's node,
// rowid and parent tables. The tree is as valid as one grown by inserts:
// queries, later inserts and deletes and SQLite's own check all accept it.
// The same layout read back, for a fast full read of an index.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace meridora::sql {
class Db;
}

namespace meridora::split_engine {

// One entry: its id and box, as the index stores them (32-bit floats).
struct RtreeEntry {
    std::int64_t id = 0;
    float minx = 0, maxx = 0, miny = 0, maxy = 0;
};

// Packs `entries` into the empty index table `rtree` of schema `schema` (inside
// the caller's transaction). Returns false, touching nothing, when the table
// is not a plain two-dimensional float R*Tree ("USING rtree(id, minx, maxx,
// miny, maxy)") or is not empty: then it is for SQLite's own inserts.
bool pack_rtree(sql::Db& db, const std::string& schema, const std::string& rtree, std::vector<RtreeEntry> entries);

// Every entry of the index table `rtree` (of the main schema), read straight
// from its nodes, leaf by leaf: several times faster than the module's own
// full scan, with the same 32-bit boxes. Returns false when the table is not
// a plain two-dimensional float R*Tree or a node is not as this layout says;
// `visit` may have seen some entries by then, and the caller asks the module.
bool read_rtree(sql::Db& db, const std::string& rtree, const std::function<void(const RtreeEntry&)>& visit);

}  // namespace meridora::split_engine
