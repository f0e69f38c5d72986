// CVCAStop: signals a tracked figure that crosses a configured line without having stopped in
// front of it. At a crossing in the configured direction the figure's track is measured back
// from the line with the camera calibration: a figure that kept at least 25 km/h on every
// measured stretch until it had covered more than 5 m signals; one slower on any stretch, or
// whose track is too short, is let pass and not judged again while it is followed.
#pragma once

#include <optional>

#include "main/lib/vca/a_vca_tripwire.h"

namespace kwlib {

class CVCAStopConfiguration : public AVCATripwireConfiguration {};

class CVCAStop : public AVCATripwire {
public:
    // A figure judged not to run the line; final while its state lives.
    static constexpr int32_t kPassed = 3;

    CVCAStop(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker, bool useCenter,
             bool shadowFilter)
        : AVCATripwire(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter) {}

    void OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                    const CTrackerStateFigure& figure) override;
    void MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) override;

    CVCAStopConfiguration config;

private:
    // Whether the approach to history item `p` ran the line; empty when no calibration decides.
    std::optional<bool> RanTheLine(const CFigureHistory& history, uint32_t p) const;
};

}  // namespace kwlib
