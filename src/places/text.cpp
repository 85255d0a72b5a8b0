/*
 * Trims texts and joins the distinct, non-empty ones as lines, in the order of their first
 * appearance.
 */
#include "places/text.hpp"

#include "core/text.hpp"

#include <unordered_set>

namespace meridora::places {

std::string_view trim_space(std::string_view text) {
    return meridora::trim(text);
}

std::string join_distinct_lines(const std::vector<std::string_view>& texts) {
    std::string out;
    std::vector<std::string_view> kept;
    for (auto t : texts) {
        t = trim_space(t);
        if (t.empty()) continue;
        bool seen = false;
        // Both sides are already trimmed here, so "a " and "a" count as one text and the first
        // stays.
        for (auto k : kept)
            if (k == t) {
                seen = true;
                break;
            }
        if (seen) continue;
        kept.push_back(t);
        if (!out.empty()) out += '\n';
        out.append(t);
    }
    return out;
}

}  // namespace meridora::places
