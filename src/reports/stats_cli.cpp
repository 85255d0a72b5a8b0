#include "reports/stats_cli.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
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

namespace {

fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path_from_text(path), ec);
    return ec ? fs::absolute(path_from_text(path)) : p;
}

// A statistics file must never take the place of the package or of a group package.
void refuse_overwrite(const std::string& target, const std::vector<std::string>& protected_paths) {
    for (const auto& p : protected_paths)
        if (resolved(target) == resolved(p))
            throw std::runtime_error("Plik statystyk nie może zastąpić pliku " + p);
}

}  // namespace

int run_stats_cli(const std::string& input_path, const StatsCliOptions& options, std::ostream& out) {
    const std::string from = options.from_month.empty() ? DEFAULT_FROM_MONTH : options.from_month;
    const std::string to = options.to_month.empty() ? current_year_month() : options.to_month;
    // A bad range fails before the long split does any work.
    filter_stats_by_month(StatsRecord{}, from, to);
    const std::string from_text = normalize_month(from), to_text = normalize_month(to);

    std::vector<std::string> kept = {input_path};
    const std::vector<std::string> targets = {options.csv_path, options.xlsx_path, options.pdf_path};
    for (const auto& t : targets)
        if (!t.empty()) refuse_overwrite(t, kept);

    SplitResult result = split_gpkg(input_path);
    std::vector<SplitOutput> outputs = result.outputs;
    for (auto& o : outputs) {
        o.stats = filter_stats_by_month(o.stats, from_text, to_text);
        kept.push_back(o.path);
    }
    for (const auto& t : targets)
        if (!t.empty()) refuse_overwrite(t, kept);

    out << "Zakres statystyk: " << from_text << " - " << to_text << "\n";
    for (const auto& o : outputs) {
        out << o.path << "\n";
        out << "  okres: " << o.stats.period_text << "\n";
        out << "  liczba transakcji: " << o.stats.transaction_count << "\n";
        out << "  suma cen: " << format_currency(o.stats.total_price) << "\n";
    }
    if (!options.csv_path.empty()) {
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
