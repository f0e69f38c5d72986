/*
 * Reads a tripwire payload and draws the wire, its crossing counts and the objects concerned. The
 * TKWTripWireInfoData constructor does the parsing and joins the figures to the tracker record of
 * the same frame. The display detector pushes settings, colours and count corrections into the
 * info before the base class draws it. The corrections come from two text tables indexed by frame,
 * which UpdateCorrection adds up as playback advances.
 */
#include "sdk/visual/analytics/KWTripWireInfo.h"

#include <charconv>
#include <cmath>
#include <fstream>

#include "clientcommon/media/KWVideoFrame.h"
#include "common/KWDebugOutput.h"
#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWQuillonMotionInfo.h"
#include "sdk/visual/analytics/KWTrackerInfo.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

namespace {

// How far each label's centre lies from the middle of the segment, and below it the side of the
// square the text is centred in, both in screen units.
constexpr float kCounterOffset = 40;
constexpr float kCounterBox = 200;

// The colour settings and where each goes: saving and loading walk the same keys.
constexpr struct {
    const char* Key;
    // A pointer to member lets one loop reach the same field in the settings and in a default-made
    // TKWTripWireColors.
    uint32_t TKWTripWireColors::*Color;
} kColorSettings[] = {{"NonAlarmedObjectColor", &TKWTripWireColors::NonAlarmedObject},
                      {"AlarmedObjectColor", &TKWTripWireColors::AlarmedObject},
                      {"LineColor", &TKWTripWireColors::Line},
                      {"CrossedLineColor", &TKWTripWireColors::CrossedLine}};

// Accepts a text only when all of it is a number that fits: "12" and "-3" pass, while "", "12x",
// "+5" and " 5" fail. AValue may have been changed even when the result is false, as with "12x".
bool ParseInt(std::string_view AText, int32_t& AValue) {
    const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
    return ec == std::errc() && end == AText.data() + AText.size();
}

// A correction table: 1000 entries, cut after the highest index a line set.
std::vector<int32_t> LoadCorrectionFile(const std::string& AFileName) {
    std::ifstream in(AFileName);
    if (!in) {
        DebugPrint(AFileName + " not found.");
        // An empty table adds nothing, so a missing file simply means no correction.
        return {};
    }
    DebugPrint("------" + AFileName + "------");
    std::vector<int32_t> table(1000, 0);
    // Starts at -1 so that a file without a valid line ends as a table of size 0.
    int32_t highest = -1;
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the line feed. A carriage return left behind would make the value
        // fail to parse and the line be skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        int32_t index = 0, value = 0;
        // A line is an index, one space and a value. A second space would become part of the value
        // and reject the line; negative values are accepted, negative indexes are not.
        if (!ParseInt(std::string_view(line).substr(0, space), index) || !ParseInt(std::string_view(line).substr(space + 1), value) ||
            index < 0 || index > 999)
            continue;
        // When an index occurs twice, the later line wins.
        table[size_t(index)] = value;
        highest = std::max(highest, index);
        DebugPrint("  " + std::to_string(index) + ": " + std::to_string(value));
    }
    // With 7 as the highest index, entries 0 to 7 remain, and those no line has set are 0.
    table.resize(size_t(highest + 1));
    return table;
}

}  // namespace

// The tracker's state is copied first so that the payload's ID, flags and colour replace it.
TKWTripWireFigure::TKWTripWireFigure(const TKWFigure& ABase, const IKWDataPtr& AData) : TKWFigure(nullptr, "Figure_Id") {
    Assign(ABase);
    LoadFromKWData(AData);
}

void TKWTripWireFigure::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    FID = AData->ReadInt64("Figure_Id", 0);
    FDetected = AData->ReadBoolean("Detected", false);
    FAlarmPercent = AData->ReadDouble("AlarmPercent", 1.0);
    // A missing value already reads as 1.0, fully alarmed; NaN is treated the same way, since it
    // would otherwise spread through the colour blending.
    if (std::isnan(FAlarmPercent)) FAlarmPercent = 1.0;
    FColor = AlarmBlendColor(FAlarmPercent);
}

