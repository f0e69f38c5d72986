/*
 * Builds and draws the traffic rules of this family. Most kinds only pass their data to a shared
 * base and at most choose the strip texture, while the stopped object, multi-tripwire and red stop
 * rules parse a payload of their own in the constructor. Drawing then reads that payload together
 * with switches which UpdateSettings copies from the display settings, so a changed setting shows
 * once it has been copied. Geometry is kept in virtual units and mapped to the screen at each
 * draw. RegisterVardenFamilies links the rules, their display detectors and their settings by
 * class name.
 */
#include "sdk/visual/analytics/KWVardenInfo.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

TKWVardenEmergencyLaneInfo::TKWVardenEmergencyLaneInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {
    // Runs after the base constructor, so it replaces whatever value the base left.
    FUseStripTexture = true;
}
TKWVardenForbiddenZoneInfo::TKWVardenForbiddenZoneInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {
    FUseStripTexture = true;
}
// An empty body keeps the base's choice of texture, as in the other kinds below that set nothing.
TKWVardenLaneInfo::TKWVardenLaneInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenTrafficFlowInfo::TKWVardenTrafficFlowInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {
    // Stated outright, so this kind does not follow the base if its default changes.
    FUseStripTexture = false;
}
TKWVardenStopPlateInfo::TKWVardenStopPlateInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenUTurnInfo::TKWVardenUTurnInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenWhiteLineInfo::TKWVardenWhiteLineInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenTrafficLineInfo::TKWVardenTrafficLineInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenWrongWayInfo::TKWVardenWrongWayInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}
TKWVardenCongestionInfo::TKWVardenCongestionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWVardenKind(AData, ASourceVideoFrame) {}

// The base receives the whole item, while the payload is read from its "Data" child; the same
// split is used by the multi-tripwire and red stop rules.
TKWVardenStoppedObjectInfo::TKWVardenStoppedObjectInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonRuleInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWQuillonEntryInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

bool TKWVardenStoppedObjectInfo::GetAlarmedFiguresBound(TKWDXRect& ABound) {
    return FiguresBound(FData->FFigures, [](const TKWQuillonFigure& F) {
        // a level that is not a number counts too
        return !(F.AlarmPercent() - 100 >= 0.0001);
    }, ABound);
}

// The paper is handed on to the mask drawing along with the canvas; the rule's own fill and border
// colours are asked for at each draw.
void TKWVardenStoppedObjectInfo::AddGeometry(TKWZonePaper& APaper, TKWAnalyticsCanvas& ADirectX,
                                             const TKWMotionInfoRenderingData& ARenderData) {
    DrawColorMask(FData->FMask, ARenderData, ADirectX, &APaper, FillColor(), BorderColor());
}

TKWVardenMultiTripwireInfoData::TKWVardenMultiTripwireInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTrackerBaseMotionInfoData(AData, ASourceVideoFrame) {
    const IKWDataPtr groups = FindKWData(AData, "LineGroups");
    // Without groups the list stays empty and the rule draws no lines.
    if (!groups) return;
    for (int32_t i = 0; i < groups->GetCount(); ++i) {
        const IKWDataPtr g = KWDataAt(groups, i);
        // Unreadable entries are dropped, so a position in FLineGroup may differ from the position
        // in the payload; the sequence number is what identifies a line.
        if (!g) continue;
        // The reference holds only until the next emplace_back, which may move the elements, so it
        // is not kept beyond this pass.
        TTripwire& t = FLineGroup.emplace_back();
        t.FLines = LoadLineListAsAreaFromKWData(FindKWData(g, "Lines"));
        // A line without points becomes a single point at the origin, so a group has at least one
        // point. This must come before the colours, which are made from the number of points.
        if (t.FLines.empty()) t.FLines = {{0, 0}};
        t.FLineColors = QuillonLineColors(t.FLines.size(), FindKWData(g, "IndexesOfCrossedLines"));
        t.FSequenceNumber = g->ReadInteger("SequenceNumber", 0);
    }
}

TKWVardenMultiTripwireInfo::TKWVardenMultiTripwireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonRuleInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWVardenMultiTripwireInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

void TKWVardenMultiTripwireInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    TKWQuillonRuleInfo::UpdateSettings(ASettings);
    // The cast gives null for a null pointer or another settings type, and the switch then keeps
    // its last value.
    if (const auto* s = dynamic_cast<TKWVardenMultiTripwireDisplayDetectorSettings*>(ASettings))
        FShowSequenceNumbers = s->ShowSequenceNumbers;
}

// Picks the segment that carries the number: 2 points give segment 0, 3 and 4 points give 1, 5
// points give 2. The test for fewer than two comes first because 0 - 1 would wrap around in an
// unsigned type. The result plus one is a valid point index, which AddGeometry relies on.
int32_t TKWVardenMultiTripwireInfo::SequenceSegment(size_t APoints) {
    return APoints < 2 ? -1 : int32_t((APoints - 1) / 2);
}

// Draws straight on the canvas and leaves the paper unused.
void TKWVardenMultiTripwireInfo::AddGeometry(TKWZonePaper&, TKWAnalyticsCanvas& ADirectX,
                                             const TKWMotionInfoRenderingData& ARenderData) {
    for (const auto& t : FData->FLineGroup) {
        std::vector<TPoint> screen;
        for (const TPoint& p : t.FLines) screen.push_back(MagnifyVirtualPoint(p, ARenderData));
        DrawQuillonPolyline(ADirectX, screen, t.FLineColors);
        const int32_t segment = SequenceSegment(screen.size());
        // Leaves out only the number, since the line has been drawn by now; a one-point line has
        // no segment to put it on.
        if (!FShowSequenceNumbers || segment < 0) continue;
        const TPoint a = screen[size_t(segment)], b = screen[size_t(segment) + 1];
        // The number is centred in a 40 x 20 pixel box on the segment's middle. Ends at (100, 50)
        // and (201, 50) give 150 after integer division, so the box runs from 130 to 170 across
        // and 40 to 60 down.
        const int32_t cx = (a.X + b.X) / 2, cy = (a.Y + b.Y) / 2;
        ADirectX.RenderText(std::to_string(t.FSequenceNumber), TRect{cx - 20, cy - 10, cx + 20, cy + 10},
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE, true);
    }
}

IKWDataPtr TKWVardenMultiTripwireDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWQuillonTrackerBaseDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("ShowSequenceNumbers", ShowSequenceNumbers);
    return data;
}

void TKWVardenMultiTripwireDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWQuillonTrackerBaseDisplayDetectorSettings::LoadFromKWData(AData);
    // A missing key or a null tree switches the numbers off, whatever the value was before; the
    // red stop settings below keep their current values instead.
    ShowSequenceNumbers = AData ? AData->ReadBoolean("ShowSequenceNumbers", false) : false;
}

// Compares in lower case, so "MainRed" and "mainred" are the same. Other text, the empty string
// included, gives ltUnknown.
TLightType ParseLightType(const std::string& AText) {
    std::string t = AText;
    // The cast matters: std::tolower is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (t == "mainred") return TLightType::ltMainRed;
    if (t == "mainorange") return TLightType::ltMainOrange;
    if (t == "maingreen") return TLightType::ltMainGreen;
    return TLightType::ltUnknown;
}

// The fill is a darker shade of the border, 0xDC against 0xFF in the lit channels. Both outputs
// are set on every path, with white for an unknown type.
void GetLightColorByType(TLightType AType, uint32_t& AColor, uint32_t& ABorder) {
    switch (AType) {
        case TLightType::ltMainGreen: AColor = 0xFF00DC00, ABorder = 0xFF00FF00; return;
        case TLightType::ltMainOrange: AColor = 0xFFDCDC00, ABorder = 0xFFFFFF00; return;
        case TLightType::ltMainRed: AColor = 0xFFDC0000, ABorder = 0xFFFF0000; return;
        default: AColor = ABorder = 0xFFFFFFFF; return;
    }
}

