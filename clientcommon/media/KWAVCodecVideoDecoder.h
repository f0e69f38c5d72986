#pragma once
// Camera codecs (MPEG-4, MPEG-2, H.264, HEVC, MJPEG) through libavcodec: one compressed frame in,
// one image of the requested pixel format and scale out, with deinterlacing and rotation through
// the filter graph. A picture that already has the requested format at full size is adopted by
// the image, not copied; others are scaled with nearest samples through a reused scale context.
//
// One decode at a time per decoder: DecodeFrame runs under the decoder's lock.

#include <mutex>

#include "clientcommon/media/KWGPUSupport.h"
#include "clientcommon/media/KWVideoDecoder.h"
#include "clientcommon/media/KWAVFilterGraph.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwsContext;

namespace kw {

KW_DECLARE_EXCEPTION(EKWAVCodecVideoDecoder, EKWVideoDecoder);
KW_DECLARE_EXCEPTION(EKWVideoDecoderUnableToDecodeFrame, EKWAVCodecVideoDecoder);
// A block taken by a decoder of a stream that reorders its pictures (B-frames) before the
// first picture in display order is complete: its picture comes with a later block. Not a
// failure: the decoder goes on with the next block.
KW_DECLARE_EXCEPTION(EKWVideoDecoderPictureHeldBack, EKWVideoDecoderUnableToDecodeFrame);

enum TKWAVCodecDeinterlaceMode : int32_t { dmAuto, dmDisable, dmEnable };

enum TKWDecodeTarget : int32_t { dtCPU, dtGPU };
// Where a decoder decodes; valid with a share allocated.
struct TKWAcquirePerformanceResult {
    TKWDecodeTarget Target = dtCPU;
    double AllocatedPI = 0;
    bool Valid() const { return AllocatedPI > 0; }
};

class TKWAVCodecVideoDecoder : public TInterfacedObject, public IKWReorderingVideoDecoder {
    KW_INTERFACES(TInterfacedObject, IKWVideoDecoder, IKWReorderingVideoDecoder)
public:
    // EAVCodecInvalidArgument for a codec FFmpeg does not provide (nil).
    TKWAVCodecVideoDecoder(TKWVideoFormat AVideoFormat, TKWAVCodecDeinterlaceMode ADeinterlaceMode,
                           int32_t AScaleDown, TKWPixelFormat APixelFormat, const AVCodec* AAVCodec);

    TKWVideoFormat GetVideoFormat() override { return FVideoFormat; }
    int32_t GetScaleDown() override { return FScaleDown; }
    void SetTargetDirectXAdapter(int32_t AAdapter) override { FTargetDirectXAdapter = AAdapter; }
    // Nil without decoding for a pixel format FFmpeg has no form of; "Unable to decode video frame"
    // for a block that gives no picture (the decoder stays usable). A stream with B-frames comes
    // out in display order, as many blocks behind as its reordering needs: each block then gives
    // the next picture to show, and the first ones of a decoder raise
    // EKWVideoDecoderPictureHeldBack. A stream without keeps zero delay. APerfData's Order goes
    // with the block; PictureOrder tells whose picture came out (Order itself without one).
    IKWImagePtr DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                            PKWAcquirePerformance APerfData) override;
    bool DrainPictures(TKWRotationType ARotateType, std::vector<TKWOrderedPicture>& APictures) override;
    bool Reorders() override;

    TKWPixelFormat PixelFormat() const { return FPixelFormat; }
    TKWAVCodecDeinterlaceMode DeinterlaceMode() const { return FDeinterlaceMode; }
    // The filter graph's deinterlace stage as the last decode set it.
    bool DeinterlaceWanted() const { return FDeinterlaceWanted; }
    bool ForceSWMode() const { return FForceSWMode; }

protected:
    ~TKWAVCodecVideoDecoder() override;
    // Clamps to 1..8.
    virtual void Init(int32_t AScaleDown);
    void InitDecoder();
    void ReleaseDecoder();
    // Decodes one block into a new frame (nil: no picture) under the caller's lock; a key frame
    // without picture of a stream that does not reorder is decoded once more after a flush.
    // AHeldBack: no picture because the stream's reordering holds it back (not a failure).
    AVFrame* DecodePicture(const void* AData, int32_t ASize, bool AKeyFrame, bool* AHeldBack = nullptr,
                           int64_t APts = AV_NOPTS_VALUE);
    // The image of a software picture: adopted when its format is wanted at full size, else scaled
    // into AFormat at the decoder's scale. APicture is taken over in every case.
    IKWImagePtr PictureToImage(AVFrame*& APicture, TKWPixelFormat AFormat, AVPixelFormat AAVFormat, int32_t AScaleX,
                               int32_t AScaleY);
    // A decoded picture (taken over) filtered, rotated and scaled into the image handed out.
    IKWImagePtr FinishPicture(AVFrame*& APicture, TKWRotationType ARotateType);
    // On key frames with hints: whether to decode on the graphics card, and in which format.
    // Runs under FLock, as it may rebuild the codec context.
    void PlanHardwareMode(TKWRotationType ARotateType);

    std::mutex FLock;
    const AVCodec* FAVCodec;
    AVCodecContext* FCodecCtx = nullptr;
    SwsContext* FScaleCtx = nullptr;
    TKWAcquirePerformanceResult FPerfData;
    bool FForceSWMode = false;
    AVHWDeviceType FHWDeviceType = AV_HWDEVICE_TYPE_NONE;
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

// H.264 frames that carry the two fields of an interlaced picture as two pictures: u32 L, L bytes
// of the first field's picture, then the second's. At scale-down 1 both are decoded and woven
// (second field's rows first) and deinterlaced; above 1 only the first field is decoded.
class TKWPrentilH264VideoDecoder : public TKWAVCodecVideoDecoder {
public:
    TKWPrentilH264VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
    // "Unable to decode video frame" for a length past the block, a field that gives no picture,
    // fields of different or odd sizes; "Invalid PixelFormat" for a pair asked in a format the
    // woven frame has no form in.
    IKWImagePtr DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                            PKWAcquirePerformance APerfData) override;

protected:
    // A field has half the rows: the vertical factor is halved.
    void Init(int32_t AScaleDown) override;
};

// Weaves two 4:2:0 fields of AFieldHeight rows (even) into AOut: output row 2i from AEven's row
// i, 2i+1 from AOdd's, each plane's picture bytes only.
void WeaveFields(AVFrame* AOut, const AVFrame* AEven, const AVFrame* AOdd, int32_t AFieldHeight);

IKWVideoDecoderPtr CreateMPEG4VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateMPEG2VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH264VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH264InterlacedVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH265VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH265InterlacedVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateMJPEGVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreatePrentilH264VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);

}  // namespace kw
