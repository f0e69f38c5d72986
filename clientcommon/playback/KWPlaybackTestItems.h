#pragma once
// For the tests of the playback items: recorded-item trees as servers send them, a subscriber
// that keeps every delivery, and a playback manager reduced to its mode and time.

#include <vector>

#include "clientcommon/media/KWMediaTestClips.h"
#include "clientcommon/media/KWVideoDecoder.h"
#include "clientcommon/playback/KWPlaybackSubdeviceItem.h"
#include "common/KWData.h"

namespace kw::playbacktest {

// A real time (2026-12-19 13:05:09 UTC) that the relative times of the tests start from.
constexpr TUTCTime T0 = 13442159109000;

inline IKWDataPtr TimedItem(TUTCTime ATime) {
    IKWDataPtr item = CreateKWData();
    item->WriteUTCTime("TimeStamp", ATime);
    return item;
}

// A recorded video frame at T0 + ATime whose picture is a wrapped H.264 block of the given size
// (its size is known without decoding). A key frame when AKeyTime is 0.
inline IKWDataPtr VideoItem(TUTCTime ATime, TUTCTime AKeyTime = 0, int AWidth = 96, int AHeight = 64,
                            const char* AFrameType = "Image") {
    IKWDataPtr item = TimedItem(T0 + ATime);
    item->WriteString("StreamClass", "Video");
    item->WriteBoolean("KeyFrame", AKeyTime == 0);
    if (AKeyTime != 0) item->WriteUTCTime("KeyFrameTime", T0 + AKeyTime);
    item->WriteString("FrameType", AFrameType);
    item->WriteKWMem("Frame", test::MemOf(test::Wrap(vfCustomVideoH264, AWidth, AHeight, {0, 0, 0, 1, 0x65})));
    return item;
}

struct TDeliveries {
    std::vector<TKWPlaybackEvent> Events;
    TKWPlaybackStreamReadEvent Sink() {
        return [this](const TGUID&, const TGUID&, const TKWPlaybackEvent& AEvent) { Events.push_back(AEvent); };
    }
};

struct TOwner : IKWPlaybackItemOwner {
    TKWPlayingMode Mode = pmForward;
    TUTCTime Time = 0;
    TKWPlayingMode GetPlayingMode() override { return Mode; }
    TUTCTime GetPlaybackTime() override { return Time; }
};

}  // namespace kw::playbacktest