namespace {
// A missing tree gives an empty rectangle and a missing corner value reads as 0, so the caller
// gets a rectangle in either case.
TRect LightRect(const IKWDataPtr& AData) {
    if (!AData) return {};
    return {AData->ReadInteger("X0", 0), AData->ReadInteger("Y0", 0), AData->ReadInteger("X1", 0), AData->ReadInteger("Y1", 0)};
}

// Returns at least one point, so colour lists sized from the result have at least one point to
// cover.
TPoints LineOrOrigin(const IKWDataPtr& AData) {
    TPoints line = LoadLineListAsAreaFromKWData(AData);
    if (line.empty()) line = {{0, 0}};
    return line;
}

// The border is drawn after the fill, which would otherwise cover its inner half.
void RenderDisc(TKWAnalyticsCanvas& ADirectX, D3DXVECTOR2 ACentre, float ARadius, int32_t ASegments, uint32_t AColor, uint32_t ABorder) {
    const std::vector<TPoint> points = CirclePolygon(ACentre, ARadius, ASegments);
    ADirectX.RenderFilledPolygon(points, AColor);
    ADirectX.RenderPolygon(points, ABorder);
}
}  // namespace

TKWVardenRedStopInfoData::TKWVardenRedStopInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonTrackerBaseMotionInfoData(AData, ASourceVideoFrame) {
    FStopLine = LineOrOrigin(FindKWData(AData, "Lines"));
    // Sized from the line as stored, after the fallback to the origin, so the two lists are made
    // for the same number of points.
    FStopLineColors = QuillonLineColors(FStopLine.size(), FindKWData(AData, "IndexesOfCrossedLines"));
    FForbiddenLine = LineOrOrigin(FindKWData(AData, "ForbiddenLines"));
    FMainLightRect = LightRect(FindKWData(AData, "TrafficLightConfiguration"));
    if (const IKWDataPtr more = FindKWData(AData, "AdditionalLightConfigurations"))
        for (int32_t i = 0; i < more->GetCount(); ++i) FAdditionalLightsRect.push_back(LightRect(KWDataAt(more, i)));
    if (const IKWDataPtr lamps = FindKWData(FindKWData(AData, "TrafficLight"), "LightComponents"))
        for (int32_t i = 0; i < lamps->GetCount(); ++i) {
            const IKWDataPtr l = KWDataAt(lamps, i);
            if (!l) continue;
            TLightState& lamp = FLightStates.emplace_back();
            lamp.Pos = {l->ReadInteger("X", 0), l->ReadInteger("Y", 0)};
            lamp.State = l->ReadBoolean("State", false);
            lamp.LightType = ParseLightType(l->ReadString("Type"));
            // The colours are settled while parsing, so drawing a lamp needs no further look at
            // its type.
            GetLightColorByType(lamp.LightType, lamp.Color, lamp.Border);
        }
}

// A lamp must have the type and be lit; with no lamps the answer is false.
bool TKWVardenRedStopInfoData::CheckLightState(TLightType AType) const {
    return std::any_of(FLightStates.begin(), FLightStates.end(), [&](const TLightState& l) { return l.LightType == AType && l.State; });
}

TKWVardenRedStopInfo::TKWVardenRedStopInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonRuleInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWVardenRedStopInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame)) {}

void TKWVardenRedStopInfo::UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) {
    TKWQuillonRuleInfo::UpdateSettings(ASettings);
    // As in the multi-tripwire rule, settings of another type leave the three switches alone.
    if (const auto* s = dynamic_cast<TKWVardenRedStopDisplayDetectorSettings*>(ASettings)) {
        FShowForbiddenLine = s->ShowForbiddenLine;
        FShowMainTrafficLight = s->ShowMainTrafficLight;
        FShowAdditionalTrafficLights = s->ShowAdditionalTrafficLights;
    }
}

// Places the indicator in the lower right corner, sized by the panel's height alone. For a panel
// of 2000 x 1000 the radius is 55 and the margin 10, so the centre is at (1935, 935); a panel
// starting at X 100 moves it to 2035.
void TKWVardenRedStopInfo::IndicatorPlace(const TKWDXRect& APanel, TPoint& ACentre, float& ARadius) {
    const double w = APanel.Width(), h = APanel.Height();
    const double size = h * 0.055;
    // in the panel's corner wherever the panel lies on the target
    ACentre = {int32_t(std::nearbyint(float(w - size - h * 0.01))) + int32_t(std::lround(APanel.Left())),
               int32_t(std::nearbyint(float(h - size - h * 0.01))) + int32_t(std::lround(APanel.Top()))};
    ARadius = float(size);
}

void TKWVardenRedStopInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    {
        // Lives until the inner block closes, so the indicator below is drawn after the blend
        // scope has ended.
        const TKWAnalyticsBlendScope blend(ADirectX);
        auto screenRect = [&](const TRect& ARect) { return TKWDXRect(MagnifyVirtualRect(ARect, ARenderData)); };
        auto outline = [&](const TKWDXRect& R, uint32_t AColor) {
            // Corners are cut to whole pixels towards zero.
            const auto l = int32_t(R.Left()), t = int32_t(R.Top()), r = int32_t(R.Right()), b = int32_t(R.Bottom());
            ADirectX.RenderPolygon({{l, t}, {r, t}, {r, b}, {l, b}}, AColor);
        };
        // Keeps the mapped rectangles from the fill pass for the outline pass, so both use the
        // same pixels. With the switch off it stays empty and no outline follows.
        std::vector<TKWDXRect> additional;
        if (FShowMainTrafficLight) ADirectX.FillRect(screenRect(FData->FMainLightRect), 0x8000FF00);
        if (FShowAdditionalTrafficLights)
            for (const TRect& r : FData->FAdditionalLightsRect) ADirectX.FillRect(additional.emplace_back(screenRect(r)), 0x80C8C800);
        // Outlines wait until the main and additional fills are done, so where lights overlap no
        // fill covers an outline.
        if (FShowMainTrafficLight) outline(screenRect(FData->FMainLightRect), 0xFF00FF00);
        for (const TKWDXRect& r : additional) outline(r, 0xFFC8C800);
        auto polyline = [&](const TPoints& ALine, const std::vector<uint32_t>& AColors) {
            std::vector<TPoint> screen;
            for (const TPoint& p : ALine) screen.push_back(MagnifyVirtualPoint(p, ARenderData));
            DrawQuillonPolyline(ADirectX, screen, AColors);
        };
        // The mask switch governs the stop line here, while the forbidden line has a switch of its
        // own.
        if (FShowMask) polyline(FData->FStopLine, FData->FStopLineColors);
        // One entry for each point gives the whole line the same half-transparent red, whatever
        // was crossed.
        if (FShowForbiddenLine) polyline(FData->FForbiddenLine, std::vector<uint32_t>(FData->FForbiddenLine.size(), 0x80FF0000));
        // Lamps are drawn whatever the light switches say. A lit one has a radius of 10 pixels and
        // an unlit one 6, fixed sizes that do not grow with the panel.
        for (const TLightState& lamp : FData->FLightStates) {
            const TPoint c = MagnifyVirtualPoint(lamp.Pos, ARenderData);
            RenderDisc(ADirectX, {float(c.X), float(c.Y)}, lamp.State ? 10.0f : 6.0f, 8, lamp.Color, lamp.Border);
        }
    }
    // the indicator: green before red before orange
    TLightType lit = TLightType::ltUnknown;
    // The first lit type wins and ends the search: red and orange lit together show red, and green
    // beside either shows green.
    for (TLightType t : {TLightType::ltMainGreen, TLightType::ltMainRed, TLightType::ltMainOrange})
        if (FData->CheckLightState(t)) {
            lit = t;
            break;
        }
    // With no main lamp lit there is no indicator at all; lit lamps of unknown type do not bring
    // one up.
    if (lit == TLightType::ltUnknown) return;
    uint32_t color = 0, border = 0;
    GetLightColorByType(lit, color, border);
    TPoint centre;
    float radius = 0;
    IndicatorPlace(ARenderData.FPanel, centre, radius);
    // Uses 24 corners instead of the lamps' 8, because this disc grows with the panel and a coarse
    // outline would show.
    RenderDisc(ADirectX, {float(centre.X), float(centre.Y)}, radius, 24, color, border);
}

// The keys must match those in LoadFromKWData, or a saved switch would not come back.
IKWDataPtr TKWVardenRedStopDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = TKWQuillonTrackerBaseDisplayDetectorSettings::SaveToKWData();
    data->WriteBoolean("ShowForbiddenLine", ShowForbiddenLine);
    data->WriteBoolean("ShowMainTrafficLight", ShowMainTrafficLight);
    data->WriteBoolean("ShowAdditionalTrafficLights", ShowAdditionalTrafficLights);
    return data;
}

void TKWVardenRedStopDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    TKWQuillonTrackerBaseDisplayDetectorSettings::LoadFromKWData(AData);
    // The base has already seen the null tree; the three switches here stay as they are.
    if (!AData) return;
    // The current value serves as the default, so a tree holding only some of the keys changes
    // just those switches.
    ShowForbiddenLine = AData->ReadBoolean("ShowForbiddenLine", ShowForbiddenLine);
    ShowMainTrafficLight = AData->ReadBoolean("ShowMainTrafficLight", ShowMainTrafficLight);
    ShowAdditionalTrafficLights = AData->ReadBoolean("ShowAdditionalTrafficLights", ShowAdditionalTrafficLights);
}

// Each of the three ids flips one switch, so a second click restores it; other ids change nothing
// here. The rule sees the change when UpdateSettings next copies it.
void TKWVardenRedStopDisplayDetectorSettings::OnOSDClick(int32_t AID) {
    if (AID == 101) ShowForbiddenLine = !ShowForbiddenLine;
    if (AID == 102) ShowMainTrafficLight = !ShowMainTrafficLight;
    if (AID == 103) ShowAdditionalTrafficLights = !ShowAdditionalTrafficLights;
}

// Registers each rule class, and for each class name the detector and settings that display it. A
// new kind needs both registrations.
void RegisterVardenFamilies() {
    RegisterMotionInfoClass<TKWVardenRedStopInfo>();
    RegisterDisplayClasses<TKWQuillonTrackerBaseDisplayDetector, TKWVardenRedStopDisplayDetectorSettings>("AlarmDetectorRedStopv20");
    RegisterMotionInfoClass<TKWVardenMultiTripwireInfo>();
    RegisterMotionInfoClass<TKWVardenWrongTurnInfo>();
    // The wrong turn rule shares the multi-tripwire settings, and with them the sequence number
    // switch.
    for (const char* name : {"AlarmDetectorMultiTripwirev20", "AlarmDetectorWrongTurnv20"})
        RegisterDisplayClasses<TKWQuillonTrackerBaseDisplayDetector, TKWVardenMultiTripwireDisplayDetectorSettings>(name);
    RegisterMotionInfoClass<TKWVardenEmergencyLaneInfo>();
    RegisterMotionInfoClass<TKWVardenForbiddenZoneInfo>();
    RegisterMotionInfoClass<TKWVardenLaneInfo>();
    RegisterMotionInfoClass<TKWVardenTrafficFlowInfo>();
    RegisterMotionInfoClass<TKWVardenStopPlateInfo>();
    RegisterMotionInfoClass<TKWVardenUTurnInfo>();
    RegisterMotionInfoClass<TKWVardenWhiteLineInfo>();
    RegisterMotionInfoClass<TKWVardenTrafficLineInfo>();
    RegisterMotionInfoClass<TKWVardenWrongWayInfo>();
    RegisterMotionInfoClass<TKWVardenCongestionInfo>();
    RegisterMotionInfoClass<TKWVardenStoppedObjectInfo>();
    using TRule = TKWQuillonTrackerBaseDisplayDetector;
    // These kinds get the family's basic settings, with no switches of their own.
    for (const char* name : {"AlarmDetectorEmergencyLanev20", "AlarmDetectorForbiddenZonev20", "AlarmDetectorLanev20",
                             "AlarmDetectorTrafficFlowv20", "AlarmDetectorWrongWayv20", "AlarmDetectorStoppedObjectv20"})
        RegisterDisplayClasses<TRule, TKWQuillonTrackerBaseDisplayDetectorSettings>(name);
    // These four are paired with the tripwire settings instead of the basic ones, though they use
    // the same detector.
    for (const char* name : {"AlarmDetectorStopViolationv20", "AlarmDetectorUTurnv20", "AlarmDetectorWhiteLineViolationv20",
                             "AlarmDetectorTrafficLinev20"})
        RegisterDisplayClasses<TRule, TKWQuillonTripwireDisplayDetectorSettings>(name);
    // Congestion is the one kind here with a different detector, the area one, together with the
    // cover settings.
    RegisterDisplayClasses<TKWQuillonAreaDisplayDetector, TKWCoverDisplayDetectorSettings>("AlarmDetectorCongestionv20");
}

}  // namespace kw::visual
