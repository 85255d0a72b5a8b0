#pragma once
// Progress of long work (split, export, search): which stage runs and how far
// it is. The window's overlay and the command line on a terminal show it.

#include <cstdint>
#include <functional>
#include <string>

namespace meridora {

// `stage` is a Polish text for people ("Zapis pliku: lokalowe"); `total` is 0
// when the amount of work is not known. Called from the worker thread: the
// receiver hands it on to whatever shows it.
using ProgressFn = std::function<void(const std::string& stage, std::int64_t done, std::int64_t total)>;

}  // namespace meridora
