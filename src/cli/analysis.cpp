/*
 * Turns the typed options of a market analysis into a checked request, runs it, and delivers the
 * result as a Polish summary and as files. CLI11 stores the values as raw text in the options
 * struct; analysis_request then parses the numbers, the period and the price basis, so a bad value
 * throws before the package is opened. The list of file writers is built ahead of the run and
 * refers to a result that is filled in later, so writing has to come last. The command class
 * publishes its options through the shared state, where the batch picks them up and builds its own
 * request from them.
 */
#include "cli/analysis.hpp"

#include "cli/outputs.hpp"
#include "cli/terminal_progress.hpp"
#include "core/format.hpp"
#include "core/split.hpp"
#include "reports/analysis_csv.hpp"
#include "reports/analysis_json.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/analysis_pdf.hpp"
#include "reports/analysis_xlsx.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace meridora::cli {

namespace {

// "1500", "1500.5" and "1500,5" are numbers; anything else is refused.
std::optional<double> parse_number(const std::string& option, const std::string& text) {
    // An option left out arrives as empty text and becomes nullopt, which keeps "no limit" apart
    // from a typed 0.
    if (text.empty()) return std::nullopt;
    std::string t = text;
    for (char& c : t)
        if (c == ',') c = '.';
    // std::from_chars ignores the locale and knows only the dot, hence the replacement above.
    // "1500,5" becomes "1500.5", while "1,500.5" becomes "1.500.5", where parsing stops at the
    // second dot and the text is refused.
    double v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    // Checking the end pointer refuses trailing text such as "1500 m2", which from_chars would
    // accept as 1500. The isfinite test is needed because from_chars also reads "inf" and "nan".
    // Zero passes.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v) || v < 0)
        throw std::runtime_error("Nieprawidłowa liczba w opcji " + option + ": " + text + ".");
    return v;
}

// The periods by their Polish names too, with or without the accents.
market::Period period_of(const std::string& typed) {
    // Matching is exact and case-sensitive, so each accepted spelling needs its own row. The
    // English side must be a word that market::parse_period knows.
    static const std::pair<const char*, const char*> POLISH[] = {
        {"miesiac", "month"}, {"miesiąc", "month"}, {"kwartal", "quarter"}, {"kwartał", "quarter"}, {"rok", "year"}};
    for (const auto& [polish, english] : POLISH)
        if (typed == polish) return market::parse_period(english);
    if (typed == "month" || typed == "quarter" || typed == "year") return market::parse_period(typed);
    throw std::runtime_error("Nieznany okres: " + typed + " (dozwolone: miesiac, kwartal, rok albo month, quarter, year).");
}

}  // namespace

// The pointer is null until add_analysis_options has run, and the answer is then false. After that
// it depends on the parse, so ask only once the command line has been parsed.
bool AnalysisCliOptions::given() const {
    return analysis_option && analysis_option->count() > 0;
}

void add_analysis_options(CLI::App& app, AnalysisCliOptions& o, CLI::Option* input_option) {
    // CLI11 keeps references to the fields of `o` and fills them during parsing, so `o` must stay
    // at the same address until the parse is over.
    o.analysis_option =
        app.add_option(
               "--analysis", o.group,
               "Zamiast podziału: analiza rynku grupy (niezabudowane, zabudowane_bez_lokali, lokalowe).")
            ->type_name("GRUPA");
    if (input_option) o.analysis_option->needs(input_option);
    // Numbers are bound as strings so that "1500,5" reaches parse_number instead of being rejected
    // by CLI11. An option added here also has to be copied in analysis_request or read by
    // run_analysis_cli, or it has no effect.
    o.dependent_options = {
        app.add_option("--market", o.market, "Tylko rynek pierwotny albo wtórny.")
            ->type_name("pierwotny|wtórny"),
        app.add_option("--kind", o.kinds, "Rodzaj transakcji (kod, można powtórzyć).")->type_name("KOD"),
        app.add_option("--function", o.functions, "Funkcja lokalu (kod, można powtórzyć).")->type_name("KOD"),
        app.add_flag("--whole-only", o.whole_only, "Tylko sprzedaż całych praw (udział pusty albo 1/1)."),
        app.add_option("--gmina", o.gmina, "Tylko transakcje w gminie o tym kodzie TERYT.")->type_name("KOD"),
        app.add_option("--area-min", o.area_min, "Najmniejsza powierzchnia [m²].")->type_name("M2"),
        app.add_option("--area-max", o.area_max, "Największa powierzchnia [m²].")->type_name("M2"),
        app.add_option("--price-min", o.price_min, "Najniższa cena transakcji [zł].")->type_name("ZŁ"),
        app.add_option("--price-max", o.price_max, "Najwyższa cena transakcji [zł].")->type_name("ZŁ"),
        app.add_flag("--no-outliers", o.no_outliers, "Pomiń ceny jednostkowe odstające (poza 1,5·IQR)."),
        app.add_option("--period", o.period,
                       "Okresy: miesiac, kwartal albo rok (także month, quarter, year; domyślnie miesiac).")
            ->type_name("miesiac|kwartal|rok"),
        app.add_option("--per", o.per, "Grupa zabudowane_bez_lokali: cena za 1 m² budynku albo gruntu.")
            ->type_name("building|ground"),
        app.add_option("--trend-correction", o.trend_correction,
                       "Korekta cen trendem na datę wyceny: significant (tylko trend istotny na poziomie 5 %, "
                       "domyślnie), always albo never.")
            ->type_name("significant|always|never"),
        app.add_option("--valuation-date", o.valuation_date,
                       "Data wyceny, DD.MM.RRRR albo RRRR-MM-DD (domyślnie najpóźniejsza data transakcji).")
            ->type_name("DD.MM.RRRR"),
        app.add_option("--analysis-json", o.json_path, "Zapisz analizę do pliku JSON.")
            ->type_name("PLIK.json"),
        app.add_option("--analysis-csv", o.csv_path, "Zapisz tabelę okresów do pliku CSV.")
            ->type_name("PLIK.csv"),
        app.add_option("--analysis-xlsx", o.xlsx_path, "Zapisz analizę do skoroszytu .xlsx.")
            ->type_name("PLIK.xlsx"),
        app.add_option("--analysis-pdf", o.pdf_path, "Zapisz raport analizy rynku PDF.")
            ->type_name("PLIK.pdf"),
    };
    // Makes CLI11 itself report, say, --area-min typed without --analysis, so such a filter is not
    // silently ignored.
    for (auto* opt : o.dependent_options)
        opt->needs(o.analysis_option);
}

