/*
 * Turns one recorded item into a set of keys and, when asked, a picture. The constructor reads the
 * keys first; the picture step then decides from them whether to build and which frame of the
 * group to decode from. A standard exception in either step is logged and ends there, leaving an
 * empty position or a frame without picture. Non-key pictures are linked to their reference, and
 * the destructor undoes that.
 */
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
        // Assigned only once ReadKeys has returned, so a throw halfway leaves FKeys at its
        // defaults, whose time 0 counts as empty.
        FKeys = ReadKeys(FData);
    } catch (const std::exception& e) {
        // Keys of the wrong type: an empty position, not half a frame.
        DebugPrintProcException(e);
        return;
    }
    if (!ALoadFrame || IsEmptyPosition() || StreamClass() != "Video") return;
    try {
        IKWVideoFramePtr reference;
        // Without a group, or when it has no frame at the reference time, the reference stays nil
        // and the picture is still attempted.
        if (ASourceKeyGroup && !IsKeyFrame()) {
            if (TKWPlaybackFrame* source = ASourceKeyGroup->FindReference(ReferenceFrameTime()))
                reference = source->VideoFrame();
        }
        LoadPlaybackVideoFrame(ACameraID, FData, reference, FVideoFrame);
        // Its decoding follows the reference's in the stream: a picture the reordering holds back
        // is decoded ahead through it.
        if (!IsKeyFrame()) LinkDecodedNext(reference, FVideoFrame);
    } catch (const std::exception& e) {
        // The throw may come after the picture was set, for instance while linking, so it is
        // dropped explicitly.
        FVideoFrame = nullptr;
        DebugPrintProcException(e);
    }
}

TKWPlaybackFrame::~TKWPlaybackFrame() { UnlinkDecodedNext(FVideoFrame); }

TKWPlaybackFrame::TKeys TKWPlaybackFrame::ReadKeys(const IKWDataPtr& AData) {
    TKeys k;
    k.ForceDisplay = AData->ReadBoolean("ForceDisplay", false);
    k.TimeStamp = AData->ReadUTCTime("TimeStamp", 0);
    k.NoData = AData->ReadBoolean("NoData", false);
    // Leaves before the stream keys, so an empty position never counts as a key frame, whatever
    // the item says.
    if (k.IsEmptyPosition()) return k;
    k.StreamClass = AData->ReadString("StreamClass");
    if (k.StreamClass != "Video") return k;
    k.OutOfPlace = AData->ReadBoolean("OutOfPlace", false);
    k.KeyFrame = AData->ReadBoolean("KeyFrame", false);
    k.KeyFrameTime = AData->ReadUTCTime("KeyFrameTime", 0);
    // Case matters: any other text, and none, is a lost signal.
    k.FrameType = AData->ReadString("FrameType") == "Image" ? vftImage : vftLossOfSignal;
    k.ReferenceFrame = AData->ReadBoolean("ReferenceFrame", k.KeyFrame);
    k.ReferenceFrameTime = AData->ReadUTCTime("ReferenceFrameTime", 0);
    // An inter frame without its own reference time uses the key frame's; a key frame keeps 0.
    if (!k.KeyFrame && k.ReferenceFrameTime == 0) k.ReferenceFrameTime = k.KeyFrameTime;
    return k;
}

void TKWPlaybackFrame::Print(const TGUID& ASubDeviceID, TUTCTime AActive, TUTCTime APBTime) const {
    OutputDebugPrint("PBTime = " + PlaybackTimeToString(APBTime) + " ActiveTime = " + PlaybackTimeToString(AActive));
    if (FKeys.KeyFrame)
        OutputDebugPrint("[KEYFRAME] ID = " + GUIDToString(ASubDeviceID) +
                         "  Time = " + PlaybackTimeToString(FKeys.TimeStamp));
    else
        OutputDebugPrint("[FRAME]    ID = " + GUIDToString(ASubDeviceID) +
                         "  Time = " + PlaybackTimeToString(FKeys.TimeStamp) +
                         " KeyFrameTime = " + PlaybackTimeToString(FKeys.KeyFrameTime));
    OutputDebugPrint("");
}

}  // namespace kw
