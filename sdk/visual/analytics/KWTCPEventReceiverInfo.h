#pragma once
// Event texts an outside device sends over TCP, shown over the video: the lines laid out in
// columns that fill the panel's height, the newest columns that fit its width, each on its
// translucent box. Long texts switch to the small font.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWTrackerInfo.h"

namespace kw::visual {

class TKWTCPEventReceiverInfoData : public TKWMotionInfoData {
public:
    // AData: the item's "Data"; the text of "Overlay" (8-bit text of the system code page unless "UTF8").
    explicit TKWTCPEventReceiverInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "AlarmDetectorTCPEventReceiver"; }
    bool FUseFixedFont = false;
    std::string FOverlayText;  // UTF-8
};

// The fonts a layout chooses from: their heights, 0 for none (one column in the canvas's font).
struct TKWTCPFontSet {
    int32_t NormalFont = 0, SmallFont = 0, NormalFixedFont = 0, SmallFixedFont = 0;
};

struct TKWTCPTextLayout {
    int32_t FontHeight = 0;  // 0: the canvas's own font
    int32_t LinesPerColumn = 0;
    std::vector<std::string> Columns;
};

class IKWTCPEventReceiverInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{1F3A246D-AA9E-4126-8054-8C8CC767AD8B}");
    using IKWMotionInfo::Draw;
    virtual void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                      const TKWTCPFontSet& AFontSet) = 0;
};

class TKWTCPEventReceiverInfo : public TKWMotionInfo, public virtual IKWTCPEventReceiverInfo {
    KW_INTERFACES(TKWMotionInfo, IKWTCPEventReceiverInfo)
public:
    static constexpr int32_t NormalLineHeight = 22, SmallLineHeight = 14;

    TKWTCPEventReceiverInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "AlarmDetectorTCPEventReceiver"; }
    static TGUID GetInterfaceID() { return IKWTCPEventReceiverInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              const TKWTCPFontSet& AFontSet) override;
    // The columns for a panel APanelHeight high.
    TKWTCPTextLayout Layout(float APanelHeight, const TKWTCPFontSet& AFontSet) const;
    int32_t LineCount() const { return FLineCount; }
    const TKWTCPEventReceiverInfoData& Payload() const { return *FData; }

private:
    std::unique_ptr<TKWTCPEventReceiverInfoData> FData;
    int32_t FLineCount = 0;
};

class TKWTCPEventReceiverDisplayDetectorSettings : public TKWTrackerDisplayDetectorSettings {};

class TKWTCPEventReceiverDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    // Arial and the fixed face at 22 and 14 pixels.
    static constexpr TKWTCPFontSet FontSet{22, 14, 22, 14};
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
};

void RegisterTCPEventReceiver();

}  // namespace kw::visual
