// CVCAEntry: signals a tracked figure that enters the configured mask area from outside and stays
// inside longer than the owner's "ViolationTimeMs". With "Center" or "ShadowFilter" the signal
// ends when the figure leaves the masks; otherwise when the tracker drops the figure. The
// intelligent-motion detector is the same step without the condition that the figure came in
// from outside (vca_intelligent_motion.h).
#pragma once

#include "main/lib/vca/a_vca_masked.h"

namespace kwlib {

class CVCAEntryConfiguration : public AVCAMaskedConfiguration {};

class CVCAEntry : public AVCAMasked {
public:
    CVCAEntry(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker, bool useCenter,
              bool shadowFilter)
        : CVCAEntry(owner, imageCache, std::move(tracker), useCenter, shadowFilter, true) {}

    CommandResult Process(CData& status, bool& alarm) override;

    CVCAEntryConfiguration config;

protected:
    // `fromOutside` false: a run from the figure's first observation counts as well.
    CVCAEntry(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker, bool useCenter,
              bool shadowFilter, bool fromOutside)
        : AVCAMasked(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter),
          m_fromOutside(fromOutside) {}

private:
    void RunTest(const CTrackerStateFigure& figure, const FigureStatePtr& state, const CMaskFigureState& mask);

    bool m_fromOutside;
};

}  // namespace kwlib
