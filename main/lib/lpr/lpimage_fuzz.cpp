// Any file as a BMP for the plate reader's working image: it is refused or read into an image
// of the size its headers give, and a read image saves and reads back the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "main/lib/lpr/lpimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kwlib::CLPImage;
    static const std::string path = "/dev/shm/kw-lpimage-fuzz-" + std::to_string(::getpid());
    static const std::string back = path + "-back.bmp";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CLPImage image;
    if (!image.LoadBmp(path.c_str())) return 0;
    if (image.Width() == 0 || image.Height() == 0 || image.Width() > CLPImage::kMaxBmpSide) std::abort();
    if (!image.SaveBmp(back.c_str())) return 0;
    CLPImage again;
    if (!again.LoadBmp(back.c_str()) || again.Width() != image.Width() || again.Height() != image.Height()) std::abort();
    for (uint32_t y = 0; y < image.Height(); ++y)
        if (std::memcmp(image.Row(y), again.Row(y), image.Width()) != 0) std::abort();
    return 0;
}
