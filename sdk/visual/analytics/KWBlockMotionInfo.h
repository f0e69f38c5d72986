#pragma once
// The first-generation block motion detector: a small one-byte-per-block image, non-zero where a
// block moved, shown as a tinted overlay of sharp blocks over the panel (following the digital
// zoom), and the conversion of its settings from the editor's polygons to the device's block
// bitmaps.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "sdk/visual/analytics/KWDisplayDetector.h"

namespace kw::visual {

inline constexpr uint32_t KWMotionInfoColor = 0xAAAA00FF;

class TKWBlockMotionInfoData : public TKWMotionInfoData {
public:
    static constexpr int32_t MaxBlocks = 4096;  // a side
    explicit TKWBlockMotionInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorMotion"; }
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    // Blocks that moved over all blocks; 0 without an image.
    float GetDetectRatio() const;
    // AColor where a block moved, 0 elsewhere, GetWidth x GetHeight.
    std::vector<uint32_t> Texels(uint32_t AColor) const;
    IKWImagePtr FData;
};

class IKWBlockMotionInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{F44CD96D-E23D-4466-B651-F7634BE4C69B}");
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual float GetDetectRatio() = 0;
    virtual std::vector<uint32_t> Texels(uint32_t AColor) = 0;
};

class TKWBlockMotionInfo : public TKWMotionInfo, public virtual IKWBlockMotionInfo {
    KW_INTERFACES(TKWMotionInfo, IKWBlockMotionInfo)
public:
    TKWBlockMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorMotion"; }
    static TGUID GetInterfaceID() { return IKWBlockMotionInfo::IID; }
    static bool CanShow() { return GetAnalyticsFeatures().MotionInfo; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    int32_t GetWidth() override { return FData->GetWidth(); }
    int32_t GetHeight() override { return FData->GetHeight(); }
    float GetDetectRatio() override { return FData->GetDetectRatio(); }
    std::vector<uint32_t> Texels(uint32_t AColor) override { return FData->Texels(AColor); }
    // Drawn by its display detector only.
    void Draw(TKWAnalyticsCanvas&, const TKWMotionInfoRenderingData&) override {}

private:
    std::unique_ptr<TKWBlockMotionInfoData> FData;
};

class TKWBlockMotionDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    void UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) override;
    // The blocks over the panel, the zoomed part of them.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;

private:
    std::vector<uint32_t> FTexels;
    int32_t FWidth = 0, FHeight = 0;
};

// The editor's settings (masks as polygons) to the device's (masks as Width x Height block
// bitmaps, 1 inside an area and on its outline; all 1 for a mask without areas).
IKWDataPtr ConvertBlockMotionDetectorSettingsData(const IKWDataPtr& AData);

void RegisterBlockMotion();

}  // namespace kw::visual
