/*
 * Builds geometry blobs by appending bytes to a string: a chainable builder writes the WKB part,
 * and free functions put the GeoPackage header in front. The byte order picked at construction
 * rules the builder's numbers, while the header is little-endian regardless.
 */
#pragma once
// GeoPackage geometry blobs written byte by byte for tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace meridora::txexport::test {

using Ring = std::vector<std::pair<double, double>>;

class Wkb {
public:
    explicit Wkb(bool little = true) : little_(little) {}
    Wkb& order() {
        bytes_ += static_cast<char>(little_ ? 1 : 0);
        return *this;
    }
    Wkb& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // Big-endian sends the top byte first: the shift is 24 for i = 0 and 0 for i = 3.
            int shift = little_ ? 8 * i : 8 * (3 - i);
            bytes_ += static_cast<char>((v >> shift) & 0xFF);
        }
        return *this;
    }
    Wkb& f64(double d) {
        std::uint64_t b;
        std::memcpy(&b, &d, 8);
        for (int i = 0; i < 8; ++i) {
            int shift = little_ ? 8 * i : 8 * (7 - i);
            bytes_ += static_cast<char>((b >> shift) & 0xFF);
        }
        return *this;
    }
    Wkb& polygon(const std::vector<Ring>& rings, std::uint32_t type = 3) {
        order().u32(type).u32(static_cast<std::uint32_t>(rings.size()));
        for (const auto& r : rings) {
            u32(static_cast<std::uint32_t>(r.size()));
            for (auto [x, y] : r)
                f64(x).f64(y);
        }
        return *this;
    }
    Wkb& raw(const std::string& s) {
        bytes_ += s;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    bool little_;
    std::string bytes_;
};

// GeoPackage header: "GP", version 0, flags with the envelope indicator, SRID 2180, envelope bytes.
inline std::string gpkg_header(int envelope_indicator, bool empty = false) {
    // Indexed by the envelope indicator, which must therefore lie in 0 to 7.
    static const int sizes[8] = {0, 32, 48, 48, 64, 0, 0, 0};
    std::string h = "GP";
    h += '\0';
    // Bit 0 marks little-endian, the indicator sits above it: indicator 1 on a non-empty geometry
    // gives 0x03.
    h += static_cast<char>((envelope_indicator << 1) | (empty ? 0x10 : 0) | 1);
    // 2180 is 0x0884; the explicit length keeps the zero bytes.
    h += std::string("\x84\x08\x00\x00", 4);
    h += std::string(static_cast<size_t>(sizes[envelope_indicator]), '\x7f');
    return h;
}

inline std::string gpkg(const std::string& wkb, int envelope_indicator = 1) {
    return gpkg_header(envelope_indicator) + wkb;
}

inline Ring square(double x0, double y0, double side) {
    // The first corner is repeated to close the ring, so a square has five points.
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}};
}

}  // namespace meridora::txexport::test