std::string analysis_summary_text(const market::AnalysisResult& r) {
    // Indexed by the numeric value of market::Period, so the words must stand in the order of that
    // enum. A new period needs a word here, otherwise the lookup reads past the array.
    static const char* PERIOD_WORDS[] = {"miesiące", "kwartały", "lata"};
    std::string s;
    s += "Analiza rynku: " + r.request.group + " (" + r.unit_price_column + ")\n";
    for (const auto& [label, value] : reports::source_lines(r))
        s += label + ": " + value + "\n";
    s += "Zakres: " + r.from_month + " - " + r.to_month +
         ", okresy: " + PERIOD_WORDS[static_cast<int>(r.request.period)] + "\n";
    s += "Liczba transakcji: " + format_int(r.count) + "\n";
    s += "Pominięte: bez daty " + format_int(r.excluded.no_date) + ", odfiltrowane " +
         format_int(r.excluded.filtered_out) + ", bez ceny jednostkowej " +
         format_int(r.excluded.no_unit_price) + market::no_unit_price_detail(r.excluded) + ", odstające " +
         format_int(r.excluded.outliers) + "\n";
    // The breakdown by filter gets a line only when there is something to list; the total in the
    // line before is printed even when it is 0.
    if (const auto by = market::filtered_out_by_text(r.excluded.filtered_out_by); !by.empty())
        s += "Odfiltrowane: " + by + "\n";
    for (const auto& c : market::date_rule_counts(r))
        s += std::string(c.label) + ": " + format_int(c.count) + "\n";
    s += "Mediana: " + format_per_m2(r.unit_price.median) + ", kwartyle: " + format_per_m2(r.unit_price.q1) + " – " +
         format_per_m2(r.unit_price.q3) + "\n";
    for (const auto& [label, value] : reports::trend_lines(r, "Trend"))
        s += label + ": " + value + "\n";
    s += "Data wyceny: " + r.valuation_date + "\n";
    if (r.ground_units.any()) s += "Jednostka powierzchni gruntu: " + market::ground_units_text(r.ground_units) + "\n";
    // One non-zero count is enough to print both, so a 0 can appear beside the other number.
    if (r.geometry_unreadable > 0 || r.geometry_repaired > 0)
        s += "Geometria z mapy, liczba transakcji: uszkodzona geometria " + format_int(r.geometry_unreadable) +
             " (bez pola z mapy), naprawiona geometria " + format_int(r.geometry_repaired) + "\n";
    return s;
}

