#include "clientcommon/playback/KWPlaybackEventItem.h"

#include <algorithm>

#include "common/KWDebugOutput.h"

namespace kw {

TKWPlaybackEventItem::TKWPlaybackEventItem(const std::string& ADeviceClass, const TGUID& ADetectorID,
                                           const TGUID& ASiteID, TKWPlaybackStreamReadEvent AOnRead)
    : TKWPlaybackListItem("AlarmManager", ADeviceClass, ADetectorID, ASiteID, std::move(AOnRead), true) {}

bool TKWPlaybackEventItem::ContainsTime(TUTCTime ATime) {
    return std::find(FEntries.begin(), FEntries.end(), ATime) != FEntries.end();
}

bool TKWPlaybackEventItem::UpdateFromLocate(TUTCTime ATargetTime) {
    const auto found = std::find(FEntries.begin(), FEntries.end(), ATargetTime);
    if (found == FEntries.end()) return false;
    FActive = static_cast<int32_t>(found - FEntries.begin());
    return true;
}

bool TKWPlaybackEventItem::NewTime(const IKWDataPtr& AItem, TUTCTime& ATime) {
    if (!AItem) return false;
    try {
        ATime = AItem->ReadUTCTime("TimeStamp", 0);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
    // An item without a readable time is no event; kept, it would break the time order.
    return IsUTCTimeValid(ATime) && !ContainsTime(ATime);
}

void TKWPlaybackEventItem::LoadFromLocate(const IKWDataPtr& AItem, TUTCTime, bool) {
    TUTCTime time;
    if (!NewTime(AItem, time)) return;
    FEntries.push_back(time);
    FActive = 0;
}

void TKWPlaybackEventItem::StoreForward(const IKWDataPtr& AItem) {
    TUTCTime time;
    if (!NewTime(AItem, time)) return;
    RemoveLoneEmptyEntry();
    FEntries.push_back(time);
}

void TKWPlaybackEventItem::StoreBackward(const IKWDataPtr& AItem) {
    TUTCTime time;
    if (!NewTime(AItem, time)) return;
    const bool removed = RemoveLoneEmptyEntry();
    const auto later = std::find_if(FEntries.begin(), FEntries.end(), [time](TUTCTime t) { return t > time; });
    const int32_t index = static_cast<int32_t>(later - FEntries.begin());
    FEntries.insert(later, time);
    if (!removed && FActive >= index) ++FActive;
}

void TKWPlaybackEventItem::Show(TUTCTime, TKWUpDateType ASource, bool AOnScreen) {
    if (!TakeDelivery(AOnScreen, FLastVisibleEvent)) return;
    TKWPlaybackEvent event;
    event.EventValid = true;
    event.Event.Time = FLastVisibleEvent;
    event.Source = ASource;
    Deliver(event);
}

void TKWPlaybackEventItem::PrintCache() {
    DebugPrint("");
    DebugPrint("EventItem Cache");
    DebugPrintFmt("Items in Cahce = %d", {Count()});
    for (int32_t i = 0; i < Count(); ++i)
        DebugPrintFmt(i == FActive ? "Item[%d] = %s (Active)" : "Item[%d] = %s", {i, PlaybackTimeToString(FEntries[i])});
}

}  // namespace kw
