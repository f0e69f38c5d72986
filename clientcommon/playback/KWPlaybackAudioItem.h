#pragma once
// An audio source's playback item: the recorded fragments around the playback time (each covers
// the two seconds from its time), handed to the audio player as they arrive forward, and the
// delivery of the active fragment's frames. Audio is neither kept nor played backward.

#include <memory>

#include "clientcommon/audio/KWAudioPlayer.h"
#include "clientcommon/playback/KWPlaybackAudioFrame.h"
#include "clientcommon/playback/KWPlaybackListItem.h"

namespace kw {

constexpr int64_t KWPlaybackAudioFragmentLengthMS = 2000;

// A cached fragment: its time and the fragment, none for the empty entry.
struct TKWPlaybackAudioFragment {
    explicit TKWPlaybackAudioFragment(TUTCTime ATime, std::unique_ptr<TKWPlaybackAudioFrame> AFrame = nullptr)
        : Time(ATime), Frame(std::move(AFrame)) {}
    TUTCTime Time;
    std::unique_ptr<TKWPlaybackAudioFrame> Frame;
};
inline TUTCTime EntryTime(const TKWPlaybackAudioFragment& AFragment) { return AFragment.Time; }

class TKWPlaybackAudioItem : public TKWPlaybackListItem<TKWPlaybackAudioFragment> {
public:
    // AOwner gives the playback time the player drops older frames by; it and AAudioPlayer may be
    // nil (no local sound).
    TKWPlaybackAudioItem(IKWPlaybackItemOwner* AOwner, const std::string& ADeviceClass, const TGUID& AAudioSourceID,
                         const TGUID& ASiteID, TKWPlaybackStreamReadEvent AOnRead, IKWAudioPlayerPtr AAudioPlayer);

    // A fragment other than the last one covers ATime.
    bool ContainsTime(TUTCTime ATime) override;
    // At most 4 fragments before the active one's neighbours, 10 at the far end.
    void CheckCacheSize(TKWCheckCacheMode ACheckCacheMode) override { TrimCache(ACheckCacheMode, 4); }
    void PrintCache() override;
    bool UpdateFromLocate(TUTCTime ATargetTime) override;
    void LoadFromLocate(const IKWDataPtr& AItem, TUTCTime ATargetTime, bool ACheckFutureTime) override;
    void LoadFromStepBackward(const IKWDataPtr&) override {}
    void LoadFromStepForward(const IKWDataPtr& AItem) override { StoreForward(AItem); }
    void LoadFromPlayForward(const IKWDataPtr& AItem) override { StoreForward(AItem); }
    void LoadFromPlayBackward(const IKWDataPtr&) override {}
    void Show(TUTCTime ATargetTime, TKWUpDateType ASource, bool AOnScreen) override;

    const std::vector<TKWPlaybackAudioFragment>& Fragments() const { return FEntries; }

private:
    // The index of the first fragment but the last that covers ATime, -1 for none.
    int32_t CoveringIndex(TUTCTime ATime) const;
    void StoreForward(const IKWDataPtr& AItem);

    IKWAudioPlayerPtr FAudioPlayer;
    IKWPlaybackItemOwner* FOwner;
    TUTCTime FLastPlayedFragment = kMinUTCTime;
};

}  // namespace kw
