#pragma once
// Faces a face-tracking engine follows: each a tinted quadrilateral in its gender's colour with a
// label box hanging under its lower edge (turned with the face) and an optional arrow of the
// head's rotation; the display detector counts tracks and averages ages per gender for the host.
//
// Threads: parsing runs under the frame record's lock, drawing and statistics on the painting
// thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "resources/KWResources.h"
#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {

// Milliseconds as minutes:seconds.milliseconds, "01:15.500" for 75,500.
std::string FormatFaceTime(int64_t AMilliseconds);

struct TKWFaceTrackerCustomizeInfo {
    bool HideAge = false;
    uint32_t TextColor = 0xFFFFFFFF, TextBackColor = 0xA0202020;
    bool ScaleForHead = false;
    bool HideTextBorder = false;
    std::vector<std::string> CustomTextList;
    bool DoNotShowFace = false;
    std::vector<uint32_t> CustomBackColors, CustomTextColors;
    bool RandomSelectColor = false;
};

class TKWFaceFigure : public TKWFigure {
public:
    static constexpr uint32_t LabelBackColor = 0xA0202020, LabelBorderColor = 0xFF606060;
    explicit TKWFaceFigure(const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData) override;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    void SetCustomizeInfo(const TKWFaceTrackerCustomizeInfo& AInfo) { FCustomInfo = AInfo, FIsCustomize = true; }
    // The label's text for the current render options.
    std::string LabelText() const;
    // The outline in screen pixels for a panel (the head's margins when customised so).
    std::array<D3DXVECTOR2, 4> Outline(const TKWMotionInfoRenderingData& ARenderData) const;
    TIFTGender Gender() const { return FGender; }
    int32_t Age() const { return FAge; }
    D3DXVECTOR2 FaceCenter() const { return FFaceCenter; }
    const std::array<TPoint, 4>& FacePoly() const { return FFacePoly; }

private:
    int32_t FAge = 0, FRot = 0;
    TIFTGender FGender = TIFTGender::IFT_GENDER_UNIDENTIFIED;
    bool FAgeValid = false;
    std::array<TPoint, 4> FFacePoly{};
    TIFTAgeGroup FAgeGroup;
    bool FIsFrontal = false;
    int64_t FTotalTime = 0, FFrontalTime = 0;
    D3DXVECTOR2 FFaceCenter{0, 0};
    TKWFaceTrackerCustomizeInfo FCustomInfo;
    bool FIsCustomize = false;
    TIFTGlassesPresent FGlassesPresent = TIFTGlassesPresent::IFT_GLASS_UNKNOWN;
};

class TKWFaceTrackerInfoData : public TKWMotionInfoData {
public:
    explicit TKWFaceTrackerInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlaramDetectorFaceTracker"; }
    std::string FOSD;
    TKWMask FAreas;
    std::vector<std::unique_ptr<TKWFaceFigure>> FFaces;
    std::string FStatus = "Disabled";
    int32_t FMaleCount = 0, FFemaleCount = 0;
};

class IKWFaceTrackerInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{09490C80-0C45-4E1B-A1D4-166C3363C7DB}");
    virtual std::string GetOSD() = 0;
    virtual std::string GetStatus() = 0;
    virtual int32_t GetFaceCount() = 0;
    virtual int32_t GetMaleCount() = 0;
    virtual int32_t GetFemaleCount() = 0;
    virtual TKWFaceFigure* GetFaceByIndex(int32_t AIndex) = 0;
    virtual int32_t GetFaceIndexByID(int64_t AID) = 0;
    virtual void SetShowOSDState(bool AShowOSD) = 0;
    virtual void SetCustomizeInfo(const TKWFaceTrackerCustomizeInfo& AInfo) = 0;
};

class TKWFaceTrackerInfo : public TKWMotionInfo, public virtual IKWFaceTrackerInfo {
    KW_INTERFACES(TKWMotionInfo, IKWFaceTrackerInfo)
public:
    TKWFaceTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlaramDetectorFaceTracker"; }
    static TGUID GetInterfaceID() { return IKWFaceTrackerInfo::IID; }
    static bool SupportIntelliZoom() { return true; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    uint32_t GetIntelliFigureCount() override { return uint32_t(FData->FFaces.size()); }
    TKWFigure* GetIntelliFigureByIndex(int32_t AIndex) override { return FigureAt(FData->FFaces, AIndex); }
    std::string GetOSD() override { return FData->FOSD; }
    std::string GetStatus() override { return FData->FStatus; }
    int32_t GetFaceCount() override { return int32_t(FData->FFaces.size()); }
    int32_t GetMaleCount() override { return FData->FMaleCount; }
    int32_t GetFemaleCount() override { return FData->FFemaleCount; }
    TKWFaceFigure* GetFaceByIndex(int32_t AIndex) override { return FigureAt(FData->FFaces, AIndex); }
    int32_t GetFaceIndexByID(int64_t AID) override;
    void SetShowOSDState(bool AShowOSD) override { FShowOSD = AShowOSD; }
    void SetCustomizeInfo(const TKWFaceTrackerCustomizeInfo& AInfo) override;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;

private:
    std::unique_ptr<TKWFaceTrackerInfoData> FData;
    bool FShowOSD = false;
};

class TKWFaceTrackerDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "ShowOSD", "ShowPaths", "ShowGlassTip" (true), "ShowGenderType" (true), "ShowAdvancedInfo",
    // "ShowFaceDirection".
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowOSD = false, ShowPaths = false, ShowGlassTip = false, ShowGenderType = false, ShowAdvancedInfo = false,
         ShowFaceDirection = false;
};

class TKWFaceTrackerDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    // Counts each new track under its gender (and its age, 0 not counted); a track whose gender
    // changes moves its count.
    void UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) override;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
    void SetCustomizeInfo(const TKWFaceTrackerCustomizeInfo& AInfo) { FCustomInfo = AInfo, FIsCustomize = true; }
    int32_t GetAgeStat(TIFTGender AGender) const;
    int32_t GetGenderStat(TIFTGender AGender) const;

private:
    struct TCalcAverage {
        int64_t Count = 0, SumInt = 0;
        void Add(int64_t AValue) {
            if (AValue != 0) SumInt += AValue, ++Count;
        }
        int32_t AvgInt() const { return Count ? int32_t(std::llround(double(SumInt) / double(Count))) : 0; }
    };
    std::array<int32_t, 3> FGenderStat{};
    std::array<TCalcAverage, 3> FAgeAvgStat{};
    struct TTrack {
        int64_t ID;
        TIFTGender Gender;
        int64_t LastSeen;
    };
    // Tracks not in a frame are kept this many updates (a face lost for a moment is no new track).
    static constexpr int64_t TrackGraceUpdates = 300;
    std::vector<TTrack> FTracks;
    int64_t FUpdates = 0;
    TKWFaceTrackerCustomizeInfo FCustomInfo;
    bool FIsCustomize = false;
};

void RegisterFaceTracker();

}  // namespace kw::visual
