/*
 * Turns compressed camera frames into images through libavcodec, one block at a time and under a
 * per-decoder lock. A block goes through DecodePicture into an AVFrame, which FinishPicture crops,
 * filters and rotates before PictureToImage adopts or scales it. Key frames with hints may first
 * rebuild the codec context to move decoding onto the graphics card or back. Frame ownership
 * passes along by nulling the giver's pointer, so each stage frees what it still holds when it
 * throws. The two subclasses unpack their own block layout before using the same stages, and the
 * factories at the end choose codec and deinterlace mode.
 */
#include "clientcommon/media/KWAVCodecVideoDecoder.h"

#include <cstring>

#include "clientcommon/media/KWAVCodec.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace kw {

namespace {

// Shared by the base decoder and the field-pair decoder, so callers see one text whichever stage
// failed.
constexpr const char* kUnableToDecode = "Unable to decode video frame";
constexpr const char* kPictureHeldBack = "The video frame's picture comes with a later frame (B-frames)";

// A block's order goes to FFmpeg as its pts and comes back as its picture's: not known is no pts.
static_assert(KWNoPictureOrder == AV_NOPTS_VALUE);

// A picture the codec gave out is one with a pixel format; full-range 4:2:0 goes on as 4:2:0.
bool UsablePicture(AVFrame* APicture) {
    // Without a pixel format there is nothing to filter or scale, so the caller treats the decode
    // as having given no picture.
    if (APicture->format == AV_PIX_FMT_NONE) return false;
    // Both formats lay out their planes alike and differ in value range. Relabelling lets such a
    // picture match a 4:2:0 request in PictureToImage and be adopted without conversion; the
    // sample values stay as decoded.
    if (APicture->format == AV_PIX_FMT_YUVJ420P) APicture->format = AV_PIX_FMT_YUV420P;
    return true;
}

// An entry is null when the linked FFmpeg has no decoder for that codec; InitDecoder turns this
// into an exception when a decoder is built with it.
struct TDecoders {
    const AVCodec* MPEG4;
    const AVCodec* MPEG2;
    const AVCodec* H264;
    const AVCodec* HEVC;
    const AVCodec* MJPEG;
};

// Looked up once, kept for the process's lifetime.
const TDecoders& Decoders() {
    // A function-local static is initialised once even when several threads ask first, and
    // InitAVCodec runs before the first lookup.
    static const TDecoders decoders = [] {
        InitAVCodec();
        return TDecoders{avcodec_find_decoder(AV_CODEC_ID_MPEG4), avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO),
                         avcodec_find_decoder(AV_CODEC_ID_H264), avcodec_find_decoder(AV_CODEC_ID_HEVC),
                         avcodec_find_decoder(AV_CODEC_ID_MJPEG)};
    }();
    return decoders;
}

// Examples: 0 gives 1, 3 stays 3, 9 gives 8. The result is at least 1, so it can be used as a
// divisor.
int32_t ClampScaleDown(int32_t AScaleDown) { return AScaleDown < 1 ? 1 : AScaleDown > 8 ? 8 : AScaleDown; }

}  // namespace

// Leaves the decoder ready for its first block, in software mode. FOriginalPixelFormat keeps what
// was asked for, so PlanHardwareMode can return to it later, while FPixelFormat holds what is
// handed out now.
TKWAVCodecVideoDecoder::TKWAVCodecVideoDecoder(TKWVideoFormat AVideoFormat, TKWAVCodecDeinterlaceMode ADeinterlaceMode,
                                               int32_t AScaleDown, TKWPixelFormat APixelFormat, const AVCodec* AAVCodec)
    : FAVCodec(AAVCodec),
      FVideoFormat(AVideoFormat),
      FPixelFormat(APixelFormat),
      FAVPixelFormat(KWPixelFormatToAVPixelFormat(APixelFormat, false)),
      FDeinterlaceMode(ADeinterlaceMode),
      FOriginalPixelFormat(APixelFormat),
      FOriginalSWPixelFormat(APixelFormat == TKWPixelFormat::pfDXVA ? KWVideoFeatures().ImageFormat : APixelFormat) {
    // Hardware pictures come only from a decoder on the graphics card, which the first key frame
    // with hints may set up; until then a request for them gets software pictures, never
    // software frames labelled as hardware ones.
    if (FPixelFormat == TKWPixelFormat::pfDXVA) {
        FPixelFormat = FOriginalSWPixelFormat;
        FAVPixelFormat = KWPixelFormatToAVPixelFormat(FPixelFormat, false);
    }
    // The qualified call names the base version, which is also the one a virtual call would reach
    // during base construction. A subclass with its own Init has to call it again from its own
    // constructor.
    TKWAVCodecVideoDecoder::Init(AScaleDown);
    FDeinterlaceWanted = ADeinterlaceMode == dmEnable;
    FFilterGraph.SetDeinterlaceFilter(FDeinterlaceWanted);
    // Comes last because it can throw; no codec context is held before this point.
    InitDecoder();
}

