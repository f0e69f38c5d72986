/*
 * Holds the common part of tracked objects: parsing, state colour, screen rectangle, selection by
 * the pointer and drawing. LoadFromKWData fills a figure in virtual units; BuildScreenRect turns
 * that into panel pixels for both the base Draw and the hit tests, so the two agree on the area.
 * RenderFigures passes the render options to each figure and then calls its virtual Draw. In the
 * base class that ends in RenderFigure, which paints selection fill, stop time, corner marks and
 * labels in this order, since RenderSpecRect switches alpha blending off.
 */
#include "sdk/visual/analytics/KWFigure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/SysUtils.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWColorCodes.h"
#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/overlay/KWDisplayText.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw::visual {

namespace {

constexpr uint32_t KSelectionFill = 0x40404040;
constexpr uint32_t KStopStripFill = 0xA0202020;
constexpr float KStopStripHeight = 16;
constexpr int32_t KSelectedLabelIndent = 83;
constexpr float KMinSelectedWidth = 80, KMinSelectedWidthWithType = 140, KMinSelectedHeight = 60;

// Right and bottom edges are outside, so two rectangles that share an edge do not both hold a
// point on it, and an empty one holds none.
bool Contains(const TKWDXRect& ARect, const TPoint& APoint) {
    return APoint.X >= ARect.Left() && APoint.X < ARect.Right() && APoint.Y >= ARect.Top() && APoint.Y < ARect.Bottom();
}

}  // namespace

TKWFigure::TKWFigure(const IKWDataPtr& AData, const std::string& AIDName) : FIDName(AIDName) {
    // Elapsed time is measured against this until Draw supplies the clock of the render data. The
    // load below is the base version even for a derived object, so a derived class with its own
    // parsing has to call that in its own constructor.
    FCurrentTime = GetUTCTime();
    LoadFromKWData(AData);
}

TKWFigure::TKWFigure(const TKWFigure& ABase, const IKWDataPtr& AData, const std::string& AIDName) : FIDName(AIDName) {
    // Comes first, so that what the data does not set, such as the selection or the trail of an
    // untracked object, carries on from ABase. FIDName is not copied; it comes from the argument.
    Assign(ABase);
    LoadFromKWData(AData);
}

void TKWFigure::Assign(const TKWFigure& AFigure) {
    FID = AFigure.FID;
    FRect = AFigure.FRect;
    FType = AFigure.FType;
    FColor = AFigure.FColor;
    FTracked = AFigure.FTracked;
    FSelected = AFigure.FSelected;
    FDirection = AFigure.FDirection;
    FConfidence = AFigure.FConfidence;
    FHasDirection = AFigure.FHasDirection;
    FRenderOptions = AFigure.FRenderOptions;
    FLastDisplayRect = AFigure.FLastDisplayRect;
    FState = AFigure.FState;
    FHistory = AFigure.FHistory;
    FCurrentTime = AFigure.FCurrentTime;
    FStopTimestamp = AFigure.FStopTimestamp;
    FHistoryLength = AFigure.FHistoryLength;
    FStoppedVisible = AFigure.FStoppedVisible;
    FAppearanceTimestamp = AFigure.FAppearanceTimestamp;
}

