/*
 * Keeps one key group's frames in a list ordered by time, next to a key frame held on its own, a
 * list of frames used only for decoding, and the index of the active frame. A new frame either
 * takes the slot of one with the same time or goes where its time puts it. The active frame is
 * just an index into the list, so code that inserts or erases must consider what the index then
 * points at.
 */
#include "clientcommon/playback/KWKeyGroup.h"

#include <algorithm>

#include "clientcommon/playback/KWPlaybackCameraItem.h"

namespace kw {

namespace {

// Frames count as the same only when both exist with the same time and pictures of the same
// full size.
bool FramesDiffer(const TKWPlaybackFrame* A, const TKWPlaybackFrame* B) {
    // A missing frame counts as different, which lets ReplaceKeyFrame fill a group that has no key
    // frame yet.
    if (!A || !B || A->TimeStamp() != B->TimeStamp()) return true;
    const IKWVideoFramePtr& a = A->VideoFrame();
    const IKWVideoFramePtr& b = B->VideoFrame();
    if (!a || !b) return true;
    return a->GetOriginalWidth() != b->GetOriginalWidth() || a->GetOriginalHeight() != b->GetOriginalHeight();
}

}  // namespace

TGUID TKWKeyGroup::CameraID() const { return FCameraSubDevice ? FCameraSubDevice->SubDeviceID() : TGUID{}; }

TKWKeyGroup::TKWKeyGroup(TKWPlaybackCameraItem* ACameraSubDevice, const IKWDataPtr& AKeyFrame)
    : FCameraSubDevice(ACameraSubDevice) {
    // The key frame goes into FKeyFrame only; the list stays empty until AddKeyFrameToFrames or
    // another add. CameraID can be called here because the initializer list has already set
    // FCameraSubDevice.
    if (AKeyFrame) FKeyFrame = std::make_shared<TKWPlaybackFrame>(AKeyFrame, nullptr, true, CameraID());
}

TKWPlaybackFrame* TKWKeyGroup::GetFrame(int32_t AIndex) const {
    // Callers rely on the range check: GetLastFrame asks for -1 on an empty list, and FActiveFrame
    // can be -1, or 0 with no frames.
    return AIndex >= 0 && AIndex < FrameCount() ? FFrames[static_cast<size_t>(AIndex)].get() : nullptr;
}

TUTCTime TKWKeyGroup::GetKeyFrameTime() const { return FKeyFrame ? FKeyFrame->TimeStamp() : kMinUTCTime; }

// The active frame is checked first because an index of -1 would otherwise lead to GetFrame(0) and
// pass off the first frame as the next one.
TKWPlaybackFrame* TKWKeyGroup::GetNextFrame() const { return GetActiveFrame() ? GetFrame(FActiveFrame + 1) : nullptr; }

TKWPlaybackFrame* TKWKeyGroup::GetPrevFrame() const { return GetActiveFrame() ? GetFrame(FActiveFrame - 1) : nullptr; }

TUTCTime TKWKeyGroup::GetNextFrameTime() const {
    const TKWPlaybackFrame* next = GetNextFrame();
    return next ? next->TimeStamp() : kMaxUTCTime;
}

TUTCTime TKWKeyGroup::GetPrevFrameTime() const {
    const TKWPlaybackFrame* prev = GetPrevFrame();
    return prev ? prev->TimeStamp() : kMinUTCTime;
}

TUTCTime TKWKeyGroup::GetActiveFrameTime() const {
    const TKWPlaybackFrame* active = GetActiveFrame();
    return active ? active->TimeStamp() : kMinUTCTime;
}

int32_t TKWKeyGroup::GetTimeOccurence(TUTCTime ATime) const {
    return static_cast<int32_t>(std::count_if(FFrames.begin(), FFrames.end(),
                                              [ATime](const TKWPlaybackFramePtr& f) { return f->TimeStamp() == ATime; }));
}

void TKWKeyGroup::Add(const IKWDataPtr& AItem, bool ACheckIn) {
    Add(std::make_shared<TKWPlaybackFrame>(AItem, FKeyFrame ? this : nullptr, true, CameraID()), ACheckIn);
}

void TKWKeyGroup::Add(TKWPlaybackFramePtr AFrame, bool ACheckIn) {
    if (!AFrame) return;
    if (ACheckIn && ReplaceFrame(AFrame)) return;
    InsertInTimeOrder(std::move(AFrame));
}

void TKWKeyGroup::InsertFirst(const IKWDataPtr& AItem, bool ACheckIn) {
    InsertFirst(std::make_shared<TKWPlaybackFrame>(AItem, this, true, CameraID()), ACheckIn);
}

void TKWKeyGroup::InsertFirst(TKWPlaybackFramePtr AFrame, bool ACheckIn) {
    if (!AFrame) return;
    if (ACheckIn && ReplaceFrame(AFrame)) return;
    // The index is left alone here. If StepToFirst set it to 0 on an empty list, this frame
    // becomes the active one; moving on to 1 would point past the end.
    if (FFrames.empty()) {
        FFrames.push_back(std::move(AFrame));
        return;
    }
    InsertInTimeOrder(std::move(AFrame));
    // Backward loading brings frames before the active one, so the index moves on whatever the
    // new frame's place.
    if (GetActiveFrame()) ++FActiveFrame;
}

bool TKWKeyGroup::ReplaceFrame(const TKWPlaybackFramePtr& AFrame) {
    int32_t index;
    // Empty positions match too, so a real frame can fill one. A match on the key frame's time
    // gives KeyFrameIndex, which is no list position and must not reach the erase below.
    if (!FindFrame(AFrame->TimeStamp(), true, true, index) || index == KeyFrameIndex) return false;
    FFrames.erase(FFrames.begin() + index);
    // The list keeps its length and the new frame the old position, so FActiveFrame needs no
    // change. Replacing index 2 of 3 leaves two frames after the erase, and the insert goes to the
    // end.
    FFrames.insert(FFrames.begin() + std::min(index, FrameCount()), AFrame);
    return true;
}

void TKWKeyGroup::InsertInTimeOrder(TKWPlaybackFramePtr AFrame) {
    const TUTCTime time = AFrame->TimeStamp();
    // The comparison is strict, so a frame of equal time goes behind those already there: adding
    // 10 to 10, 12 puts it at index 1. With no later frame it is appended.
    const auto later = std::find_if(FFrames.begin(), FFrames.end(),
                                    [time](const TKWPlaybackFramePtr& f) { return f->TimeStamp() > time; });
    FFrames.insert(later, std::move(AFrame));
}

void TKWKeyGroup::ReplaceKeyFrame(const IKWDataPtr& AKeyFrame) {
    if (!AKeyFrame) return;
    auto replacement = std::make_shared<TKWPlaybackFrame>(AKeyFrame, nullptr, true, CameraID());
    // An equal key frame keeps the old object, so pointers from GetKeyFrame and frames decoded on
    // it are not disturbed.
    if (!FramesDiffer(replacement.get(), FKeyFrame.get())) return;
    FKeyFrame = replacement;
    // When the key frame is listed, its slot gets the same new object as FKeyFrame; otherwise only
    // FKeyFrame changes.
    const auto key = std::find_if(FFrames.begin(), FFrames.end(), [](const TKWPlaybackFramePtr& f) { return f->IsKeyFrame(); });
    if (key != FFrames.end()) *key = std::move(replacement);
}

void TKWKeyGroup::AddDecodeOnly(const IKWDataPtr& AItem) {
    // A temporary frame without its picture is enough to read the time, so a duplicate is dropped
    // before its picture is loaded.
    const TUTCTime time = TKWPlaybackFrame(AItem, nullptr, false).TimeStamp();
    if (std::ranges::any_of(FDecodeOnly, [&](const TKWPlaybackFramePtr& f) { return f->TimeStamp() == time; })) return;
    FDecodeOnly.push_back(std::make_shared<TKWPlaybackFrame>(AItem, FKeyFrame ? this : nullptr, true, CameraID()));
}

TKWPlaybackFrame* TKWKeyGroup::FindReference(TUTCTime ATime) const {
    // Empty positions in the list are passed over, so one of the same time does not hide a frame
    // kept for decoding only.
    if (TKWPlaybackFrame* frame = FindFrame(ATime, false, true)) return frame;
    for (const TKWPlaybackFramePtr& f : FDecodeOnly)
        if (f->TimeStamp() == ATime) return f.get();
    return nullptr;
}

bool TKWKeyGroup::FindFrame(TUTCTime ATime) const { return FindFrame(ATime, true, false) != nullptr; }

TKWPlaybackFrame* TKWKeyGroup::FindFrame(TUTCTime ATime, bool ACanNoData, bool ACheckKeyFrame) const {
    int32_t index;
    return FindFrame(ATime, ACanNoData, ACheckKeyFrame, index);
}

TKWPlaybackFrame* TKWKeyGroup::FindFrame(TUTCTime ATime, bool ACanNoData, bool ACheckKeyFrame, int32_t& AIndex) const {
    // The key frame is tested first because the same object may also be listed; the index tells
    // the caller which of the two was matched.
    if (ACheckKeyFrame && FKeyFrame && FKeyFrame->TimeStamp() == ATime) {
        AIndex = KeyFrameIndex;
        return FKeyFrame.get();
    }
    AIndex = -1;
    for (int32_t i = 0; i < FrameCount(); ++i) {
        TKWPlaybackFrame* frame = FFrames[static_cast<size_t>(i)].get();
        if (frame->TimeStamp() == ATime && (ACanNoData || !frame->NoData())) {
            AIndex = i;
            return frame;
        }
    }
    return nullptr;
}

bool TKWKeyGroup::LocateBackward(TUTCTime ATime) {
    if (FFrames.empty()) return false;
    if (FrameCount() == 1) {
        if (FFrames[0]->TimeStamp() > ATime) return false;
        FActiveFrame = 0;
        return true;
    }
    // Both ends of a pair count, and the first pair wins. With 10, 20, 30 a time of 20 gives index
    // 0 and 25 gives 1; 30 gives 1 as well, so the last frame is not chosen here.
    for (int32_t i = 0; i + 1 < FrameCount(); ++i) {
        if (FFrames[static_cast<size_t>(i)]->TimeStamp() <= ATime && ATime <= FFrames[static_cast<size_t>(i) + 1]->TimeStamp()) {
            FActiveFrame = i;
            return true;
        }
    }
    return false;
}

void TKWKeyGroup::ClearForward() {
    FFrames.erase(FFrames.begin() + (GetActiveFrame() ? FActiveFrame + 1 : 0), FFrames.end());
    // After everything was erased, an index of 0 or more would make the next frame added there
    // active by accident.
    if (!GetActiveFrame() && FActiveFrame >= 0) FActiveFrame = -1;
}

void TKWKeyGroup::ClearBackward() {
    // With index 2 the first two frames go and the active one lands at 0. Without an active frame
    // nothing is erased, but the index still becomes 0. The key frame and decode-only frames stay
    // held.
    if (GetActiveFrame()) FFrames.erase(FFrames.begin(), FFrames.begin() + FActiveFrame);
    FActiveFrame = 0;
}

void TKWKeyGroup::ClearWithoutActive() {
    // This copy of the shared pointer keeps the active frame alive while the list and FKeyFrame
    // let go of it.
    TKWPlaybackFramePtr active = GetActiveFrame() ? FFrames[static_cast<size_t>(FActiveFrame)] : nullptr;
    FKeyFrame = nullptr;
    FFrames.clear();
    FDecodeOnly.clear();
    if (!active) {
        FActiveFrame = -1;
        return;
    }
    if (active->IsKeyFrame()) FKeyFrame = active;
    FFrames.push_back(std::move(active));
    FActiveFrame = 0;
}

void TKWKeyGroup::StepBack() {
    if (FActiveFrame > 0) --FActiveFrame;
}

void TKWKeyGroup::StepForward() {
    // From -1 this steps onto the first frame; on an empty list -1 is not below -1, so the index
    // stays.
    if (FActiveFrame < FrameCount() - 1) ++FActiveFrame;
}

void TKWKeyGroup::StepToLast() { FActiveFrame = FrameCount() - 1; }

void TKWKeyGroup::StepToFirst() { FActiveFrame = 0; }

void TKWKeyGroup::SetFrame(int32_t AIndex) {
    // On an empty list even -1 is ignored, so the index keeps its value.
    if (AIndex >= -1 && AIndex < FrameCount() && !FFrames.empty()) FActiveFrame = AIndex;
}

}  // namespace kw
