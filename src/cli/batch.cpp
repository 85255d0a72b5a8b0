/*
 * Runs one job over many counties, shows its progress and ends with a summary and an overview
 * workbook. run_batch_cli first checks the options and builds the request, then hands
 * market::run_batch callbacks for the statistics files, the overview and the events. Events go
 * either to PlainLines, which prints them at once, or to TerminalBoard, where they only change
 * counters under a mutex while a separate thread redraws the screen. The board has to be destroyed
 * before the summary is printed, because its destructor stops that thread and wipes its lines. A
 * failed county or a failed overview makes the exit status 1.
 */
#include "cli/batch.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/platform.hpp"
#include "core/stats.hpp"
#include "core/terminal.hpp"
#include "core/units.hpp"
#include "reports/overview_xlsx.hpp"
#include "reports/stats_xlsx.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using meridora::market::BatchEvent;

namespace meridora::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Counts decimal megabytes, not units of 1024 × 1024: 12 345 678 bytes give "12,3 MB".
std::string megabytes(std::int64_t bytes) {
    return decimal_comma(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

// Rounds to the nearest second first, so that 59.6 gives "1:00" and not "0:60". Hours appear only
// from 3600 s on: 3725.4 becomes 3725, which splits into 1, 62 % 60 = 2 and 5, printed as
// "1:02:05". Expects a value that is not negative.
std::string clock_text(double seconds) {
    auto s = static_cast<std::int64_t>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return buf;
}

// Falls back to the bare code when nothing is left of the name, which avoids a trailing space.
std::string county_text(const market::BatchCounty& c) {
    std::string name(strip_powiat(c.name));
    return name.empty() ? c.code : c.code + " " + name;
}

// Without a terminal: one plain line per finished step, retry and failure.
class PlainLines {
public:
    explicit PlainLines(std::ostream& out) : out_(out) {}
    void event(const BatchEvent& e) {
        const std::string who = county_text(e.county);
        switch (e.kind) {
        case BatchEvent::Kind::step_done:
            out_ << who << ": " << market::step_label(e.step) << " – gotowe";
            // A size takes precedence over a text; a step that reports neither ends in "gotowe"
            // alone.
            if (e.bytes > 0) out_ << " (" << megabytes(e.bytes) << ")";
            else if (!e.text.empty()) out_ << " (" << e.text << ")";
            out_ << "\n";
            break;
        case BatchEvent::Kind::retry:
            out_ << who << ": " << market::step_label(e.step) << " ponawiane, " << e.text << "\n";
            break;
        case BatchEvent::Kind::county_fresh:
            out_ << who << ": aktualny (pobrany dzisiaj, kroki wykonane), pominięty\n";
            break;
        case BatchEvent::Kind::county_failed:
            out_ << who << ": błąd (" << market::step_label(e.step) << "): " << e.text << "\n";
            break;
        // Starts of steps and finished counties land here and print nothing, since the lines of
        // the finished steps already tell the story.
        default:
            break;
        }
        // Flushed per event so that someone following a redirected log sees each step when it
        // happens.
        out_.flush();
    }

private:
    std::ostream& out_;
};

// On a terminal: one line per county at work and an overall bar, redrawn in place.
class TerminalBoard {
public:
    // The thread starts in the body, not in the initializer list, because it uses members declared
    // after drawer_, such as stop_ and active_, which must be constructed first.
    TerminalBoard(std::ostream& err, std::size_t all) : err_(err), all_(all), start_(Clock::now()) {
        drawer_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stop_) {
                draw_locked();
                // Waiting releases the mutex, which is what lets event() in between two drawings.
                // The board is redrawn about four times a second, and the destructor's notify cuts
                // the last wait short. A spurious wake-up only causes one extra drawing.
                cv_.wait_for(lock, std::chrono::milliseconds(250));
            }
            // Wipes the last drawing once stopped, so that the summary starts where the board
            // stood.
            clear_locked();
        });
    }
    // The inner block must release the mutex before join(): the drawing thread needs it to wake up
    // and see stop_, so holding it here would deadlock. This also runs when run_batch throws, as
    // destroying a joinable std::thread would terminate the program.
    ~TerminalBoard() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        drawer_.join();
    }

    // Changes state only and leaves the terminal to the drawing thread, so events wait at most for
    // one drawing to finish.
    void event(const BatchEvent& e) {
        std::lock_guard lock(mutex_);
        switch (e.kind) {
        case BatchEvent::Kind::step_started:
            // Assigning by county code replaces the previous step, so a county holds one line
            // however many steps it goes through.
            active_[e.county.code] = {county_text(e.county), market::step_label(e.step), e.archive};
            break;
        case BatchEvent::Kind::step_done:
            if (e.bytes > 0) bytes_ += e.bytes;
            break;
        case BatchEvent::Kind::retry:
            // The text must go on starting with the step's label, because draw_locked recognises a
            // download by that prefix.
            active_[e.county.code].step = market::step_label(e.step) + " (" + e.text + ")";
            break;
        case BatchEvent::Kind::county_done:
            ++worked_;
            active_.erase(e.county.code);
            break;
        case BatchEvent::Kind::county_fresh:
            // Kept apart from worked_ because counties skipped at once would make the estimate of
            // the time left far too short.
            ++fresh_;
            break;
        case BatchEvent::Kind::county_failed:
            ++worked_;
            active_.erase(e.county.code);
            break;
        default:
            break;
        }
    }

