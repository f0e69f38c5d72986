#pragma once
// The per-view side of a detector's analytics: a display detector lives across frames under its
// detector ID, takes each frame's motion info, keeps display state, adds its rows to the on-video
// menu and draws; its settings are the family's display options saved per detector class. The
// factories know the name table of every detector family: a family's unit plugs its classes into
// its entries, and a name without them (or unknown) gets the plain base objects, which draw the
// motion info as it draws itself.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/KWData.h"
#include "platform/Guid.h"
#include "platform/WinCom.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/analytics/KWRenderingData.h"

namespace kw::visual {

class TKWAnalyticsCanvas;

// Mouse button and key state of a mouse event (the platform's shift-state bits).
using TShiftState = uint32_t;
constexpr TShiftState ssShift = 1u << 0, ssAlt = 1u << 1, ssCtrl = 1u << 2, ssLeft = 1u << 3, ssRight = 1u << 4,
                      ssMiddle = 1u << 5, ssDouble = 1u << 6;

// A colour of the display settings: an ARGB value stored as an integer of the same bits; ADefault
// when missing (or without a tree).
uint32_t ReadSettingsColor(const IKWDataPtr& AData, std::string_view AName, uint32_t ADefault);
void WriteSettingsColor(const IKWDataPtr& AData, std::string_view AName, uint32_t AColor);

class TKWBaseDisplayDetectorSettings {
public:
    virtual ~TKWBaseDisplayDetectorSettings() = default;
    virtual IKWDataPtr SaveToKWData();
    virtual void LoadFromKWData(const IKWDataPtr& AData);
};

// The callbacks through which a display detector talks back to its view (families derive theirs).
class TKWBaseDisplayLink {
public:
    virtual ~TKWBaseDisplayLink() = default;
};

class TKWBaseDisplayDetector {
public:
    // Builds a detector of type T and hands it its first motion info (the constructor of a type
    // cannot reach its own UpDate).
    template <class T = TKWBaseDisplayDetector>
    static std::unique_ptr<T> New(const TGUID& ADetectorID, const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface,
                                  TKWAnalyticsCanvas* ADirectX) {
        auto detector = std::make_unique<T>(ADetectorID, ADirectX);
        detector->UpDate(AMotionInfo, ASourceSurface);
        return detector;
    }

    TKWBaseDisplayDetector(const TGUID& ADetectorID, TKWAnalyticsCanvas* ADirectX);
    virtual ~TKWBaseDisplayDetector();
    TKWBaseDisplayDetector(const TKWBaseDisplayDetector&) = delete;
    TKWBaseDisplayDetector& operator=(const TKWBaseDisplayDetector&) = delete;

    virtual bool IsUsePopUpSubMenu() { return false; }
    // Draws the held motion info; ASettings nil means the family's defaults.
    virtual void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                      TKWBaseDisplayDetectorSettings* ASettings);
    // Every new frame's motion info (nil: nothing to show).
    virtual void UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface);
    // Adds this detector's rows to the on-video menu under AParent.
    virtual void OnCollectOSDItems(const IPtr<IInterface>& AParent, std::vector<IPtr<IInterface>>& AItems,
                                   TKWBaseDisplayDetectorSettings* ASettings);
    virtual void OnMouseMove(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift, bool& ARepaintNeeded);
    virtual bool OnMouseClick(const TKWMotionInfoRenderingData& ARenderData, TShiftState AShift, bool& ARepaintNeeded);

    // Whether the card lets motion infos be drawn.
    static bool SupportMotionInfo() { return GetAnalyticsFeatures().MotionInfo; }
    void SetAlpha(double AAlpha);
    void SetDisplayLink(TKWBaseDisplayLink* ALink) { FDisplayLink = ALink; }
    // Draw on the detector's own device (nothing without one).
    void Draw(const TKWMotionInfoRenderingData& ARenderData, TKWBaseDisplayDetectorSettings* ASettings);

    int32_t Tag() const { return FTag; }
    void SetTag(int32_t AValue) { FTag = AValue; }
    bool Empty() const { return FEmpty; }
    void SetEmpty(bool AValue) { FEmpty = AValue; }
    const std::string& ObjectClass() const { return FClass; }
    TKWAnalyticsCanvas* DirectX() const { return FDirectX; }
    int64_t TimeStamp() const { return FTimeStamp; }
    void SetTimeStamp(int64_t AValue) { FTimeStamp = AValue; }
    const TGUID& ID() const { return FDetectorID; }
    const IKWMotionInfoPtr& MotionInfo() const { return FMotionInfo; }
    const std::string& DisplayName() const { return FDisplayName; }
    void SetDisplayName(const std::string& AValue) { FDisplayName = AValue; }
    bool UsePopUpSubMenu() { return IsUsePopUpSubMenu(); }
    TKWBaseDisplayLink* DisplayLink() const { return FDisplayLink; }