TKWAVCodecVideoDecoder::~TKWAVCodecVideoDecoder() { ReleaseDecoder(); }

// Both axes start with the same factor; a subclass may change one of them afterwards.
void TKWAVCodecVideoDecoder::Init(int32_t AScaleDown) { FScaleDown = FScaleDownX = FScaleDownY = ClampScaleDown(AScaleDown); }

// Expects no open context, as it overwrites FCodecCtx. Used by the constructor and, after
// ReleaseDecoder, by PlanHardwareMode.
void TKWAVCodecVideoDecoder::InitDecoder() {
    if (!FAVCodec) throw EAVCodecInvalidArgument();
    FCodecCtx = avcodec_alloc_context3(FAVCodec);
    CheckAVAllocated(FCodecCtx);
    // Asks the codec to give out pictures without extra delay; streams that reorder still hold
    // pictures back, as has_b_frames tells.
    FCodecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    const int opened = AVCodecOpen(FCodecCtx, FAVCodec);
    if (opened < 0) {
        // Freed before the throw, because a constructor that throws gets no destructor call and
        // the context would leak. The call also nulls FCodecCtx, so a later ReleaseDecoder finds
        // nothing to close.
        avcodec_free_context(&FCodecCtx);
        CheckAVError(opened);
    }
}

void TKWAVCodecVideoDecoder::ReleaseDecoder() {
    sws_freeContext(FScaleCtx);
    // The pointer must not survive the free: the next sws_getCachedContext call takes it as a
    // context it may reuse.
    FScaleCtx = nullptr;
    if (FCodecCtx) {
        AVCodecClose(FCodecCtx);
        avcodec_free_context(&FCodecCtx);
    }
}

AVFrame* TKWAVCodecVideoDecoder::DecodePicture(const void* AData, int32_t ASize, bool AKeyFrame, bool* AHeldBack,
                                               int64_t APts) {
    // An empty packet would put the codec into draining for good: no picture, and no send.
    if (!AData || ASize <= 0) return nullptr;
    // The frame belongs to this method until it is returned; each path without a picture frees it.
    AVFrame* picture = av_frame_alloc();
    CheckAVAllocated(picture);
    // The codec keeps the delay the stream's reordering needs (has_b_frames, from the sequence
    // headers or the pictures' order), zero for a stream without B-frames: clearing it would
    // leave a B-frame stream without pictures.
    int got = 0;
    // The order travels as the packet's pts. With B-frames the picture that comes out may belong
    // to an earlier block, and its own pts then tells which one.
    int result = avcodec_decode_video(FCodecCtx, picture, got, AData, ASize, APts);
    // A key frame needs no earlier pictures, so dropping the codec's state by a flush costs
    // nothing and the same block can be sent again. With has_b_frames above zero a missing picture
    // is normal delay, and a flush would throw away the pictures still waiting.
    if (AKeyFrame && result == 0 && !got && FCodecCtx->has_b_frames == 0) {
        avcodec_flush_buffers(FCodecCtx);
        result = avcodec_decode_video(FCodecCtx, picture, got, AData, ASize, APts);
    }
    // Held back means that the codec took the block without error and the stream reorders; an
    // error or a stream without reordering leaves this false.
    if (AHeldBack) *AHeldBack = result == 0 && !got && FCodecCtx->has_b_frames > 0;
    if (result < 0 || !got || !UsablePicture(picture)) {
        av_frame_free(&picture);
        return nullptr;
    }
    return picture;
}

