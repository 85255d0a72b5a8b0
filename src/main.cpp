// Entry point: the command line of MERIDORA RCN, or the window without --input.

#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"
#include "core/split.hpp"
#include "export/workbook.hpp"
#include "net/county_download.hpp"
#include "net/uldk.hpp"
#include "places/names.hpp"

#include <CLI/CLI.hpp>

#include <unistd.h>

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
    app.option_defaults()->group("Opcje");
    app.get_help_ptr()->group("Opcje");
}

// The parser's own messages are English; the common ones are said in Polish.
std::string polish_parse_error(const CLI::ParseError& e) {
    std::string what = e.what();
    auto after_colon = [&] {
        auto pos = what.find(": ");
        return pos == std::string::npos ? what : what.substr(pos + 2);
    };
    auto before_colon = [&] { return what.substr(0, what.find(':')); };
    auto replace = [&](const std::string& word, const std::string& with) {
        auto pos = what.find(word);
        return pos == std::string::npos ? what : what.substr(0, pos) + with + what.substr(pos + word.size());
    };
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) return "nieoczekiwane argumenty: " + after_colon();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) return "opcja " + before_colon() + " wymaga wartości";
    if (dynamic_cast<const CLI::RequiresError*>(&e)) return "opcja " + replace(" requires ", " wymaga opcji ");
    if (dynamic_cast<const CLI::ExcludesError*>(&e))
        return "opcji " + replace(" excludes ", " nie można łączyć z ");
    return what;
}

const char* const USAGE =
    "meridora [-h] [--input PLIK.gpkg [--export-xlsx PLIK.xlsx] | --download-county KOD --folder FOLDER]";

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

// Progress of the split on one rewritten line of standard error, only when it is a
// terminal: scripts reading the output see exactly the summary.
class TerminalProgress {
public:
    TerminalProgress() : on_(isatty(STDERR_FILENO) == 1) {}
    ~TerminalProgress() {
        if (on_ && shown_) std::cerr << "\r\x1b[K" << std::flush;
    }
    meridora::ProgressFn callback() {
        if (!on_) return {};
        return [this](const std::string& stage, std::int64_t done, std::int64_t total) {
            std::string line = stage;
            if (total > 0) line += " (" + std::to_string(done) + " z " + std::to_string(total) + ")";
            std::cerr << "\r\x1b[K" << line << std::flush;
            shown_ = true;
        };
    }

private:
    bool on_;
    bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"MERIDORA - podział pliku GPKG na 3 pliki transakcyjne."};
    app.name("meridora");
    polish_labels(app);

    std::string input;
    auto* input_opt = app.add_option("--input", input, "Ścieżka do pliku .gpkg do podziału.")->type_name("PLIK.gpkg");

    std::string county_code, folder;
    auto* county_opt =
        app.add_option("--download-county", county_code,
                       "Kod TERYT powiatu (4 znaki): pobierz i rozpakuj jego paczkę RCN z Geoportalu.")
            ->type_name("KOD");
    auto* folder_opt =
        app.add_option("--folder", folder, "Folder docelowy pobieranej paczki.")->type_name("FOLDER");
    county_opt->needs(folder_opt)->excludes(input_opt);
    folder_opt->needs(county_opt);

    std::string export_xlsx;
    auto* export_opt =
        app.add_option("--export-xlsx", export_xlsx,
                       "Zamiast podziału zapisz wszystkie transakcje pliku --input do skoroszytu .xlsx o tej ścieżce.")
            ->type_name("PLIK.xlsx");
    export_opt->needs(input_opt)->excludes(county_opt);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "Użycie: " << USAGE << "\n";
        std::cerr << "meridora: błąd: " << polish_parse_error(e) << "\n";
        return 2;
    }

    if (export_opt->count() > 0 && (input.empty() || export_xlsx.empty())) {
        std::cerr << "Użycie: " << USAGE << "\n";
        std::cerr << "meridora: błąd: opcja --export-xlsx wymaga niepustych ścieżek --input i --export-xlsx\n";
        return 2;
    }

    if (county_opt->count() > 0)
        return meridora::net::run_download_cli(county_code, folder, std::cout, std::cerr);

    // Precinct names come from the ULDK service over HTTPS (offline: fallback names).
    meridora::places::set_http_get(&meridora::net::uldk_http_get);

    try {
        if (!export_xlsx.empty()) return meridora::txexport::run_export_cli(input, export_xlsx, std::cout);
        if (!input.empty()) {
            TerminalProgress progress;
            return meridora::run_cli(input, std::cout, progress.callback());
        }
        return open_window(argv[0]);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << "\n";
        return 1;
    }
}
