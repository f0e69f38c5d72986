// CVCASimpleMotion: the image-based motion detector over up to eight areas ("Configs"), each a
// CVCASingleSimpleMotion with its own mask, sensitivity and threshold. It reports motion when any
// area is in alarm (GetAnyAlarm, read by its owner after each step) and leaves the alarm flag of
// Process alone: the owner turns the changes into events.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "main/lib/base/fairy/fairy_types.h"
#include "main/lib/detector/a_vca_base.h"
#include "main/lib/vca/old_vca_utils/single_simple_motion.h"

namespace kwlib {

inline constexpr const char* kSimpleMotionSource = "main/lib/vca/old_vca_utils/simple_motion";

class CVCASimpleMotionConfiguration : public AVCABaseConfiguration {
public:
    CFairyLimitedNumericItem<long long> ViolationTimeMs{*this, tk::ViolationTimeMs, 0, 0, 100000};
    CFairyLimitedNumericItem<long long> RestoreDelayMs{*this, tk::RestoreDelayMs, 3000, 0, 100000};
    CFairySimpleItem<bool> GenerateMetadata{*this, tk::GenerateMetadata, true};
    CFairyCData Configs{*this, tk::Configs};
};

class CVCASimpleMotion : public AVCABase {
public:
    static constexpr int32_t kMaxAreas = 8;
    static constexpr int32_t kWorking = 3;
    static constexpr int32_t kStatusVersion = 0x20000;

    CVCASimpleMotion(AAlarmDetectorBase* owner, CImageDataCache* imageCache);

    CommandResult Reset() override;
    CommandResult Process(CData& status, bool& alarm) override;
    // One virtual-mode step over a stored detector status; true when any area is in alarm.
    bool VirtualProcess(CData& status, const CData& stored, const CTimestampSet& timestamps);
    void ClearSingleMotions() { m_areas.clear(); }

    bool GetAnyAlarm() const noexcept { return m_anyAlarm; }
    std::size_t GetAreaCount() const noexcept { return m_areas.size(); }
    const CVCASingleSimpleMotion& GetArea(std::size_t i) const { return *m_areas[i]; }
    const CVCASimpleMotionConfiguration& GetTypedConfiguration() const noexcept { return m_config; }

private:
    int32_t SelectLevel() const;
    int32_t ChooseLevel(int32_t current) const;

    CVCASimpleMotionConfiguration m_config;
    int32_t m_level = -1;
    std::vector<std::unique_ptr<CVCASingleSimpleMotion>> m_areas;
    bool m_anyAlarm = false;
};

}  // namespace kwlib
