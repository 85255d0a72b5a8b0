#include "export/geometry.hpp"

#include <cmath>
#include <cstring>

namespace meridora::txexport {

namespace {

const char* const CUT_SHORT =
    "Geometria budynku jest uszkodzona albo niepełna (dane kończą się przedwcześnie).";

std::uint32_t load_u32(const char* p, bool little) {
    auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return little ? (b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24) : (b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24);
}

double read_f64(const char* p, bool little) {
    unsigned char bytes[8];
    std::memcpy(bytes, p, 8);
    if (!little) {
        for (int i = 0; i < 4; ++i)
            std::swap(bytes[i], bytes[7 - i]);
    }
    // Assembled by shifts from the top byte down, so the result does not depend on the host's byte
    // order.
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | bytes[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Shoelace sum over consecutive points, read straight from the blob; `close`
// adds the edge from the last point back to the first (a ring whose closing
// vertex was dropped).
double ring_area_at(std::string_view wkb, std::size_t offset, std::uint32_t count, bool little, bool close) {
    if (count < 3) return 0.0;
    const char* p = wkb.data() + offset;
    double sum = 0;
    const double fx = read_f64(p, little), fy = read_f64(p + 8, little);
    double x0 = fx, y0 = fy;
    for (std::uint32_t i = 1; i < count; ++i) {
        p += 16;
        double x1 = read_f64(p, little), y1 = read_f64(p + 8, little);
        sum += x0 * y1 - x1 * y0;
        x0 = x1;
        y0 = y1;
    }
    if (close) sum += x0 * fy - fx * y0;
    return std::fabs(sum) / 2.0;
}

// Reads polygons without throwing: `ok` falls at the first count that runs
// past the end, unless only the very last vertex is short of whole, which is
// dropped (`repaired`) and the reading ends at the end of the blob.
struct AreaReader {
    std::string_view wkb;
    bool ok = true;
    bool repaired = false;

    bool has(std::size_t offset, std::uint64_t bytes) const {
        return offset <= wkb.size() && bytes <= wkb.size() - offset;
    }
    std::uint32_t u32(std::size_t offset, bool little) {
        if (!ok || !has(offset, 4)) {
            ok = false;
            return 0;
        }
        return load_u32(wkb.data() + offset, little);
    }

    std::pair<std::optional<double>, std::size_t> polygon(std::size_t offset) {
        if (!has(offset, 5)) {
            ok = false;
            return {std::nullopt, offset};
        }
        const bool little = wkb[offset] == 1;
        if (load_u32(wkb.data() + offset + 1, little) != 3) return {std::nullopt, offset};
        std::size_t pos = offset + 5;
        const std::uint32_t rings = u32(pos, little);
        pos += 4;
        double total = 0;
        for (std::uint32_t r = 0; r < rings && ok; ++r) {
            std::uint32_t points = u32(pos, little);
            pos += 4;
            if (!ok) break;
            bool close = false;
            if (!has(pos, std::uint64_t{points} * 16)) {
                // Only a last vertex that is not whole is dropped; anything more is lost data.
                if (points == 0 || !has(pos, std::uint64_t{points - 1} * 16)) {
                    ok = false;
                    break;
                }
                --points;
                close = true;
                repaired = true;
            }
            const double area = ring_area_at(wkb, pos, points, little, close);
            total += r == 0 ? area : -area;
            pos = close ? wkb.size() : pos + std::size_t{points} * 16;
        }
        return {total, pos};
    }
};

constexpr std::size_t ENVELOPE_BYTES[8] = {0, 32, 48, 48, 64, 0, 0, 0};

bool plausible_type(std::uint32_t type) {
    // Extended WKB flags: Z, M and an SRID after the type; nothing else above them.
    type &= ~0xE0000000u;
    if (type >= 4000) return false;
    const std::uint32_t base = type % 1000;
    return base >= 1 && base <= 17;
}

}  // namespace

bool plausible_wkb_start(std::string_view bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 5) return false;
    const auto order = static_cast<unsigned char>(bytes[offset]);
    if (order > 1) return false;
    return plausible_type(load_u32(bytes.data() + offset + 1, order == 1));
}

std::optional<GpkgLayout> gpkg_layout(std::string_view blob) {
    if (blob.size() < 8 || blob[0] != 'G' || blob[1] != 'P') return std::nullopt;
    const auto flags = static_cast<unsigned char>(blob[3]);
    if (flags & 0x10) return std::nullopt;
    GpkgLayout out;
    out.little = (flags & 1) != 0;
    const std::size_t stated = ENVELOPE_BYTES[(flags >> 1) & 7];
    out.start = 8 + stated;
    if (!plausible_wkb_start(blob, out.start)) {
        out.plausible = false;
        for (std::size_t size : {0, 32, 48, 64})
            if (size != stated && plausible_wkb_start(blob, 8 + size)) {
                out.start = 8 + size;
                out.moved = true;
                out.plausible = true;
                break;
            }
    }
    if (blob.size() <= out.start) return std::nullopt;
    out.envelope = out.start >= 8 + 32;
    return out;
}

std::optional<std::string_view> gpkg_geometry_to_wkb(std::optional<std::string_view> blob) {
    if (!blob) return std::nullopt;
    auto layout = gpkg_layout(*blob);
    if (!layout) return std::nullopt;
    return blob->substr(layout->start);
}

WkbHead _read_wkb_byte_order(std::string_view wkb, std::size_t offset) {
    if (offset > wkb.size() || wkb.size() - offset < 5) throw GeometryError(CUT_SHORT);
    bool little = wkb[offset] == 1;
    return {little, load_u32(wkb.data() + offset + 1, little)};
}

double _ring_area(const std::vector<Point>& points) {
    if (points.size() < 3) return 0.0;
    double sum = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        sum += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
    return std::fabs(sum) / 2.0;
}

std::pair<std::optional<double>, std::size_t> _parse_polygon_area(std::string_view wkb, std::size_t offset) {
    AreaReader r{wkb};
    auto result = r.polygon(offset);
    if (!r.ok) throw GeometryError(CUT_SHORT);
    return result;
}

namespace {

// `ran_out`: a count ran past the end of the blob (the one failure the strict
// reading reported as an error).
BlobArea measure(std::optional<std::string_view> blob, bool& ran_out) {
    BlobArea out;
    if (!blob || blob->empty()) return out;
    if (blob->size() >= 4 && (*blob)[0] == 'G' && (*blob)[1] == 'P' && ((*blob)[3] & 0x10)) return out;
    const auto layout = gpkg_layout(*blob);
    // Not a GeoPackage geometry, or a header without a body: a value that holds none.
    if (!layout) {
        out.state = GeometryState::unreadable;
        return out;
    }
    const std::string_view wkb = blob->substr(layout->start);
    AreaReader r{wkb};
    const bool little = wkb[0] == 1;
    const std::uint32_t type = wkb.size() >= 5 ? load_u32(wkb.data() + 1, little) : 0;
    bool no_geometry = false;
    if (wkb.size() < 5) {
        no_geometry = true;
    } else if (type == 3) {
        out.area = r.polygon(0).first;
    } else if (type == 6) {
        const std::uint32_t count = r.u32(5, little);
        std::size_t pos = 9;
        double sum = 0;
        for (std::uint32_t i = 0; i < count && r.ok; ++i) {
            auto [area, next] = r.polygon(pos);
            // A non-polygon member leaves the position where it is, so every
            // later member reads the same non-polygon: nothing more to add.
            if (!area) break;
            sum += *area;
            pos = next;
        }
        if (sum > 0) out.area = sum;
    } else if (!layout->plausible) {
        no_geometry = true;  // no geometry starts anywhere the header allows
    }
    ran_out = !r.ok;
    if (!r.ok || no_geometry) {
        out.area.reset();
        out.state = GeometryState::unreadable;
    } else if (r.repaired || layout->moved) {
        out.state = GeometryState::repaired;
    }
    return out;
}

}  // namespace

BlobArea measure_gpkg_blob(std::optional<std::string_view> blob) {
    bool ran_out = false;
    return measure(blob, ran_out);
}

std::optional<double> geometry_area_from_gpkg_blob(std::optional<std::string_view> blob) {
    bool ran_out = false;
    BlobArea a = measure(blob, ran_out);
    if (ran_out) throw GeometryError(CUT_SHORT);
    return a.area;
}

}  // namespace meridora::txexport
