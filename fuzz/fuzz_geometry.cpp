// Geometry blobs straight from a package: any bytes, never a read past the end.
#include "export/geometry.hpp"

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
    return 0;
}
