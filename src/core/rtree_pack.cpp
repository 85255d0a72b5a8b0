#include "core/rtree_pack.hpp"

#include "core/bytes.hpp"
#include "core/memory.hpp"
#include "core/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

namespace meridora::split_engine {

namespace {

// A cell as stored in a node: 8 bytes of id (an entry's, or a child node's
// number), then minx, maxx, miny, maxy, each 4 bytes, all big-endian.
constexpr std::size_t CELL_BYTES = 8 + 4 * 4;

struct Cell {
    std::int64_t id;
    float box[4];  // minx, maxx, miny, maxy
};

void put_u16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

void put_i64(unsigned char* p, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (56 - 8 * i));
}

// The declaration names the plain float module with exactly four coordinates
// and no auxiliary columns.
bool plain_2d_rtree(std::string sql) {
    // Spaces and letter case are dropped so that differently written declarations compare alike.
    std::string s;
    for (char c : sql)
        if (!std::isspace(static_cast<unsigned char>(c))) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = s.find("usingrtree(");
    // The parenthesis right after rtree keeps out rtree_i32, which stores integers instead of
    // floats.
    if (at == std::string::npos || s.back() != ')') return false;
    // 11 is the length of the text searched for, and one more character drops the closing
    // parenthesis. Four commas mean five columns: the id and four coordinates. A plus sign marks
    // an auxiliary column.
    const std::string args = s.substr(at + 11, s.size() - at - 12);
    return std::count(args.begin(), args.end(), ',') == 4 && args.find('+') == std::string::npos;
}

class Packer {
public:
    // A node starts with 4 bytes of header, so a node of 1228 bytes holds (1228 - 4) / 24 = 51
    // cells. The node insert must replace, because the empty tree already has its root row; the
    // parent and rowid inserts are plain, so a repeated entry id fails.
    Packer(sql::Db& db, const std::string& schema, const std::string& rtree, std::size_t node_bytes)
        : node_bytes_(node_bytes),
          per_node_((node_bytes - 4) / CELL_BYTES),
          node_(db.prepare("INSERT OR REPLACE INTO " + schema + "." + sql::quote_ident(rtree + "_node") +
                           "(nodeno, data) VALUES (?, ?)")),
          parent_(db.prepare("INSERT INTO " + schema + "." + sql::quote_ident(rtree + "_parent") +
                             "(nodeno, parentnode) VALUES (?, ?)")),
          rowid_(db.prepare("INSERT INTO " + schema + "." + sql::quote_ident(rtree + "_rowid") +
                            "(rowid, nodeno) VALUES (?, ?)")) {}

