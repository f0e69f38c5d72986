#pragma once
// The library's own detector classes: the maker of each registry kind that has one. A factory set
// through CAlarmManager::SetDetectorFactory takes precedence over the kind's entry here.
#include <cstdint>

#include "legacy/lib1x/alarm/AlarmManager.h"

// Null for a kind the library builds no detector for.
CAlarmManager::TFactory FindBuiltInDetectorFactory(int32_t kind);