IKWImagePtr TKWAVCodecVideoDecoder::PictureToImage(AVFrame*& APicture, TKWPixelFormat AFormat, AVPixelFormat AAVFormat,
                                                   int32_t AScaleX, int32_t AScaleY) {
    // Both factors must be 1 as well as the format equal, since an adopted frame keeps its size.
    if (APicture->format == AAVFormat && AScaleX == 1 && AScaleY == 1) {
        FScaleDown = 1;
        AVFrame* picture = APicture;
        // Ownership moves to the image, so the caller's pointer is cleared and its cleanup has
        // nothing left to free.
        APicture = nullptr;
        return CreateKWImageFromAVFrame(picture, FTargetDirectXAdapter);
    }
    // The division rounds down and the next two lines raise odd results to even, as 4:2:0 chroma
    // covers pairs of rows and columns. 1282x722 at factor 2 gives 641x361, then 642x362.
    int32_t width = APicture->width / AScaleX, height = APicture->height / AScaleY;
    width += width & 1;
    height += height & 1;
    IKWImagePtr image = CreateKWImageBySizeInPixels(AFormat, width, height);
    // Returns the same context while sizes and formats stay the same, otherwise frees it and makes
    // a new one. The result must therefore replace FScaleCtx each time, and it is null when no
    // context can be made.
    FScaleCtx = sws_getCachedContext(FScaleCtx, APicture->width, APicture->height,
                                     static_cast<AVPixelFormat>(APicture->format), width, height,
                                     image->GetAVPixelFormat(), SWS_POINT, nullptr, nullptr, nullptr);
    const AVFrame* target = image->GetAVFrame();
    const int rows = FScaleCtx ? sws_scale(FScaleCtx, APicture->data, APicture->linesize, 0, APicture->height,
                                           target->data, target->linesize)
                               : 0;
    // The source is released before the result is tested, so the throw below leaves the caller
    // with a null pointer. If creating the image throws earlier, the caller still owns the frame
    // and frees it.
    av_frame_free(&APicture);
    if (rows <= 0) throw EKWVideoDecoderUnableToDecodeFrame(kUnableToDecode);
    return image;
}

void TKWAVCodecVideoDecoder::PlanHardwareMode(TKWRotationType ARotateType) {
    // FPerfData doubles as the record of where the current context decodes: a valid share on dtGPU
    // means the card.
    const bool currentGPU = FPerfData.Valid() && FPerfData.Target == dtGPU;
    // Surfaces are neither filtered nor rotated here, so the card is wanted just for unrotated
    // pictures in a mode without deinterlacing, with an adapter set and no earlier fallback to
    // software.
    bool wantGPU = !FForceSWMode && TKWGPUSupport::CanUseDecoder(FOriginalPixelFormat) && FTargetDirectXAdapter >= 0 &&
                   ARotateType == TKWRotationType::rt0 && FDeinterlaceMode == dmDisable;
    // A change in either direction needs a fresh context. This loses the codec's reference
    // pictures, which is why planning runs on key frames alone.
    if (wantGPU != currentGPU) {
        ReleaseDecoder();
        InitDecoder();
        FHWDeviceType = AV_HWDEVICE_TYPE_NONE;
    }
    if (wantGPU && !currentGPU) {
        FHWDeviceType = TKWGPUSupport::SetupDecoder(FTargetDirectXAdapter, FVideoFormat, FCodecCtx, FOriginalPixelFormat);
        // When setup finds no device, the freshly opened context goes on in software and FPerfData
        // stays invalid, so the next key frame tries the card again.
        wantGPU = FHWDeviceType != AV_HWDEVICE_TYPE_NONE;
        if (wantGPU) FPerfData = TKWAcquirePerformanceResult{dtGPU, 1.0};
    }
    if (!wantGPU && currentGPU) FPerfData = TKWAcquirePerformanceResult{};
    // Set on every planned key frame, so the format handed out follows the outcome of the setup
    // and not the wish.
    FPixelFormat = wantGPU ? FOriginalPixelFormat : FOriginalSWPixelFormat;
    FAVPixelFormat = KWPixelFormatToAVPixelFormat(FPixelFormat, true);
}

