// Entry point: the command line of MERIDORA RCN, or the window without --input.

#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"
#include "core/split.hpp"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace {

void polish_labels(CLI::App& app) {
    auto fmt = app.get_formatter();
    fmt->label("Usage", "Użycie");
    fmt->label("OPTIONS", "OPCJE");
    fmt->label("Options", "Opcje");
    fmt->label("TEXT", "TEKST");
    fmt->label("REQUIRED", "WYMAGANE");
    fmt->label("Needs", "Wymaga");
    fmt->label("Excludes", "Wyklucza");
    app.set_help_flag("-h,--help", "Pokaż tę pomoc i zakończ.");
}

// The window runs until it is closed; without a display the program says so in one line.
int open_window(const char* argv0) {
    std::unique_ptr<meridora::tk::Interp> tk;
    try {
        tk = std::make_unique<meridora::tk::Interp>(argv0);
    } catch (const meridora::tk::NoDisplay&) {
        std::cerr << "Nie można otworzyć okna programu: brak ekranu (ustaw DISPLAY albo użyj --input PLIK.gpkg).\n";
        return 1;
    }
    {
        meridora::app::MeridoraApp app(*tk);
        tk->main_loop();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"MERIDORA - podział pliku GPKG na 3 pliki transakcyjne."};
    app.name("meridora");
    polish_labels(app);

    std::string input;
    app.add_option("--input", input, "Ścieżka do pliku .gpkg do podziału.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "Użycie: meridora [-h] [--input PLIK.gpkg]\n";
        std::cerr << "meridora: błąd: " << e.what() << "\n";
        return 2;
    }

    try {
        if (!input.empty()) return meridora::run_cli(input, std::cout);
        return open_window(argv[0]);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << "\n";
        return 1;
    }
}
