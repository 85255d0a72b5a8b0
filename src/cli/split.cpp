/*
 * Splits a package from the command line and prints a summary per group package, optionally
 * writing the statistics to CSV, XLSX or PDF. SplitCommand declares the options, refuses bad
 * combinations in usage_error, and its run picks one of two routes. A plain split goes through
 * run_split behind the terminal progress line. A split with statistics files goes through
 * run_stats_cli, which checks the months and the output paths before the long split starts. Both
 * routes end in the same summary lines, and errors leave as exceptions.
 */
#include "cli/split.hpp"

#include "cli/outputs.hpp"
#include "cli/terminal_progress.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/output_paths.hpp"
#include "core/split.hpp"
#include "core/stats.hpp"
#include "reports/pdf_report.hpp"
#include "reports/stats_csv.hpp"
#include "reports/stats_xlsx.hpp"

#include <CLI/CLI.hpp>

#include <vector>

namespace meridora::cli {

namespace {

// A group package's lines of the printed summary: its path, then its period,
// count, price sum and date notes on lines of their own.
std::string output_summary_lines(const SplitOutput& o) {
    // The date notes come last with no line end added here, so date_summary_lines has to bring its
    // own.
    return o.path + "\n" + "  okres: " + o.stats.period_text + "\n" + "  liczba transakcji: " +
           std::to_string(o.stats.transaction_count) + "\n" + "  suma cen: " + format_currency(o.stats.total_price) +
           "\n" + date_summary_lines(o.stats.undated_count, o.stats.implausible_count, o.stats.from_instant_count);
}

}  // namespace

// Nothing is printed until split_gpkg has returned, so a split that throws leaves `out` untouched.
int run_split(const std::string& input_path, std::ostream& out, const ProgressFn& progress) {
    SplitResult result = split_gpkg(input_path, progress);
    for (const auto& o : result.outputs)
        out << output_summary_lines(o);
    out << "  kontrola transakcji: " << result.audit_rows.size() << "\n";
    if (result.older_versions > 0) out << OLDER_VERSIONS_LINE << result.older_versions << "\n";
    out.flush();
    return 0;
}

int run_stats_cli(const std::string& input_path, const StatsCliOptions& options, std::ostream& out) {
    // Empty months take their defaults before the check, so a lone --from later than the current
    // month is tested against the real end of the range.
    const std::string from = options.from_month.empty() ? DEFAULT_FROM_MONTH : options.from_month;
    const std::string to = options.to_month.empty() ? current_year_month() : options.to_month;
    // A bad range fails before the long split does any work.
    filter_stats_by_month(StatsRecord{}, from, to);
    const std::string from_text = normalize_month(from), to_text = normalize_month(to);

    // Declared before the split because the writers below capture it by reference: the list of
    // files is needed for the clash check, while the figures exist only later. The writers may run
    // only once `outputs` is filled and narrowed.
    std::vector<SplitOutput> outputs;
    const std::vector<AskedFile> files = {
        {"--stats-csv", options.csv_path, [&](const std::string& path) { reports::write_stats_csv(path, outputs); }},
        {"--stats-xlsx", options.xlsx_path, [&](const std::string& path) { reports::write_stats_xlsx(path, outputs); }},
        {"--stats-pdf", options.pdf_path,
         [&](const std::string& path) {
             reports::PdfReportContext context;
             context.source_name = derive_county_prefix(input_path);
             context.from_month = from_text;
             context.to_month = to_text;
             reports::write_stats_pdf(path, outputs, context);
         }},
    };
    // Every file this run writes, the group packages too, is told apart before the split.
    std::vector<NamedOutput> written = group_packages(input_path);
    for (auto& o : asked_outputs(files))
        written.push_back(std::move(o));
    // The input is passed along with the outputs, so a statistics path naming the source package
    // is part of the comparison.
    refuse_clashing_outputs({path_from_text(input_path)}, written);

    outputs = split_gpkg(input_path).outputs;
    // Narrowed in place before anything is printed or written, so the summary and the files show
    // the same figures.
    for (auto& o : outputs)
        o.stats = filter_stats_by_month(o.stats, from_text, to_text);

    out << "Zakres statystyk: " << from_text << " - " << to_text << "\n";
    for (const auto& o : outputs)
        out << output_summary_lines(o);
    write_asked_files(files, out);
    out.flush();
    return 0;
}

namespace {

class SplitCommand final : public Command {
public:
    using Command::Command;

