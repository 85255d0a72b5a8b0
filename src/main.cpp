// Entry point of MERIDORA RCN: builds the command line, lets each command
// (src/cli) declare its options, parses, and runs the command asked for;
// when none is given, the window opens.

#include "app/background.hpp"
#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"
#include "cli/analysis.hpp"
#include "cli/batch.hpp"
#include "cli/command_line.hpp"
#include "cli/comparables.hpp"
#include "cli/download.hpp"
#include "cli/export.hpp"
#include "cli/search.hpp"
#include "cli/split.hpp"
#include "core/platform.hpp"
#include "core/safe_write.hpp"
#include "net/uldk.hpp"
#include "places/names.hpp"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// The window runs until it is closed; without a display the program says so in one line.
int open_window(const char* argv0) {
    // Started by a double-click, the program got a console of its own: the window needs none.
    if (meridora::platform::console_is_own()) meridora::platform::hide_own_console();
    std::unique_ptr<meridora::tk::Interp> tk;
    try {
        tk = std::make_unique<meridora::tk::Interp>(argv0);
    } catch (const meridora::tk::NoDisplay&) {
        std::cerr << "Nie można otworzyć okna programu: brak ekranu (ustaw DISPLAY albo użyj --input PLIK.gpkg).\n";
        return 1;
    }
    meridora::app::keep_freed_memory_for_reuse();
    {
        meridora::app::MeridoraApp app(*tk);
        tk->main_loop();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    namespace cli = meridora::cli;
    meridora::platform::prepare_console();
    CLI::App app;
    cli::Shared shared;
    cli::set_up_app(app, shared);

    const auto download = cli::download_command(shared);
    const auto batch = cli::batch_command(shared);
    const auto export_workbook = cli::export_command(shared);
    const auto split = cli::split_command(shared);
    const auto analysis = cli::analysis_command(shared);
    const auto comparables = cli::comparables_command(shared);
    const auto search = cli::search_command(shared);
    // The help lists the options in this order.
    for (cli::Command* command : {download.get(), batch.get(), export_workbook.get(), split.get(), analysis.get(),
                                  comparables.get(), search.get()})
        command->declare(app);
    // Checked and run in this order: the first one given runs; the split, which
    // --input alone asks for, comes last.
    const std::vector<cli::Command*> commands = {download.get(), search.get(),      batch.get(), export_workbook.get(),
                                                 analysis.get(), comparables.get(), split.get()};
    if (const auto status = cli::parse(app, argc, argv, commands)) return *status;

    // Ctrl-C or a kill must not leave our hidden temporary files behind.
    meridora::install_temporary_cleanup();
    // Precinct names come from the ULDK service over HTTPS (offline: fallback names).
    meridora::places::set_http_get(&meridora::net::uldk_http_get);

    try {
        for (cli::Command* command : commands)
            if (command->given()) return command->run(std::cout, std::cerr);
        return open_window(argv[0]);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << "\n";
        return 1;
    }
}
