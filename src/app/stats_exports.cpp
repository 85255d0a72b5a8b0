// The split screen's statistics exports: ask for a file, write it from the
// statistics on screen, say how it went. The results on screen are never
// touched, whatever happens.

#include "app/meridora_app.hpp"

#include "core/folders.hpp"
#include "core/output_paths.hpp"
#include "core/output_names.hpp"
#include "core/split.hpp"
#include "core/stats.hpp"
#include "reports/pdf_report.hpp"
#include "reports/stats_csv.hpp"
#include "reports/stats_xlsx.hpp"

#include <exception>
#include <filesystem>
#include <functional>

namespace meridora::app {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* EXPORT_DONE_TITLE = "Eksport zakończony";
inline constexpr const char* EXPORT_FAILED_TITLE = "Błąd eksportu";

// The month in a range field as the panel reads it; a field that does not
// hold a month counts as open.
std::string shown_month(const tk::Var& var) {
    try {
        return normalize_month(var.get());
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

void MeridoraApp::_export_stats(const std::string& title, const std::string& extension,
                                 const std::string& initial_file, const tk::FileType& type,
                                 const std::function<void(const std::string&)>& write) {
    if (!tool_screen->ensure_results_ready()) return;
    const std::string folder = path_text(path_from_text(last_outputs.front().path).parent_path());
    auto chosen = dialogs().save_file(title, extension, folder, initial_file, {type});
    if (!chosen || chosen->empty()) return;
    try {
        // The dialog allows any name, the package and the group packages too.
        std::vector<fs::path> inputs;
        if (!working_gpkg_path.empty()) inputs.push_back(path_from_text(working_gpkg_path));
        for (const auto& o : last_outputs) inputs.push_back(path_from_text(o.path));
        const std::string label = extension == ".pdf"   ? "raport PDF"
                                  : extension == ".csv" ? "statystyki CSV"
                                                        : "statystyki XLSX";
        refuse_clashing_outputs(inputs, {{label, path_from_text(*chosen)}});
        write(*chosen);
    } catch (const std::exception& e) {
        dialogs().error(EXPORT_FAILED_TITLE, e.what());
        return;
    }
    dialogs().info(EXPORT_DONE_TITLE, "Zapisano plik:\n" + *chosen);
}

void MeridoraApp::export_stats_xlsx() {
    _export_stats("Zapisz statystyki do XLSX", ".xlsx", STATS_XLSX_FILE_NAME, {"Excel", "*.xlsx"},
                  [this](const std::string& path) { reports::write_stats_xlsx(path, last_outputs); });
}

void MeridoraApp::export_stats_csv() {
    _export_stats("Zapisz statystyki do CSV", ".csv", STATS_CSV_FILE_NAME, {"CSV", "*.csv"},
                  [this](const std::string& path) { reports::write_stats_csv(path, last_outputs); });
}

void MeridoraApp::export_stats_pdf() {
    _export_stats("Zapisz raport PDF", ".pdf", STATS_PDF_FILE_NAME, {"PDF", "*.pdf"},
                  [this](const std::string& path) {
                      reports::PdfReportContext context;
                      context.source_name = derive_county_prefix(last_outputs.front().path);
                      context.from_month = shown_month(tool_screen->from_month_var);
                      context.to_month = shown_month(tool_screen->to_month_var);
                      context.clock = services_.clock;
                      reports::write_stats_pdf(path, last_outputs, context);
                  });
}

}  // namespace meridora::app