    // With 51 cells to a node, 120 entries make 3 leaves, whose 3 cells then fit in a root of
    // depth 1. Up to 51 entries, or none at all, go straight into the root, which is then itself a
    // leaf.
    void pack(std::vector<Cell> cells) {
        int depth = 0;
        // Levels from the leaves up, until one node, the root (number 1), holds them all.
        while (cells.size() > per_node_) {
            cells = next_level(std::move(cells), depth);
            ++depth;
        }
        write_node(1, cells, depth, depth);
        // Leaf entries point at their nodes in id order: the rowid table's own order.
        std::sort(leaf_of_.begin(), leaf_of_.end());
        for (const auto& [id, nodeno] : leaf_of_) {
            rowid_.bind(1, id).bind(2, nodeno);
            run(rowid_);
        }
    }

private:
    // Sort-Tile-Recursive: vertical slices by the boxes' centres in x, each
    // cut into nodes by their centres in y.
    std::vector<Cell> next_level(std::vector<Cell> cells, int depth) {
        // Rounded up: 120 cells at 51 to a node need 3 nodes, hence 2 slices of up to 102 cells.
        // The first slice gives 2 full nodes and the second one node of 18. As a slice is a whole
        // number of nodes, only the last node of a level can be partly filled.
        const std::size_t nodes = (cells.size() + per_node_ - 1) / per_node_;
        const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(nodes))));
        const std::size_t per_slice = slices * per_node_;
        // The sum of both edges is twice the centre, which sorts the same without halving; adding
        // as doubles avoids float rounding.
        auto centre = [](const Cell& c, int axis) {
            return static_cast<double>(c.box[2 * axis]) + static_cast<double>(c.box[2 * axis + 1]);
        };
        std::sort(cells.begin(), cells.end(), [&](const Cell& a, const Cell& b) { return centre(a, 0) < centre(b, 0); });
        std::vector<Cell> parents;
        parents.reserve(nodes);
        for (std::size_t s = 0; s < cells.size(); s += per_slice) {
            const auto slice_end = cells.begin() + static_cast<std::ptrdiff_t>(std::min(cells.size(), s + per_slice));
            std::sort(cells.begin() + static_cast<std::ptrdiff_t>(s), slice_end,
                      [&](const Cell& a, const Cell& b) { return centre(a, 1) < centre(b, 1); });
            for (auto b = cells.begin() + static_cast<std::ptrdiff_t>(s); b < slice_end;) {
                const auto e = b + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(per_node_), slice_end - b);
                const std::vector<Cell> members(b, e);
                // Numbers are handed out across all levels, so a node's number is known before the
                // level above refers to it.
                const std::int64_t nodeno = next_node_++;
                write_node(nodeno, members, depth, 0);
                // The parent's box starts as the first member's and grows to cover the rest. It
                // must contain every child's box, or searches would skip entries below it.
                Cell up{nodeno, {members[0].box[0], members[0].box[1], members[0].box[2], members[0].box[3]}};
                for (const Cell& m : members) {
                    up.box[0] = std::min(up.box[0], m.box[0]);
                    up.box[1] = std::max(up.box[1], m.box[1]);
                    up.box[2] = std::min(up.box[2], m.box[2]);
                    up.box[3] = std::max(up.box[3], m.box[3]);
                }
                parents.push_back(up);
                b = e;
            }
        }
        return parents;
    }

    // `level`: 0 for a leaf; `stored_depth`: the tree's height, kept by the root only.
    void write_node(std::int64_t nodeno, const std::vector<Cell>& cells, int level, int stored_depth) {
        // Every node has the full size, with zeros after its last cell. The caller must pass no
        // more than per_node_ cells, since nothing here checks the bound.
        std::vector<unsigned char> data(node_bytes_, 0);
        put_u16(data.data(), static_cast<unsigned>(stored_depth));
        put_u16(data.data() + 2, static_cast<unsigned>(cells.size()));
        for (std::size_t i = 0; i < cells.size(); ++i) {
            unsigned char* p = data.data() + 4 + i * CELL_BYTES;
            put_i64(p, cells[i].id);
            // The float's bit pattern is stored unchanged, with only the byte order fixed.
            for (int k = 0; k < 4; ++k) put_u32(p + 8 + 4 * k, std::bit_cast<std::uint32_t>(cells[i].box[k]));
            // In a leaf the cell's id is an entry, noted for the rowid table; higher up it is a
            // child node, whose parent row is written at once.
            if (level == 0) {
                leaf_of_.emplace_back(cells[i].id, nodeno);
            } else {
                parent_.bind(1, cells[i].id).bind(2, nodeno);
                run(parent_);
            }
        }
        node_.bind(1, nodeno);
        // SQLITE_TRANSIENT makes SQLite take its own copy, as the buffer lives only for this call.
        if (sqlite3_bind_blob(node_.handle(), 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            throw sql::Error("Nie udało się zapisać indeksu przestrzennego.");
        run(node_);
    }

    static void run(sql::Stmt& st) {
        st.run();
        // The statements are reused for every row, and a statement must be reset before it can be
        // bound again.
        st.reset();
    }

    std::size_t node_bytes_, per_node_;
    sql::Stmt node_, parent_, rowid_;
    // Starts at 2 because 1 is kept for the root, which is written last.
    std::int64_t next_node_ = 2;
    // Pairs of entry id and leaf node number, filled by write_node and stored at the end of pack.
    std::vector<std::pair<std::int64_t, std::int64_t>> leaf_of_;
};

// A node's cells (the statement's blob at `column`), checked to fit in its
// bytes; none otherwise. Valid until the statement moves on.
std::optional<std::pair<const unsigned char*, std::size_t>> cells_of(sql::Stmt& st, int column) {
    if (st.column_type(column) != SQLITE_BLOB) return std::nullopt;
    const std::string_view data = st.column_blob(column);
    if (data.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const auto count = static_cast<std::size_t>(big_endian(p + 2, 2));
    if (4 + count * CELL_BYTES > data.size()) return std::nullopt;
    return std::pair{p + 4, count};
}

std::optional<std::pair<const unsigned char*, std::size_t>> node_cells(sql::Stmt& node, std::int64_t nodeno) {
    node.reset();
    node.bind(1, nodeno);
    if (!node.step()) return std::nullopt;
    return cells_of(node, 0);
}

// Deeper than this no tree of a package grows (a node holds dozens of cells).
constexpr std::uint64_t DEEPEST = 40;

}  // namespace

bool read_rtree(sql::Db& db, const std::string& rtree, const std::function<void(const RtreeEntry&)>& visit) {
    auto decl = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    decl.bind(1, rtree);
    if (!decl.step() || decl.is_null(0) || !plain_2d_rtree(decl.column_text(0))) return false;
    auto node = db.prepare("SELECT data FROM " + sql::quote_ident(rtree + "_node") + " WHERE nodeno = ?");
    // The root keeps the tree's depth; each level above the leaves names the nodes of the next.
    auto root = node_cells(node, 1);
    if (!root) return false;
    const std::uint64_t depth = big_endian(root->first - 4, 2);  // the node's first two bytes
    if (depth > DEEPEST) return false;
    std::vector<std::int64_t> level{1};
    for (std::uint64_t d = 0; d < depth; ++d) {
        std::vector<std::int64_t> next;
        for (const std::int64_t nodeno : level) {
            auto cells = node_cells(node, nodeno);
            if (!cells) return false;
            for (std::size_t i = 0; i < cells->second; ++i) {
                const auto child = static_cast<std::int64_t>(big_endian(cells->first + i * CELL_BYTES, 8));
                if (child < 1) return false;
                next.push_back(child);
            }
        }
        level = std::move(next);
    }
    // The leaves in their own order, which is the order SQLite stores them
    // in: read in one pass over the node table rather than one search each.
    std::sort(level.begin(), level.end());
    if (level.empty()) return true;
    auto leaves = db.prepare("SELECT nodeno, data FROM " + sql::quote_ident(rtree + "_node") +
                             " WHERE nodeno >= ? ORDER BY nodeno");
    leaves.bind(1, level.front());
    std::size_t next = 0;
    while (next < level.size() && leaves.step()) {
        const std::int64_t nodeno = leaves.column_int64(0);
        if (nodeno < level[next]) continue;      // a node above the leaves
        if (nodeno > level[next]) return false;  // a leaf the table lacks
        auto cells = cells_of(leaves, 1);
        if (!cells) return false;
        // A leaf named twice is read twice, as a walk of the tree would.
        for (; next < level.size() && level[next] == nodeno; ++next)
            for (std::size_t i = 0; i < cells->second; ++i) {
                const unsigned char* c = cells->first + i * CELL_BYTES;
                RtreeEntry e;
                e.id = static_cast<std::int64_t>(big_endian(c, 8));
                e.minx = std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(c + 8, 4)));
                e.maxx = std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(c + 12, 4)));
                e.miny = std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(c + 16, 4)));
                e.maxy = std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(c + 20, 4)));
                visit(e);
            }
    }
    if (next < level.size()) return false;
    return true;
}

