/*
 * Handles the list of files a command was asked to write: asked_outputs and refuse_outputs_beside
 * check the paths before the long work, and write_asked_files writes them after it. Entries with
 * an empty path are skipped in both steps.
 */
#include "cli/outputs.hpp"

#include "core/folders.hpp"
#include "core/groups.hpp"
#include "core/safe_write.hpp"
#include "core/split.hpp"

namespace meridora::cli {

std::vector<NamedOutput> asked_outputs(const std::vector<AskedFile>& files) {
    std::vector<NamedOutput> outputs;
    for (const auto& f : files)
        if (!f.path.empty()) outputs.push_back({f.option, path_from_text(f.path)});
    return outputs;
}

void write_asked_files(const std::vector<AskedFile>& files, std::ostream& out) {
    for (const auto& f : files) {
        if (f.path.empty()) continue;
        // A writer that throws stops the loop: its file is not announced and the later ones are
        // not written.
        f.write(f.path);
        out << "Zapisano plik: " << f.path << "\n";
    }
}

std::vector<NamedOutput> group_packages(const std::string& input_path) {
    std::vector<NamedOutput> packages;
    const auto paths = split_output_paths(input_path);
    // Relies on split_output_paths giving its paths in the order of GROUP_KEYS.
    for (size_t g = 0; g < paths.size(); ++g)
        packages.push_back({"plik grupy " + std::string(group_label(GROUP_KEYS[g])), path_from_text(paths[g])});
    return packages;
}

void refuse_outputs_beside(const std::string& input_path, const std::vector<NamedOutput>& outputs) {
    std::vector<NamedOutput> checked = group_packages(input_path);
    checked.insert(checked.end(), outputs.begin(), outputs.end());
    refuse_clashing_outputs({path_from_text(input_path)}, checked);
    // Only the asked files are tested for writing; the group packages are in the list just to be
    // compared against.
    for (const auto& o : outputs)
        check_target_writable(o.path);
}

}  // namespace meridora::cli
