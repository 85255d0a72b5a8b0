// Answers of the precinct-name service: whatever comes over the network.
#include "places/names.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto names = meridora::places::parse_uldk_response(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)names;
    } catch (const std::runtime_error&) {
        // An answer without the "0" status line is refused, as it should be.
    }
    return 0;
}
