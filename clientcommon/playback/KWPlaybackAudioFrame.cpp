/*
 * Reads an audio item's time and, on request, unpacks its raw bytes into a frame list that can be
 * passed to an audio player.
 */
#include "clientcommon/playback/KWPlaybackAudioFrame.h"

#include "clientcommon/playback/KWPlaybackCommon.h"
#include "common/KWDebugOutput.h"

namespace kw {

TKWPlaybackAudioFrame::TKWPlaybackAudioFrame(const IKWDataPtr& AData, bool ALoadFrame) : FData(AData) {
    if (!FData) return;
    try {
        FTimeStamp = FData->ReadUTCTime("TimeStamp", 0);
        // The time is kept even when no audio is loaded; AddToAudioPlayer then does nothing.
        if (!IsUTCTimeValid(FTimeStamp) || !ALoadFrame) return;
        TMemoryStream stream(FData->ReadRawData("Frame"));
        FFrameList = CreateAudioFrameListFromStream(stream);
    } catch (const std::exception& e) {
        // A failed read leaves no frame list, but a time already read stays.
        FFrameList = nullptr;
        DebugPrintProcException(e);
    }
}

void TKWPlaybackAudioFrame::AddToAudioPlayer(TUTCTime ATime, const TGUID& AAudioSourceID,
                                             const IKWAudioPlayerPtr& AAudioPlayer) const {
    if (FFrameList && AAudioPlayer) AAudioPlayer->AddFrames(AAudioSourceID, FFrameList, ATime);
}

}  // namespace kw