// Copies the plain values, converts the ones that need it and lets market::check_request judge the
// whole. The first bad value throws, so one error is reported at a time. The batch calls this too,
// with an empty input path.
market::AnalysisRequest analysis_request(const std::string& input_path, const std::string& from_month,
                                         const std::string& to_month, const AnalysisCliOptions& o) {
    market::AnalysisRequest request;
    request.input_path = input_path;
    request.group = o.group;
    request.from_month = from_month;
    request.to_month = to_month;
    request.market = o.market;
    request.kinds = o.kinds;
    request.functions = o.functions;
    request.whole_only = o.whole_only;
    request.gmina = o.gmina;
    // The option's name goes along only for the error text, so it must match the name declared in
    // add_analysis_options.
    request.area_min = parse_number("--area-min", o.area_min);
    request.area_max = parse_number("--area-max", o.area_max);
    request.price_min = parse_number("--price-min", o.price_min);
    request.price_max = parse_number("--price-max", o.price_max);
    request.no_outliers = o.no_outliers;
    request.period = period_of(o.period);
    // When --per is not typed, the request keeps its own default basis. The check against both
    // words comes first because the conditional below would take any other text for ground.
    if (!o.per.empty()) {
        if (o.per != "building" && o.per != "ground")
            throw std::runtime_error("Nieznana podstawa ceny jednostkowej: " + o.per +
                                     " (dozwolone: building, ground).");
        request.per = o.per == "building" ? market::AreaBasis::building : market::AreaBasis::ground;
    }
    request.valuation_date = o.valuation_date;
    request.trend_correction = market::parse_trend_correction(o.trend_correction);
    // Place names are requested only when a workbook is to be written. In a batch this stays
    // false, since run_batch_cli refuses --analysis-xlsx before it gets here.
    request.place_names = !o.xlsx_path.empty();
    // Everything typed is checked before the package is read.
    market::check_request(request);
    return request;
}

int run_analysis_cli(const std::string& input_path, const std::string& from_month,
                     const std::string& to_month, const AnalysisCliOptions& o, std::ostream& out,
                     const ProgressFn& progress) {
    market::AnalysisRequest request = analysis_request(input_path, from_month, to_month, o);
    // Declared before the list of files because the writers capture it by reference. They see the
    // finished analysis only because they are called after run_analysis has assigned it.
    market::AnalysisResult result;
    // Each entry pairs an option and its path with the writer for that format. The path is empty
    // for a file not asked for, and the list is passed on whole, both to the check of outputs and
    // to the writing.
    const std::vector<AskedFile> files = {
        {"--analysis-json", o.json_path, [&](const std::string& path) { reports::write_analysis_json(path, result); }},
        {"--analysis-csv", o.csv_path, [&](const std::string& path) { reports::write_analysis_csv(path, result); }},
        {"--analysis-xlsx", o.xlsx_path, [&](const std::string& path) { reports::write_analysis_xlsx(path, result); }},
        {"--analysis-pdf", o.pdf_path,
         [&](const std::string& path) {
             reports::AnalysisPdfContext context;
             context.source_name = derive_county_prefix(input_path);
             reports::write_analysis_pdf(path, result, context);
         }},
    };
    // One list of outputs, so every check on them sees all of them.
    refuse_outputs_beside(input_path, asked_outputs(files));

    // Runs after the outputs have been checked, so a refused path costs no analysis time.
    result = market::run_analysis(request, progress);
    // The summary goes out before the files, so it has already been printed if a writer throws.
    out << analysis_summary_text(result);
    write_asked_files(files, out);
    out.flush();
    return 0;
}

namespace {

class AnalysisCommand final : public Command {
public:
    // Publishes the address of the member at construction. The pointer is good only while this
    // command lives; it cannot go stale through a copy, since Command forbids copying.
    explicit AnalysisCommand(Shared& shared) : Command(shared) { shared.analysis = &options_; }

    void declare(CLI::App& app) override {
        // Null is passed because --analysis goes with either --input or --batch, and a CLI11
        // `needs` on one of them would refuse the other. usage_error makes that check after
        // parsing.
        add_analysis_options(app, options_, nullptr);
        shared_.analysis_option = options_.analysis_option;
        shared_.instead_of_split(options_.analysis_option);
    }

    bool given() const override { return options_.given(); }

    std::string usage_error() const override {
        if (given() && !Shared::given(shared_.input_option) && !Shared::given(shared_.batch_option))
            return "opcja --analysis wymaga opcji --input albo --batch";
        return {};
    }

    int run(std::ostream& out, std::ostream& err) override {
        // The summary is written to the stream handed to the callback, not straight to `out`, so
        // the wrapper decides how it and the progress display share the terminal.
        return with_terminal_progress(
            [&](std::ostream& held, const ProgressFn& progress) {
                return run_analysis_cli(shared_.input, shared_.from_month, shared_.to_month, options_, held,
                                        progress);
            },
            out, err);
    }

private:
    AnalysisCliOptions options_;
};

}  // namespace

// The command keeps a reference to `shared`, which therefore has to outlive it.
std::unique_ptr<Command> analysis_command(Shared& shared) {
    return std::make_unique<AnalysisCommand>(shared);
}

}  // namespace meridora::cli
