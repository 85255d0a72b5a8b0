// Answers of the precinct-name service: whatever comes over the network.
#include "places/names.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto names = meridora::places::parse_uldk_response(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [id, name] : names)
        if (id.empty() && name.empty()) __builtin_trap();
    return 0;
}
