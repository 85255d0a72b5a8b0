#include "cli/export.hpp"

#include "cli/terminal_progress.hpp"
#include "core/folders.hpp"
#include "core/output_paths.hpp"
#include "export/workbook.hpp"

#include <CLI/CLI.hpp>

namespace meridora::cli {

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
        shared_.export_option->needs(shared_.input_option)->excludes(shared_.county_option);
    }

    bool given() const override { return Shared::given(shared_.export_option); }

    std::string usage_error() const override {
        if (given() && (shared_.input.empty() || workbook_.empty()))
            return "opcja --export-xlsx wymaga niepustych ścieżek --input i --export-xlsx";
        return {};
    }

    int run(std::ostream& out, std::ostream& err) override {
        refuse_clashing_outputs({path_from_text(shared_.input)}, {{"--export-xlsx", path_from_text(workbook_)}});
        return with_terminal_progress(
            [&](std::ostream& held, const ProgressFn& progress) {
                return txexport::run_export_cli(shared_.input, workbook_, held, progress);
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
