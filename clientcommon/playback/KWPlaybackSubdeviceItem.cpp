/*
 * Answers where a target falls in an ascending time list, and holds the state and delivery step
 * common to cached sub-device items. Derived items store and choose entries, then pass them to the
 * subscriber through Deliver.
 */
#include "clientcommon/playback/KWPlaybackSubdeviceItem.h"

#include <utility>

namespace kw {

TKWNearestTimes FindNearestTimes(const std::vector<TUTCTime>& AList, TUTCTime ATarget) {
    TKWNearestTimes result;
    if (AList.empty()) return result;
    const int32_t count = static_cast<int32_t>(AList.size());
    if (AList[0] >= ATarget) {
        result.NotAfterIndex = AList[0] == ATarget ? 0 : -1;
        result.NextIndex = 0;
    } else {
        // Stands when the loop finds no place, as for a target past the last entry. With 10, 20,
        // 30 a target of 25 gives indexes 1 and 2, while 40 gives 2 and -1.
        result.NotAfterIndex = count - 1;
        for (int32_t i = 0; i < count; ++i) {
            if (AList[i] == ATarget) {
                result.NotAfterIndex = result.NextIndex = i;
                break;
            }
            if (i + 1 < count && AList[i] < ATarget && ATarget < AList[i + 1]) {
                result.NotAfterIndex = i;
                result.NextIndex = i + 1;
                break;
            }
        }
    }
    if (result.NotAfterIndex >= 0) result.NotAfterTime = AList[result.NotAfterIndex];
    if (result.NextIndex >= 0) result.NextTime = AList[result.NextIndex];
    return result;
}

TKWPlaybackSubdeviceItem::TKWPlaybackSubdeviceItem(std::string ACategory, std::string ADeviceClass,
                                                   const TGUID& ASubDeviceID, const TGUID& ASiteID,
                                                   TKWPlaybackStreamReadEvent AOnRead, bool AVisible)
    : FSiteID(ASiteID),
      FOnRead(std::move(AOnRead)),
      FVisible(AVisible),
      FCategory(std::move(ACategory)),
      FDeviceClass(std::move(ADeviceClass)),
      FSubDeviceID(ASubDeviceID),
      FPrevVisibleState(AVisible) {}

void TKWPlaybackSubdeviceItem::SetVisible(bool AValue) {
    // Holds the state before this call, not before the last change: hiding an already hidden item
    // makes both flags false.
    FPrevVisibleState = FVisible;
    FVisible = AValue;
}

void TKWPlaybackSubdeviceItem::Deliver(const TKWPlaybackEvent& AEvent) {
    // Without a subscriber the event is dropped.
    if (FOnRead) FOnRead(FSubDeviceID, FSiteID, AEvent);
}

}  // namespace kw
