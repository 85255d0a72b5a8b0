/*
 * Computes the planar area of a GeoPackage geometry blob straight from its bytes. The GeoPackage
 * header is stripped first, then the WKB is walked by a running offset that each parsed polygon
 * hands on to the next. Lengths are checked before the bytes behind them are read, so truncated
 * WKB throws GeometryError, while a blob of another kind gives an empty result.
 */
#include "export/geometry.hpp"

#include <cmath>
#include <cstring>

namespace meridora::txexport {

namespace {

const char* const CUT_SHORT =
    "Geometria budynku jest uszkodzona albo niepełna (dane kończą się przedwcześnie).";

void need(std::string_view wkb, std::size_t offset, std::uint64_t bytes) {
    // Once the offset is known to lie inside, the subtraction cannot wrap, as offset + bytes
    // could.
    if (offset > wkb.size() || bytes > wkb.size() - offset) throw GeometryError(CUT_SHORT);
}

std::uint32_t read_u32(std::string_view wkb, std::size_t offset, bool little) {
    need(wkb, offset, 4);
    auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(wkb[offset + i])); };
    return little ? (b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24)
                  : (b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24);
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

// Shoelace sum over consecutive points, read straight from the blob.
double ring_area_at(std::string_view wkb, std::size_t offset, std::uint32_t count, bool little) {
    // The caller has already checked count * 16 bytes. No edge is added from the last point to the
    // first, so the ring must repeat its first point: (0,0) (2,0) (2,2) (0,2) (0,0) sums to 8,
    // area 4.
    if (count < 3) return 0.0;
    const char* p = wkb.data() + offset;
    double sum = 0;
    double x0 = read_f64(p, little), y0 = read_f64(p + 8, little);
    for (std::uint32_t i = 1; i < count; ++i) {
        p += 16;
        double x1 = read_f64(p, little), y1 = read_f64(p + 8, little);
        sum += x0 * y1 - x1 * y0;
        x0 = x1;
        y0 = y1;
    }
    return std::fabs(sum) / 2.0;
}

}  // namespace

std::optional<std::string_view> gpkg_geometry_to_wkb(std::optional<std::string_view> blob) {
    if (!blob || blob->size() < 8 || (*blob)[0] != 'G' || (*blob)[1] != 'P') return std::nullopt;
    auto flags = static_cast<unsigned char>((*blob)[3]);
    // This flag marks an empty geometry, which has no area to measure.
    if (flags & 0x10) return std::nullopt;
    static constexpr std::size_t ENVELOPE[8] = {0, 32, 48, 48, 64, 0, 0, 0};
    // Eight fixed bytes, then an envelope sized by flag bits 1 to 3: flags 0x03 give code 1, 32
    // bytes, so the WKB starts at 40.
    std::size_t start = 8 + ENVELOPE[(flags >> 1) & 7];
    if (blob->size() <= start) return std::nullopt;
    return blob->substr(start);
}

WkbHead _read_wkb_byte_order(std::string_view wkb, std::size_t offset) {
    need(wkb, offset, 5);
    bool little = wkb[offset] == 1;
    return {little, read_u32(wkb, offset + 1, little)};
}

double _ring_area(const std::vector<Point>& points) {
    if (points.size() < 3) return 0.0;
    double sum = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        sum += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
    return std::fabs(sum) / 2.0;
}

std::pair<std::optional<double>, std::size_t> _parse_polygon_area(std::string_view wkb, std::size_t offset) {
    WkbHead head = _read_wkb_byte_order(wkb, offset);
    if (head.type != 3) return {std::nullopt, offset};
    std::size_t pos = offset + 5;
    std::uint32_t rings = read_u32(wkb, pos, head.little_endian);
    pos += 4;
    double total = 0;
    for (std::uint32_t r = 0; r < rings; ++r) {
        std::uint32_t points = read_u32(wkb, pos, head.little_endian);
        pos += 4;
        // Widened to 64 bits before multiplying, so a huge count cannot wrap and slip past the
        // check.
        need(wkb, pos, std::uint64_t{points} * 16);
        double area = ring_area_at(wkb, pos, points, head.little_endian);
        // The first ring is the outline and later ones are holes: 100 with a hole of 20 gives 80.
        total += r == 0 ? area : -area;
        pos += std::size_t{points} * 16;
    }
    return {total, pos};
}

std::optional<double> geometry_area_from_gpkg_blob(std::optional<std::string_view> blob) {
    auto wkb = gpkg_geometry_to_wkb(blob);
    if (!wkb || wkb->size() < 5) return std::nullopt;
    WkbHead head = _read_wkb_byte_order(*wkb, 0);
    if (head.type == 3) return _parse_polygon_area(*wkb, 0).first;
    if (head.type != 6) return std::nullopt;
    std::uint32_t count = read_u32(*wkb, 5, head.little_endian);
    // Byte order, type and count take 1 + 4 + 4 bytes; each member then carries its own byte order
    // and type.
    std::size_t pos = 9;
    double sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto [area, next] = _parse_polygon_area(*wkb, pos);
        // A non-polygon member leaves the position where it is, so every
        // later member reads the same non-polygon: nothing more to add.
        if (!area) break;
        sum += *area;
        pos = next;
    }
    if (sum > 0) return sum;
    return std::nullopt;
}

}  // namespace meridora::txexport
