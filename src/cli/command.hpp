#pragma once
// What each command of the command line is: it declares its options on the
// shared CLI11 app, says after parsing what the parser could not (an option
// without the one of several it goes with, a value it cannot take), and runs
// its engine, printing its summary.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace meridora::cli {

struct AnalysisCliOptions;

// What more than one command reads, and the leading options that commands
// declared later exclude or ask about. Each is set by the one that declares it.
struct Shared {
    std::string input;                 // --input: the package (declared with the app)
    std::string folder;                // --folder (the download's, the batch's too)
    std::string from_month, to_month;  // --from, --to (the split's, the analysis's and the batch's too)
    CLI::Option* input_option = nullptr;
    CLI::Option* folder_option = nullptr;
    CLI::Option* from_option = nullptr;
    CLI::Option* to_option = nullptr;
    CLI::Option* county_option = nullptr;       // --download-county
    CLI::Option* batch_option = nullptr;        // --batch
    CLI::Option* export_option = nullptr;       // --export-xlsx
    std::vector<CLI::Option*> stats_options;    // --stats-csv, --stats-xlsx, --stats-pdf
    CLI::Option* analysis_option = nullptr;     // --analysis
    CLI::Option* comparables_option = nullptr;  // --comparables
    // The analysis's options, whose filters the comparables take and which the batch runs.
    AnalysisCliOptions* analysis = nullptr;

    // Whether `option` (declared or not) was given.
    static bool given(const CLI::Option* option);
    // A command that runs on --input instead of the split and the export:
    // `option` excludes --export-xlsx and the statistics files.
    void instead_of_split(CLI::Option* option) const;
};

class Command {
public:
    explicit Command(Shared& shared) : shared_(shared) {}
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Adds the command's options to `app`, in the order the help lists them.
    virtual void declare(CLI::App& app) = 0;
    // Whether the parsed command line asks for this command.
    virtual bool given() const = 0;
    // After parsing: the usage error the parser could not find (said after
    // "meridora: błąd: ", status 2); empty when there is none.
    virtual std::string usage_error() const { return {}; }
    // Runs the command: its summary on `out`, what it reports as it goes on
    // `err`; returns the exit status. Errors propagate.
    virtual int run(std::ostream& out, std::ostream& err) = 0;

protected:
    Shared& shared_;
};

}  // namespace meridora::cli
