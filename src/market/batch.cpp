/*
 * Takes counties through download, split, statistics, export and analysis on two groups of
 * threads, recording progress so that a later run repeats only what is missing or outdated.
 * run_batch builds a Batch, whose run locks the folder, loads the saved state and sorts the
 * counties into fresh ones, ones to download and ones to process. Download threads pass each
 * county they finish to the processing queue, which closes once those threads have ended. The
 * threads share the state under state_mutex_ and report through emit under event_mutex_. Folder
 * names, step lists and analysis signatures come from the free functions at the end.
 */
#include "market/batch.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/output_names.hpp"
#include "core/safe_write.hpp"
#include "core/stats.hpp"
#include "core/text.hpp"
#include "export/workbook.hpp"
#include "net/http.hpp"
#include "net/zip_extract.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace meridora::market {

namespace {

// A field json_text finds no value for becomes an empty string, so an incomplete unit record still
// yields a county.
BatchCounty county_of(const nlohmann::json& record) {
    BatchCounty c;
    c.code = json_text(record, "code").value_or("");
    c.name = json_text(record, "name").value_or("");
    c.voiv_code = json_text(record, "voiv_code").value_or("");
    c.voiv_name = json_text(record, "voiv_name").value_or("");
    return c;
}

// An empty string is refused explicitly, because find_first_not_of finds nothing in it either and
// would let it pass as digits.
bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A queue of county indexes that workers take from until it is closed and empty.
class WorkQueue {
public:
    void push(std::size_t i) {
        {
            // The lock ends before the notify, so the woken worker does not run straight into a
            // mutex still held here.
            std::lock_guard lock(mutex_);
            items_.push_back(i);
        }
        cv_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        // Every waiting worker has to wake to see closed_; with notify_one the others would sleep
        // on and run would hang in join.
        cv_.notify_all();
    }
    std::optional<std::size_t> pop() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and work that was queued before the wait began.
        cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
        // The wait ends with an empty queue only after close, so nullopt tells the worker to
        // leave. Items still queued at close are handed out first.
        if (items_.empty()) return std::nullopt;
        std::size_t i = items_.front();
        items_.pop_front();
        return i;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::size_t> items_;
    bool closed_ = false;
};

// The longest Retry-After a download waits for; beyond it the county fails with the server's wait named.
constexpr double MAX_RETRY_AFTER_SECONDS = 300;

// 429 and 5xx are the server's passing trouble, as are lost connections and
// time-outs; any other status (404: no package) and TLS failures will not mend.
bool worth_retrying(const std::exception& e) {
    // The status decides before the general NetError test below, so a 404 is refused here even if
    // its exception type is also a NetError.
    if (const auto* status = dynamic_cast<const net::HttpStatusError*>(&e))
        return status->status() == 429 || status->status() >= 500;
    if (dynamic_cast<const net::TlsError*>(&e)) return false;
    return dynamic_cast<const net::NetError*>(&e) != nullptr;
}

// The failure of a download in Polish: our own texts stand, the layer's
// English ones get a sentence in front.
std::string download_failure_text(const std::exception& e, int attempts) {
    // The count of tries is mentioned only when there was a retry: one attempt gives an empty
    // string, three give " (prób: 3)".
    std::string tries = attempts > 1 ? " (prób: " + std::to_string(attempts) + ")" : "";
    if (const auto* status = dynamic_cast<const net::HttpStatusError*>(&e)) {
        if (status->status() == 404) return "Serwer nie ma paczki tego powiatu (HTTP 404).";
        std::string text = "Serwer odpowiedział błędem HTTP " + std::to_string(status->status()) + tries;
        // Names the wait only above the limit, the case in which download gave up because of it.
        // The seconds are rounded up, so 300.5 becomes 301 and nobody is told to return too early.
        if (const auto wait = status->retry_after(); wait && *wait > MAX_RETRY_AFTER_SECONDS)
            text += " i prosi o ponowienie za " + format_int(static_cast<std::int64_t>(std::ceil(*wait))) +
                    " s; uruchom pobieranie ponownie później";
        return text + ".";
    }
    const bool foreign = dynamic_cast<const net::NetError*>(&e) ||
                         dynamic_cast<const net::ExternalDownloadError*>(&e) ||
                         dynamic_cast<const net::ZipError*>(&e) ||
                         dynamic_cast<const fs::filesystem_error*>(&e);
    if (foreign) return "Pobieranie nie powiodło się" + tries + ": " + e.what();
    return e.what();
}

// The date must stay in the first ten characters: run cuts it out with substr(0, 10) to tell
// whether a package was downloaded today.
std::string clock_now() {
    return local_time_text("%Y-%m-%d %H:%M:%S");
}

// Filled by position, so the order has to match GroupFigures: count, price sum, period.
GroupFigures figures_of(const StatsRecord& narrowed) {
    return {narrowed.transaction_count, narrowed.total_price, narrowed.period_text};
}

// Moves what a finished download unpacked into the county's folder, over the
// previous package's files of the same names.
void install_download(const fs::path& scratch, const fs::path& county_dir) {
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const fs::path target = county_dir / entry.path().filename();
        std::error_code ec;
        // A rename cannot put a directory over a non-empty directory or over a file, nor a file
        // over a directory, so in these cases the old target goes first. A plain file over a plain
        // file is left to the rename.
        if (fs::is_directory(target, ec) || entry.is_directory()) fs::remove_all(target, ec);
        // The scratch folder lies inside the county's folder, so this normally moves names within
        // one file system without copying data.
        fs::rename(entry.path(), target);
    }
    fs::remove_all(scratch);
}

