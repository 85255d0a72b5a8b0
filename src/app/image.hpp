#pragma once
// PNG images for Tk: decoded with cairo, scaled with pixman's Lanczos-3 separable
// convolution, handed to a Tk photo image.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meridora::tk {
class Interp;
}

namespace meridora::app {

// Straight (not premultiplied) RGBA pixels, row by row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Nothing when the file is missing or is not a readable PNG.
std::optional<RgbaImage> read_png(const std::string& path);

// Lanczos-3 resampling to exactly width × height.
RgbaImage scale_lanczos(const RgbaImage& src, int width, int height);

// The size that fits within max_w × max_h keeping proportions, never larger than the image.
void fit_within(int w, int h, int max_w, int max_h, int& out_w, int& out_h);

// The window's logo in every size it shows: the window icons (16 to 128 px) and the
// page header's image within header_max × header_max. Made off the Tk thread while
// the window is built; a missing or broken file leaves both empty.
struct LogoImages {
    std::vector<RgbaImage> icons;
    std::optional<RgbaImage> header;
};
LogoImages prepare_logo_images(const std::string& path, int header_max) noexcept;

// A new Tk photo image holding the pixels; returns its name.
std::string make_photo(tk::Interp& interp, const RgbaImage& img);
// Replaces the pixels (and size) of an existing photo image, so that an image
// redrawn again and again stays one Tk image.
void put_photo(tk::Interp& interp, const std::string& name, const RgbaImage& img);

}  // namespace meridora::app
