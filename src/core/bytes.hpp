#pragma once
// Numbers stored in files most significant byte first (SQLite's own pages and
// headers, its R*Tree nodes).

#include <cstdint>

namespace meridora {

// The `bytes` bytes at `p` (at most 8) as one unsigned number.
inline std::uint64_t big_endian(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace meridora
