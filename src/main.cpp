// Entry point: the command line of MERIDORA RCN, or the window without --input.

#include "app/background.hpp"
#include "app/meridora_app.hpp"
#include "app/tk/tk.hpp"
#include "core/folders.hpp"
#include "core/output_paths.hpp"
#include "core/platform.hpp"
#include "core/safe_write.hpp"
#include "core/split.hpp"
#include "core/terminal.hpp"
#include "export/workbook.hpp"
#include "net/county_download.hpp"
#include "net/uldk.hpp"
#include "places/names.hpp"
#include "reports/analysis_cli.hpp"
#include "reports/batch_cli.hpp"
#include "reports/comparables_cli.hpp"
#include "reports/stats_cli.hpp"
#include "search/search_cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // The same single-value option given twice reads as too many values.
        if (what.find("At Most") != std::string::npos || what.find("at most") != std::string::npos)
            return "opcję " + before_colon() + " podano więcej niż raz";
        return "opcja " + before_colon() + " wymaga wartości";
    }
    if (dynamic_cast<const CLI::RequiresError*>(&e)) return "opcja " + replace(" requires ", " wymaga opcji ");
    if (dynamic_cast<const CLI::ExcludesError*>(&e))
        return "opcji " + replace(" excludes ", " nie można łączyć z ");
    return what;
}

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

// Progress of the split or the export on one rewritten line of standard error, only when it is a
// terminal: scripts reading the output see exactly the summary.
class TerminalProgress {
public:
    TerminalProgress() : on_(meridora::platform::stderr_is_terminal()) {}
    ~TerminalProgress() {
        if (on_ && shown_) std::cerr << "\r\x1b[K" << std::flush;
    }
    meridora::ProgressFn callback() {
        if (!on_) return {};
        return [this](const std::string& stage, std::int64_t done, std::int64_t total) {
            std::string line = stage;
            if (total > 0) line += " (" + std::to_string(done) + " z " + std::to_string(total) + ")";
            std::cerr << "\r\x1b[K" << meridora::fit_to_terminal(line) << std::flush;
            shown_ = true;
        };
    }

private:
    bool on_;
    bool shown_ = false;
};