    // The input and export options must already be in `shared_` here, since the statistics options
    // are tied to them by pointer.
    void declare(CLI::App& app) override {
        shared_.stats_options = {
            app.add_option("--stats-csv", stats_.csv_path, "Po podziale zapisz statystyki do pliku CSV o tej ścieżce.")
                ->type_name("PLIK.csv"),
            app.add_option("--stats-xlsx", stats_.xlsx_path,
                           "Po podziale zapisz statystyki do skoroszytu .xlsx o tej ścieżce.")
                ->type_name("PLIK.xlsx"),
            app.add_option("--stats-pdf", stats_.pdf_path, "Po podziale zapisz raport statystyk PDF o tej ścieżce.")
                ->type_name("PLIK.pdf")};
        shared_.from_option =
            app.add_option("--from", shared_.from_month,
                           "Pierwszy miesiąc statystyk albo analizy (domyślnie 2020-01).")
                ->type_name("RRRR-MM");
        shared_.to_option =
            app.add_option("--to", shared_.to_month,
                           "Ostatni miesiąc statystyk albo analizy (domyślnie bieżący miesiąc).")
                ->type_name("RRRR-MM");
        for (auto* o : shared_.stats_options)
            o->needs(shared_.input_option)->excludes(shared_.export_option);
    }

    // True for a statistics option even without an input, so that usage_error gets to explain what
    // is missing.
    bool given() const override { return stats_given() || !shared_.input.empty(); }

    // Returns the first complaint found, or an empty text when the options fit together.
    std::string usage_error() const override {
        const bool batch = Shared::given(shared_.batch_option);
        for (const auto* o : {shared_.from_option, shared_.to_option})
            if (Shared::given(o) && !Shared::given(shared_.input_option) && !batch)
                return "opcja " + o->get_name() + " wymaga opcji --input albo --batch";
        // An empty path means "not written" in StatsCliOptions, so `--stats-csv ""` would
        // otherwise split and silently leave the file out.
        for (const auto* o : shared_.stats_options)
            if (Shared::given(o) && o->as<std::string>().empty())
                return "opcja " + o->get_name() + " wymaga niepustej ścieżki";
        // The parser's `needs` only asks that --input was given; `--input ""` passes it and is
        // caught here.
        if (stats_given() && shared_.input.empty())
            return "opcje --stats-csv, --stats-xlsx i --stats-pdf wymagają niepustej ścieżki --input";
        // Months need a reader: `--input a.gpkg --from 2021-01` passes the first check but is
        // refused here, because a plain split has no month range.
        if ((Shared::given(shared_.from_option) || Shared::given(shared_.to_option)) && !stats_given() &&
            !Shared::given(shared_.analysis_option) && !Shared::given(shared_.comparables_option) && !batch)
            return "opcje --from i --to wymagają --stats-csv, --stats-xlsx, --stats-pdf, --analysis, --comparables "
                   "albo --batch";
        return {};
    }

    int run(std::ostream& out, std::ostream& err) override {
        if (stats_given()) {
            // The months are parsed into `shared_`, so they are joined with this command's own
            // paths in a copy.
            StatsCliOptions options = stats_;
            options.from_month = shared_.from_month;
            options.to_month = shared_.to_month;
            return run_stats_cli(shared_.input, options, out);
        }
        return with_terminal_progress(
            [&](std::ostream& held, const ProgressFn& progress) { return run_split(shared_.input, held, progress); },
            out, err);
    }

private:
    StatsCliOptions stats_;

    // Asks whether an option was given, not whether its path is filled, so an empty path still
    // counts and reaches usage_error.
    bool stats_given() const {
        for (const auto* o : shared_.stats_options)
            if (Shared::given(o)) return true;
        return false;
    }
};

}  // namespace

std::unique_ptr<Command> split_command(Shared& shared) {
    return std::make_unique<SplitCommand>(shared);
}

}  // namespace meridora::cli
