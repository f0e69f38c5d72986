#pragma once
// The drawable analytics of one detector on one frame (a motion info), and the registry that
// turns a frame's per-detector tree {"Class", "Data": {"Version", ...}} into one: the class is
// looked up under the detector class name made versioned by the payload's version ("Tracker"
// with 2.0 is "Trackerv20"), exactly as written, and built from the whole tree. The frames of the
// media pipeline reach this registry through theirs: every class registered here is also
// registered there under its unversioned name.
//
// A bad tree never stops a frame: whatever a family's constructor raises is logged and gives no
// motion info.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/media/KWMotionInfo.h"
#include "clientcommon/media/KWRect.h"
#include "common/KWData.h"
#include "platform/WinCom.h"
#include "sdk/visual/analytics/KWRenderingData.h"

namespace kw {
class IKWVideoFrame;
}

namespace kw::visual {

class TKWAnalyticsCanvas;
class TKWFigure;
class TKWMotionInfo;

// The detector under which a frame carries the tracker's record.
inline constexpr TGUID TrackingMotionDetectorID = TGUID::FromLiteral("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");

// What the video card lets the views show (the card probe sets it; all on until then).
struct TKWAnalyticsFeatures {
    bool DetectorInfo = true;  // detector infos are drawn
    bool MotionInfo = true;    // motion infos are drawn
};
void SetAnalyticsFeatures(const TKWAnalyticsFeatures& AFeatures);
TKWAnalyticsFeatures GetAnalyticsFeatures();

class IKWMotionInfo : public virtual kw::IKWMotionInfo {
public:
    KW_IID("{05972ECA-F370-4A80-BC6B-FB504D1DE0E5}");
    virtual TKWMotionInfo* GetSelf() = 0;
    // True when shown only for the detector the user picked, False when always shown.
    virtual bool Checkable() = 0;
    // The registered (versioned) class name.
    virtual std::string GetClassName() = 0;
    virtual void SetAlpha(double AAlpha) = 0;
    virtual void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;
    virtual bool ContainDataToDraw() = 0;
    // The surface of the picture the metadata belongs to, -1 for none.
    virtual int32_t GetSourceSurface() = 0;
    virtual uint32_t GetIntelliFigureCount() = 0;
    virtual TKWFigure* GetIntelliFigureByIndex(int32_t AIndex) = 0;
    virtual void SetSourceSourface(int32_t ASourceSurface) = 0;
    // The detector mask's bound in virtual units.
    virtual TKWDXRect GetMaskBound() = 0;
    virtual void SetRenderFigureOption(TKWRenderFigureOption AOption, bool AEnable) = 0;
};
using IKWMotionInfoPtr = IPtr<IKWMotionInfo>;

// The base of every family's motion info. A family derives from it (and from its own interface,
// which extends IKWMotionInfo), parses its payload in the constructor and gives the class-level
// answers as static members hiding the ones below:
//   static std::string GetMotionInfoClassName();  (the registry key)
//   static TGUID GetInterfaceID();                (its own interface)
//   and, where they differ, CanShow, SupportRotation, SupportIntelliZoom.
class TKWMotionInfo : public TInterfacedObject, public virtual IKWMotionInfo {
    KW_INTERFACES(TInterfacedObject, kw::IKWMotionInfo, IKWMotionInfo)
public:
    // AData is the whole item ("Class" and "Data"); ASourceVideoFrame the frame it came with or
    // nil (not to be held: the frame holds the motion info).
    TKWMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);

    // The frame side.
    std::string GetMotionInfoClass() override;
    IKWDataPtr GetMotionInfoData() override;

    TKWMotionInfo* GetSelf() override { return this; }
    bool Checkable() override { return true; }
    void SetAlpha(double AAlpha) override { FAlpha = AAlpha; }
    bool ContainDataToDraw() override { return true; }
    int32_t GetSourceSurface() override { return FSourceSurface; }
    void SetSourceSourface(int32_t ASourceSurface) override { FSourceSurface = ASourceSurface; }
    uint32_t GetIntelliFigureCount() override { return 0; }
    TKWFigure* GetIntelliFigureByIndex(int32_t) override { return nullptr; }
    TKWDXRect GetMaskBound() override { return {}; }
    void SetRenderFigureOption(TKWRenderFigureOption AOption, bool AEnable) override;

    static bool CanShow() { return GetAnalyticsFeatures().DetectorInfo; }
    static bool SupportRotation() { return false; }
    static bool SupportIntelliZoom() { return false; }

    double Alpha() const { return FAlpha; }
    TKWRenderFigureOptions FigureRenderOptions() const { return FFigureRenderOptions; }

protected:
    double FAlpha = 1.0;
    int32_t FSourceSurface = -1;
    TKWRenderFigureOptions FFigureRenderOptions;
    IKWDataPtr FData;
};

// The base of a family's parsed payload.
class TKWMotionInfoData {
public:
    explicit TKWMotionInfoData(const IKWDataPtr&) {}
    virtual ~TKWMotionInfoData() = default;
    virtual std::string GetMotionDetectorClassName() const = 0;
};

// A registered class: its name, interface, class-level answers and constructor.
struct TKWMotionInfoClassRec {
    std::string Name;
    TGUID InterfaceID;
    bool (*CanShow)() = nullptr;
    bool SupportRotation = false;
    bool SupportIntelliZoom = false;
    // Builds the object; may raise.
    TKWMotionInfo* (*Construct)(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame) = nullptr;
};
using TKWMotionInfoClass = const TKWMotionInfoClassRec*;

// The class record of a family type T (see TKWMotionInfo).
template <class T>
TKWMotionInfoClassRec MotionInfoClassOf() {
    TKWMotionInfoClassRec rec;
    rec.Name = T::GetMotionInfoClassName();
    rec.InterfaceID = T::GetInterfaceID();
    rec.CanShow = &T::CanShow;
    rec.SupportRotation = T::SupportRotation();
    rec.SupportIntelliZoom = T::SupportIntelliZoom();
    rec.Construct = [](const IKWDataPtr& AData, kw::IKWVideoFrame* AFrame) -> TKWMotionInfo* {
        return new T(AData, AFrame);
    };
    return rec;
}

// Creates the class list when there is none yet and registers the families this library holds.
void InitMotionInfoClassLists();
// Appends the class under its name (duplicates are kept; the first one of a name is the one
// found) and makes the frames' registry hand trees of its unversioned name here.
TKWMotionInfoClass RegisterMotionInfoClass(const TKWMotionInfoClassRec& AClass);
template <class T>
TKWMotionInfoClass RegisterMotionInfoClass() {
    return RegisterMotionInfoClass(MotionInfoClassOf<T>());
}
// The first class registered under exactly that name; nil when none.
TKWMotionInfoClass GetMotionInfoClass(const std::string& AClassName);
// The motion info of a frame's detector tree, nil when the tree is empty, its class unknown, or
// the family fails on it. (Call it qualified: the frames' CreateMotionInfo takes the same arguments.)
IKWMotionInfoPtr CreateMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
// The unversioned detector class of a registered name: "Trackerv20" -> "Tracker".
std::string UnversionedDetectorClassName(const std::string& AClassName);

}  // namespace kw::visual
