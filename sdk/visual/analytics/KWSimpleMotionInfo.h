#pragma once
// Second-generation simple motion: per detection area a one-byte-per-pixel motion bitmap of the
// analysed resolution and the area's polygons. The bitmaps, cut to their areas, become one red
// overlay of the bitmap's size stretched over the panel (following the digital zoom); the area
// outlines are shown while the settings ask, in invert mode the outside of the areas darkened.
//
// The bitmaps come from a camera: a bitmap of another size than the stated resolution is read
// only where both have pixels.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <string>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWQuillonMotionInfo.h"

namespace kw::visual {

inline constexpr uint32_t SIMPLE_MOTION_TEXEL = 0xAAFF0000;
inline constexpr uint32_t SIMPLE_MOTION_INVERT_COLOR = 0xC0404040;

class TKWSimpleMotionInfoData : public TKWQuillonMotionInfoData {
public:
    struct TMaskData {
        TKWMask FMask;
        IKWImagePtr FImage;
        double FAlarmPercent = 0, FDetectPercent = 0;
    };
    // The biggest bitmap taken (pixels a side).
    static constexpr int32_t MaxMaskSide = 4096;

    TKWSimpleMotionInfoData(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorMotionv20"; }
    int32_t GetMaskCount() const { return int32_t(FData.size()); }
    int32_t GetMaskWidth() const { return FMaskWidth; }
    int32_t GetMaskHeight() const { return FMaskHeight; }
    // 0 outside the areas.
    float GetDetectRatio(int32_t AMaskIndex) const;
    // The overlay of every area's bitmap seen through its polygons (the whole bitmap for an area
    // without polygons), ARGB, FMaskWidth x FMaskHeight; transparent elsewhere.
    void DrawToTexels(std::vector<uint32_t>& ATexels) const;

    std::vector<TMaskData> FData;
    int32_t FMaskWidth = 0, FMaskHeight = 0;
    TKWRotationType FRotateType = TKWRotationType::rt0;
};

class IKWSimpleMotionInfo : public virtual IKWQuillonMotionInfo {
public:
    KW_IID("{148D41EE-ADB5-49C8-BC29-0D2D7588B4DE}");
    virtual int32_t GetMaskCount() = 0;
    virtual int32_t GetMaskWidth() = 0;
    virtual int32_t GetMaskHeight() = 0;
    virtual float GetDetectRatio(int32_t AMaskIndex) = 0;
    virtual void SetInvertMode() = 0;
    virtual void DrawToTexels(std::vector<uint32_t>& ATexels) = 0;
};

class TKWSimpleMotionInfo : public TKWQuillonMotionInfo, public virtual IKWSimpleMotionInfo {
    KW_INTERFACES(TKWQuillonMotionInfo, IKWSimpleMotionInfo)
public:
    TKWSimpleMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorMotionv20"; }
    static TGUID GetInterfaceID() { return IKWSimpleMotionInfo::IID; }
    static bool CanShow() { return GetAnalyticsFeatures().MotionInfo; }
    static bool SupportRotation() { return true; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    int32_t GetMaskCount() override { return FData->GetMaskCount(); }
    int32_t GetMaskWidth() override { return FData->GetMaskWidth(); }
    int32_t GetMaskHeight() override { return FData->GetMaskHeight(); }
    float GetDetectRatio(int32_t AMaskIndex) override { return FData->GetDetectRatio(AMaskIndex); }
    void SetInvertMode() override { FShowMask = FInvertMode = true; }
    void DrawToTexels(std::vector<uint32_t>& ATexels) override { FData->DrawToTexels(ATexels); }
    void UpdateSettings(TKWBaseDisplayDetectorSettings* ASettings) override;
    // The area outlines (in invert mode the outside darkened) while shown.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    const TKWSimpleMotionInfoData& Data() const { return *FData; }

private:
    std::unique_ptr<TKWSimpleMotionInfoData> FData;
    bool FShowMask = false, FInvertMode = false;
};

class TKWSimpleMotionDisplayDetectorSettings : public TKWQuillonDisplayDetectorSettings {
public:
    // Also "ShowMask" (false) and "ShowMotionInfos" (true).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    bool ShowMask = false, ShowMotionInfos = true;
};

class TKWSimpleMotionDisplayDetector : public TKWQuillonDisplayDetector {
public:
    using TKWQuillonDisplayDetector::TKWQuillonDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    // The overlay over the panel (following the zoom) while motion infos are shown, then the
    // layer and outlines; nothing at all without areas.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
    void SetInvertMode(bool AInvert) { FInvertMode = AInvert; }
    // The overlay's size, (-1, -1) before the first; and how often it was made anew.
    TSize SurfaceSize() const { return FSurfaceSize; }
    int32_t SurfaceCreations() const { return FSurfaceCreations; }

private:
    void CreateMotionDetectorTexture(int32_t AWidth, int32_t AHeight);
    bool FInvertMode = false;
    TSize FSurfaceSize{-1, -1};
    bool FShowMotioninfo = true;
    std::vector<uint32_t> FTexels;
    int32_t FSurfaceCreations = 0;
};

void RegisterSimpleMotion();

}  // namespace kw::visual
