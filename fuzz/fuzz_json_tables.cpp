// The unit tables and the precinct cache as files someone edited by hand.
#include "core/folders.hpp"
#include "core/units.hpp"
#include "places/names.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {
// Writes the same bytes over both unit tables and the precinct cache in a scratch folder of this
// process, then runs each loader on them. The folder is made once, and the resource and data paths
// are pointed at it before the first load, so that the loaders meet the fuzzed bytes.
fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("meridora-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d / "res");
        ::setenv("XDG_DATA_HOME", (d / "xdg").c_str(), 1);
        meridora::set_resource_dir(d / "res");
        return d;
    }();
    return dir;
}

void write(const fs::path& p, const std::uint8_t* data, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path dir = scratch();
    write(dir / "res" / "teryt_powiaty.json", data, size);
    write(dir / "res" / "teryt_gminy.json", data, size);
    write(dir / "xdg" / "MERIDORA RCN" / "obreby_cache.json", data, size);
    // Each table has its own try, so one refused by its loader still lets the other and the cache
    // have their turn.
    try {
        auto units = meridora::load_local_teryt_database();
        (void)meridora::find_county(units, "1465");
    } catch (const std::exception&) {
    }
    try {
        (void)meridora::load_local_gmina_database();
    } catch (const std::exception&) {
    }
    // The cache is read tolerantly: a damaged file is an empty cache, never an error.
    auto cache = meridora::places::load_obreb_cache();
    // Outside the try blocks: an exception from loading or saving the cache ends the run as a
    // finding.
    meridora::places::save_obreb_cache(cache);
    return 0;
}
