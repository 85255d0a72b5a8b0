#pragma once
// Which later requests one read of a group answers. The window reads first
// only what its first request needs, as the command line does, then what every
// other filter needs, and analyses each filter change on the data so read.

#include "market/analysis.hpp"

namespace meridora::market {

// Whether read_market_data(`read`, false) holds everything analyse needs for
// `asked`, exactly as a read for `asked` itself would: the same package and
// group, the same unit basis, and every filter `asked` sets also set in `read`
// (its codes may differ: a filter's column is read whenever the filter is set).
// Months, area and price ranges, outliers, periods, the valuation date and the
// trend correction are the analysis's alone.
bool read_answers(const AnalysisRequest& read, const AnalysisRequest& asked);

// `request` with every filter set, to read with read_market_data(…, false): the
// data then answers every request of its group and unit basis, and lists the
// group's codes and gminas. Only to read: a filter not set in `request` holds a
// stand-in value. Unlike a read for every filter it reads one unit basis, so
// each transaction's notes are those of the basis asked for, as the command
// line gives them.
AnalysisRequest reading_every_filter(AnalysisRequest request);

// Whether data read for `read` lists every code and gmina of its group.
bool reads_every_filter(const AnalysisRequest& read);

}  // namespace meridora::market
