/*
 * Turns per-group split statistics into a finished A4 PDF and supplies the fonts, charts, footer
 * and table style it is drawn with. write_stats_pdf gets the bytes from stats_pdf_bytes, which
 * picks the fonts, cleans the texts, adds logo, summary, yearly tables and one section per group
 * to a pdf::Document, then sets the footer and renders. The font choice is shared process-wide
 * behind a mutex, and register_pdf_fonts has to run before pdf_fonts for the chosen font to be
 * returned. Charts are handed to the document as callbacks that own copies of their data, because
 * drawing happens after layout.
 */
#include "reports/pdf_report.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/text.hpp"
#include "reports/charts.hpp"
#include "reports/palette.hpp"
#include "reports/replacing_file.hpp"

#include "reports/pango_api.hpp"

#if defined(_WIN32)
#include "core/platform.hpp"

#include <shlobj.h>
#include <windows.h>
#else
#include <fontconfig/fontconfig.h>
#endif

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace meridora::reports {

using pdf::MM;
using pdf::rgb;
using pdf::Rgb;
using pdf::set_source;
using pdf::Typesetter;

// ---------------------------------------------------------------- fonts

namespace {

// One font to try, as a regular and a bold file. The files are bare names on Windows, where they
// are joined to the font folder, and full paths elsewhere. `name` and `bold_name` end up as
// PdfFonts::regular and PdfFonts::bold; they are labels, while pango draws by the family kept in
// the faces.
struct Candidate {
    const char* regular;
    const char* bold;
    const char* name;
    const char* bold_name;
};

#if defined(_WIN32)
// Families the system may have, with their usual files: pango's win32 backend
// draws with the fonts the system has installed, by family. Arial, Segoe UI
// and Tahoma come with every Windows (Tahoma and the host's DejaVu with Wine).
constexpr Candidate FONT_CANDIDATES[] = {
    {"arial.ttf", "arialbd.ttf", "ArialPL", "ArialPL-Bold"},
    {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans", "DejaVuSans-Bold"},
    {"segoeui.ttf", "segoeuib.ttf", "SegoeUI", "SegoeUI-Bold"},
    {"tahoma.ttf", "tahomabd.ttf", "Tahoma", "Tahoma-Bold"},
};
// Parallel to FONT_CANDIDATES: entry i here is the family of entry i there. Both arrays need the
// same length and order, since choose_fonts uses one index for the two.
constexpr const char* CANDIDATE_FAMILIES[] = {"Arial", "DejaVu Sans", "Segoe UI", "Tahoma"};
#else
// In order of preference: the first entry whose regular file exists wins, even if its bold file is
// missing.
constexpr Candidate FONT_CANDIDATES[] = {
    {"C:\\Windows\\Fonts\\arial.ttf", "C:\\Windows\\Fonts\\arialbd.ttf", "ArialPL", "ArialPL-Bold"},
    {"C:\\Windows\\Fonts\\DejaVuSans.ttf", "C:\\Windows\\Fonts\\DejaVuSans-Bold.ttf", "DejaVuSans",
     "DejaVuSans-Bold"},
    {"/System/Library/Fonts/Supplemental/Arial.ttf", "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
     "ArialMac", "ArialMac-Bold"},
    {"/Library/Fonts/Arial.ttf", "/Library/Fonts/Arial Bold.ttf", "ArialMacLib", "ArialMacLib-Bold"},
    {"/System/Library/Fonts/Supplemental/Times New Roman.ttf",
     "/System/Library/Fonts/Supplemental/Times New Roman Bold.ttf", "TimesMac", "TimesMac-Bold"},
};
#endif

// Every letter of Polish that the standard PDF fonts lack.
constexpr char32_t POLISH_LETTERS[] = {U'ą', U'ć', U'ę', U'ł', U'ń', U'ó', U'ś', U'ź', U'ż',
                                       U'Ą', U'Ć', U'Ę', U'Ł', U'Ń', U'Ó', U'Ś', U'Ź', U'Ż'};

// Guards the two variables below, which belong together: while `fonts_registered` is false,
// `fonts` still holds the Helvetica defaults.
std::mutex fonts_mutex;
PdfFonts fonts;
bool fonts_registered = false;

#if defined(_WIN32)
// Asks the shell for the fonts folder and falls back to "Fonts" under the Windows directory. The
// result is empty when both fail, which the caller checks before it joins a file name to it.
fs::path system_font_folder() {
    PWSTR p = nullptr;
    fs::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, KF_FLAG_DEFAULT, nullptr, &p)) && p) out = p;
    // Runs whether or not the call succeeded: the shell allocates the string for the caller to
    // free, and CoTaskMemFree accepts null.
    CoTaskMemFree(p);
    if (out.empty()) {
        wchar_t dir[MAX_PATH] = {};
        if (GetWindowsDirectoryW(dir, MAX_PATH)) out = fs::path(dir) / "Fonts";
    }
    return out;
}

