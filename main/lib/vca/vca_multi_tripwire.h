// CVCAMultiTripwire: signals a tracked figure that crosses a series of line groups one after the
// other, each in the direction that leads on toward the next group. The crossing order follows
// the groups' sequence numbers; the direction each group must be crossed in follows from its
// neighbour in the configured list. A figure that crosses the group it passed last back again
// starts the series over; in point mode a signalled figure is released once its box meets no line
// of the last group, and may then run the series again.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "main/lib/vca/a_vca_tripwire.h"

namespace kwlib {

inline constexpr const char* kMultiTripwireSource = "main/lib/vca/vca_multi_tripwire";

class CVCAMultiTripwireConfiguration : public AVCATrackingConfiguration {
public:
    using AVCATrackingConfiguration::AVCATrackingConfiguration;
    CFairyNestedArray<CMultiLineConfiguration> LineGroups{*this, tk::LineGroups};
};

class CVCAMultiTripwireEventDescriptor : public CVCATrackerEventDescriptor {
public:
    // One entry per group crossed, in order.
    CFairyNestedArray<CLineCrossDescriptor> Lines{*this, tk::Lines};
};

// The crossing bits that count as crossing group `a` forward toward `b` (both with lines): 3 when
// their spans run 45..135 degrees apart, else 1 or 2 from which side of `a` `b` lies.
uint32_t GroupDirection(const CMultiLineConfiguration& a, const CMultiLineConfiguration& b) noexcept;

class CVCAMultiTripwire : public AVCATracking {
public:
    struct TFigureState {
        CBoxPath currentPath;   // tested against the group expected next
        CBoxPath previousPath;  // tested against the group crossed last
        std::vector<CTimestampSet> crossings;
        std::size_t nextGroup = 0;  // position in the crossing order
    };

    CVCAMultiTripwire(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                      bool useCenter, bool shadowFilter)
        : AVCATracking(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter) {}

    CommandResult Reset() override;
    CommandResult Process(CData& status, bool& alarm) override;
    void MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) override;

    TFigureState& GetFigureState(int64_t figureId);
    void ClearFigureStates() { m_series.clear(); }

    // Group indexes by ascending sequence number, one per number (the first listed on a tie).
    const std::vector<std::size_t>& GroupOrder() const noexcept { return m_order; }
    // Per configured group; 0 (never crossed forward) for a group without lines or next to one.
    const std::vector<uint32_t>& GroupCodes() const noexcept { return m_codes; }
    const std::unordered_map<int64_t, TFigureState>& SeriesStates() const noexcept { return m_series; }

    CVCAMultiTripwireConfiguration config;

private:
    bool PointMode() const noexcept { return config.Center.value || config.ShadowFilter.value; }
    void CrossingSteps(const CTrackerStateFigure& figure, const FigureStatePtr& state, int32_t widthScale);
    void ReleaseWhenClear(const CTrackerStateFigure& figure, const FigureStatePtr& state, int32_t widthScale);

    std::vector<std::size_t> m_order;
    std::vector<uint32_t> m_codes;
    std::unordered_map<int64_t, TFigureState> m_series;
};

}  // namespace kwlib
