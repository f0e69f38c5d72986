#pragma once
// The COM objects of recorded video: a played frame (the recorded picture, the time it was played
// for, its loss-of-signal flag and its video source), the hidden playback event, and the hidden
// event-density strip with its colour ramps.

#include <cstdint>
#include <vector>

#include "clientcommon/playback/KWPlaybackCommon.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

class TPlaybackVideoFrame final : public TAutoObject, public IPlaybackVideoFrame {
    KW_DUAL_OBJECT(TAutoObject, IPlaybackVideoFrame)
    TPlaybackVideoFrame() = default;
    // The record's picture becomes a VideoFrame of AVideoSource; a record without one gives none.
    TPlaybackVideoFrame(const TKWPlaybackVideoFrame& APlaybackVideoFrame, IVideoSourceEx* AVideoSource);

    HRESULT get_Time(DATE* Time) override;
    // The source given at creation (null for a frame fetched by time).
    HRESULT get_VideoSource(IVideoSource** VideoSource) override;
    // Null when nothing was recorded there.
    HRESULT get_VideoFrame(IVideoFrame** VideoFrame) override;
    HRESULT get_LossOfSignal(VARIANT_BOOL* Value) override;

private:
    ComPtr<IVideoFrame> FVideoFrame;
    DATE FTime = 0;
    bool FIsLossOfFrame = false;
    ComPtr<IVideoSourceEx> FVideoSource;
};

class TPlaybackEvent final : public TAutoObject, public __IPlaybackEvent {
    KW_DUAL_OBJECT(TAutoObject, __IPlaybackEvent)
    TPlaybackEvent() = default;
    TPlaybackEvent(const TKWPlaybackVideoEvent& AEvent, IDetector* ADetector);

    HRESULT get_EventTime(DATE* EventTime) override;
    HRESULT get_Detector(IDetector** Detector) override;

private:
    DATE FTime = 0;
    ComPtr<IDetector> FDetector;
};

// The colour of entry AIndex (0 .. 179) of a pattern's ramp, as a Windows colour value (red in
// the low byte); raises for a pattern that has no ramp.
LONG EventDensityColor(__EventColorPatternEnum APattern, int32_t AIndex);

class T__EventDensity final : public TAutoObject, public __IEventDensity {
    KW_DUAL_OBJECT(TAutoObject, __IEventDensity)
    T__EventDensity() = default;
    // One event count per display row, over ASecPerPixel seconds each.
    T__EventDensity(std::vector<uint8_t> AData, int32_t ASecPerPixel);

    // Indexes outside the strip fail.
    HRESULT get_Item(LONG Index, LONG* Value) override;
    HRESULT get_ItemCount(LONG* Value) override;
    // 0 for a row without events; else the ramp entry of the row's share of the most a row can
    // hold. An unknown pattern fails.
    HRESULT get_ItemColor(LONG Index, __EventColorPatternEnum ColorPattern, LONG* Value) override;

private:
    std::vector<uint8_t> FData;
    int32_t FSecPerPixel = 0;
};

}  // namespace kw::sdk
