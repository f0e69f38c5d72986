/*
 * Chooses a decoder from the file's first eight bytes and hands it the path, not the open file, so
 * the JPEG loader opens it again from the start.
 */
#include "tools/lpr-plates/frame_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/lpr-plates/jpeg_frame.h"
#include "tools/lpr-plates/png_frame.h"

namespace kwlib::lprplates {

bool LoadFrameGray(const char* path, CLPImage& image, std::string& error) {
    // Emptied before anything can fail, so an early return leaves no earlier frame behind.
    image.Release();
    unsigned char head[8] = {};
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == sizeof head && std::memcmp(head, kPng, sizeof kPng) == 0) return LoadPngGray(path, image, error);
    // Three bytes are enough here, while a PNG needs all eight.
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return LoadJpegGray(path, image, error);
    error = std::string(path) + ": neither a JPEG nor a PNG file";
    return false;
}

}  // namespace kwlib::lprplates
