// The comparables query on a large package after it is open: the R*Tree
// search around a subject with the exact points of its transactions, and the
// join with the analysis set. Prints the opening times, then medians and
// worst cases over many subjects taken at transactions of the package. The
// points index kept beside the package is removed and made again.
//   comparables_bench PACKAGE.gpkg [GROUP] [RADIUS] [QUERIES]

#include "core/folders.hpp"
#include "core/sqlite.hpp"
#include "market/comparables.hpp"
#include "market/points_index.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace meridora;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void report(const char* label, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %-34s median %8.2f ms   worst %8.2f ms   (%zu runs)\n", label, ms[ms.size() / 2], ms.back(),
                ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "comparables_bench PACKAGE.gpkg [GROUP] [RADIUS] [QUERIES]\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string group = argc > 2 ? argv[2] : "lokalowe";
    const double radius = argc > 3 ? std::atof(argv[3]) : 1000;
    const int queries = argc > 4 ? std::atoi(argv[4]) : 200;

    // Subjects: the boxes' centres of premises rows spread over the package.
    std::vector<market::XY> subjects;
    {
        sql::Db db(path, sql::Db::Mode::ReadOnly);
        auto count = db.prepare("SELECT max(id) FROM rtree_transakcje_lokale_geometry");
        count.step();
        const std::int64_t n = count.column_int64(0);
        auto st = db.prepare("SELECT (minx + maxx) / 2, (miny + maxy) / 2 FROM rtree_transakcje_lokale_geometry WHERE id = ?");
        for (std::int64_t i = 0; static_cast<int>(subjects.size()) < queries && i < 10 * queries; ++i) {
            st.reset();
            st.bind(1, 1 + (i * 7919 + 13) % n);
            if (st.step()) subjects.push_back({st.column_double(0), st.column_double(1)});
        }
    }

    // Opened twice: from the package's rows (the index made and kept), then from the index.
    std::filesystem::remove(market::index_beside(path));
    auto t = Clock::now();
    { market::TransactionPoints cold(path); }
    std::printf("  %-34s %8.0f ms\n", "open: rows and R*Tree read, kept", ms_since(t));
    t = Clock::now();
    market::TransactionPoints points(path);
    std::printf("  %-34s %8.0f ms\n", "open: from the points index", ms_since(t));

    market::AnalysisRequest request;
    request.input_path = path;
    request.group = group;
    request.from_month = "2000-01";
    request.place_names = true;
    t = Clock::now();
    const market::AnalysisResult county = market::run_analysis(request);
    std::printf("  %-34s %8.0f ms (%lld transactions)\n", "open: analysis of the group", ms_since(t),
                static_cast<long long>(county.count));

    t = Clock::now();
    const market::ComparablesFinder finder(county, points);
    std::printf("  %-34s %8.0f ms\n", "open: the analysis set indexed", ms_since(t));

    std::vector<double> within_ms, full_ms;
    std::size_t found = 0, hits = 0;
    for (const auto& s : subjects) {
        t = Clock::now();
        auto h = points.within(s, radius);
        within_ms.push_back(ms_since(t));
        hits += h.size();
        t = Clock::now();
        auto r = finder.find({s, ""}, radius);
        full_ms.push_back(ms_since(t));
        found += r.comparables.size();
    }
    std::printf("  radius %.0f m, %zu subjects: on average %.0f transactions in the radius, %.0f of them comparables\n",
                radius, subjects.size(), double(hits) / subjects.size(), double(found) / subjects.size());
    report("R*Tree query, exact points", within_ms);
    report("the comparables (with the join, addresses)", full_ms);
    return 0;
}
