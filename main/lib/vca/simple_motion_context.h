// CSimpleMotionContext runs the simple motion detector outside the alarm manager, on images its
// caller supplies: a self-contained video alarm detector with its own image data cache, its own
// CVCASimpleMotion and its own settings, which receives its own notifications and drops them. The
// library's simple-motion C functions are thin wrappers around it.
//
// One caller at a time per context. The cache only refers to the pixels of the image given to
// SetFrame: the image must stay alive and unchanged until the detection that uses it returns.
#pragma once

#include <cstdint>

#include "main/lib/detector/a_alarm_detector_video.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/vca/old_vca_utils/simple_motion.h"

namespace kwlib {

class CSimpleMotionContext : public AAlarmDetectorVideo, public IAlarmNotifyReceiver {
public:
    CSimpleMotionContext();
    ~CSimpleMotionContext() override = default;

    // `time`: milliseconds since 1601-01-01. An empty image raises "Using null-pointer"; an image
    // that is not 8-bit gray raises "Invalid pixel format".
    void SetFrame(const CKWImage& image, int64_t time);
    // A gray frame of width x height at time 0, then the tree through the detector's Configure.
    void ConfigureForSize(const CData& configuration, int32_t width, int32_t height);
    // SetFrame, then one step of the detector straight (no rate limit, no events); the status
    // goes to `status`. Whether any area is in alarm. Once configured, an image of another size
    // than the configured one raises "Invalid image size".
    bool Detect(CData& status, const CKWImage& image, int64_t time);

    CVCASimpleMotion& GetMotion() noexcept { return m_motion; }

    void PushStatus(const CGuid&, const CData&) override {}
    void PushEvent(std::shared_ptr<CAlarmEvent>) override {}
    void PushTrackerEvent(std::shared_ptr<CTrackerAlarmEvent>) override {}
    void StateChanged() override {}

private:
    CImageDataCache m_imageCache;
    CVCASimpleMotion m_motion;
    AAlarmDetectorVideoConfiguration m_config;
    int32_t m_width = 0, m_height = 0;
};

}  // namespace kwlib