// The working state of one run. An object serves a single run, since both queues are closed by its
// end and are not reopened. The request is held by reference and must outlive the object; the
// workers only read it, so they need no lock for it.
class Batch {
public:
    Batch(const BatchRequest& request, const BatchObserver& observer)
        : req_(request), observer_(observer), now_(request.now ? request.now : clock_now) {}

    BatchResult run() {
        std::error_code ec;
        fs::create_directories(req_.folder, ec);
        if (ec) throw std::runtime_error(file_error_text("utworzyć folderu", req_.folder, ec.value()));
        // Taken before anything in the folder is read or cleaned up. Otherwise the next line could
        // delete temporaries that another run is still writing, and two runs could overwrite each
        // other's state.
        FolderLock lock(req_.folder);
        remove_stale_temporaries(req_.folder);
        state_ = load_batch_state(req_.folder);
        // steps_ and signature_ must be set before the loop below, which compares each county's
        // record with them, and before the threads start, which read them without a lock.
        steps_ = needed_steps(req_);
        if (req_.analysis) signature_ = analysis_signature(*req_.analysis);

        // Fixed once for the whole run, so counties are judged by the same day even if midnight
        // passes meanwhile.
        const std::string today = now_().substr(0, 10);
        // Sized before the threads start and not resized later. Each worker can therefore write to
        // the entry of the county it holds without a lock.
        result_.counties.resize(req_.counties.size());
        std::vector<std::size_t> to_download, to_process;
        for (std::size_t i = 0; i < req_.counties.size(); ++i) {
            const BatchCounty& county = req_.counties[i];
            result_.counties[i].county = county;
            // Creates a record for a county new to this folder and otherwise reuses the saved one.
            // Counties of earlier runs that are not in this request stay in the state untouched.
            // No lock is needed while there are no threads.
            CountyState& c = state_.counties[county.code];
            c.code = county.code;
            c.name = county.name;
            c.voiv_code = county.voiv_code;
            c.voiv_name = county.voiv_name;
            c.folder = county_folder_name(county);
            // Has to come before the tests below, which rely on the step list and on groups being
            // empty where figures are outdated.
            forget_outdated_steps(c);
            // The record alone is not enough: the package must still be on disk as well. If
            // someone deleted it, the county is downloaded again even though its steps are listed.
            const bool have_today = !req_.refresh && c.has_step(STEP_DOWNLOAD) &&
                                    c.downloaded_at.substr(0, 10) == today && !c.package.empty() &&
                                    fs::is_regular_file(req_.folder / path_from_text(c.package), ec);
            if (!have_today) {
                // With a package of today, full steps and group figures the county is fresh; if a
                // step or the figures are missing, it skips the download and is only processed.
                to_download.push_back(i);
            } else if (std::all_of(steps_.begin(), steps_.end(), [&](const auto& s) { return c.has_step(s); }) &&
                       !c.groups.empty()) {
                c.error.clear();
                c.failed_step.clear();
                result_.counties[i].outcome = CountyOutcome::fresh;
                emit({BatchEvent::Kind::county_fresh, county, "", "", {}, 0});
            } else {
                to_process.push_back(i);
            }
        }
        // Stores the dropped steps and refreshed names before any work begins, so a run killed
        // early does not leave outdated steps marked as done.
        save();

        for (std::size_t i : to_download) downloads_.push(i);
        // The list of downloads is complete, so the queue can close at once and downloaders leave
        // when it is empty. The processing queue stays open because downloaders still add to it.
        downloads_.close();
        for (std::size_t i : to_process) processing_.push(i);

        const std::size_t work = to_download.size() + to_process.size();
        // hardware_concurrency may return 0 when the number of cores is unknown, hence the lower
        // bound of 1.
        int slots = req_.processing_slots > 0 ? req_.processing_slots
                                              : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        // No more threads than counties: 8 slots with 3 counties give 3 threads, and no work gives
        // none. For downloads a jobs value of 0 counts as 1.
        const std::size_t processors = std::min<std::size_t>(static_cast<std::size_t>(slots), work);
        const std::size_t downloaders =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(1, req_.jobs)), to_download.size());

        std::vector<std::thread> process_threads, download_threads;
        // Processors start alongside the downloaders, so packages already on disk are worked on
        // while others are still arriving.
        for (std::size_t t = 0; t < processors; ++t) process_threads.emplace_back([this] { process_loop(); });
        for (std::size_t t = 0; t < downloaders; ++t) download_threads.emplace_back([this] { download_loop(); });
        for (auto& t : download_threads) t.join();
        // Only now can nothing more be pushed. Closing earlier could let the processors leave
        // while a download was still to deliver its county.
        processing_.close();
        for (auto& t : process_threads) t.join();

        std::lock_guard guard(state_mutex_);
        save_locked();
        result_.state = state_;
        // Runs while the folder lock and state_mutex_ are both held, after the workers have ended
        // and the state has been saved.
        if (req_.finish) req_.finish(state_);
        return result_;
    }

