/*
 * Decodes a PNG through libpng's simplified interface in two stages: the header is read and its
 * size checked first, and the pixels are decoded only after that. The RGB samples are then reduced
 * to one luma byte a pixel in the caller's image, and a failure after the file is open leaves
 * through one cleanup lambda.
 */
#include "tools/lpr-plates/png_frame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

namespace kwlib::lprplates {

bool LoadPngGray(const char* path, CLPImage& image, std::string& error) {
    image.Release();
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    const auto fail = [&](const std::string& why) {
        error = std::string(path) + ": " + why;
        png_image_free(&png);
        std::fclose(file);
        image.Release();
        return false;
    };
    if (!png_image_begin_read_from_stdio(&png, file)) return fail(png.message);
    // Checked before the buffer below is sized from these numbers: 8192 x 8192 x 3 bounds it at
    // 201326592 bytes.
    if (png.width > kMaxPngSide || png.height > kMaxPngSide)
        return fail("a picture of " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                    " is not read (at most " + std::to_string(kMaxPngSide) + " a side)");
    // As RGB, 8 bits a sample (libpng expands palettes and gray, and scales 16 bits), then to
    // luma here: libpng's own gray is of linear light, not JPEG's.
    png.format = PNG_FORMAT_RGB;
    // The zero fill matters: given no background colour, libpng composes transparent pixels onto
    // what the buffer already holds, hence black.
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return fail(png.message);
    if (!image.Create(png.width, png.height))
        return fail("no image of " + std::to_string(png.width) + " x " + std::to_string(png.height) + " can be had");
    const png_byte* p = rgb.data();
    for (uint32_t y = 0; y < png.height; ++y) {
        uint8_t* row = image.Row(y);
        // The weights add up to 65536, so white stays 255; 32768 rounds to nearest. For 200, 100,
        // 50 the sum is 8172318, and the shift gives 124.
        for (uint32_t x = 0; x < png.width; ++x, p += 3)
            row[x] = static_cast<uint8_t>((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16);
    }
    png_image_free(&png);
    std::fclose(file);
    return true;
}

}  // namespace kwlib::lprplates
