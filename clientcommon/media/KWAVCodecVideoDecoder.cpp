#include "clientcommon/media/KWAVCodecVideoDecoder.h"

#include "sdk/visual/render/KWAVCodec.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace kw {

namespace {

constexpr const char* kUnableToDecode = "Unable to decode video frame";

struct TDecoders {
    const AVCodec* MPEG4;
    const AVCodec* MPEG2;
    const AVCodec* H264;
    const AVCodec* HEVC;
    const AVCodec* MJPEG;
};

// Looked up once, kept for the process's lifetime.
const TDecoders& Decoders() {
    static const TDecoders decoders = [] {
        InitAVCodec();
        return TDecoders{avcodec_find_decoder(AV_CODEC_ID_MPEG4), avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO),
                         avcodec_find_decoder(AV_CODEC_ID_H264), avcodec_find_decoder(AV_CODEC_ID_HEVC),
                         avcodec_find_decoder(AV_CODEC_ID_MJPEG)};
    }();
    return decoders;
}

int32_t ClampScaleDown(int32_t AScaleDown) { return AScaleDown < 1 ? 1 : AScaleDown > 8 ? 8 : AScaleDown; }

}  // namespace

TKWPixelFormat SoftwareImageFormat() { return TKWPixelFormat::pfYUV420Block; }

TKWAVCodecVideoDecoder::TKWAVCodecVideoDecoder(TKWVideoFormat AVideoFormat, TKWAVCodecDeinterlaceMode ADeinterlaceMode,
                                               int32_t AScaleDown, TKWPixelFormat APixelFormat, const AVCodec* AAVCodec)
    : FAVCodec(AAVCodec),
      FVideoFormat(AVideoFormat),
      FPixelFormat(APixelFormat),
      FAVPixelFormat(KWPixelFormatToAVPixelFormat(APixelFormat, false)),
      FDeinterlaceMode(ADeinterlaceMode),
      FOriginalPixelFormat(APixelFormat),
      FOriginalSWPixelFormat(APixelFormat == TKWPixelFormat::pfDXVA ? SoftwareImageFormat() : APixelFormat) {
    // No graphics-card decoding here: a request for hardware pictures gets software ones.
    if (FPixelFormat == TKWPixelFormat::pfDXVA) {
        FPixelFormat = FOriginalSWPixelFormat;
        FAVPixelFormat = KWPixelFormatToAVPixelFormat(FPixelFormat, false);
    }
    TKWAVCodecVideoDecoder::Init(AScaleDown);
    FDeinterlaceWanted = ADeinterlaceMode == dmEnable;
    FFilterGraph.SetDeinterlaceFilter(FDeinterlaceWanted);
    InitDecoder();
}

TKWAVCodecVideoDecoder::~TKWAVCodecVideoDecoder() { ReleaseDecoder(); }

void TKWAVCodecVideoDecoder::Init(int32_t AScaleDown) { FScaleDown = FScaleDownX = FScaleDownY = ClampScaleDown(AScaleDown); }

void TKWAVCodecVideoDecoder::InitDecoder() {
    if (!FAVCodec) throw EAVCodecInvalidArgument();
    FCodecCtx = avcodec_alloc_context3(FAVCodec);
    CheckAVAllocated(FCodecCtx);
    FCodecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    const int opened = AVCodecOpen(FCodecCtx, FAVCodec);
    if (opened < 0) {
        avcodec_free_context(&FCodecCtx);
        CheckAVError(opened);
    }
}

void TKWAVCodecVideoDecoder::ReleaseDecoder() {
    sws_freeContext(FScaleCtx);
    FScaleCtx = nullptr;
    if (FCodecCtx) {
        AVCodecClose(FCodecCtx);
        avcodec_free_context(&FCodecCtx);
    }
}

AVFrame* TKWAVCodecVideoDecoder::DecodePicture(const void* AData, int32_t ASize, bool AKeyFrame) {
    // An empty packet would put the codec into draining for good: no picture, and no send.
    if (!AData || ASize <= 0) return nullptr;
    AVFrame* picture = av_frame_alloc();
    CheckAVAllocated(picture);
    if (AKeyFrame) FCodecCtx->has_b_frames = 0;
    int got = 0;
    int result = avcodec_decode_video(FCodecCtx, picture, got, AData, ASize);
    if (AKeyFrame && result == 0 && !got) {
        avcodec_flush_buffers(FCodecCtx);
        result = avcodec_decode_video(FCodecCtx, picture, got, AData, ASize);
    }
    if (result < 0 || !got || picture->format == AV_PIX_FMT_NONE) {
        av_frame_free(&picture);
        return nullptr;
    }
    if (picture->format == AV_PIX_FMT_YUVJ420P) picture->format = AV_PIX_FMT_YUV420P;
    return picture;
}

