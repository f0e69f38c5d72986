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
    TUTCTime TimeStamp() const { return FTimeStamp; }
    bool NoData() const { return FNoData; }
    // No picture belongs to this position: no valid time, or "NoData".
    bool IsEmptyPosition() const { return FNoData || !IsUTCTimeValid(FTimeStamp); }
    bool IsKeyFrame() const { return FKeyFrame; }
    bool OutOfPlace() const { return FOutOfPlace; }
    TKWVideoFrameType FrameType() const { return FFrameType; }
    const std::string& StreamClass() const { return FStreamClass; }
    bool ForceDisplay() const { return FForceDisplay; }
    void SetForceDisplay(bool AValue) { FForceDisplay = AValue; }
    TUTCTime KeyFrameTime() const { return FKeyFrameTime; }
    bool ReferenceFrame() const { return FReferenceFrame; }
    TUTCTime ReferenceFrameTime() const { return FReferenceFrameTime; }
    // Nil when none was built or building it failed.
    const IKWVideoFramePtr& VideoFrame() const { return FVideoFrame; }

    // Debug dump to the debugger channel.
    void Print(const TGUID& ASubDeviceID, TUTCTime AActive, TUTCTime APBTime) const;

private:
    void ReadKeys();

    IKWDataPtr FData;
    bool FNoData = false;
    bool FKeyFrame = false;
    TUTCTime FTimeStamp = 0;
    TKWVideoFrameType FFrameType = vftLossOfSignal;
    bool FOutOfPlace = false;
    IKWVideoFramePtr FVideoFrame;
    std::string FStreamClass;
    bool FForceDisplay = false;
    TUTCTime FKeyFrameTime = 0;
    bool FReferenceFrame = false;
    TUTCTime FReferenceFrameTime = 0;
};

using TKWPlaybackFramePtr = std::shared_ptr<TKWPlaybackFrame>;

}  // namespace kw
