#pragma once
// The line of the split and export screens that names the GeoPackage to
// process: its name and size, or a warning that none is chosen.

#include "app/tk/tk.hpp"

#include <string>

namespace meridora::app {

inline constexpr const char* NO_GPKG_FILE_TEXT =
    "Nie wskazano pliku — wróć do ekranu głównego i wczytaj plik GPKG.";

// The line's widgets: a row in the screen's card holding the bordered frame
// with its label; the screen packs its action button beside them in `row`.
struct GpkgFileLine {
    std::string row, frame, label;
};
// Builds the line in `parent`, its text in `font`.
GpkgFileLine build_gpkg_file_line(tk::Interp& tk, const std::string& parent, const std::string& font);

// `frame` is the bordered frame, `label` the label inside it.
void show_gpkg_file_line(tk::Interp& tk, const std::string& frame, const std::string& label,
                         const std::string& path);

}  // namespace meridora::app