// Whether the system has `family` with the Central European characters (Polish letters).
bool family_installed(const char* family) {
    LOGFONTW lf{};
    lf.lfCharSet = EASTEUROPE_CHARSET;
    const std::wstring name = platform::widen(family);
    // Copies at most LF_FACESIZE - 1 characters, so the last element keeps the zero from the
    // initialisation and the name stays terminated.
    name.copy(lf.lfFaceName, LF_FACESIZE - 1);
    bool found = false;
    HDC dc = GetDC(nullptr);
    // Windows calls the lambda for each font that matches the name and character set. Since it has
    // no captures, `found` travels as a pointer in the LPARAM; the first call sets it and returns
    // 0, which ends the enumeration. No call at all leaves it false.
    EnumFontFamiliesExW(
        dc, &lf,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM seen) -> int {
            *reinterpret_cast<bool*>(seen) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

// Takes the first candidate family that is installed. Regular and bold are both named from that
// family without a separate check for a bold face. If no family is installed, the result keeps the
// Helvetica defaults of PdfFonts.
PdfFonts choose_fonts() {
    std::error_code ec;
    PdfFonts chosen;
    const fs::path folder = system_font_folder();
    for (std::size_t i = 0; i < std::size(FONT_CANDIDATES); ++i) {
        const auto& c = FONT_CANDIDATES[i];
        if (!family_installed(CANDIDATE_FAMILIES[i])) continue;
        // The file, where it is in the font folder, only names what was used.
        const fs::path regular = folder / c.regular, bold = folder / c.bold;
        chosen.regular = c.name;
        // The error_code overload makes a failed lookup count as "not there", so the file name is
        // left empty and nothing is thrown. The face is usable either way, because it is found by
        // family.
        chosen.regular_file = !folder.empty() && fs::exists(regular, ec) ? path_text(regular) : std::string();
        chosen.regular_face = {CANDIDATE_FAMILIES[i], false};
        chosen.bold = c.bold_name;
        chosen.bold_file = !folder.empty() && fs::exists(bold, ec) ? path_text(bold) : std::string();
        chosen.bold_face = {CANDIDATE_FAMILIES[i], true};
        return chosen;
    }
    return chosen;
}
#else
// The three deleters below let unique_ptr release fontconfig objects on each return path,
// including the `continue` and early-return cases of find_polish_font.
struct FcPatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcCharSetFree {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct FcFontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// Returns the first value of a text property, or an empty string when it is absent. The value
// belongs to the pattern, so it is copied into a std::string that may outlive it.
std::string pattern_text(const FcPattern* p, const char* key) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(p, key, 0, &value) != FcResultMatch || !value) return {};
    return reinterpret_cast<const char*>(value);
}

// `fallback` is used when the property is missing or is not an integer. The callers pass the
// ordinary value (regular, roman, normal width), so a font that does not state a property counts
// as ordinary.
int pattern_int(const FcPattern* p, const char* key, int fallback) {
    int value = 0;
    return FcPatternGetInteger(p, key, 0, &value) == FcResultMatch ? value : fallback;
}

// The family name inside a font file.
std::string family_of_file(const std::string& file) {
    // Index 0 asks for the first face in the file. `count` receives the number of faces and is
    // required by the call, though it is not used here. An unreadable file gives an empty name.
    int count = 0;
    std::unique_ptr<FcPattern, FcPatternFree> p(
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count));
    return p ? pattern_text(p.get(), FC_FAMILY) : std::string();
}

// `family` may differ from the one asked for: a regular search accepts any family that passes the
// tests.
struct FoundFont {
    std::string file;
    std::string family;
};

