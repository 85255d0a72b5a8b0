// Geometry blobs straight from a package: any bytes, never a read past the end,
// in the area reader and in the point reader alike.
#include "export/geometry.hpp"
#include "market/points.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view blob(reinterpret_cast<const char*>(data), size);
    try {
        (void)meridora::txexport::geometry_area_from_gpkg_blob(blob);
    } catch (const std::runtime_error&) {
        // A corrupt outline is reported, which is the expected answer.
    }
    (void)meridora::txexport::measure_gpkg_blob(blob);  // never throws
    (void)meridora::market::geometry_state(blob);
    (void)meridora::market::geometry_box(blob);
    (void)meridora::market::envelope_box(blob.substr(0, meridora::market::ENVELOPE_HEAD));
    (void)meridora::market::geometry_rings(blob);
    return 0;
}
