/*
 * Builds and updates the line that names the GeoPackage to process. One function creates the row,
 * frame and label and returns their Tk paths; the other recolours and retexts the frame and label
 * by path. No state is kept between calls, so the file is looked up again at each update.
 */
#include "app/file_line.hpp"

#include "core/folders.hpp"
#include "reports/palette.hpp"

#include <cstdio>
#include <filesystem>

namespace meridora::app {

using namespace style;
namespace fs = std::filesystem;

GpkgFileLine build_gpkg_file_line(tk::Interp& tk, const std::string& parent, const std::string& font) {
    GpkgFileLine line;
    line.row = tk.widget("frame", parent, {"-background", SURFACE});
    tk.call({"pack", line.row, "-fill", "x", "-pady", tk::Obj::list({6, 12})});
    line.frame = tk.widget("frame", line.row, {"-highlightthickness", 1, "-bd", 0});
    tk.call({"pack", line.frame, "-side", "left", "-fill", "x", "-expand", 1});
    line.label = tk.widget("label", line.frame,
                           {"-font", font, "-anchor", "w", "-justify", "left", "-padx", 12, "-pady", 8,
                            "-wraplength", 800});
    tk.call({"pack", line.label, "-fill", "x"});
    return line;
}

void show_gpkg_file_line(tk::Interp& tk, const std::string& frame, const std::string& label,
                         const std::string& path) {
    std::error_code ec;
    fs::path p = path_from_text(path);
    std::string text = NO_GPKG_FILE_TEXT;
    const char *fg = ACCENT_AMBER_TEXT, *bg = ACCENT_AMBER_50, *border = ACCENT_AMBER_BORDER;
    // With an error code the lookup does not throw: a missing or unreadable path counts as no file
    // and keeps the amber warning.
    if (!path.empty() && fs::is_regular_file(p, ec)) {
        auto bytes = fs::file_size(p, ec);
        char size[64];
        // One MB here is 1,048,576 bytes, so 1,572,864 bytes read as 1.50. If the size cannot be
        // read, 0.00 is shown.
        std::snprintf(size, sizeof size, "%.2f", ec ? 0.0 : double(bytes) / 1048576.0);
        text = "📄 " + path_text(p.filename()) + "  ·  " + size + " MB";
        fg = TEXT;
        bg = SURFACE_2;
        border = BORDER;
    }
    tk.call({frame, "configure", "-background", bg, "-highlightbackground", border, "-highlightcolor", border});
    tk.call({label, "configure", "-text", text, "-foreground", fg, "-background", bg});
}

}  // namespace meridora::app