// The first upright TrueType face of normal width, in fontconfig's order of
// preference for `family`, that holds every Polish letter; `bold` asks for a
// bold face of exactly `family`.
std::optional<FoundFont> find_polish_font(const std::string& family, bool bold) {
    // Used twice: as a wish in the pattern, and below as the strict test of each font. It
    // therefore has to live until the loop ends.
    std::unique_ptr<FcCharSet, FcCharSetFree> polish(FcCharSetCreate());
    for (char32_t cp : POLISH_LETTERS) FcCharSetAddChar(polish.get(), static_cast<FcChar32>(cp));
    std::unique_ptr<FcPattern, FcPatternFree> pat(FcPatternCreate());
    FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddCharSet(pat.get(), FC_CHARSET, polish.get());
    // Both substitutions have to come before FcFontSort: the first applies the user's fontconfig
    // rules, the second fills in the properties still unset.
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result;
    // Sorting only ranks fonts by closeness and excludes none for a wrong weight or missing
    // letters, hence the tests in the loop. FcFalse keeps the list untrimmed; trimming would drop
    // fonts that add no new characters, and one of those may be the face wanted.
    std::unique_ptr<FcFontSet, FcFontSetFree> set(FcFontSort(nullptr, pat.get(), FcFalse, nullptr, &result));
    if (!set) return std::nullopt;
    for (int i = 0; i < set->nfont; ++i) {
        const FcPattern* f = set->fonts[i];
        std::string file = pattern_text(f, FC_FILE);
        std::string fam = pattern_text(f, FC_FAMILY);
        int weight = pattern_int(f, FC_WEIGHT, FC_WEIGHT_REGULAR);
        FcCharSet* cs = nullptr;
        bool letters = FcPatternGetCharSet(f, FC_CHARSET, 0, &cs) == FcResultMatch && cs &&
                       FcCharSetIsSubset(polish.get(), cs);
        // Bold means at least FC_WEIGHT_BOLD, regular means from book to medium. A semibold face
        // lies between the two ranges and is taken for neither.
        bool right_weight =
            bold ? weight >= FC_WEIGHT_BOLD : (weight >= FC_WEIGHT_BOOK && weight <= FC_WEIGHT_MEDIUM);
        if (file.empty() || !letters || !right_weight) continue;
        if (pattern_text(f, FC_FONTFORMAT) != "TrueType") continue;
        if (pattern_int(f, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN) continue;
        if (pattern_int(f, FC_WIDTH, FC_WIDTH_NORMAL) != FC_WIDTH_NORMAL) continue;
        // The sorted list goes on into other families, so without this a bold heading could come
        // out in a different typeface from the body text.
        if (bold && fam != family) continue;
        std::error_code ec;
        // fontconfig's list may name a file that has since been removed; such an entry is passed
        // over.
        if (!fs::exists(file, ec)) continue;
        return FoundFont{file, fam};
    }
    return std::nullopt;
}

// Forms the registered name from a family name: "DejaVu Sans" becomes "DejaVuSans", to which the
// caller may add "-Bold".
std::string without_spaces(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// Works in two stages: the fixed file list first, then a fontconfig search. When both come up
// empty, the Helvetica defaults of PdfFonts are returned.
PdfFonts choose_fonts() {
    std::error_code ec;
    PdfFonts chosen;
    for (const auto& c : FONT_CANDIDATES) {
        if (!fs::exists(c.regular, ec)) continue;
        // Known to fontconfig from now on, so pango draws with exactly this file.
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(c.regular));
        // pango looks fonts up by family and not by path, so the family is read from the file
        // itself; `c.name` need not match it.
        std::string family = family_of_file(c.regular);
        chosen.regular = c.name;
        chosen.regular_file = c.regular;
        chosen.regular_face = {family, false};
        // Bold starts out as the regular face and is replaced only if the bold file exists.
        // Without that file, headings are drawn in the regular face and `bold_file` stays empty.
        chosen.bold = chosen.regular;
        chosen.bold_face = chosen.regular_face;
        if (fs::exists(c.bold, ec)) {
            FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(c.bold));
            chosen.bold = c.bold_name;
            chosen.bold_file = c.bold;
            chosen.bold_face = {family, true};
        }
        return chosen;
    }
    // None of the usual files (always so on Linux): a font that fontconfig
    // knows, so that every Polish letter shows.
    auto regular = find_polish_font("DejaVu Sans", false);
    if (!regular) return chosen;
    chosen.regular = without_spaces(regular->family);
    chosen.regular_file = regular->file;
    chosen.regular_face = {regular->family, false};
    chosen.bold = chosen.regular;
    chosen.bold_face = chosen.regular_face;
    // Searches with the family actually found, which may not be DejaVu Sans, so that both faces
    // match.
    if (auto bold = find_polish_font(regular->family, true)) {
        chosen.bold = chosen.regular + "-Bold";
        chosen.bold_file = bold->file;
        chosen.bold_face = {regular->family, true};
    }
    return chosen;
}

