#pragma once
// The frames of one group of pictures in a camera's playback cache: the key frame that starts it
// and the recorded frames that depend on it, in time order, one of them active. The key frame is
// kept as an object of its own, because a server may send it only so that the group decodes; the
// same object may also stand among the frames.

#include <cstdint>
#include <vector>

#include "clientcommon/playback/KWPlaybackFrame.h"

namespace kw {

class TKWPlaybackCameraItem;

class TKWKeyGroup {
public:
    // FindFrame's index standing for the key frame.
    static constexpr int32_t KeyFrameIndex = 2147483647;

    // With AKeyFrame the group gets a key frame built from it (picture loaded).
    TKWKeyGroup(TKWPlaybackCameraItem* ACameraSubDevice, const IKWDataPtr& AKeyFrame);
    TKWKeyGroup(const TKWKeyGroup&) = delete;
    TKWKeyGroup& operator=(const TKWKeyGroup&) = delete;

    int32_t FrameCount() const { return static_cast<int32_t>(FFrames.size()); }
    int32_t GetFrameCount() const { return FrameCount(); }
    int32_t ActiveFrame() const { return FActiveFrame; }
    bool GroupForNoData() const { return FGroupForNoData; }
    void SetGroupForNoData(bool AValue) { FGroupForNoData = AValue; }
    TKWPlaybackCameraItem* CameraSubDevice() const { return FCameraSubDevice; }
    // The camera the group's pictures are of (none without a camera item).
    TGUID CameraID() const;

    // Nil outside the list.
    TKWPlaybackFrame* GetFrame(int32_t AIndex) const;
    TKWPlaybackFrame* GetKeyFrame() const { return FKeyFrame.get(); }
    // The lowest time without key frame.
    TUTCTime GetKeyFrameTime() const;
    TKWPlaybackFrame* GetFirstFrame() const { return GetFrame(0); }
    TKWPlaybackFrame* GetLastFrame() const { return GetFrame(FrameCount() - 1); }
    TKWPlaybackFrame* GetActiveFrame() const { return GetFrame(FActiveFrame); }
    TKWPlaybackFrame* GetNextFrame() const;
    TKWPlaybackFrame* GetPrevFrame() const;
    // The highest time when there is no next frame.
    TUTCTime GetNextFrameTime() const;
    // The lowest time when there is no such frame.
    TUTCTime GetPrevFrameTime() const;
    TUTCTime GetActiveFrameTime() const;
    // The frames of the list with exactly ATime.
    int32_t GetTimeOccurence(TUTCTime ATime) const;

    // With ACheckIn a frame of the same time is replaced instead of a second one added (never the
    // key frame, so a time can stand twice). Add builds the frame on this group only when the
    // group has a key frame; InsertFirst always does and moves an active index on by one.
    void Add(const IKWDataPtr& AItem, bool ACheckIn);
    void Add(TKWPlaybackFramePtr AFrame, bool ACheckIn);
    void InsertFirst(const IKWDataPtr& AItem, bool ACheckIn);
    void InsertFirst(TKWPlaybackFramePtr AFrame, bool ACheckIn);
    // The key frame object joins the frames (in time order), standing there and as key frame.
    void AddKeyFrameToFrames() { Add(FKeyFrame, false); }
    // A key frame of another time or picture size takes the place of the current one, in the
    // list too.
    void ReplaceKeyFrame(const IKWDataPtr& AKeyFrame);

    // A frame sent out of place (no position of its own) that later frames are decoded on: with
    // B-frames a picture shown after the frames the server sent it for. One of its time held
    // already stays, with its picture and what is decoded on it.
    void AddDecodeOnly(const IKWDataPtr& AItem);
    const std::vector<TKWPlaybackFramePtr>& DecodeOnlyFrames() const { return FDecodeOnly; }
    // The frame a frame of this group is decoded on: FindFrame (ATime, false, true), else a frame
    // kept for decoding only.
    TKWPlaybackFrame* FindReference(TUTCTime ATime) const;
    // True when a frame (empty positions included) of exactly ATime is in the list.
    bool FindFrame(TUTCTime ATime) const;
    TKWPlaybackFrame* FindFrame(TUTCTime ATime, bool ACanNoData, bool ACheckKeyFrame) const;
    // With ACheckKeyFrame a key frame of exactly ATime wins, with AIndex KeyFrameIndex; else the
    // first frame of exactly ATime (an empty position only with ACanNoData), AIndex -1 for none.
    TKWPlaybackFrame* FindFrame(TUTCTime ATime, bool ACanNoData, bool ACheckKeyFrame, int32_t& AIndex) const;
    // Makes active the first frame i with time(i) <= ATime <= time(i + 1) (a lone frame: not
    // later than ATime); false, and nothing changed, when there is none.
    bool LocateBackward(TUTCTime ATime);

    // Frames after the active one (all without an active frame).
    void ClearForward();
    // Frames before the active one; the active index becomes 0.
    void ClearBackward();
    // Only the active frame stays (as key frame when it is one).
    void ClearWithoutActive();
    void StepBack();
    void StepForward();
    void StepToLast();
    void StepToFirst();
    // -1 .. FrameCount - 1; other indexes are ignored.
    void SetFrame(int32_t AIndex);

private:
    bool ReplaceFrame(const TKWPlaybackFramePtr& AFrame);
    void InsertInTimeOrder(TKWPlaybackFramePtr AFrame);

    std::vector<TKWPlaybackFramePtr> FFrames;
    TKWPlaybackFramePtr FKeyFrame;
    std::vector<TKWPlaybackFramePtr> FDecodeOnly;
    int32_t FActiveFrame = -1;
    bool FGroupForNoData = false;
    TKWPlaybackCameraItem* FCameraSubDevice;
};

}  // namespace kw
