/*
 * Turns the data trees of the tracker-based rules into payload objects and draws their geometry
 * over the video. An info object reads the "Data" branch of its item into a payload it owns, and
 * later calls work on that payload alone. Draw asks the concrete rule for its geometry through
 * AddGeometry, which puts polygons on a paper and may also draw straight to the canvas; the paper
 * is then painted and the objects follow. Coordinates stay in virtual units in the payload and
 * become screen pixels at drawing time. RegisterQuillonRules makes the info, display and settings
 * classes known under matching names.
 */
#include "sdk/visual/analytics/KWQuillonRuleInfo.h"

#include <algorithm>
#include <cmath>

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

namespace {

// Collects values, not positions: an element of another type is skipped, so the result can be
// shorter than the list. A null list gives an empty result.
std::vector<int32_t> ReadIntegers(const IKWDataPtr& AList) {
    std::vector<int32_t> out;
    if (!AList) return out;
    for (int32_t i = 0; i < AList->GetCount(); ++i)
        if (AList->GetDataTypeByIndex(i) == dtInteger) out.push_back(AList->ReadInteger(i));
    return out;
}

// AData must not be null. The corners are taken as they come, unsorted, so the same reader serves
// for a box and for the two ends of a line.
TRect ReadLineRect(const IKWDataPtr& AData) {
    return {AData->ReadInteger("X0", 0), AData->ReadInteger("Y0", 0), AData->ReadInteger("X1", 0), AData->ReadInteger("Y1", 0)};
}

}  // namespace

// With four points and the indexes 1, 7 and -1 the result is green, red, green, green. A repeated
// index just sets the same entry again.
std::vector<uint32_t> QuillonLineColors(size_t APointCount, const IKWDataPtr& ACrossed) {
    std::vector<uint32_t> colors(std::max<size_t>(APointCount, 1), QUILLON_LINE_COLOR);
    // The sign has to be tested before the index is converted to size_t, where -1 would become a
    // huge number.
    for (int32_t i : ReadIntegers(ACrossed))
        if (i >= 0 && i < int32_t(colors.size())) colors[size_t(i)] = QUILLON_CROSSED_LINE_COLOR;
    return colors;
}

void DrawQuillonPolyline(TKWAnalyticsCanvas& ADirectX, const std::vector<TPoint>& AScreen, const std::vector<uint32_t>& AColors) {
    // Adding to i instead of subtracting from size() matters for an empty list, because the
    // unsigned size would wrap round. The last point starts no segment, so its colour goes unused.
    for (size_t i = 0; i + 1 < AScreen.size(); ++i)
        ADirectX.RenderLine({float(AScreen[i].X), float(AScreen[i].Y)}, {float(AScreen[i + 1].X), float(AScreen[i + 1].Y)},
                            i < AColors.size() ? AColors[i] : QUILLON_LINE_COLOR, 2);
}

// Blended anew at each call, so a change of FAreaColors or of the payload's alarm level shows at
// the next drawing.
uint32_t TKWQuillonRuleInfo::FillColor() {
    return AlarmScaleBlend(FAreaColors.Color, FAreaColors.AlarmedColor, Payload().FAlarmPercent);
}

// Uses the same percentage as FillColor, which keeps outline and filling at the same place on the
// scale.
uint32_t TKWQuillonRuleInfo::BorderColor() {
    return AlarmScaleBlend(FAreaColors.BorderColor, FAreaColors.AlarmedBorderColor, Payload().FAlarmPercent);
}

void TKWQuillonRuleInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    if (FShowMask) {
        // Lives to the end of this block, so it spans both what AddGeometry draws directly and the
        // painting of the paper, but not the objects below.
        const TKWAnalyticsBlendScope blend(ADirectX);
        TKWZonePaper paper(ARenderData.FPanel);
        // What a rule draws straight to the canvas here lies beneath the paper's polygons, since
        // the paper is painted afterwards.
        AddGeometry(paper, ADirectX, ARenderData);
        paper.Paint(ADirectX);
    }
    // FMaskOnly holds back the objects and leaves the geometry as it is.
    if (!ARenderData.FMaskOnly && FShowFigures) DrawFigures(ADirectX, ARenderData);
}