#endif

}  // namespace

// The lock is held during the whole choice, so a second thread waits for the result and does not
// search again. The flag is set last: if choose_fonts throws, it stays false and the next call
// tries anew.
void register_pdf_fonts() {
    std::lock_guard lock(fonts_mutex);
    if (fonts_registered) return;
    fonts = choose_fonts();
    fonts_registered = true;
}

// Returns a copy taken under the lock. Before register_pdf_fonts has run this is the Helvetica
// default, so the functions in this file that call it register first.
PdfFonts pdf_fonts() {
    std::lock_guard lock(fonts_mutex);
    return fonts;
}

// ---------------------------------------------------------------- chart

PdfChart create_pdf_chart(const std::vector<MonthlyRow>& rows, ChartValue value, std::string title,
                          std::string_view bar_color) {
    // Registers the fonts itself, so a chart can be made without a report around it.
    register_pdf_fonts();
    const bool counts = value == ChartValue::count;
    // Just the count and the price sum can be drawn; any other ChartValue is rejected before work
    // is done.
    if (!counts && value != ChartValue::sum_price) throw std::invalid_argument("nieznana wartość wykresu");
    const PdfFonts f = pdf_fonts();
    const Rgb bar = rgb(bar_color);
    std::vector<double> values;
    std::vector<std::string> months;
    // `values` and `months` are filled in step, so index i means the same month in both. Rows are
    // drawn in the order given.
    for (const auto& r : rows) {
        values.push_back(counts ? static_cast<double>(r.count) : r.sum_price);
        months.push_back(r.month);
    }

    PdfChart chart;
    chart.width = 180 * MM;
    chart.height = 75 * MM;
    const double W = chart.width, H = chart.height;
    // The callback runs after this function has returned, so it captures copies of the values,
    // months, fonts and sizes, and holds no reference to `rows`. The layout numbers inside are
    // fixed for a picture of 180 × 75 mm, about 510 × 213 points; a new size means revising them
    // too.
    chart.draw = [=, title = std::move(title)](cairo_t* cr, Typesetter& ts, double x, double y) {
        // Moves the origin to the picture's top-left corner, so that all coordinates below are
        // relative to it. The shift is still in force when the callback returns.
        cairo_translate(cr, x, y);
        // The chart's own coordinates run upwards from its lower left corner.
        auto Y = [H](double up) { return H - up; };
        cairo_set_line_width(cr, 1);
        // Inset by half the line width: a stroke lies half on each side of its path, so the frame
        // ends exactly at the edges of the W × H box.
        cairo_rectangle(cr, 0.5, 0.5, W - 1, H - 1);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // Keeps the rectangle as the current path, so the border below strokes the same outline.
        cairo_fill_preserve(cr);
        set_source(cr, rgb(style::BORDER));
        cairo_stroke(cr);

        set_source(cr, rgb(style::TEXT));
        Typesetter::show(cr, ts.layout(title, f.bold_face, 11).get(), 10, Y(196));
        // Leaves before max_element and the divisions by `n`, neither of which works without
        // values. The frame and title are already drawn, so an empty chart still takes its place
        // on the page.
        if (values.empty()) {
            set_source(cr, rgb(style::MUTED));
            Typesetter::show(cr, ts.layout("Brak danych", f.regular_face, 12).get(), 160, Y(95));
            return;
        }

        // The plot area, measured from the lower left corner. It reaches up to 165, which leaves
        // room for the title at 196, and the 35 units below and to the left hold the labels.
        const double px = 35, py = 35, pw = 460, ph = 130;
        const size_t n = values.size();
        double m = *std::max_element(values.begin(), values.end());
        // Covers months that are all zero or negative, and a NaN maximum, since the comparison is
        // then false. The axis always gets a positive maximum.
        if (!(m > 0)) m = 1;
        const AxisScale axis = nice_axis(m, true);
        const double step = axis.step, top = axis.top;

        // Value grid and its labels.
        cairo_set_line_width(cr, 0.5);
        for (int i = 0; i * step <= top + step * 1e-9; ++i) {
            double v = i * step, gy = Y(py + v / top * ph);
            if (i > 0) {
                set_source(cr, rgb("#d6dceb"));
                cairo_move_to(cr, px, gy);
                cairo_line_to(cr, px + pw, gy);
                cairo_stroke(cr);
            }
            auto label = ts.layout(short_amount(v), f.regular_face, 6);
            set_source(cr, rgb(style::TEXT));
            // Right-aligned to end 3 units before the axis. The baseline sits 2 units below the
            // grid line, so the small digits appear roughly centred on it.
            Typesetter::show(cr, label.get(), px - 3 - Typesetter::width(label.get()), gy + 2);
        }

        // Bars: an equal slot per month, the bar b / (b + 4) of it.
        const double b = std::max(4.0, std::min(18.0, 420.0 / static_cast<double>(n)));
        // `b` runs from 18 for few months down to 4 for many. With 12 months a slot is 38.3 wide
        // and the bar fills 18/22 of it, about 31.4; with 120 months the slot is 3.8 and the bar
        // fills half, about 1.9.
        const double slot = pw / static_cast<double>(n);
        const double bw = slot * b / (b + 4);
        set_source(cr, bar);
        for (size_t i = 0; i < n; ++i) {
            // Non-finite and negative values give no bar, and a value above the axis top is cut
            // off there, so bars stay inside the plot.
            double h = std::isfinite(values[i]) ? std::clamp(values[i] / top, 0.0, 1.0) * ph : 0;
            if (h <= 0) continue;
            cairo_rectangle(cr, px + slot * static_cast<double>(i) + (slot - bw) / 2, Y(py + h), bw, h);
        }
        // The bars were collected into one path and are filled together, which is why the colour
        // is set once before the loop.
        cairo_fill(cr);

        // Year boundaries.
        if (n > 1) {
            set_source(cr, rgb("#cbd5e1"));
            cairo_set_line_width(cr, 0.5);
            for (size_t i = 1; i < n; ++i) {
                // Compares the first four characters of neighbouring months: between "2023-12" and
                // "2024-01" a line is drawn at the left edge of the later month's slot. Months of
                // the same year are skipped.
                if (months[i].substr(0, 4) == months[i - 1].substr(0, 4)) continue;
                cairo_rectangle(cr, px + slot * static_cast<double>(i), Y(py + ph), 0.6, ph);
                cairo_fill_preserve(cr);
                cairo_stroke(cr);
            }
        }

        // Axes and the plot frame.
        cairo_set_line_width(cr, 0.75);
        set_source(cr, rgb("#94a3b8"));
        cairo_move_to(cr, px, Y(py));
        cairo_line_to(cr, px, Y(py + ph));
        cairo_move_to(cr, px, Y(py));
        cairo_line_to(cr, px + pw, Y(py));
        cairo_stroke(cr);
        set_source(cr, rgb(style::PRIMARY));
        cairo_set_line_width(cr, 0.5);
        cairo_rectangle(cr, px, Y(py + ph), pw, ph);
        cairo_stroke(cr);

        // Month labels, turned 35 degrees, their upper right corner under the bar.
        const size_t label_step = std::max<size_t>(1, n / 12);
        set_source(cr, rgb(style::TEXT));
        for (size_t i = 0; i < n; ++i) {
            // Labels each `label_step`-th month and also the last one. With 30 months the step is
            // 30 / 12 = 2, giving indices 0, 2, … 28 and then 29. Below 24 months the step is 1
            // and each month has its label.
            if (i % label_step != 0 && i + 1 != n) continue;
            auto label = ts.layout(months[i], f.regular_face, 6);
            cairo_save(cr);
            // The origin goes to the middle of the slot, 3 units below the axis, before the
            // rotation, so the label turns about that point. Starting the text at minus its width
            // makes it end there. Save and restore are needed because the transformations would
            // otherwise add up from label to label.
            cairo_translate(cr, px + slot * (static_cast<double>(i) + 0.5), Y(py - 3));
            cairo_rotate(cr, -35 * std::numbers::pi / 180);
            cairo_move_to(cr, -Typesetter::width(label.get()), 0);
            pango().cairo_show_layout(cr, label.get());
            cairo_restore(cr);
        }
    };
    return chart;
}