// Runs `work` with the terminal progress and holds back what it writes for
// standard output until the progress line is cleared, so the two never share
// a line of the terminal.
int with_terminal_progress(const std::function<int(std::ostream&, const meridora::ProgressFn&)>& work) {
    std::ostringstream out;
    int rc = 0;
    try {
        TerminalProgress progress;
        rc = work(out, progress.callback());
    } catch (...) {
        std::cout << out.str();
        throw;
    }
    std::cout << out.str();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    meridora::platform::prepare_console();
    CLI::App app{"MERIDORA - podział pliku GPKG na 3 pliki transakcyjne."};
    app.name("meridora");
    // CLI11 would take "/x" for an option on Windows: paths and options read alike everywhere.
    app.allow_windows_style_options(false);
    polish_labels(app);

    std::string input;
    auto* input_opt = app.add_option("--input", input, "Ścieżka do pliku .gpkg do podziału.")->type_name("PLIK.gpkg");

    std::string county_code, folder;
    auto* county_opt =
        app.add_option("--download-county", county_code,
                       "Kod TERYT powiatu (4 znaki): pobierz i rozpakuj jego paczkę RCN z Geoportalu.")
            ->type_name("KOD");
    auto* folder_opt =
        app.add_option("--folder", folder, "Folder docelowy pobieranej paczki albo powiatów --batch.")
            ->type_name("FOLDER");
    county_opt->needs(folder_opt)->excludes(input_opt);
    meridora::reports::BatchCliOptions batch;
    meridora::reports::add_batch_options(app, batch, folder_opt);
    batch.batch_option->excludes(input_opt)->excludes(county_opt);

    std::string export_xlsx;
    auto* export_opt =
        app.add_option("--export-xlsx", export_xlsx,
                       "Zamiast podziału zapisz wszystkie transakcje pliku --input do skoroszytu .xlsx o tej ścieżce.")
            ->type_name("PLIK.xlsx");
    export_opt->needs(input_opt)->excludes(county_opt);

    meridora::reports::StatsCliOptions stats;
    std::vector<CLI::Option*> stats_opts = {
        app.add_option("--stats-csv", stats.csv_path, "Po podziale zapisz statystyki do pliku CSV o tej ścieżce.")
            ->type_name("PLIK.csv"),
        app.add_option("--stats-xlsx", stats.xlsx_path, "Po podziale zapisz statystyki do skoroszytu .xlsx o tej ścieżce.")
            ->type_name("PLIK.xlsx"),
        app.add_option("--stats-pdf", stats.pdf_path, "Po podziale zapisz raport statystyk PDF o tej ścieżce.")
            ->type_name("PLIK.pdf")};
    auto* from_opt = app.add_option("--from", stats.from_month, "Pierwszy miesiąc statystyk albo analizy (domyślnie 2020-01).")
                         ->type_name("RRRR-MM");
    auto* to_opt = app.add_option("--to", stats.to_month, "Ostatni miesiąc statystyk albo analizy (domyślnie bieżący miesiąc).")
                       ->type_name("RRRR-MM");
    for (auto* o : stats_opts) o->needs(input_opt)->excludes(export_opt);
    meridora::reports::AnalysisCliOptions analysis;
    meridora::reports::add_analysis_options(app, analysis, nullptr);
    analysis.analysis_option->excludes(export_opt);
    for (auto* o : stats_opts) o->excludes(analysis.analysis_option);
    meridora::reports::ComparablesCliOptions comparables;
    meridora::reports::add_comparables_options(app, comparables, analysis, input_opt);
    comparables.comparables_option->excludes(export_opt);
    for (auto* o : stats_opts) o->excludes(comparables.comparables_option);

    meridora::search::SearchRequest search;
    auto* search_opt =
        app.add_option("--search", search.folder, "Przeszukaj pliki XLSX tego folderu (i jego podfolderów).")
            ->type_name("FOLDER");
    auto* teryt_opt =
        app.add_option("--teryt", search.query, "Szukany identyfikator TERYT działki lub jego fragment.")
            ->type_name("TEKST");
    bool exact = false, no_subfolders = false, by_params = false;
    auto* exact_opt = app.add_flag("--exact", exact, "Tylko komórki równe identyfikatorowi (z wielkością liter).");
    auto* no_sub_opt = app.add_flag("--no-subfolders", no_subfolders, "Nie przeszukuj podfolderów.");
    auto* params_opt = app.add_flag("--params", by_params, "Szukaj transakcji po dacie, cenie i powierzchni.");
    std::vector<CLI::Option*> param_opts = {
        app.add_option("--date-from", search.params.date_from, "Data transakcji od (DD.MM.RRRR albo RRRR-MM-DD).")
            ->type_name("DATA"),
        app.add_option("--date-to", search.params.date_to, "Data transakcji do (DD.MM.RRRR albo RRRR-MM-DD).")->type_name("DATA"),
        app.add_option("--price-from", search.params.price_from, "Cena transakcji brutto od [zł].")
            ->type_name("KWOTA"),
        app.add_option("--price-to", search.params.price_to, "Cena transakcji brutto do [zł].")->type_name("KWOTA"),
        app.add_option("--area", search.params.area, "Powierzchnia [m²] (z tolerancją 1%, co najmniej 0,5 m²).")
            ->type_name("M2")};
    search_opt->excludes(input_opt)->excludes(county_opt)->excludes(batch.batch_option);
    teryt_opt->needs(search_opt)->excludes(params_opt);
    exact_opt->needs(teryt_opt);
    no_sub_opt->needs(search_opt);
    params_opt->needs(search_opt);
    for (auto* o : param_opts)
        o->needs(params_opt);

    try {
        // CLI11 takes the arguments last first, without the program's name.
        std::vector<std::string> args = meridora::platform::utf8_arguments(argc, argv);
        std::reverse(args.begin(), args.end());
        if (!args.empty()) args.pop_back();
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "Użycie: " << USAGE << "\n";
        std::cerr << "meridora: błąd: " << polish_parse_error(e) << "\n";
        return 2;
    }

    // These options go with more than one other, which the parser cannot say.
    const bool batch_given = batch.given();
    for (auto [opt, needs] : {std::pair{folder_opt, "--download-county albo --batch"},
                              std::pair{analysis.analysis_option, "--input albo --batch"},
                              std::pair{from_opt, "--input albo --batch"}, std::pair{to_opt, "--input albo --batch"}}) {
        const bool has = opt == folder_opt ? county_opt->count() > 0 || batch_given
                                           : input_opt->count() > 0 || batch_given;
        if (opt->count() > 0 && !has) {
            std::cerr << "Użycie: " << USAGE << "\n";
            std::cerr << "meridora: błąd: opcja " << opt->get_name() << " wymaga opcji " << needs << "\n";
            return 2;
        }
    }
    std::string usage_error = meridora::reports::filter_without_command_error(comparables, analysis);
    if (usage_error.empty()) usage_error = meridora::reports::exclude_count_error(comparables);
    if (const auto& error = usage_error; !error.empty()) {
        std::cerr << "Użycie: " << USAGE << "\n";
        std::cerr << "meridora: błąd: " << error << "\n";
        return 2;
    }

    if (export_opt->count() > 0 && (input.empty() || export_xlsx.empty())) {
        std::cerr << "Użycie: " << USAGE << "\n";
        std::cerr << "meridora: błąd: opcja --export-xlsx wymaga niepustych ścieżek --input i --export-xlsx\n";
        return 2;
    }

    bool stats_given = false;
    for (auto* o : stats_opts) {
        if (o->count() == 0) continue;
        stats_given = true;
        if (o->as<std::string>().empty()) {
            std::cerr << "Użycie: " << USAGE << "\n";
            std::cerr << "meridora: błąd: opcja " << o->get_name() << " wymaga niepustej ścieżki\n";
            return 2;
        }
    }
    if (stats_given && input.empty()) {
        std::cerr << "Użycie: " << USAGE << "\n";
        std::cerr << "meridora: błąd: opcje --stats-csv, --stats-xlsx i --stats-pdf wymagają niepustej ścieżki --input\n";
        return 2;
    }
    if ((from_opt->count() > 0 || to_opt->count() > 0) && !stats_given && !analysis.given() && !comparables.given() &&
        !batch_given) {
        std::cerr << "Użycie: " << USAGE << "\n";
        std::cerr << "meridora: błąd: opcje --from i --to wymagają --stats-csv, --stats-xlsx, --stats-pdf, --analysis, --comparables albo --batch\n";
        return 2;
    }

    // Ctrl-C or a kill must not leave our hidden temporary files behind.
    meridora::install_temporary_cleanup();

    if (county_opt->count() > 0) {
        // A county's TERYT code is four digits; anything else would only fail at the server.
        if (county_code.size() != 4 || county_code.find_first_not_of("0123456789") != std::string::npos) {
            std::cerr << meridora::net::TERYT_CODE_INVALID << "\n";
            return 1;
        }
        return meridora::net::run_download_cli(county_code, folder, std::cout, std::cerr);
    }

    if (search_opt->count() > 0) {
        search.mode = by_params ? meridora::search::SearchMode::params : meridora::search::SearchMode::teryt;
        search.partial = !exact;
        search.recursive = !no_subfolders;
        return meridora::search::run_search_cli(search, std::cout, std::cerr, meridora::platform::stderr_is_terminal());
    }

    // Precinct names come from the ULDK service over HTTPS (offline: fallback names).
    meridora::places::set_http_get(&meridora::net::uldk_http_get);

    try {
        if (batch_given)
            return meridora::reports::run_batch_cli(batch, folder, stats.from_month, stats.to_month, analysis,
                                                    std::cout, std::cerr, meridora::platform::stderr_is_terminal());
        if (!export_xlsx.empty()) {
            meridora::refuse_clashing_outputs({meridora::path_from_text(input)},
                                              {{"--export-xlsx", meridora::path_from_text(export_xlsx)}});
        }
        if (!export_xlsx.empty())
            return with_terminal_progress([&](std::ostream& out, const meridora::ProgressFn& progress) {
                return meridora::txexport::run_export_cli(input, export_xlsx, out, progress);
            });
        if (analysis.given())
            return with_terminal_progress([&](std::ostream& out, const meridora::ProgressFn& progress) {
                return meridora::reports::run_analysis_cli(input, stats.from_month, stats.to_month, analysis, out,
                                                           progress);
            });
        if (comparables.given())
            return with_terminal_progress([&](std::ostream& out, const meridora::ProgressFn& progress) {
                return meridora::reports::run_comparables_cli(input, stats.from_month, stats.to_month, analysis,
                                                              comparables, out, progress);
            });
        if (stats_given) return meridora::reports::run_stats_cli(input, stats, std::cout);
        if (!input.empty())
            return with_terminal_progress([&](std::ostream& out, const meridora::ProgressFn& progress) {
                return meridora::run_cli(input, out, progress);
            });
        return open_window(argv[0]);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << "\n";
        return 1;
    }
}
