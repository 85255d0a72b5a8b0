#pragma once
// `meridora --download-county CODE --folder FOLDER`: a county's package from
// the geoportal, unpacked; the GeoPackage's path is the summary. Declares
// --folder, which the batch reads too.

#include "cli/command.hpp"

#include <string>

namespace meridora::cli {

class DownloadCommand : public Command {
public:
    using Command::Command;
    void declare(CLI::App& app) override;
    bool given() const override;
    std::string usage_error() const override;
    int run(std::ostream& out, std::ostream& err) override;

private:
    std::string county_code_;
};

}  // namespace meridora::cli