// ---------------------------------------------------------------- report

namespace {

// The text and table styles of one report, built together by report_styles from the chosen fonts.
struct Styles {
    pdf::TextStyle title, heading, body;
    pdf::TableStyle summary, years, group_years;
};

Styles report_styles(const PdfFonts& f) {
    Styles s;
    // The values follow the member order of pdf::TextStyle: face, size, leading, colour, space
    // before, space after, centred. Reordering those members would silently change these styles.
    s.title = {f.bold_face, 20, 22, rgb(style::PRIMARY), 0, 12, true};
    s.heading = {f.bold_face, 14, 18, rgb(style::PRIMARY), 8, 8, false};
    s.body = {f.regular_face, 9, 12, rgb(style::TEXT), 6, 0, false};

    // One width per column of the summary table. They add up to 170 mm, within the 180 mm between
    // the default margins.
    s.summary.col_widths = {45 * MM, 42 * MM, 38 * MM, 45 * MM};
    s.summary.font_size = 9;
    s.summary.grid_width = 0.5;
    s.summary.grid = rgb(style::BORDER);
    s.summary.header_face = f.bold_face;
    s.summary.header_text = rgb("#FFFFFF");
    s.summary.header_background = rgb(style::PRIMARY);
    s.summary.body_face = f.regular_face;
    s.summary.body_text = rgb(style::TEXT);
    s.summary.body_backgrounds = {rgb("#FFFFFF"), rgb("#f6f8ff")};

    // Each later style copies the one before it and changes a few fields, so a change to `summary`
    // carries over unless it is overridden here. The widths are cleared to fit the content, since
    // the number of columns depends on the number of groups.
    s.years = s.summary;
    s.years.col_widths.clear();
    s.years.font_size = 8;
    s.years.grid_width = 0.4;
    s.years.header_text = rgb(style::PRIMARY);
    s.years.header_background = rgb("#eef2ff");
    s.years.body_backgrounds = {rgb("#FFFFFF"), rgb("#fafbff")};

    s.group_years = s.years;
    s.group_years.col_widths = {30 * MM, 45 * MM, 60 * MM};
    // Sets off the closing "Razem" row, which add_group_section puts last.
    s.group_years.emphasized_last_rows = 1;
    s.group_years.emphasized_face = f.bold_face;
    s.group_years.emphasized_background = rgb("#f6f8ff");
    return s;
}

std::string label_of(const SplitOutput& o) { return std::string(group_label(o.group_key)); }

// An open end is shown as "…": from 2023-01 with no end gives "Zakres: 2023-01 – …". With both
// ends open the text says that all months are covered.
std::string range_text(const PdfReportContext& c) {
    if (c.from_month.empty() && c.to_month.empty()) return "Zakres: wszystkie miesiące";
    return "Zakres: " + (c.from_month.empty() ? std::string("…") : c.from_month) + " – " +
           (c.to_month.empty() ? std::string("…") : c.to_month);
}


// Adds two tables with the same layout, counts and then price sums: one row per year, one column
// per group and a total. The set merges the groups' years without duplicates and in ascending
// order.
void add_years_section(pdf::Document& doc, const Styles& st, const std::vector<SplitOutput>& outputs) {
    std::set<std::string> years;
    for (const auto& o : outputs)
        for (const auto& y : o.stats.yearly_rows) years.insert(y.year);
    // Without any yearly rows the section is left out whole, heading included.
    if (years.empty()) return;
    doc.space(10);
    // Has to come before the heading is placed. It asks for 8 + 18 + 8 for the heading, 8 for the
    // gap and two table rows reckoned at 18 each, 78 points in all, so the heading is not left
    // alone at the foot of a page.
    doc.keep_room(st.heading.space_before + st.heading.leading + st.heading.space_after + 8 + 2 * 18);
    doc.paragraph("Podsumowanie roczne dla trzech grup", st.heading);

    std::vector<std::string> header = {"Rok"};
    for (const auto& o : outputs) header.push_back(label_of(o));
    header.push_back("Razem");
    std::vector<std::vector<std::string>> counts = {header}, prices = {header};
    for (const auto& year : years) {
        std::vector<std::string> c = {year}, p = {year};
        std::int64_t count_sum = 0;
        double price_sum = 0;
        for (const auto& o : outputs) {
            // A group without this year keeps the zeros, so each row has a cell for every column.
            // The figures are assigned and not added up, which relies on a year occurring once per
            // group.
            std::int64_t count = 0;
            double price = 0;
            for (const auto& y : o.stats.yearly_rows)
                if (y.year == year) {
                    count = y.count;
                    price = y.sum_price;
                }
            count_sum += count;
            price_sum += price;
            c.push_back(format_int(count));
            p.push_back(format_currency(price));
        }
        c.push_back(format_int(count_sum));
        p.push_back(format_currency(price_sum));
        counts.push_back(std::move(c));
        prices.push_back(std::move(p));
    }
    doc.space(8);
    doc.table(std::move(counts), st.years);
    doc.space(8);
    doc.table(std::move(prices), st.years);
}

// Adds one group's heading, file details, yearly table and two monthly charts. The room reserved
// before the heading comes to 34 + 72 + 6 + 36 = 148 points with the present styles.
void add_group_section(pdf::Document& doc, const Styles& st, const SplitOutput& o) {
    const StatsRecord& s = o.stats;
    doc.space(10);
    // The heading, the four lines about the file and the table's header stay together.
    doc.keep_room(st.heading.space_before + st.heading.leading + st.heading.space_after +
                  4 * (st.body.space_before + st.body.leading) + 6 + 2 * 18);
    doc.paragraph(label_of(o), st.heading);
    doc.paragraph("Plik: " + o.path, st.body);
    doc.paragraph("Okres transakcji: " + s.period_text, st.body);
    doc.paragraph("Liczba transakcji: " + format_int(s.transaction_count), st.body);
    doc.paragraph("Suma cen transakcji: " + format_currency(s.total_price), st.body);

    doc.space(6);
    std::vector<std::vector<std::string>> rows = {{"Rok", "Liczba transakcji", "Łączna cena transakcji"}};
    for (const auto& y : s.yearly_rows) rows.push_back({y.year, format_int(y.count), format_currency(y.sum_price)});
    // The totals are taken from the record and not summed from the rows above. This row has to
    // stay last, because the style emphasises the final row.
    rows.push_back({"Razem", format_int(s.transaction_count), format_currency(s.total_price)});
    doc.table(std::move(rows), st.group_years);

    doc.space(8);
    PdfChart count_chart =
        create_pdf_chart(s.monthly_rows, ChartValue::count, "Liczba transakcji w miesiącach", style::PRIMARY_SOFT);
    // The document receives its own copy of the callback, so the local chart may go out of scope
    // before rendering. A chart that does not fit moves whole to the next page.
    doc.drawing(count_chart.width, count_chart.height, count_chart.draw);
    doc.space(6);
    PdfChart price_chart = create_pdf_chart(s.monthly_rows, ChartValue::sum_price, "Łączna cena transakcji w miesiącach", "#d64545");
    doc.drawing(price_chart.width, price_chart.height, price_chart.draw);
}

}  // namespace