void TKWFigure::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    FID = AData->ReadInt64(FIDName, -1);
    FType = AData->ReadString("Type");
    FRect = LoadRect(FindKWData(AData, "BoundingBox"));

    const std::string state = LowerCase(AData->ReadString("FigureState"));
    // Cleared first, as a figure can be loaded again and only one of the states sets it.
    FStoppedVisible = false;
    if (state == "active") {
        FState = TKWFigureState::fsActive;
    } else if (state == "stopped") {
        FState = TKWFigureState::fsStopped;
    } else if (state == "nonvisiblestopped") {
        FState = TKWFigureState::fsStopped;
        FStoppedVisible = true;
    } else {
        FState = TKWFigureState::fsUnknown;
    }

    FTracked = AData->ReadBoolean("Tracked", false);
    FConfidence = AData->ReadInt8("Confidence", 127);

    FHasDirection = false;
    FDirection = {0, 0};
    if (IKWDataPtr direction = FindKWData(AData, "DirectionVector")) {
        FHasDirection = true;
        int32_t time = direction->ReadInteger("TimeMSec", 1000);
        // No time (or a negative one) would give an infinite or reversed direction: a second, as when absent.
        if (time <= 0) time = 1000;
        // Scales the movement to one second: X = 30 over 500 ms gives a factor of 2 and a
        // direction of 60.
        const float perSecond = 1000.0f / static_cast<float>(time);
        FDirection = {static_cast<float>(direction->ReadInteger("X", 0)) * perSecond,
                      static_cast<float>(direction->ReadInteger("Y", 0)) * perSecond};
    }

    if (IKWDataPtr position = FindKWData(AData, "PosInM"))
        FPositionInMeter = {static_cast<float>(position->ReadDouble("X", 0)), static_cast<float>(position->ReadDouble("Y", 0))};

    // Emptied before the loop because names are appended; a reload would otherwise pile them up.
    FObjectColors.clear();
    if (IKWDataPtr colors = FindKWData(AData, "ObjectColors")) {
        const int32_t n = colors->GetCount();
        for (int32_t i = 0; i < n; ++i) {
            if (i > 0) FObjectColors += ", ";
            FObjectColors += GetQuillonColorDescByColorCode(colors->ReadInteger(i)).ColorName;
        }
    }

    if (FTracked) {
        if (AData->Exists("SimplifiedHistory")) {
            const std::vector<int16_t> history = AData->ReadInt16Array("SimplifiedHistory");
            // The trail ends at the object: of a longer history the latest points are kept.
            const size_t pairs = history.size() / 2;
            // Two numbers make a point, and an odd last one is dropped by the division. With a
            // limit of 100, for example, 130 points give keep = 100 and first = 30, so points 30
            // to 129 are copied. keep also bounds the writes into FHistory.
            const size_t keep = std::min<size_t>(pairs, MAX_FIGURE_PATH_LENGH);
            const size_t first = pairs - keep;
            for (size_t i = 0; i < keep; ++i)
                FHistory[i] = {static_cast<float>(history[2 * (first + i)]), static_cast<float>(history[2 * (first + i) + 1])};
            FHistoryLength = static_cast<int32_t>(keep);
        }
        FStopTimestamp = AData->ReadUTCTime("StopTimeMs", 0);
        FAppearanceTimestamp = AData->ReadUTCTime("FigureAppearanceTimestamp", 0);
    }
    // Has to come after the state is read: the colour depends on FTracked, FState and
    // FStoppedVisible. The empty braces stand for the default colours.
    FColor = StateColor({});
}

// The keys have to match those in ReadFigureColorSettings, or a saved colour is not found again on
// loading.
void WriteFigureColorSettings(const IKWDataPtr& AData, const TKWFigureStateColors& AColors, uint32_t APathColor) {
    WriteSettingsColor(AData, "TrackedObjectColor", AColors.Tracked);
    WriteSettingsColor(AData, "NonTrackedObjectColor", AColors.NonTracked);
    WriteSettingsColor(AData, "StoppedVisibleObjectColor", AColors.StoppedVisible);
    WriteSettingsColor(AData, "StoppedInvisibleObjectColor", AColors.StoppedInvisible);
    WriteSettingsColor(AData, "OverridePathColor", APathColor);
}

void ReadFigureColorSettings(const IKWDataPtr& AData, TKWFigureStateColors& AColors, uint32_t& APathColor) {
    const TKWFigureStateColors defaults;
    AColors.Tracked = ReadSettingsColor(AData, "TrackedObjectColor", defaults.Tracked);
    AColors.NonTracked = ReadSettingsColor(AData, "NonTrackedObjectColor", defaults.NonTracked);
    AColors.StoppedVisible = ReadSettingsColor(AData, "StoppedVisibleObjectColor", defaults.StoppedVisible);
    AColors.StoppedInvisible = ReadSettingsColor(AData, "StoppedInvisibleObjectColor", defaults.StoppedInvisible);
    APathColor = ReadSettingsColor(AData, "OverridePathColor", 0);
}

uint32_t TKWFigure::StateColor(const TKWFigureStateColors& AColors) const {
    if (!FTracked) return AColors.NonTracked;
    if (FState == TKWFigureState::fsStopped) return FStoppedVisible ? AColors.StoppedVisible : AColors.StoppedInvisible;
    return AColors.Tracked;
}

TKWDXRect TKWFigure::BuildScreenRect(const TKWMotionInfoRenderingData& ARenderData) const {
    TKWDXRect r(MagnifyVirtualRect(FRect, ARenderData));
    r.Crop(ARenderData.FPanel);
    if (FSelected && CanSelectFigure()) {
        const float minWidth = FRenderOptions.Contains(TKWRenderFigureOption::rfoObjectType) ? KMinSelectedWidthWithType
                                                                                            : KMinSelectedWidth;
        // Half the shortfall goes to each side: 50 wide with a minimum of 80 gives growX = 15, and
        // a wide enough rectangle gives 0. The grown area also counts in hit tests, so a small
        // object stays selected a little beyond its own edge.
        const float growX = std::max(0.0f, minWidth - r.Width()) / 2;
        const float growY = std::max(0.0f, KMinSelectedHeight - r.Height()) / 2;
        r.Init(r.Left() - growX, r.Top() - growY, r.Right() + growX, r.Bottom() + growY);
        r = HoldRectInRect(r, ARenderData.FPanel);
    }
    return r;
}

