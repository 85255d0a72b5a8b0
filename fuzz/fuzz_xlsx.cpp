// The workbook reader on hostile archives: only XlsxDamaged may come out,
// and within its bounds (kept small here so each input runs fast).
#include "search/xlsx_reader.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// Writes the input to a file and reads it back as shared strings, raw sheet bytes and rows.
// XlsxDamaged ends an input quietly, while another exception or an empty cell stops the run. The
// path carries the process id, so parallel processes do not overwrite each other's file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz_xlsx_" + std::to_string(::getpid()) + ".xlsx");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    meridora::search::XlsxLimits limits;
    // A shift by 20 counts in MiB: 8 for the workbook, 1 for a part or a row, 4 for a sheet or the
    // parser, 2 for the shared strings.
    limits.max_workbook_bytes = 8u << 20;
    limits.max_part_bytes = 1u << 20;
    limits.max_sheet_bytes = 4u << 20;
    limits.max_row_bytes = 1u << 20;
    limits.max_parser_bytes = 4u << 20;
    limits.max_shared_strings_bytes = 2u << 20;
    limits.max_sheets = 64;
    try {
        meridora::search::XlsxReader reader(path, limits);
        reader.any_shared_string([](std::string_view s) { return s == "\x01"; });
        for (std::size_t s = 0; s < reader.sheets().size(); ++s) {
            reader.read_sheet_bytes(s, [](std::string_view) { return true; });
            reader.read_rows(s, [](const meridora::search::XlsxRow& row) {
                for (const auto& c : row.cells)
                    if (c.text.empty()) __builtin_trap();  // cells are never empty
                return true;
            });
        }
    } catch (const meridora::search::XlsxDamaged&) {
    }
    return 0;
}