IKWImagePtr TKWAVCodecVideoDecoder::DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                                                PKWAcquirePerformance APerfData) {
    const bool keyFrame = APerfData && APerfData->KeyFrame;
    // The planning rebuilds the codec context: it must not run beside a decode on it.
    std::lock_guard lock(FLock);
    // Tested before planning, so a decoder created for a format without an FFmpeg form never gets
    // its context rebuilt. The test is repeated below because planning may choose another format.
    if (FAVPixelFormat == AV_PIX_FMT_NONE) return nullptr;
    if (keyFrame) PlanHardwareMode(ARotateType);
    if (FAVPixelFormat == AV_PIX_FMT_NONE) return nullptr;
    bool heldBack = false;
    const int64_t order = APerfData ? APerfData->Order : KWNoPictureOrder;
    // A null block is passed on as no data, which DecodePicture answers with no picture and which
    // ends in the exception below.
    AVFrame* picture = DecodePicture(Mem ? Mem->GetPtr() : nullptr, Mem ? static_cast<int32_t>(Mem->GetSize()) : 0,
                                     keyFrame, &heldBack, order);
    // Written before anything below can throw, so the caller has it for a held-back or failed
    // block too. Without a picture, or with one that has no pts, it is the block's own order.
    if (APerfData) APerfData->PictureOrder = picture && picture->pts != AV_NOPTS_VALUE ? picture->pts : order;
    const bool hardwarePicture = picture && IsHWPixelFormat(static_cast<AVPixelFormat>(picture->format));
    if (FHWDeviceType != AV_HWDEVICE_TYPE_NONE && !hardwarePicture) {
        // Off the graphics card for good: the next key frame rebuilds the context without it.
        FPixelFormat = FOriginalSWPixelFormat;
        FAVPixelFormat = KWPixelFormatToAVPixelFormat(FPixelFormat, true);
        FHWDeviceType = AV_HWDEVICE_TYPE_NONE;
        // PlanHardwareMode now no longer wants the card while FPerfData still names it. That
        // mismatch makes the next key frame rebuild the context.
        FForceSWMode = true;
    }
    // Tested first, as a held-back block has no picture either and would otherwise be reported as
    // a failure.
    if (!picture && heldBack) throw EKWVideoDecoderPictureHeldBack(kPictureHeldBack);
    if (!picture) throw EKWVideoDecoderUnableToDecodeFrame(kUnableToDecode);
    return FinishPicture(picture, ARotateType);
}

// Used at the end of a run of blocks, to get the pictures the reordering still holds. They are
// appended in the order the codec gives them.
bool TKWAVCodecVideoDecoder::DrainPictures(TKWRotationType ARotateType, std::vector<TKWOrderedPicture>& APictures) {
    std::lock_guard lock(FLock);
    // A stream without reordering holds nothing back, so the codec is left alone and false is
    // returned.
    if (!FCodecCtx || FCodecCtx->has_b_frames == 0 || FAVPixelFormat == AV_PIX_FMT_NONE) return false;
    // A null packet starts draining: the codec takes no more input and gives out what it has kept
    // until receiving reports the end.
    if (avcodec_send_packet(FCodecCtx, nullptr) >= 0) {
        for (;;) {
            AVFrame* picture = av_frame_alloc();
            CheckAVAllocated(picture);
            if (avcodec_receive_frame(FCodecCtx, picture) < 0 || !UsablePicture(picture)) {
                av_frame_free(&picture);
                break;
            }
            // Read before FinishPicture, which nulls the pointer when it takes the frame over.
            const int64_t order = picture->pts;
            try {
                APictures.push_back({FinishPicture(picture, ARotateType), order});
            } catch (const EKWVideoDecoder&) {
                // A picture that cannot be handed out is left out; the others still come.
            }
        }
    }
    // Out of draining, ready for the next key frame.
    avcodec_flush_buffers(FCodecCtx);
    // True says that the codec was drained and flushed, even when no picture was added.
    return true;
}

