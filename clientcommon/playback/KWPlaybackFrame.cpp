#include "clientcommon/playback/KWPlaybackFrame.h"

#include "clientcommon/playback/KWKeyGroup.h"
#include "common/KWDebugOutput.h"
#include "common/KWGUIDs.h"

namespace kw {

TKWPlaybackFrame::TKWPlaybackFrame(const IKWDataPtr& AData, TKWKeyGroup* ASourceKeyGroup, bool ALoadFrame,
                                   const TGUID& ACameraID)
    : FData(AData) {
    if (!FData) return;
    try {
        ReadKeys();
    } catch (const std::exception& e) {
        // Keys of the wrong type: an empty position, not half a frame.
        DebugPrintProcException(e);
        FNoData = FKeyFrame = FOutOfPlace = FForceDisplay = FReferenceFrame = false;
        FTimeStamp = FKeyFrameTime = FReferenceFrameTime = 0;
        FFrameType = vftLossOfSignal;
        FStreamClass.clear();
        return;
    }
    if (!ALoadFrame || IsEmptyPosition() || FStreamClass != "Video") return;
    try {
        IKWVideoFramePtr reference;
        if (ASourceKeyGroup && !FKeyFrame) {
            if (TKWPlaybackFrame* source = ASourceKeyGroup->FindReference(FReferenceFrameTime))
                reference = source->VideoFrame();
        }
        LoadPlaybackVideoFrame(ACameraID, FData, reference, FVideoFrame);
        // Its decoding follows the reference's in the stream: a picture the reordering holds back
        // is decoded ahead through it.
        if (!FKeyFrame) LinkDecodedNext(reference, FVideoFrame);
    } catch (const std::exception& e) {
        FVideoFrame = nullptr;
        DebugPrintProcException(e);
    }
}

TKWPlaybackFrame::~TKWPlaybackFrame() { UnlinkDecodedNext(FVideoFrame); }

void TKWPlaybackFrame::ReadKeys() {
    FForceDisplay = FData->ReadBoolean("ForceDisplay", false);
    FTimeStamp = FData->ReadUTCTime("TimeStamp", 0);
    FNoData = FData->ReadBoolean("NoData", false);
    if (IsEmptyPosition()) return;
    FStreamClass = FData->ReadString("StreamClass");
    if (FStreamClass != "Video") return;
    FOutOfPlace = FData->ReadBoolean("OutOfPlace", false);
    FKeyFrame = FData->ReadBoolean("KeyFrame", false);
    FKeyFrameTime = FData->ReadUTCTime("KeyFrameTime", 0);
    // Case matters: any other text, and none, is a lost signal.
    FFrameType = FData->ReadString("FrameType") == "Image" ? vftImage : vftLossOfSignal;
    FReferenceFrame = FData->ReadBoolean("ReferenceFrame", FKeyFrame);
    FReferenceFrameTime = FData->ReadUTCTime("ReferenceFrameTime", 0);
    if (!FKeyFrame && FReferenceFrameTime == 0) FReferenceFrameTime = FKeyFrameTime;
}

void TKWPlaybackFrame::Print(const TGUID& ASubDeviceID, TUTCTime AActive, TUTCTime APBTime) const {
    OutputDebugPrint("PBTime = " + PlaybackTimeToString(APBTime) + " ActiveTime = " + PlaybackTimeToString(AActive));
    if (FKeyFrame)
        OutputDebugPrint("[KEYFRAME] ID = " + GUIDToString(ASubDeviceID) + "  Time = " + PlaybackTimeToString(FTimeStamp));
    else
        OutputDebugPrint("[FRAME]    ID = " + GUIDToString(ASubDeviceID) + "  Time = " + PlaybackTimeToString(FTimeStamp) +
                         " KeyFrameTime = " + PlaybackTimeToString(FKeyFrameTime));
    OutputDebugPrint("");
}

}  // namespace kw
