/*
 * Searches a folder's workbooks by parcel identifier or by date, price and area, and prints the
 * hits as tab-separated lines. SearchCommand gathers the options into a request and sets its mode
 * from the flags; run_search_cli runs the search and prints. Hits go to out, while progress,
 * refusals and the closing status go to err, so redirected output holds nothing but hits.
 * tsv_field keeps each hit on one line with three fields.
 */
#include "cli/search.hpp"

#include "core/platform.hpp"
#include "core/text.hpp"

#include <CLI/CLI.hpp>

#include <vector>

namespace meridora::cli {

std::string tsv_field(std::string_view text, bool lines_as_spaces) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        // Moves pos past the character, so start and pos mark its original bytes; pos must grow on
        // each round for the loop to end.
        char32_t cp = decode_utf8(text, pos);
        if (cp == '\t' || cp == '\n' || cp == '\r') {
            // A raw tab or line break would split the field or the line. With lines_as_spaces
            // "a\nb" becomes "a b"; without it the break turns into a visible backslash and
            // letter, so the name can still be told apart.
            if (lines_as_spaces) out += ' ';
            else out += cp == '\t' ? "\\t" : cp == '\n' ? "\\n" : "\\r";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            // ESC, NUL and the other controls would act on the terminal.
        } else {
            // Copies the source bytes as they are instead of encoding the character again.
            out.append(text, start, pos - start);
        }
    }
    return out;
}

int run_search_cli(const search::SearchRequest& request, std::ostream& out, std::ostream& err, bool show_progress) {
    search::SearchResult result;
    try {
        // Left empty when progress is not to be shown, so the search gets no callback.
        ProgressFn progress;
        if (show_progress)
            progress = [&err](const std::string& stage, std::int64_t, std::int64_t) {
                // Returns to the start of the line and erases what follows the new text, so a
                // short stage name leaves no tail of a longer one. The flush shows it at once, as
                // there is no newline.
                err << "\r" << stage << "\x1b[K" << std::flush;
            };
        result = search::search_workbooks(request, progress);
        // Wipes the progress line so that the hits start on a clean one when both streams share a
        // terminal.
        if (show_progress) err << "\r\x1b[K";
    } catch (const search::SearchRefused& e) {
        // Only a refused search is handled here; other exceptions go on to the caller.
        err << e.what() << "\n";
        return 1;
    }
    for (const auto& hit : result.hits)
        out << tsv_field(hit.file) << '\t' << tsv_field(hit.sheet) << '\t' << tsv_field(hit.row, true) << '\n';
    // Pushes the hits out before the status, so the closing line comes after them on a terminal.
    out.flush();
    err << search::finished_status(result) << "\n";
    return 0;
}

namespace {

class SearchCommand final : public Command {
public:
    using Command::Command;

    void declare(CLI::App& app) override {
        search_option_ =
            app.add_option("--search", request_.folder, "Przeszukaj pliki XLSX tego folderu (i jego podfolderów).")
                ->type_name("FOLDER");
        auto* teryt_opt =
            app.add_option("--teryt", request_.query, "Szukany identyfikator TERYT działki lub jego fragment.")
                ->type_name("TEKST");
        auto* exact_opt = app.add_flag("--exact", exact_, "Tylko komórki równe identyfikatorowi (z wielkością liter).");
        auto* no_sub_opt = app.add_flag("--no-subfolders", no_subfolders_, "Nie przeszukuj podfolderów.");
        auto* params_opt = app.add_flag("--params", by_params_, "Szukaj transakcji po dacie, cenie i powierzchni.");
        std::vector<CLI::Option*> param_opts = {
            app.add_option("--date-from", request_.params.date_from, "Data transakcji od (DD.MM.RRRR albo RRRR-MM-DD).")
                ->type_name("DATA"),
            app.add_option("--date-to", request_.params.date_to, "Data transakcji do (DD.MM.RRRR albo RRRR-MM-DD).")
                ->type_name("DATA"),
            app.add_option("--price-from", request_.params.price_from, "Cena transakcji brutto od [zł].")
                ->type_name("KWOTA"),
            app.add_option("--price-to", request_.params.price_to, "Cena transakcji brutto do [zł].")->type_name("KWOTA"),
            app.add_option("--area", request_.params.area, "Powierzchnia [m²] (z tolerancją 1%, co najmniej 0,5 m²).")
                ->type_name("M2")};
        // Needs the input, county and batch options to exist, so this command is declared after
        // the ones that create them.
        search_option_->excludes(shared_.input_option)->excludes(shared_.county_option)->excludes(shared_.batch_option);
        // The ties form chains: --exact needs --teryt, --price-from needs --params, and both of
        // those need --search. --teryt and --params exclude each other, so one request has one
        // kind of criteria.
        teryt_opt->needs(search_option_)->excludes(params_opt);
        exact_opt->needs(teryt_opt);
        no_sub_opt->needs(search_option_);
        params_opt->needs(search_option_);
        for (auto* o : param_opts)
            o->needs(params_opt);
    }

    bool given() const override { return Shared::given(search_option_); }

    int run(std::ostream& out, std::ostream& err) override {
        search::SearchRequest request = request_;
        // --params alone decides the mode; without it the search is by identifier, whether or not
        // --teryt was typed.
        request.mode = by_params_ ? search::SearchMode::params : search::SearchMode::teryt;
        // The flags are the opposites of the request's fields: with neither typed, fragments match
        // and subfolders are searched.
        request.partial = !exact_;
        request.recursive = !no_subfolders_;
        return run_search_cli(request, out, err, platform::stderr_is_terminal());
    }

private:
    search::SearchRequest request_;
    bool exact_ = false, no_subfolders_ = false, by_params_ = false;
    CLI::Option* search_option_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> search_command(Shared& shared) {
    return std::make_unique<SearchCommand>(shared);
}

}  // namespace meridora::cli
