#pragma once
// What a batch of counties knows about its folder between runs: one JSON file
// with, per county, the download (when, how big), the steps done, the last
// error and the figures the overview workbook is built from; and the lock
// that keeps two runs out of one folder at a time.

#include "core/platform.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace meridora::market {

inline constexpr const char* BATCH_STATE_FILE_NAME = "stan_powiatow.json";
inline constexpr const char* BATCH_LOCK_FILE_NAME = ".meridora-batch.lock";
inline constexpr const char* OVERVIEW_FILE_NAME = "przeglad.xlsx";

// Step names as the state file records them, in the order they run.
inline constexpr const char* STEP_DOWNLOAD = "download";
inline constexpr const char* STEP_SPLIT = "split";
inline constexpr const char* STEP_EXPORT = "export";
inline constexpr const char* STEP_STATS = "stats";
inline constexpr const char* STEP_ANALYSIS = "analysis";

// Count, price sum and period of one group, as the statistics workbook shows them.
struct GroupFigures {
    std::int64_t count = 0;
    double price_sum = 0;
    std::string period;
};

// The market figures of one county's analysed group; `note` says why there are none.
struct CountyAnalysis {
    std::string signature;  // the request they answer (group and filters)
    std::string group;
    std::int64_t count = 0;
    std::optional<double> median, q1, q3, trend_percent;
    std::string note;
};

struct CountyState {
    std::string code, voiv_code, name, voiv_name;
    std::string folder;         // relative to the batch folder
    std::string downloaded_at;  // local time "YYYY-MM-DD HH:MM:SS"; empty: no complete download
    std::int64_t size = 0;      // the archive's bytes
    std::string package;        // the GeoPackage, relative to the batch folder
    std::vector<std::string> steps;
    std::string error, failed_step;  // the last failure; empty once a run succeeds
    std::string from_month, to_month;
    std::map<std::string, GroupFigures> groups;  // group key -> figures
    std::optional<CountyAnalysis> analysis;

    bool has_step(const std::string& step) const;
    void add_step(const std::string& step);
};

struct BatchState {
    std::map<std::string, CountyState> counties;  // by code
};

nlohmann::json to_json(const BatchState& state);
// Reads what to_json wrote; unknown keys are ignored, a missing value is its default.
BatchState state_from_json(const nlohmann::json& j);

// The state of `folder`: empty when the file does not exist; a file that is
// not valid JSON throws a Polish message naming it (it is never overwritten blindly).
BatchState load_batch_state(const std::filesystem::path& folder);
// Writes the whole state through a temporary file and an atomic rename.
void save_batch_state(const std::filesystem::path& folder, const BatchState& state);

// Holds an exclusive lock on the folder for its lifetime (flock or LockFileEx on
// a lock file, so it ends with the process however that ends). A second holder is refused
// with BATCH_FOLDER_BUSY.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock() = default;  // releasing the lock file releases the folder
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    platform::FileLock lock_;
};

inline constexpr const char* BATCH_FOLDER_BUSY =
    "W tym folderze działa już inne przetwarzanie wielu powiatów (--batch). Poczekaj, aż się zakończy, "
    "albo wskaż inny folder.";

}  // namespace meridora::market