// The codec may learn the reordering depth from the stream, so the answer can change once blocks
// have been decoded.
bool TKWAVCodecVideoDecoder::Reorders() {
    std::lock_guard lock(FLock);
    return FCodecCtx && FCodecCtx->has_b_frames > 0;
}

IKWImagePtr TKWAVCodecVideoDecoder::FinishPicture(AVFrame*& APicture, TKWRotationType ARotateType) {
    AVFrame* picture = APicture;
    // From here the local pointer owns the frame, and the catch block below frees it on any
    // exception.
    APicture = nullptr;
    const bool hardwarePicture = IsHWPixelFormat(static_cast<AVPixelFormat>(picture->format));
    try {
        // Cuts rows below the visible picture by lowering the height; no data moves. A frame of
        // 1088 rows in a context of height 1080 goes on with 1080.
        if (!hardwarePicture && FCodecCtx->height > 0 && FCodecCtx->height < picture->height)
            picture->height = FCodecCtx->height;
        // In automatic mode each picture decides by its own interlaced flag, so a stream may
        // switch between pictures.
        if (FDeinterlaceMode == dmAuto) {
            FDeinterlaceWanted = picture->interlaced_frame == 1;
            FFilterGraph.SetDeinterlaceFilter(FDeinterlaceWanted);
        }
        FFilterGraph.SetRotationFilter(ARotateType);
        if (hardwarePicture) {
            // Surfaces are handed out as they are, never filtered or scaled here.
            if (FFilterGraph.NeedToProcess()) throw EKWVideoDecoderUnableToDecodeFrame(kUnableToDecode);
            // The surface keeps its full size, so the reported scale must say 1 whatever was asked
            // for.
            FScaleDown = 1;
            AVFrame* surface = picture;
            // Cleared before the image is made, so the catch block cannot free a frame that has
            // been handed over.
            picture = nullptr;
            IKWImagePtr image = CreateKWImageFromAVFrame(surface, FTargetDirectXAdapter);
            image->SetRotationType(ARotateType);
            return image;
        }
        // Filtering comes before scaling: nearest-sample scaling drops rows, and the deinterlacer
        // needs the rows of both fields.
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

void WeaveFields(AVFrame* AOut, const AVFrame* AEven, const AVFrame* AOdd, int32_t AFieldHeight) {
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma has half the rows. A field height of 4 copies 4 luma rows and 2 chroma rows per
        // field, filling 8 and 4 rows of the output.
        const int rows = plane == 0 ? AFieldHeight : AFieldHeight / 2;
        // Rounded up for odd widths: 177 luma bytes go with 89 chroma bytes.
        const int bytes = plane == 0 ? AOut->width : (AOut->width + 1) / 2;
        for (int i = 0; i < rows; ++i) {
            // Each frame is stepped by its own linesize, as padding may differ between them; just
            // the picture bytes are copied.
            std::memcpy(AOut->data[plane] + static_cast<ptrdiff_t>(2 * i) * AOut->linesize[plane],
                        AEven->data[plane] + static_cast<ptrdiff_t>(i) * AEven->linesize[plane], bytes);
            std::memcpy(AOut->data[plane] + static_cast<ptrdiff_t>(2 * i + 1) * AOut->linesize[plane],
                        AOdd->data[plane] + static_cast<ptrdiff_t>(i) * AOdd->linesize[plane], bytes);
        }
    }
}

TKWPrentilH264VideoDecoder::TKWPrentilH264VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown)
    : TKWAVCodecVideoDecoder(vfPrentilH264, dmDisable, AScaleDown, APixelFormat, Decoders().H264) {
    // Run again here, since the base constructor used the base Init and left both factors equal.
    TKWPrentilH264VideoDecoder::Init(AScaleDown);
}

void TKWPrentilH264VideoDecoder::Init(int32_t AScaleDown) {
    TKWAVCodecVideoDecoder::Init(AScaleDown);
    // A request of 2 gives factors 2 and 1, and 3 gives 3 and 1. After clamping the factor is at
    // least 2 in this branch, so the half never becomes zero.
    if (AScaleDown > 1) FScaleDownY /= 2;
}

