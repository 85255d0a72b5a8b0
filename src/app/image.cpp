/*
 * Decodes PNG files into straight RGBA, resamples them in premultiplied form and copies pixels
 * into Tk photo images. scale_lanczos premultiplies, runs one pass along x and one along y, then
 * converts back. prepare_logo_images joins decoding, fitting and scaling without an interpreter,
 * which is what lets it run off the Tk thread; the photo functions take the interpreter and belong
 * on its thread. The functions share no state and pass pixel buffers by value or reference.
 */
#include "app/image.hpp"

#include "app/tk/tk.hpp"

#include <cairo.h>
#include <pixman.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace meridora::app {

namespace {

// Straight RGBA to premultiplied ARGB words (pixman's a8r8g8b8) and back.
std::vector<std::uint32_t> premultiply(const RgbaImage& img) {
    // Filtering must weigh colours by their alpha, or the hidden colour of transparent pixels
    // would bleed into the edges.
    std::vector<std::uint32_t> out(std::size_t(img.width) * std::size_t(img.height));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* p = &img.pixels[i * 4];
        std::uint32_t a = p[3];
        // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
        // 100.
        auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        out[i] = (a << 24) | (mul(p[0]) << 16) | (mul(p[1]) << 8) | mul(p[2]);
    }
    return out;
}

// The stride counts 32-bit words and may exceed the width; the result is packed without row
// padding.
RgbaImage unpremultiply(const std::uint32_t* words, int width, int height, int stride_words) {
    RgbaImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t w = words[std::size_t(y) * std::size_t(stride_words) + std::size_t(x)];
            std::uint32_t a = w >> 24;
            std::uint8_t* p = &img.pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            auto un = [a](std::uint32_t c) -> std::uint8_t {
                // Avoids a division by zero; a fully transparent pixel comes back as black with
                // alpha 0.
                if (a == 0) return 0;
                // Lanczos has negative lobes, so a filtered colour can end up above its alpha: 120
                // at alpha 100 would give 306 and is capped at 255.
                return std::uint8_t(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
            };
            p[0] = un((w >> 16) & 0xff);
            p[1] = un((w >> 8) & 0xff);
            p[2] = un(w & 0xff);
            p[3] = std::uint8_t(a);
        }
    }
    return img;
}

}  // namespace

std::optional<RgbaImage> read_png(const std::string& path) {
    // With an error code the check does not throw, so a failing query counts as a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // Cairo returns a surface object even on failure, so it is destroyed on this path too.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s);
    int h = cairo_image_surface_get_height(s);
    std::optional<RgbaImage> out;
    // Other pixel formats leave the result empty, as for an unreadable file.
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24) {
        bool opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
        int stride = cairo_image_surface_get_stride(s) / 4;
        // RGB24 leaves the top byte undefined. Setting it to 255 makes the pixels opaque, and
        // unpremultiply then returns their colours unchanged.
        if (opaque) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    data[y * stride + x] |= 0xff000000u;
        }
        out = unpremultiply(data, w, h, stride);
    }
    cairo_surface_destroy(s);
    return out;
}

