#pragma once
// Camera codecs (MPEG-4, MPEG-2, H.264, HEVC, MJPEG) through libavcodec: one compressed frame in,
// one image of the requested pixel format and scale out, with deinterlacing and rotation through
// the filter graph. A picture that already has the requested format at full size is adopted by
// the image, not copied; others are scaled with nearest samples through a reused scale context.
//
// One decode at a time per decoder: DecodeFrame runs under the decoder's lock.

#include <mutex>

#include "clientcommon/media/KWVideoDecoder.h"
#include "sdk/visual/render/KWAVFilterGraph.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwsContext;

namespace kw {

KW_DECLARE_EXCEPTION(EKWAVCodecVideoDecoder, EKWVideoDecoder);
KW_DECLARE_EXCEPTION(EKWVideoDecoderUnableToDecodeFrame, EKWAVCodecVideoDecoder);

enum TKWAVCodecDeinterlaceMode : int32_t { dmAuto, dmDisable, dmEnable };

class TKWAVCodecVideoDecoder : public TInterfacedObject, public IKWVideoDecoder {
    KW_INTERFACES(TInterfacedObject, IKWVideoDecoder)
public:
    // EAVCodecInvalidArgument for a codec FFmpeg does not provide (nil).
    TKWAVCodecVideoDecoder(TKWVideoFormat AVideoFormat, TKWAVCodecDeinterlaceMode ADeinterlaceMode,
                           int32_t AScaleDown, TKWPixelFormat APixelFormat, const AVCodec* AAVCodec);

    TKWVideoFormat GetVideoFormat() override { return FVideoFormat; }
    int32_t GetScaleDown() override { return FScaleDown; }
    void SetTargetDirectXAdapter(int32_t AAdapter) override { FTargetDirectXAdapter = AAdapter; }
    // Nil without decoding for a pixel format FFmpeg has no form of; "Unable to decode video frame"
    // for a block that gives no picture (the decoder stays usable).
    IKWImagePtr DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                            PKWAcquirePerformance APerfData) override;

    TKWPixelFormat PixelFormat() const { return FPixelFormat; }
    TKWAVCodecDeinterlaceMode DeinterlaceMode() const { return FDeinterlaceMode; }
    // The filter graph's deinterlace stage as the last decode set it.
    bool DeinterlaceWanted() const { return FDeinterlaceWanted; }

protected:
    ~TKWAVCodecVideoDecoder() override;
    // Clamps to 1..8.
    virtual void Init(int32_t AScaleDown);
    void InitDecoder();
    void ReleaseDecoder();
    // Decodes one block into a new frame (nil: no picture) under the caller's lock; a key frame
    // without picture is decoded once more after a flush.
    AVFrame* DecodePicture(const void* AData, int32_t ASize, bool AKeyFrame);
    // The image of a software picture: adopted when its format is wanted at full size, else scaled
    // into AFormat at the decoder's scale. APicture is taken over in every case.
    IKWImagePtr PictureToImage(AVFrame*& APicture, TKWPixelFormat AFormat, AVPixelFormat AAVFormat, int32_t AScaleX,
                               int32_t AScaleY);

    std::mutex FLock;
    const AVCodec* FAVCodec;
    AVCodecContext* FCodecCtx = nullptr;
    SwsContext* FScaleCtx = nullptr;
    int32_t FScaleDown = 1, FScaleDownX = 1, FScaleDownY = 1;
    TKWVideoFormat FVideoFormat;
    TKWPixelFormat FPixelFormat;
    TKWAVFilterGraph FFilterGraph;
    AVPixelFormat FAVPixelFormat;
    TKWAVCodecDeinterlaceMode FDeinterlaceMode;
    TKWPixelFormat FOriginalPixelFormat;
    int32_t FTargetDirectXAdapter = -1;
    TKWPixelFormat FOriginalSWPixelFormat;
    bool FDeinterlaceWanted = false;
};

// JPEG pictures behind the 112-byte header; frames the support library wrote go to it.
class TKWMJPEGVideoDecoder : public TKWAVCodecVideoDecoder {
public:
    TKWMJPEGVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
    // "DecodeImage: No image decoded" for a nil block.
    IKWImagePtr DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                            PKWAcquirePerformance APerfData) override;
};

// The software pixel format of pictures asked for as hardware pictures on this platform.
TKWPixelFormat SoftwareImageFormat();

IKWVideoDecoderPtr CreateMPEG4VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateMPEG2VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH264VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH264InterlacedVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH265VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH265InterlacedVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateMJPEGVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);

}  // namespace kw
