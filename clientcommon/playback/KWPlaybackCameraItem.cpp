/*
 * Caches a camera's recorded frames in key groups, each holding a key frame, where known, and the
 * frames that depend on it, and turns the active frame into picture events. The Load methods probe
 * an item for its times and kind, then add it to the group with the matching key time or open a
 * new one. FActiveKeyGroup is the position shared by queries, trimming and Show, so whatever
 * inserts or erases groups before it must move it too. In backward play Show also asks for a
 * picture of the earlier group to be decoded ahead.
 */
#include "clientcommon/playback/KWPlaybackCameraItem.h"

#include "common/KWDebugOutput.h"
#include "common/KWGUIDs.h"

namespace kw {

namespace {

const char* const cKeyFrameNotFound = "Key frame not found. Empty group created. FrameTime = %s KeyTime = %s";

// A key frame item without picture data fails this, so the locate and backward paths do not open a
// key group for it.
bool IsKeyFrameWithData(const TKWPlaybackFrame& AFrame) { return AFrame.IsKeyFrame() && !AFrame.IsEmptyPosition(); }

// A difference frame sent only so that others decode (with B-frames a picture shown after them):
// no position of its own.
bool IsDecodeOnly(const TKWPlaybackFrame& AFrame) {
    return AFrame.OutOfPlace() && !AFrame.IsKeyFrame() && !AFrame.IsEmptyPosition();
}

void LogKeyFrameNotFound(const TKWPlaybackFrame& AFrame) {
    DebugPrintFmt(cKeyFrameNotFound, {PlaybackTimeToString(AFrame.TimeStamp()), PlaybackTimeToString(AFrame.KeyFrameTime())});
}

}  // namespace

// AOwner may be nil, in which case Show takes its forward path. AKeyGroupsInCache is the group
// count from which CheckCacheSize starts trimming the front.
TKWPlaybackCameraItem::TKWPlaybackCameraItem(IKWPlaybackItemOwner* AOwner, const std::string& ADeviceClass,
                                             const TGUID& ADeviceID, const TGUID& ASiteID,
                                             TKWPlaybackStreamReadEvent AOnRead, int32_t AKeyGroupsInCache)
    : TKWPlaybackSubdeviceItem("Camera", ADeviceClass, ADeviceID, ASiteID, std::move(AOnRead), false),
      FFPSMeter(Create<TKWAverageSpeedMeter>(3000u)),
      FOwner(AOwner),
      FKeyGroupsInCache(AKeyGroupsInCache) {}

// Any index is accepted: -1, the value for no active group, and indexes past the end give nil.
TKWKeyGroup* TKWPlaybackCameraItem::KeyGroup(int32_t AIndex) const {
    return AIndex >= 0 && AIndex < KeyGroupCount() ? FKeyGroups[static_cast<size_t>(AIndex)].get() : nullptr;
}

int32_t TKWPlaybackCameraItem::FindGroupByKeyTime(TUTCTime ATime) const {
    // Refused up front, so that a frame without a valid key time cannot match a group that has
    // none either.
    if (!IsUTCTimeValid(ATime)) return -1;
    for (int32_t i = 0; i < KeyGroupCount(); ++i)
        if (FKeyGroups[static_cast<size_t>(i)]->GetKeyFrameTime() == ATime) return i;
    return -1;
}

TKWPlaybackCameraItem::TKeyGroupPtr TKWPlaybackCameraItem::NewKeyGroup(const IKWDataPtr& AItem,
                                                                        const TKWPlaybackFrame& AProbe) {
    auto group = std::make_unique<TKWKeyGroup>(this, AItem);
    // An out-of-place key frame serves the group as its key but gets no entry among the frames, so
    // it is not a position to step to.
    if (!AProbe.OutOfPlace()) group->AddKeyFrameToFrames();
    return group;
}

// Does not touch FActiveKeyGroup. Callers that insert at or before the active group must raise it
// by one afterwards.
void TKWPlaybackCameraItem::InsertGroup(int32_t AIndex, TKeyGroupPtr AGroup) {
    FKeyGroups.insert(FKeyGroups.begin() + AIndex, std::move(AGroup));
}

// ---- time questions

TKWPlaybackFrame* TKWPlaybackCameraItem::PrevFrame() const {
    const TKWKeyGroup* active = ActiveGroup();
    if (!active) return nullptr;
    if (TKWPlaybackFrame* prev = active->GetPrevFrame()) return prev;
    // The active frame is the first of its group, so the nearest earlier group that has a frame
    // supplies it; groups without frames are passed over.
    for (int32_t i = FActiveKeyGroup - 1; i >= 0; --i)
        if (TKWPlaybackFrame* last = FKeyGroups[static_cast<size_t>(i)]->GetLastFrame()) return last;
    return nullptr;
}

TUTCTime TKWPlaybackCameraItem::NextTime() {
    const TKWKeyGroup* active = ActiveGroup();
    if (!active) return kMaxUTCTime;
    const TUTCTime next = active->GetNextFrameTime();
    if (IsUTCTimeValid(next)) return next;
    // Nothing follows in the active group, so the first frame of the nearest later group that has
    // one counts. kMaxUTCTime means that nothing later is cached.
    for (int32_t i = FActiveKeyGroup + 1; i < KeyGroupCount(); ++i)
        if (const TKWPlaybackFrame* first = FKeyGroups[static_cast<size_t>(i)]->GetFirstFrame()) return first->TimeStamp();
    return kMaxUTCTime;
}

TUTCTime TKWPlaybackCameraItem::PrevTime() {
    const TKWKeyGroup* active = ActiveGroup();
    if (!active) return kMinUTCTime;
    const TUTCTime prev = active->GetPrevFrameTime();
    if (IsUTCTimeValid(prev)) return prev;
    for (int32_t i = FActiveKeyGroup - 1; i >= 0; --i)
        if (const TKWPlaybackFrame* last = FKeyGroups[static_cast<size_t>(i)]->GetLastFrame()) return last->TimeStamp();
    return kMinUTCTime;
}

TUTCTime TKWPlaybackCameraItem::ActiveTime() {
    const TKWKeyGroup* active = ActiveGroup();
    return active ? active->GetActiveFrameTime() : kMinUTCTime;
}

TUTCTime TKWPlaybackCameraItem::LastTime() {
    if (FKeyGroups.empty()) return kMinUTCTime;
    const TKWPlaybackFrame* last = FKeyGroups.back()->GetLastFrame();
    return last ? last->TimeStamp() : kMinUTCTime;
}

// Tests only the span from the first group's first frame to the last group's last one, so a time
// in a gap between cached frames counts as contained. A first or last group without frames gives
// false.
bool TKWPlaybackCameraItem::ContainsTime(TUTCTime ATime) {
    if (FKeyGroups.empty()) return false;
    const TKWPlaybackFrame* first = FKeyGroups.front()->GetFirstFrame();
    const TKWPlaybackFrame* last = FKeyGroups.back()->GetLastFrame();
    return first && last && first->TimeStamp() <= ATime && ATime <= last->TimeStamp();
}

bool TKWPlaybackCameraItem::IsTimeMultipleOccourInCurrentKeyGroup(TUTCTime ATime) {
    const TKWKeyGroup* active = ActiveGroup();
    return active && active->GetTimeOccurence(ATime) > 1;
}

TUTCTime TKWPlaybackCameraItem::GetClosestItem(TUTCTime ATargetTime, TKWNearestType ANearType, bool ASetAsActive) {
    if (FKeyGroups.empty()) return kMinUTCTime;
    struct TPlace {
        int32_t Group, Frame;
    };
    // The two lists run in parallel: the index found in times leads through places back to the
    // group and the frame. With groups {0, 40} and {80, 120} and a target of 100, ntSmallest finds
    // index 2, which is group 1, frame 0.
    std::vector<TUTCTime> times;
    std::vector<TPlace> places;
    for (int32_t g = 0; g < KeyGroupCount(); ++g) {
        const TKWKeyGroup& group = *FKeyGroups[static_cast<size_t>(g)];
        for (int32_t f = 0; f < group.FrameCount(); ++f) {
            times.push_back(group.GetFrame(f)->TimeStamp());
            places.push_back({g, f});
        }
    }
    const TKWNearestTimes nearest = FindNearestTimes(times, ATargetTime);
    const int32_t index = ANearType == ntSmallest ? nearest.NotAfterIndex : nearest.NextIndex;
    // Without a match the active position stays where it was.
    if (ASetAsActive && index != -1) {
        FActiveKeyGroup = places[static_cast<size_t>(index)].Group;
        FKeyGroups[static_cast<size_t>(FActiveKeyGroup)]->SetFrame(places[static_cast<size_t>(index)].Frame);
    }
    return ANearType == ntSmallest ? nearest.NotAfterTime : nearest.NextTime;
}

bool TKWPlaybackCameraItem::UpdateFromLocate(TUTCTime ATargetTime) {
    int32_t selected = -1;
    // A lone group is tried whatever the target is, as there is no following key time to bound it.
    if (KeyGroupCount() == 1) {
        selected = 0;
    } else {
        // The target must lie between two neighbouring key times, both ends included, and the
        // first match wins. With keys at 0, 1000 and 2000, target 1500 selects group 1, 1000
        // selects group 0 and 2500 selects none.
        for (int32_t i = 0; i + 1 < KeyGroupCount(); ++i) {
            const TUTCTime key = FKeyGroups[static_cast<size_t>(i)]->GetKeyFrameTime();
            const TUTCTime nextKey = FKeyGroups[static_cast<size_t>(i) + 1]->GetKeyFrameTime();
            if (IsUTCTimeValid(key) && IsUTCTimeValid(nextKey) && key <= ATargetTime && ATargetTime <= nextKey) {
                selected = i;
                break;
            }
        }
    }
    // FActiveKeyGroup changes only once the group has found a frame for the target, so a failed
    // locate keeps the old active group.
    if (selected < 0 || !FKeyGroups[static_cast<size_t>(selected)]->LocateBackward(ATargetTime)) return false;
    FActiveKeyGroup = selected;
    return true;
}

IKWDataPtr TKWPlaybackCameraItem::GetCachedItems(TKWUpDateType) {
    IKWDataPtr result = CreateKWData();
    if (!FEnabled) return result;
    for (const TKeyGroupPtr& group : FKeyGroups) {
        // Empty positions are left out because they hold no picture; listing them would claim data
        // that is not there.
        for (int32_t f = 0; f < group->FrameCount(); ++f)
            if (!group->GetFrame(f)->IsEmptyPosition()) result->AddUTCTime(group->GetFrame(f)->TimeStamp());
        // Held as well: a server need not send them again.
        for (const TKWPlaybackFramePtr& f : group->DecodeOnlyFrames()) result->AddUTCTime(f->TimeStamp());
    }
    return result;
}

// ---- storing recorded items

void TKWPlaybackCameraItem::LoadFromLocate(const IKWDataPtr& AItem, TUTCTime ATargetTime, bool ACheckFutureTime) {
    if (!AItem) return;
    const TKWPlaybackFrame probe(AItem, nullptr, false);
    // Handled before the future-time test, since a frame needed only for decoding may be later
    // than the target and must not be dropped for that. It becomes neither a position nor the
    // active frame.
    if (IsDecodeOnly(probe)) {
        if (TKWKeyGroup* active = ActiveGroup()) active->AddDecodeOnly(AItem);
        return;
    }
    if (ACheckFutureTime && probe.TimeStamp() > ATargetTime) return;
    // Every frame built from a locate answer is shown even when its time was shown last.
    AItem->WriteBoolean("ForceDisplay", true);
    // An answer without a valid time becomes an active group marked as having no data. Hide acts
    // on that mark alone.
    if (!IsUTCTimeValid(probe.TimeStamp())) {
        auto group = std::make_unique<TKWKeyGroup>(this, nullptr);
        group->SetGroupForNoData(true);
        FKeyGroups.push_back(std::move(group));
        FActiveKeyGroup = KeyGroupCount() - 1;
    } else if (!IsKeyFrameWithData(probe)) {
        // A dependent frame or an empty position joins the active group and becomes its active
        // frame. Without an active group it is dropped.
        if (TKWKeyGroup* active = ActiveGroup()) {
            active->Add(AItem, false);
            active->StepToLast();
        }
    } else {
        // Key frames must therefore come before their dependent frames in a locate answer: the
        // group made active here is the one that takes them.
        TKeyGroupPtr group = NewKeyGroup(AItem, probe);
        group->StepToLast();
        FKeyGroups.push_back(std::move(group));
        FActiveKeyGroup = KeyGroupCount() - 1;
    }
}

// Groups are only appended here, so FActiveKeyGroup stays right without a change. AStep decides
// only whether a missing key frame is logged.
void TKWPlaybackCameraItem::LoadForward(const IKWDataPtr& AItem, bool AStep) {
    if (!AItem) return;
    const TKWPlaybackFrame probe(AItem, nullptr, false);
    if (!IsUTCTimeValid(probe.TimeStamp()) || probe.IsEmptyPosition()) return;
    if (probe.IsKeyFrame()) {
        // A key frame sent again replaces the one held, so that no second group with the same key
        // time arises and lookups by key time stay unambiguous.
        const int32_t existing = FindGroupByKeyTime(probe.TimeStamp());
        if (existing < 0)
            FKeyGroups.push_back(NewKeyGroup(AItem, probe));
        else
            FKeyGroups[static_cast<size_t>(existing)]->ReplaceKeyFrame(AItem);
        return;
    }
    const int32_t owner = FindGroupByKeyTime(probe.KeyFrameTime());
    if (owner >= 0 && IsDecodeOnly(probe)) {
        FKeyGroups[static_cast<size_t>(owner)]->AddDecodeOnly(AItem);
        return;
    }
    if (owner >= 0) {
        FKeyGroups[static_cast<size_t>(owner)]->Add(AItem, true);
        return;
    }
    // No cached group has this frame's key time, so the frame is kept in a group without a key
    // frame instead of being lost.
    auto group = std::make_unique<TKWKeyGroup>(this, nullptr);
    group->Add(AItem, true);
    FKeyGroups.push_back(std::move(group));
    if (AStep) LogKeyFrameNotFound(probe);
}

// Stores a key frame for both backward paths. A group already holding that key time only has its
// key frame replaced; otherwise a new group goes to the front of the cache, since backward reading
// arrives at earlier times.
void TKWPlaybackCameraItem::StoreBackwardKeyFrame(const IKWDataPtr& AItem, const TKWPlaybackFrame& AProbe,
                                                  bool ACheckIn) {
    int32_t index = FindGroupByKeyTime(AProbe.TimeStamp());
    if (index < 0) {
        InsertGroup(0, std::make_unique<TKWKeyGroup>(this, AItem));
        // The active group has moved up one place. With none active, -1 becomes 0 and the new
        // group is the active one.
        ++FActiveKeyGroup;
        index = 0;
    } else {
        FKeyGroups[static_cast<size_t>(index)]->ReplaceKeyFrame(AItem);
    }
    TKWKeyGroup& group = *FKeyGroups[static_cast<size_t>(index)];
    // The group was created without listing its key frame as a position, so that is done here. The
    // FindFrame test keeps a repeated key frame from being listed twice.
    if (!AProbe.OutOfPlace() && !group.FindFrame(AProbe.TimeStamp())) group.InsertFirst(AItem, ACheckIn);
}

void TKWPlaybackCameraItem::LoadFromStepBackward(const IKWDataPtr& AItem) {
    if (!AItem) return;
    const TKWPlaybackFrame probe(AItem, nullptr, false);
    if (!IsUTCTimeValid(probe.TimeStamp())) {
        // The empty group goes directly before the active one: with group 2 active it is inserted
        // at 2 and the active group becomes 3. The max turns the -1 of no active group into a
        // usable place.
        InsertGroup(std::max(FActiveKeyGroup, 0), std::make_unique<TKWKeyGroup>(this, nullptr));
        ++FActiveKeyGroup;
    } else if (IsKeyFrameWithData(probe)) {
        StoreBackwardKeyFrame(AItem, probe, false);
    } else if (!probe.IsEmptyPosition()) {
        const int32_t owner = FindGroupByKeyTime(probe.KeyFrameTime());
        if (owner >= 0 && IsDecodeOnly(probe)) {
            FKeyGroups[static_cast<size_t>(owner)]->AddDecodeOnly(AItem);
        } else if (owner >= 0) {
            FKeyGroups[static_cast<size_t>(owner)]->InsertFirst(AItem, true);
        } else {
            // As in LoadForward, a frame whose key frame is not cached gets a group without one,
            // but here at the front, so the active index has to follow.
            auto group = std::make_unique<TKWKeyGroup>(this, nullptr);
            group->Add(AItem, true);
            InsertGroup(0, std::move(group));
            ++FActiveKeyGroup;
            LogKeyFrameNotFound(probe);
        }
    }
}

// Unlike stepping back, this opens no group for a frame whose key frame is not cached: such a
// frame is dropped. The key frame must therefore arrive before the frames that depend on it.
void TKWPlaybackCameraItem::LoadFromPlayBackward(const IKWDataPtr& AItem) {
    if (!AItem) return;
    const TKWPlaybackFrame probe(AItem, nullptr, false);
    if (!IsUTCTimeValid(probe.TimeStamp())) {
        DebugPrintFmt("FrameTime not valid = %s", {PlaybackTimeToString(probe.TimeStamp())});
    } else if (IsKeyFrameWithData(probe)) {
        StoreBackwardKeyFrame(AItem, probe, true);
    } else {
        const int32_t owner = FindGroupByKeyTime(probe.KeyFrameTime());
        if (owner >= 0) FKeyGroups[static_cast<size_t>(owner)]->Add(AItem, true);
    }
}

// ---- trimming

void TKWPlaybackCameraItem::CheckCacheSize(TKWCheckCacheMode ACheckCacheMode) {
    if (!ActiveGroup()) return;
    try {
        if (ACheckCacheMode == ccmCheckBegin) {
            // Removes at most one group a call, and only while two or more lie before the active
            // one, so PrevFrame and PreDecompressFrame keep an earlier group to work with. With a
            // limit of 4, four groups and group 2 active become three with group 1 active; with
            // group 1 active nothing goes.
            if (KeyGroupCount() >= FKeyGroupsInCache && FActiveKeyGroup > 1) {
                FKeyGroups.erase(FKeyGroups.begin());
                --FActiveKeyGroup;
            }
        } else if (ACheckCacheMode == ccmCheckEnd) {
            FKeyGroups.erase(FKeyGroups.begin() + FActiveKeyGroup + 1, FKeyGroups.end());
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TKWPlaybackCameraItem::Clear(bool ACreateAnEmpty) {
    // Afterwards the index is valid again in both cases: 0 for the one empty group, or -1 for no
    // groups at all.
    FKeyGroups.clear();
    if (ACreateAnEmpty) {
        FKeyGroups.push_back(std::make_unique<TKWKeyGroup>(this, nullptr));
        FActiveKeyGroup = 0;
    } else {
        FActiveKeyGroup = -1;
    }
}

void TKWPlaybackCameraItem::ClearWithoutActive() {
    // The next forward picture must not be given one from before the clearing as its reference.
    FDecodersReference = nullptr;
    if (!ActiveGroup()) {
        FKeyGroups.clear();
        FActiveKeyGroup = -1;
        return;
    }
    // Taken out of the list first, because clearing the list would destroy it with the others.
    TKeyGroupPtr active = std::move(FKeyGroups[static_cast<size_t>(FActiveKeyGroup)]);
    active->ClearWithoutActive();
    FKeyGroups.clear();
    FKeyGroups.push_back(std::move(active));
    FActiveKeyGroup = 0;
}

void TKWPlaybackCameraItem::ClearForward() {
    TKWKeyGroup* active = ActiveGroup();
    if (!active) return;
    active->ClearForward();
    FKeyGroups.erase(FKeyGroups.begin() + FActiveKeyGroup + 1, FKeyGroups.end());
    // With five groups and group 3 active, group 4 is already gone; groups 0 and 1 go here, which
    // leaves the old groups 2 and 3 and makes the active index 1.
    if (FActiveKeyGroup >= 2) {
        // One earlier group stays.
        FKeyGroups.erase(FKeyGroups.begin(), FKeyGroups.begin() + FActiveKeyGroup - 1);
        FActiveKeyGroup = 1;
    }
}

void TKWPlaybackCameraItem::ClearBackward() {
    TKWKeyGroup* active = ActiveGroup();
    if (!active) return;
    active->ClearBackward();
    // With five groups and group 2 active, groups 0 and 1 go and the active one becomes 0. Of the
    // two after it the line below keeps one, so two groups remain.
    FKeyGroups.erase(FKeyGroups.begin(), FKeyGroups.begin() + FActiveKeyGroup);
    FActiveKeyGroup = 0;
    // Of the later groups only the first stays.
    if (KeyGroupCount() > 2) FKeyGroups.erase(FKeyGroups.begin() + 2, FKeyGroups.end());
}

// ---- delivery

void TKWPlaybackCameraItem::Show(TUTCTime ATargetTime, TKWUpDateType ASource, bool AOnScreen) {
    SetVisible(true);
    // Returns before the last shown time is touched, so a frame passed over while off screen still
    // counts as not shown.
    if (!FVisible || !AOnScreen) return;
    TKWKeyGroup* group = ActiveGroup();
    TKWPlaybackVideoFrame record;
    TKWPlaybackFrame* active = group ? group->GetActiveFrame() : nullptr;
    const IKWVideoFramePtr keyPicture = group && group->GetKeyFrame() ? group->GetKeyFrame()->VideoFrame() : nullptr;
    if (!active) {
        record.NoData = true;
    } else {
        // A key position is shown from the group's own key frame, so the record's KeyFrame and
        // VideoFrame come from the same object, also after ReplaceKeyFrame.
        if (active->IsKeyFrame() && group->GetKeyFrame()) active = group->GetKeyFrame();
        if (!FForceShowAllItem) {
            // A frame with the time shown last is not delivered again unless it carries
            // ForceDisplay, as frames from a locate do. The flag is cleared after one use, so the
            // repeat test applies again from then on.
            if (active->TimeStamp() == FLastVisibleFrameTime && !active->ForceDisplay()) return;
            active->SetForceDisplay(false);
        }
        FLastVisibleFrameTime = active->TimeStamp();
        if (active->IsEmptyPosition()) {
            // An empty position has no picture of its own, so one is looked for in another frame
            // of the group at the same time.
            if (TKWPlaybackFrame* found = group->FindFrame(active->TimeStamp(), false, true)) {
                record.KeyFrame = keyPicture;
                record.VideoFrame = found->VideoFrame();
            } else {
                record.NoData = true;
            }
        } else {
            record.KeyFrame = keyPicture;
            record.VideoFrame = active->VideoFrame();
        }
    }
    // When no earlier frame is cached, the loss-of-signal picture itself remains in the record.
    if (record.VideoFrame && record.VideoFrame->GetFrameType() == vftLossOfSignal) {
        // The last picture before the signal was lost stays on screen.
        if (const TKWPlaybackFrame* prev = PrevFrame()) record.VideoFrame = prev->VideoFrame();
        record.NoData = false;
        record.LossOfSignal = true;
    }
    record.ReferenceTime = ATargetTime;
    // A frame without a picture of its own falls back to the group's key picture.
    if (record.KeyFrame && !record.VideoFrame) {
        record.VideoFrame = record.KeyFrame;
        record.NoData = false;
    }
    const IKWVideoFramePtr picture = record.VideoFrame;
    // A record still without a picture ends here with no event; the no-data event comes from Hide.
    if (!picture) return;

    if (FOwner && FOwner->GetPlayingMode() == pmBackward) {
        TKWVideoFrameFlags flags{vffReversePlayback};
        // vffUseMMF goes together with a group size stored in the key picture, so it is set only
        // when there is one.
        if (FIndex > 7 && keyPicture) {
            flags = flags + TKWVideoFrameFlags{vffUseMMF};
            keyPicture->SetGOPSize(group->FrameCount());
        }
        picture->AddFlags(flags);
        record.PreDecompressFrame = PreDecompressFrame(flags);
    } else {
        // Must come before the assignment below: it passes on the reference from the previous
        // forward picture, and in the other order the picture would be its own reference.
        SetStreamInfo(picture);
        FDecodersReference = picture;
    }

    TKWPlaybackEvent event;
    event.Frame = record;
    event.FrameValid = true;
    event.Source = ASource;
    event.ShowImmediately = true;
    const TUTCTime imageTime = picture->GetImageTime();
    // As a distance, so that no pair of times can overflow.
    event.ShowGrayed = ATargetTime > imageTime && static_cast<uint64_t>(ATargetTime) - static_cast<uint64_t>(imageTime) >
                                                      static_cast<uint64_t>(KWPlaybackGrayAfterMS);
    // Forgetting the time lets the next Show of this same frame pass the repeat test, so the
    // graying can be updated.
    if (event.ShowGrayed) FLastVisibleFrameTime = kMinUTCTime;
    Deliver(event);
}

// While the current group plays from its last frame to its first, this walks the earlier group
// from its first to its last, so that its frames are prepared in decoding order.
IKWVideoFramePtr TKWPlaybackCameraItem::PreDecompressFrame(TKWVideoFrameFlags AFlags) {
    if (FActiveKeyGroup <= 0 || !ActiveGroup()) return nullptr;
    const TKWKeyGroup& prev = *FKeyGroups[static_cast<size_t>(FActiveKeyGroup) - 1];
    const TKWKeyGroup& current = *FKeyGroups[static_cast<size_t>(FActiveKeyGroup)];
    // The frame at the mirrored place of the earlier group: ceil ((1 - a / (n - 1)) * (m - 1)) in
    // whole numbers. A group of one frame has no place to mirror.
    const int64_t n = current.FrameCount(), a = current.ActiveFrame(), m = prev.FrameCount();
    // The test on n also keeps the division below from dividing by zero.
    if (n < 2 || a < 0 || a >= n || m < 1) return nullptr;
    // Adding n - 2 before dividing rounds up. With n = 4 and m = 3, active frames 3, 2, 1, 0 give
    // indexes 0, 1, 2, 2.
    const int64_t index = ((n - 1 - a) * (m - 1) + (n - 2)) / (n - 1);
    TKWPlaybackFrame* frame = prev.GetFrame(static_cast<int32_t>(index));
    if (!frame) return nullptr;
    if (frame->IsKeyFrame() && prev.GetKeyFrame()) frame = prev.GetKeyFrame();
    const IKWVideoFramePtr result = frame->VideoFrame();
    if (!result) return nullptr;
    // AFlags is a copy, so dropping vffUseMMF when the earlier group has no key picture does not
    // affect the picture Show delivers.
    if (AFlags.Contains(vffUseMMF)) {
        const IKWVideoFramePtr prevKey = prev.GetKeyFrame() ? prev.GetKeyFrame()->VideoFrame() : nullptr;
        if (prevKey)
            prevKey->SetGOPSize(prev.FrameCount());
        else
            AFlags = AFlags - TKWVideoFrameFlags{vffUseMMF};
    }
    result->AddFlags(AFlags + TKWVideoFrameFlags{vffPreDecompress});
    return result;
}

// Feeds both meters, so it must run once for each forward picture; a second call would count the
// picture twice.
void TKWPlaybackCameraItem::SetStreamInfo(const IKWVideoFramePtr& APicture) {
    FFPSMeter->Add(1);
    const int32_t speed = static_cast<int32_t>(FBandwidthMeter.Add(APicture->GetOriginalSize()));
    APicture->SetStreamInfo(speed, FDecodersReference, FFPSMeter->GetAverageSpeedInSec());
}

void TKWPlaybackCameraItem::Hide(TUTCTime ATargetTime) {
    const TKWKeyGroup* active = ActiveGroup();
    // Only a group marked as having no data is hidden; in all other cases the picture on screen
    // stays.
    if (!active || !active->GroupForNoData()) return;
    // Lasts until the next Show, which starts by making the item visible again.
    SetVisible(false);
    TKWPlaybackEvent event;
    event.FrameValid = true;
    event.Frame.NoData = true;
    event.Frame.ReferenceTime = ATargetTime;
    Deliver(event);
}

void TKWPlaybackCameraItem::PrintCache() {
    DebugPrint("**** Camera KeyGroups(" + GUIDToString(FSubDeviceID) + ")");
    for (int32_t g = 0; g < KeyGroupCount(); ++g) {
        const TKWKeyGroup& group = *FKeyGroups[static_cast<size_t>(g)];
        DebugPrint("**** KeyGroup(" + std::to_string(g) + (g == FActiveKeyGroup ? ")(Active)" : ")"));
        DebugPrint("****   KeyFrameTime = " + PlaybackTimeToString(group.GetKeyFrameTime()));
        for (int32_t f = 0; f < group.FrameCount(); ++f)
            DebugPrint("****   Frame[" + std::to_string(f) + "] = " + PlaybackTimeToString(group.GetFrame(f)->TimeStamp()) +
                       (f == group.ActiveFrame() ? "(Active)" : ""));
    }
}

}  // namespace kw
