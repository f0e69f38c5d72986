#pragma once
// Overlays some analytics send as text: named layers, each a string of drawing commands
// ("frame_size_x 320;line 255 0 0 255 1 0 0 320 240"), named text blocks shown in one box, and
// pictures per layer. The user picks the shown layers and blocks in a small dialog; layers and
// blocks the user has not seen yet stay hidden.
//
// Commands come from a camera: a command with too few parameters, an unknown one or hostile
// sizes are skipped and the rest of the layer still draws.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "common/KWUTCTime.h"
#include "sdk/visual/analytics/KWDisplayDetector.h"

namespace kw::visual {

// Names with their state: 1 shown, 0 hidden.
using TKWNameStates = std::vector<std::pair<std::string, int32_t>>;

class TKWCustomRenderLayer {
public:
    struct TCommand {
        std::string Name, Parameters;
    };
    // Biggest font and circle a command may ask for (pixels).
    static constexpr int32_t MaxFontHeight = 512;
    static constexpr int32_t MaxCircleSegments = 256;

    // ACommands: the layer's command string; APictures: its "Pictures" list (nil for none).
    TKWCustomRenderLayer(std::string AName, const IKWDataPtr& APictures, const std::string& ACommands);

    // The geometry: everything but the texts (their boxes when ARenderTexts).
    void Render(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& APanel, bool ARenderTexts, double AImageAspect);
    // The texts of the "str" commands.
    void RenderTexts(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& APanel);

    const std::string& Name() const { return FName; }
    const std::vector<TCommand>& LayerObjects() const { return FLayerObjects; }
    int32_t LineCount() const { return FLineCount; }
    int32_t FrameSizeX() const { return FFrameSizeX; }
    int32_t FrameSizeY() const { return FFrameSizeY; }
    const std::vector<IKWImagePtr>& Pictures() const { return FPictures; }

private:
    std::string FName;
    std::vector<IKWImagePtr> FPictures;
    int32_t FLineCount = 0;
    int32_t FFrameSizeX = -1, FFrameSizeY = -1;
    std::vector<TCommand> FLayerObjects;
};

class TKWCustomRenderInfoData : public TKWMotionInfoData {
public:
    explicit TKWCustomRenderInfoData(const IKWDataPtr& AData);
    std::string GetMotionDetectorClassName() const override { return "FrameInfo"; }
    std::vector<std::pair<std::string, std::string>> FOSDs;
    std::vector<std::unique_ptr<TKWCustomRenderLayer>> FLayers;
    TUTCTime FTimeStamp = 0;
};

class IKWCustomRenderInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{ED73555A-6281-424B-85CD-E2E6AA73B52B}");
    virtual std::vector<std::string> GetOSDNames() = 0;
    virtual std::vector<std::string> GetLayerNames() = 0;
    virtual void SetOSDStates(const TKWNameStates& AStates) = 0;
    virtual void SetLayerStates(const TKWNameStates& AStates) = 0;
    virtual void SetRenderingText(bool AEnable) = 0;
};

class TKWCustomRenderInfo : public TKWMotionInfo, public virtual IKWCustomRenderInfo {
    KW_INTERFACES(TKWMotionInfo, IKWCustomRenderInfo)
public:
    TKWCustomRenderInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame);
    static std::string GetMotionInfoClassName() { return "FrameInfo"; }
    static TGUID GetInterfaceID() { return IKWCustomRenderInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    std::vector<std::string> GetOSDNames() override;
    std::vector<std::string> GetLayerNames() override;
    void SetOSDStates(const TKWNameStates& AStates) override { FOSDStates = AStates; }
    void SetLayerStates(const TKWNameStates& AStates) override { FLayerStates = AStates; }
    void SetRenderingText(bool AEnable) override { FEnableRenderTexts = AEnable; }
    // The shown layers' geometry, then their texts, then the shown blocks in one box.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override;
    const TKWCustomRenderInfoData& Payload() const { return *FData; }

private:
    std::unique_ptr<TKWCustomRenderInfoData> FData;
    TKWNameStates FOSDStates, FLayerStates;
    bool FEnableRenderTexts = true;
};

class TKWCustomRenderDisplayDetectorSettings : public TKWBaseDisplayDetectorSettings {
public:
    // "RenderTexts" (true), "OSDs" and "Layers" (named integers).
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;
    TKWNameStates OSDStates, LayerStates;
    bool RenderTexts = true;
};

class TKWCustomRenderDisplayDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    bool IsUsePopUpSubMenu() override { return true; }
    // Names new to the settings join them hidden; then the settings' states go to the info.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
              TKWBaseDisplayDetectorSettings* ASettings) override;
};

// The dialog in which the user picks shown layers or blocks, as a model a host's window drives:
// the host shows Items as a check list with the buttons below and calls the handlers.
class TKWCustomRenderLayersForm {
public:
    static constexpr int32_t ClientWidth = 284, ClientHeight = 318, MinWidth = 292, MinHeight = 345, FooterHeight = 37;
    static constexpr TRect SelectAllBounds{8, 7, 8 + 74, 7 + 23}, DeselectAllBounds{86, 7, 86 + 74, 7 + 23},
                           OkBounds{202, 7, 202 + 74, 7 + 23};

    TKWCustomRenderLayersForm(std::string ACaption, const TKWNameStates& ALayers);
    const std::string& Caption() const { return FCaption; }
    std::vector<std::pair<std::string, bool>>& Items() { return FItems; }
    void SelectAll();
    void DeselectAll();
    // The list in the box's order, checked items shown.
    TKWNameStates Result() const;

private:
    std::string FCaption;
    std::vector<std::pair<std::string, bool>> FItems;
};

// Shows the dialog through AShowModal (true when the user pressed "Ok"); only then ALayers is
// rewritten. Without a host to show it nothing changes.
bool ExecuteCustomRenderLayersFrm(const std::string& ACaption, TKWNameStates& ALayers,
                                  const std::function<bool(TKWCustomRenderLayersForm&)>& AShowModal);

void RegisterCustomRender();

}  // namespace kw::visual
