#pragma once
// Plate readers: the first-generation recognizer ("AlarmDetectorLicensePlateRecognition") sends
// its result with every frame it looked at; the display keeps the last valid plate on screen, a
// box of characters in the plate's own colours at the top of the picture with an information
// line under it, a frame in its list group's colour and the plate's outline, until 1.5 s pass
// without a valid result (times on the process clock, WinClock.h). The second-generation plate
// reader ("AlarmDetectorANPRv20") draws the same box for its first plate, with its direction under
// it and its outline ("PlateFrame", an array of corners) on the video, and holds it 2.5 s.
//
// The enlarged picture of the plate is left out: the analytics canvas has no access to the view's
// frame surface, so no cut-out is made and the box is drawn without one.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWEventInfoParsers.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWQuillonMotionInfo.h"

namespace kw::visual {

enum class TKWPlateLanguage : uint8_t { plStandart, plArabic, plUnknow };

// What a plate box shows.
struct TKWPlateResult {
    bool Valid = false;
    std::string Plate;
    int32_t Delay = 0, CharSize = 0, ProcTime = 0, Confidence = 0;
    TKWPlateMovingDirection Direction = TKWPlateMovingDirection::lmdUndefined;
    TPoints PlateFrame;
    bool HasColorData = false;
    uint32_t PlateBackColor = 0xFFFFFF, PlateTextColor = 0;  // 0x00BBGGRR
    TKWLPRGroupDatas GroupDatas;
    TMMRInfoData MMRData;
    std::string StandardPlateFormat;
};

class TKWPlateRecogInfoData : public TKWMotionInfoData {
public:
    explicit TKWPlateRecogInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorLicensePlateRecognition"; }
    TKWPlateResult FResult;
    TRect FPlateMask, FPreFilterMask, FPreFilterMMRMask;
    bool FHasPlateMask = false, FHasPreFiltereMask = false, FHasPreFiltereMMRMask = false;
    TKWPlateLanguage FPlateType = TKWPlateLanguage::plUnknow;
};

class IKWPlateRecogInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{65BDA014-A3AC-4ADB-8123-6FDE3729F3DC}");
    virtual const TKWPlateResult& GetResult() = 0;
    // Shown masks as the settings say (none without settings).
    virtual void UpdateDrawStates(bool AShowMask, bool AShowPreFilterMask) = 0;
};

class TKWPlateRecogInfo : public TKWMotionInfo, public virtual IKWPlateRecogInfo {
    KW_INTERFACES(TKWMotionInfo, IKWPlateRecogInfo)
public:
    TKWPlateRecogInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorLicensePlateRecognition"; }
    static TGUID GetInterfaceID() { return IKWPlateRecogInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    const TKWPlateResult& GetResult() override { return FData->FResult; }
    void UpdateDrawStates(bool AShowMask, bool AShowPreFilterMask) override { FShowMask = AShowMask, FShowPreFilterMask = AShowPreFilterMask; }
    // The plate mask and the pre-filter masks while shown.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    const TKWPlateRecogInfoData& Data() const { return *FData; }

private:
    std::unique_ptr<TKWPlateRecogInfoData> FData;
    bool FShowMask = false, FShowPreFilterMask = false;
};

class IKWANPRv20Info : public virtual IKWPlateRecogInfo {
public:
    KW_IID("{17854B79-2313-4BFA-80D1-5C125898CF57}");
};

// The plate reader's first plate of "PlateData" ({Text, Direction, PlateFrame, PlateColors}).
class TKWANPRv20Info : public TKWQuillonMotionInfo, public virtual IKWANPRv20Info {
    KW_INTERFACES(TKWQuillonMotionInfo, IKWPlateRecogInfo, IKWANPRv20Info)
public:
    TKWANPRv20Info(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorANPRv20"; }
    static TGUID GetInterfaceID() { return IKWANPRv20Info::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    const TKWPlateResult& GetResult() override { return FResult; }
    void UpdateDrawStates(bool AShowMask, bool) override { FShowMask = AShowMask; }
    // The reader's masks while shown.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;

private:
    TKWPlateResult FResult;
    TKWMask FMasks;
    bool FShowMask = false;
};

class TKWLPRDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "ShowMask", "ShowAdvancedInfo", "ShowPreFilterMask" (false).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowMask = false, ShowAdvancedInfo = false, ShowPreFilterMask = false;
};

class TKWLPRDisplayDetector : public TKWBaseDisplayDetector {
public:
    static constexpr uint32_t HoldMSec = 1500;
    static constexpr int32_t FontHeight = 30;

    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    // A valid result replaces the shown plate; an invalid one changes nothing.
    void UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) override;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
    // The line under the box: " (Approaching, 87%)" and the advanced two-line form.
    virtual std::string InfoLine(bool AAdvanced) const;
    const std::string& PlateMsg() const { return FPlateMsg; }
    uint32_t PlateBackColor() const { return FPlateBackColor; }
    uint32_t PlateTextColor() const { return FPlateTextColor; }

protected:
    virtual uint32_t Hold() const { return HoldMSec; }
    const TKWPlateResult& Shown() const { return FShown; }

private:
    TKWPlateResult FShown;
    std::string FPlateMsg;
    uint32_t FPlateBackColor = 0xFFFFFFFF, FPlateTextColor = 0xA0202020;
    uint64_t FLastValidResult = 0;
    bool FHasLastValid = false;
};

class TKWANPRv20DisplayDetector : public TKWLPRDisplayDetector {
public:
    static constexpr uint32_t HoldMSecV20 = 2500;
    using TKWLPRDisplayDetector::TKWLPRDisplayDetector;
    // The reader sends no confidence: the direction alone ("Approaching", "Moving away"; none
    // when undecided).
    std::string InfoLine(bool AAdvanced) const override;

protected:
    uint32_t Hold() const override { return HoldMSecV20; }
};

void RegisterPlateRecog();

}  // namespace kw::visual