protected:
    int32_t FTag = 0;
    bool FEmpty = false;
    std::string FClass;
    TKWAnalyticsCanvas* FDirectX = nullptr;
    int64_t FTimeStamp = 0;
    TGUID FDetectorID;
    IKWMotionInfoPtr FMotionInfo;
    std::string FDisplayName;
    TKWBaseDisplayLink* FDisplayLink = nullptr;
};
using TKWBaseDisplayDetectorList = std::vector<TKWBaseDisplayDetector*>;

// The detector families, in the order the factories compare them.
enum class TKWDetectorFamily : uint8_t { dfQuillon, dfVarden, dfHikvision, dfFirstGeneration };

struct TKWDisplayClassEntry {
    const char* Name;
    TKWDetectorFamily Family;
    bool HasMotionInfo;  // a motion-info class is registered under the name
    bool OwnDetector;    // the family has a display detector of its own
    bool OwnSettings;    // ... and display settings of its own
};
// The 49 registered names and the two plate-reader names that only have a display (the three
// plate-reader names of IsLPRClass count as one entry).
const std::vector<TKWDisplayClassEntry>& DisplayClassTable();

using TKWDisplayDetectorConstructor = std::unique_ptr<TKWBaseDisplayDetector> (*)(const TGUID& ADetectorID,
                                                                                  const IKWMotionInfoPtr& AMotionInfo,
                                                                                  int32_t ASourceSurface,
                                                                                  TKWAnalyticsCanvas* ADirectX);
using TKWDisplaySettingsConstructor = std::unique_ptr<TKWBaseDisplayDetectorSettings> (*)();
// A family's display classes for its table entry: the detector only where the table gives the
// family one, the settings likewise (nil leaves that part as it is). False for a name outside
// the table.
bool RegisterDisplayDetectorClass(const std::string& AClassName, TKWDisplayDetectorConstructor ADetector,
                                  TKWDisplaySettingsConstructor ASettings);

// RegisterDisplayDetectorClass with a family's detector and settings types.
template <class TDetector, class TSettings>
bool RegisterDisplayClasses(const std::string& AClassName) {
    return RegisterDisplayDetectorClass(
        AClassName,
        [](const TGUID& AID, const IKWMotionInfoPtr& AInfo, int32_t ASurface,
           TKWAnalyticsCanvas* ADirectX) -> std::unique_ptr<TKWBaseDisplayDetector> {
            return TKWBaseDisplayDetector::New<TDetector>(AID, AInfo, ASurface, ADirectX);
        },
        []() -> std::unique_ptr<TKWBaseDisplayDetectorSettings> { return std::make_unique<TSettings>(); });
}

// A new display detector for the class (exact, case-sensitive name); never nil.
std::unique_ptr<TKWBaseDisplayDetector> CreateDisplayDetectorByClassName(const TGUID& ADetectorID,
                                                                         const std::string& AClassName,
                                                                         const IKWMotionInfoPtr& AMotionInfo,
                                                                         int32_t ASourceSurface,
                                                                         TKWAnalyticsCanvas* ADirectX);
// The same for the motion info's class (a nil motion info gets the base detector).
std::unique_ptr<TKWBaseDisplayDetector> CreateDisplayDetector(const TGUID& ADetectorID, const IKWMotionInfoPtr& AMotionInfo,
                                                              int32_t ASourceSurface, TKWAnalyticsCanvas* ADirectX);
// New display settings with the family's defaults; never nil.
std::unique_ptr<TKWBaseDisplayDetectorSettings> CreateDisplayDetectorSettingsClass(const std::string& AClassName);

}  // namespace kw::visual
