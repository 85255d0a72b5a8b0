// The statistics files of a Warsaw-size split: three groups with ten years
// of months each, written as the window and the command line write them.
// Google Benchmark; run through bench/stats_bench.sh.

#include "core/folders.hpp"
#include "core/split.hpp"
#include "core/stats.hpp"
#include "reports/pdf_report.hpp"
#include "reports/stats_csv.hpp"
#include "reports/stats_xlsx.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace meridora;

// Builds the input in memory from fixed formulas, with no package read and nothing random, so each
// benchmark gets the same 3 groups of 120 months.
std::vector<SplitOutput> warsaw_size_outputs() {
    const char* keys[] = {"niezabudowane", "zabudowane_bez_lokali", "lokalowe"};
    std::vector<SplitOutput> outputs;
    for (int g = 0; g < 3; ++g) {
        StatsRecord full;
        for (int year = 2015; year < 2025; ++year)
            for (int month = 1; month <= 12; ++month) {
                char text[16];
                std::snprintf(text, sizeof text, "%04d-%02d", year, month);
                // The remainder varies the counts between months but keeps them repeatable: for g
                // = 0 and 2015-01, (14105 + 13) % 250 = 118 gives 418. Counts stay within 300 to
                // 629 over the three groups.
                std::int64_t count = 300 + 40 * g + (year * 7 + month * 13) % 250;
                full.monthly_rows.push_back({text, count, static_cast<double>(count) * (412345.67 + 1000.0 * month)});
            }
        SplitOutput o;
        o.group_key = keys[g];
        o.path = "/dane/Powiat m. st. WARSZAWA 1465_transakcje_ceny_" + std::string(keys[g]) + ".gpkg";
        // The bounds are the first and last months generated above; change them together with the
        // year loop.
        o.stats = filter_stats_by_month(full, "2015-01", "2024-12");
        outputs.push_back(std::move(o));
    }
    return outputs;
}

std::string out_path(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

void BM_StatsCsv(benchmark::State& state) {
    // Built before the loop, so the timing covers the writer and not the making of its input.
    auto outputs = warsaw_size_outputs();
    for (auto _ : state) reports::write_stats_csv(out_path("meridora_stats_bench.csv"), outputs);
}

void BM_StatsXlsx(benchmark::State& state) {
    auto outputs = warsaw_size_outputs();
    for (auto _ : state) reports::write_stats_xlsx(out_path("meridora_stats_bench.xlsx"), outputs);
}

void BM_StatsPdf(benchmark::State& state) {
    auto outputs = warsaw_size_outputs();
    reports::PdfReportContext context{"Powiat m. st. WARSZAWA 1465", "2015-01", "2024-12", {}};
    for (auto _ : state) reports::write_stats_pdf(out_path("meridora_stats_bench.pdf"), outputs, context);
}

// The first report of a process also finds and loads the fonts.
void BM_StatsPdfFirstInProcess(benchmark::State& state) {
    // Fonts stay loaded within a process, so each iteration starts a new one. The measured time
    // therefore also includes the shell, process start and building the outputs.
    for (auto _ : state) {
        state.PauseTiming();
        std::string cmd = "'" + std::string(MERIDORA_STATS_BENCH_SELF) + "' --one-pdf";
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("report failed");
    }
}

}  // namespace

BENCHMARK(BM_StatsCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsXlsx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsPdf)->Unit(benchmark::kMillisecond);
// The fixed count limits the run to five child processes instead of letting the library choose.
BENCHMARK(BM_StatsPdfFirstInProcess)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    // The child's branch must come before the benchmarks are run, or each child would run them all
    // and start further children.
    if (argc == 2 && std::string(argv[1]) == "--one-pdf") {
        reports::write_stats_pdf(out_path("meridora_stats_bench_once.pdf"), warsaw_size_outputs(), {});
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
