#pragma once
// For the tests of the playback items: recorded-item trees as servers send them, a subscriber
// that keeps every delivery, and a playback manager reduced to its mode and time.

#include <vector>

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
