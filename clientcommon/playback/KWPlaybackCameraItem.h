#pragma once
// A camera's playback item: its cache is a list of key groups in time order, one of them active,
// and its delivery is the active group's active frame with the key frame it depends on.

#include <memory>
#include <vector>

#include "clientcommon/playback/KWKeyGroup.h"
#include "clientcommon/playback/KWPlaybackSubdeviceItem.h"
#include "common/KWMeters.h"

namespace kw {

// A picture this much older than the playback time is shown grayed.
constexpr int64_t KWPlaybackGrayAfterMS = 21600000;

class TKWPlaybackCameraItem : public TKWPlaybackSubdeviceItem {
public:
    // AOwner (may be nil: never backward) tells the playing mode; AKeyGroupsInCache is the group
    // budget of the cache.
    TKWPlaybackCameraItem(IKWPlaybackItemOwner* AOwner, const std::string& ADeviceClass, const TGUID& ADeviceID,
                          const TGUID& ASiteID, TKWPlaybackStreamReadEvent AOnRead, int32_t AKeyGroupsInCache);

    // Between the first group's first frame and the last group's last frame, both included.
    bool ContainsTime(TUTCTime ATime) override;
    void CheckCacheSize(TKWCheckCacheMode ACheckCacheMode) override;
    void Clear(bool ACreateAnEmpty) override;
    void ClearBackward() override;
    void ClearForward() override;
    void ClearWithoutActive() override;
    void PrintCache() override;
    TUTCTime GetClosestItem(TUTCTime ATargetTime, TKWNearestType ANearType, bool ASetAsActive) override;
    bool UpdateFromLocate(TUTCTime ATargetTime) override;
    void LoadFromLocate(const IKWDataPtr& AItem, TUTCTime ATargetTime, bool ACheckFutureTime) override;
    void LoadFromStepBackward(const IKWDataPtr& AItem) override;
    void LoadFromStepForward(const IKWDataPtr& AItem) override { LoadForward(AItem, true); }
    void LoadFromPlayForward(const IKWDataPtr& AItem) override { LoadForward(AItem, false); }
    void LoadFromPlayBackward(const IKWDataPtr& AItem) override;
    void Show(TUTCTime ATargetTime, TKWUpDateType ASource, bool AOnScreen) override;
    // Delivers "no data" when the active group stands for an empty position; else nothing.
    void Hide(TUTCTime ATargetTime) override;
    TUTCTime NextTime() override;
    TUTCTime PrevTime() override;
    TUTCTime ActiveTime() override;
    TUTCTime LastTime() override;
    bool IsTimeMultipleOccourInCurrentKeyGroup(TUTCTime ATime) override;
    IKWDataPtr GetCachedItems(TKWUpDateType AUpDateType) override;

    // The camera's place among its server's camera items.
    void SetIndex(int32_t AIndex) { FIndex = AIndex; }
    int32_t Index() const { return FIndex; }
    // The frame before the active one, in the active group or the nearest earlier one with frames.
    TKWPlaybackFrame* PrevFrame() const;

    int32_t KeyGroupCount() const { return static_cast<int32_t>(FKeyGroups.size()); }
    TKWKeyGroup* KeyGroup(int32_t AIndex) const;
    int32_t ActiveKeyGroup() const { return FActiveKeyGroup; }
    TKWKeyGroup* ActiveGroup() const { return KeyGroup(FActiveKeyGroup); }
    const IKWVideoFramePtr& DecodersReference() const { return FDecodersReference; }

private:
    using TKeyGroupPtr = std::unique_ptr<TKWKeyGroup>;

    // The group whose key frame has exactly ATime (a valid time), -1 for none.
    int32_t FindGroupByKeyTime(TUTCTime ATime) const;
    // A group with AItem as key frame, also among its frames unless out of place.
    TKeyGroupPtr NewKeyGroup(const IKWDataPtr& AItem, const TKWPlaybackFrame& AProbe);
    void InsertGroup(int32_t AIndex, TKeyGroupPtr AGroup);
    void LoadForward(const IKWDataPtr& AItem, bool AStep);
    void StoreBackwardKeyFrame(const IKWDataPtr& AItem, const TKWPlaybackFrame& AProbe, bool ACheckIn);
    IKWVideoFramePtr PreDecompressFrame(TKWVideoFrameFlags AFlags);
    void SetStreamInfo(const IKWVideoFramePtr& APicture);

    int32_t FIndex = 0;
    IPtr<TKWAverageSpeedMeter> FFPSMeter;
    std::vector<TKeyGroupPtr> FKeyGroups;
    IKWPlaybackItemOwner* FOwner;
    int32_t FActiveKeyGroup = -1;
    TKWSpeedMeter FBandwidthMeter{10000};
    int32_t FKeyGroupsInCache;
    IKWVideoFramePtr FDecodersReference;
    TUTCTime FLastVisibleFrameTime = kMinUTCTime;
};

}  // namespace kw