bool pack_rtree(sql::Db& db, const std::string& schema, const std::string& rtree, std::vector<RtreeEntry> entries) {
    auto decl = db.prepare("SELECT sql FROM " + schema + ".sqlite_master WHERE type = 'table' AND name = ?");
    decl.bind(1, rtree);
    if (!decl.step() || decl.is_null(0) || !plain_2d_rtree(decl.column_text(0))) return false;
    auto root = db.prepare("SELECT length(data), (SELECT count(*) FROM " + schema + "." +
                           sql::quote_ident(rtree + "_node") + "), (SELECT count(*) FROM " + schema + "." +
                           sql::quote_ident(rtree + "_rowid") + ") FROM " + schema + "." +
                           sql::quote_ident(rtree + "_node") + " WHERE nodeno = 1");
    if (!root.step() || root.column_int64(1) != 1 || root.column_int64(2) != 0) return false;
    const auto node_bytes = static_cast<std::size_t>(root.column_int64(0));
    if (node_bytes < 4 + 4 * CELL_BYTES) return false;
    root.reset();

    std::vector<Cell> cells;
    cells.reserve(entries.size());
    for (const auto& e : entries) cells.push_back({e.id, {e.minx, e.maxx, e.miny, e.maxy}});
    let_go(entries);
    Packer(db, schema, rtree, node_bytes).pack(std::move(cells));
    return true;
}

}  // namespace meridora::split_engine
