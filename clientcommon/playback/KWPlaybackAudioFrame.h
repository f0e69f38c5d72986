#pragma once
// One recorded audio fragment as a server sends it: its time and the audio frame list held in
// the item's "Frame".

#include "clientcommon/audio/KWAudioFrame.h"
#include "clientcommon/audio/KWAudioPlayer.h"
#include "common/KWData.h"
#include "common/KWUTCTime.h"

namespace kw {

class TKWPlaybackAudioFrame {
public:
    // Keeps AData and reads "TimeStamp"; with ALoadFrame and a valid time also the frame list.
    // What cannot be read is logged and left empty.
    TKWPlaybackAudioFrame(const IKWDataPtr& AData, bool ALoadFrame);

    const IKWDataPtr& Data() const { return FData; }
    TUTCTime TimeStamp() const { return FTimeStamp; }
    // Nil when the item held none or it could not be read.
    const IKWAudioFramesPtr& FrameList() const { return FFrameList; }

    // Hands the frames to the player (frames older than ATime are dropped there); nothing
    // without frames or player.
    void AddToAudioPlayer(TUTCTime ATime, const TGUID& AAudioSourceID, const IKWAudioPlayerPtr& AAudioPlayer) const;

private:
    IKWDataPtr FData;
    TUTCTime FTimeStamp = 0;
    IKWAudioFramesPtr FFrameList;
};

}  // namespace kw
