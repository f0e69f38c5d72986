#pragma once
// A sub-device's cache of recorded items around the playback time, one per recording server
// that serves the sub-device: cameras, detectors (events) and audio sources. The item stores
// what the server sends, knows its active entry, answers the time questions of stepping and
// playing, trims itself and delivers the active entry to the subscriber.
//
// Items have no lock: their server item and site item call them one thread at a time, and the
// subscriber is called on the thread that calls Show or Hide.

#include <string>
#include <vector>

#include "clientcommon/playback/KWPlaybackCommon.h"
#include "common/KWData.h"
#include "platform/Guid.h"

namespace kw {

// What the items ask of the playback manager that feeds them.
class IKWPlaybackItemOwner {
public:
    virtual ~IKWPlaybackItemOwner() = default;
    virtual TKWPlayingMode GetPlayingMode() = 0;
    // The manager's playback time.
    virtual TUTCTime GetPlaybackTime() = 0;
};

// The nearest entries of an ascending time list to a target: NotAfter names the latest entry at
// or before it and Next the earliest at or after it (both the equal entry when there is one);
// -1 for none, with the lowest and the highest time.
struct TKWNearestTimes {
    int32_t NotAfterIndex = -1;
    TUTCTime NotAfterTime = kMinUTCTime;
    int32_t NextIndex = -1;
    TUTCTime NextTime = kMaxUTCTime;
};
TKWNearestTimes FindNearestTimes(const std::vector<TUTCTime>& AList, TUTCTime ATarget);

class TKWPlaybackSubdeviceItem {
public:
    TKWPlaybackSubdeviceItem(std::string ACategory, std::string ADeviceClass, const TGUID& ASubDeviceID,
                             const TGUID& ASiteID, TKWPlaybackStreamReadEvent AOnRead, bool AVisible);
    virtual ~TKWPlaybackSubdeviceItem() = default;
    TKWPlaybackSubdeviceItem(const TKWPlaybackSubdeviceItem&) = delete;
    TKWPlaybackSubdeviceItem& operator=(const TKWPlaybackSubdeviceItem&) = delete;

    // The cache already covers ATime (each kind says what covering means).
    virtual bool ContainsTime(TUTCTime ATime) = 0;
    virtual void SetVisible(bool AValue);
    virtual void SetEnabled(bool AValue) { FEnabled = AValue; }
    virtual void CheckCacheSize(TKWCheckCacheMode ACheckCacheMode) = 0;
    // With ACreateAnEmpty one empty entry is left and made active.
    virtual void Clear(bool ACreateAnEmpty) = 0;
    virtual void ClearBackward() = 0;
    virtual void ClearForward() = 0;
    virtual void ClearWithoutActive() = 0;
    virtual void PrintCache() = 0;
    virtual TUTCTime GetClosestItem(TUTCTime ATargetTime, TKWNearestType ANearType, bool ASetAsActive) = 0;
    // Makes the cached entry for TargetTime active without asking the server.
    virtual bool UpdateFromLocate(TUTCTime ATargetTime) = 0;
    virtual void LoadFromLocate(const IKWDataPtr& AItem, TUTCTime ATargetTime, bool ACheckFutureTime) = 0;
    virtual void LoadFromStepBackward(const IKWDataPtr& AItem) = 0;
    virtual void LoadFromStepForward(const IKWDataPtr& AItem) = 0;
    virtual void LoadFromPlayForward(const IKWDataPtr& AItem) = 0;
    virtual void LoadFromPlayBackward(const IKWDataPtr& AItem) = 0;
    virtual void Show(TUTCTime ATargetTime, TKWUpDateType ASource, bool AOnScreen) = 0;
    virtual void Hide(TUTCTime ATargetTime) = 0;
    virtual TUTCTime NextTime() = 0;
    virtual TUTCTime PrevTime() = 0;
    virtual TUTCTime ActiveTime() = 0;
    virtual TUTCTime LastTime() = 0;
    virtual bool IsTimeMultipleOccourInCurrentKeyGroup(TUTCTime ATime) = 0;
    // The cached times the server may skip resending.
    virtual IKWDataPtr GetCachedItems(TKWUpDateType AUpDateType) = 0;

    const TGUID& SiteID() const { return FSiteID; }
    bool Visible() const { return FVisible; }
    bool PrevVisibleState() const { return FPrevVisibleState; }
    bool Enabled() const { return FEnabled; }
    const std::string& Category() const { return FCategory; }
    const std::string& DeviceClass() const { return FDeviceClass; }
    const TGUID& SubDeviceID() const { return FSubDeviceID; }
    // Set by the site item before each Show: deliver even what was delivered last time.
    bool ForceShowAllItem() const { return FForceShowAllItem; }
    void SetForceShowAllItem(bool AValue) { FForceShowAllItem = AValue; }

protected:
    void Deliver(const TKWPlaybackEvent& AEvent);

    TGUID FSiteID;
    TKWPlaybackStreamReadEvent FOnRead;
    bool FVisible;
    bool FEnabled = true;
    std::string FCategory;
    std::string FDeviceClass;
    TGUID FSubDeviceID;
    bool FForceShowAllItem = false;
    bool FPrevVisibleState;
};

}  // namespace kw
