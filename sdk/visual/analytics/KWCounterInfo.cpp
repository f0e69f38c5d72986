/*
 * Builds the people and object counters on top of the tripwire and draws the object counter's own
 * labels. Both public constructors go through the protected one, which sets the direction names
 * and display flags, and then create FData themselves. On drawing, the object counter's display
 * detector passes the details setting to the motion info and leaves the rest to the base class.
 * ShowCounters then places one label on each side of the line, with the text from CountsLabel.
 */
#include "sdk/visual/analytics/KWCounterInfo.h"

#include <cmath>

#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {

TKWPeopleCounterInfo::TKWPeopleCounterInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWPeopleCounterInfo(AData, ASourceVideoFrame, TOwnPayload{}) {
    FData = std::make_unique<TKWTripWireInfoData>(FindKWData(AData, "Data"), ASourceVideoFrame, "OUT", "IN");
}

// Sets only what both counters share. FData is not created here, so a constructor that delegates
// to this one or derives from it has to do that.
TKWPeopleCounterInfo::TKWPeopleCounterInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, TOwnPayload)
    : TKWTripWireInfo(AData, ASourceVideoFrame, TEmpty{}) {
    FRTLName = "OUT";
    FLTRName = "IN";
    FShowTripCounts = true;
    FShowForbidenDirections = false;
    SetRenderFigureOption(TKWRenderFigureOption::rfoObjectType, false);
}

TKWObjectCounterInfo::TKWObjectCounterInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWPeopleCounterInfo(AData, ASourceVideoFrame, TOwnPayload{}) {
    const IKWDataPtr data = FindKWData(AData, "Data");
    FData = std::make_unique<TKWTripWireInfoData>(data, ASourceVideoFrame, "OUT", "IN", false);
    // Without "Crossings" the counts keep their zeros; a single missing name also reads as 0.
    if (const IKWDataPtr c = FindKWData(data, "Crossings")) {
        FIn = {c->ReadInteger("In_Human", 0), c->ReadInteger("In_Vehicle", 0), c->ReadInteger("In_SmallObject", 0), c->ReadInteger("In_Other", 0)};
        FOut = {c->ReadInteger("Out_Human", 0), c->ReadInteger("Out_Vehicle", 0), c->ReadInteger("Out_SmallObject", 0),
                c->ReadInteger("Out_Other", 0)};
    }
}

// Right to left is the "OUT" direction. With counts 1, 2, 3 and 4 and details off it gives "All
// OUT : 10".
std::string TKWObjectCounterInfo::CountsLabel(bool ARightToLeft) const {
    const std::string& name = ARightToLeft ? FRTLName : FLTRName;
    const TKWObjectCounts& n = ARightToLeft ? FOut : FIn;
    if (!FShowDetails) return "All " + name + " : " + std::to_string(n.Sum());
    return name + "\r\nHuman : " + std::to_string(n.Human) + "\r\nVehicle : " + std::to_string(n.Vehicle) + "\r\nSmall Object : " +
           std::to_string(n.SmallObject) + "\r\nOther : " + std::to_string(n.Other);
}

void TKWObjectCounterInfo::ShowCounters(TKWAnalyticsCanvas& ADirectX, TPoint AVecStart, TPoint AVecEnd) {
    const D3DXVECTOR2 v{float(AVecEnd.X - AVecStart.X), float(AVecEnd.Y - AVecStart.Y)};
    const D3DXVECTOR2 centre = D3DXVECTOR2{float(AVecStart.X), float(AVecStart.Y)} + v / 2;
    const float length = D3DXVec2Length(v);
    for (bool rightToLeft : {true, false}) {
        const std::string text = CountsLabel(rightToLeft);
        const TKWDXRect measured = ADirectX.GetTextRect(text, {0, 0, 50, 50}, DT_CENTER | DT_VCENTER);
        // Half the diagonal is the farthest a text box reaches from its centre, so this distance
        // clears the line at any angle. A text of 84 x 15 has a diagonal of 85.3, and 85.3 / 2 x
        // 1.1 moves its centre 46.9 off the line.
        const float diagonal = std::hypot(measured.Width(), measured.Height());
        // a line without length has no sides: the labels go above and below its point
        const D3DXVECTOR2 u = length > 0 ? v * (diagonal / 2 / length * 1.1f) : D3DXVECTOR2{diagonal / 2 * 1.1f, 0};
        // Turns u by a quarter to either side. For a line running right, u = (k, 0) gives (0, -k),
        // above the line, for "OUT" and (0, k), below it, for "IN".
        const D3DXVECTOR2 offset = rightToLeft ? D3DXVECTOR2{u.y, -u.x} : D3DXVECTOR2{-u.y, u.x};
        ADirectX.RenderText(text, LabelSquare(centre + offset), DT_CENTER | DT_VCENTER, true);
    }
}

IKWDataPtr TKWObjectCounterDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowDetails", ShowDetails);
    return data;
}

void TKWObjectCounterDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    ShowDetails = AData ? AData->ReadBoolean("ShowDetails", true) : true;
}

void TKWObjectCounterDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                           TKWBaseDisplayDetectorSettings* ASettings) {
    // The flag lives in the motion info, so it must be set before the base class draws. Settings
    // that are null or of another type count as details on.
    if (const IPtr<IKWObjectCounterInfo> info = FMotionInfo ? FMotionInfo.Query<IKWObjectCounterInfo>() : nullptr) {
        const auto* settings = dynamic_cast<TKWObjectCounterDisplayDetectorSettings*>(ASettings);
        info->SetShowDetails(settings ? settings->ShowDetails : true);
    }
    TKWPeopleCounterDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

void RegisterCounters() {
    RegisterMotionInfoClass<TKWPeopleCounterInfo>();
    RegisterDisplayClasses<TKWPeopleCounterDisplayDetector, TKWPeopleCounterDisplayDetectorSettings>("AlarmDetectorPeopleCounter");
    RegisterMotionInfoClass<TKWObjectCounterInfo>();
    RegisterDisplayClasses<TKWObjectCounterDisplayDetector, TKWObjectCounterDisplayDetectorSettings>("AlarmDetectorObjectCounter");
}

}  // namespace kw::visual
