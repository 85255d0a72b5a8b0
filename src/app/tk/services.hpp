#pragma once
// The window's seams to the outside world: starting the file manager or browser, and
// the clock.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace meridora::tk {

// Starts a program by name with an argument vector (argv[0] is the program), without
// a shell, without waiting for it.
class Launcher {
public:
    virtual ~Launcher() = default;
    virtual void launch(const std::vector<std::string>& argv) = 0;
};

// Through the process helper of the network layer (posix_spawnp, CreateProcessW);
// throws with the system's text when the program cannot be started.
class SpawnLauncher : public Launcher {
public:
    void launch(const std::vector<std::string>& argv) override;
};

class RecordingLauncher : public Launcher {
public:
    std::vector<std::vector<std::string>> launched;
    void launch(const std::vector<std::string>& argv) override { launched.push_back(argv); }
};

// Local time now.
using Clock = std::function<std::tm()>;
std::tm local_now();

}  // namespace meridora::tk