IKWImagePtr TKWAVCodecVideoDecoder::PictureToImage(AVFrame*& APicture, TKWPixelFormat AFormat, AVPixelFormat AAVFormat,
                                                   int32_t AScaleX, int32_t AScaleY) {
    if (APicture->format == AAVFormat && AScaleX == 1 && AScaleY == 1) {
        FScaleDown = 1;
        AVFrame* picture = APicture;
        APicture = nullptr;
        return CreateKWImageFromAVFrame(picture, FTargetDirectXAdapter);
    }
    int32_t width = APicture->width / AScaleX, height = APicture->height / AScaleY;
    width += width & 1;
    height += height & 1;
    IKWImagePtr image = CreateKWImageBySizeInPixels(AFormat, width, height);
    FScaleCtx = sws_getCachedContext(FScaleCtx, APicture->width, APicture->height,
                                     static_cast<AVPixelFormat>(APicture->format), width, height,
                                     image->GetAVPixelFormat(), SWS_POINT, nullptr, nullptr, nullptr);
    const AVFrame* target = image->GetAVFrame();
    const int rows = FScaleCtx ? sws_scale(FScaleCtx, APicture->data, APicture->linesize, 0, APicture->height,
                                           target->data, target->linesize)
                               : 0;
    av_frame_free(&APicture);
    if (rows <= 0) throw EKWVideoDecoderUnableToDecodeFrame(kUnableToDecode);
    return image;
}

IKWImagePtr TKWAVCodecVideoDecoder::DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                                                PKWAcquirePerformance APerfData) {
    if (FAVPixelFormat == AV_PIX_FMT_NONE) return nullptr;
    const bool keyFrame = APerfData && APerfData->KeyFrame;
    std::lock_guard lock(FLock);
    AVFrame* picture = DecodePicture(Mem ? Mem->GetPtr() : nullptr, Mem ? static_cast<int32_t>(Mem->GetSize()) : 0,
                                     keyFrame);
    if (!picture) throw EKWVideoDecoderUnableToDecodeFrame(kUnableToDecode);
    try {
        // Codecs may pad the picture below the coded height.
        if (FCodecCtx->height > 0 && FCodecCtx->height < picture->height) picture->height = FCodecCtx->height;
        if (FDeinterlaceMode == dmAuto) {
            FDeinterlaceWanted = picture->interlaced_frame == 1;
            FFilterGraph.SetDeinterlaceFilter(FDeinterlaceWanted);
        }
        FFilterGraph.SetRotationFilter(ARotateType);
        FFilterGraph.Process(FCodecCtx, picture);
        IKWImagePtr image = PictureToImage(picture, FPixelFormat, FAVPixelFormat, FScaleDownX, FScaleDownY);
        image->SetRotationType(ARotateType);
        return image;
    } catch (...) {
        av_frame_free(&picture);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------

TKWMJPEGVideoDecoder::TKWMJPEGVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown)
    : TKWAVCodecVideoDecoder(vfSTDMJPEG, dmDisable, AScaleDown, APixelFormat, Decoders().MJPEG) {}

IKWImagePtr TKWMJPEGVideoDecoder::DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                                              PKWAcquirePerformance APerfData) {
    if (!Mem) throw EKWVideoDecoder("DecodeImage: No image decoded");
    constexpr int64_t kHeaderSize = 112;
    if (IsMJPEGHeaderFrame(Mem))
        return TKWAVCodecVideoDecoder::DecodeFrame(CreateMappedKWMem(Mem, kHeaderSize, Mem->GetSize() - kHeaderSize),
                                                   ARotateType, APerfData);
    IKWImagePtr image;
    DecodeImage(Mem, ARotateType, FPixelFormat, image, 1);
    return image;
}

// ---------------------------------------------------------------------------------------------

namespace {

IKWVideoDecoderPtr NewDecoder(TKWVideoFormat AFormat, TKWAVCodecDeinterlaceMode AMode, TKWPixelFormat APixelFormat,
                              int32_t AScaleDown, const AVCodec* ACodec) {
    return Create<TKWAVCodecVideoDecoder, IKWVideoDecoder>(AFormat, AMode, AScaleDown, APixelFormat, ACodec);
}

}  // namespace

IKWVideoDecoderPtr CreateMPEG4VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfCustomVideoMPEG4, dmDisable, APixelFormat, AScaleDown, Decoders().MPEG4);
}
IKWVideoDecoderPtr CreateMPEG2VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfCustomVideoMPEG2, dmAuto, APixelFormat, AScaleDown, Decoders().MPEG2);
}
IKWVideoDecoderPtr CreateH264VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfCustomVideoH264, dmDisable, APixelFormat, AScaleDown, Decoders().H264);
}
IKWVideoDecoderPtr CreateH264InterlacedVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfH264InterlacedFullFrame, dmEnable, APixelFormat, AScaleDown, Decoders().H264);
}
IKWVideoDecoderPtr CreateH265VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfCustomVideoH265, dmDisable, APixelFormat, AScaleDown, Decoders().HEVC);
}
IKWVideoDecoderPtr CreateH265InterlacedVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfH265InterlacedFullFrame, dmEnable, APixelFormat, AScaleDown, Decoders().HEVC);
}
IKWVideoDecoderPtr CreateMJPEGVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return Create<TKWMJPEGVideoDecoder, IKWVideoDecoder>(APixelFormat, AScaleDown);
}

}  // namespace kw
