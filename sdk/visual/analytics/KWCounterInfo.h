#pragma once
// The first-generation counters, tripwires that count objects crossing their line: the people
// counter ("AlarmDetectorPeopleCounter") shows one total a direction, labelled "IN" and "OUT";
// the object counter ("AlarmDetectorObjectCounter") counts humans, vehicles, small objects and
// others and shows the four counts a direction or their sums.

#include "sdk/visual/analytics/KWTripWireInfo.h"

namespace kw::visual {

class IKWPeopleCounterInfo : public virtual IKWTripWireInfo {
public:
    KW_IID("{D4AD9062-CCDE-44DE-BE23-6B911A355F84}");
};

class TKWPeopleCounterInfo : public TKWTripWireInfo, public virtual IKWPeopleCounterInfo {
    KW_INTERFACES(TKWTripWireInfo, IKWPeopleCounterInfo)
public:
    // Totals from "Crossings": "OUT" (else "RTL") and "IN" (else "LTR"); counts shown.
    TKWPeopleCounterInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorPeopleCounter"; }
    static TGUID GetInterfaceID() { return IKWPeopleCounterInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }

protected:
    struct TOwnPayload {};
    TKWPeopleCounterInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame, TOwnPayload);
};

class TKWPeopleCounterDisplayDetectorSettings : public TKWTripWireDisplayDetectorSettings {
public:
    TKWPeopleCounterDisplayDetectorSettings() {
        ShowTripCounts = true;
        ShowObjectType = false;
    }
};

class TKWPeopleCounterDisplayDetector : public TKWTripWireDisplayDetector {
public:
    using TKWTripWireDisplayDetector::TKWTripWireDisplayDetector;
};

struct TKWObjectCounts {
    int32_t Human = 0, Vehicle = 0, SmallObject = 0, Other = 0;
    int32_t Sum() const { return Human + Vehicle + SmallObject + Other; }
};

class IKWObjectCounterInfo : public virtual IKWPeopleCounterInfo {
public:
    KW_IID("{EAD85473-0B9A-4B82-93D0-05621D4FEF1F}");
    virtual void SetShowDetails(bool AShowDetails) = 0;
};

class TKWObjectCounterInfo : public TKWPeopleCounterInfo, public IKWObjectCounterInfo {
    KW_INTERFACES(TKWPeopleCounterInfo, IKWObjectCounterInfo)
public:
    // Counts "In_Human" ... "Out_Other" of "Crossings".
    TKWObjectCounterInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorObjectCounter"; }
    static TGUID GetInterfaceID() { return IKWObjectCounterInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void SetShowDetails(bool AShowDetails) override { FShowDetails = AShowDetails; }
    // Each direction's label on its side of the line, far enough for its text box to clear the
    // line's middle: the four counts under the direction's name, or "All <name> : <sum>".
    void ShowCounters(TKWAnalyticsCanvas& ADirectX, TPoint AVecStart, TPoint AVecEnd) override;
    std::string CountsLabel(bool ARightToLeft) const;

    const TKWObjectCounts& In() const { return FIn; }
    const TKWObjectCounts& Out() const { return FOut; }

private:
    bool FShowDetails = true;
    TKWObjectCounts FIn, FOut;
};

class TKWObjectCounterDisplayDetectorSettings : public TKWPeopleCounterDisplayDetectorSettings {
public:
    // Only "ShowDetails" (true when missing).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowDetails = true;
};

class TKWObjectCounterDisplayDetector : public TKWPeopleCounterDisplayDetector {
public:
    using TKWPeopleCounterDisplayDetector::TKWPeopleCounterDisplayDetector;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
};

void RegisterCounters();

}  // namespace kw::visual
