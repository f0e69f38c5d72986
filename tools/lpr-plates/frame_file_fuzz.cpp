// Any file as a JPEG or PNG frame: it is refused, or read into a gray image of the size its header
// gives, never larger than the cap.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/lpr-plates/frame_file.h"
#include "tools/lpr-plates/png_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/dev/shm/kw-frame-file-fuzz-" + std::to_string(::getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    kwlib::CLPImage image;
    std::string error;
    if (!kwlib::lprplates::LoadFrameGray(path.c_str(), image, error)) {
        if (error.empty() || image.Data()) std::abort();
        return 0;
    }
    if (image.Width() == 0 || image.Height() == 0 || image.Width() > kwlib::lprplates::kMaxPngSide ||
        image.Height() > kwlib::lprplates::kMaxPngSide)
        std::abort();
    // Every sample is read: the decoder wrote the whole image.
    unsigned sum = 0;
    for (uint32_t y = 0; y < image.Height(); ++y)
        for (uint32_t x = 0; x < image.Width(); ++x) sum += image.At(x, y);
    return sum == 0xFFFFFFFFu;
}
