#pragma once
// The alarm-manager exports: the manager driven by commands whose requests and replies travel
// as data-tree streams in memory blocks. Declared for hosts in KWLib2x.h.
#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
