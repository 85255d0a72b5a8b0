#pragma once
// `meridora --download-county CODE --folder FOLDER`: a county's package from
// the geoportal, unpacked; the GeoPackage's path is the summary. Declares
// --folder, which the batch reads too.

#include "cli/command.hpp"

#include <string>

namespace meridora::cli {

std::unique_ptr<Command> download_command(Shared& shared);

}  // namespace meridora::cli
