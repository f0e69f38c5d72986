#pragma once
// The transcoder that turns camera audio frames of any supported codec into packets of an export
// track's codec (decode, resample, queue the samples, encode whole encoder frames), keeping the
// clock of its sample queue so that the packets can be time-stamped; and the encoder helpers the
// export writers share.

#include <memory>
#include <vector>

#include "clientcommon/audio/KWAudioFrame.h"
#include "clientcommon/media/KWAVCodec.h"

struct AVFrame;
struct AVPacket;
struct AVCodecContext;
struct AVStream;
struct AVAudioFifo;
struct SwrContext;

namespace kw {

// AFrame decoded with ADecoder (replaced first when it is nil or of another format); nil with a
// debug line when no decoder can be made for the frame's format or the bytes do not decode.
IKWAVFramePtr DecodeAudioFrame(const IKWAudioFramePtr& AFrame, IKWAudioDecoderPtr& ADecoder);

class TKWAudioTranscoder {
public:
    TKWAudioTranscoder() = default;
    ~TKWAudioTranscoder();
    TKWAudioTranscoder(const TKWAudioTranscoder&) = delete;
    TKWAudioTranscoder& operator=(const TKWAudioTranscoder&) = delete;

    // Opens the encoder of the track's codec for the source's rate and fills the track's codec
    // parameters; false (and an invalid transcoder) on any failure.
    bool Initialize(AVStream* AAudioStream, const TKWAudioFormat& AAudioFormat, bool AGlobalHeader = false);
    void Deinitialize();
    bool Valid() const { return FValid; }
    void ClearFIFO();
    // For frames written without transcoding: the FIFO clock advances by ASampleCount samples;
    // while it runs, AFrameTime becomes its start.
    void UpdateFIFOTimes(double& AFrameTime, int64_t ASampleCount);
    // The packets of the track's codec that AFrame completes (possibly none); APacketTime is the
    // time of the first of them.
    std::vector<TAVPacketPtr> Transcode(const IKWAudioFramePtr& AFrame, double& APacketTime);
    // At the end of the track: the queued samples and what the encoder holds back, as the last
    // packets (APacketTime as in Transcode). Later calls give nothing.
    std::vector<TAVPacketPtr> Flush(double& APacketTime);
    // Samples the encoder puts before the first input sample (AAC's priming): its packets
    // stand that much earlier than the FIFO clock says.
    int64_t EncoderDelay() const;
    IKWAVFramePtr DecodeFrame(const IKWAudioFramePtr& AFrame);

    AVCodecContext* OutputContext() const { return FOutputContext.get(); }
    double FIFOTimeEndMs() const { return FFIFOTimeEnd; }
    double FIFOTimeStartMs() const { return FFIFOTimeStart; }
    int32_t SampleRate() const { return FSampleRate; }

private:
    bool ToFIFO(const AVFrame& AFrame);
    std::vector<TAVPacketPtr> Encode(bool AFlush, double& APacketTime);

    AVAudioFifo* FFIFO = nullptr;
    bool FValid = false;
    IKWAudioDecoderPtr FDecoder;
    IKWAudioDecoderPtr FResamplerFor;  // the decoder whose output the resampler was made for
    int32_t FSampleRate = 48000;
    double FFIFOTimeEnd = 0;
    double FFIFOTimeStart = 0;
    bool FFlushed = false;
    TAVCodecContextPtr FOutputContext;
    SwrContext* FResampleContext = nullptr;
};

// An encoder for one channel of the codec at the rate, bit rate and sample format (bits per
// coded sample = bit rate / rate); none when it does not exist or does not open.
TAVCodecContextPtr OpenAudioEncoder(int32_t ACodecID, int32_t ASampleRate, int32_t ABitRate, int ASampleFormat);
// ASamples silent samples through AEncoder (flushing it when nothing came out): the first packet
// that comes out, or none.
TAVPacketPtr EncodeSilentSamples(AVCodecContext* AEncoder, int64_t ASamples);

}  // namespace kw