void set_report_footer(pdf::Document& doc, const pdf::Face& face, const std::string& footer_left) {
    const pdf::Document::Geometry g = doc.geometry();
    // Called once per page during rendering, after this function has returned, so everything it
    // needs is captured by value. The geometry is that of the moment of this call.
    doc.set_footer([footer_left, g, face](cairo_t* cr, Typesetter& ts, int page, int pages) {
        // Places the text 18 points below the body area, inside the bottom margin of about 40
        // points at the default geometry. The rule lies 10 points higher, still clear of the body.
        const double y = g.page_height - g.bottom + 18;
        set_source(cr, rgb(style::BORDER));
        cairo_set_line_width(cr, 0.5);
        cairo_move_to(cr, g.left, y - 10);
        cairo_line_to(cr, g.page_width - g.right, y - 10);
        cairo_stroke(cr);
        set_source(cr, rgb(style::TEXT_3));
        // Laid out first, because its width varies with the page numbers and decides how much room
        // the left text has. The left text is then shortened to end at least 12 points before it.
        auto right = ts.layout("Strona " + std::to_string(page) + " z " + std::to_string(pages), face, 7.5);
        double right_x = g.page_width - g.right - Typesetter::width(right.get());
        auto left = ts.layout(footer_left, face, 7.5, 0, right_x - g.left - 12);
        Typesetter::show(cr, left.get(), g.left, y);
        Typesetter::show(cr, right.get(), right_x, y);
    });
}

