/*
 * Decodes GeoPackage geometry blobs and the WKB inside them into bounding boxes or polygon rings.
 * gpkg_header checks the header and finds where the WKB starts; geometry_box answers from the
 * envelope when it is usable and otherwise walks the coordinates, while geometry_rings has to walk
 * them. Walk recurses through nested geometries over one shared Reader, whose ok flag stays false
 * after the first short read and ends the loops. Results hold copied numbers and do not refer to
 * the blob.
 */
#include "market/points.hpp"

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
// multipolygon or in a collection) are taken, each ring's points kept.
struct Walk {
    Reader r;
    std::optional<Box> box;
    std::vector<std::vector<XY>>* rings = nullptr;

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
        // The whole run is checked up front, so a damaged count ends here instead of looping.
        // Three points with Z need 3 * 8 * 3 = 72 bytes.
        if (!r.need(std::size_t{count} * 8 * static_cast<std::size_t>(dims))) return;
        for (std::uint32_t i = 0; i < count && r.ok; ++i) {
            const double x = r.f64(little), y = r.f64(little);
            // Z and M are read and dropped, to bring the reader to the next point.
            for (int d = 2; d < dims; ++d)
                r.f64(little);
            point(x, y);
        }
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

namespace {

// The header of a GeoPackage geometry blob: where its WKB starts; none for a
// blob that is not one or an empty geometry.
struct Header {
    bool little = true;
    bool envelope = false;
    std::size_t start = 8;
};

std::optional<Header> gpkg_header(std::string_view blob) {
    if (blob.size() < 8 || blob[0] != 'G' || blob[1] != 'P') return std::nullopt;
    const auto flags = static_cast<unsigned char>(blob[3]);
    if (flags & 0x10) return std::nullopt;  // empty geometry
    const int indicator = (flags >> 1) & 7;
    static constexpr std::size_t ENVELOPE_BYTES[8] = {0, 32, 48, 48, 64, 0, 0, 0};
    // Must come before the table is used for the start, since the larger indicators have no valid
    // envelope size.
    if (indicator > 4) return std::nullopt;
    const std::size_t start = 8 + ENVELOPE_BYTES[indicator];
    if (blob.size() < start) return std::nullopt;
    // Flags of 0x03 mean little-endian with indicator 1, so the WKB starts at 8 + 32 = 40.
    return Header{(flags & 1) != 0, indicator > 0, start};
}

}  // namespace

std::optional<Box> geometry_box(std::string_view blob) {
    const auto h = gpkg_header(blob);
    if (!h) return std::nullopt;
    if (h->envelope) {
        // Every envelope begins minx, maxx, miny, maxy.
        Reader r{blob, 8};
        // Braces guarantee left-to-right evaluation, which these reads depend on; function-style
        // parentheses would not.
        Box b{r.f64(h->little), r.f64(h->little), r.f64(h->little), r.f64(h->little)};
        // Comparisons with NaN are false, so an envelope with NaN or swapped bounds is passed over
        // and the coordinates decide.
        if (r.ok && !std::isnan(b.minx) && b.minx <= b.maxx && b.miny <= b.maxy) return b;
    }
    return wkb_box(blob.substr(h->start));
}

std::vector<std::vector<XY>> geometry_rings(std::string_view blob) {
    std::vector<std::vector<XY>> rings;
    const auto h = gpkg_header(blob);
    if (!h) return rings;
    Walk w{Reader{blob.substr(h->start)}, std::nullopt, &rings};
    // A failure midway leaves rings already collected, so they are dropped and no partial outline
    // is returned.
    if (!w.geometry(0)) rings.clear();
    return rings;
}

}  // namespace meridora::market