private:
    const BatchRequest& req_;
    BatchObserver observer_;
    std::function<std::string()> now_;
    std::vector<std::string> steps_;
    std::string signature_;
    BatchState state_;
    BatchResult result_;
    std::mutex state_mutex_, event_mutex_;
    WorkQueue downloads_, processing_;

    // Uses a mutex of its own, so a slow observer holds up other events but not the saving of
    // state. Callers emit after releasing state_mutex_, so the two locks are not nested.
    void emit(const BatchEvent& e) {
        if (!observer_) return;
        std::lock_guard lock(event_mutex_);
        observer_(e);
    }

    void save_locked() { save_batch_state(req_.folder, state_); }
    void save() {
        std::lock_guard lock(state_mutex_);
        save_locked();
    }

    // Changes the state of one county under the lock and saves it at once,
    // so a kill right after a step still finds the step recorded.
    template <class F>
    void update(const std::string& code, F&& change) {
        // The mutex is not recursive, so `change` must not call update, snapshot or save. Saving
        // under the same lock also keeps an older state from being written over a newer one.
        std::lock_guard lock(state_mutex_);
        change(state_.counties[code]);
        save_locked();
    }

    // Returns a copy, so that the long work on a package can go on without holding the lock.
    CountyState snapshot(const std::string& code) {
        std::lock_guard lock(state_mutex_);
        return state_.counties[code];
    }

    // Figures of another month range, or an analysis of another request, are redone.
    void forget_outdated_steps(CountyState& c) {
        // A step missing from the list counts as not done, so erasing its name is enough to have
        // it run again.
        auto drop = [&](const char* step) { c.steps.erase(std::remove(c.steps.begin(), c.steps.end(), step), c.steps.end()); };
        if (c.from_month != req_.from_month || c.to_month != req_.to_month) {
            drop(STEP_STATS);
            // The split files do not depend on the months, so the split stays valid. Empty groups
            // keep the county from counting as fresh, and process then refills them even if no
            // statistics were asked for.
            if (c.has_step(STEP_SPLIT)) c.groups.clear();  // recomputed from the group packages
        }
        // Applies only when this request has an analysis; otherwise the stored one is kept as it
        // is.
        if (req_.analysis && (!c.analysis || c.analysis->signature != signature_)) drop(STEP_ANALYSIS);
    }

    fs::path county_dir(const BatchCounty& county) const {
        return req_.folder / path_from_text(county_folder_name(county));
    }

    // Writes the failure to the saved state, then to this run's result, then tells the observer.
    // Steps completed earlier stay recorded, so the next run can resume after them.
    void fail(std::size_t i, const std::string& step, const std::string& text) {
        const BatchCounty& county = req_.counties[i];
        update(county.code, [&](CountyState& c) {
            c.error = text;
            c.failed_step = step;
        });
        result_.counties[i].outcome = CountyOutcome::failed;
        result_.counties[i].error = text;
        result_.counties[i].failed_step = step;
        emit({BatchEvent::Kind::county_failed, county, step, text, {}, 0});
    }

    void download_loop() {
        while (auto i = downloads_.pop()) {
            if (download(*i)) processing_.push(*i);
        }
    }

    bool download(std::size_t i) {
        const BatchCounty& county = req_.counties[i];
        const fs::path dir = county_dir(county);
        // Unpacking happens beside the previous package, which stays usable until install_download
        // replaces it.
        const fs::path scratch = dir / DOWNLOAD_SCRATCH_FOLDER;
        const fs::path archive = scratch / path_from_text(net::county_archive_name(county.code));
        emit({BatchEvent::Kind::step_started, county, STEP_DOWNLOAD, "", archive, 0});
        double delay = req_.first_retry_delay;
        int attempt = 1;
        try {
            std::string unpacked;
            for (;; ++attempt) {
                std::error_code ec;
                // Each attempt starts from an empty scratch folder, so leftovers of a broken one
                // cannot mix with the new files.
                fs::remove_all(scratch, ec);
                try {
                    unpacked = net::download_and_extract_rcn(county.code, path_text(scratch), req_.source);
                    break;
                } catch (const std::exception& e) {
                    // With 4 attempts the fourth failure is rethrown, so there are at most three
                    // waits: 2, 4 and 8 seconds if the first delay is 2 and the server names none.
                    if (attempt >= req_.attempts || !worth_retrying(e)) throw;
                    // The server's own wait, when it names one, within reason; a longer one ends the tries.
                    if (const auto* status = dynamic_cast<const net::HttpStatusError*>(&e))
                        if (const auto wait = status->retry_after()) {
                            // Rethrowing takes the error to the outer handler, where
                            // download_failure_text names the wait to the user.
                            if (*wait > MAX_RETRY_AFTER_SECONDS) throw;
                            // The server's wait can lengthen the delay but not shorten it, and the
                            // doubling below builds on it: a delay of 2 with a Retry-After of 10
                            // sleeps 10 seconds now and at least 20 next time.
                            delay = std::max(delay, *wait);
                        }
                    emit({BatchEvent::Kind::retry, county, STEP_DOWNLOAD,
                          "próba " + std::to_string(attempt + 1) + " z " + std::to_string(req_.attempts) +
                              " za " + decimal_comma(delay, 1) + " s: " + e.what(),
                          archive, 0});
                    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
                    delay *= 2;
                }
            }
            // Has to be read before install_download, which moves the archive out of the scratch
            // folder and then removes that folder.
            const std::int64_t size = static_cast<std::int64_t>(fs::file_size(archive));
            // Where the package will lie after the move: its path below the scratch folder, set
            // below the county's folder instead.
            const fs::path package = dir / fs::relative(path_from_text(unpacked), scratch);
            // Until the new files are all in place the county counts as not downloaded.
            update(county.code, [&](CountyState& c) {
                c.downloaded_at.clear();
                c.steps.clear();
                c.groups.clear();
                c.analysis.reset();
                c.package.clear();
            });
            install_download(scratch, dir);
            const std::string when = now_();
            update(county.code, [&](CountyState& c) {
                c.downloaded_at = when;
                c.size = size;
                // Stored relative to the batch folder, so the state still fits when the whole
                // folder is moved elsewhere.
                c.package = path_text(fs::relative(package, req_.folder));
                c.add_step(STEP_DOWNLOAD);
                c.error.clear();
                c.failed_step.clear();
            });
            {
                // The sum is shared by the downloaders, unlike the per-county results, so adding
                // to it needs the lock.
                std::lock_guard lock(state_mutex_);
                result_.downloaded_bytes += size;
            }
            emit({BatchEvent::Kind::step_done, county, STEP_DOWNLOAD, "", archive, size});
            return true;
        } catch (const std::exception& e) {
            // A partial download is of no use to a later run, which starts afresh.
            std::error_code ec;
            fs::remove_all(scratch, ec);
            // Removes the county's folder only if nothing else is in it, so a failed refresh does
            // not take the files of an earlier run with it.
            if (fs::is_empty(dir, ec)) fs::remove(dir, ec);
            fail(i, STEP_DOWNLOAD, download_failure_text(e, attempt));
            return false;
        }
    }

    void process_loop() {
        while (auto i = processing_.pop()) process(*i);
    }

    // The group figures narrowed to the request's range.
    std::vector<SplitOutput> narrowed(std::vector<SplitOutput> outputs) const {
        // The outputs come by value, so the caller's own figures keep the full range.
        for (auto& o : outputs) o.stats = filter_stats_by_month(o.stats, req_.from_month, req_.to_month);
        return outputs;
    }

    // The split's outputs read back from the group packages a former run wrote.
    static std::vector<SplitOutput> outputs_on_disk(const std::string& package) {
        std::vector<SplitOutput> outputs;
        // Paths and GROUP_KEYS are matched by index, so both must list the groups in the same
        // order and there must be a key for each path.
        const auto paths = split_output_paths(package);
        for (std::size_t g = 0; g < paths.size(); ++g) {
            SplitOutput o;
            o.group_key = std::string(GROUP_KEYS[g]);
            o.path = paths[g];
            o.stats = collect_stats(paths[g]);
            outputs.push_back(std::move(o));
        }
        return outputs;
    }

    void record_groups(const std::string& code, const std::vector<SplitOutput>& shown) {
        // Figures and the month range they were narrowed to change in one update. Stored apart, a
        // kill in between could leave figures that forget_outdated_steps would take for another
        // range.
        update(code, [&](CountyState& c) {
            c.groups.clear();
            for (const auto& o : shown) c.groups[o.group_key] = figures_of(o.stats);
            c.from_month = req_.from_month;
            c.to_month = req_.to_month;
        });
    }

    void process(std::size_t i) {
        const BatchCounty& county = req_.counties[i];
        // Taken once, so the tests below see the steps of earlier runs only. A county just
        // downloaded arrives with the download step alone and goes through every requested step.
        const CountyState start = snapshot(county.code);
        const std::string package = path_text(req_.folder / path_from_text(start.package));
        const fs::path dir = county_dir(county);
        // What a killed run was writing here is of no use now.
        remove_stale_temporaries(dir);
        std::string step;
        try {
            // Filled by whichever step first needs the narrowed figures, so the group packages are
            // not read a second time for the statistics.
            std::optional<std::vector<SplitOutput>> shown;
            auto begin = [&](const char* s) {
                // Remembered so that the handler below can report which step was running when an
                // exception came.
                step = s;
                emit({BatchEvent::Kind::step_started, county, s, "", {}, 0});
            };
            auto done = [&](const char* s, const std::string& detail = {}) {
                update(county.code, [&](CountyState& c) { c.add_step(s); });
                emit({BatchEvent::Kind::step_done, county, s, detail, {}, 0});
            };
            if (!start.has_step(STEP_SPLIT)) {
                begin(STEP_SPLIT);
                SplitResult split = split_gpkg(package);
                shown = narrowed(split.outputs);
                // Saved before the step is marked done: a run killed between the two repeats the
                // split rather than trusting a split without figures.
                record_groups(county.code, *shown);
                std::int64_t count = 0;
                // Counts the split's own outputs, not the narrowed ones, so the detail shows the
                // transactions of all months.
                for (const auto& o : split.outputs) count += o.stats.transaction_count;
                done(STEP_SPLIT, "transakcji: " + format_int(count));
            } else if (start.groups.empty()) {
                // The split is already on disk but its figures were cleared, usually for a new
                // month range, so they are read back without splitting again.
                shown = narrowed(outputs_on_disk(package));
                record_groups(county.code, *shown);
            }
            if (req_.stats && !start.has_step(STEP_STATS)) {
                begin(STEP_STATS);
                // Reached when split and figures stem from an earlier run and only the workbook is
                // missing.
                if (!shown) shown = narrowed(outputs_on_disk(package));
                // Thrown inside the try block, so a request for statistics without a writer fails
                // the county, not the whole run.
                if (!req_.write_stats) throw std::logic_error("no statistics writer");
                req_.write_stats(path_text(dir / STATS_XLSX_FILE_NAME), *shown);
                done(STEP_STATS);
            }
            if (req_.export_workbook && !start.has_step(STEP_EXPORT)) {
                begin(STEP_EXPORT);
                txexport::export_grouped_transactions_xlsx(
                    package, path_text(dir / path_from_text(export_workbook_file_name(package))));
                done(STEP_EXPORT);
            }
            if (req_.analysis && !start.has_step(STEP_ANALYSIS)) {
                begin(STEP_ANALYSIS);
                CountyAnalysis figures = analyse_county(package);
                // The figures go in before the step is recorded, so a listed analysis step has its
                // figures in the state.
                update(county.code, [&](CountyState& c) { c.analysis = figures; });
                done(STEP_ANALYSIS, figures.note);
            }
            // Clears an error left by an earlier run, which would otherwise remain even when there
            // was nothing left to do.
            update(county.code, [&](CountyState& c) {
                c.error.clear();
                c.failed_step.clear();
            });
            emit({BatchEvent::Kind::county_done, county, "", "", {}, 0});
        } catch (const std::exception& e) {
            // The result's outcome is touched only here; a county that succeeds keeps the default,
            // done.
            fail(i, step, e.what());
        }
    }

    // A county where the filters leave nothing has no figures, which is a
    // finding, not a failure: the overview says why.
    CountyAnalysis analyse_county(const std::string& package) const {
        // A copy, because the request is shared by the processing threads and each needs its own
        // input_path.
        AnalysisRequest request = *req_.analysis;
        request.input_path = package;
        CountyAnalysis figures;
        figures.signature = signature_;
        figures.group = request.group;
        try {
            AnalysisResult r = run_analysis(request);
            figures.count = r.count;
            figures.median = r.unit_price.median;
            figures.q1 = r.unit_price.q1;
            figures.q3 = r.unit_price.q3;
            if (r.trend) figures.trend_percent = r.trend->percent_per_month;
        } catch (const EmptySetError& e) {
            // The signature is already set, so the empty finding is stored like any other and not
            // computed again until the request changes. Other exceptions pass on to process and
            // fail the county.
            figures.note = e.what();
        }
        return figures;
    }
};

}  // namespace

