#pragma once
// What the workbooks written through libxlsxwriter share: the workbook's
// owner, the error check, cell texts XML accepts, a sheet that writes them,
// date cells, and the summary lines of an analysis request.

#include "market/analysis.hpp"

#include <xlsxwriter.h>

#include <functional>
#include <string>
#include <string_view>

namespace meridora::reports {

struct WorkbookDeleter {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

// Throws libxlsxwriter's text of an error.
void check_lxw(lxw_error err);

// Text as a workbook cell can hold it: valid UTF-8 without the control
// characters and non-characters that XML forbids, and at most 32 767 characters.
std::string xml_cell_text(std::string_view text);

// A worksheet whose texts are made safe and whose numbers that are not finite leave the cell empty.
class Sheet {
public:
    Sheet(lxw_workbook* wb, const char* name);
    lxw_worksheet* get() const { return ws_; }
    void text(lxw_row_t r, lxw_col_t c, std::string_view value, lxw_format* f = nullptr);
    void number(lxw_row_t r, lxw_col_t c, double value, lxw_format* f = nullptr);
    // A "YYYY-MM-DD…" text as a date cell.
    void date(lxw_row_t r, lxw_col_t c, std::string_view ymd, lxw_format* f);

private:
    lxw_worksheet* ws_;
};

// The filters of `q` as label and value, in the order the summaries list them.
void request_lines(const market::AnalysisRequest& q,
                   const std::function<void(const std::string& label, const std::string& value)>& line);

}  // namespace meridora::reports
