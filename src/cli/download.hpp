#pragma once
// `meridora --download-county CODE --folder FOLDER`: a county's package from
// the geoportal, unpacked; the GeoPackage's path is the summary. Declares
// --folder, which the batch reads too.

#include "cli/command.hpp"
#include "net/county_download.hpp"

#include <ostream>
#include <string>

namespace meridora::cli {

// Downloads and unpacks the county's package into `target_folder`: prints the
// GeoPackage's path on `out` and returns 0, or prints the failure text on
// `err` and returns 1.
int run_download(const std::string& county_code, const std::string& target_folder, std::ostream& out,
                 std::ostream& err, const net::CountySource& source = {});

std::unique_ptr<Command> download_command(Shared& shared);

}  // namespace meridora::cli