private:
    struct Active {
        std::string who, step;
        fs::path archive;  // grows while downloading
    };
    std::ostream& err_;
    std::size_t all_;
    Clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread drawer_;
    bool stop_ = false;
    // Sorted by county code, so the lines keep their relative order from one drawing to the next.
    std::map<std::string, Active> active_;
    std::size_t worked_ = 0, fresh_ = 0, shown_lines_ = 0;
    std::int64_t bytes_ = 0;

    // The first sequence moves the cursor up to the start of the line that many rows higher, the
    // second erases from there to the end of the screen. With nothing shown it must print nothing,
    // as a count of 0 is commonly treated as 1. The caller holds mutex_, and nothing else may
    // write to err_ while the board is up.
    void clear_locked() {
        if (shown_lines_ > 0) err_ << "\x1b[" << shown_lines_ << "F\x1b[J" << std::flush;
        shown_lines_ = 0;
    }

    // Called with mutex_ held. Builds all the lines first, then erases the old ones and prints the
    // new, which keeps the time without a picture short.
    void draw_locked() {
        std::vector<std::string> lines;
        std::int64_t growing = 0;
        for (const auto& [code, a] : active_) {
            std::string line = "  " + a.who + ": " + a.step;
            std::error_code ec;
            if (!a.archive.empty() && a.step.rfind(market::step_label(market::STEP_DOWNLOAD), 0) == 0) {
                // The error_code form is needed because the archive may not exist yet. The
                // throwing form would let an exception escape the drawing thread, which ends the
                // program.
                auto size = fs::file_size(a.archive, ec);
                if (!ec) {
                    line += " " + megabytes(static_cast<std::int64_t>(size));
                    growing += static_cast<std::int64_t>(size);
                }
            }
            lines.push_back(line);
        }
        const std::size_t finished = worked_ + fresh_;
        // The estimate below divides this by the counties worked on. With 100 s gone, 4 worked, 6
        // fresh and 20 in all, it is 25 s for each of the 10 remaining, shown as "4:10".
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        constexpr int WIDTH = 24;
        // An empty batch gets a full bar, which also avoids dividing by zero. With 5 of 20
        // finished, 24 * 5 / 20 fills 6 places. The finished count must not exceed all_, since the
        // rest of the bar is cast to an unsigned length.
        const int filled = all_ ? static_cast<int>(WIDTH * finished / all_) : WIDTH;
        std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(WIDTH - filled), '-') + "] ";
        bar += std::to_string(finished) + "/" + std::to_string(all_) + " powiatów, " +
               megabytes(bytes_ + growing) + ", " + clock_text(elapsed);
        // The time left is judged by the counties that needed work, not by those skipped at once.
        if (worked_ > 0 && finished < all_)
            bar += ", zostało ok. " + clock_text(elapsed / static_cast<double>(worked_) *
                                                 static_cast<double>(all_ - finished));
        lines.push_back(bar);
        clear_locked();
        // Each entry must take one screen row, because clear_locked moves up by the number of
        // entries. A line that wrapped would leave remains behind, so each is passed through
        // fit_to_terminal.
        for (const auto& l : lines) err_ << fit_to_terminal(l) << "\n";
        err_ << std::flush;
        shown_lines_ = lines.size();
    }
};

}  // namespace

