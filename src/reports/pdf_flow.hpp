#pragma once
// A small page flow for A4 reports on cairo and pango: paragraphs, spaces,
// tables that continue on the next page under a repeated header, images,
// fixed-size drawings and page breaks, laid out first and drawn afterwards so
// that every page knows how many pages there are.

#include <cairo.h>
#include <pango/pango.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::reports::pdf {

inline constexpr double MM = 72.0 / 25.4;

struct Rgb {
    double r = 0, g = 0, b = 0;
};
// "#RRGGBB" (as the design tokens are written).
Rgb rgb(std::string_view hex);
void set_source(cairo_t* cr, Rgb c);

// A font as pango finds it: a family and whether the face is bold.
struct Face {
    std::string family;
    bool bold = false;
};

// Measures and draws text at 72 units per inch, so font sizes are points.
class Typesetter {
public:
    Typesetter();
    ~Typesetter();
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    // Plain text (never markup): "&" and "<" show as themselves. With
    // `wrap_width` > 0 the text wraps at that width; with `ellipsize_width` > 0
    // it stays on one line and is shortened with "…" to fit.
    std::shared_ptr<PangoLayout> layout(std::string_view text, const Face& face, double size,
                                        double wrap_width = 0, double ellipsize_width = 0);

    static double width(PangoLayout* l);
    static double height(PangoLayout* l);
    static double baseline(PangoLayout* l);

    // Draws `l` with its first baseline at (x, y).
    static void show(cairo_t* cr, PangoLayout* l, double x, double y);

private:
    PangoFontMap* map_ = nullptr;
    PangoContext* context_ = nullptr;
};

struct TextStyle {
    Face face;
    double size = 9;
    double leading = 12;
    Rgb color;
    double space_before = 0;
    double space_after = 0;
    bool centred = false;
};

struct TableStyle {
    std::vector<double> col_widths;  // points; empty: fitted to the content
    int header_rows = 1;
    bool repeat_header = true;
    double font_size = 9;
    double padding_x = 6;
    double padding_y = 3;
    double grid_width = 0.5;
    Rgb grid;
    Face header_face;
    Rgb header_text;
    Rgb header_background;
    Face body_face;
    Rgb body_text;
    std::vector<Rgb> body_backgrounds;  // alternating, starting with the first
    // Rows (counted from the end, 1 = the last) drawn with their own face and background.
    int emphasized_last_rows = 0;
    Face emphasized_face;
    Rgb emphasized_background;
};

// Draws a fixed-size picture with its top-left corner at (x, y).
using DrawFn = std::function<void(cairo_t* cr, Typesetter& ts, double x, double y)>;

class Document {
public:
    struct Geometry {
        double page_width = 210 * MM;
        double page_height = 297 * MM;
        double left = 15 * MM, right = 15 * MM, top = 14 * MM, bottom = 14 * MM;
    };
    // Drawn on every page once the page count is known: page number from 1, page count.
    using FooterFn = std::function<void(cairo_t* cr, Typesetter& ts, int page, int pages)>;

    Document();
    explicit Document(Geometry g);
    ~Document();

    Typesetter& typesetter() { return ts_; }
    const Geometry& geometry() const { return g_; }
    double frame_width() const { return g_.page_width - g_.left - g_.right; }

    void paragraph(std::string_view text, const TextStyle& style);
    // Vertical space; dropped at the top of a page.
    void space(double points);
    void page_break();
    // Starts a new page unless `points` of room are left: keeps a heading with what follows it.
    void keep_room(double points) { need(points); }
    // A picture of the given size, centred; moved whole to the next page when it does not fit.
    void drawing(double width, double height, DrawFn draw);
    void image(cairo_surface_t* png, double width, double height);
    void table(std::vector<std::vector<std::string>> rows, const TableStyle& style);
    void set_footer(FooterFn footer) { footer_ = std::move(footer); }

    // Lays out what was added and writes the PDF; returns its bytes.
    std::string render(std::string_view title);
    int page_count() const { return static_cast<int>(pages_.size()); }

private:
    using Placed = std::function<void(cairo_t*)>;
    void need(double height);
    void new_page();
    bool at_top() const { return y_ <= g_.top + 1e-6; }
    double bottom_limit() const { return g_.page_height - g_.bottom; }

    Geometry g_;
    Typesetter ts_;
    std::vector<std::vector<Placed>> pages_;
    double y_ = 0;
    FooterFn footer_;
};

}  // namespace meridora::reports::pdf