void TKWTripWireFigure::SetAlarmColors(uint32_t ANonAlarmed, uint32_t AAlarmed) {
    // Blends from the stored percentage, not from the current FColor, so repeated calls do not
    // build up.
    FColor = BlendARGB(ANonAlarmed, AAlarmed, float(FAlarmPercent));
}

TKWTripWireInfoData::TKWTripWireInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame,
                                         const std::string& ARTLParamName, const std::string& ALTRParamName, bool AReadTotals)
    : TKWMotionInfoData(AData), FRTLParamName(ARTLParamName), FLTRParamName(ALTRParamName) {
    if (!AData) {
        // Even without a payload there is one line colour, so FLineColors is never empty after
        // construction.
        FLineColors = {TRIPWIRE_NOT_CROSSED_COLOR};
        return;
    }
    // Both is also the result for a missing key or a text that is neither of the two directions.
    const std::string direction = AData->ReadString("Direction", "Both");
    FForbiddenDirection = direction == "LeftToRight"   ? TKWTripWireForbieddenDirection::twfLeftToRight
                          : direction == "RightToLeft" ? TKWTripWireForbieddenDirection::twfRightToLeft
                                                       : TKWTripWireForbieddenDirection::twfBoth;
    if (const IKWDataPtr crossings = AReadTotals ? FindKWData(AData, "Crossings") : nullptr) {
        auto count = [&](const std::string& AName, const char* ADefaultName) {
            // Tests for the key itself, not for a non-zero value: a 0 stored under the detector's
            // own name must win over the count under the default name.
            return crossings->Exists(AName) ? crossings->ReadInteger(AName, 0) : crossings->ReadInteger(ADefaultName, 0);
        };
        FTripCountLeft = count(FRTLParamName, "RTL");
        FTripCountRigth = count(FLTRParamName, "LTR");
    }
    FPoints = LoadAreaFromKWData(FindKWData(AData, "Lines"));
    if (const IKWDataPtr crossed = FindKWData(AData, "Crossed"))
        for (int32_t i = 0; i < crossed->GetCount(); ++i) {
            // The flags and the colours grow in step, one for each segment the payload mentions.
            // Only FLineColors gets a default entry below, so an empty FCrossed still tells that
            // nothing was reported.
            FCrossed.push_back(crossed->ReadBoolean(i));
            FLineColors.push_back(FCrossed.back() ? TRIPWIRE_CROSSED_COLOR : TRIPWIRE_NOT_CROSSED_COLOR);
        }
    if (FLineColors.empty()) FLineColors = {TRIPWIRE_NOT_CROSSED_COLOR};
    // Direction, counts, points and crossing flags are complete by now; only the matched figures
    // need the frame.
    if (!ASourceVideoFrame) return;
    const kw::IKWMotionInfoPtr tracker = ASourceVideoFrame->GetMotionInfos().GetMotionInfo(TrackingMotionDetectorID);
    const IPtr<IKWTrackerInfo> trackerInfo = tracker ? tracker.Query<IKWTrackerInfo>() : nullptr;
    const IKWDataPtr figures = FindKWData(AData, "Figures");
    if (!trackerInfo || !figures) return;
    for (int32_t i = 0; i < figures->GetCount(); ++i) {
        const IKWDataPtr item = KWDataAt(figures, i);
        if (!item) continue;
        // The low 32 bits serve only for the lookup. The new figure then reads the ID from the
        // item at its full width.
        if (const TKWFigure* base = trackerInfo->GetFigureByID(LowID32(item->ReadInt64("Figure_Id", 0))))
            FFigures.push_back(std::make_unique<TKWTripWireFigure>(*base, item));
    }
}

TKWTripWireInfo::TKWTripWireInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWTripWireInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame, "RTL", "LTR")) {}

