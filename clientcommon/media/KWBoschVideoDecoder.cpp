/*
 * Decodes one compressed H.263 block per DecodeFrame call and returns it as an image in the pixel
 * format chosen at construction. A decoded picture can be woven from two stacked fields, passed
 * through the filter graph, and then either handed over as it is or converted by swscale. Which
 * steps run depends on the video format, the scale and the picture height. The codec context, the
 * scaler context and the filter graph persist between calls, so the lock is held from before
 * decoding until the image is finished.
 */
#include "clientcommon/media/KWBoschVideoDecoder.h"

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWAVCodec.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace kw {

namespace {

constexpr const char* kUnableToDecode = "Unable to decode video frame";

// The lookup runs once, on first use, and InitAVCodec comes before it. A null result is kept too,
// so each later constructor call meets the same answer.
const AVCodec* H263Decoder() {
    static const AVCodec* codec = [] {
        InitAVCodec();
        return avcodec_find_decoder(AV_CODEC_ID_H263);
    }();
    return codec;
}

}  // namespace

// The scale is clamped to 1..8, so 0 becomes 1 and 12 becomes 8. DecodeFrame divides by it and
// relies on it never being zero.
TKWBoschVideoDecoder::TKWBoschVideoDecoder(TKWVideoFormat AVideoFormat, int32_t AScaleDown, TKWPixelFormat APixelFormat)
    : FScaleDown(AScaleDown < 1 ? 1 : AScaleDown > 8 ? 8 : AScaleDown),
      FVideoFormat(AVideoFormat),
      FPixelFormat(APixelFormat),
      FSplittedFrame(AVideoFormat == vfBoschH263) {
    const AVCodec* codec = H263Decoder();
    if (!codec) throw EAVCodecInvalidArgument();
    FCodecCtx = avcodec_alloc_context3(codec);
    CheckAVAllocated(FCodecCtx);
    const int opened = AVCodecOpen(FCodecCtx, codec);
    if (opened < 0) {
        // A constructor that throws gets no destructor call, so the context is freed here. The
        // error code sits in its own variable and outlives the context.
        avcodec_free_context(&FCodecCtx);
        CheckAVError(opened);
    }
}

TKWBoschVideoDecoder::~TKWBoschVideoDecoder() {
    sws_freeContext(FScaleCtx);
    AVCodecClose(FCodecCtx);
    avcodec_free_context(&FCodecCtx);
}

IKWImagePtr TKWBoschVideoDecoder::DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType, PKWAcquirePerformance) {
    AVPixelFormat outFormat;
    // The format is settled before the lock is taken and before the codec sees the block, so a
    // refused format leaves the decoder state untouched.
    switch (FPixelFormat) {
        case TKWPixelFormat::pfGray: outFormat = AV_PIX_FMT_GRAY8; break;
        case TKWPixelFormat::pfRGB: outFormat = AV_PIX_FMT_BGRA; break;
        case TKWPixelFormat::pfYUYV: outFormat = AV_PIX_FMT_YUYV422; break;
        case TKWPixelFormat::pfUYVY: outFormat = AV_PIX_FMT_UYVY422; break;
        case TKWPixelFormat::pfYUV420Block: outFormat = AV_PIX_FMT_YUV420P; break;
        default: throw EKWBoschVideoDecoder("TKWBoschVideoDecoder.DecodeFrame: Invalid PixelFormat");
    }
    std::lock_guard lock(FLock);
    TAVFramePtr picture(av_frame_alloc());
    CheckAVAllocated(picture.get());
    int got = 0;
    // An empty packet would put the codec into draining for good.
    const int result = Mem && Mem->GetSize() > 0
                           ? avcodec_decode_video(FCodecCtx, picture.get(), got, Mem->GetPtr(), static_cast<int>(Mem->GetSize()))
                           : AVERROR(EINVAL);
    if (result < 0 || !got || picture->format == AV_PIX_FMT_NONE) throw EKWBoschVideoDecoder(kUnableToDecode);
    // Both formats have the same plane layout, so only the tag changes. Without this the weaving
    // test and the direct hand-over below would not recognise the picture as planar 4:2:0.
    if (picture->format == AV_PIX_FMT_YUVJ420P) picture->format = AV_PIX_FMT_YUV420P;

    const int width = FCodecCtx->width, height = FCodecCtx->height;
    // The picture must hold the rows the context announces before any of them is read.
    if (width <= 0 || height <= 0 || picture->width < width || picture->height < height)
        throw EKWBoschVideoDecoder(kUnableToDecode);
    const int outW = width / FScaleDown, outH = height / FScaleDown;
    const int fieldH = FSplittedFrame ? height / 2 : height;
    if (outW < 1 || outH < 1) throw EKWBoschVideoDecoder(kUnableToDecode);

    if (FScaleDown == 1 && outH >= 480) {
        // Whole chroma row pairs per field only: other heights stay stacked.
        if (FSplittedFrame && picture->format == AV_PIX_FMT_YUV420P && height % 4 == 0) {
            TAVFramePtr woven(av_frame_alloc());
            CheckAVAllocated(woven.get());
            woven->width = outW;
            woven->height = outH;
            woven->format = picture->format;
            if (av_frame_get_buffer(woven.get(), 1) < 0) throw EKWBoschVideoDecoder(kUnableToDecode);
            // A shallow copy that shares the planes of picture and holds no reference of its own,
            // so it must not be unreferenced or outlive picture. For 576 rows the luma pointer
            // moves down 288 rows and each chroma pointer 144.
            AVFrame bottom = *picture;
            bottom.data[0] += static_cast<ptrdiff_t>(fieldH) * picture->linesize[0];
            for (int plane : {1, 2}) bottom.data[plane] += static_cast<ptrdiff_t>(fieldH / 2) * picture->linesize[plane];
            WeaveFields(woven.get(), picture.get(), &bottom, fieldH);
            av_frame_copy_props(woven.get(), picture.get());
            picture = std::move(woven);
        }
        FFilterGraph.SetRotationFilter(ARotateType);
        AVFrame* filtered = picture.release();
        FFilterGraph.Process(FCodecCtx, filtered);
        // The size must be read from picture again from here on, because a quarter turn swaps it:
        // 704x576 becomes 576x704.
        picture.reset(filtered);
    }

    if (picture->format == outFormat && FScaleDown == 1) return CreateKWImageFromAVFrame(picture.release(), -1);

    IKWImagePtr image = CreateKWImageBySizeInPixels(FPixelFormat, FScaleDown == 1 ? picture->width : outW,
                                                    FScaleDown == 1 ? picture->height : outH);
    // Above scale 1 a split picture offers just its top field as source. At scale 2, 704x576 gives
    // a 704x288 source and a 352x288 image, so only the width shrinks.
    const int srcH = FScaleDown == 1 ? picture->height : fieldH;
    // The call may free the old context and return another, so the result must replace the member.
    // A null result leads to zero rows and the exception below.
    FScaleCtx = sws_getCachedContext(FScaleCtx, picture->width, srcH, static_cast<AVPixelFormat>(picture->format),
                                     image->GetWidthInPixels(), image->GetHeightInPixels(), image->GetAVPixelFormat(),
                                     SWS_POINT, nullptr, nullptr, nullptr);
    const AVFrame* target = image->GetAVFrame();
    const int rows = FScaleCtx ? sws_scale(FScaleCtx, picture->data, picture->linesize, 0, srcH, target->data,
                                           target->linesize)
                               : 0;
    if (rows <= 0) throw EKWBoschVideoDecoder(kUnableToDecode);
    return image;
}

IKWVideoDecoderPtr CreateBoschH263VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return Create<TKWBoschVideoDecoder, IKWVideoDecoder>(vfBoschH263, AScaleDown, APixelFormat);
}

// Differs from the Bosch factory only in the format passed, which leaves FSplittedFrame false, so
// these pictures are never woven and are scaled from their full height.
IKWVideoDecoderPtr CreateH263InterlaceVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return Create<TKWBoschVideoDecoder, IKWVideoDecoder>(vfH263Interlace, AScaleDown, APixelFormat);
}

}  // namespace kw
