/*
 * Runs a workbook search for the command line. Hits go to out as tab-separated lines, while
 * progress, refusals and the final status go to err, so redirected results stay clear of messages.
 */
#include "search/search_cli.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace meridora::search {

// Keeps one hit on one line: a tab inside a field becomes a visible \t, or a space when
// lines_as_spaces is set.
std::string tsv_field(std::string_view text, bool lines_as_spaces) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        char32_t cp = decode_utf8(text, pos);
        if (cp == '\t' || cp == '\n' || cp == '\r') {
            if (lines_as_spaces) out += ' ';
            else out += cp == '\t' ? "\\t" : cp == '\n' ? "\\n" : "\\r";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            // ESC, NUL and the other controls would act on the terminal.
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out;
}

int run_search_cli(const SearchRequest& request, std::ostream& out, std::ostream& err, bool show_progress) {
    SearchResult result;
    try {
        ProgressFn progress;
        if (show_progress)
            progress = [&err](const std::string& stage, std::int64_t, std::int64_t) {
                // The carriage return and the erase sequence redraw one line, leaving no tail of a
                // longer stage name.
                err << "\r" << stage << "\x1b[K" << std::flush;
            };
        result = search_workbooks(request, progress);
        if (show_progress) err << "\r\x1b[K";
    } catch (const SearchRefused& e) {
        // Only a refused search becomes exit code 1; other exceptions propagate.
        err << e.what() << "\n";
        return 1;
    }
    for (const auto& hit : result.hits)
        out << tsv_field(hit.file) << '\t' << tsv_field(hit.sheet) << '\t' << tsv_field(hit.row, true) << '\n';
    out.flush();
    err << finished_status(result) << "\n";
    return 0;
}

}  // namespace meridora::search
