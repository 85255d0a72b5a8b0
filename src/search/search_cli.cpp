#include "search/search_cli.hpp"

#include <algorithm>

namespace meridora::search {

int run_search_cli(const SearchRequest& request, std::ostream& out, std::ostream& err, bool show_progress) {
    SearchResult result;
    try {
        ProgressFn progress;
        if (show_progress)
            progress = [&err](const std::string& stage, std::int64_t, std::int64_t) {
                err << "\r" << stage << "\x1b[K" << std::flush;
            };
        result = search_workbooks(request, progress);
        if (show_progress) err << "\r\x1b[K";
    } catch (const SearchRefused& e) {
        err << e.what() << "\n";
        return 1;
    }
    for (const auto& hit : result.hits) {
        std::string row = hit.row;
        std::replace_if(row.begin(), row.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
        out << hit.file << '\t' << hit.sheet << '\t' << row << '\n';
    }
    out.flush();
    err << finished_status(result) << "\n";
    return 0;
}

}  // namespace meridora::search