TKWFigure* TKWTripWireInfo::GetIntelliFigureByIndex(int32_t AIndex) { return FigureAt(FData->FFigures, AIndex); }

// On false ABound is left untouched: fewer than two points make no segment.
bool TKWTripWireInfo::GetLineBound(TKWDXRect& ABound) {
    if (FData->FPoints.size() < 2) return false;
    ABound = CalculateAreaBound(FData->FPoints);
    return true;
}

void TKWTripWireInfo::DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    RenderFigures(FigurePointers(FData->FFigures), ADirectX, ARenderData, FFigureRenderOptions, true);
}

std::string TKWTripWireInfo::CounterLabel(const std::string& AName, int32_t ACount) const {
    // A zero count shows the bare name. A name "In" with 3 gives "In:3", and a count corrected
    // below zero keeps its sign, as in "In:-2".
    return ACount != 0 ? AName + ":" + std::to_string(ACount) : AName;
}

TRect TKWTripWireInfo::LabelSquare(D3DXVECTOR2 ACentre) {
    // For a centre of (100, 50) the square is 0, -50, 200, 150; it may reach beyond the picture.
    return {int32_t(std::lround(ACentre.x - kCounterBox / 2)), int32_t(std::lround(ACentre.y - kCounterBox / 2)),
            int32_t(std::lround(ACentre.x + kCounterBox / 2)), int32_t(std::lround(ACentre.y + kCounterBox / 2))};
}

void TKWTripWireInfo::ShowCounters(TKWAnalyticsCanvas& ADirectX, TPoint AVecStart, TPoint AVecEnd) {
    // A segment from (0, 0) to (0, 100) has its centre at (0, 50), and v is scaled to (0, 40).
    // Turning v a quarter each way puts the first label at (40, 50) and the second at (-40, 50).
    // With y pointing down, the first is on the left hand of someone walking from start to end, so
    // swapping the end points swaps the sides.
    D3DXVECTOR2 v{float(AVecEnd.X - AVecStart.X), float(AVecEnd.Y - AVecStart.Y)};
    const D3DXVECTOR2 centre = D3DXVECTOR2{float(AVecStart.X), float(AVecStart.Y)} + v / 2;
    // a segment without length has no side: the labels go above and below it
    const float length = D3DXVec2Length(v);
    v = length > 0 ? v * (kCounterOffset / length) : D3DXVECTOR2{kCounterOffset, 0};
    auto label = [&](const std::string& AName, int32_t ACount, D3DXVECTOR2 AAt) {
        ADirectX.RenderText(CounterLabel(AName, ACount), LabelSquare(AAt), DT_CENTER | DT_VCENTER, true);
    };
    // The left count is paired with the Out correction and the right count with the In correction.
    // The stored counts stay as parsed; the sum exists only in the label.
    label(FRTLName, FData->FTripCountLeft + FOutCorrect, centre + D3DXVECTOR2{v.y, -v.x});
    label(FLTRName, FData->FTripCountRigth + FInCorrect, centre + D3DXVECTOR2{-v.y, v.x});
}

void TKWTripWireInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    std::vector<TPoint> screen;
    for (const TPoint& p : FData->FPoints) screen.push_back(MagnifyVirtualPoint(p, ARenderData));
    // each segment crossed or not as the payload says (as the first segment where it says less,
    // not crossed where it says nothing), in the colours set
    const std::vector<bool>& crossed = FData->FCrossed;
    // Written as i + 1 < size because size - 1 would wrap round for an empty wire.
    for (size_t i = 0; i + 1 < screen.size(); ++i) {
        // With flags {true, false} and four segments, the result is crossed, not crossed, crossed,
        // crossed.
        const bool c = i < crossed.size() ? crossed[i] : !crossed.empty() && crossed.front();
        ADirectX.RenderLine({float(screen[i].X), float(screen[i].Y)}, {float(screen[i + 1].X), float(screen[i + 1].Y)},
                            c ? FColors.CrossedLine : FColors.Line, 2);
    }
    // Only the first segment carries the counters. They are placed from screen points, so their
    // distance from the wire does not grow with magnification.
    if (FShowTripCounts && screen.size() >= 2) ShowCounters(ADirectX, screen[0], screen[1]);
    if (!ARenderData.FMaskOnly) DrawMatchedFigures(ADirectX, ARenderData);
}

