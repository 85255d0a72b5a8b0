/*
 * Shows progress on one rewritten line of a terminal while a command's output waits in memory. The
 * output is released once the line is cleared, whether the work returns or throws.
 */
#include "cli/terminal_progress.hpp"

#include "core/platform.hpp"
#include "core/terminal.hpp"

#include <sstream>
#include <string>

namespace meridora::cli {

namespace {

class TerminalProgress {
public:
    explicit TerminalProgress(std::ostream& err) : err_(err), on_(platform::stderr_is_terminal()) {}
    ~TerminalProgress() {
        // Clears only a line that was really drawn.
        if (on_ && shown_) err_ << "\r\x1b[K" << std::flush;
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    ProgressFn callback() {
        // Without a terminal the callback is empty, so whoever receives it must test it before
        // calling.
        if (!on_) return {};
        return [this](const std::string& stage, std::int64_t done, std::int64_t total) {
            std::string line = stage;
            if (total > 0) line += " (" + std::to_string(done) + " z " + std::to_string(total) + ")";
            err_ << "\r\x1b[K" << fit_to_terminal(line) << std::flush;
            shown_ = true;
        };
    }

private:
    std::ostream& err_;
    bool on_;
    bool shown_ = false;
};

}  // namespace

int with_terminal_progress(const std::function<int(std::ostream&, const ProgressFn&)>& work, std::ostream& out,
                           std::ostream& err) {
    std::ostringstream held;
    int rc = 0;
    try {
        // The inner scope clears the line before `held` is printed; on an exception, unwinding
        // does so before the catch body runs.
        TerminalProgress progress(err);
        rc = work(held, progress.callback());
    } catch (...) {
        out << held.str();
        throw;
    }
    out << held.str();
    return rc;
}

}  // namespace meridora::cli
