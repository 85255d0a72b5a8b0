// Entry point: the command line of MERIDORA RCN, or the window without --input.

#include "core/split.hpp"
#include "export/workbook.hpp"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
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

int open_window() {
    std::cerr << "Okno programu nie jest dostępne w tej wersji; użyj opcji --input PLIK.gpkg.\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"MERIDORA - podział pliku GPKG na 3 pliki transakcyjne."};
    app.name("meridora");
    polish_labels(app);

    std::string input;
    app.add_option("--input", input, "Ścieżka do pliku .gpkg do podziału.");
    std::string export_xlsx;
    app.add_option("--export-xlsx", export_xlsx,
                   "Zamiast podziału zapisz wszystkie transakcje pliku --input do skoroszytu .xlsx "
                   "o tej ścieżce.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "Użycie: meridora [-h] [--input PLIK.gpkg] [--export-xlsx PLIK.xlsx]\n";
        std::cerr << "meridora: błąd: " << e.what() << "\n";
        return 2;
    }

    if (app.count("--export-xlsx") && (input.empty() || export_xlsx.empty())) {
        std::cerr << "Użycie: meridora [-h] [--input PLIK.gpkg] [--export-xlsx PLIK.xlsx]\n";
        std::cerr << "meridora: błąd: --export-xlsx wymaga niepustych opcji --input i --export-xlsx\n";
        return 2;
    }

    try {
        if (!export_xlsx.empty()) return meridora::txexport::run_export_cli(input, export_xlsx, std::cout);
        if (!input.empty()) return meridora::run_cli(input, std::cout);
        return open_window();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << "\n";
        return 1;
    }
}
