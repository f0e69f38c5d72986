#include "main/lib/alarm_mgr/alarm_manager_legacy.h"

namespace kwlib {

namespace {

int32_t Int32Or(const CData& tree, Token key, int32_t fallback) {
    const int position = tree.Find(key);
    if (position < 0 || tree.At(position).value.GetType() != CData::dtInt32) return fallback;
    return tree.At(position).value.GetInt32();
}

}  // namespace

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

void CAlarmManagerLegacy::ReadLegacySettings(const CData& config) {
    m_environment = Int32Or(config, tk::Environment, CameraEnvironment::ceOutdoor);
    m_visibility = 0;
    m_osdLevel = Int32Or(config, tk::OsdLevel, 0);
}

}  // namespace kwlib
