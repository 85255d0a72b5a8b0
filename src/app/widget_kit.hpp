#pragma once
// The widget factories every screen builds with: buttons, cards, alerts,
// numbered section labels and chart canvases in the window's font and palette.

#include "app/tk/tk.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace meridora::app {

class WidgetKit {
public:
    WidgetKit(tk::Interp& tk, std::string family) : tk_(tk), family_(std::move(family)) {}

    // A font description of the window's family.
    std::string font(int size, bool bold = false) const;

    std::string btn_primary(const std::string& parent, const std::string& text, std::function<void()> command,
                            const tk::Args& extra = {});
    std::string btn_ghost(const std::string& parent, const std::string& text, std::function<void()> command,
                          const tk::Args& extra = {});
    std::string btn_subtle(const std::string& parent, const std::string& text, std::function<void()> command,
                           const tk::Args& extra = {});
    // A bordered card: {outer frame, padded body}.
    std::pair<std::string, std::string> card(const std::string& parent, int padding = 20,
                                             const std::string& bg = "#FFFFFF",
                                             const std::string& border = "#E4E6EE");
    // A coloured message box: {frame, label}; kind is "info", "success", "warning" or "danger".
    std::pair<std::string, std::string> alert(const std::string& parent, const std::string& text,
                                              const std::string& kind = "info");
    std::pair<std::string, std::string> alert(const std::string& parent, const tk::Var& text_var,
                                              const std::string& kind = "info");
    std::string section_label(const std::string& parent, const std::string& number, const std::string& title);
    // One of two chart canvases side by side in `row` (column 0 or 1), sharing
    // the width with `half_gap` pixels on each side of the gap.
    std::string chart_canvas(const std::string& row, int column, int height, int half_gap);

private:
    tk::Interp& tk_;
    std::string family_;
};

// How many rows of a virtual table's treeview fit its height; `first_item` (empty:
// none shown yet) tells where the rows start below the heading.
std::size_t treeview_rows_that_fit(tk::Interp& tk, const std::string& tree, const std::string& first_item);

// Deletes or inserts empty rows at the end of a virtual table's tree view until it holds `count`.
void set_treeview_item_count(tk::Interp& tk, const std::string& tree, std::vector<std::string>& items,
                             std::size_t count);

// Ctrl+A selects the whole text of every entry field, as users of any desktop
// expect (Tk's own binding moves to the line's start).
void bind_select_all_keys(tk::Interp& tk);

// Keeps each of `labels` wrapping within the width of `container` less `inset`
// pixels (up to 2 * WRAP_SLACK pixels inside it), so that a long text wraps in a
// narrow window instead of being cut, and a layout that answers a new wrap with a
// slightly different width comes to rest.
constexpr int WRAP_SLACK = 4;
void wrap_to_width(tk::Interp& tk, const std::string& container, std::vector<std::string> labels, int inset);

class MeridoraApp;

// How a virtual table moves its window over the rows.
struct VirtualScroll {
    std::function<void(long long)> by;    // rows down (negative: up)
    std::function<void(std::size_t)> to;  // the first row shown
    std::function<std::size_t()> page;    // rows shown at once
    std::function<std::size_t()> rows;    // rows in all
};

// Makes the scrollbar (which owns the command made for it), the wheel and the
// paging keys (Prior, Next, Home, End) of a virtual table's tree view move the
// window over the rows rather than the tree view itself.
void bind_virtual_scrolling(MeridoraApp& app, const std::string& tree, const std::string& scrollbar,
                            VirtualScroll scroll);

}  // namespace meridora::app