bool BatchCliOptions::given() const {
    return batch_option && batch_option->count() > 0;
}

void add_batch_options(CLI::App& app, BatchCliOptions& o, CLI::Option* folder_option) {
    // The expected range lets one --batch take several codes in a row, with at least one required.
    o.batch_option = app.add_option("--batch", o.codes,
                                    "Wiele powiatów naraz do folderu --folder: kody powiatów (1465), województw "
                                    "(14) albo PL (cały kraj).")
                         ->type_name("KODY")
                         ->expected(1, -1);
    o.batch_option->needs(folder_option);
    o.dependent_options = {
        app.add_option("--jobs", o.jobs, "Ile paczek pobierać naraz (domyślnie 4).")->type_name("N"),
        app.add_flag("--export", o.export_workbook, "Zapisz też skoroszyt transakcji każdego powiatu."),
        app.add_flag("--stats", o.stats, "Zapisz też skoroszyt statystyk każdego powiatu."),
        app.add_flag("--refresh", o.refresh, "Pobierz paczki od nowa, także te pobrane dzisiaj."),
        // Settings for tests and benchmarks, not shown in the help.
        app.add_option("--source-url", o.source_url)->group(""),
        app.add_option("--source-ca-file", o.source_ca_file)->group(""),
        app.add_option("--retry-delay", o.retry_delay)->group(""),
    };
    for (auto* opt : o.dependent_options) opt->needs(o.batch_option);
}

std::string batch_summary_text(const market::BatchResult& result) {
    std::size_t done = 0, fresh = 0, failed = 0;
    for (const auto& c : result.counties) {
        if (c.outcome == market::CountyOutcome::done) ++done;
        if (c.outcome == market::CountyOutcome::fresh) ++fresh;
        if (c.outcome == market::CountyOutcome::failed) ++failed;
    }
    std::string s = "Powiaty: " + format_int(static_cast<std::int64_t>(result.counties.size())) + "\n";
    s += "  przetworzone: " + format_int(static_cast<std::int64_t>(done)) + "\n";
    s += "  pominięte jako aktualne: " + format_int(static_cast<std::int64_t>(fresh)) + "\n";
    s += "  nieudane: " + format_int(static_cast<std::int64_t>(failed)) + "\n";
    // A second pass, so that the failures are listed together under their count, each with the
    // step it failed at.
    for (const auto& c : result.counties)
        if (c.outcome == market::CountyOutcome::failed)
            s += "    " + county_text(c.county) + " (" + market::step_label(c.failed_step) + "): " + c.error + "\n";
    s += "Pobrano: " + megabytes(result.downloaded_bytes) + "\n";
    return s;
}

