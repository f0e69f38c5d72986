/*
 * Parses an appearance item once, at construction, into zones and figures, and paints from that
 * stored data on every Draw. Zones go down first and the figures over them, each figure adding its
 * own time text after the base class has drawn its frame. A mask-only paint stops after the zones.
 */
#include "sdk/visual/analytics/KWAppearInfo.h"

#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

// 3725 gives h = 1, leaves 125, then m = 2 and s = 5. Seconds are written even when 0, so the text
// is never empty, and each part ends in a space.
std::string FormatAlarmedTime(int64_t ASeconds) {
    int64_t t = ASeconds;
    const int64_t h = t / 3600;
    if (h > 0) t %= 3600;
    const int64_t m = t / 60, s = t % 60;
    std::string out;
    if (h > 0) out += std::to_string(h) + "h" + " ";
    if (m != 0) out += std::to_string(m) + "m" + " ";
    return out + std::to_string(s) + "s" + " ";
}

// The base gets no tree and loading happens here, because a virtual call made inside the base
// constructor would not reach this override.
TKWAppearFigure::TKWAppearFigure(const IKWDataPtr& AData) : TKWFigure(nullptr, "Figure_Id") { LoadFromKWData(AData); }

void TKWAppearFigure::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    TKWFigure::LoadFromKWData(AData);
    FDetected = AData->ReadBoolean("Detected", false);
    const int32_t time = AData->ReadInteger("Time", -1);
    // Whole seconds, rounded down: 999 ms gives 0, which is still drawn, while -1 suppresses the
    // text.
    FAlarmedTimeInSec = time >= 0 ? time / 1000 : -1;
    FRect = LoadRect(AData);
    FTracked = FDetected;
    FColor = FDetected ? ALARMED_OBJECT_COLOR : NON_ALARMED_OBJECT_COLOR;
}

void TKWAppearFigure::RenderFigure(TKWAnalyticsCanvas& ADirectX, const TRect& ARect) {
    TKWFigure::RenderFigure(ADirectX, ARect);
    if (FAlarmedTimeInSec < 0) return;
    // Widened equally on both sides, so the text keeps the figure's centre but may be wider than a
    // narrow figure.
    const TRect wide{ARect.Left - 100, ARect.Top, ARect.Right + 100, ARect.Bottom};
    ADirectX.RenderText(FormatAlarmedTime(FAlarmedTimeInSec), wide, DT_CENTER | DT_BOTTOM, false);
}

TKWAppearInfoData::TKWAppearInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (!AData) return;
    FAreas = LoadMaskFromKWData(FindKWData(AData, "Areas"));
    // "Area" holds the objects and "Areas" the zones, one letter apart. Entries that give no tree
    // are skipped, so an index into FAppears can differ from the index in the list.
    if (const IKWDataPtr figures = FindKWData(AData, "Area"))
        for (int32_t i = 0; i < figures->GetCount(); ++i)
            if (const IKWDataPtr item = KWDataAt(figures, i)) FAppears.push_back(std::make_unique<TKWAppearFigure>(item));
}

TKWAppearInfo::TKWAppearInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWAppearInfoData>(FindKWData(AData, "Data"))) {}

void TKWAppearInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    TKWZonePaper paper(ARenderData.FPanel);
    DrawMask(FData->FAreas, ARenderData, ADirectX, &paper);
    paper.Paint(ADirectX);
    if (!ARenderData.FMaskOnly) DrawMatchedFigures(ADirectX, ARenderData);
}

void TKWAppearInfo::DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    RenderFigures(FigurePointers(FData->FAppears), ADirectX, ARenderData, FFigureRenderOptions, true);
}

void RegisterAppear() { RegisterMotionInfoClass<TKWAppearInfo>(); }

}  // namespace kw::visual