TKWQuillonEntryInfoData::TKWQuillonEntryInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTrackerBaseMotionInfoData(AData, ASourceVideoFrame) {
    // Without a tree the mask and the indexes stay empty.
    if (!AData) return;
    FMask = LoadMaskFromArrayKWData(FindKWData(AData, "Masks"));
    // Kept as read, with no range check, unlike the indexes that pass through QuillonLineColors.
    FCrossedLines = ReadIntegers(FindKWData(AData, "IndexesOfCrossedLines"));
}

// FData is built after the base class, so GetMotionInfoPayload, which dereferences it, must not be
// called while the base is being constructed.
TKWQuillonEntryInfo::TKWQuillonEntryInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonRuleInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWQuillonEntryInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

void TKWQuillonEntryInfo::AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX,
                                      const TKWMotionInfoRenderingData& ARenderData) {
    DrawColorMask(FData->FMask, ARenderData, ADirectX, &APaper, FillColor(), BorderColor());
}

bool TKWQuillonIMInfo::GetAlarmedFiguresBound(TKWDXRect& ABound) {
    // The limit sits a little above 100 so that a rounding excess such as 100.00005 still counts
    // as 100.
    return FiguresBound(FData->FFigures, [](const TKWQuillonFigure& F) { return F.AlarmPercent() < 100.0001; }, ABound);
}

void TKWQuillonIMInfo::AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX,
                                   const TKWMotionInfoRenderingData& ARenderData) {
    // Remembers how many polygons the paper already holds, so that the stripes go to those added
    // by this call and not to earlier ones.
    const size_t first = APaper.Polygons().size();
    TKWQuillonEntryInfo::AddGeometry(APaper, ADirectX, ARenderData);
    if (!FUseStripTexture) return;
    // the traffic zones' stripes: every 40 pixels across the zone a band of the border colour
    for (size_t i = first; i < APaper.Polygons().size(); ++i) APaper.Polygons()[i].StripePeriod = 40;
}

TKWQuillonDirectionInfoData::TKWQuillonDirectionInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTrackerBaseMotionInfoData(AData, ASourceVideoFrame) {
    if (!AData) return;
    FMask = LoadMaskFromArrayKWData(FindKWData(AData, "Masks"));
    // Either coordinate at -1 means that no place is given, and AddGeometry then anchors the arrow
    // at the panel's centre.
    FCenter = {AData->ReadInteger("LocationX", -1), AData->ReadInteger("LocationY", -1)};
    FDeltaDeg = AData->ReadDouble("AlarmDirectionDegRange", -1);
    FAlarmDirectionDeg = AData->ReadDouble("AlarmDirectionDeg", -1);
}

TKWQuillonDirectionInfo::TKWQuillonDirectionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonRuleInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWQuillonDirectionInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

void TKWQuillonDirectionInfo::AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX,
                                          const TKWMotionInfoRenderingData& ARenderData) {
    // Comes before the return below, so the zone is drawn even when there is no arrow.
    DrawColorMask(FData->FMask, ARenderData, ADirectX, &APaper, FillColor(), BorderColor());
    // The exact comparison works because -1 is stored exactly in a double. A payload that itself
    // says -1 counts as having no direction.
    if (!FShowDirection || FData->FAlarmDirectionDeg == -1 || FData->FDeltaDeg == -1) return;
    const TKWDXRect& panel = ARenderData.FPanel;
    // The panel is already in screen pixels, so its centre is used directly, while a centre from
    // the payload is in virtual units and has to be converted.
    const TPoint anchor = FData->FCenter.X == -1 || FData->FCenter.Y == -1
                              ? TPoint{int32_t(std::lround(panel.Left() + panel.Width() / 2)),
                                       int32_t(std::lround(panel.Top() + panel.Height() / 2))}
                              : MagnifyVirtualPoint(FData->FCenter, ARenderData);
    // The arrow is a sixth of the panel's width: 100 pixels on a panel 600 wide.
    APaper.AddThresholdedDirection(anchor.X, anchor.Y, int32_t(std::lround(panel.Width() / 6)), FData->FAlarmDirectionDeg,
                                   FData->FDeltaDeg, FShowThreshold);
}

