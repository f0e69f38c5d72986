/*
 * Declares, for each detector, an interface to query for, a motion info class that draws and a
 * payload class that holds the parsed tree. The info object owns its payload and hands it to the
 * shared area drawing through two virtual getters, so that drawing needs no knowledge of the
 * concrete type. The display detector passes the settings to UpdateSettings and then calls Draw on
 * the info object.
 */
#pragma once
// The second-generation detectors that follow no objects: camera cover and stolen object (their
// areas in the alarm colour), abandoned object (its area and a frame around each object left
// behind) and camera rotation (its reference lines, green while they still match). Nothing is
// shown until the settings switch the geometry on.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWQuillonMotionInfo.h"

namespace kw::visual {

// One type serves all four detectors, two of them by the aliases below. An alias is no new type,
// so a dynamic_cast cannot tell which detector the settings were made for.
class TKWCoverDisplayDetectorSettings : public TKWQuillonDisplayDetectorSettings {
public:
    // Also "ShowMask" (false).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowMask = false;
};
using TKWStolenObjectDisplayDetectorSettings = TKWCoverDisplayDetectorSettings;
using TKWQuillonAbandonedObjectDisplayDetectorSettings = TKWCoverDisplayDetectorSettings;

// Updating and painting are inherited unchanged; only the menu answer is set here.
class TKWQuillonAreaDisplayDetector : public TKWQuillonDisplayDetector {
public:
    using TKWQuillonDisplayDetector::TKWQuillonDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
};

class TKWCoverInfoData : public TKWQuillonMotionInfoData {
public:
    explicit TKWCoverInfoData(const IKWDataPtr& AData);
    // The plain detector name, without the "v20" that the motion info class name carries.
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorCover"; }
    // In virtual coordinates; stays empty when the data is null.
    TKWMask FMask;
};

// The shared frame of the area members: the masks in the alarm colours while shown.
class TKWQuillonAreaInfo : public TKWQuillonMotionInfo {
public:
    using TKWQuillonMotionInfo::TKWQuillonMotionInfo;
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override;
    // Does the whole painting for the derived classes, which supply only the payload, the mask
    // and, if needed, DrawOver.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    bool ShowMask() const { return FShowMask; }

protected:
    // Both getters refer into the derived class's payload, which does not exist yet while this
    // base is being constructed, so they must not be called from its constructor.
    virtual const TKWQuillonMotionInfoData& AreaPayload() const = 0;
    virtual const TKWMask& Mask() const = 0;
    // Called after the areas are painted, within the same blend scope, and only while the geometry
    // is shown.
    virtual void DrawOver(TKWAnalyticsCanvas&, const TKWMotionInfoRenderingData&) {}
    // Starts false, so a Draw before the first UpdateSettings paints nothing.
    bool FShowMask = false;
};

// Adds no methods, only an identity to query for. The virtual inheritance leaves a single
// IKWQuillonMotionInfo in a class that reaches it by several paths.
class IKWCoverInfo : public virtual IKWQuillonMotionInfo {
public:
    KW_IID("{2C2B7D6B-1498-4879-AA39-BA866E3A50F4}");
};

class TKWCoverInfo : public TKWQuillonAreaInfo, public virtual IKWCoverInfo {
    KW_INTERFACES(TKWQuillonAreaInfo, IKWCoverInfo)
public:
    TKWCoverInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorCoverv20"; }
    static TGUID GetInterfaceID() { return IKWCoverInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    // An empty mask gives the rectangle 0, 0, 0, 0.
    TKWDXRect GetMaskBound() override { return CalculateMaskBound(FData->FMask); }

protected:
    const TKWQuillonMotionInfoData& AreaPayload() const override { return *FData; }
    const TKWMask& Mask() const override { return FData->FMask; }
    // Made in the constructor and not replaced later, which is why the getters above use it
    // without a check.
    std::unique_ptr<TKWCoverInfoData> FData;
};

class IKWStolenObjectInfo : public virtual IKWQuillonMotionInfo {
public:
    KW_IID("{1B6A1FD7-5628-4935-B47B-E3AA6F3DBB01}");
};

// Same payload and drawing as cover under another name. Since it derives from TKWCoverInfo, a
// stolen object result is an IKWCoverInfo too; query for IKWStolenObjectInfo or compare class
// names to tell the two apart.
class TKWStolenObjectInfo : public TKWCoverInfo, public virtual IKWStolenObjectInfo {
    KW_INTERFACES(TKWCoverInfo, IKWStolenObjectInfo)
public:
    using TKWCoverInfo::TKWCoverInfo;
    static std::string GetMotionInfoClassName() { return "AlarmDetectorStolenObjectv20"; }
    static TGUID GetInterfaceID() { return IKWStolenObjectInfo::IID; }
    // Has to be overridden again: the inherited version calls the cover class's static method and
    // would return the cover name.
    std::string GetClassName() override { return GetMotionInfoClassName(); }
};

// Read-only once built, so it can be drawn repeatedly without parsing again.
class TKWAbandonedObjectData {
public:
    explicit TKWAbandonedObjectData(const IKWDataPtr& AData);
    int64_t ID() const { return FID; }
    const TRect& Rect() const { return FRect; }
    uint32_t Color() const { return FColor; }

private:
    int64_t FID = 0;
    // In virtual coordinates; scaled to the panel only when drawn.
    TRect FRect;
    // ARGB, mixed from green and red by the alarm percentage in the constructor.
    uint32_t FColor = 0;
    double FAlarmPercent = 0;
};

// Extends the cover payload to reuse its mask parsing.
class TKWAbandonedObjectInfoData : public TKWCoverInfoData {
public:
    explicit TKWAbandonedObjectInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorAbandonedObject"; }
    double FDetectPercent = 0;
    std::vector<std::unique_ptr<TKWAbandonedObjectData>> FAbandonedObjects;
};

class IKWQuillonAbandonedObjectInfo : public virtual IKWQuillonMotionInfo {
public:
    KW_IID("{3C4A89A2-0D84-4979-8630-52FA64D5A774}");
};

class TKWQuillonAbandonedObjectInfo : public TKWQuillonAreaInfo, public virtual IKWQuillonAbandonedObjectInfo {
    KW_INTERFACES(TKWQuillonAreaInfo, IKWQuillonAbandonedObjectInfo)
public:
    TKWQuillonAbandonedObjectInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorAbandonedObjectv20"; }
    static TGUID GetInterfaceID() { return IKWQuillonAbandonedObjectInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    TKWDXRect GetMaskBound() override { return CalculateMaskBound(FData->FMask); }
    // The reference is valid only as long as this object lives.
    const TKWAbandonedObjectInfoData& Data() const { return *FData; }

protected:
    const TKWQuillonMotionInfoData& AreaPayload() const override { return *FData; }
    const TKWMask& Mask() const override { return FData->FMask; }
    // A 2-pixel frame around each object.
    void DrawOver(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    std::unique_ptr<TKWAbandonedObjectInfoData> FData;
};

// The end point comes before the start point, so fill the fields by name; a positional initialiser
// would swap the ends. FGood defaults to false, so a line without a verdict counts as bad.
struct TKWQuillonRotationLine {
    TPoint FEnd;
    bool FGood = false;
    TPoint FStart;
};

class TKWQuillonRotationInfoData : public TKWQuillonMotionInfoData {
public:
    explicit TKWQuillonRotationInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorRotation"; }
    std::vector<TKWQuillonRotationLine> FLines;
};

// Offers the lines through the interface, so a caller can read them without casting to the class.
class IKWQuillonRotationInfo : public virtual IKWQuillonMotionInfo {
public:
    KW_IID("{EE42CCED-3F15-4CB9-8BDB-90A568BB3D15}");
    virtual int32_t GetLineCount() = 0;
    // A copy; an empty line outside the list.
    virtual TKWQuillonRotationLine GetLineByIndex(int32_t AIndex) = 0;
};

// Derives from the general motion info and not from the area class, since it has lines and no
// mask; hence its own show flag and Draw.
class TKWQuillonRotationInfo : public TKWQuillonMotionInfo, public virtual IKWQuillonRotationInfo {
    KW_INTERFACES(TKWQuillonMotionInfo, IKWQuillonRotationInfo)
public:
    TKWQuillonRotationInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorRotationv20"; }
    static TGUID GetInterfaceID() { return IKWQuillonRotationInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    int32_t GetLineCount() override { return int32_t(FData->FLines.size()); }
    TKWQuillonRotationLine GetLineByIndex(int32_t AIndex) override;
    // "Show Lines" is the cover settings' ShowMask.
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override;
    // Each line panel width / 320 wide (0.5 to 2.5 pixels).
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;

private:
    std::unique_ptr<TKWQuillonRotationInfoData> FData;
    // False until the first UpdateSettings, so nothing is painted before the settings arrive.
    bool FShowLines = false;
};

// Has to run before any of these classes or detectors can be found by name.
void RegisterQuillonAreas();

}  // namespace kw::visual
