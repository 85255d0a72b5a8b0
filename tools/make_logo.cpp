// Draws the MERIDORA logo and writes resources/logo_meridora.png (256 px, transparent
// corners) and resources/logo_meridora.ico (PNG-compressed entries of 16 to 256 px).
//
// Build and run from the repository root:
//   g++ -std=c++20 -O2 tools/make_logo.cpp -o /tmp/make_logo $(pkg-config --cflags --libs cairo)
//   /tmp/make_logo resources

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void hex(cairo_t* cr, unsigned rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
                          alpha);
}

// The mark on a unit square: an indigo tile with a house roof over three bars in the
// group colours, and a gold key stone at the roof's ridge.
void draw(cairo_t* cr, double size) {
    cairo_scale(cr, size / 100.0, size / 100.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);

    // Soft shadow below the tile.
    rounded_rect(cr, 6, 8, 88, 88, 22);
    hex(cr, 0x272B68, 0.18);
    cairo_fill(cr);

    rounded_rect(cr, 4, 4, 92, 90, 22);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 4, 100, 94);
    cairo_pattern_add_color_stop_rgb(g, 0, 0x5B / 255.0, 0x52 / 255.0, 0xF0 / 255.0);
    cairo_pattern_add_color_stop_rgb(g, 1, 0x3B / 255.0, 0x1F / 255.0, 0xA8 / 255.0);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    // A faint highlight along the top edge.
    cairo_pattern_t* shine = cairo_pattern_create_linear(0, 4, 0, 50);
    cairo_pattern_add_color_stop_rgba(shine, 0, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(shine, 1, 1, 1, 1, 0.0);
    cairo_set_source(cr, shine);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);

    // Roof.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 20, 46);
    cairo_line_to(cr, 50, 21);
    cairo_line_to(cr, 80, 46);
    cairo_set_line_width(cr, 8);
    hex(cr, 0xFFFFFF);
    cairo_stroke(cr);

    // Three bars: undeveloped land, built-up land, premises.
    const unsigned colours[3] = {0x34D399, 0xF4C84A, 0xFFFFFF};
    const double heights[3] = {12, 20, 28};
    for (int i = 0; i < 3; ++i) {
        double x = 31 + i * 14;
        double h = heights[i];
        rounded_rect(cr, x, 78 - h, 10, h, 2.5);
        hex(cr, colours[i]);
        cairo_fill(cr);
    }
    // Base line.
    cairo_move_to(cr, 25, 81);
    cairo_line_to(cr, 75, 81);
    cairo_set_line_width(cr, 3);
    hex(cr, 0xFFFFFF, 0.85);
    cairo_stroke(cr);

    // Key stone.
    cairo_arc(cr, 50, 21, 5.5, 0, 2 * M_PI);
    hex(cr, 0xF4C84A);
    cairo_fill(cr);
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::vector<unsigned char> render_png(int size) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    draw(cr, size);
    cairo_destroy(cr);
    std::vector<unsigned char> png;
    cairo_surface_write_to_png_stream(s, append_png, &png);
    cairo_surface_destroy(s);
    return png;
}

void put16(std::string& b, unsigned v) {
    b.push_back(char(v & 0xff));
    b.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "resources";
    auto big = render_png(256);  // large enough for headers and reports, small enough to decode fast
    std::ofstream(dir + "/logo_meridora.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));

    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    std::vector<std::vector<unsigned char>> images;
    for (int s : sizes)
        images.push_back(render_png(s));
    std::string ico;
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, unsigned(images.size()));
    std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        ico.push_back(char(sizes[i] >= 256 ? 0 : sizes[i]));  // 0 means 256
        ico.push_back(char(sizes[i] >= 256 ? 0 : sizes[i]));
        ico.push_back(0);  // no palette
        ico.push_back(0);
        put16(ico, 1);   // planes
        put16(ico, 32);  // bits per pixel
        put32(ico, std::uint32_t(images[i].size()));
        put32(ico, offset);
        offset += std::uint32_t(images[i].size());
    }
    for (auto& png : images)
        ico.append(reinterpret_cast<const char*>(png.data()), png.size());
    std::ofstream(dir + "/logo_meridora.ico", std::ios::binary)
        .write(ico.data(), std::streamsize(ico.size()));
    std::printf("logo: %zu bytes png, %zu bytes ico\n", big.size(), ico.size());
    return 0;
}
