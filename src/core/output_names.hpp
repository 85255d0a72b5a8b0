#pragma once
// The file names offered for a package's outputs: the window's save dialogs
// propose them, and the batch of counties writes its files under them, so a
// folder filled either way looks the same.

#include <string>

namespace meridora {

inline constexpr const char* STATS_XLSX_FILE_NAME = "statystyki_podzialu_gpkg.xlsx";
inline constexpr const char* STATS_CSV_FILE_NAME = "statystyki_podzialu_gpkg.csv";
inline constexpr const char* STATS_PDF_FILE_NAME = "raport_statystyk_podzialu_gpkg.pdf";

// "<county prefix>_transakcje_grupy.xlsx" for the package at `input_path`.
std::string export_workbook_file_name(const std::string& input_path);

// "analiza_1465_lokalowe_2025-12-31.pdf": what the file holds, the county's code
// from the package's name (left out where the name has none), the group and a
// date (left out when empty). `extension` with its dot.
std::string result_file_name(const std::string& what, const std::string& input_path, const std::string& group,
                             const std::string& date, const std::string& extension);

}  // namespace meridora
