#pragma once
// The files a command is asked to write: one list serves the checks before the
// long work and the writing after it, each file said on standard output once
// it is in place.

#include "core/output_paths.hpp"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace meridora::cli {

struct AskedFile {
    const char* option;        // how the user named it: "--analysis-json"
    const std::string& path;   // empty: not asked for
    std::function<void(const std::string& path)> write;
};

// The asked files, labelled by their options, for the checks.
std::vector<NamedOutput> asked_outputs(const std::vector<AskedFile>& files);

// Writes each asked file in order and says "Zapisano plik: PATH" after each.
void write_asked_files(const std::vector<AskedFile>& files, std::ostream& out);

// The three group packages the split of `input_path` writes, named as the clash messages name them.
std::vector<NamedOutput> group_packages(const std::string& input_path);

// Refuses outputs that would take the place of the package, of one of its
// group packages or of one another, and targets that cannot take a file.
void refuse_outputs_beside(const std::string& input_path, const std::vector<NamedOutput>& outputs);

}  // namespace meridora::cli
