// The current frame of an image data cache as plain values: its times and its luma plane of
// level 0. For units that cannot include the cache's header beside the plate reader's, whose
// run list shares its name with the image layer's.
#pragma once

#include <cstdint>

#include "main/lib/base/utils.h"

namespace kwlib {

class CImageDataCache;

struct CLumaPlaneView {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;
};

// Zero times and an empty plane without a cache.
CTimestampSet CurrentFrameInfo(const CImageDataCache* cache);
CLumaPlaneView CurrentLumaPlane(const CImageDataCache* cache);

}  // namespace kwlib
