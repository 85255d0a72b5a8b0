/*
 * Writes all transactions of a package into one workbook and prints a summary for each group.
 * ExportCommand checks the paths, then runs run_export under the terminal progress. Its option is
 * published in Shared so that other commands can exclude it, which means it must be declared
 * before them, and after --input and --download-county.
 */
#include "cli/export.hpp"

#include "cli/terminal_progress.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/output_paths.hpp"
#include "core/split.hpp"
#include "core/stats.hpp"
#include "export/geometry.hpp"
#include "export/workbook.hpp"

#include <CLI/CLI.hpp>

namespace meridora::cli {

int run_export(const std::string& input_path, const std::string& output_path, std::ostream& out,
               const ProgressFn& progress) {
    // The workbook is finished before the first summary line is printed; if the export throws, no
    // summary appears.
    txexport::ExportSummary summary = txexport::export_grouped_transactions_xlsx(input_path, output_path, {}, progress);
    // Follows GROUP_KEYS, so the groups are printed in a fixed order, not in the order of the
    // data.
    for (auto key : GROUP_KEYS) {
        const txexport::GroupSummary& g = summary[std::string(key)];
        out << group_label(key) << ": liczba transakcji " << g.count << ", suma cen "
            << format_currency(g.total_price) << "\n";
        out << date_summary_lines(g.undated, g.implausible, g.from_instant);
        // Notes with a zero count are skipped, which keeps an ordinary group to its main line.
        if (g.unreadable_geometry > 0)
            out << "  " << txexport::UNREADABLE_GEOMETRY << " (bez pola z mapy), liczba transakcji: "
                << g.unreadable_geometry << "\n";
        if (g.repaired_geometry > 0)
            out << "  " << txexport::REPAIRED_GEOMETRY << ", liczba transakcji: " << g.repaired_geometry << "\n";
        if (g.older_versions > 0) out << OLDER_VERSIONS_LINE << g.older_versions << "\n";
    }
    out << output_path << "\n";
    return 0;
}

namespace {

class ExportCommand final : public Command {
public:
    using Command::Command;

    void declare(CLI::App& app) override {
        shared_.export_option =
            app.add_option("--export-xlsx", workbook_,
                           "Zamiast podziału zapisz wszystkie transakcje pliku --input do skoroszytu .xlsx o tej "
                           "ścieżce.")
                ->type_name("PLIK.xlsx");
        // Calls on pointers set by set_up_app and the download command, so both must have run.
        shared_.export_option->needs(shared_.input_option)->excludes(shared_.county_option);
    }

    bool given() const override { return Shared::given(shared_.export_option); }

    std::string usage_error() const override {
        // The parser only sees that the options are present; an empty value such as --export-xlsx
        // "" passes it and is stopped here.
        if (given() && (shared_.input.empty() || workbook_.empty()))
            return "opcja --export-xlsx wymaga niepustych ścieżek --input i --export-xlsx";
        return {};
    }

    int run(std::ostream& out, std::ostream& err) override {
        // Compares the workbook's path with the package's before any reading starts, outside the
        // progress display.
        refuse_clashing_outputs({path_from_text(shared_.input)}, {{"--export-xlsx", path_from_text(workbook_)}});
        return with_terminal_progress(
            [&](std::ostream& held, const ProgressFn& progress) {
                return run_export(shared_.input, workbook_, held, progress);
            },
            out, err);
    }

private:
    std::string workbook_;
};

}  // namespace

std::unique_ptr<Command> export_command(Shared& shared) {
    return std::make_unique<ExportCommand>(shared);
}

}  // namespace meridora::cli
