#pragma once
// The AVI export file: one video stream of framed own-codec records (played with the system's
// own video codec, FourCC "QZV1") and one audio stream per exported audio source, written as a
// continuous sample stream aligned to the video's time origin with its gaps filled.

#include <array>
#include <map>
#include <memory>
#include <optional>

#include "clientcommon/export/KWAviRiffWriter.h"
#include "clientcommon/export/KWBaseAVWriter.h"

namespace kw {

// The compression options handed to the video stream (as Video for Windows lays them out).
struct TKWAviCompressOptions {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwKeyFrameEvery = 0;
    uint32_t dwQuality = 0;
    uint32_t dwBytesPerSecond = 0;
    uint32_t dwFlags = 0;
    uint32_t lpFormat = 0;
    uint32_t cbFormat = 0;
    uint32_t lpParms = 0;
    uint32_t cbParms = 0;
    uint32_t dwInterleaveEvery = 0;
};
static_assert(sizeof(TKWAviCompressOptions) == 44);

// The system codec's FourCC.
constexpr uint32_t KWSystemCodecFourCC = MakeFourCC('Q', 'Z', 'V', '1');

class TKWAviWriter : public TKWBaseVideoWriter {
public:
    TKWAviWriter(const std::string& AFileName, int32_t AFPS, int32_t AFixFPSExport,
                 const TKWAviCompressOptions* ACompressionSettings, std::vector<TKWExportSubDeviceData> AAudioData);
    ~TKWAviWriter() override;

    using TKWBaseVideoWriter::AddFrame;
    TKWExportResult AddFrame(const std::vector<uint8_t>& ABitmap, int32_t AWidth, int32_t AHeight,
                             TUTCTime AImageTime) override;
    TKWExportResult AddFrame(const IKWDataPtr& AData, int32_t AWidth, int32_t AHeight, bool AIsKeyFrame) override;
    TKWExportResult AddFrame(const TKWExportVideoFrame& AVideoFrame, int32_t AWidth, int32_t AHeight,
                             const std::string& ASiteName, const std::string& ACameraName) override;
    TKWExportResult AddAudioFrame(const TGUID& AAudioSourceID, const TKWExportAudioFrames& AAudioFrames,
                                  TUTCTime AExportStart, TUTCTime AExportEnd) override;
    bool CompareVideoResolution(int32_t AWidth, int32_t AHeight) override;
    TKWExportResult Close() override;
    void Discard() override;
    int WriteError() const override { return FFile.Error() ? FFile.Error() : FCreateError; }

    // The sample bytes of a record: its size, the flags (16 for a key frame), its binary form.
    static std::vector<uint8_t> FrameRecord(const IKWDataPtr& AData, bool AIsKeyFrame);

private:
    struct TAudioStream {
        int Stream = -1;
        TKWAudioFormat SourceFormat;
        uint16_t FormatTag = 0;
        uint16_t BlockAlign = 0;
        uint16_t BitsPerSample = 0;
        uint32_t SamplesPerSec = 0;
        std::vector<uint8_t> Silence;
        int64_t SilenceSampleCount = 0;
        IKWAudioFramePtr LastFrame;
        TUTCTime AudioLastPacket = 0;
        TKWAudioFrameID AudioLastFrameID = NoAudioFrameID;
        int64_t BufferWritePosition = 0;
        TUTCTime BufferWritePositionTime = 0;
    };

    TKWExportResult OpenFile();
    TKWExportResult CreateVideoStream(int32_t AWidth, int32_t AHeight, const std::vector<uint8_t>& AFormat);
    void FailFirstVideoWrite();
    TKWExportResult CreateAudioStream(const TGUID& AID, const TKWAudioFormat& AFormat,
                                      const IKWAudioFramePtr& AFirstFrame);
    void BuildSilence(TAudioStream& S);
    int64_t SampleCount(const TAudioStream& S, size_t ABytes) const;
    bool WriteAudioBlock(TAudioStream& S, const void* AData, size_t ASize, int64_t ASamples);
    void Advance(TAudioStream& S, int64_t ASamples);
    void PlaceFrame(TAudioStream& S, const IKWAudioFramePtr& AFrame, TUTCTime& T);

    TKWAviRiffWriter FFile;
    bool FFileOpen = false;
    bool FInitalized = false;
    int FVideoStream = -1;
    TKWAviCompressOptions FCompressionSettings{};
    std::vector<TKWExportSubDeviceData> FAudioData;
    std::map<TGUID, std::unique_ptr<TAudioStream>> FAudioStreams;
};

}  // namespace kw
