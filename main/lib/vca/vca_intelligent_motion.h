// CVCAIntelligentMotion: signals a tracked figure that stays inside the configured masks longer
// than the owner's "ViolationTimeMs", wherever it came from (also a figure inside from its first
// observation; with no mask the whole frame counts as inside).
#pragma once

#include "main/lib/vca/vca_entry.h"

namespace kwlib {

class CVCAIntelligentMotion : public CVCAEntry {
public:
    CVCAIntelligentMotion(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                          bool useCenter, bool shadowFilter)
        : CVCAEntry(owner, imageCache, std::move(tracker), useCenter, shadowFilter, false) {}
};

}  // namespace kwlib