// Builds the whole document in memory. The order of the calls is the order on the pages; nothing
// is drawn until render.
std::string stats_pdf_bytes(const std::vector<SplitOutput>& raw_outputs, const PdfReportContext& context) {
    register_pdf_fonts();
    const PdfFonts f = pdf_fonts();
    const Styles st = report_styles(f);

    // Paths may hold bytes that are not UTF-8; pango takes only valid text.
    std::vector<SplitOutput> outputs = raw_outputs;
    for (auto& o : outputs) {
        o.path = sanitize_utf8(o.path);
        o.stats.period_text = sanitize_utf8(o.stats.period_text);
    }

    pdf::Document doc;
    const fs::path logo = resource_path("logo_meridora.png");
    std::error_code ec;
    // The logo is optional: if the file is absent, the report starts with the title. A file that
    // exists but cannot be read as PNG stops the report with an error.
    if (fs::exists(logo, ec)) {
        std::shared_ptr<cairo_surface_t> png(cairo_image_surface_create_from_png(path_text(logo).c_str()),
                                             cairo_surface_destroy);
        // cairo reports a failed load through the status of the surface it returns and not through
        // a null pointer, so the status has to be checked before use.
        if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error("Nie można wczytać logo " + path_text(logo) + ": " +
                                     cairo_status_to_string(cairo_surface_status(png.get())));
        doc.image(png.get(), 54 * MM, 54 * MM);
        doc.space(6);
    }
    doc.paragraph("Raport statystyk podziału GPKG", st.title);
    doc.paragraph("Data wygenerowania: " + generated_time_text(context.clock), st.body);
    doc.space(8);

    std::vector<std::vector<std::string>> summary = {{"Grupa", "Okres", "Liczba transakcji", "Suma cen"}};
    for (const auto& o : outputs)
        summary.push_back({label_of(o), o.stats.period_text, format_int(o.stats.transaction_count),
                           format_currency(o.stats.total_price)});
    doc.table(std::move(summary), st.summary);

    add_years_section(doc, st, outputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        add_group_section(doc, st, outputs[i]);
        // Breaks between groups only, so the last one is not followed by a blank page.
        if (i + 1 < outputs.size()) doc.page_break();
    }

    // With a source name the text reads "name · Zakres: …", without one just the range. The
    // cleaning covers the joined text, as name and months come from the caller.
    const std::string footer_left = sanitize_utf8(
        context.source_name.empty() ? range_text(context) : context.source_name + " · " + range_text(context));
    // Has to be set before render, which is where the total page count for "Strona N z M" becomes
    // known.
    set_report_footer(doc, f.regular_face, footer_left);
    return doc.render("Raport statystyk podziału GPKG");
}

