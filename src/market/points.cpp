#include "market/points.hpp"

#include "export/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace meridora::market {

namespace {

struct Reader {
    std::string_view bytes;
    std::size_t pos = 0;
    bool ok = true;

    bool need(std::size_t n) {
        // Comparing with the bytes left, rather than adding n to pos, cannot overflow on a huge n.
        if (!ok || pos > bytes.size() || n > bytes.size() - pos) ok = false;
        return ok;
    }
    std::uint32_t u32(bool little) {
        if (!need(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            // The step through unsigned char stops bytes of 0x80 and above from being
            // sign-extended into the higher bits.
            const auto b = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + i]));
            v |= little ? b << (8 * i) : b << (8 * (3 - i));
        }
        pos += 4;
        return v;
    }
    double f64(bool little) {
        if (!need(8)) return 0;
        unsigned char b[8];
        std::memcpy(b, bytes.data() + pos, 8);
        // Bytes are first put in little-endian order, then joined by shifts from the highest down,
        // so the host's own byte order plays no part.
        if (!little) std::reverse(b, b + 8);
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | b[i];
        double d;
        std::memcpy(&d, &bits, 8);
        pos += 8;
        return d;
    }
};

// Walks a geometry for its box; with `rings`, only polygons (alone, in a
// multipolygon or in a collection) are taken, each ring's points kept. A last
// vertex that is not whole is dropped (`repaired`); without `measure` only the
// structure is checked and no coordinate read.
struct Walk {
    Reader r;
    std::optional<Box> box;
    std::vector<std::vector<XY>>* rings = nullptr;
    bool measure = true;
    bool repaired = false;
    std::uint64_t vertices = 0;

    void point(double x, double y) {
        if (std::isnan(x) || std::isnan(y)) return;  // WKB's empty point
        if (!box) {
            box = Box{x, x, y, y};
        } else {
            box->extend({x, x, y, y});
        }
        // Relies on the polygon case having opened a ring; the type check in geometry keeps other
        // shapes from getting here when rings are collected.
        if (rings) rings->back().push_back({x, y});
    }

    void points(std::uint32_t count, bool little, int dims) {
        const std::uint64_t vertex = 8 * static_cast<std::uint64_t>(dims);
        const std::size_t left = r.pos <= r.bytes.size() ? r.bytes.size() - r.pos : 0;
        bool cut = false;
        if (r.ok && count > 0 && count * vertex > left && (count - 1) * vertex <= left) {
            --count;
            cut = true;
        }
        if (!r.need(static_cast<std::size_t>(count * vertex))) return;
        if (cut) repaired = true;
        vertices += count;
        if (!measure) {
            r.pos = cut ? r.bytes.size() : r.pos + static_cast<std::size_t>(count * vertex);
            return;
        }
        for (std::uint32_t i = 0; i < count && r.ok; ++i) {
            const double x = r.f64(little), y = r.f64(little);
            for (int d = 2; d < dims; ++d)
                r.f64(little);
            point(x, y);
        }
        if (cut) r.pos = r.bytes.size();
    }

    // One geometry at the reader's position; false when the blob is damaged.
    bool geometry(int depth) {
        // Five bytes are the byte order and the type. The depth limit bounds the recursion on
        // deeply nested input.
        if (depth > 32 || !r.need(5)) return false;
        const bool little = r.bytes[r.pos++] == 1;
        std::uint32_t type = r.u32(little);
        int dims = 2;
        // EWKB flags: Z, M and an SRID that follows the type.
        if (type & 0x80000000u) ++dims;
        if (type & 0x40000000u) ++dims;
        // The SRID is not used but has to be consumed, or it would be read as the first count or
        // coordinate.
        if (type & 0x20000000u) r.u32(little);
        // The flags go before the thousands are examined: 0x80000001 has already raised dims to 3
        // and becomes plain type 1, while 1003 has no flags and raises dims below.
        type &= 0x0FFFFFFFu;
        // ISO WKB: 1000s with Z, 2000s with M, 3000s with both.
        if (type >= 3000) {
            dims += 2;
        } else if (type >= 1000) {
            ++dims;
        }
        type %= 1000;
        // The test also runs for nested parts, so a collection holding a point or line fails as a
        // whole.
        if (rings && type != 3 && type != 6 && type != 7) return false;
        switch (type) {
        case 1: points(1, little, dims); break;
        case 2: points(r.u32(little), little, dims); break;
        case 3: {
            const std::uint32_t count = r.u32(little);
            for (std::uint32_t i = 0; i < count && r.ok; ++i) {
                if (rings) rings->emplace_back();
                points(r.u32(little), little, dims);
            }
            break;
        }
        // Each part is a full geometry with its own byte order and type, hence the recursion.
        case 4: case 5: case 6: case 7: {
            const std::uint32_t parts = r.u32(little);
            for (std::uint32_t i = 0; i < parts && r.ok; ++i)
                if (!geometry(depth + 1)) return false;
            break;
        }
        default: return false;
        }
        // Bytes left over after the geometry are not looked at.
        return r.ok;
    }
};

}  // namespace

void Box::extend(const Box& o) {
    minx = std::min(minx, o.minx);
    maxx = std::max(maxx, o.maxx);
    miny = std::min(miny, o.miny);
    maxy = std::max(maxy, o.maxy);
}

// A readable geometry without any real point also gives none, because box is never set.
std::optional<Box> wkb_box(std::string_view wkb) {
    Walk w{Reader{wkb}, std::nullopt};
    if (!w.geometry(0)) return std::nullopt;
    return w.box;
}

// Where the WKB of a GeoPackage blob starts is found as the area reader finds it.
using txexport::gpkg_layout;

std::optional<Box> envelope_box(std::string_view head) {
    const auto h = gpkg_layout(head.substr(0, ENVELOPE_HEAD));
    if (!h || !h->envelope || !h->plausible) return std::nullopt;
    // Every envelope begins minx, maxx, miny, maxy.
    Reader r{head, 8};
    Box b{r.f64(h->little), r.f64(h->little), r.f64(h->little), r.f64(h->little)};
    if (r.ok && !std::isnan(b.minx) && b.minx <= b.maxx && b.miny <= b.maxy) return b;
    return std::nullopt;
}

std::optional<Box> geometry_box(std::string_view blob) {
    const auto h = gpkg_layout(blob);
    if (!h) return std::nullopt;
    if (auto b = envelope_box(blob)) return b;
    return wkb_box(blob.substr(h->start));
}

std::vector<std::vector<XY>> geometry_rings(std::string_view blob) {
    std::vector<std::vector<XY>> rings;
    const auto h = gpkg_layout(blob);
    if (!h) return rings;
    Walk w{Reader{blob.substr(h->start)}, std::nullopt, &rings};
    if (!w.geometry(0)) rings.clear();
    return rings;
}

txexport::GeometryState geometry_state(std::string_view blob) {
    using txexport::GeometryState;
    if (blob.empty() || (blob.size() >= 4 && blob[0] == 'G' && blob[1] == 'P' && (blob[3] & 0x10)))
        return GeometryState::sound;
    const auto h = gpkg_layout(blob);
    if (!h) return GeometryState::unreadable;
    Walk w{Reader{blob.substr(h->start)}, std::nullopt};
    w.measure = false;
    if (!w.geometry(0)) return GeometryState::unreadable;
    // A point whose only vertex was cut has no place left.
    if (w.repaired && w.vertices == 0) return GeometryState::unreadable;
    return w.repaired || h->moved ? GeometryState::repaired : GeometryState::sound;
}

}  // namespace meridora::market
