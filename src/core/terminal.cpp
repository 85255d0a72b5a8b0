/*
 * Shortens a progress line to fit the terminal on standard error, counting UTF-8 characters rather
 * than bytes.
 */
#include "core/terminal.hpp"

#if !defined(_WIN32)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace meridora {

std::string fit_to_terminal(const std::string& line) {
#if defined(_WIN32)
    return line;
#else
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 2) return line;
    // The last column stays free: 80 columns leave room for 79 characters.
    std::size_t room = ws.ws_col - 1, chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (chars++ == room) return line.substr(0, i);
    }
    return line;
#endif
}

}  // namespace meridora
