#pragma once
// `meridora --input PACKAGE --export-xlsx OUT`: every transaction of the
// package into one workbook, with the per-group summary.

#include "cli/command.hpp"

#include <string>

namespace meridora::cli {

class ExportCommand : public Command {
public:
    using Command::Command;
    void declare(CLI::App& app) override;
    bool given() const override;
    std::string usage_error() const override;
    int run(std::ostream& out, std::ostream& err) override;

private:
    std::string workbook_;
};

}  // namespace meridora::cli
