#pragma once
// A detector's playback item: the times of its recorded events around the playback time, and
// the delivery of the active one.

#include "clientcommon/playback/KWPlaybackListItem.h"

namespace kw {

class TKWPlaybackEventItem : public TKWPlaybackListItem<TUTCTime> {
public:
    TKWPlaybackEventItem(const std::string& ADeviceClass, const TGUID& ADetectorID, const TGUID& ASiteID,
                         TKWPlaybackStreamReadEvent AOnRead);

    bool ContainsTime(TUTCTime ATime) override;
    // Keeps at most 10 times at either end.
    void CheckCacheSize(TKWCheckCacheMode ACheckCacheMode) override { TrimCache(ACheckCacheMode, 10); }
    void PrintCache() override;
    bool UpdateFromLocate(TUTCTime ATargetTime) override;
    // Each stores the item's "TimeStamp" unless the list holds it already.
    void LoadFromLocate(const IKWDataPtr& AItem, TUTCTime ATargetTime, bool ACheckFutureTime) override;
    void LoadFromStepBackward(const IKWDataPtr& AItem) override { StoreBackward(AItem); }
    void LoadFromStepForward(const IKWDataPtr& AItem) override { StoreForward(AItem); }
    void LoadFromPlayForward(const IKWDataPtr& AItem) override { StoreForward(AItem); }
    void LoadFromPlayBackward(const IKWDataPtr& AItem) override { StoreBackward(AItem); }
    void Show(TUTCTime ATargetTime, TKWUpDateType ASource, bool AOnScreen) override;

    const std::vector<TUTCTime>& Events() const { return FEntries; }

private:
    // The item's time; false when the list already holds it (or the item is unreadable).
    bool NewTime(const IKWDataPtr& AItem, TUTCTime& ATime);
    void StoreForward(const IKWDataPtr& AItem);
    void StoreBackward(const IKWDataPtr& AItem);

    TUTCTime FLastVisibleEvent = kMinUTCTime;
};

}  // namespace kw
