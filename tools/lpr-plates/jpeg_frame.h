// Frames a user brings as JPEG files, decoded by libjpeg into the plate reader's 8-bit image (its
// luma: libjpeg's own conversion of colour frames to gray).
#pragma once

#include <string>

#include "main/lib/lpr/lpimage.h"

namespace kwlib::lprplates {

// Largest width and height accepted: a camera's frame is far smaller, and a header that claims
// more is refused before its rows are allocated.
inline constexpr unsigned kMaxJpegSide = 8192;

// Decodes the JPEG file at `path` into `image` (gray, one byte a pixel). False, with `error` set
// and the image left empty, for a missing or unreadable file, data that is no JPEG, a picture
// cut short or wider or higher than kMaxJpegSide.
bool LoadJpegGray(const char* path, CLPImage& image, std::string& error);

}  // namespace kwlib::lprplates