IKWImagePtr TKWPrentilH264VideoDecoder::DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                                                    PKWAcquirePerformance APerfData) {
    if (!Mem || Mem->GetSize() < 4) throw EKWAVCodecVideoDecoder(kUnableToDecode);
    const uint8_t* p = Mem->GetBytePtr();
    // Little-endian whatever the host: bytes 1, 2, 0, 0 give 513. The top byte is widened to
    // unsigned first, so shifting it by 24 cannot run into a sign bit.
    const uint32_t firstSize = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    // Size is at least 4 here, so the subtraction cannot wrap. A length equal to the rest passes
    // and leaves an empty second field, which the scaled path ignores and the woven path rejects.
    if (firstSize > static_cast<uint64_t>(Mem->GetSize()) - 4) throw EKWAVCodecVideoDecoder(kUnableToDecode);
    const IKWMemPtr first = CreateMappedKWMem(Mem, 4, firstSize);
    const IKWMemPtr second = CreateMappedKWMem(Mem, 4 + int64_t{firstSize}, Mem->GetSize() - 4 - firstSize);
    if (FScaleDown > 1) {
        {
            // The inner scope gives the lock back before the base DecodeFrame takes it; std::mutex
            // is not recursive, so holding it across that call would deadlock.
            std::lock_guard lock(FLock);
            FDeinterlaceWanted = false;
            FFilterGraph.SetDeinterlaceFilter(false);
        }
        return TKWAVCodecVideoDecoder::DecodeFrame(first, ARotateType, APerfData);
    }

    AVPixelFormat outFormat;
    // Chosen before any decoding, so an unsupported format throws without touching the codec's
    // state.
    switch (FPixelFormat) {
        case TKWPixelFormat::pfRGB: outFormat = AV_PIX_FMT_BGRA; break;
        case TKWPixelFormat::pfYUYV: outFormat = AV_PIX_FMT_YUYV422; break;
        case TKWPixelFormat::pfUYVY: outFormat = AV_PIX_FMT_UYVY422; break;
        case TKWPixelFormat::pfYUV420Block: outFormat = AV_PIX_FMT_YUV420P; break;
        default: throw EKWAVCodecVideoDecoder("Invalid PixelFormat");
    }
    // Held over both fields, so no other decode can get between them on the shared context.
    std::lock_guard lock(FLock);
    FDeinterlaceWanted = true;
    FFilterGraph.SetDeinterlaceFilter(true);
    const bool keyFrame = APerfData && APerfData->KeyFrame;
    AVFrame* fields[2] = {nullptr, nullptr};
    AVFrame* woven = nullptr;
    try {
        fields[0] = DecodePicture(first->GetPtr(), static_cast<int32_t>(first->GetSize()), keyFrame);
        if (!fields[0]) throw EKWAVCodecVideoDecoder(kUnableToDecode);
        // Copied now because decoding the second field may change the context's size, which the
        // next test must notice.
        const int width = FCodecCtx->width, height = FCodecCtx->height;
        // Not marked as a key frame: the retry's flush would drop the first field, which the
        // second may refer to.
        fields[1] = DecodePicture(second->GetPtr(), static_cast<int32_t>(second->GetSize()), false);
        if (!fields[1] || FCodecCtx->width != width || FCodecCtx->height != height)
            throw EKWAVCodecVideoDecoder(kUnableToDecode);
        // Both fields must hold the rows that are woven, and whole chroma row pairs.
        for (const AVFrame* f : fields)
            if (f->width != width || f->height < height || f->format != AV_PIX_FMT_YUV420P)
                throw EKWAVCodecVideoDecoder(kUnableToDecode);
        // An odd field height would leave the last luma row without a whole chroma row.
        if (width <= 0 || height <= 0 || height % 2 != 0) throw EKWAVCodecVideoDecoder(kUnableToDecode);
        woven = av_frame_alloc();
        if (!woven) throw EKWAVCodecVideoDecoder(kUnableToDecode);
        woven->width = width;
        woven->height = 2 * height;
        woven->format = AV_PIX_FMT_YUV420P;
        if (av_frame_get_buffer(woven, 1) < 0) throw EKWAVCodecVideoDecoder(kUnableToDecode);
        // The second field goes in as the even one: its rows become 0, 2, 4 and the first field's
        // 1, 3, 5.
        WeaveFields(woven, fields[1], fields[0], height);
        av_frame_free(&fields[0]);
        av_frame_free(&fields[1]);

        FFilterGraph.SetRotationFilter(ARotateType);
        FFilterGraph.Process(FCodecCtx, woven);
        // Factors of 1 because the woven picture already has full height. It is adopted for 4:2:0
        // output and converted for the other formats.
        IKWImagePtr image = PictureToImage(woven, FPixelFormat, outFormat, 1, 1);
        image->SetRotationType(ARotateType);
        return image;
    } catch (const EKWVideoDecoder&) {
        // Freeing a null pointer does nothing, so this works wherever the exception came from.
        av_frame_free(&fields[0]);
        av_frame_free(&fields[1]);
        av_frame_free(&woven);
        throw;
    } catch (...) {
        av_frame_free(&fields[0]);
        av_frame_free(&fields[1]);
        av_frame_free(&woven);
        // Other exceptions, such as those from FFmpeg checks, are turned into the decoder's own
        // type, so a caller can handle a bad pair in one place.
        throw EKWAVCodecVideoDecoder(kUnableToDecode);
    }
}