void TKWFigure::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    const TKWDXRect r = BuildScreenRect(ARenderData);
    FDisplayMode = ARenderData.FDisplayMode;
    // Set before RenderFigure, which measures the stop time against it. The overload below takes
    // no render data and uses the time stored last.
    FCurrentTime = ARenderData.FCurrentTime;
    RenderFigure(ADirectX, r);
}

void TKWFigure::Draw(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& AOverridePlace) { RenderFigure(ADirectX, AOverridePlace); }

void TKWFigure::RenderFigure(TKWAnalyticsCanvas& ADirectX, const TRect& ARect) {
    FLastDisplayRect = TKWDXRect(ARect);
    const bool selectable = FSelected && CanSelectFigure();
    if (selectable) ADirectX.SetAlphaBlend(true);
    if (FSelected) {
        ADirectX.SetNoTexture();
        ADirectX.FillRect(TKWDXRect(ARect), KSelectionFill);
        if (selectable && FStopTimestamp > 0) {
            const TKWDXRect strip(static_cast<float>(ARect.Left), static_cast<float>(ARect.Top),
                                  static_cast<float>(ARect.Right), static_cast<float>(ARect.Top) + KStopStripHeight);
            ADirectX.FillRect(strip, KStopStripFill);
            // The builtin reports a difference that does not fit in 64 bits, which plain signed
            // subtraction would leave undefined; such a result also counts as 0.
            int64_t stopped = 0;
            // A clock behind the stop time shows no time rather than a negative one.
            if (__builtin_sub_overflow(FCurrentTime, FStopTimestamp, &stopped) || stopped < 0) stopped = 0;
            ADirectX.RenderText(FormatElapsedTime(stopped, true, false, 0), TRect(strip),
                                DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOCLIP, false);
        }
    }
    RenderSpecRect(ADirectX, TKWDXRect(ARect), GetColor(), 1);
    if (ARect.Width() > 20 && ARect.Height() > 20) RenderLabels(ADirectX, ARect);
    if (selectable) ADirectX.SetAlphaBlend(false);
}

// Packs up to two blocks, the type with its confidence and then the colours, into lines as their
// widths allow. The first line sits at the bottom inside the figure, further lines below it.
void TKWFigure::RenderLabels(TKWAnalyticsCanvas& ADirectX, const TRect& ARect) {
    struct TBlock {
        std::string Separator, Text;
        float TextWidth = 0, TextHeight = 0, SeparatorWidth = 0;
    };
    std::vector<TBlock> blocks;
    {
        std::string first;
        if (FRenderOptions.Contains(TKWRenderFigureOption::rfoObjectType) && !FType.empty())
            first = LocalizeTrackerObjectType(FType);
        if (FRenderOptions.Contains(TKWRenderFigureOption::rfoConfidence) && FConfidence != 127) {
            char confidence[16];
            std::snprintf(confidence, sizeof confidence, "(%d%%)", FConfidence);
            first += first.empty() ? confidence : std::string(" ") + confidence;
        }
        if (!first.empty()) blocks.push_back({"", first});
        if (FRenderOptions.Contains(TKWRenderFigureOption::rfoColors) && !FObjectColors.empty())
            blocks.push_back({" - ", FObjectColors});
    }
    if (blocks.empty()) return;
    const TKWDXRect measureIn(0, 0, 10000, 10000);
    const uint32_t measure = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOCLIP;
    for (TBlock& b : blocks) {
        const TKWDXRect text = ADirectX.GetTextRect(b.Separator + b.Text, measureIn, measure);
        b.TextWidth = text.Width();
        b.TextHeight = text.Height();
        b.SeparatorWidth = b.Separator.empty() ? 0 : ADirectX.GetTextRect(b.Separator, measureIn, measure).Width();
    }

    const int32_t indent = FSelected && CanSelectFigure() ? KSelectedLabelIndent : 0;
    size_t next = 0;
    // Ends for any widths: the first block of a line is taken even if too wide, or the method
    // returns, so next advances each time round.
    for (int32_t line = 0; next < blocks.size(); ++line) {
        TRect lineRect = ARect;
        if (line == 0) lineRect.Left += indent;
        else lineRect.Bottom += static_cast<int32_t>(std::lround(blocks[0].TextHeight)) * line;
        const float target = static_cast<float>(lineRect.Width());
        std::string text;
        float width = 0;
        size_t inLine = 0;
        while (next < blocks.size()) {
            const TBlock& b = blocks[next];
            const float added = inLine == 0 ? b.TextWidth : b.SeparatorWidth + b.TextWidth;
            const float candidate = width + added;
            const bool fits = candidate <= target * 1.15f || candidate <= 100;
            if (!fits && inLine > 0) break;
            if (!fits && line == 0 && indent > 0 && next == 0) return;  // no room beside the stop time
            text += inLine == 0 ? b.Text : b.Separator + b.Text;
            width = candidate;
            ++inLine;
            ++next;
            if (!fits) break;
        }
        uint32_t format = DT_BOTTOM | DT_SINGLELINE | DT_NOCLIP;
        TRect place = lineRect;
        if (width <= target) {
            format |= DT_CENTER;
        } else if (line == 0 && indent > 0) {
            format |= DT_LEFT;
            place.Right = place.Left + static_cast<int32_t>(std::lround(2 * width));
        } else {
            format |= DT_CENTER;
            // The rectangle is widened to twice the text around the same centre: a figure from 100
            // to 140 and text 90 wide give 30 to 210. The cast makes the sum a double, which keeps
            // half pixels and cannot overflow an int.
            const double centre = (lineRect.Left + static_cast<double>(lineRect.Right)) / 2;
            place.Left = static_cast<int32_t>(std::lround(centre - width));
            place.Right = static_cast<int32_t>(std::lround(centre + width));
        }
        ADirectX.RenderText(text, place, format, false);
    }
}

