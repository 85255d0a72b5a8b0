#pragma once
// `meridora --input PACKAGE --export-xlsx OUT`: every transaction of the
// package into one workbook, with the per-group summary.

#include "cli/command.hpp"

#include <string>

namespace meridora::cli {

std::unique_ptr<Command> export_command(Shared& shared);

}  // namespace meridora::cli
