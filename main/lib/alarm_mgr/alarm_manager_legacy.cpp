/*
 * Keeps each setting in its own atomic, which the commands overwrite and the two tree methods save
 * and load.
 */
#include "main/lib/alarm_mgr/alarm_manager_legacy.h"

#include "main/lib/alarm_mgr/alarm_tree_items.h"

namespace kwlib {

CommandResult CAlarmManagerLegacy::SetOsdLevel(const OsdLevelFairy& request) {
    m_osdLevel = request.OsdLevel.value;
    return ApiSuccess();
}

CommandResult CAlarmManagerLegacy::SetVisibility(const VisibilityFairy& request) {
    m_visibility = request.Visibility.value;
    return ApiSuccess();
}

CommandResult CAlarmManagerLegacy::SetEnvironment(const EnvironmentFairy& request) {
    m_environment = static_cast<int32_t>(request.Environment.Value());
    return ApiSuccess();
}

void CAlarmManagerLegacy::WriteLegacySettings(CData& config) const {
    config.Add(tk::OsdLevel, GetOsdLevel());
    config.Add(tk::Environment, GetEnvironment());
}

// A missing key resets its setting instead of keeping the current one, so loading an empty tree
// undoes earlier commands: a level of 3 drops to 0.
void CAlarmManagerLegacy::ReadLegacySettings(const CData& config) {
    m_environment = Int32Or(config, tk::Environment, CameraEnvironment::ceOutdoor);
    m_visibility = 0;
    m_osdLevel = Int32Or(config, tk::OsdLevel, 0);
}

}  // namespace kwlib
