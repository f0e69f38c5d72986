/*
 * Turns the detector's data tree into figures, calibration lines and graphs, and paints them over
 * the picture. The payload is parsed in full while the info object is built; FiguresText and Draw
 * later work from that copy without going back to the tree. Draw puts down the text, then the
 * corridor, then at most two charts from the bottom-right corner upwards, each through DrawGraph.
 * A graph's sample count sets its texture width and its height on screen, so DrawGraph relies on
 * the parser having dropped graphs without samples.
 */
#include "sdk/visual/analytics/KWSpeedAndCountInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

namespace {

// The result is cut at 511 characters, which a long object type from the data could reach. The
// arguments go through C varargs, so each must match its format specifier and strings must be
// passed as c_str().
std::string Format(const char* AFormat, auto... AArgs) {
    char text[512];
    std::snprintf(text, sizeof text, AFormat, AArgs...);
    return text;
}

}  // namespace

void TKWSpeedAndCountInfoData::TSpeedAdditionalInfo::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    FDifferenceTimeMsec = AData->ReadInt64("DifferenceTimeMsec", 0);
    // Index 0 is not part of a pair; the time stamps follow from index 1 in twos. Five entries
    // give (5 - 1) / 2 = 2 hills at 1,2 and 3,4; with four entries the unpaired last one is
    // ignored, and with none -1 / 2 truncates to 0.
    const int32_t hills = (AData->GetCount() - 1) / 2;
    for (int32_t j = 0; j < hills; ++j) {
        const int32_t a = 2 * j + 1, b = 2 * j + 2;
        // A pair with a value of another type is skipped whole, so the pairs after it keep their
        // places.
        if (AData->GetDataTypeByIndex(a) != dtInt64 || AData->GetDataTypeByIndex(b) != dtInt64) continue;
        FHillTimeStamps.push_back({AData->ReadInt64(a), AData->ReadInt64(b)});
    }
}

void TKWSpeedAndCountInfoData::TGraph::LoadFromKWData(const IKWDataPtr& AData) {
    const IKWDataPtr values = FindKWData(AData, "ValuesByTime");
    if (!values) return;
    FEndTime = values->ReadInt64("EndTimestamp", 0);
    FStartTime = values->ReadInt64("StartTimestamp", 0);
    if (values->Exists("Data") && values->GetDataTypeByName("Data") == dtRawData) FValues = values->ReadRawData("Data");
    // a camera's chart wider than any panel is cut
    if (FValues.size() > 4096) FValues.resize(4096);
    // Height over width when a sample is as wide as a percent is high: 200 samples give 0.5, so a
    // chart 320 wide is 160 high.
    FAspect = FValues.empty() ? 0 : 100.0 / double(FValues.size());
}

// Rows run from the top, so height k lands in row 99 - k, and a sample's column is its index.
// Values above 100 count as 100. A zero sample still gets its lowest texel, in dark green.
std::vector<uint32_t> TKWSpeedAndCountInfoData::TGraph::Texels() const {
    const size_t n = FValues.size();
    // Scales the alpha and keeps the colour: C8 becomes 200 * 96 / 255 = 75, and FF becomes 0x60.
    auto translucent = [](uint32_t AARGB) { return ((AARGB >> 24) * 0x60 / 0xFF) << 24 | (AARGB & 0xFFFFFF); };
    std::vector<uint32_t> texels(n * 100, translucent(0xC8202020));
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = std::min<int32_t>(FValues[i], 100);
        // from the bottom (dark green) to the sample's height (bright green)
        for (int32_t k = 0; k <= v && k < 100; ++k) {
            // The highest row drawn is 99 even for a value of 100, so dividing by at most 99 lets
            // a full bar reach its brightest green. A value of 50 ends at 64 + 96 = 160, a value
            // of 100 at 64 + 191 = 255.
            const double f = v > 0 ? double(k) / std::min(v, 99) : 0;
            const auto g = uint32_t(std::lround(0x40 + (std::lround(v / 100.0 * 191) + 64 - 0x40) * f));
            texels[size_t(99 - k) * n + i] = translucent(0xFF000000 | std::min<uint32_t>(g, 255) << 8);
        }
    }
    return texels;
}

