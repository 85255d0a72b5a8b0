#pragma once
// How the program stores the XLSX writer's ZIP members itself: deflated on
// every core, and a big sheet's rows deflated while they were written.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace meridora::txexport {

// Whether this build routes the XLSX writer's ZIP members through
// ParallelDeflate (only where that writer is the system's shared minizip).
bool zip_members_in_parallel();
// Bytes of workbook members deflated that way so far in this process.
std::uint64_t parallel_deflated_bytes();

// zlib's default level spends about 2.7 times the time of level 2 on sheet
// XML for a file a fifth smaller; on a county's workbook that is the
// difference between seconds and half a minute.
inline constexpr int WORKBOOK_DEFLATE_LEVEL = 2;

// A sheet's data rows, deflated ahead of the save (a flushed, unfinished
// raw deflate stream) in a file read from its start.
struct DeflatedRows {
    std::FILE* file = nullptr;
    std::uint64_t size = 0;      // deflated bytes
    std::uint64_t raw_size = 0;  // the rows' XML
    unsigned long crc = 0;       // CRC-32 of the rows' XML
};

// While one lives, a workbook saved on this thread gets, in each member named
// here ("xl/worksheets/sheet2.xml"), those rows just before its
// "</sheetData>". Only where zip_members_in_parallel().
class SheetDataSplices {
public:
    explicit SheetDataSplices(std::map<std::string, DeflatedRows> rows);
    ~SheetDataSplices();
    SheetDataSplices(const SheetDataSplices&) = delete;
    SheetDataSplices& operator=(const SheetDataSplices&) = delete;

    // The rows for a member, or null; each is handed out once.
    const DeflatedRows* take(const std::string& member);
    // Whether every member named was found and filled.
    bool all_done() const { return taken_ == done_ && taken_ == rows_.size(); }
    void mark_done() { ++done_; }

private:
    std::map<std::string, DeflatedRows> rows_;
    std::map<std::string, bool> taken_flags_;
    std::size_t taken_ = 0;
    std::size_t done_ = 0;
    SheetDataSplices* outer_;
};

}  // namespace meridora::txexport
