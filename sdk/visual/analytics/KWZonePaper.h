#pragma once
// The layer the classic displays put their zones and direction signs on before painting them
// over the picture: polygons filled by the scan-line rule of masks (concave and self-crossing
// zones fill as the editor shows them) and outlined, each in its own colours or the editor's
// default zone colours, and direction arrows with their tolerance rays. Everything is in view
// pixels and clipped to the panel.

#include <cstdint>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/Types.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

// The editor's colours of a zone nobody coloured.
inline constexpr uint32_t ZONE_PAPER_COLOR = 0x6000C800;
inline constexpr uint32_t ZONE_PAPER_BORDER_COLOR = 0xFF00C800;

// The object colour for an alarm weight (0 green, 1 red), channel by channel; above 1 or not a
// number saturates.
uint32_t AlarmBlendColor(double AAlarmPercent);
// The same between two ARGB colours.
uint32_t BlendARGB(uint32_t AFrom, uint32_t ATo, float AWeight);

class TKWZonePaper : public TKWAnalyticsPaper {
public:
    struct TPolygon {
        std::vector<TPoint> Points;
        uint32_t Color = ZONE_PAPER_COLOR, BorderColor = ZONE_PAPER_BORDER_COLOR;
        // Above 0: diagonal stripes that many pixels apart, every other band in the border colour.
        int32_t StripePeriod = 0;
    };
    struct TDirection {
        TPoint Start;
        int32_t Length = 0;
        double DirectionDeg = 0, ThresholdDeg = 0;  // counter-clockwise on screen from +x: 90 points up
        bool ShowThreshold = false;
    };
    static constexpr uint32_t MainDirectionColor = 0xFFFF0000;
    static constexpr uint32_t ThresholdColor = 0xFF0000FF;

    explicit TKWZonePaper(const TKWDXRect& APanel) : FPanel(APanel) {}

    // Fewer than three points are left out; both colours 0 take the default ones.
    void AddPolygon(const std::vector<TPoint>& AScreenPoints, uint32_t AColor, uint32_t ABorderColor) override;
    void ClearSelectionList() override {}
    // An arrow ALength long from (AX, AY); with AShowThreshold the two tolerance rays at
    // +-AThresholdDeg, 0.8 of its length.
    void AddThresholdedDirection(int32_t AX, int32_t AY, int32_t ALength, double ADirectionDeg, double AThresholdDeg,
                                 bool AShowThreshold);

    std::vector<TPolygon>& Polygons() { return FPolygons; }
    const std::vector<TDirection>& Directions() const { return FDirections; }
    // The fills in one triangle list, then the outlines, then the directions.
    void Paint(TKWAnalyticsCanvas& ACanvas) const;

private:
    TKWDXRect FPanel;
    std::vector<TPolygon> FPolygons;
    std::vector<TDirection> FDirections;
};

// A circle as a polygon of ASegments corners (at least 3) in whole pixels.
std::vector<TPoint> CirclePolygon(D3DXVECTOR2 ACentre, float ARadius, int32_t ASegments);

// The triangles of the scan-line fill of a polygon (pixel rows, clipped to the panel), appended.
void AddPolygonSpanTriangles(std::vector<TKWScreenVertex>& AList, const std::vector<TPoint>& APoints, uint32_t AColor,
                             const TKWDXRect& APanel);

}  // namespace kw::visual
