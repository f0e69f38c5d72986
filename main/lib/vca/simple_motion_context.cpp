/*
 * Feeds gray images to the motion detector by pointing the image cache at their pixels and
 * stepping the detector directly. ConfigureForSize shows a blank frame so that the areas are set
 * up for one picture size, which Detect then holds later images to.
 */
#include "main/lib/vca/simple_motion_context.h"

#include "main/lib/base/exception.h"
#include "main/lib/base/utils.h"

namespace kwlib {

namespace {

constexpr const char* kSource = "main/lib/vca/simple_motion_context";

}  // namespace

// The base class is built before the members, so the pointers it gets here refer to objects not
// yet constructed.
CSimpleMotionContext::CSimpleMotionContext()
    : AAlarmDetectorVideo(this, &m_imageCache, &m_config, DetectorBaseType::dbtVideo, &m_motion),
      m_motion(this, &m_imageCache),
      m_config("AlarmDetectorCVCASimpleMotion", "CVCASimpleMotion", "Motion detector", false, CGuid::Create(), 0, 0, 0.0) {}

void CSimpleMotionContext::SetFrame(const CKWImage& image, int64_t time) {
    if (image.IsEmpty()) RaiseException<CException>("Using null-pointer", "GetPtrAs", "main/lib/base/kwimage_impl", 687);
    if (image.GetPixelFormat() != kPixelFormatGray) RaiseException<CException>("Invalid pixel format", "SetFrame", kSource, __LINE__);
    // Shifts the time from the 1601 epoch to the one the detector's timestamps use.
    const int64_t t = time - kFileTimeEpochOffsetMs;
    CImageDataFrame frame;
    frame.timestamps = {t, t, t};
    frame.luma = const_cast<uint8_t*>(image.GetPtrAs<uint8_t>());
    frame.width = image.GetDxInPixels();
    frame.height = image.GetDyInPixels();
    frame.lumaPitch = image.GetScanlineSize();
    m_imageCache.SetFrame(frame);
}

void CSimpleMotionContext::ConfigureForSize(const CData& configuration, int32_t width, int32_t height) {
    CKWImage blank;
    blank.CreateBySizeInPixels(kPixelFormatGray, width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) blank.GetPtrAs<uint8_t>(0, y)[x] = 0;
    // Comes before Configure, which needs a frame of the wanted size in the cache.
    SetFrame(blank, 0);
    m_width = width;
    m_height = height;
    Configure(configuration, false);
    // The blank frame goes with this call: the cache must not keep pointing at it.
    m_imageCache.SetFrame(CImageDataFrame{});
}

bool CSimpleMotionContext::Detect(CData& status, const CKWImage& image, int64_t time) {
    // The areas' masks and models belong to the configured size.
    if (m_motion.IsConfigured() && !image.IsEmpty() &&
        (image.GetDxInPixels() != m_width || image.GetDyInPixels() != m_height))
        RaiseException<CException>("Invalid image size", "Detect", kSource, __LINE__);
    SetFrame(image, time);
    bool alarm = false;
    m_motion.Process(status, alarm);
    // The result is taken from the detector, because Process leaves its alarm flag alone.
    return m_motion.GetAnyAlarm();
}

}  // namespace kwlib
