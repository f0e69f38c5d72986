#pragma once
// Exported audio through libavformat: one track per audio source, in a file of its own ("mp4"
// with AAC, or "wav" with G.711 or 16-bit PCM) or, in stream-only mode, as extra tracks of
// another writer's file. Frames already in the track's codec and rate pass through; others are
// transcoded. Gaps between batches are filled with silence or the last frame.

#include <map>
#include <memory>
#include <optional>

#include "clientcommon/audio/KWAudioTranscoder.h"
#include "clientcommon/export/KWBaseAVWriter.h"

struct AVFormatContext;
struct AVBSFContext;
struct AVStream;

namespace kw {

// The first frames of each source: they decide which tracks exist and their formats.
using TKWAudioInitFrames = std::map<TGUID, TKWExportAudioFrames>;

class TKWBaseAudioStream {
public:
    // Raises EAVWriterException when the track's encoder cannot be opened.
    TKWBaseAudioStream(AVStream* AAudioStream, const TKWAudioFormat& AAudioFormat, bool AGlobalHeader);
    ~TKWBaseAudioStream();
    TKWBaseAudioStream(const TKWBaseAudioStream&) = delete;
    TKWBaseAudioStream& operator=(const TKWBaseAudioStream&) = delete;

    // The packets AFrame gives in the track, stamped in the track's time base from the time
    // origin AFirstPacketTime. ASilence marks the stream's own silence frame.
    std::vector<TAVPacketPtr> AddFrame(const IKWAudioFramePtr& AFrame, TUTCTime AFirstPacketTime, bool ASilence = false);
    // The last packets of a transcoded track (the samples the transcoder still holds).
    std::vector<TAVPacketPtr> Flush(TUTCTime AFirstPacketTime);
    const IKWAudioFramePtr& GetLastFrame() const { return FLastFrame; }
    TKWAudioTranscoder& GetTranscoder() { return FTranscoder; }
    const IKWAudioFramePtr& GetSilenceFrame() const { return FSilence; }
    TUTCTime GetLastFrameTime() const { return FLastFrame ? FLastFrame->GetFrameTime() : 0; }
    AVStream* Stream() const { return FAudioStream; }
    // First-frame time of the last batch taken, to drop batches delivered again.
    TUTCTime LastBatchStart = 0;
    // Time of the newest real frame written: frames up to it are in the track already.
    TUTCTime LastWrittenTime = 0;

private:
    void BuildSilence();
    // Time stamps in the track's time base from APacketTime, the first packet's time.
    void Stamp(std::vector<TAVPacketPtr>& APackets, double APacketTime, TUTCTime AFirstPacketTime, bool ATranscoded);

    int64_t FLastPTS = INT64_MIN;
    IKWAudioFramePtr FSilence;
    IKWAudioFramePtr FLastFrame;
    TKWAudioTranscoder FTranscoder;
    AVBSFContext* FADTSFilter = nullptr;
    AVStream* FAudioStream = nullptr;
    TKWAudioFormat FAudioFormat;
    bool FTranscoding = false;
    int64_t FSilenceSampleCount = 0;
};

class TKWBaseAudioFileCreator : public TKWBaseAudioWriter {
public:
    ~TKWBaseAudioFileCreator() override;

    // Adds one track per source with init frames to ATargetContext (stream-only: the host's file)
    // or, with none, to the creator's own context; true when at least one track was made.
    bool CreateAudioStreams(AVFormatContext* ATargetContext, int AFormatFlags);
    TKWExportResult AddAudioFrame(const TGUID& AAudioSourceID, const TKWExportAudioFrames& AAudioFrames,
                                  TUTCTime AExportStart, TUTCTime AExportEnd) override;
    TKWExportResult Close() override;
    void Discard() override;
    // Stream-only mode: the host file's time origin, so that audio and video share one clock.
    void SetTimeOrigin(TUTCTime AOrigin) { FFirstPacket = AOrigin; }
    // Stream-only mode, once the host file is open: the batches that came before it.
    TKWExportResult WritePendingAudio();
    // Every source has given the frames its track is made from (init frames or a waiting batch).
    bool AllSourcesKnown() const;
    // Before the trailer: the last packets the transcoders hold; a negative FFmpeg error.
    int FlushStreams();
    bool InitFileFailed() const { return FInitFileFailed; }

protected:
    TKWBaseAudioFileCreator(const std::string& AFileName, std::vector<TKWExportSubDeviceData> AAudioData,
                            const TKWAudioInitFrames& AAudioInitFrames, bool ACreateStreamOnly);
    // The concrete creators open their own file once they are constructed.
    void OpenOwnFile();
    virtual int32_t GetOutputCodecID(const TKWExportAudioFrames& AInitFrames) = 0;
    virtual const char* GetOutputMIMEType() = 0;

private:
    struct TPendingBatch {
        TKWExportAudioFrames Frames;
        TUTCTime ExportStart = 0, ExportEnd = 0;
    };
    static constexpr size_t kMaxPendingBatches = 16;

    TKWExportResult WritePendingAudio(const TGUID& AAudioSourceID);
    int FillGaps(TKWBaseAudioStream& S, TUTCTime ABatchStart);
    int WritePackets(std::vector<TAVPacketPtr>& APackets);
    void CloseOwnFile(bool AKeep);

    AVFormatContext* FTargetContext = nullptr;
    bool FOwnTargetFile = false;
    bool FCreateStreamOnly = false;
    bool FInitFileFailed = false;
    bool FHeaderWritten = false;
    bool FOpenFailed = false;    // the own file could not be created: the export failed
    bool FTempFileOpen = false;  // the temporary file exists and is not yet the target
    bool FWriteFailed = false;   // a packet was lost: the file is not kept
    std::vector<TKWExportSubDeviceData> FAudioData;
    std::map<TGUID, std::unique_ptr<TKWBaseAudioStream>> FAudioStreams;
    TKWAudioInitFrames FAudioInitFrames;
    std::map<TGUID, std::vector<TPendingBatch>> FAudioFramesBeforeInit;
};

// AAC in an "mp4" container (the audio export's ".mpa" file, and the tracks of MP4 exports).
class TKWMPAAudioFileCreator : public TKWBaseAudioFileCreator {
public:
    TKWMPAAudioFileCreator(const std::string& AFileName, std::vector<TKWExportSubDeviceData> AAudioData,
                           const TKWAudioInitFrames& AAudioInitFrames, bool ACreateStreamOnly);

protected:
    int32_t GetOutputCodecID(const TKWExportAudioFrames& AInitFrames) override;
    const char* GetOutputMIMEType() override { return "mp4"; }
};

// G.711 as it came, anything else as 16-bit PCM, in a "wav" container.
class TKWWAVAudioFileCreator : public TKWBaseAudioFileCreator {
public:
    TKWWAVAudioFileCreator(const std::string& AFileName, std::vector<TKWExportSubDeviceData> AAudioData,
                           const TKWAudioInitFrames& AAudioInitFrames);

protected:
    int32_t GetOutputCodecID(const TKWExportAudioFrames& AInitFrames) override;
    const char* GetOutputMIMEType() override { return "wav"; }
};

}  // namespace kw
