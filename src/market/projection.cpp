#include "market/projection.hpp"

#include <proj.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace meridora::market {

namespace {

struct ContextDeleter {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct PjDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using Pj = std::unique_ptr<PJ, PjDeleter>;

std::string proj_failure(PJ_CONTEXT* ctx) {
    const int err = proj_context_errno(ctx);
    return "Błąd biblioteki PROJ przy przeliczaniu współrzędnych: " +
           std::string(err ? proj_context_errno_string(ctx, err) : "nieznany błąd") + ".";
}

// WGS84 → EPSG:2180 with the axes in longitude, latitude and easting, northing
// order on both sides, whatever the authorities' own axis orders are.
// A context per call: PROJ's objects are not shared between threads.
PJ_COORD transform(double a, double b, PJ_DIRECTION direction) {
    Context ctx(proj_context_create());
    Pj raw(proj_create_crs_to_crs(ctx.get(), "EPSG:4326", "EPSG:2180", nullptr));
    if (!raw) throw std::runtime_error(proj_failure(ctx.get()));
    Pj pj(proj_normalize_for_visualization(ctx.get(), raw.get()));
    if (!pj) throw std::runtime_error(proj_failure(ctx.get()));
    PJ_COORD out = proj_trans(pj.get(), direction, proj_coord(a, b, 0, 0));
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
        Context ctx(proj_context_create());
        Pj crs(proj_create(ctx.get(), "EPSG:2180"));
        double w = 14.14, s = 49.0, e = 24.15, n = 55.93;
        if (crs) proj_get_area_of_use(ctx.get(), crs.get(), &w, &s, &e, &n, nullptr);
        return decltype(area){w, s, e, n};
    }();
    return p.lat >= area.south && p.lat <= area.north && p.lon >= area.west && p.lon <= area.east;
}

}  // namespace meridora::market
