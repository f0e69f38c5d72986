// CVCASingleSimpleMotion watches one area of the picture for motion: per frame it measures the
// share of the area that its background model takes for foreground ("DetectPercent") and runs an
// alarm on it. The alarm starts once the share has stayed at or above "MotionPercent" for
// "ViolationTimeMs" and ends once it has stayed at or below two thirds of it for more than 3000 ms.
// In virtual mode the share comes from a stored foreground bit image instead of a live frame.
#pragma once

#include <cstdint>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/kwimage_impl.h"
#include "main/lib/base/utils.h"
#include "main/lib/imgproc/mask.h"
#include "main/lib/vca/old_vca_utils/motion_background_model.h"

namespace kwlib {

inline constexpr const char* kSingleSimpleMotionSource = "main/lib/vca/old_vca_utils/single_simple_motion";

class CVCASingleSimpleMotion {
public:
    static constexpr int32_t kNotConfigured = 1;
    static constexpr int32_t kLearning = 2;
    static constexpr int32_t kWorking = 3;

    // Always true; logs when the threshold cannot be reached (or left) in a frame of this size.
    bool Configure(const CData& configuration, int32_t width, int32_t height);
    // One live frame; the alarm state after it.
    bool Process(CData& status, const TCImageView<TTGray>& image, const CTimestampSet& timestamps);
    // One step over a stored area status; the alarm state after it.
    bool VirtualStep(CData& status, const CData& stored, const CTimestampSet& timestamps);
    // {"Masks", "Sensitivity", "MotionPercent"}.
    CData GetConfiguration() const;

    int32_t GetState() const noexcept { return m_state; }
    float GetAlarmThreshold() const noexcept { return m_alarmThreshold; }
    float GetRestoreThreshold() const noexcept { return m_restoreThreshold; }
    float GetAlarmPercent() const noexcept { return m_alarmPercent; }
    bool IsAlarmed() const noexcept { return m_alarmed; }

private:
    float MeasureFrame(CData& status, const TCImageView<TTGray>& image, const CTimestampSet& timestamps);
    int32_t CountChanged(const TCImageView<TTGray>& image, const CTimestampSet& timestamps);
    float VirtualProcess(CData& status, const CData& stored);
    // The alarm state machine on a share f at `now`.
    bool Step(float f, int64_t now);
    void Guard(int line, const char* function) const;

    CMotionBackgroundModel m_model;
    CData m_configuration;
    int32_t m_state = kNotConfigured;
    CMask m_mask;
    int32_t m_width = 0, m_height = 0;
    int32_t m_fullArea = 0;
    float m_alarmThreshold = 0.2f;
    float m_restoreThreshold = 0.13333401f;
    int64_t m_violationTime = 0;
    int64_t m_restoreDelay = 3000;
    int64_t m_learnTime = 1000;
    CTimestampSet m_learnStart;
    bool m_generateMetadata = false;
    int64_t m_violationStart = -1;
    int64_t m_restoreStart = -1;
    bool m_alarmed = false;
    float m_alarmPercent = 0;
};

// The foreground (non-zero bytes, rows of `width`) as the serial form of a 1-bit image.
CBinDataRef PackMotionBits(const uint8_t* foreground, int32_t width, int32_t height);

}  // namespace kwlib
