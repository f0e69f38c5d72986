// CVCASabotage: detects that the camera no longer sees its scene (covered, turned away, too dark
// or bright, out of focus). While its owner is learning it takes a reference: the strongest
// feature lines of the frame's edge images. Afterwards it measures every frame which reference
// lines are still visible; when the weighted share of visible lines falls to 20 % or below a
// sabotage starts, and it ends once the share is back above the threshold (25 % while the owner
// signals). The reference and the lines' statistics are the detector's status record.
#pragma once

#include <array>
#include <cstdint>

#include "main/lib/detector/a_vca_base.h"
#include "main/lib/vca/vca_feature_line.h"
#include "main/lib/vca/vca_sabotage_edges.h"

namespace kwlib {

class CVCASabotageConfiguration : public AVCABaseConfiguration {};

class CVCASabotage : public AVCABase {
public:
    static constexpr int32_t kStatusVersion = 1;
    static constexpr std::size_t kMaxLinesPerDirection = 100;
    static constexpr int64_t kStatusRefreshMs = 3600000;

    CVCASabotage(AAlarmDetectorBase* owner, CImageDataCache* imageCache)
        : AVCABase(owner, imageCache, &config) {}

    CommandResult Reset() override;
    // `alarm`: the status record changed (learnt, or an hour of frames since the last time).
    CommandResult Process(CData& status, bool& alarm) override;
    bool SetAuxData(const CData& record) override;
    CData GetAuxData() const override;

    void SetActiveSignal(int32_t code) noexcept { m_activeSignal = code; }
    // In frame time: >= 0 the start of the sabotage in progress, -1 none, any other value minus
    // the time the last one ended.
    int64_t GetSabotageTime() const noexcept { return m_reportedTime; }
    int32_t ReferenceEdgeWidth() const noexcept { return m_referenceWidth; }
    int32_t CurrentEdgeWidth() const noexcept { return m_currentWidth; }
    const std::array<uint64_t, 4>& Ratios() const noexcept { return m_ratios; }
    const FeatureLineArray& HorizontalLines() const noexcept { return m_horizontal; }
    const FeatureLineArray& VerticalLines() const noexcept { return m_vertical; }
    const CSabotageEdgeImages& EdgeImages() const noexcept { return m_edges; }

    // Learns the reference from the plane; false (and no lines) when the scene offers none.
    bool Learn(const CGrayPlane& luma, int64_t frameTime);
    void Detect(const CGrayPlane& luma, int64_t t, bool signalled);
    void ClearLines() {
        m_horizontal.clear();
        m_vertical.clear();
    }

    CVCASabotageConfiguration config;

private:
    void BeginSabotage(int64_t t);

    int64_t m_offset = 0;
    int64_t m_restoredTimestamp = -1;
    int64_t m_accumulator = 0;
    int64_t m_lastFrameTime = 0;
    int64_t m_sabotageTime = -1;
    int64_t m_reportedTime = 0;
    int32_t m_activeSignal = 0;
    int32_t m_referenceWidth = 0;
    int32_t m_currentWidth = 0;
    // The edge-image size the reference was learnt at; 0 for a reference read back, checked
    // against the first frame.
    int32_t m_learntWidth = 0, m_learntHeight = 0;
    CVisitMap m_visits;
    CSabotageEdgeImages m_edges;
    FeatureLineArray m_horizontal, m_vertical;
    std::array<uint64_t, 4> m_ratios{};
};

}  // namespace kwlib
