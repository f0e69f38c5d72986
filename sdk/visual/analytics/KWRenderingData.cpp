#include "sdk/visual/analytics/KWRenderingData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "main/target/windll/kit/imgproc_api.h"

namespace kw::visual {

double TKWMotionInfoRenderingData::GetImageAspect() const {
    if (FImageSize.X > 0 && FImageSize.Y != 0) return static_cast<double>(FImageSize.X) / FImageSize.Y;
    return 4.0 / 3.0;
}

int32_t TKWMotionInfoRenderingData::GetDestWidthForCorrection() const {
    return RoundHalfEven(static_cast<double>(FPanel.Width()) / FPanel.Height() * FImageSize.Y);
}

TKWMotionInfoRenderingData CreateRenderData(const TKWDXRect& APanel, TKWRotationType ARotationType, bool AMaskOnly) {
    TKWMotionInfoRenderingData r;
    r.FPanel = APanel;
    r.FZoomRect = DefaultZoomRect;
    r.FMaskOnly = AMaskOnly;
    r.FCanRotate = true;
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

int32_t RoundHalfEven(double AValue) {
    // A zero-sized panel or zoom gives infinities and NaN: they land on the range's ends (NaN on 0),
    // never on undefined conversions.
    if (std::isnan(AValue)) return 0;
    const double r = std::nearbyint(AValue);  // the default rounding mode is to nearest, ties to even
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

TPoint ConvertVirtualToScreen(const TPoint& AVirtual, int32_t AWidth) {
    return {kwlib_getPixelXByVirtualX(AVirtual.X, AWidth), kwlib_getPixelYByVirtualY(AVirtual.Y, AWidth)};
}

TPoint ConvertScreenToVirtual(const TPoint& AScreen, int32_t AWidth) {
    return {kwlib_getVirtualXByPixelX(AScreen.X, AWidth), kwlib_getVirtualYByPixelY(AScreen.Y, AWidth)};
}

TPoint CorrectVirtualPoint(const TPoint& APoint, int32_t ASourceWidth, int32_t ADestWidth) {
    if (ASourceWidth <= 0) return APoint;
    TPoint s = ConvertVirtualToScreen(APoint, ASourceWidth);
    s.X = RoundHalfEven((s.X - ASourceWidth / 2.0) * (static_cast<double>(ADestWidth) / ASourceWidth) + ADestWidth / 2.0);
    return ConvertScreenToVirtual(s, ADestWidth);
}

namespace {

TPoint Magnify(TPoint APoint, const TKWMotionInfoRenderingData& R, bool ASeparateAxes) {
    const double zoomX = 1.0 / R.FZoomRect.Width();
    const double zoomY = ASeparateAxes ? 1.0 / R.FZoomRect.Height() : zoomX;
    const double origoX = -zoomX * R.FZoomRect.Left();
    const double origoY = -zoomY * R.FZoomRect.Top();
    const double panelW = R.FPanel.Width(), panelH = R.FPanel.Height();
    const int32_t panelWidth = RoundHalfEven(panelW);
    if (R.FImageSize.X > 0) APoint = CorrectVirtualPoint(APoint, R.FImageSize.X, R.GetDestWidthForCorrection());
    const TPoint p = ConvertVirtualToScreen(APoint, panelWidth);
    return {RoundHalfEven(panelW * (p.X / panelW * zoomX + origoX) + R.FPanel.Left()),
            RoundHalfEven(panelH * (p.Y / panelH * zoomY + origoY) + R.FPanel.Top())};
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
        v.X = static_cast<float>(p.X);
        v.Y = static_cast<float>(p.Y);
        v.Color = AColor;
        out.push_back(v);
    };
    for (int32_t i = 0; i < APathSize; ++i)
        vertex(MagnifyVirtualPoint({RoundHalfEven(APath[i].x), RoundHalfEven(APath[i].y)}, ARenderData));
    const TRect b = MagnifyVirtualRect(AFigureBound, ARenderData);
    const TKWScreenVertex& last = out.back();
    const bool inside = last.X >= b.Left && last.X < b.Right && last.Y >= b.Top && last.Y < b.Bottom;
    if (!inside) vertex({RoundHalfEven((b.Left + static_cast<double>(b.Right)) / 2), RoundHalfEven((b.Top + static_cast<double>(b.Bottom)) / 2)});
    return out;
}

void RotatePoint(int32_t& AX, int32_t& AY, TKWRotationType ARotateType, int32_t AFrameWidth, int32_t AFrameHeight) {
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

TKWDXRect HoldRectInRect(const TKWDXRect& ASource, const TKWDXRect& ADest) {
    float dx = 0, dy = 0;
    if (ASource.Left() < ADest.Left())
        dx = ADest.Left() - ASource.Left();
    else if (ASource.Right() > ADest.Right())
        dx = ADest.Right() - ASource.Right();
    if (ASource.Top() < ADest.Top())
        dy = ADest.Top() - ASource.Top();
    else if (ASource.Bottom() > ADest.Bottom())
        dy = ADest.Bottom() - ASource.Bottom();
    return ASource + D3DXVECTOR2{dx, dy};
}

std::string FormatElapsedHours(int64_t AMilliseconds) {
    if (AMilliseconds < 0) AMilliseconds = 0;
    const int64_t seconds = AMilliseconds / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

}  // namespace kw::visual
