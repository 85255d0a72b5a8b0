/*
 * Runs the statistics export from start to end: settles the month range, refuses clashing file
 * names, splits the package, narrows the figures, prints them and writes the files asked for. The
 * order matters, since the checks that can fail cheaply stand before the split. The narrowed copy
 * of the outputs feeds the printed figures and the three writers, so they agree with each other.
 */
#include "reports/stats_cli.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/output_paths.hpp"
#include "core/split.hpp"
#include "core/stats.hpp"
#include "reports/pdf_report.hpp"
#include "reports/stats_csv.hpp"
#include "reports/stats_xlsx.hpp"

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace meridora::reports {

int run_stats_cli(const std::string& input_path, const StatsCliOptions& options, std::ostream& out) {
    const std::string from = options.from_month.empty() ? DEFAULT_FROM_MONTH : options.from_month;
    const std::string to = options.to_month.empty() ? current_year_month() : options.to_month;
    // A bad range fails before the long split does any work.
    filter_stats_by_month(StatsRecord{}, from, to);
    // The check above has already thrown for a bad range. These normalized texts serve the filter,
    // the printed range and the PDF alike.
    const std::string from_text = normalize_month(from), to_text = normalize_month(to);

    // Every file this run writes, the group packages too, is told apart before the split.
    std::vector<NamedOutput> written;
    const auto groups = split_output_paths(input_path);
    // Pairs path g with key g, so split_output_paths must return its paths in the order of
    // GROUP_KEYS.
    for (size_t g = 0; g < groups.size(); ++g)
        written.push_back({"plik grupy " + std::string(group_label(GROUP_KEYS[g])), path_from_text(groups[g])});
    // Pointers to the options keep the list from copying the strings; an option left empty adds no
    // output.
    for (const auto& [label, path] : {std::pair{"--stats-csv", &options.csv_path},
                                      std::pair{"--stats-xlsx", &options.xlsx_path},
                                      std::pair{"--stats-pdf", &options.pdf_path}})
        if (!path->empty()) written.push_back({label, path_from_text(*path)});
    refuse_clashing_outputs({path_from_text(input_path)}, written);

    SplitResult result = split_gpkg(input_path);
    std::vector<SplitOutput> outputs = result.outputs;
    // Replaces the statistics in the copy; the paths stay as the split returned them.
    for (auto& o : outputs)
        o.stats = filter_stats_by_month(o.stats, from_text, to_text);

    out << "Zakres statystyk: " << from_text << " - " << to_text << "\n";
    for (size_t g = 0; g < outputs.size(); ++g) {
        const auto& o = outputs[g];
        out << o.path << "\n";
        out << "  okres: " << o.stats.period_text << "\n";
        out << "  liczba transakcji: " << o.stats.transaction_count << "\n";
        out << "  suma cen: " << format_currency(o.stats.total_price) << "\n";
        out << date_summary_lines(o.stats.undated_count, o.stats.implausible_count,
                                  o.stats.from_instant_count);
    }
    if (!options.csv_path.empty()) {
        // The message follows the write, so a file whose writing throws is not announced, while
        // files written before it remain.
        write_stats_csv(options.csv_path, outputs);
        out << "Zapisano plik: " << options.csv_path << "\n";
    }
    if (!options.xlsx_path.empty()) {
        write_stats_xlsx(options.xlsx_path, outputs);
        out << "Zapisano plik: " << options.xlsx_path << "\n";
    }
    if (!options.pdf_path.empty()) {
        PdfReportContext context;
        context.source_name = derive_county_prefix(input_path);
        context.from_month = from_text;
        context.to_month = to_text;
        write_stats_pdf(options.pdf_path, outputs, context);
        out << "Zapisano plik: " << options.pdf_path << "\n";
    }
    out.flush();
    return 0;
}

}  // namespace meridora::reports
