/*
 * Declares --download-county and --folder, and fetches and unpacks one county's package into that
 * folder. The command checks the code's form first, then run_download prints either the resulting
 * path on out or a failure text on err. The folder lives in Shared because --batch uses it too,
 * and county_option is published there for other commands to exclude.
 */
#include "cli/download.hpp"

#include "net/county_download.hpp"

#include <CLI/CLI.hpp>

namespace meridora::cli {

int run_download(const std::string& county_code, const std::string& target_folder, std::ostream& out,
                 std::ostream& err, const net::CountySource& source) {
    try {
        const std::string path = net::download_and_extract_rcn(county_code, target_folder, source);
        out << path << "\n";
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        // Every failure derived from std::exception ends here as text and status 1, so callers
        // need no handler of their own for those.
        err << net::download_failure_text(e, county_code, target_folder) << "\n";
        return 1;
    }
}

namespace {

class DownloadCommand final : public Command {
public:
    using Command::Command;

    void declare(CLI::App& app) override {
        shared_.county_option =
            app.add_option("--download-county", county_code_,
                           "Kod TERYT powiatu (4 znaki): pobierz i rozpakuj jego paczkę RCN z Geoportalu.")
                ->type_name("KOD");
        shared_.folder_option =
            app.add_option("--folder", shared_.folder, "Folder docelowy pobieranej paczki albo powiatów --batch.")
                ->type_name("FOLDER");
        // The tie goes one way only: a county needs a folder, while a folder may also belong to
        // --batch.
        shared_.county_option->needs(shared_.folder_option)->excludes(shared_.input_option);
    }

    bool given() const override { return Shared::given(shared_.county_option); }

    std::string usage_error() const override {
        // The parser's needs would demand both commands at once, so "one of the two" is checked
        // here: --folder with --batch passes, --folder alone does not.
        if (Shared::given(shared_.folder_option) && !given() && !Shared::given(shared_.batch_option))
            return "opcja --folder wymaga opcji --download-county albo --batch";
        return {};
    }

    int run(std::ostream& out, std::ostream& err) override {
        // A county's TERYT code is four digits; anything else would only fail at the server.
        if (county_code_.size() != 4 || county_code_.find_first_not_of("0123456789") != std::string::npos) {
            // Reached for "12a4" or "146": the length and the digits are both tested, and nothing
            // is downloaded.
            err << net::TERYT_CODE_INVALID << "\n";
            return 1;
        }
        return run_download(county_code_, shared_.folder, out, err);
    }

private:
    std::string county_code_;
};

}  // namespace

std::unique_ptr<Command> download_command(Shared& shared) {
    return std::make_unique<DownloadCommand>(shared);
}

}  // namespace meridora::cli