// Codes are taken in turn and `seen` drops repeats. If 14 is typed before 1465 and its list
// contains that county, the county keeps its place in the list and the later code adds nothing.
std::vector<BatchCounty> expand_batch_codes(const UnitTable& table, const std::vector<std::string>& codes) {
    std::vector<BatchCounty> out;
    std::set<std::string> seen;
    auto add = [&](const nlohmann::json& record) {
        BatchCounty c = county_of(record);
        // Distinct codes matter to Batch: two entries with the same code would share a scratch
        // folder and a state record while running on different threads.
        if (seen.insert(c.code).second) out.push_back(std::move(c));
    };
    for (const std::string& typed : codes) {
        std::string code(trim(typed));
        // "PL" and "pl" are accepted, while a mixed form such as "Pl" falls through to the error
        // for invalid codes.
        if (code == ALL_COUNTIES_CODE || code == "pl") {
            for (const auto& record : table.counties) add(record);
        } else if (code.size() == 2 && all_digits(code)) {
            auto counties = counties_of(table, code);
            // One unknown code stops the expansion, so the caller gets either the complete list or
            // an exception.
            if (counties.empty()) throw std::runtime_error("Nieznany kod województwa: " + code + ".");
            for (const auto* record : counties) add(*record);
        } else if (code.size() == 4 && all_digits(code)) {
            const auto* record = find_county(table, code);
            if (!record) throw std::runtime_error("Nieznany kod powiatu: " + code + ".");
            add(*record);
        } else {
            throw std::runtime_error("Nieprawidłowy kod: " + typed +
                                     " (podaj kod powiatu, np. 1465, województwa, np. 14, albo PL).");
        }
    }
    return out;
}