bool TKWFigure::IsSelected(const TKWMotionInfoRenderingData& ARenderData) const {
    return CanSelectFigure() && Contains(BuildScreenRect(ARenderData), ARenderData.FMousePos);
}

bool TKWFigure::UpdateSelection(const TKWDXRect& AScreenRect, const TKWMotionInfoRenderingData& ARenderData) {
    const bool selected = CanSelectFigure() && Contains(AScreenRect, ARenderData.FMousePos);
    // True only when the state flips, not while the pointer rests inside, so a caller can tell
    // when something changed.
    const bool changed = selected != FSelected;
    FSelected = selected;
    return changed;
}

bool TKWFigure::OnMouseMove(const TKWMotionInfoRenderingData& ARenderData) {
    // An untracked object keeps its selection state and reports no change.
    if (!FTracked) return false;
    return UpdateSelection(BuildScreenRect(ARenderData), ARenderData);
}

void RenderSpecRect(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& ARect, uint32_t AColor, int32_t AWidth) {
    auto corner = [](float ASide) { return std::clamp(ASide * 0.1f, 2.0f, 6.0f); };
    // One arm length serves both directions: 40 by 25 gives 4 and 2.5, so 4. The clamp keeps it
    // between 2 and 6 pixels.
    const float c = std::max(corner(ARect.Width()), corner(ARect.Height()));
    ADirectX.SetNoTexture();
    ADirectX.SetAlphaTest(false);
    ADirectX.SetAlphaBlend(false);
    const float l = ARect.Left(), t = ARect.Top(), r = ARect.Right(), b = ARect.Bottom();
    const auto w = static_cast<float>(AWidth);
    ADirectX.RenderLine({l, t}, {l + c, t}, AColor, w);
    ADirectX.RenderLine({l, t}, {l, t + c}, AColor, w);
    ADirectX.RenderLine({r, t}, {r - c, t}, AColor, w);
    ADirectX.RenderLine({r, t}, {r, t + c}, AColor, w);
    ADirectX.RenderLine({r, b}, {r - c, b}, AColor, w);
    ADirectX.RenderLine({r, b}, {r, b - c}, AColor, w);
    ADirectX.RenderLine({l, b}, {l + c, b}, AColor, w);
    ADirectX.RenderLine({l, b}, {l, b - c}, AColor, w);
}

void RenderFigures(const std::vector<TKWFigure*>& AFigureList, TKWAnalyticsCanvas& ADirectX,
                   const TKWMotionInfoRenderingData& ARenderData, TKWRenderFigureOptions ARenderOptions,
                   bool ARenderUnTracked) {
    for (TKWFigure* figure : AFigureList) {
        if (!figure || !(figure->Tracked() || ARenderUnTracked)) continue;
        // Replaces the options the figure had, and does so before Draw, as the selected size and
        // the label text depend on them.
        figure->SetRenderOptions(ARenderOptions);
        figure->Draw(ADirectX, ARenderData);
    }
}

}  // namespace kw::visual
