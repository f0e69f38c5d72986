#pragma once
// One recorded video frame as a server sends it, read from its item tree, with the picture (the
// video frame object) it carries. Owned by a key group.

#include <memory>
#include <string>

#include "clientcommon/playback/KWPlaybackCommon.h"
#include "common/KWData.h"

namespace kw {

class TKWKeyGroup;

class TKWPlaybackFrame {
public:
    // Keeps AData and reads it. With ALoadFrame a video frame is built for a video item that is no
    // empty position; a non-key frame is decoded from the frame of ASourceKeyGroup (may be nil)
    // at its reference time. An item that cannot be read is logged and stays an empty position.
    // ACameraID is the recording's camera, whose privacy masks the picture's images get.
    TKWPlaybackFrame(const IKWDataPtr& AData, TKWKeyGroup* ASourceKeyGroup, bool ALoadFrame, const TGUID& ACameraID = {});
    // The picture is no longer the one decoded next on its reference (nor keeps the next one).
    ~TKWPlaybackFrame();
    TKWPlaybackFrame(const TKWPlaybackFrame&) = delete;
    TKWPlaybackFrame& operator=(const TKWPlaybackFrame&) = delete;

    const IKWDataPtr& Data() const { return FData; }
    TUTCTime TimeStamp() const { return FKeys.TimeStamp; }
    bool NoData() const { return FKeys.NoData; }
    // No picture belongs to this position: no valid time, or "NoData".
    bool IsEmptyPosition() const { return FKeys.IsEmptyPosition(); }
    bool IsKeyFrame() const { return FKeys.KeyFrame; }
    bool OutOfPlace() const { return FKeys.OutOfPlace; }
    TKWVideoFrameType FrameType() const { return FKeys.FrameType; }
    const std::string& StreamClass() const { return FKeys.StreamClass; }
    bool ForceDisplay() const { return FKeys.ForceDisplay; }
    void SetForceDisplay(bool AValue) { FKeys.ForceDisplay = AValue; }
    TUTCTime KeyFrameTime() const { return FKeys.KeyFrameTime; }
    bool ReferenceFrame() const { return FKeys.ReferenceFrame; }
    TUTCTime ReferenceFrameTime() const { return FKeys.ReferenceFrameTime; }
    // Nil when none was built or building it failed.
    const IKWVideoFramePtr& VideoFrame() const { return FVideoFrame; }

    // Debug dump to the debugger channel.
    void Print(const TGUID& ASubDeviceID, TUTCTime AActive, TUTCTime APBTime) const;

private:
    // What the item says; an item that cannot be read says nothing (an empty position).
    struct TKeys {
        bool NoData = false;
        bool KeyFrame = false;
        TUTCTime TimeStamp = 0;
        TKWVideoFrameType FrameType = vftLossOfSignal;
        bool OutOfPlace = false;
        std::string StreamClass;
        bool ForceDisplay = false;
        TUTCTime KeyFrameTime = 0;
        bool ReferenceFrame = false;
        TUTCTime ReferenceFrameTime = 0;
        bool IsEmptyPosition() const { return NoData || !IsUTCTimeValid(TimeStamp); }
    };
    static TKeys ReadKeys(const IKWDataPtr& AData);

    IKWDataPtr FData;
    TKeys FKeys;
    IKWVideoFramePtr FVideoFrame;
};

using TKWPlaybackFramePtr = std::shared_ptr<TKWPlaybackFrame>;

}  // namespace kw