// Depends only on the code and name, so county_dir finds the same folder on each call. Changing
// the rule would send new files to a different folder from those of earlier runs.
std::string county_folder_name(const BatchCounty& county) {
    std::string name(trim(std::string(strip_powiat(county.name))));
    std::string out = county.code;
    if (!name.empty()) out += "_";
    for (char ch : name) {
        // Works byte by byte. The cast to unsigned keeps the bytes of Polish letters in UTF-8,
        // which are negative where char is signed, from being taken for control characters.
        const bool bad = ch == ' ' || std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos ||
                         static_cast<unsigned char>(ch) < 0x20;
        out += bad ? '_' : ch;
    }
    // A name ending in a dot or a space is not kept by every file system.
    while (!out.empty() && (out.back() == '.' || out.back() == '_')) out.pop_back();
    return out;
}

// The order is the one process follows. run calls a county fresh only if each of these is
// recorded, so a step added to process must be listed here as well.
std::vector<std::string> needed_steps(const BatchRequest& request) {
    std::vector<std::string> steps = {STEP_DOWNLOAD, STEP_SPLIT};
    if (request.stats) steps.push_back(STEP_STATS);
    if (request.export_workbook) steps.push_back(STEP_EXPORT);
    if (request.analysis) steps.push_back(STEP_ANALYSIS);
    return steps;
}

