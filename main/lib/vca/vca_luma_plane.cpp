/*
 * Copies the cache's frame info and plane fields out by value; the view carries only the pixel
 * pointer, not pixels of its own.
 */
#include "main/lib/vca/vca_luma_plane.h"

#include "main/lib/imgproc/image_cache.h"

namespace kwlib {

CTimestampSet CurrentFrameInfo(const CImageDataCache* cache) { return cache ? cache->GetInfo() : CTimestampSet{}; }

CLumaPlaneView CurrentLumaPlane(const CImageDataCache* cache) {
    if (!cache) return {};
    const CGrayPlane plane = cache->GetPlane(0, CImageDataCache::kPlaneY);
    return {plane.first, plane.width, plane.rows, plane.pitch};
}

}  // namespace kwlib
