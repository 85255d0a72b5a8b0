/*
 * Declares the --comparables options, checks how they combine, and runs the search for comparable
 * transactions with its printed summary and files. The options as typed go into
 * ComparablesCliOptions; run_comparables_cli turns them, with the analysis's filters, into one
 * request, checks that request and the output paths, and only then starts the search. One result
 * object feeds both the summary and the file writers. The analysis options have to be declared
 * earlier, because add_comparables_options loosens their ties to --analysis.
 */
#include "cli/comparables.hpp"

#include "cli/outputs.hpp"
#include "cli/terminal_progress.hpp"
#include "core/format.hpp"
#include "core/split.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/comparables_csv.hpp"
#include "reports/comparables_json.hpp"
#include "reports/comparables_pdf.hpp"
#include "reports/comparables_xlsx.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace meridora::cli {

namespace {

constexpr const char* NEAR_XY_HELP =
    "Położenie jako punkt X,Y w metrach układu EPSG:2180, w kolejności pliku: X to współrzędna wschodnia, "
    "Y północna (odwrotnie niż x/y geodezyjne, gdzie x jest północną).";
// A printf format: its single %s takes the radius as text.
constexpr const char* EMPTY_TEXT = "W promieniu %s m od położenia nie ma żadnej transakcji z wybranego zbioru.";

// Options of the analysis that only the analysis itself takes.
bool analysis_only(const CLI::Option* o) {
    // The prefix has a closing dash, so "--analysis-json" matches and "--analysis" does not.
    // Options matching neither test are treated as filters that --comparables may use too.
    const std::string name = o->get_name();
    return name == "--period" || name.rfind("--analysis-", 0) == 0;
}

std::string metres(double v) {
    return decimal_comma(v, 1);
}

std::string radius_text(double v) {
    // Whole metres as typed, without a trailing ",0".
    return v == static_cast<double>(static_cast<std::int64_t>(v)) ? format_int(static_cast<std::int64_t>(v))
                                                                  : decimal_comma(v, 1);
}

// Puts an address of several lines on one: "Polna 1\nPolna 3" first becomes "Polna 1,Polna 3",
// then "Polna 1, Polna 3". Commas that were already in the text get the same space after them.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ',');
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // The length test comes before text[i + 1] is looked at, so a comma at the very end gets
        // no space.
        if (text[i] == ',' && i + 1 < text.size() && text[i + 1] != ' ') out += ' ';
    }
    return out;
}

}  // namespace

// False until add_comparables_options has set the pointer.
bool ComparablesCliOptions::given() const {
    return comparables_option && comparables_option->count() > 0;
}

void add_comparables_options(CLI::App& app, ComparablesCliOptions& o, AnalysisCliOptions& analysis,
                             CLI::Option* input_option) {
    o.comparables_option =
        app.add_option("--comparables", o.group,
                       "Zamiast podziału: transakcje porównywalne w pobliżu nieruchomości, z grupy "
                       "(niezabudowane, zabudowane_bez_lokali, lokalowe).")
            ->type_name("GRUPA");
    // Both pointers must exist by now: --input from set_up_app and --analysis from the analysis's
    // declaration.
    o.comparables_option->needs(input_option)->excludes(analysis.analysis_option);
    auto* near = app.add_option("--near", o.near, "Położenie jako działka o tym identyfikatorze (dzi_id_dzialki).")
                     ->type_name("ID_DZIAŁKI");
    auto* near_xy = app.add_option("--near-xy", o.near_xy, NEAR_XY_HELP)->type_name("X,Y");
    auto* near_wgs84 =
        app.add_option("--near-wgs84", o.near_wgs84, "Położenie jako punkt WGS84: szerokość,długość w stopniach.")
            ->type_name("SZER,DŁUG");
    auto* radius =
        app.add_option("--radius", o.radius, "Promień wyszukiwania w metrach (domyślnie 1000).")->type_name("METRY");
    // Collected so that one loop can tie them all to --comparables. The two repeatable options
    // refuse extra arguments, so each occurrence takes exactly one value: "--exclude A
    // --exclude-reason x --exclude B --exclude-reason y" gives {A, B} and {x, y}, paired by
    // position.
    std::vector<CLI::Option*> own = {
        near, near_xy, near_wgs84, radius,
        app.add_option("--exclude", o.exclude,
                       "Pomiń tę transakcję porównywalną (numer transakcji); można powtarzać, każdą z własnym "
                       "--exclude-reason.")
            ->type_name("ID")
            ->allow_extra_args(false),
        app.add_option("--exclude-reason", o.exclude_reasons,
                       "Powód pominięcia (np. \"inny standard\"): po jednym na każde --exclude, w tej samej kolejności.")
            ->type_name("TEKST")
            ->allow_extra_args(false),
        app.add_option("--comparables-json", o.json_path, "Zapisz transakcje porównywalne do pliku JSON.")
            ->type_name("PLIK.json"),
        app.add_option("--comparables-csv", o.csv_path, "Zapisz tabelę transakcji porównywalnych do pliku CSV.")
            ->type_name("PLIK.csv"),
        app.add_option("--comparables-xlsx", o.xlsx_path, "Zapisz transakcje porównywalne do skoroszytu .xlsx.")
            ->type_name("PLIK.xlsx"),
        app.add_option("--comparables-pdf", o.pdf_path, "Zapisz raport transakcji porównywalnych PDF z mapą.")
            ->type_name("PLIK.pdf"),
    };
    for (auto* opt : own)
        opt->needs(o.comparables_option);
    // These two lines cover all three pairs, so at most one way of giving the position gets
    // through the parser. Giving none is not an error at this point.
    near->excludes(near_xy)->excludes(near_wgs84);
    near_xy->excludes(near_wgs84);
    // The filters serve both: whether one of the two is given is checked after parsing.
    for (auto* opt : analysis.dependent_options)
        if (!analysis_only(opt)) {
            // With the tie left in place, a filter beside --comparables would demand --analysis,
            // which --comparables excludes. The looser rule, one of the two, is kept by
            // filter_without_command_error, which reads the list filled here.
            opt->remove_needs(analysis.analysis_option);
            o.filter_options.push_back(opt);
        }
}

