#pragma once
// What every analytics draw is handed: where the picture lies on the view, which part of it the
// digital zoom shows, the picture's own size (for aspect correction) and rotation, the mouse and
// the frame's time; and the mapping of virtual coordinates (16384 units across the frame width,
// the same unit vertically) to screen pixels under that zoom. The plain virtual-to-pixel mapping,
// rounding and screen vertices are the overlay geometry's (KWDisplayUtils).

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWRect.h"
#include "common/KWUTCTime.h"
#include "platform/D3DX9Math.h"
#include "platform/Types.h"
#include "sdk/visual/render/KWDisplayUtils.h"
#include "sdk/visual/render/KWVertexRecords.h"

namespace kw::visual {

enum class TKWDisplayMode : uint8_t { dmLive, dmPlayback, dmSystem };

// Label options of a figure.
enum class TKWRenderFigureOption : uint8_t { rfoObjectType, rfoConfidence, rfoAdvancedInfo, rfoGlassTip, rfoDirection, rfoColors };
constexpr int32_t KWRenderFigureOptionCount = 6;

class TKWRenderFigureOptions {
public:
    constexpr TKWRenderFigureOptions() = default;
    constexpr TKWRenderFigureOptions(std::initializer_list<TKWRenderFigureOption> AOptions) {
        for (TKWRenderFigureOption o : AOptions) Include(o);
    }
    constexpr bool Contains(TKWRenderFigureOption AOption) const { return (FBits & Bit(AOption)) != 0; }
    // Values outside the enumeration change nothing.
    constexpr void Include(TKWRenderFigureOption AOption) { FBits |= Bit(AOption); }
    constexpr void Exclude(TKWRenderFigureOption AOption) { FBits &= static_cast<uint8_t>(~Bit(AOption)); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint8_t Bits() const { return FBits; }
    friend constexpr bool operator==(TKWRenderFigureOptions, TKWRenderFigureOptions) = default;

private:
    static constexpr uint8_t Bit(TKWRenderFigureOption AOption) {
        const auto i = static_cast<uint32_t>(AOption);
        return i < KWRenderFigureOptionCount ? static_cast<uint8_t>(1u << i) : 0;
    }
    uint8_t FBits = 0;
};

// No zoom.
inline const TKWDXRect DefaultZoomRect{0, 0, 1, 1};

struct TKWMotionInfoRenderingData {
    TKWDXRect FPanel;                  // the picture on the view, pixels
    TKWDXRect FZoomRect{0, 0, 1, 1};   // the visible part of the picture, 0..1 on both axes
    bool FMaskOnly = false;            // masks and areas only, no objects
    TPoint FImageSize;                 // the picture's size; X <= 0: unknown (no aspect correction)
    bool FCanRotate = true;
    TPoint FMousePos{-1, -1};          // view pixels; (-1, -1) none
    TUTCTime FCurrentTime = 0;
    TKWDisplayMode FDisplayMode = TKWDisplayMode::dmLive;
    TKWRotationType FRotationType = TKWRotationType::rt0;

    // Width / height of the picture; 4/3 when unknown.
    double GetImageAspect() const;
    // The panel's aspect times the picture's height, rounded.
    int32_t GetDestWidthForCorrection() const;
    void SetRotationType(TKWRotationType ARotationType) { FRotationType = ARotationType; }
};
using PKWMotionInfoRenderingData = TKWMotionInfoRenderingData*;

TKWMotionInfoRenderingData CreateRenderData(const TKWDXRect& APanel, TKWRotationType ARotationType, bool AMaskOnly);
TKWMotionInfoRenderingData CreateRenderData(const TKWDXRect& APanel, const TKWDXRect& AZoomRect, bool AMaskOnly,
                                            const TPoint* AImageSize);

// Re-centres a point horizontally for a picture shown ADestWidth pixels wide instead of ASourceWidth.
TPoint CorrectVirtualPoint(const TPoint& APoint, int32_t ASourceWidth, int32_t ADestWidth);
// A virtual point to view pixels (the zoom factor of the X axis serves both axes).
TPoint MagnifyVirtualPoint(const TPoint& APoint, const TKWMotionInfoRenderingData& ARenderData);
TRect MagnifyVirtualRect(const TRect& ARect, const TKWMotionInfoRenderingData& ARenderData);
// As MagnifyVirtualPoint with each axis zoomed by its own factor (areas and masks).
TPoint MagnifyVirtualAreaPoint(const TPoint& APoint, const TKWMotionInfoRenderingData& ARenderData);

// A trail in virtual units to view pixels, one vertex per point, ending at the figure: when the
// last point lies outside AFigureBound (virtual), its centre is appended.
std::vector<TKWScreenVertex> ConvertPathToScreen(const TKWMotionInfoRenderingData& ARenderData, const TRect& AFigureBound,
                                                 const D3DXVECTOR2* APath, int32_t APathSize, uint32_t AColor);

// Turns a virtual point of a picture with the image, AFrameWidth x AFrameHeight being the size
// after the rotation; rt0 and rt180 leave it.
void RotatePoint(int32_t& AX, int32_t& AY, TKWRotationType ARotateType, int32_t AFrameWidth, int32_t AFrameHeight);

}  // namespace kw::visual
