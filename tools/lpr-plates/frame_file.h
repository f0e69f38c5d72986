// A frame file a user brings, JPEG or PNG, told apart by its first bytes (not by its name), read
// into the plate reader's gray image.
#pragma once

#include <string>

#include "main/lib/lpr/lpimage.h"

namespace kwlib::lprplates {

// Decodes the JPEG or PNG file at `path` into `image`. False, with `error` set and the image left
// empty, for a missing file, one that is neither, or one its decoder refuses.
bool LoadFrameGray(const char* path, CLPImage& image, std::string& error);

}  // namespace kwlib::lprplates
