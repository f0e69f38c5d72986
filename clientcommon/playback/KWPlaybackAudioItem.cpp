/*
 * Caches an audio source's fragments in arrival order, feeds forward ones to the audio player and
 * delivers the active one's frames. StoreForward hands frames over before it decides on caching,
 * so a fragment that is already covered is still played. LoadFromLocate caches and activates, but
 * leaves the player alone. Both of them and UpdateFromLocate rely on CoveringIndex to tell what is
 * already held.
 */
#include "clientcommon/playback/KWPlaybackAudioItem.h"

#include "common/KWDebugOutput.h"

namespace kw {

TKWPlaybackAudioItem::TKWPlaybackAudioItem(IKWPlaybackItemOwner* AOwner, const std::string& ADeviceClass,
                                           const TGUID& AAudioSourceID, const TGUID& ASiteID,
                                           TKWPlaybackStreamReadEvent AOnRead, IKWAudioPlayerPtr AAudioPlayer)
    : TKWPlaybackListItem("AudioSource", ADeviceClass, AAudioSourceID, ASiteID, std::move(AOnRead), true),
      FAudioPlayer(std::move(AAudioPlayer)),
      FOwner(AOwner) {
    // No fragment is active at first. Storing forward leaves this as it is, while a locate sets
    // it.
    FActive = -1;
}

int32_t TKWPlaybackAudioItem::CoveringIndex(TUTCTime ATime) const {
    // The bound leaves out the last entry: with fragments at 0, 2000 and 4000, time 2500 gives
    // index 1 and 4500 gives -1.
    for (int32_t i = 0; i + 1 < Count(); ++i) {
        const TUTCTime start = FEntries[i].Time;
        // Compared as a distance so that the empty entry's lowest time cannot overflow.
        if (start <= ATime && static_cast<uint64_t>(ATime) - static_cast<uint64_t>(start) <
                                  static_cast<uint64_t>(KWPlaybackAudioFragmentLengthMS))
            return i;
    }
    return -1;
}

bool TKWPlaybackAudioItem::ContainsTime(TUTCTime ATime) { return CoveringIndex(ATime) >= 0; }

bool TKWPlaybackAudioItem::UpdateFromLocate(TUTCTime ATargetTime) {
    const int32_t index = CoveringIndex(ATargetTime);
    if (index < 0) return false;
    FActive = index;
    return true;
}

void TKWPlaybackAudioItem::LoadFromLocate(const IKWDataPtr& AItem, TUTCTime, bool) {
    auto frame = std::make_unique<TKWPlaybackAudioFrame>(AItem, true);
    // A fragment without a readable time is no position; kept, it would break the time order.
    if (!IsUTCTimeValid(frame->TimeStamp()) || ContainsTime(frame->TimeStamp())) return;
    const TUTCTime time = frame->TimeStamp();
    FEntries.emplace_back(time, std::move(frame));
    FActive = Count() - 1;
}

void TKWPlaybackAudioItem::StoreForward(const IKWDataPtr& AItem) {
    auto frame = std::make_unique<TKWPlaybackAudioFrame>(AItem, true);
    // A second before the playback time; an open end stays open.
    const TUTCTime now = FOwner ? FOwner->GetPlaybackTime() : kMinUTCTime;
    // Subtracting only above kMinUTCTime + 1000 keeps the result from running below the lowest
    // time.
    const TUTCTime dropTime = now > kMinUTCTime + 1000 ? now - 1000 : kMinUTCTime;
    frame->AddToAudioPlayer(dropTime, FSubDeviceID, FAudioPlayer);
    if (!IsUTCTimeValid(frame->TimeStamp()) || ContainsTime(frame->TimeStamp())) return;
    const TUTCTime time = frame->TimeStamp();
    FEntries.emplace_back(time, std::move(frame));
}

void TKWPlaybackAudioItem::Show(TUTCTime, TKWUpDateType ASource, bool AOnScreen) {
    if (!TakeDelivery(AOnScreen, FLastPlayedFragment)) return;
    TKWPlaybackEvent event;
    // The empty entry has no Frame and a fragment may have no frame list. Either way Audio stays
    // nil and the event still goes out, with AudioValid false.
    if (HasActive() && FEntries[FActive].Frame) event.Audio = FEntries[FActive].Frame->FrameList();
    event.AudioValid = event.Audio != nullptr;
    event.Source = ASource;
    Deliver(event);
}

void TKWPlaybackAudioItem::PrintCache() {
    OutputDebugPrint("");
    OutputDebugPrint("Audio Cache");
    for (int32_t i = 0; i < Count(); ++i)
        OutputDebugPrint("****   Frame[" + std::to_string(i) + "] = " + PlaybackTimeToString(FEntries[i].Time) +
                         (i == FActive ? "(Active)" : ""));
}

}  // namespace kw
