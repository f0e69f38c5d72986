// CVCADirection: signals a tracked figure that, inside the configured masks, keeps moving in the
// configured direction (within a tolerance) for at least the violation time. The movement is
// measured over sliding windows of at least two seconds of the figure's track.
#pragma once

#include "main/lib/tracker/tracker_data.h"
#include "main/lib/vca/a_vca_masked.h"

namespace kwlib {

// Movement angles are the tracker's directions (Direction, tracker_data.h): 0 toward +y, 90
// toward +x, 180 toward -y, -90 toward -x, kNoDirection for no movement.
// "AlarmDirectionDeg" (counter-clockwise from +x, y up) as a movement angle, in -179..180.
int32_t ReferenceAngle(double alarmDirectionDeg) noexcept;
// |alpha - reference| reduced into 0..180; kNoDirection for no movement.
int32_t AngularDifference(int32_t alpha, int32_t reference) noexcept;

class CVCADirectionConfiguration : public AVCAMaskedConfiguration {
public:
    CFairySimpleItem<double> AlarmDirectionDeg{*this, tk::AlarmDirectionDeg, 0.0};
    CFairySimpleItem<double> AlarmDirectionDegRange{*this, tk::AlarmDirectionDegRange, 45.0};
    // Kept for the configuring side; not read here.
    CFairySimpleItem<int> LocationX{*this, tk::LocationX, -1};
    CFairySimpleItem<int> LocationY{*this, tk::LocationY, -1};
};

class CVCADirection : public AVCAMasked {
public:
    static constexpr int64_t kWindowMs = 2000;

    CVCADirection(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                  bool useCenter, bool shadowFilter)
        : AVCAMasked(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter) {}

    CommandResult Reset() override;
    CommandResult Process(CData& status, bool& alarm) override;

    int32_t Reference() const noexcept { return m_reference; }
    int64_t ViolationMs() const noexcept { return m_violationMs; }

    CVCADirectionConfiguration config;

private:
    void UpdateViolationTime();
    void DirectionTest(const CTrackerStateFigure& figure, const FigureStatePtr& state, const CMaskFigureState& mask);

    int32_t m_reference = 0;
    int64_t m_violationMs = 0;
};

}  // namespace kwlib