void TKWTripWireInfo::SetColors(const TKWTripWireColors& AColors) {
    FColors = AColors;
    // The figures hold a colour already blended, so they have to be recomputed here; the line
    // colours are looked up in FColors when drawing.
    for (const auto& f : FData->FFigures) f->SetAlarmColors(AColors.NonAlarmedObject, AColors.AlarmedObject);
}

IKWDataPtr TKWTripWireDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowTripCounts", ShowTripCounts);
    data->WriteBoolean("ShowForbiddenDirections", ShowForbiddenDirections);
    data->WriteBoolean("ShowObjectType", ShowObjectType);
    for (const auto& s : kColorSettings) WriteSettingsColor(data, s.Key, Colors.*s.Color);
    return data;
}

void TKWTripWireDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    // An empty node in place of null sends every value through its default below, so the defaults
    // need not be written twice.
    const IKWDataPtr d = AData ? AData : CreateKWData();
    ShowTripCounts = d->ReadBoolean("ShowTripCounts", false);
    ShowForbiddenDirections = d->ReadBoolean("ShowForbiddenDirections", false);
    ShowObjectType = d->ReadBoolean("ShowObjectType", true);
    const TKWTripWireColors defaults;
    for (const auto& s : kColorSettings) Colors.*s.Color = ReadSettingsColor(d, s.Key, defaults.*s.Color);
}

void TKWTripWireDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                      TKWBaseDisplayDetectorSettings* ASettings) {
    const IPtr<IKWTripWireInfo> info = FMotionInfo ? FMotionInfo.Query<IKWTripWireInfo>() : nullptr;
    if (info) {
        const auto* settings = dynamic_cast<TKWTripWireDisplayDetectorSettings*>(ASettings);
        // All state goes into the info before the base Draw at the end. Without matching settings
        // the counts are hidden and object types shown, while the colours are left as the info has
        // them.
        info->SetCorrection(FInCorrect, FOutCorrect);
        info->SetShowTripCounts(settings ? settings->ShowTripCounts : false);
        info->SetShowForbiddenDirectionState(true);
        info->SetRenderFigureOption(TKWRenderFigureOption::rfoObjectType, settings ? settings->ShowObjectType : true);
        if (settings) info->SetColors(settings->Colors);
    }
    TKWBaseDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

void TKWTripWireDisplayDetector::LoadCorrectionFiles(const std::string& AIn, const std::string& AOut) {
    // Replaces the tables only; the sums gathered so far and the last index used are kept.
    FCorrectIn = LoadCorrectionFile(AIn);
    FCorrectOut = LoadCorrectionFile(AOut);
}

void TKWTripWireDisplayDetector::UpdateCorrection(int32_t AFrameIndex) {
    // Each index counts once: painting the same frame again or stepping back must not add its
    // correction a second time.
    if (AFrameIndex <= FLastCorrectIndex) return;
    auto at = [&](const std::vector<int32_t>& ATable) { return AFrameIndex < int32_t(ATable.size()) ? ATable[size_t(AFrameIndex)] : 0; };
    // The corrections add up over time: with a table {0, 2, 0, 1} and a sum of 0, frames 1, 2 and
    // 3 in turn give 2, 2 and 3. Frames past the end of the table add 0.
    FInCorrect += at(FCorrectIn);
    FOutCorrect += at(FCorrectOut);
    FLastCorrectIndex = AFrameIndex;
}

void RegisterTripWire() {
    RegisterMotionInfoClass<TKWTripWireInfo>();
    RegisterDisplayClasses<TKWTripWireDisplayDetector, TKWTripWireDisplayDetectorSettings>("AlarmDetectorTripwire");
}

}  // namespace kw::visual
