/*
 * Joins output names from the input package's path and the caller's parts; each optional part
 * brings its own underscore, so a missing one leaves no gap.
 */
#include "core/output_names.hpp"

#include "core/folders.hpp"
#include "core/split.hpp"
#include "core/units.hpp"

namespace meridora {

std::string export_workbook_file_name(const std::string& input_path) {
    return derive_county_prefix(input_path) + "_transakcje_grupy.xlsx";
}

std::string result_file_name(const std::string& what, const std::string& input_path, const std::string& group,
                             const std::string& date, const std::string& extension) {
    // Only the last path component is searched, so digits in a folder name are not taken for the
    // code.
    const std::string file_name = path_text(path_from_text(input_path).filename());
    const auto codes = four_digit_runs(file_name);
    std::string out = what;
    if (!codes.empty()) out += "_" + std::string(codes.front());
    if (!group.empty()) out += "_" + group;
    if (!date.empty()) out += "_" + date;
    return out + extension;
}

}  // namespace meridora
