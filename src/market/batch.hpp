#pragma once
// Many counties in one run: the codes typed (a county, a voivodeship, "PL")
// expanded against the unit table, each county downloaded into its own
// folder with bounded retries, split and, on request, exported, its
// statistics written and its market analysed. Downloads and processing
// overlap; the folder's state file lets a later run go on where this one
// stopped.

#include "core/split.hpp"
#include "core/units.hpp"
#include "market/analysis.hpp"
#include "market/batch_state.hpp"
#include "net/county_download.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace meridora::market {

struct BatchCounty {
    std::string code, name, voiv_code, voiv_name;
};

inline constexpr const char* ALL_COUNTIES_CODE = "PL";

// The counties the codes name, in unit-table order within a code and in the
// order the codes were typed, each once. An unknown code throws its Polish text.
std::vector<BatchCounty> expand_batch_codes(const UnitTable& table, const std::vector<std::string>& codes);

// "1465_Warszawa": the code and the county's name without "powiat ", with the
// characters no file system takes in a name replaced by "_".
std::string county_folder_name(const BatchCounty& county);

// The folder a download is unpacked into before it takes the place of the
// county's previous package (inside the county's folder).
inline constexpr const char* DOWNLOAD_SCRATCH_FOLDER = ".pobieranie";

struct BatchRequest {
    std::filesystem::path folder;
    std::vector<BatchCounty> counties;
    int jobs = 4;  // downloads at once
    bool export_workbook = false, stats = false, refresh = false;
    // The analysis asked for; its input_path is set per county. Checked by the caller.
    std::optional<AnalysisRequest> analysis;
    std::string from_month, to_month;  // the statistics range, normalised
    net::CountySource source;
    int attempts = 4;                  // per download, the first one included
    double first_retry_delay = 2.0;    // seconds; doubled after each failed attempt
    int processing_slots = 0;          // counties processed at once; 0: the machine's cores
    // Writes the statistics workbook (outputs narrowed to the range).
    std::function<void(const std::string& path, const std::vector<SplitOutput>& outputs)> write_stats;
    // Called with the folder's whole state at the end, while the lock is still held.
    std::function<void(const BatchState& state)> finish;
    // Local time "YYYY-MM-DD HH:MM:SS"; empty: the clock.
    std::function<std::string()> now;
};

enum class CountyOutcome { done, fresh, failed };

struct CountyResult {
    BatchCounty county;
    CountyOutcome outcome = CountyOutcome::done;
    std::string error, failed_step;
};

struct BatchResult {
    std::vector<CountyResult> counties;  // in request order
    std::int64_t downloaded_bytes = 0;
    BatchState state;  // of the whole folder, as saved last
};

// What the progress display hears, from any worker thread (never two calls at once).
struct BatchEvent {
    enum class Kind { started, step_started, step_done, retry, county_done, county_fresh, county_failed };
    Kind kind;
    BatchCounty county;
    std::string step;  // a STEP_… name
    std::string text;  // the failure, or a short detail of the step done
    // For a download that starts: where the archive grows, so its bytes can be watched.
    std::filesystem::path archive;
    std::int64_t bytes = 0;  // a finished download's size
};
using BatchObserver = std::function<void(const BatchEvent&)>;

// The step names a county needs under `request`, in running order.
std::vector<std::string> needed_steps(const BatchRequest& request);

// A text that tells two analysis requests apart (group and filters, months).
std::string analysis_signature(const AnalysisRequest& request);

// Runs the batch. Takes the folder's lock first (BATCH_FOLDER_BUSY when
// another run holds it) and keeps it until the end. The state is saved after
// every step; failures of one county never stop the others.
BatchResult run_batch(const BatchRequest& request, const BatchObserver& observer = {});

// The Polish word of a step for people ("pobieranie", "podział", …).
std::string step_label(const std::string& step);

}  // namespace meridora::market
