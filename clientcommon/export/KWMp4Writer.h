#pragma once
// The MP4 export file: the cameras' H.264 or HEVC frames muxed as received (no re-encoding),
// with the first key frame's parameter sets as the track's decoder configuration, plus one AAC
// track per exported audio source.

#include <memory>
#include <queue>
#include <set>

#include "clientcommon/export/KWAudioFileWriter.h"
#include "clientcommon/export/KWBaseAVWriter.h"
#include "clientcommon/media/KWStreamParameters.h"

struct AVFormatContext;
struct AVStream;

namespace kw {

class TKWMp4Writer : public TKWBaseVideoWriter {
public:
    TKWMp4Writer(const std::string& AFileName, int32_t AFPS, int32_t AFixFPSExport,
                 std::vector<TKWExportSubDeviceData> AAudioData, const TKWAudioInitFrames& AAudioInitFrames);
    ~TKWMp4Writer() override;

    int64_t GetFileSize() override;
    using TKWBaseVideoWriter::AddFrame;
    TKWExportResult AddFrame(const TKWExportVideoFrame& AVideoFrame,
                             const std::vector<TKWExportVideoFrame>* AFramesForDecode) override;
    TKWExportResult AddAudioFrame(const TGUID& AAudioSourceID, const TKWExportAudioFrames& AAudioFrames,
                                  TUTCTime AExportStart, TUTCTime AExportEnd) override;
    bool CompareVideoResolution(int32_t AWidth, int32_t AHeight) override;
    TKWExportResult Close() override;
    void Discard() override;

    static bool IsAcceptedVideoFormat(int32_t AVideoFormat);

private:
    bool InitFile(int32_t ACodecID, int32_t AWidth, int32_t AHeight);
    TKWExportResult CloseFile(bool AKeep);
    int64_t PacketPosition(TUTCTime AImageTime);
    int WritePacket(const uint8_t* AData, size_t ASize, int64_t APts, bool AKey);
    // Writes one frame, opening the file (with AOrigin as its time origin) on the first one;
    // AFramesBefore > 0: a frame that many frames before the origin, only decoded.
    TKWExportResult WriteFrame(const TKWExportVideoFrame& AVideoFrame, TUTCTime AOrigin, int64_t AFramesBefore);
    int64_t PreRollPosition(TUTCTime AImageTime, int64_t AFramesBefore);
    // The file opens once every audio source has shown its format (its tracks go into the
    // header), or once the video held back for that spans kMaxAudioWaitMs; until then frames wait.
    bool WaitForAudio(const TKWExportVideoFrame& AVideoFrame, TUTCTime AOrigin, int64_t AFramesBefore);
    TKWExportResult WriteHeldFrames();
    static constexpr TUTCTime kMaxAudioWaitMs = 5000;

    AVFormatContext* FTargetContext = nullptr;
    bool FInitFileFailed = false;
    bool FHeaderWritten = false;
    std::vector<uint8_t> FVPS, FSPS, FPPS;
    AVStream* FVideoStream = nullptr;
    bool FFirstKeyReceived = false;
    std::unique_ptr<TKWMPAAudioFileCreator> FAudioWriter;
    int64_t FLastPts = INT64_MIN;
    int64_t FPreRollLast = INT64_MIN;
    struct THeldFrame {
        TKWExportVideoFrame Frame;
        TUTCTime Origin = 0;
        int64_t FramesBefore = 0;
    };
    std::vector<THeldFrame> FHeldFrames;
    // What tells the last frame written from the same frame delivered again.
    TUTCTime FLastFrameTime = 0;
    size_t FLastFrameSize = 0;
    uint8_t FLastFrameHead[64] = {}, FLastFrameTail[64] = {};
    bool FWritingHeld = false;

    // Streams with reordered (B-) frames: presentation times stay as stamped, and decoding
    // times run FReorderDelay frames behind the sorted presentation times.
    int FReorderDelay = 0;
    int64_t FPacketIndex = 0;
    int64_t FLastDts = INT64_MIN;
    int64_t FMaxPts = -1;
    int64_t FFirstPts = 0;
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> FPendingPts;
    std::set<int64_t> FRecentPts;
};

}  // namespace kw