namespace {

// One axis of the resampling: pixman's Lanczos-3 along that axis and a
// one-pixel box (an exact copy) along the other. Two such passes cost the
// sum of the two windows per pixel, not their product.
std::vector<std::uint32_t> scale_axis(std::vector<std::uint32_t>& src, int src_w, int src_h, int dst_w, int dst_h,
                                      bool along_x) {
    std::vector<std::uint32_t> dst(std::size_t(dst_w) * std::size_t(dst_h));
    // Pixman works directly on both vectors without copying them, so they must outlive the two
    // images.
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, src_w, src_h, src.data(), src_w * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, dst_w, dst_h, dst.data(), dst_w * 4);
    // The transform maps destination to source, so shrinking 400 pixels to 100 gives 4.0.
    const double sx = double(src_w) / dst_w, sy = double(src_h) / dst_h;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(s, &t);
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    // Widen the Lanczos window by the shrink factor so every source pixel contributes.
    const double scale = std::max(along_x ? sx : sy, 1.0);
    // The last two arguments are subsample bits: 4 gives 16 filter phases along the resampled
    // axis, 0 gives one along the other.
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(along_x ? scale : 1.0), pixman_double_to_fixed(along_x ? 1.0 : scale),
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, along_x ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_BOX,
        along_x ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_LANCZOS3, along_x ? 4 : 0, along_x ? 0 : 4);
    pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    // Pixman has copied the parameters, so the array can go before the composite.
    free(params);
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dst_w, dst_h);
    pixman_image_unref(s);
    pixman_image_unref(d);
    return dst;
}

}  // namespace

RgbaImage scale_lanczos(const RgbaImage& src, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    auto src_words = premultiply(src);
    // From 400 × 200 to 100 × 50 the image in between is 100 × 200.
    auto wide = scale_axis(src_words, src.width, src.height, width, src.height, true);
    auto dst_words = scale_axis(wide, width, src.height, width, height, false);
    return unpremultiply(dst_words.data(), width, height, width);
}

void fit_within(int w, int h, int max_w, int max_h, int& out_w, int& out_h) {
    // The 1.0 prevents enlarging: 400 × 200 within 100 × 100 has the ratio 0.25 and becomes 100 ×
    // 50.
    double ratio = std::min({double(max_w) / w, double(max_h) / h, 1.0});
    // A very flat image keeps at least one pixel: 1000 × 2 at ratio 0.1 would round to a height of
    // 0.
    out_w = std::max(1, int(std::lround(w * ratio)));
    out_h = std::max(1, int(std::lround(h * ratio)));
}

LogoImages prepare_logo_images(const std::string& path, int header_max) noexcept {
    LogoImages out;
    try {
        auto logo = read_png(path);
        if (!logo) return out;
        // The small icons come from the 128 px one: Lanczos over the full logo for
        // each size would cost more than the rest of the start-up together.
        RgbaImage large = scale_lanczos(*logo, 128, 128);
        for (int size : {16, 24, 32, 48, 64})
            out.icons.push_back(scale_lanczos(large, size, size));
        // Moved last, since the loop above still scales from it.
        out.icons.push_back(std::move(large));
        int w = 0, h = 0;
        fit_within(logo->width, logo->height, header_max, header_max, w, h);
        out.header = (w != logo->width || h != logo->height) ? scale_lanczos(*logo, w, h) : std::move(*logo);
    } catch (const std::exception&) {
        // Drops icons already made, so a failure never leaves a half-filled set.
        out = {};
    }
    return out;
}

std::string make_photo(tk::Interp& interp, const RgbaImage& img) {
    std::string name = interp.call({"image", "create", "photo", "-width", img.width, "-height", img.height});
    put_photo(interp, name, img);
    return name;
}

void put_photo(tk::Interp& interp, const std::string& name, const RgbaImage& img) {
    Tk_PhotoHandle handle = Tk_FindPhoto(interp.raw(), name.c_str());
    if (!handle) throw tk::Error("no photo " + name);
    if (Tk_PhotoSetSize(interp.raw(), handle, img.width, img.height) != TCL_OK) throw tk::Error("photo");
    Tk_PhotoImageBlock block;
    block.pixelPtr = const_cast<unsigned char*>(img.pixels.data());
    block.width = img.width;
    block.height = img.height;
    block.pitch = img.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // SET overwrites the old pixels; blending would let the previous picture show through
    // transparent ones.
    if (Tk_PhotoPutBlock(interp.raw(), handle, &block, 0, 0, img.width, img.height, TK_PHOTO_COMPOSITE_SET) !=
        TCL_OK)
        throw tk::Error("photo");
}

}  // namespace meridora::app
