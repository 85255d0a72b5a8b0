#pragma once
// Searching a folder of workbooks: for a parcel identifier (a fragment of a
// row's text, or one cell equal to it) or for transactions by date, price and
// area. The search screen runs it on a worker; the command line calls it too.

#include "core/progress.hpp"
#include "core/units.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace meridora::search {

enum class SearchMode { teryt, params };

// The parameter inputs as typed; an empty one sets no limit on its side.
struct ParamCriteria {
    std::string date_from;   // "RRRR-MM-DD", or "RRRR-MM", "RRRR" for a whole month or year
    std::string date_to;
    std::string price_from;  // złoty, "250 000,50" or "250000.50"
    std::string price_to;
    std::string area;        // m², matched within AREA_TOLERANCE
};

// A county wanted by the narrowing: files whose name holds its code or name.
struct UnitFilter {
    std::string code;  // four digits; may be empty for a name typed by hand
    std::string name;  // without the leading "powiat "
};

// The narrowing of card 2. A file name holding the code of a known county is
// judged by that code alone (names repeat: there are two "bielski" counties);
// any other name by the wanted counties' names.
struct Narrowing {
    std::vector<UnitFilter> wanted;        // empty: every file
    std::vector<std::string> known_codes;  // every county code of the unit table
};

struct SearchRequest {
    std::string folder;      // as typed, never trimmed (a name may end in a space)
    bool recursive = true;   // also the subfolders at any depth
    SearchMode mode = SearchMode::teryt;
    std::string query;       // identifier or fragment; trimmed by the search
    bool partial = true;     // fragment of the row text, any letter case; otherwise one cell equal
    ParamCriteria params;
    Narrowing narrowing;
    unsigned threads = 0;    // 0: one per core
};

struct SearchHit {
    std::string file;   // full path
    std::string sheet;
    std::string row;    // at most ROW_TEXT_CHARS characters
};

struct SearchResult {
    std::vector<SearchHit> hits;
    std::int64_t files_checked = 0;  // readable or not
    std::int64_t files_damaged = 0;
    std::int64_t files_skipped = 0;  // left out by the narrowing
    bool stopped = false;            // ended early on request
};

inline constexpr std::size_t ROW_TEXT_CHARS = 120;
// Area match: within half a square metre (the workbook rounds ground areas to
// whole metres) or one per cent of the area asked for, whichever is more.
inline constexpr double AREA_TOLERANCE_M2 = 0.5;
inline constexpr double AREA_TOLERANCE_SHARE = 0.01;

// A request the search refuses: the texts of the screen's message box.
class SearchRefused : public std::runtime_error {
public:
    SearchRefused(std::string title, const std::string& message, bool is_error)
        : std::runtime_error(message), title_(std::move(title)), is_error_(is_error) {}
    const std::string& title() const { return title_; }
    bool is_error() const { return is_error_; }  // an error box; otherwise a warning

private:
    std::string title_;
    bool is_error_;
};

// Throws SearchRefused when the folder or the criteria are missing or wrong;
// the screen calls it before it starts the worker.
void validate_request(const SearchRequest& request);

// Validates, then searches. Progress reports "Sprawdzono N z M plików" after
// each file; a stop request ends the search after the files under way.
SearchResult search_workbooks(const SearchRequest& request, const ProgressFn& progress = {},
                              std::stop_token stop = {});

// "Wyszukiwanie: '…' w plikach XLSX folderu…" and the closing status line.
std::string searching_status(const SearchRequest& request);
std::string finished_status(const SearchResult& result);

// The workbooks of a folder ("*.xlsx", any letter case), in listing order;
// names beginning with a dot, and folders so named, are left out.
// `stop`, asked before every entry, ends the walk early (what was found so far is returned).
std::vector<std::filesystem::path> list_workbooks(const std::filesystem::path& folder, bool recursive,
                                                  const std::function<bool()>& stop = {});

// The first workbook named `file_name` in the folder or its subfolders; empty when none.
std::filesystem::path find_workbook_named(const std::filesystem::path& folder, const std::string& file_name);

// The narrowing for the chosen voivodeship and county names: the county
// when it is known, else every county of the voivodeship; a county name not in
// the table is taken as a fragment of file names. Empty names: no narrowing.
Narrowing narrowing_for(const UnitTable& units, const std::string& voivodeship, const std::string& county);

bool passes_narrowing(const std::string& file_name, const Narrowing& narrowing);

// Lower case for matching: ASCII, Latin-1 and Latin Extended-A (Polish
// letters); other characters and stray bytes are kept.
std::string fold_case(std::string_view text);

}  // namespace meridora::search