int run_batch_cli(const BatchCliOptions& o, const std::string& folder, const std::string& from_month,
                  const std::string& to_month, const AnalysisCliOptions& analysis, std::ostream& out,
                  std::ostream& err, bool terminal) {
    if (o.jobs < 1) throw std::runtime_error("Opcja --jobs wymaga liczby co najmniej 1.");
    if (folder.empty()) throw std::runtime_error("Nie wskazano folderu docelowego.");
    if (!analysis.json_path.empty() || !analysis.csv_path.empty() || !analysis.xlsx_path.empty() ||
        !analysis.pdf_path.empty())
        throw std::runtime_error(
            "Z opcją --batch wyniki analizy trafiają do przeglądu; opcji --analysis-json, --analysis-csv, "
            "--analysis-xlsx i --analysis-pdf nie można z nią łączyć.");

    market::BatchRequest request;
    request.folder = path_from_text(folder);
    // A bad month range or analysis option fails before any download.
    const std::string from = from_month.empty() ? DEFAULT_FROM_MONTH : from_month;
    const std::string to = to_month.empty() ? current_year_month() : to_month;
    // Run on an empty record with the result dropped: the call is here only for the error it
    // throws on a bad range.
    filter_stats_by_month(StatsRecord{}, from, to);
    request.from_month = normalize_month(from);
    request.to_month = normalize_month(to);
    // There is no single package, so the input path is empty. The months go in as typed, not as
    // the defaults filled in above, so an empty one stays empty in the analysis request.
    if (analysis.given()) request.analysis = analysis_request("", from_month, to_month, analysis);
    request.counties = market::expand_batch_codes(load_local_teryt_database(), o.codes);
    request.jobs = o.jobs;
    request.export_workbook = o.export_workbook;
    request.stats = o.stats;
    request.refresh = o.refresh;
    request.first_retry_delay = o.retry_delay;
    // Overrides are copied only when given, which leaves the request's own source settings in
    // place otherwise.
    if (!o.source_url.empty()) request.source.url_template = o.source_url;
    if (!o.source_ca_file.empty()) request.source.http.extra_ca_file = path_from_text(o.source_ca_file);
    request.write_stats = [](const std::string& path, const std::vector<SplitOutput>& outputs) {
        reports::write_stats_xlsx(path, outputs);
    };

    const fs::path overview = request.folder / market::OVERVIEW_FILE_NAME;
    std::string overview_error;
    // Captures locals by reference, so the callback must not be called after this function has
    // returned. The error is kept as text and reported after the summary.
    request.finish = [&](const market::BatchState& state) {
        // A failed overview must not hide the summary of the counties.
        try {
            reports::write_overview_xlsx(path_text(overview), state);
        } catch (const std::exception& e) {
            overview_error = e.what();
        }
    };

    // Declared outside the branches so that the board's scope can end, and its thread with it,
    // before anything below is printed.
    market::BatchResult result;
    if (terminal) {
        TerminalBoard board(err, request.counties.size());
        result = market::run_batch(request, [&](const BatchEvent& e) { board.event(e); });
    } else {
        PlainLines lines(out);
        result = market::run_batch(request, [&](const BatchEvent& e) { lines.event(e); });
    }

    out << batch_summary_text(result);
    if (overview_error.empty()) {
        out << "Zapisano przegląd: " << path_text(overview) << "\n";
    } else {
        // Flushed first so that the summary comes before the error when both streams go to the
        // same terminal.
        out.flush();
        err << "Nie udało się zapisać przeglądu " << path_text(overview) << ": " << overview_error << "\n";
        return 1;
    }
    out.flush();
    for (const auto& c : result.counties)
        if (c.outcome == market::CountyOutcome::failed) return 1;
    return 0;
}

namespace {

class BatchCommand final : public Command {
public:
    using Command::Command;

    void declare(CLI::App& app) override {
        // The folder, input and county options must already be set in shared_, so the commands
        // that declare them have to be declared earlier.
        add_batch_options(app, options_, shared_.folder_option);
        shared_.batch_option = options_.batch_option;
        options_.batch_option->excludes(shared_.input_option)->excludes(shared_.county_option);
    }

    bool given() const override { return options_.given(); }

    int run(std::ostream& out, std::ostream& err) override {
        // shared_.analysis is dereferenced unchecked, so the analysis command must have been
        // constructed on the same Shared, even when --analysis is not given. The terminal test
        // looks at stderr because that is where the board is drawn.
        return run_batch_cli(options_, shared_.folder, shared_.from_month, shared_.to_month, *shared_.analysis, out,
                             err, platform::stderr_is_terminal());
    }

private:
    BatchCliOptions options_;
};

}  // namespace

std::unique_ptr<Command> batch_command(Shared& shared) {
    return std::make_unique<BatchCommand>(shared);
}

}  // namespace meridora::cli
