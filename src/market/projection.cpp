#include "market/projection.hpp"

#include "core/shared_library.hpp"

#if defined(_WIN32)
#include "core/folders.hpp"
#include "core/platform.hpp"

#include <filesystem>
#endif

#include <proj.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace meridora::market {

namespace {

// PROJ's functions, from the library opened on the first transformation.
struct ProjApi {
    SharedLibrary lib{MERIDORA_PROJ_LIBRARY, "PROJ"};
#define MERIDORA_PROJ_FN(name) decltype(&::proj_##name) name = lib.function<decltype(&::proj_##name)>("proj_" #name)
    MERIDORA_PROJ_FN(context_create);
    MERIDORA_PROJ_FN(context_destroy);
    MERIDORA_PROJ_FN(context_errno);
    MERIDORA_PROJ_FN(context_errno_string);
    MERIDORA_PROJ_FN(create);
    MERIDORA_PROJ_FN(create_crs_to_crs);
    MERIDORA_PROJ_FN(normalize_for_visualization);
    MERIDORA_PROJ_FN(trans);
    MERIDORA_PROJ_FN(get_area_of_use);
    MERIDORA_PROJ_FN(destroy);
#if defined(_WIN32)
    MERIDORA_PROJ_FN(context_set_search_paths);
#endif
#undef MERIDORA_PROJ_FN
};

// Thread-safe once; a failed open is tried again on the next call.
const ProjApi& proj() {
    static const ProjApi api;
    return api;
}

struct ContextDeleter {
    void operator()(PJ_CONTEXT* c) const { proj().context_destroy(c); }
};
struct PjDeleter {
    void operator()(PJ* p) const { proj().destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using Pj = std::unique_ptr<PJ, PjDeleter>;

std::string proj_failure(PJ_CONTEXT* ctx) {
    const int err = proj().context_errno(ctx);
    return "Błąd biblioteki PROJ przy przeliczaniu współrzędnych: " +
           std::string(err ? proj().context_errno_string(ctx, err) : "nieznany błąd") + ".";
}

// WGS84 → EPSG:2180 with the axes in longitude, latitude and easting, northing
// order on both sides, whatever the authorities' own axis orders are.
// A context per call: PROJ's objects are not shared between threads.
PJ_COORD transform(double a, double b, PJ_DIRECTION direction) {
    const ProjApi& api = proj();
    Context ctx(api.context_create());
#if defined(_WIN32)
    // The Windows zip carries proj.db in proj/ beside the program, where PROJ does not look by itself.
    static const std::string zip_data = [] {
        const std::filesystem::path dir = platform::executable_dir() / "proj";
        std::error_code ec;
        return std::filesystem::is_regular_file(dir / "proj.db", ec) ? path_text(dir) : std::string();
    }();
    if (!zip_data.empty()) {
        const char* paths[] = {zip_data.c_str()};
        api.context_set_search_paths(ctx.get(), 1, paths);
    }
#endif
    Pj raw(api.create_crs_to_crs(ctx.get(), "EPSG:4326", "EPSG:2180", nullptr));
    if (!raw) throw std::runtime_error(proj_failure(ctx.get()));
    Pj pj(api.normalize_for_visualization(ctx.get(), raw.get()));
    if (!pj) throw std::runtime_error(proj_failure(ctx.get()));
    PJ_COORD in{};
    in.v[0] = a;
    in.v[1] = b;
    PJ_COORD out = api.trans(pj.get(), direction, in);
    if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) throw std::runtime_error(proj_failure(ctx.get()));
    return out;
}

}  // namespace

XY wgs84_to_cs92(LatLon p) {
    const PJ_COORD c = transform(p.lon, p.lat, PJ_FWD);
    return {c.xy.x, c.xy.y};
}

LatLon cs92_to_wgs84(XY p) {
    const PJ_COORD c = transform(p.x, p.y, PJ_INV);
    return {c.lp.phi, c.lp.lam};
}

bool in_poland(LatLon p) {
    // EPSG:2180's area of use as the EPSG registry gives it.
    static const struct {
        double west, south, east, north;
    } area = [] {
        double w = 14.14, s = 49.0, e = 24.15, n = 55.93;
        try {
            const ProjApi& api = proj();
            Context ctx(api.context_create());
            Pj crs(api.create(ctx.get(), "EPSG:2180"));
            if (crs) api.get_area_of_use(ctx.get(), crs.get(), &w, &s, &e, &n, nullptr);
        } catch (const std::runtime_error&) {
            // Without PROJ the registry's own figures above stand.
        }
        return decltype(area){w, s, e, n};
    }();
    return p.lat >= area.south && p.lat <= area.north && p.lon >= area.west && p.lon <= area.east;
}

}  // namespace meridora::market
