#pragma once
// A package's transactions as placed for the map and the comparables, kept in
// a file of their own so that the next opening reads a few arrays instead of
// every row of the package. The file stands beside the package
// ("NAME.gpkg.meridora-index"), or in the user data folder when the package's
// folder takes no file. It is trusted only for the very package it was made
// from (its size, its modification time to the last digit the system keeps,
// its SQLite header, which every write changes, and those of a write-ahead
// log) and only when whole (a checksum over the contents, and every number
// in range); anything else and it is made again. The package itself is never
// written.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::market {

// What is read from a package's rows to place its transactions, without the
// statements that read more of them later.
struct PlacedRows {
    struct Table {
        std::string name, geometry, rtree;
        std::vector<std::int64_t> rowids;      // ascending
        std::vector<std::uint8_t> unreadable;  // per row: 1 for a geometry that gives no place
        std::vector<std::uint32_t> tx;         // per row: its transaction (not stored, rebuilt from `rows`)
    };
    // The R*Tree's own 32-bit box.
    struct FloatBox {
        float minx = 0, maxx = 0, miny = 0, maxy = 0;
    };
    // Per transaction: a row with a geometry that gives no place, one read
    // only once mended, and whether any row gave it a box.
    static constexpr std::uint8_t UNREADABLE_ROW = 1, REPAIRED_ROW = 2, PLACED = 4;

    std::vector<Table> tables;
    // Transactions by key: their rows (table * 2^32 + index in the table, from
    // rows[first[t]] to rows[first[t + 1] - 1]) and their joint R*Tree box.
    std::vector<std::uint64_t> keys;  // ascending
    std::vector<std::uint32_t> first;
    std::vector<std::uint64_t> rows;
    std::vector<FloatBox> boxes;      // meaningful where PLACED
    std::vector<std::uint8_t> flags;  // per transaction
};

// What tells one state of a package file from any other.
struct PackageStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the file time's own ticks
    std::array<std::uint8_t, 100> header{};
    std::uint64_t log_size = 0;  // the "-wal" file beside it; 0 without one
    std::int64_t log_modified = 0;
    bool operator==(const PackageStamp&) const = default;
};
std::optional<PackageStamp> package_stamp(const std::filesystem::path& package);

// The 64-bit FNV-1a hash of a text: the key a transaction is held under (of
// its identifier), and the name of an index in the user data folder (of its
// package's path). The keys are stored, so a change here is a new version.
std::uint64_t text_key(std::string_view text);

// Bumped whenever what is stored, or how a row's geometry is judged, changes.
inline constexpr std::uint32_t POINTS_INDEX_VERSION = 1;

// Where the index of a package stands: beside it, or in the user data folder
// under a name drawn from the package's full path.
std::filesystem::path index_beside(const std::filesystem::path& package);
std::filesystem::path index_in_user_folder(const std::filesystem::path& package);

// How many indexes of packages in folders that take no file the user data
// folder keeps; the oldest go first.
inline constexpr std::size_t USER_FOLDER_INDEXES = 8;

// The table of each placed table, as the package's catalogue names it now.
struct PlacedTable {
    std::string name, geometry, rtree;
};

// The rows of the index of `stamp`'s package, beside it or in the user data
// folder; none when neither is there, made for this state of the package with
// these tables, and whole.
std::optional<PlacedRows> read_points_index(const std::filesystem::path& package, const PackageStamp& stamp,
                                            const std::vector<PlacedTable>& tables);
// Reads one index file; none when it is not that, as above.
std::optional<PlacedRows> read_points_index_file(const std::filesystem::path& file,
                                                 const std::filesystem::path& package, const PackageStamp& stamp,
                                                 const std::vector<PlacedTable>& tables);

// Writes the index beside the package, else in the user data folder, through
// a temporary file and a rename; the file written, or none when neither
// folder took it (the program works on without it).
std::optional<std::filesystem::path> write_points_index(const std::filesystem::path& package,
                                                        const PackageStamp& stamp, const PlacedRows& rows);

}  // namespace meridora::market
