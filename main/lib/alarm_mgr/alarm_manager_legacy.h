// CAlarmManagerLegacy: the three settings older clients query from an alarm manager: the camera
// environment, the visibility and the display (OSD) level. They are stored, reported and (the
// level and the environment) saved with the configuration; nothing else reads them.
#pragma once

#include <atomic>
#include <cstdint>

#include "main/lib/alarm_mgr/alarm_commands.h"
#include "main/lib/detector/vca_result.h"

namespace kwlib {

class CAlarmManagerLegacy {
public:
    virtual ~CAlarmManagerLegacy() = default;

    // Store the request's value as decoded; never fail.
    CommandResult SetOsdLevel(const OsdLevelFairy& request);
    CommandResult SetVisibility(const VisibilityFairy& request);
    CommandResult SetEnvironment(const EnvironmentFairy& request);

    int32_t GetEnvironment() const noexcept { return m_environment.load(); }
    int32_t GetVisibility() const noexcept { return m_visibility.load(); }
    int32_t GetOsdLevel() const noexcept { return m_osdLevel.load(); }

    // Appends "OsdLevel", then "Environment" (both 32-bit numbers).
    void WriteLegacySettings(CData& config) const;
    // "Environment" and "OsdLevel" when given as 32-bit numbers, else 1 and 0; the visibility
    // goes back to 0.
    void ReadLegacySettings(const CData& config);

private:
    // Commands may set them from any thread.
    std::atomic<int32_t> m_environment{CameraEnvironment::ceOutdoor};
    std::atomic<int32_t> m_visibility{0};
    std::atomic<int32_t> m_osdLevel{0};
};

}  // namespace kwlib
