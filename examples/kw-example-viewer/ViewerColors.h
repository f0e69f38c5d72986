#pragma once
// The colours the viewer's displays draw in (0xAARRGGBB), which its test looks for in the
// pictures: opaque, the objects' frames, their paths, the tripwire, and an alarmed object or a
// crossed tripwire; the zone's tint and outline, and the alarmed zone's.

#include <cstdint>

namespace viewer {

constexpr uint32_t cObjectColor = 0xFFFF80FF, cPathColor = 0xFFFFFF80, cLineColor = 0xFF80FFFF,
                   cAlarmColor = 0xFFFF4040;
constexpr uint32_t cZoneColor = 0x60FFFFFF, cZoneBorderColor = 0xC0FFFFFF, cAlarmZoneColor = 0x60FF4040,
                   cAlarmZoneBorderColor = 0xC0FF4040;

}  // namespace viewer