// ---------------------------------------------------------------------------------------------

TKWMJPEGVideoDecoder::TKWMJPEGVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown)
    : TKWAVCodecVideoDecoder(vfSTDMJPEG, dmDisable, AScaleDown, APixelFormat, Decoders().MJPEG) {}

IKWImagePtr TKWMJPEGVideoDecoder::DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                                              PKWAcquirePerformance APerfData) {
    if (!Mem) throw EKWVideoDecoder("DecodeImage: No image decoded");
    constexpr int64_t kHeaderSize = 112;
    // Just the bytes behind the header reach the codec, and from there the frame takes the same
    // path as the other codecs.
    if (IsMJPEGHeaderFrame(Mem))
        return TKWAVCodecVideoDecoder::DecodeFrame(CreateMappedKWMem(Mem, kHeaderSize, Mem->GetSize() - kHeaderSize),
                                                   ARotateType, APerfData);
    IKWImagePtr image;
    // This path uses neither the decoder's scale factors nor the hints in APerfData.
    DecodeImage(Mem, ARotateType, FPixelFormat, image, 1);
    return image;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Shared by the factories that need no subclass; a null codec makes the constructor throw.
IKWVideoDecoderPtr NewDecoder(TKWVideoFormat AFormat, TKWAVCodecDeinterlaceMode AMode, TKWPixelFormat APixelFormat,
                              int32_t AScaleDown, const AVCodec* ACodec) {
    return Create<TKWAVCodecVideoDecoder, IKWVideoDecoder>(AFormat, AMode, AScaleDown, APixelFormat, ACodec);
}

}  // namespace

IKWVideoDecoderPtr CreateMPEG4VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfCustomVideoMPEG4, dmDisable, APixelFormat, AScaleDown, Decoders().MPEG4);
}
// Automatic mode, so each picture's interlaced flag decides. This also keeps the decoder in
// software, as PlanHardwareMode wants dmDisable.
IKWVideoDecoderPtr CreateMPEG2VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfCustomVideoMPEG2, dmAuto, APixelFormat, AScaleDown, Decoders().MPEG2);
}
IKWVideoDecoderPtr CreateH264VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return NewDecoder(vfCustomVideoH264, dmDisable, APixelFormat, AScaleDown, Decoders().H264);
}
// Deinterlaces every picture whatever its flag says, and stays in software for the same reason as
// automatic mode.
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
IKWVideoDecoderPtr CreatePrentilH264VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown) {
    return Create<TKWPrentilH264VideoDecoder, IKWVideoDecoder>(APixelFormat, AScaleDown);
}

}  // namespace kw
