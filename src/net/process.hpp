#pragma once
// Starting external programs: by name through the search path, with an argument
// vector and never through a shell, so no argument can change what runs.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace meridora::net {

struct ProcessResult {
    // The exit code; a process ended by a signal reports minus the signal number.
    int exit_code = 0;
    std::string out;  // standard output, bytes as the program wrote them
    std::string err;  // standard error, likewise
};

struct ProcessOptions {
    // Seconds to wait before the process is killed; none waits for ever.
    std::optional<double> timeout_seconds;
    // Added to (or replacing in) the inherited environment of the child.
    std::vector<std::pair<std::string, std::string>> extra_env;
};

// The program ran longer than its limit and was killed.
class ProcessTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `program` (looked up on the search path) with `args` (not counting the
// program itself), feeds it no input, captures both output streams and waits
// for it. Throws std::system_error when the program cannot be started and
// ProcessTimeoutError after killing it at the limit.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Starts `program` with `args` and returns at once, without capturing its
// output (for programs that outlive the call: a file manager, a browser).
// The child is reaped in the background. Throws std::system_error when the
// program cannot be started.
void start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace meridora::net
