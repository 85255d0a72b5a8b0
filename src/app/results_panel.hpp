#pragma once
// The results of a split on the split screen: summary cards and one notebook tab
// per group (ResultsPanel, rebuilt whole on every refresh), and the
// classification-control tab (ControlTab), built once per split and kept while
// the month range changes, since its content never depends on it.
//
// Each owns its widgets under one frame and the Tcl commands it registered go
// with those widgets, so dropping the object frees everything it made.

#include "app/tk/tk.hpp"
#include "core/split.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace meridora::app {

class MeridoraApp;

// The control list as a virtual table: the tree view holds only the rows that
// fit its height and shows a window into `rows`, so a county of hundreds of
// thousands of transactions costs no more to show, scroll or drop than a small one.
class ControlTab {
public:
    // `rows` must outlive the tab (the application replaces both together).
    ControlTab(MeridoraApp& app, const std::string& parent, const std::vector<AuditRow>& rows);
    ~ControlTab();
    ControlTab(const ControlTab&) = delete;
    ControlTab& operator=(const ControlTab&) = delete;

    // Shows rows from `first` on (clamped so the last page stays full).
    void scroll_to(std::size_t first);
    void scroll_by(long long rows);
    std::size_t first_row() const { return first_; }
    std::size_t row_count() const { return rows_.size(); }
    // How many rows the tree view has room for.
    std::size_t page_size() const { return items_.size(); }
    // The values of the rows on view, top to bottom.
    std::vector<std::vector<std::string>> shown_rows();

    // "Niezabudowane: 2 | Zabudowane bez lokali: 1 | Lokalowe: 0" from the rows.
    static std::string summary_line(const std::vector<AuditRow>& rows);

    std::string frame, summary_label, tree, scrollbar;

private:
    void fit_to_height();
    void refill();
    void remember_selection();

    tk::Interp& tk_;
    const std::vector<AuditRow>& rows_;
    std::vector<std::string> items_;
    std::size_t first_ = 0;
    std::size_t selected_ = SIZE_MAX;  // row index of the selection, if any
    bool refilling_ = false;
};

class ResultsPanel {
public:
    // Builds the panel under `parent` from `outputs`; `control_frame`, when given,
    // becomes the notebook's last tab.
    ResultsPanel(MeridoraApp& app, const std::string& parent, const std::vector<SplitOutput>& outputs,
                 const std::string& control_frame);
    ~ResultsPanel();
    ResultsPanel(const ResultsPanel&) = delete;
    ResultsPanel& operator=(const ResultsPanel&) = delete;

    struct GroupTab {
        std::string key, label, package_path;
        StatsRecord stats;
        std::string frame, canvas, content;
        std::string count_chart, price_chart;
        std::string yearly_tree, monthly_tree;
        std::string save_button;
    };

    std::string frame, summary_row, notebook;
    std::vector<GroupTab> tabs;

    // The share of a group in the total count as "45.3%"; "0.0%" for no total.
    static std::string share_text(std::int64_t count, std::int64_t total);

private:
    void build_summary(const std::vector<SplitOutput>& outputs);
    void build_group_tab(GroupTab& tab);
    void draw_charts(const GroupTab& tab, bool count_chart, bool price_chart);
    std::string tile(const std::string& parent, const std::string& label, const std::string& value,
                     const std::string& second, const char* bg, const char* border, const char* label_fg,
                     const char* value_fg);
    tk::Obj font(int size, bool bold = false) const;

    MeridoraApp& app_;
    tk::Interp& tk_;
};

}  // namespace meridora::app
