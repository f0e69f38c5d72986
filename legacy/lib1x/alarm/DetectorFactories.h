#pragma once
// The library's own detector classes: the maker of each registry kind that has one (the alarm
// manager's registry starts from them; a factory set through CAlarmManager::SetDetectorFactory
// takes precedence over the kind's entry here).
#include <cstdint>
#include <map>

#include "legacy/lib1x/alarm/DetectorFactoryRegistry.h"

std::map<int32_t, TDetectorFactory> BuiltInDetectorFactories();
