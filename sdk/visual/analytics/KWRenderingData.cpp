/*
 * Turns virtual coordinates into panel pixels so that figures, areas and paths land on the right
 * spot of a zoomed video picture. The CreateRenderData overloads fill in the panel, zoom and image
 * size, and Magnify does the mapping for points, from which rectangles and paths are built.
 * RotatePoint stands apart: it turns a point within the frame and yields virtual coordinates
 * again.
 */
#include "sdk/visual/analytics/KWRenderingData.h"

#include <algorithm>
#include <cstdint>

#include "main/target/windll/imgproc_api.h"
#include "platform/Rounding.h"

namespace kw::visual {

double TKWMotionInfoRenderingData::GetImageAspect() const {
    if (FImageSize.X > 0 && FImageSize.Y != 0) return static_cast<double>(FImageSize.X) / FImageSize.Y;
    return 4.0 / 3.0;
}

// The width an image of the same height would have in the panel's shape: a 320 x 240 panel and a
// 1920 x 1080 image give 320 / 240 * 1080 = 1440. The panel height must not be zero.
int32_t TKWMotionInfoRenderingData::GetDestWidthForCorrection() const {
    return RoundHalfEven32(static_cast<double>(FPanel.Width()) / FPanel.Height() * FImageSize.Y);
}

TKWMotionInfoRenderingData CreateRenderData(const TKWDXRect& APanel, TKWRotationType ARotationType, bool AMaskOnly) {
    TKWMotionInfoRenderingData r;
    r.FPanel = APanel;
    r.FZoomRect = DefaultZoomRect;
    r.FMaskOnly = AMaskOnly;
    r.FCanRotate = true;
    // A zero width makes Magnify skip the aspect correction.
    r.FImageSize = {0, 0};
    r.FMousePos = {-1, -1};
    r.FRotationType = ARotationType;
    return r;
}

TKWMotionInfoRenderingData CreateRenderData(const TKWDXRect& APanel, const TKWDXRect& AZoomRect, bool AMaskOnly,
                                            const TPoint* AImageSize) {
    TKWMotionInfoRenderingData r = CreateRenderData(APanel, TKWRotationType::rt0, AMaskOnly);
    r.FZoomRect = AZoomRect;
    r.FImageSize = AImageSize ? *AImageSize : TPoint{0, 0};
    return r;
}

// X is stretched about the centre, while Y keeps its pixel row and is then expressed against the
// new width. From 1920 to 1440, pixel (480, 540) becomes (360, 540).
TPoint CorrectVirtualPoint(const TPoint& APoint, int32_t ASourceWidth, int32_t ADestWidth) {
    if (ASourceWidth <= 0) return APoint;
    TPoint s = ConvertVirtualToScreen(APoint, ASourceWidth);
    s.X = RoundHalfEven32((s.X - ASourceWidth / 2.0) * (static_cast<double>(ADestWidth) / ASourceWidth) + ADestWidth / 2.0);
    return ConvertScreenToVirtual(s, ADestWidth);
}

namespace {

TPoint Magnify(TPoint APoint, const TKWMotionInfoRenderingData& R, bool ASeparateAxes) {
    const double zoomX = 1.0 / R.FZoomRect.Width();
    const double zoomY = ASeparateAxes ? 1.0 / R.FZoomRect.Height() : zoomX;
    // The zoom rectangle is in fractions of the panel. With 0.25 to 0.75 the zoom is 2 and the
    // origin -0.5, so pixel 80 of 320 goes to 0.25 * 2 - 0.5 = 0, the left edge.
    const double origoX = -zoomX * R.FZoomRect.Left();
    const double origoY = -zoomY * R.FZoomRect.Top();
    const double panelW = R.FPanel.Width(), panelH = R.FPanel.Height();
    const int32_t panelWidth = RoundHalfEven32(panelW);
    // Must come before the conversion to pixels, as it takes and returns virtual units.
    if (R.FImageSize.X > 0) APoint = CorrectVirtualPoint(APoint, R.FImageSize.X, R.GetDestWidthForCorrection());
    const TPoint p = ConvertVirtualToScreen(APoint, panelWidth);
    return {RoundHalfEven32(panelW * (p.X / panelW * zoomX + origoX) + R.FPanel.Left()),
            RoundHalfEven32(panelH * (p.Y / panelH * zoomY + origoY) + R.FPanel.Top())};
}

}  // namespace

TPoint MagnifyVirtualPoint(const TPoint& APoint, const TKWMotionInfoRenderingData& ARenderData) {
    return Magnify(APoint, ARenderData, false);
}

TPoint MagnifyVirtualAreaPoint(const TPoint& APoint, const TKWMotionInfoRenderingData& ARenderData) {
    return Magnify(APoint, ARenderData, true);
}

TRect MagnifyVirtualRect(const TRect& ARect, const TKWMotionInfoRenderingData& ARenderData) {
    const TPoint lt = MagnifyVirtualPoint({ARect.Left, ARect.Top}, ARenderData);
    const TPoint rb = MagnifyVirtualPoint({ARect.Right, ARect.Bottom}, ARenderData);
    return {lt.X, lt.Y, rb.X, rb.Y};
}

std::vector<TKWScreenVertex> ConvertPathToScreen(const TKWMotionInfoRenderingData& ARenderData, const TRect& AFigureBound,
                                                 const D3DXVECTOR2* APath, int32_t APathSize, uint32_t AColor) {
    std::vector<TKWScreenVertex> out;
    if (!APath || APathSize <= 0) return out;
    out.reserve(static_cast<size_t>(APathSize) + 1);
    auto vertex = [&](TPoint p) {
        TKWScreenVertex v;
        v.x = static_cast<float>(p.X);
        v.y = static_cast<float>(p.Y);
        v.color = AColor;
        out.push_back(v);
    };
    for (int32_t i = 0; i < APathSize; ++i)
        vertex(MagnifyVirtualPoint({RoundHalfEven32(APath[i].x), RoundHalfEven32(APath[i].y)}, ARenderData));
    const TRect b = MagnifyVirtualRect(AFigureBound, ARenderData);
    const TKWScreenVertex& last = out.back();
    const bool inside = last.x >= b.Left && last.x < b.Right && last.y >= b.Top && last.y < b.Bottom;
    // Joins the path to its object when the last point lies outside the box, as averaged points
    // lag behind. Summing as double avoids integer overflow.
    if (!inside) vertex({RoundHalfEven32((b.Left + static_cast<double>(b.Right)) / 2), RoundHalfEven32((b.Top + static_cast<double>(b.Bottom)) / 2)});
    return out;
}

void RotatePoint(int32_t& AX, int32_t& AY, TKWRotationType ARotateType, int32_t AFrameWidth, int32_t AFrameHeight) {
    // Both pixels are read before AX and AY are overwritten. The unrotated picture is AFrameHeight
    // wide, hence the swapped size: for 1080 x 1920, pixel (100, 200) becomes (880, 100) with rt90
    // and (200, 1820) with rt270.
    const int32_t x = kwlib_getPixelXByVirtualX(AX, AFrameHeight);
    const int32_t y = kwlib_getPixelYByVirtualY(AY, AFrameHeight);
    // Points from a camera may lie anywhere: the mirrored coordinate is taken in 64 bits.
    auto mirrored = [](int32_t ASize, int32_t AValue) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{ASize} - AValue, INT32_MIN, INT32_MAX));
    };
    switch (ARotateType) {
    case TKWRotationType::rt90:
        AX = kwlib_getVirtualXByPixelX(mirrored(AFrameWidth, y), AFrameWidth);
        AY = kwlib_getVirtualYByPixelY(x, AFrameWidth);
        break;
    case TKWRotationType::rt270:
        AX = kwlib_getVirtualXByPixelX(y, AFrameWidth);
        AY = kwlib_getVirtualYByPixelY(mirrored(AFrameHeight, x), AFrameWidth);
        break;
    default:
        break;
    }
}

}  // namespace kw::visual
