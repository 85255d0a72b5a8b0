/*
 * Builds the program's CLI11 parser, runs it over the process arguments and says what is wrong
 * with them in Polish. set_up_app comes first, because it creates the --input option that the
 * commands' own declarations then tie their options to through Shared. parse runs once those
 * declarations are done: it turns help and parser errors into an exit status, then asks the
 * commands for the errors the parser has no rule for. Shared carries the option pointers between
 * the commands.
 */
#include "cli/command_line.hpp"

#include "core/platform.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

namespace meridora::cli {

namespace {

const char* const USAGE =
    "meridora [-h] [--input PLIK.gpkg [--export-xlsx PLIK.xlsx | [--stats-csv PLIK.csv] [--stats-xlsx PLIK.xlsx]\n"
    "                [--stats-pdf PLIK.pdf] [--from RRRR-MM] [--to RRRR-MM] | --analysis GRUPA [OPCJE ANALIZY]\n"
    "                | --comparables GRUPA (--near ID_DZIAŁKI | --near-xy X,Y | --near-wgs84 SZER,DŁUG) [--radius METRY]\n"
    "                [OPCJE ANALIZY]]\n"
    "                | --download-county KOD --folder FOLDER\n"
    "                | --batch KODY... --folder FOLDER [--jobs N] [--export] [--stats] [--refresh]\n"
    "                [--from RRRR-MM] [--to RRRR-MM] [--analysis GRUPA [OPCJE ANALIZY]] |\n"
    "                --search FOLDER (--teryt TEKST [--exact] | --params [--date-from RRRR-MM-DD] [--date-to RRRR-MM-DD]\n"
    "                [--price-from ZŁ] [--price-to ZŁ] [--area M2]) [--no-subfolders]]";

// The parser's own messages are English; the common ones are said in Polish.
std::string polish_parse_error(const CLI::ParseError& e) {
    std::string what = e.what();
    // Both colon helpers fall back to the whole message when there is no colon, so a differently
    // worded error is still shown rather than cut to nothing.
    auto after_colon = [&] {
        auto pos = what.find(": ");
        return pos == std::string::npos ? what : what.substr(pos + 2);
    };
    auto before_colon = [&] { return what.substr(0, what.find(':')); };
    // Swaps the first occurrence only; "--a requires --b" becomes "--a wymaga opcji --b".
    auto replace = [&](const std::string& word, const std::string& with) {
        auto pos = what.find(word);
        return pos == std::string::npos ? what : what.substr(0, pos) + with + what.substr(pos + word.size());
    };
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) return "nieoczekiwane argumenty: " + after_colon();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // The same single-value option given twice reads as too many values.
        if (what.find("At Most") != std::string::npos || what.find("at most") != std::string::npos)
            return "opcję " + before_colon() + " podano więcej niż raz";
        return "opcja " + before_colon() + " wymaga wartości";
    }
    if (dynamic_cast<const CLI::RequiresError*>(&e)) return "opcja " + replace(" requires ", " wymaga opcji ");
    if (dynamic_cast<const CLI::ExcludesError*>(&e))
        return "opcji " + replace(" excludes ", " nie można łączyć z ");
    // Errors of other kinds keep the parser's English text.
    return what;
}

int usage_error(const std::string& error) {
    std::cerr << "Użycie: " << USAGE << "\n";
    std::cerr << "meridora: błąd: " << error << "\n";
    return 2;
}

}  // namespace

// A null pointer, as before the option is declared, counts as not given.
bool Shared::given(const CLI::Option* option) {
    return option && option->count() > 0;
}

// Needs export_option already set, and reaches only the stats options registered so far, so it
// must run after those have been declared.
void Shared::instead_of_split(CLI::Option* option) const {
    option->excludes(export_option);
    for (auto* o : stats_options)
        o->excludes(option);
}

void set_up_app(CLI::App& app, Shared& shared) {
    app.description("MERIDORA - podział pliku GPKG na 3 pliki transakcyjne.");
    app.name("meridora");
    // CLI11 would take "/x" for an option on Windows: paths and options read alike everywhere.
    app.allow_windows_style_options(false);
    auto fmt = app.get_formatter();
    fmt->label("Usage", "Użycie");
    fmt->label("OPTIONS", "OPCJE");
    fmt->label("Options", "Opcje");
    fmt->label("TEXT", "TEKST");
    fmt->label("REQUIRED", "WYMAGANE");
    fmt->label("Needs", "Wymaga");
    fmt->label("Excludes", "Wyklucza");
    app.set_help_flag("-h,--help", "Pokaż tę pomoc i zakończ.");
    // Defaults reach only options added later; the help flag already exists, so its group is set
    // by hand on the next line.
    app.option_defaults()->group("Opcje");
    app.get_help_ptr()->group("Opcje");

    shared.input_option =
        app.add_option("--input", shared.input, "Ścieżka do pliku .gpkg do podziału.")->type_name("PLIK.gpkg");
}

std::optional<int> parse(CLI::App& app, int argc, char** argv, const std::vector<Command*>& commands) {
    try {
        // CLI11 takes the arguments last first, without the program's name.
        std::vector<std::string> args = platform::utf8_arguments(argc, argv);
        // After the reversal the program's name is at the back, where pop_back drops it:
        // {meridora, --input, a.gpkg} becomes {a.gpkg, --input}.
        std::reverse(args.begin(), args.end());
        if (!args.empty()) args.pop_back();
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so it has to be caught first or the help would end
        // as a usage error.
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(polish_parse_error(e));
    }
    // Commands that were not given are asked too, since some errors are about an option left
    // without its command. The first error found ends the program.
    for (const Command* command : commands)
        if (std::string error = command->usage_error(); !error.empty()) return usage_error(error);
    return std::nullopt;
}

}  // namespace meridora::cli