std::string exclude_count_error(const ComparablesCliOptions& o) {
    // Compares the counts only, and none of either is fine. Two --exclude with one
    // --exclude-reason give an error naming 2 and 1, since it would be unclear which transaction
    // the reason belongs to.
    if (o.exclude.size() == o.exclude_reasons.size()) return {};
    return "każda opcja --exclude wymaga jednej opcji --exclude-reason z powodem (podano --exclude: " +
           std::to_string(o.exclude.size()) + ", --exclude-reason: " + std::to_string(o.exclude_reasons.size()) +
           ")";
}

std::string filter_without_command_error(const ComparablesCliOptions& o, const AnalysisCliOptions& analysis) {
    if (o.given() || analysis.given()) return {};
    // Stops at the first filter found, so one message names one option even when several were
    // typed.
    for (const auto* opt : o.filter_options)
        if (opt->count() > 0) return "opcja " + opt->get_name() + " wymaga opcji --analysis albo --comparables";
    return {};
}

std::string comparables_summary_text(const market::ComparablesResult& r) {
    // The county's whole analysis supplies the source, months, exclusions and trend; the
    // comparables near the subject come from r itself.
    const market::AnalysisResult& a = r.county;
    std::string s;
    s += "Transakcje porównywalne: " + a.request.group + " (" + a.unit_price_column + ")\n";
    for (const auto& [label, value] : reports::source_lines(a))
        s += label + ": " + value + "\n";
    s += "Położenie: " + r.subject.description + ", promień " + radius_text(r.radius) + " m\n";
    s += "Zakres: " + a.from_month + " - " + a.to_month + ", data wyceny: " + a.valuation_date + "\n";
    s += "Zbiór powiatu: " + transactions_text(a.count) + "; pominięte: bez daty " +
         format_int(a.excluded.no_date) + ", odfiltrowane " + format_int(a.excluded.filtered_out) +
         ", bez ceny jednostkowej " + format_int(a.excluded.no_unit_price) + ", odstające " +
         format_int(a.excluded.outliers) + ", bez geometrii " + format_int(r.no_geometry) +
         market::geometry_counts_text(r.unreadable_geometry, r.repaired_geometry) + "\n";
    // Optional lines like this one are left out when their text is empty, so the summary has no
    // label without a value.
    if (const auto by = market::filtered_out_by_text(a.excluded.filtered_out_by); !by.empty())
        s += "Odfiltrowane: " + by + "\n";
    for (const auto& c : market::date_rule_counts(a))
        s += std::string(c.label) + ": " + format_int(c.count) + "\n";
    for (const auto& [label, value] : reports::trend_lines(a, "Trend powiatu"))
        s += label + ": " + value + "\n";
    if (!r.own_left_out.empty()) s += market::own_left_out_text(r.own_left_out) + "\n";
    if (r.comparables.empty()) {
        // With nothing in the radius the summary ends here, with the nearest-transaction text in
        // place of prices and a list.
        char line[200];
        std::snprintf(line, sizeof line, EMPTY_TEXT, radius_text(r.radius).c_str());
        return s + line + "\n" + market::nearest_text(r) + "\n";
    }
    s += "Znaleziono transakcji porównywalnych: " + format_int(static_cast<std::int64_t>(r.comparables.size())) + "\n";
    // The number of transactions taken into account is printed only beside a hand-exclusion text.
    if (const auto hand = market::hand_exclusions_text(r); !hand.empty())
        s += hand + "\nUwzględnione: " + format_int(static_cast<std::int64_t>(market::ticked_count(r))) + "\n";
    // There can be comparables and still no prices, when none of them is ticked, so the optional
    // is tested before it is read.
    if (r.unit_price)
        s += "Ceny porównywalnych: mediana " + format_per_m2(r.unit_price->median) + ", kwartyle: " +
             format_per_m2(r.unit_price->q1) + " – " + format_per_m2(r.unit_price->q3) + "\n";
    else
        s += "Ceny porównywalnych: brak (żadna nie została uwzględniona)\n";
    // Numbers follow the order of r.comparables from 1 and count the unticked ones too, so leaving
    // one out by hand does not renumber the rest.
    int n = 0;
    for (const auto& c : r.comparables) {
        s += std::to_string(++n) + ". " + metres(c.distance) + " m, " + c.date + ", " + format_per_m2(c.unit_price) +
             " (skorygowana " + format_per_m2(c.corrected_unit_price) + "), " + format_currency(c.price) + ", " +
             decimal_comma(c.area, 2) + " m²";
        if (!c.address.empty()) s += ", " + one_line(c.address);
        s += " [" + shown_txid(c.txid) + "]";
        if (c.added) s += " (dodana ręcznie)";
        // An unticked transaction stays in the list with its reason, or with a stock phrase when
        // the reason is empty.
        if (!c.ticked) s += " – pominięta: " + (c.reason.empty() ? std::string("bez podanego powodu") : c.reason);
        s += "\n";
    }
    return s;
}