void write_stats_pdf(const std::string& output_path, const std::vector<SplitOutput>& outputs,
                     const PdfReportContext& context) {
    // commit is the last step: if building or writing the report throws, it is not reached and the
    // new content does not take the place of an existing file.
    ReplacingFile file(output_path);
    file.write(stats_pdf_bytes(outputs, context));
    file.commit();
}

std::string generated_time_text(const std::function<std::tm()>& clock) {
    const char* format = "%Y-%m-%d %H:%M";
    if (!clock) return local_time_text(format);
    std::tm t = clock();
    // The text takes 16 characters and a terminator for a four-digit year, as in "2024-03-05
    // 07:09", so 32 is ample. strftime returns the length written, which sets the size of the
    // string.
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &t));
}

// Column widths are left empty, so these tables fit their content, and the header settings keep
// their defaults: one row, repeated on each page. The fonts come from the caller, so this function
// registers none itself.
pdf::TableStyle market_table_style(const PdfFonts& f) {
    pdf::TableStyle s;
    s.font_size = 8;
    s.grid_width = 0.4;
    s.grid = pdf::rgb(style::BORDER);
    s.header_face = f.bold_face;
    s.header_text = pdf::rgb(style::PRIMARY);
    s.header_background = pdf::rgb(style::PRIMARY_50);
    s.body_face = f.regular_face;
    s.body_text = pdf::rgb(style::TEXT);
    s.body_backgrounds = {pdf::rgb("#FFFFFF"), pdf::rgb("#fafbff")};
    return s;
}

}  // namespace meridora::reports
