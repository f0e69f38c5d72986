// CVCAWhiteLine: signals a tracked figure that crosses a configured white line in the configured
// direction after having approached it from farther than a radius taken from its size (a figure
// driving along the line does not count), and in point mode once its point is again farther than
// that radius from every line; the event carries the moment of the crossing.
#pragma once

#include <unordered_map>

#include "main/lib/vca/a_vca_tripwire.h"

namespace kwlib {

inline constexpr const char* kWhiteLineSource = "main/lib/vca/vca_white_line";

class CVCAWhiteLineConfiguration : public AVCATripwireConfiguration {};

class CVCAWhiteLine : public AVCATripwire {
public:
    CVCAWhiteLine(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                  bool useCenter, bool shadowFilter)
        : AVCATripwire(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter) {}

    CommandResult Process(CData& status, bool& alarm) override;
    void ResetBoxPath(int64_t figureId) override;
    void OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                    const CTrackerStateFigure& figure) override;
    void MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) override;

    CVCAWhiteLineConfiguration config;

private:
    struct Entry {
        CTimestampSet trigger{};
        int32_t radius = 0;
        uint32_t nextIndex = 0;
        // The farthest squared distance from the lines before a crossing, per direction.
        int64_t approach[2] = {0, 0};
        uint32_t direction = 0;
    };
    Entry& EntryOf(int64_t figureId, const CFigureHistory& history);
    // The followed point of an item; false when it has none.
    bool FollowedPoint(const CFigureHistoryItem& item, int32_t& x, int32_t& y) const;

    std::unordered_map<int64_t, Entry> m_entries;
};

}  // namespace kwlib