// Without data the defaults from the class stay in place, among them a speed of -1, which
// FiguresText takes as no speed to show.
TKWSpeedAndCountInfoData::TKWSpeedAndCountInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (!AData) return;
    FCount = AData->ReadInteger("Count", 0);
    if (const IKWDataPtr lines = FindKWData(AData, "Lines"))
        for (int32_t i = 0; i < lines->GetCount(); ++i)
            if (const IKWDataPtr l = KWDataAt(lines, i))
                FLines.push_back({{l->ReadInteger("X0Virtual", 0), l->ReadInteger("Y0Virtual", 0)},
                                  {l->ReadInteger("X1Virtual", 0), l->ReadInteger("Y1Virtual", 0)},
                                  l->ReadInteger("ThicknessVirtual", 0)});
    if (const IKWDataPtr graphs = FindKWData(AData, "MonitorInfo"))
        for (int32_t i = 0; i < graphs->GetCount(); ++i)
            if (const IKWDataPtr g = KWDataAt(graphs, i)) {
                TGraph graph;
                graph.LoadFromKWData(g);
                // a graph without samples has no shape: left out
                if (!graph.FValues.empty()) FGraphs.push_back(std::move(graph));
            }
    FObjectType = AData->ReadString("ObjectType", "?");
    FObjectLength = AData->ReadDouble("ObjectLength", 0);
    FSpeedKmPerH = AData->ReadDouble("SpeedKmPerH", -1);
    FVehicleLength = AData->ReadDouble("VehicleLength", 0);
    FSynSpeedKmPerH = AData->ReadDouble("SyncronizedSpeedKmPerH", 0);
    FTimeWindowInSec = AData->ReadInteger("TimeWindowInSec", 0);
    FShowAdvancedInfo = AData->ReadBoolean("ShowAdvancedInfo", false);
    FSpeedDetectorStatus = AData->ReadString("SpeedDetectorStatus");
    FSpeedAdditionalInfo.LoadFromKWData(FindKWData(AData, "SpeedAdditionalInfo"));
    FSynSpeedAdditionalInfo.LoadFromKWData(FindKWData(AData, "SyncronizedSpeedAdditionalInfo"));
    // Has to come after both loads: it replaces the hills just read for the synchronized speed
    // with the speed hills, while its own time difference stays. Both charts therefore mark the
    // same passages.
    FSynSpeedAdditionalInfo.FHillTimeStamps = FSpeedAdditionalInfo.FHillTimeStamps;
    FObjectCountPerTimeWindow = AData->ReadInteger("ObjectCountPerTimeWindow", 0);
    FAvgSpeedPerTimeWindowKmPerH = AData->ReadDouble("SpeedAvgKmPerHPerTimeWindow", 0);
    FObjectCounterDetectorStatus = AData->ReadString("ObjectCounterDetectorStatus");
}

// FData is set even when the item has no "Data": the payload then holds its defaults, which is why
// the other methods use it without a null check.
TKWSpeedAndCountInfo::TKWSpeedAndCountInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWSpeedAndCountInfoData>(FindKWData(AData, "Data"))) {}

// Picks one of three forms. Advanced mode prints every figure, even a missing speed as -1.00, and
// its window in whole minutes, so 90 seconds show as 1 min. Otherwise the speed and object type
// appear only if there is a speed.
std::string TKWSpeedAndCountInfo::FiguresText() const {
    const TKWSpeedAndCountInfoData& d = *FData;
    if (d.FShowAdvancedInfo)
        return Format("Time Window(TW): %d min | Object Count: %d | ObjectCount(in TW): %d | Speed: %0.2f km/h | AvgSpeed(in TW): %0.2f "
                      "km/h | FSynSpeed: %0.2f km/h\n\rObjectType: %s | VehicleLength: %0.2f m | ObjectLength: %0.2f m",
                      d.FTimeWindowInSec / 60, d.FCount, d.FObjectCountPerTimeWindow, d.FSpeedKmPerH, d.FAvgSpeedPerTimeWindowKmPerH,
                      d.FSynSpeedKmPerH, d.FObjectType.c_str(), d.FVehicleLength, d.FObjectLength);
    // NaN fails every comparison, so it needs its own test to get the form with the speed.
    if (d.FSpeedKmPerH > 0 || std::isnan(d.FSpeedKmPerH))
        return Format("Count density: %d | Speed: %0.2f km/h | AvgSpeed: %0.2f km/h  | ObjectType: %s", d.FObjectCountPerTimeWindow,
                      d.FSpeedKmPerH, d.FAvgSpeedPerTimeWindowKmPerH, d.FObjectType.c_str());
    return Format("Count density: %d | AvgSpeed: %0.2f km/h", d.FObjectCountPerTimeWindow, d.FAvgSpeedPerTimeWindowKmPerH);
}