TKWQuillonTripwireInfoData::TKWQuillonTripwireInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTrackerBaseMotionInfoData(AData, ASourceVideoFrame) {
    if (!AData) {
        // A single point stands in for the missing line: no segment is drawn and GetLineBound
        // returns false.
        FMask = {{0, 0}};
        FLineColors = {QUILLON_LINE_COLOR};
        return;
    }
    // The comparison is case-sensitive, and a text other than the two names below means both
    // directions.
    const std::string direction = AData->ReadString("AlarmDirection", "Both");
    FForbiddenDirection = direction == "LeftToRight"   ? TKWTripWireForbieddenDirection::twfLeftToRight
                          : direction == "RightToLeft" ? TKWTripWireForbieddenDirection::twfRightToLeft
                                                       : TKWTripWireForbieddenDirection::twfBoth;
    FMask = LoadLineListAsAreaFromKWData(FindKWData(AData, "Lines"));
    // Has to precede the colouring, which takes its length from FMask, so that points and colours
    // match in number.
    if (FMask.empty()) FMask = {{0, 0}};
    FLineColors = QuillonLineColors(FMask.size(), FindKWData(AData, "IndexesOfCrossedLines"));
}

TKWQuillonPeopleCounterInfoData::TKWQuillonPeopleCounterInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTripwireInfoData(AData, ASourceVideoFrame) {
    if (!AData) return;
    FTripCountLeft = AData->ReadInteger("LeftToRight", 0);
    FTripCountRight = AData->ReadInteger("RightToLeft", 0);
    // Replaces the polyline the base class read from "Lines" but keeps its colours. One segment
    // needs just the first colour, and the base leaves at least one.
    if (const IKWDataPtr line = FindKWData(AData, "Line")) {
        const TRect l = ReadLineRect(line);
        FMask = {{l.Left, l.Top}, {l.Right, l.Bottom}};
    }
    const char* names[] = {"First", "Middle", "Last"};
    for (size_t i = 0; i < 3; ++i)
        if (const IKWDataPtr r = FindKWData(AData, names[i])) {
            // Keeps each box at the place of its name: with "Last" alone there are three entries,
            // the first two zero. A missing later box adds no entry.
            FRects.resize(i + 1);
            FRects[i] = ReadLineRect(r);
        }
}

TKWQuillonTripwireInfo::TKWQuillonTripwireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonRuleInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWQuillonTripwireInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

bool TKWQuillonTripwireInfo::GetLineBound(TKWDXRect& ABound) {
    // A null FData or the one-point placeholder ends here, with ABound untouched.
    if (!FData || FData->FMask.size() < 2) return false;
    ABound = CalculateAreaBound(FData->FMask);
    return true;
}

TKWDXRect TKWQuillonTripwireInfo::GetMaskBound() {
    TKWDXRect bound;
    return GetLineBound(bound) ? bound : TKWDXRect{0, 0, 0, 0};
}

void TKWQuillonTripwireInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    TKWQuillonRuleInfo::UpdateSettings(ASettings);
    // The cast yields null for a null pointer or for settings of another kind, and the line's
    // colours then stay as they were. The people counter's settings derive from this type and
    // pass.
    if (const auto* s = dynamic_cast<TKWQuillonTripwireDisplayDetectorSettings*>(ASettings)) {
        FShowForbiddenDirections = s->ShowForbiddenDirections;
        FLineColor = s->LineColor, FCrossedLineColor = s->CrossedLineColor;
    }
}

