// Frames a user brings as PNG files, decoded by libpng into the plate reader's 8-bit image: any
// PNG (gray, palette or colour, 1 to 16 bits, with or without alpha, interlaced or not), colour
// reduced to its luma by the weights libjpeg uses for JPEG frames (0.299 R + 0.587 G + 0.114 B), so
// that one picture reads alike in either file.
#pragma once

#include <string>

#include "main/lib/lpr/lpimage.h"

namespace kwlib::lprplates {

// Largest width and height accepted, as for JPEG frames.
inline constexpr unsigned kMaxPngSide = 8192;

// Decodes the PNG file at `path` into `image` (gray, one byte a pixel; transparent pixels over
// black). False, with `error` set and the image left empty, for a missing or unreadable file,
// data that is no PNG, a picture cut short or damaged, or one wider or higher than kMaxPngSide.
bool LoadPngGray(const char* path, CLPImage& image, std::string& error);

}  // namespace kwlib::lprplates