void TKWSpeedAndCountInfo::DrawGraph(TKWAnalyticsCanvas& ADirectX, const TKWSpeedAndCountInfoData::TGraph& AGraph, const TKWDXRect& R,
                                     const TKWSpeedAndCountInfoData::TSpeedAdditionalInfo& AInfo) const {
    const auto n = int32_t(AGraph.FValues.size());
    ADirectX.SetAlphaBlend(true);
    ADirectX.RenderTexels(AGraph.Texels(), n, 100, R, DefaultZoomRect);
    ADirectX.SetNoTexture();
    const double span = double(AGraph.FEndTime - AGraph.FStartTime);
    bool first = true;
    for (const auto& hill : AInfo.FHillTimeStamps) {
        // With an end not after the start there is no time scale to place hills on, and the
        // division below would have no meaning; the chart is then drawn without marks.
        if (!(span > 0)) break;
        auto at = [&](int64_t T) {
            const double s = double(T - AGraph.FStartTime) / span;
            // Snaps the time to a sample's edge before scaling. With 200 samples from 1000 to 2000
            // on a chart at 320 to 640, time 1250 is sample 50 and x = 320 * 50 / 200 + 320 = 400.
            // The clamp keeps hills reaching outside the graph's time within the chart.
            const float x = R.Width() * float(std::lround(n * s)) / float(n) + R.Left();
            return std::clamp(x, R.Left(), R.Right() - 2);
        };
        ADirectX.RenderLine({at(hill.FTimeStamp0), R.Top() + 5}, {at(hill.FTimeStamp1), R.Top() + 5}, first ? 0xFFFF0000 : 0xFF0000FF, 1);
        first = false;
    }
    const auto l = int32_t(R.Left()), t = int32_t(R.Top()), r = int32_t(R.Right()), b = int32_t(R.Bottom());
    // The frame comes last so that neither the chart nor the hill marks cover it.
    ADirectX.RenderPolygon({{l, t}, {r, t}, {r, b}, {l, b}}, 0xFF808080);
}

void TKWSpeedAndCountInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    const TKWDXRect& P = ARenderData.FPanel;
    ADirectX.RenderText(FiguresText(), TRect(P), DT_CENTER | DT_WORDBREAK, true);
    const auto& lines = FData->FLines;
    if (FDrawCalibrationData && lines.size() >= 2) {
        TKWZonePaper paper(P);
        const TPoint a = MagnifyVirtualPoint(lines[0].FStart, ARenderData), b = MagnifyVirtualPoint(lines[0].FEnd, ARenderData);
        const TPoint c = MagnifyVirtualPoint(lines[1].FEnd, ARenderData), d = MagnifyVirtualPoint(lines[1].FStart, ARenderData);
        // The second line is taken from end to start so that the outline runs round the corridor;
        // two lines drawn in the same direction would otherwise give crossed edges.
        paper.AddPolygon({a, b, c, d}, 0, 0);
        paper.Paint(ADirectX);
    }
    if (FData->FGraphs.empty()) return;
    const float w = float(std::lround(P.Width() * 0.5));
    const auto& g0 = FData->FGraphs[0];
    const TKWDXRect r0{P.Right() - w, P.Bottom() - w * float(g0.FAspect), P.Right(), P.Bottom()};
    DrawGraph(ADirectX, g0, r0, FData->FSynSpeedAdditionalInfo);
    if (FData->FGraphs.size() > 1) {
        const auto& g1 = FData->FGraphs[1];
        // Stands on the first chart. On a 640 x 480 panel with 200 and 400 samples, the first is
        // 160 high and the second 80, from 240 to 320.
        const TKWDXRect r1{P.Right() - w, P.Bottom() - w * float(g1.FAspect) - r0.Height(), P.Right(), P.Bottom() - r0.Height()};
        DrawGraph(ADirectX, g1, r1, FData->FSpeedAdditionalInfo);
    }
}

void RegisterSpeedAndCount() { RegisterMotionInfoClass<TKWSpeedAndCountInfo>(); }

}  // namespace kw::visual