// Compared with the stored signature to decide whether an analysis can be reused. A new filter
// that affects the result has to be added here, or figures made without it would pass as current.
// input_path is left out because it differs for each county. The default json object sorts its
// keys, so equal requests give equal text.
std::string analysis_signature(const AnalysisRequest& r) {
    nlohmann::json j = {{"group", r.group},
                        {"from", r.from_month},
                        {"to", r.to_month},
                        {"market", r.market},
                        {"kinds", r.kinds},
                        {"functions", r.functions},
                        {"whole_only", r.whole_only},
                        {"gmina", r.gmina},
                        {"no_outliers", r.no_outliers},
                        {"per", r.per ? static_cast<int>(*r.per) : -1},
                        {"valuation_date", r.valuation_date}};
    // Each pointer leads to an optional: `*v` asks whether a bound is set and `**v` reads it. A
    // missing bound becomes null and so differs from a bound of 0.
    for (const auto& [key, v] : {std::pair{"area_min", &r.area_min}, std::pair{"area_max", &r.area_max},
                                 std::pair{"price_min", &r.price_min}, std::pair{"price_max", &r.price_max}})
        j[key] = *v ? nlohmann::json(**v) : nlohmann::json(nullptr);
    return j.dump();
}

BatchResult run_batch(const BatchRequest& request, const BatchObserver& observer) {
    Batch batch(request, observer);
    return batch.run();
}

// An unknown name is returned unchanged, so a step without a label still shows something.
std::string step_label(const std::string& step) {
    if (step == STEP_DOWNLOAD) return "pobieranie";
    if (step == STEP_SPLIT) return "podział";
    if (step == STEP_STATS) return "statystyki";
    if (step == STEP_EXPORT) return "eksport transakcji";
    if (step == STEP_ANALYSIS) return "analiza rynku";
    return step;
}

}  // namespace meridora::market
