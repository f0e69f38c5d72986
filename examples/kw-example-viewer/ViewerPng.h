#pragma once
// Writes a picture as a PNG file through libavcodec's PNG encoder.

#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

// A picture of 8-bit red, green and blue samples, rows top first, no padding.
struct TRgbPicture {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;  // Width * Height * 3 bytes
};

// Copies a picture of 32-bit pixels in blue, green, red, unused order (the SDK's pfRGB32).
// ARow(y) gives the start of row y; the rows are AWidth * 4 bytes long.
template <class RowOf>
TRgbPicture RgbFromBgra(int32_t AWidth, int32_t AHeight, RowOf&& ARow) {
    TRgbPicture picture{AWidth, AHeight, std::vector<uint8_t>(size_t(AWidth) * size_t(AHeight) * 3)};
    uint8_t* out = picture.Rgb.data();
    for (int32_t y = 0; y < AHeight; ++y) {
        const uint8_t* in = ARow(y);
        for (int32_t x = 0; x < AWidth; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return picture;
}

// Writes the bytes as the file AFileName whole or not at all: into a new file beside it, renamed
// over it once complete, removed on any failure; the system's reason in AError. SIGXFSZ is held
// back meanwhile, so that a file-size limit fails the write instead of ending the program.
bool WriteWhole(const std::string& AFileName, const std::vector<uint8_t>& ABytes, std::string& AError);

// Encodes the picture and writes it to AFileName whole (WriteWhole); false with AError set when
// that fails.
bool WritePng(const std::string& AFileName, const TRgbPicture& APicture, std::string& AError);

}  // namespace viewer