void TKWQuillonTripwireInfo::AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX,
                                         const TKWMotionInfoRenderingData& ARenderData) {
    std::vector<TPoint> screen;
    for (const TPoint& p : FData->FMask) screen.push_back(MagnifyVirtualPoint(p, ARenderData));
    // the payload marks each point crossed or not; the settings say in which colours
    std::vector<uint32_t> colors = FData->FLineColors;
    // The payload's red serves as a mark here, and any other value counts as not crossed. Working
    // on a copy keeps the marks for the next drawing, perhaps with other colours.
    for (uint32_t& c : colors) c = c == QUILLON_CROSSED_LINE_COLOR ? FCrossedLineColor : FLineColor;
    DrawQuillonPolyline(ADirectX, screen, colors);
    for (const TRect& r : FData->GetRects()) {
        const TRect s = MagnifyVirtualRect(r, ARenderData);
        // The corners run round the box in order, so the outline does not cross itself.
        APaper.AddPolygon({{s.Left, s.Top}, {s.Right, s.Top}, {s.Right, s.Bottom}, {s.Left, s.Bottom}}, 0, 0);
    }
}

TKWQuillonPeopleCounterInfo::TKWQuillonPeopleCounterInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTripwireInfo(AData, ASourceVideoFrame, TOwnPayload{}) {
    // The tagged base constructor leaves FData null, so it must be filled here before the payload
    // is first asked for. This also avoids reading the tree twice.
    FData = std::make_unique<TKWQuillonPeopleCounterInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame);
    FShowMask = FShowFigures = FShowForbiddenDirections = false;
}

IKWDataPtr TKWQuillonTripwireDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWQuillonTrackerBaseDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("ShowDirs", ShowForbiddenDirections);
    WriteSettingsColor(data, "LineColor", LineColor);
    WriteSettingsColor(data, "CrossedLineColor", CrossedLineColor);
    return data;
}

void TKWQuillonTripwireDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWQuillonTrackerBaseDisplayDetectorSettings::LoadFromKWData(AData);
    // A null tree gives the same value as a tree without the key.
    ShowForbiddenDirections = AData ? AData->ReadBoolean("ShowDirs", true) : true;
    LineColor = ReadSettingsColor(AData, "LineColor", QUILLON_LINE_COLOR);
    CrossedLineColor = ReadSettingsColor(AData, "CrossedLineColor", QUILLON_CROSSED_LINE_COLOR);
}

void RegisterQuillonRules() {
    RegisterMotionInfoClass<TKWQuillonEntryInfo>();
    RegisterMotionInfoClass<TKWQuillonIMInfo>();
    RegisterMotionInfoClass<TKWQuillonDirectionInfo>();
    RegisterMotionInfoClass<TKWQuillonTripwireInfo>();
    RegisterMotionInfoClass<TKWQuillonPeopleCounterInfo>();
    using TBase = TKWQuillonTrackerBaseDisplayDetector;
    using TBaseSettings = TKWQuillonTrackerBaseDisplayDetectorSettings;
    // The names must equal what GetMotionInfoClassName returns for the info class, or an info
    // would not find its display and settings. The three area and direction rules share the base
    // settings, while the line rules need types with their own fields.
    RegisterDisplayClasses<TBase, TBaseSettings>("AlarmDetectorEntryv20");
    RegisterDisplayClasses<TBase, TBaseSettings>("AlarmDetectorIntelligentMotionv20");
    RegisterDisplayClasses<TBase, TBaseSettings>("AlarmDetectorDirectionv20");
    RegisterDisplayClasses<TBase, TKWQuillonTripwireDisplayDetectorSettings>("AlarmDetectorTripwirev20");
    RegisterDisplayClasses<TBase, TKWQuillonPeopleCounterDisplayDetectorSettings>("AlarmDetectorPeopleCounterv20");
}

}  // namespace kw::visual
