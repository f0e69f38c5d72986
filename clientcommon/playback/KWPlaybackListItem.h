#pragma once
// The common ground of the sub-device items whose cache is one list of entries in time order
// with one active entry (detector events, audio fragments).

#include <string>
#include <utility>
#include <vector>

#include "clientcommon/playback/KWPlaybackSubdeviceItem.h"

namespace kw {

// A plain time is its own entry.
inline TUTCTime EntryTime(TUTCTime ATime) { return ATime; }

// TEntry gives its time through EntryTime (TEntry) and makes an empty entry of the lowest time
// through TEntry's construction from a time.
template <class TEntry>
class TKWPlaybackListItem : public TKWPlaybackSubdeviceItem {
public:
    using TKWPlaybackSubdeviceItem::TKWPlaybackSubdeviceItem;

    void Clear(bool ACreateAnEmpty) override {
        FEntries.clear();
        if (ACreateAnEmpty) {
            FEntries.emplace_back(kMinUTCTime);
            FActive = 0;
        } else {
            FActive = -1;
        }
    }
    // The entries before the active one go, and the index follows its entry.
    void ClearBackward() override {
        if (!HasActive()) return;
        FEntries.erase(FEntries.begin(), FEntries.begin() + FActive);
        FActive = 0;
    }
    void ClearForward() override {
        if (HasActive()) FEntries.erase(FEntries.begin() + FActive + 1, FEntries.end());
    }
    // The active index stays as it was; the next search that sets an active entry sets it again.
    void ClearWithoutActive() override { FEntries.clear(); }

    TUTCTime GetClosestItem(TUTCTime ATargetTime, TKWNearestType ANearType, bool ASetAsActive) override {
        if (FEntries.empty()) return kMinUTCTime;
        std::vector<TUTCTime> times;
        times.reserve(FEntries.size());
        for (const TEntry& entry : FEntries) times.push_back(EntryTime(entry));
        const TKWNearestTimes nearest = FindNearestTimes(times, ATargetTime);
        const int32_t index = ANearType == ntSmallest ? nearest.NotAfterIndex : nearest.NextIndex;
        if (ASetAsActive && index != -1) FActive = index;
        return ANearType == ntSmallest ? nearest.NotAfterTime : nearest.NextTime;
    }

    void Hide(TUTCTime) override { SetVisible(false); }
    TUTCTime NextTime() override {
        return HasActive() && FActive + 1 < Count() ? EntryTime(FEntries[FActive + 1]) : kMaxUTCTime;
    }
    TUTCTime PrevTime() override { return HasActive() && FActive > 0 ? EntryTime(FEntries[FActive - 1]) : kMinUTCTime; }
    TUTCTime ActiveTime() override { return HasActive() ? EntryTime(FEntries[FActive]) : kMinUTCTime; }
    TUTCTime LastTime() override { return FEntries.empty() ? kMinUTCTime : EntryTime(FEntries.back()); }
    bool IsTimeMultipleOccourInCurrentKeyGroup(TUTCTime) override { return false; }
    IKWDataPtr GetCachedItems(TKWUpDateType) override { return CreateKWData(); }

    int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
    int32_t ActiveIndex() const { return FActive; }

protected:
    bool HasActive() const { return FActive >= 0 && FActive < Count(); }

    // Trims one entry at the old end when more than ABeginLimit are cached and the active entry
    // is not among the first two, or one at the far end when more than 10 are cached and the
    // active entry is not among the last two.
    void TrimCache(TKWCheckCacheMode AMode, int32_t ABeginLimit) {
        if (AMode == ccmCheckBegin && Count() > ABeginLimit && FActive > 1) {
            FEntries.erase(FEntries.begin());
            --FActive;
        } else if (AMode == ccmCheckEnd && Count() > 10 && FActive < Count() - 2) {
            FEntries.pop_back();
        }
    }

    // The empty entry Clear (true) leaves is dropped when it is the only one; true when it was.
    bool RemoveLoneEmptyEntry() {
        if (Count() != 1 || EntryTime(FEntries[0]) != kMinUTCTime) return false;
        FEntries.clear();
        return true;
    }

    // Show's common part: true when the active entry is to be delivered, which it then records.
    bool TakeDelivery(bool AOnScreen, TUTCTime& ALastDelivered) {
        SetVisible(true);
        if (!FOnRead || !FVisible || !AOnScreen) return false;
        const TUTCTime active = ActiveTime();
        if (!FForceShowAllItem && active == ALastDelivered) return false;
        ALastDelivered = active;
        return true;
    }

    std::vector<TEntry> FEntries;
    int32_t FActive = 0;
};

}  // namespace kw
