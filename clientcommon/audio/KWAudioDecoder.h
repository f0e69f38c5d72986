#pragma once
// FFmpeg audio frames held by reference, and the decoder that turns the compressed bytes of one
// audio format into such frames. Callers keep one decoder per audio stream; a frame of another
// format replaces it (see IKWAudioFrame::DecodeFrame).

#include <cstdint>
#include <vector>

#include "clientcommon/audio/KWAudioCommon.h"
#include "common/KWClasses.h"

struct AVFrame;
struct AVCodec;
struct AVCodecContext;

namespace kw {

KW_DECLARE_EXCEPTION(EKWAudioDecoder, Exception);

class IKWAVFrame : public virtual IKWInterface {
public:
    KW_IID("{BAC6D5CF-FB58-4276-A78E-1A2C714D9243}");
    virtual AVFrame* GetAVFrame() = 0;
};
using IKWAVFramePtr = IPtr<IKWAVFrame>;

// Owns one AVFrame from creation to destruction.
class TKWAVFrame : public TKWInterfacedObject, public IKWAVFrame {
    KW_INTERFACES(TKWInterfacedObject, IKWAVFrame)
public:
    TKWAVFrame();
    ~TKWAVFrame() override;
    AVFrame* GetAVFrame() override { return FAVFrame; }

private:
    AVFrame* FAVFrame;
};

class IKWAudioDecoder : public virtual IKWInterface {
public:
    KW_IID("{5651B950-0ED6-4212-AD02-2A021D3C80B0}");
    virtual TKWAudioFormat GetAudioFormat() = 0;
    // The decoded samples, or nil (with a debug line) when the bytes do not decode.
    virtual IKWAVFramePtr DecodeData(const std::vector<uint8_t>& AData) = 0;
    // The opened codec context: the decoded sample format, rate and channels.
    virtual AVCodecContext* GetAVCodecContext() = 0;
};
using IKWAudioDecoderPtr = IPtr<IKWAudioDecoder>;

class TKWAudioDecoder : public TKWInterfacedObject, public IKWAudioDecoder {
    KW_INTERFACES(TKWInterfacedObject, IKWAudioDecoder)
public:
    // Opens FFmpeg's decoder for the format; EKWAudioDecoder when there is none or it does not
    // open (a sample rate of 0 included).
    explicit TKWAudioDecoder(const TKWAudioFormat& AAudioFormat);
    ~TKWAudioDecoder() override;

    TKWAudioFormat GetAudioFormat() override { return FAudioFormat; }
    IKWAVFramePtr DecodeData(const std::vector<uint8_t>& AData) override;
    AVCodecContext* GetAVCodecContext() override { return FAVCodecContext; }

private:
    void ReleaseContext();

    TKWAudioFormat FAudioFormat;
    const AVCodec* FAVCodec = nullptr;
    AVCodecContext* FAVCodecContext = nullptr;
};

IKWAudioDecoderPtr CreateAudioDecoder(const TKWAudioFormat& AAudioFormat);

}  // namespace kw
