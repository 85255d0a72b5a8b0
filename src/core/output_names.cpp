/*
 * Builds the export workbook's file name from the input's county prefix.
 */
#include "core/output_names.hpp"

#include "core/split.hpp"

namespace meridora {

std::string export_workbook_file_name(const std::string& input_path) {
    return derive_county_prefix(input_path) + "_transakcje_grupy.xlsx";
}

}  // namespace meridora