int run_comparables_cli(const std::string& input_path, const std::string& from_month,
                        const std::string& to_month, const AnalysisCliOptions& analysis,
                        const ComparablesCliOptions& o, std::ostream& out, const ProgressFn& progress) {
    market::ComparablesRequest request;
    // A copy, so that setting the group does not change the options shared with the --analysis
    // command.
    AnalysisCliOptions filters = analysis;  // the group is the one --comparables names
    filters.group = o.group;
    request.analysis = analysis_request(input_path, from_month, to_month, filters);
    request.subject = {o.near, o.near_xy, o.near_wgs84};
    // The radius stays text until here, so a bad number is reported by this run and not by the
    // parser.
    request.radius = market::parse_radius(o.radius);
    // Bounded by both lists, so a caller that skipped exclude_count_error cannot read past the
    // shorter one; entries without a partner are dropped.
    for (std::size_t i = 0; i < o.exclude.size() && i < o.exclude_reasons.size(); ++i)
        request.exclude.push_back({o.exclude[i], o.exclude_reasons[i]});
    // Everything typed is checked before the package is read.
    market::check_request(request.analysis);
    market::check_subject(request.subject, request.radius);
    // Declared before the file list because the writers capture it by reference; it is still empty
    // while the paths are being checked.
    market::ComparablesResult result;
    // Each entry refers to the path string inside o instead of copying it, so o must outlive the
    // list. An empty path means the file was not asked for.
    const std::vector<AskedFile> files = {
        {"--comparables-json", o.json_path,
         [&](const std::string& path) { reports::write_comparables_json(path, result); }},
        {"--comparables-csv", o.csv_path, [&](const std::string& path) { reports::write_comparables_csv(path, result); }},
        {"--comparables-xlsx", o.xlsx_path,
         [&](const std::string& path) { reports::write_comparables_xlsx(path, result); }},
        {"--comparables-pdf", o.pdf_path,
         [&](const std::string& path) {
             reports::AnalysisPdfContext context;
             context.source_name = derive_county_prefix(input_path);
             reports::write_comparables_pdf(path, result, context);
         }},
    };
    // Done before the search, so that a clashing or unwritable target is found without waiting for
    // the long work.
    refuse_outputs_beside(input_path, asked_outputs(files));

    // Has to assign to the same object the writers captured; a new local variable here would leave
    // them writing an empty result.
    result = market::find_comparables(request, {}, progress);
    // Goes out before the files, so the summary is already in the stream if a writer throws.
    out << comparables_summary_text(result);
    write_asked_files(files, out);
    out.flush();
    return 0;
}

namespace {

class ComparablesCommand final : public Command {
public:
    using Command::Command;

    void declare(CLI::App& app) override {
        // Dereferences shared_.analysis and changes its options, so the analysis must have been
        // declared before this command.
        add_comparables_options(app, options_, *shared_.analysis, shared_.input_option);
        shared_.comparables_option = options_.comparables_option;
        // Makes --comparables exclusive with the export and stats options, in addition to
        // --analysis.
        shared_.instead_of_split(options_.comparables_option);
    }

    bool given() const override { return options_.given(); }

    std::string usage_error() const override {
        // Runs even when --comparables was not given, which is exactly when a stray filter has to
        // be reported. The count of reasons is looked at only if this finds nothing.
        std::string error = filter_without_command_error(options_, *shared_.analysis);
        if (error.empty()) error = exclude_count_error(options_);
        return error;
    }

    int run(std::ostream& out, std::ostream& err) override {
        // The summary is written to the stream handed to the lambda, not to out directly, so that
        // the progress wrapper decides when it appears.
        return with_terminal_progress(
            [&](std::ostream& held, const ProgressFn& progress) {
                return run_comparables_cli(shared_.input, shared_.from_month, shared_.to_month, *shared_.analysis,
                                           options_, held, progress);
            },
            out, err);
    }

private:
    ComparablesCliOptions options_;
};

}  // namespace

std::unique_ptr<Command> comparables_command(Shared& shared) {
    return std::make_unique<ComparablesCommand>(shared);
}

}  // namespace meridora::cli
