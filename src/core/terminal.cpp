/*
 * Cuts a progress line to one column less than the terminal's width, counting characters by their
 * lead bytes so that a multi-byte UTF-8 character stays whole.
 */
#include "core/terminal.hpp"

#include "core/platform.hpp"

namespace meridora {

std::string fit_to_terminal(const std::string& line) {
    const int columns = platform::terminal_columns();
    if (columns < 2) return line;
    std::size_t room = static_cast<std::size_t>(columns) - 1, chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;  // inside a character
        // At 80 columns `room` is 79, so the first byte of the 80th character ends the copy.
        if (chars++ == room) return line.substr(0, i);
    }
    return line;
}

}  // namespace meridora
