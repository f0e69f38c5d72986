// CVCAPeopleCounter: counts the people who walk across one counting line. The centre of every
// tracked figure's box is followed along its history; a figure whose centre has crossed the line
// in an allowed direction is counted once, as one to three people judged from its box against
// the size of one person at its place (interpolated from three configured rectangles). Each
// person is one simple event with code 101; the detector raises no signal and no restore. A figure
// split off a counted one is counted already; when a counted and an uncounted figure merge, the
// uncounted one's people are counted then.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>

#include "main/lib/vca/a_vca_tripwire.h"

namespace kwlib {

// The event code of one counted person.
inline constexpr int32_t kPeopleCountedCode = 101;

class CVCAPeopleCounterConfiguration : public AVCATrackingConfiguration {
public:
    CVCAPeopleCounterConfiguration();

    CLineConfiguration Line{*this, tk::Line};
    CRectConfiguration First{*this, tk::First};
    CRectConfiguration Middle{*this, tk::Middle};
    CRectConfiguration Last{*this, tk::Last};
    // Bits of the crossing directions that count; "None" (0) counts nothing.
    CEnumeration<CrossDirection::Enum> AlarmDirection;

    using AVCATrackingConfiguration::FromCData;
    void FromCData(const CData& source) override;
    // The items, then "Crossed" (the line's crossed flag).
    CData ToCData() const override;

    // The size of one person at (x, y), virtual units.
    void ExpectedSize(int32_t x, int32_t y, int32_t& width, int32_t& height) const noexcept;

    const CRectConfiguration* leftRect = &Last;
    const CRectConfiguration* rightRect = &Last;
    const CRectConfiguration* topRect = &Last;
    const CRectConfiguration* bottomRect = &Last;
    bool horizontalSpread = false;
    bool verticalSpread = false;
};

class CVCAPeopleCounter : public AVCATracking {
public:
    CVCAPeopleCounter(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                      bool useCenter, bool shadowFilter)
        : AVCATracking(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter) {}

    CommandResult Process(CData& status, bool& alarm) override;

    // The people a box (path units: tracker units x 16) of a state of width scale S stands for.
    int32_t PeopleIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t widthScale) const noexcept;
    // One event per person of the box.
    void CountPeople(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t widthScale);

    CBoxPath& GetBoxPath(int64_t figureId);
    const std::map<int64_t, CBoxPath>& BoxPaths() const noexcept { return m_boxPaths; }

    CVCAPeopleCounterConfiguration config;

private:
    void Follow(const CTrackerStateFigure& figure, const FigureStatePtr& state, const CTimestampSet& now, int32_t s);
    void Draw(const CTrackerStateFigure* figure, int32_t s);
    static void SetCounted(CFigureProcessState& state, const CTimestampSet& now) { state.SetState(1, now, nullptr); }

    std::map<int64_t, CBoxPath> m_boxPaths;
    int64_t m_lastProcessedTime = -1;
    std::unordered_set<int64_t> m_previousIds;
    // Figures counted while tracked: a reconfiguration re-arms the figure states, and these must
    // not be counted again when their history is walked anew.
    std::unordered_set<int64_t> m_counted;
};

}  // namespace kwlib
