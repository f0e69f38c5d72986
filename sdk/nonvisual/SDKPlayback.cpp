#include "sdk/nonvisual/SDKPlayback.h"

#include <array>
#include <cmath>

#include "sdk/nonvisual/SDKVideoFrame.h"

namespace kw::sdk {

// ---------------------------------------------------------------- played frames

TPlaybackVideoFrame::TPlaybackVideoFrame(const TKWPlaybackVideoFrame& APlaybackVideoFrame, IVideoSourceEx* AVideoSource)
    : FTime(static_cast<DATE>(UTCTimeToDateTime(APlaybackVideoFrame.ReferenceTime))),
      FIsLossOfFrame(APlaybackVideoFrame.LossOfSignal),
      FVideoSource(AVideoSource) {
    if (APlaybackVideoFrame.VideoFrame)
        FVideoFrame = ComNew<TVideoFrame>(APlaybackVideoFrame.VideoFrame, AVideoSource).Get();
}

HRESULT TPlaybackVideoFrame::get_Time(DATE* Time) {
    return ComGet(Time, [&] { return FTime; });
}

HRESULT TPlaybackVideoFrame::get_VideoSource(IVideoSource** VideoSource) {
    return ComGet(VideoSource, [&] { return ComPtr<IVideoSource>(FVideoSource.Get()); });
}

HRESULT TPlaybackVideoFrame::get_VideoFrame(IVideoFrame** VideoFrame) {
    return ComGet(VideoFrame, [&] { return FVideoFrame; });
}

HRESULT TPlaybackVideoFrame::get_LossOfSignal(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return FIsLossOfFrame ? VARIANT_TRUE : VARIANT_FALSE; });
}

// ---------------------------------------------------------------- playback events

TPlaybackEvent::TPlaybackEvent(const TKWPlaybackVideoEvent& AEvent, IDetector* ADetector)
    : FTime(static_cast<DATE>(UTCTimeToDateTime(AEvent.Time))), FDetector(ADetector) {}

HRESULT TPlaybackEvent::get_EventTime(DATE* EventTime) {
    return ComGet(EventTime, [&] { return FTime; });
}

HRESULT TPlaybackEvent::get_Detector(IDetector** Detector) {
    return ComGet(Detector, [&] { return FDetector; });
}

// ---------------------------------------------------------------- event density

namespace {

constexpr int32_t cRampLength = 180;
using TRamp = std::array<LONG, cRampLength>;

double HueToChannel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

LONG HSLToColor(double h, double s, double l) {
    double r = l, g = l, b = l;
    if (s != 0) {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        r = HueToChannel(p, q, h + 1.0 / 3);
        g = HueToChannel(p, q, h);
        b = HueToChannel(p, q, h - 1.0 / 3);
    }
    auto byte = [](double v) { return static_cast<LONG>(std::lround(v * 255)); };
    return byte(r) | byte(g) << 8 | byte(b) << 16;
}

// Lightness rises from 30/255 along each ramp; hue and saturation are the pattern's.
TRamp Ramp(double AHue, double ASaturation) {
    TRamp ramp{};
    for (int32_t i = 0; i < cRampLength; ++i) ramp[size_t(i)] = HSLToColor(AHue, ASaturation, (i + 30) / 255.0);
    return ramp;
}

const std::array<TRamp, 3>& Ramps() {
    static const std::array<TRamp, 3> ramps{Ramp(0, 0.7058824), Ramp(0.3137255, 0.54901963), Ramp(0.627451, 0.3529412)};
    return ramps;
}
[[maybe_unused]] const bool RampsBuilt = (Ramps(), true);

}  // namespace

LONG EventDensityColor(__EventColorPatternEnum APattern, int32_t AIndex) {
    const auto pattern = static_cast<int32_t>(APattern);
    if (pattern < 0 || pattern > 2) throw EOleSysError("Invalid colour pattern", E_INVALIDARG);
    CheckListIndex(AIndex, cRampLength);
    return Ramps()[size_t(pattern)][size_t(AIndex)];
}

T__EventDensity::T__EventDensity(std::vector<uint8_t> AData, int32_t ASecPerPixel)
    : FData(std::move(AData)), FSecPerPixel(ASecPerPixel) {}

HRESULT T__EventDensity::get_Item(LONG Index, LONG* Value) {
    return ComGet(Value, [&] {
        CheckListIndex(Index, FData.size());
        return static_cast<LONG>(FData[size_t(Index)]);
    });
}

HRESULT T__EventDensity::get_ItemCount(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(FData.size()); });
}

HRESULT T__EventDensity::get_ItemColor(LONG Index, __EventColorPatternEnum ColorPattern, LONG* Value) {
    return ComGet(Value, [&] {
        CheckListIndex(Index, FData.size());
        const uint8_t count = FData[size_t(Index)];
        if (count == 0) return LONG(0);
        // A row holds at most three events a second; an empty strip scale counts as full.
        const double share = FSecPerPixel > 0 ? count / (FSecPerPixel * 3.0) : 1.0;
        const double entry = std::nearbyint(share * cRampLength);
        return EventDensityColor(ColorPattern, entry >= cRampLength - 1 ? cRampLength - 1 : static_cast<int32_t>(entry));
    });
}

}  // namespace kw::sdk
