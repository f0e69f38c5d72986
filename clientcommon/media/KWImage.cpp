/*
 * Holds a picture as an FFmpeg frame and moves it between FFmpeg, the image library and files. New
 * pictures come from a size, a decoded frame, a library handle, saved memory or an image file;
 * conversions go through ScaleFrame into a fresh frame, which Adopt then installs. GetCKWImage
 * lends the picture to the library, either in place or as a repacked copy. Who frees the frame
 * depends on FKWImageOwnsFrame, and ReleaseImage is where that is settled. The callbacks
 * registered at start-up let the library allocate and free its pixel memory as AVFrames.
 */
#include "clientcommon/media/KWImage.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/KWDebugOutput.h"
#include "platform/WinDebug.h"
#include "clientcommon/media/KWAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kw {

namespace {

constexpr const char* kUnsupportedAVFormat = "AVPixelFormatToKWPixelFormat: Unsupported pixel format.";

// Owners for the FFmpeg objects a routine holds for its duration, beyond those of the FFmpeg glue.
struct CodecContextDeleter {
    // Takes the pointer by value: avcodec_free_context clears this local copy, while the
    // unique_ptr looks after its own.
    void operator()(AVCodecContext* c) const {
        AVCodecClose(c);
        avcodec_free_context(&c);
    }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
struct InputDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using TInputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
struct ScalerDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using TScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;

// The FFmpeg form of an image's own planes. pfYUV samples are three bytes, so its pictures are
// RGB24, the format it is reached from; the public mapping keeps its 4-byte answer for callers
// that size memory by it.
AVPixelFormat ImageAVFormat(TKWPixelFormat APixelFormat) {
    if (APixelFormat == TKWPixelFormat::pfYUV) return AV_PIX_FMT_RGB24;
    return KWPixelFormatToAVPixelFormat(APixelFormat, false);
}

// Planes for AFrame's width, height and format; alignment 4 for gray, 1 for the others.
bool GetFrameBuffer(AVFrame* AFrame, int32_t AWidth, int32_t AHeight, AVPixelFormat AFormat) {
    // av_frame_get_buffer reads size and format from the frame, so they have to be set first.
    AFrame->width = AWidth;
    AFrame->height = AHeight;
    AFrame->format = AFormat;
    // The alignment pads gray rows: a 5-pixel gray row takes 8 bytes, which later makes
    // GetCKWImage repack it.
    return av_frame_get_buffer(AFrame, AFormat == AV_PIX_FMT_GRAY8 ? 4 : 1) >= 0;
}

// A frame of that size and format with planes, or nil.
TAVFramePtr NewFrame(int32_t AWidth, int32_t AHeight, AVPixelFormat AFormat) {
    TAVFramePtr frame(av_frame_alloc());
    // If the planes can't be had, the owner frees the bare frame on return.
    if (!frame || !GetFrameBuffer(frame.get(), AWidth, AHeight, AFormat)) return nullptr;
    return frame;
}

// A frame that a picture can be read from: a size, and every plane its format has.
bool HoldsPicture(const AVFrame* AFrame) {
    if (AFrame->width <= 0 || AFrame->height <= 0) return false;
    // A frame fresh from av_frame_alloc has format -1, for which there is no descriptor.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFrame->format));
    if (!desc) return false;
    // A DXVA2 frame carries its surface in data[3] and has no planes in memory to check.
    if (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) return AFrame->data[3] != nullptr;
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(AFrame->format));
    // A negative line size is accepted, since FFmpeg uses it for pictures stored bottom-up; zero
    // is refused. For 4:2:0 all three planes have to be there.
    for (int i = 0; i < planes; ++i)
        if (!AFrame->data[i] || AFrame->linesize[i] == 0) return false;
    return planes > 0;
}

// Converts all rows of ASource into ATarget (nearest sample); false when nothing came out.
// AFullRangeTarget asks for full-range YUV output, the JPEG form.
bool ScaleFrame(const AVFrame* ASource, AVPixelFormat ASourceFormat, AVFrame* ATarget, bool AFullRangeTarget = false) {
    // The source format is a separate argument because a caller may want the samples read as
    // another format than the frame states, as LoadFromBitmap does for YUVJ420P. The target's size
    // and format come from the frame itself, which must already have its planes.
    TScalerPtr scaler(sws_alloc_context());
    if (!scaler) return false;
    SwsContext* s = scaler.get();
    if (av_opt_set_int(s, "srcw", ASource->width, 0) < 0 || av_opt_set_int(s, "srch", ASource->height, 0) < 0 ||
        av_opt_set_int(s, "src_format", ASourceFormat, 0) < 0 || av_opt_set_int(s, "dstw", ATarget->width, 0) < 0 ||
        av_opt_set_int(s, "dsth", ATarget->height, 0) < 0 ||
        av_opt_set_int(s, "dst_format", ATarget->format, 0) < 0 || av_opt_set_int(s, "sws_flags", SWS_POINT, 0) < 0 ||
        av_opt_set_int(s, "dst_range", AFullRangeTarget ? 1 : 0, 0) < 0)
        return false;
    // The options above take effect here, so they all have to be set before this call.
    if (sws_init_context(s, nullptr, nullptr) < 0) return false;
    // sws_scale returns the number of rows written, or a negative error.
    return sws_scale(s, ASource->data, ASource->linesize, 0, ASource->height, ATarget->data, ATarget->linesize) >= 1;
}

// The library format a picture is handed over in, and whether its frame can be shown as it is:
// the library reads the first plane as rows of whole samples one after the other, with 1-byte
// gray, 4-byte BGRA and 4-byte pairs of packed 4:2:2 pixels. Other pictures (planar 4:2:0, whose
// library form is macroblocks; 3-byte and 16-bit RGB; padded rows) go over as a repacked copy.
// One-byte pictures go over as gray: this side treats pfBool like gray, while the library's
// boolean format is a mask of 0 and 1.
TKWPixelFormat LibraryFormatOf(TKWPixelFormat AFormat) {
    switch (AFormat) {
        case TKWPixelFormat::pfBool:
        case TKWPixelFormat::pfGray:
            return TKWPixelFormat::pfGray;
        case TKWPixelFormat::pfRGB:
        case TKWPixelFormat::pfYUYV:
        case TKWPixelFormat::pfUYVY:
            return AFormat;
        case TKWPixelFormat::pfYUV:
        case TKWPixelFormat::pfRGB16:
            return TKWPixelFormat::pfRGB;
        // Both have chroma for every second row only, while packed 4:2:2 has it for each row, so
        // these pictures can't be lent as they are.
        case TKWPixelFormat::pfYUV420Block:
        case TKWPixelFormat::pfDXVA:
            return TKWPixelFormat::pfYUYV;
        case TKWPixelFormat::pfNone:
            break;
    }
    return TKWPixelFormat::pfNone;
}

// Needs the same sample layout and rows without padding. A BGRA picture 10 pixels wide passes with
// a line size of 40. A YUYV picture 7 pixels wide has rows of 16 bytes but 7 / 2 * 4 = 12 is
// expected, so it is repacked. A bottom-up frame has a negative line size and fails too.
bool LibraryReadsInPlace(const AVFrame* AFrame, TKWPixelFormat AFormat, AVPixelFormat AAVFormat) {
    const TKWPixelFormat library = LibraryFormatOf(AFormat);
    if (library == TKWPixelFormat::pfNone || AAVFormat != KWPixelFormatToAVPixelFormat(library, false)) return false;
    int32_t sampleSize = 0, sampleWidth = 1;
    GetPixelFormatData(library, sampleSize, sampleWidth);
    return AFrame->linesize[0] == (AFrame->width / sampleWidth) * sampleSize;
}

// A frame of rows one after the other, as the library allocates them.
AVFrame* NewLibraryFrame(int32_t AWidth, int32_t AHeight, TKWPixelFormat AFormat) {
    const AVPixelFormat format = KWPixelFormatToAVPixelFormat(AFormat, false);
    if (format == AV_PIX_FMT_NONE || AWidth <= 0 || AHeight <= 0) return nullptr;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->width = AWidth;
    frame->height = AHeight;
    frame->format = format;
    // av_frame_free also sets the pointer to null, so a failure returns null. Alignment 1 keeps
    // gray rows tight, unlike GetFrameBuffer: 5 pixels take 5 bytes.
    if (av_frame_get_buffer(frame, 1) < 0) av_frame_free(&frame);
    return frame;
}

// The initialisation of the unit: from here on the library's pixel memory is frames of this side.
const bool kFrameMgrRegistered = [] {
    kwlib_registerAVFrameMgr(&DLL_AVFrameAllocator, &DLL_AVFrameReleaser, &DLL_AVFrameLogger);
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------------------------
// Library callbacks

extern "C" AVFrame* DLL_AVFrameAllocator(int32_t ADx, int32_t ADy, int32_t APixelFormat) {
    // Called from C on any thread: nothing may leave.
    try {
        // Raising is off in the format lookup, so a number that matches no format comes back as a
        // null frame.
        return NewLibraryFrame(ADx, ADy, static_cast<TKWPixelFormat>(APixelFormat));
    } catch (...) {
        return nullptr;
    }
}

// Frees the frame through a copy of the pointer: the caller's own pointer is not cleared and must
// not be used again. Null is allowed.
extern "C" void DLL_AVFrameReleaser(AVFrame* AFrame) { av_frame_free(&AFrame); }

extern "C" void DLL_AVFrameLogger(const char* AMsg) {
    try {
        if (AMsg) OutputDebugString(AMsg);
    } catch (...) {
    }
}

extern "C" void DLL_KWLibMemCallback(void* AUser, const void* AData, uint32_t ASize) {
    // A block past the 32-bit size of the block records is not passed on cut short.
    if (ASize > static_cast<uint32_t>(INT32_MAX)) {
        DLL_IKWMemAllocator(AUser, nullptr, -1);
        return;
    }
    DLL_IKWMemAllocator(AUser, AData, static_cast<int32_t>(ASize));
}

// ---------------------------------------------------------------------------------------------
// Formats

TKWPixelFormat AVPixelFormatToKWPixelFormat(AVPixelFormat AAVPixelFormat, bool ARaiseIfUnsupported) {
    // Not the inverse of KWPixelFormatToAVPixelFormat: pfGray goes out as GRAY8 and comes back as
    // pfBool, and pfYUV goes out as BGRA and comes back as pfRGB. Code that must keep the exact
    // format has to carry the TKWPixelFormat along, as Adopt does.
    switch (AAVPixelFormat) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            return TKWPixelFormat::pfYUV420Block;
        case AV_PIX_FMT_YUYV422:
            return TKWPixelFormat::pfYUYV;
        case AV_PIX_FMT_RGB24:
            return TKWPixelFormat::pfYUV;
        case AV_PIX_FMT_GRAY8:
            return TKWPixelFormat::pfBool;
        case AV_PIX_FMT_UYVY422:
            return TKWPixelFormat::pfUYVY;
        // Both give pfDXVA, so the result doesn't tell an NV12 picture in memory from a surface on
        // the card; the AVPixelFormat does.
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_DXVA2_VLD:
            return TKWPixelFormat::pfDXVA;
        case AV_PIX_FMT_BGRA:
            return TKWPixelFormat::pfRGB;
        case AV_PIX_FMT_RGB565LE:
            return TKWPixelFormat::pfRGB16;
        // "No format" is not an error even with raising on, so callers that need a picture test
        // for pfNone themselves.
        case AV_PIX_FMT_NONE:
            return TKWPixelFormat::pfNone;
        default:
            if (ARaiseIfUnsupported) throw EKWImage(kUnsupportedAVFormat);
            return static_cast<TKWPixelFormat>(-1);
    }
}

AVPixelFormat KWPixelFormatToAVPixelFormat(TKWPixelFormat AKWPixelFormat, bool ARaiseIfUnsupported) {
    switch (AKWPixelFormat) {
        case TKWPixelFormat::pfBool:
        case TKWPixelFormat::pfGray:
            return AV_PIX_FMT_GRAY8;
        case TKWPixelFormat::pfRGB:
        case TKWPixelFormat::pfYUV:
            return AV_PIX_FMT_BGRA;
        case TKWPixelFormat::pfYUYV:
            return AV_PIX_FMT_YUYV422;
        case TKWPixelFormat::pfUYVY:
            return AV_PIX_FMT_UYVY422;
        case TKWPixelFormat::pfYUV420Block:
            return AV_PIX_FMT_YUV420P;
        case TKWPixelFormat::pfDXVA:
            return AV_PIX_FMT_NV12;
        case TKWPixelFormat::pfRGB16:
            return AV_PIX_FMT_RGB565LE;
        // Returns without raising. The throw below is reached only by values outside the named
        // formats.
        case TKWPixelFormat::pfNone:
            return AV_PIX_FMT_NONE;
    }
    if (ARaiseIfUnsupported) throw EKWImage(kUnsupportedAVFormat);
    return AV_PIX_FMT_NONE;
}

// A sample is the smallest unit that can be addressed: ASampleSize bytes that cover ASampleWidth
// pixels. For planar formats the numbers describe the first plane. pfNone throws, so callers rule
// it out first.
void GetPixelFormatData(TKWPixelFormat APixelFormat, int32_t& ASampleSize, int32_t& ASampleWidth) {
    ASampleWidth = 1;
    switch (APixelFormat) {
        case TKWPixelFormat::pfBool:
        case TKWPixelFormat::pfGray:
        case TKWPixelFormat::pfYUV420Block:
        case TKWPixelFormat::pfDXVA:
            ASampleSize = 1;
            return;
        case TKWPixelFormat::pfRGB:
            ASampleSize = 4;
            return;
        case TKWPixelFormat::pfYUV:
            ASampleSize = 3;
            return;
        case TKWPixelFormat::pfYUYV:
        case TKWPixelFormat::pfUYVY:
            ASampleSize = 4;
            // Two neighbouring pixels share one pair of chroma values, so four bytes cover two
            // pixels.
            ASampleWidth = 2;
            return;
        case TKWPixelFormat::pfRGB16:
            ASampleSize = 2;
            return;
        case TKWPixelFormat::pfNone:
            break;
    }
    throw EKWImage("GetPixelFormatData: Unsupported pixel format.");
}

// The two overloads differ for NV12 in memory: as pfDXVA it counts as hardware here, as
// AV_PIX_FMT_NV12 it does not below.
bool IsHWPixelFormat(TKWPixelFormat APixelFormat) { return APixelFormat == TKWPixelFormat::pfDXVA; }
bool IsHWPixelFormat(AVPixelFormat APixelFormat) { return APixelFormat == AV_PIX_FMT_DXVA2_VLD; }

AVFrame* AVFrameAllocator(AVFrame* ASourceFrame, int32_t ADx, int32_t ADy, TKWPixelFormat APixelFormat) {
    const AVPixelFormat format = KWPixelFormatToAVPixelFormat(APixelFormat, false);
    if (format == AV_PIX_FMT_NONE) return nullptr;
    // A frame passed in is filled and returned, and stays the caller's on failure. It should have
    // no planes yet, because av_frame_get_buffer doesn't free old ones.
    AVFrame* frame = ASourceFrame ? ASourceFrame : av_frame_alloc();
    if (!frame) return nullptr;
    // Without a positive size the frame is returned with no planes and its format untouched.
    if (ADx > 0 && ADy > 0 && !GetFrameBuffer(frame, ADx, ADy, format)) {
        if (!ASourceFrame) av_frame_free(&frame);
        return nullptr;
    }
    return frame;
}

// ---------------------------------------------------------------------------------------------
// Decode request

TKWDecompressData::TKWDecompressData(int32_t AScaleDown, TKWPixelFormat APixelFormat, bool AEnableRotation,
                                     bool AForceDecompress, bool AReleaseReferenceImage, int32_t ATargetDirectXAdapter)
    : ScaleDown(AScaleDown),
      PixelFormat(APixelFormat),
      EnableRotation(AEnableRotation),
      ForceDecompress(AForceDecompress),
      ReleaseReferenceImage(AReleaseReferenceImage),
      TargetDirectXAdapter(ATargetDirectXAdapter) {}

// The short form: rotation on, forced decompression and release of the reference image off.
TKWDecompressData::TKWDecompressData(int32_t AScaleDown, TKWPixelFormat APixelFormat, int32_t ATargetDirectXAdapter)
    : TKWDecompressData(AScaleDown, APixelFormat, true, false, false, ATargetDirectXAdapter) {}

TKWDecompressData TKWDecompressData::CreateForReferenceFrame(const TKWDecompressData& AData, int32_t AScaleDown,
                                                             bool AForceDecompress) {
    // Starts from a full copy, so adapter, rotation and pixel format carry over to the reference
    // frame's request.
    TKWDecompressData r = AData;
    r.ScaleDown = AScaleDown;
    r.ForceDecompress = AForceDecompress;
    r.OutputFrameFormat = TKWPixelFormat::pfNone;
    return r;
}

// ---------------------------------------------------------------------------------------------
// Image

TKWImage::TKWImage() {
    // An image made without arguments has a frame but no planes, so GetPtr gives null and the
    // format remains unset.
    FFrame = av_frame_alloc();
    CheckAVAllocated(FFrame);
}

// Takes over AFrame from the start. The destructor doesn't run when a constructor throws, so the
// catch block frees the frame; the caller must not free it in either case.
TKWImage::TKWImage(AVFrame* AFrame, int32_t AHWAdapter) : FFrame(AFrame), FHWAdapter(AHWAdapter) {
    try {
        if (!FFrame) throw EKWImage("CreateKWImageFromAVFrame: No frame.");
        const TKWPixelFormat format = AVPixelFormatToKWPixelFormat(static_cast<AVPixelFormat>(FFrame->format), true);
        if (format == TKWPixelFormat::pfNone || !HoldsPicture(FFrame))
            throw EKWImage("CreateKWImageFromAVFrame: The frame holds no picture.");
        GetPixelFormatData(format, FSampleSize, FSampleWidth);
        FPixelFormat = format;
        FAVPixelFormat = static_cast<AVPixelFormat>(FFrame->format);
    } catch (...) {
        ReleaseImage();
        throw;
    }
}

TKWImage::TKWImage(TKWPixelFormat APixelFormat, int32_t AWidthInPixels, int32_t AHeightInPixels) {
    if (AWidthInPixels <= 0 || AHeightInPixels <= 0)
        throw EKWImage("CreateKWImageBySizeInPixels: Invalid image size " + std::to_string(AWidthInPixels) + "x" +
                       std::to_string(AHeightInPixels) + ".");
    // Checked ahead of CreateImage so that a false result there can only mean lack of memory.
    if (ImageAVFormat(APixelFormat) == AV_PIX_FMT_NONE) throw EKWImage(kUnsupportedAVFormat);
    if (!CreateImage(APixelFormat, AWidthInPixels, AHeightInPixels)) throw EAVCodecNoMemory();
}

TKWImage::TKWImage(const IKWImagePtr& AImage, TKWPixelFormat ATargetFormat)
    : TKWImage(AImage, ATargetFormat, AImage ? AImage->GetWidthInPixels() : 0, AImage ? AImage->GetHeightInPixels() : 0) {}

TKWImage::TKWImage(const IKWImagePtr& AImage, int32_t ATargetWidth, int32_t ATargetHeight)
    : TKWImage(AImage, AImage ? AImage->GetPixelFormat() : TKWPixelFormat::pfNone, ATargetWidth, ATargetHeight) {}

TKWImage::TKWImage(const IKWImagePtr& AImage, TKWPixelFormat ATargetFormat, int32_t ATargetWidth,
                   int32_t ATargetHeight)
    : TKWImage() {
    // Nothing is thrown when the source is null, empty or can't be converted: the image then keeps
    // the empty frame from the default constructor.
    if (AImage) CopyAVFrame(AImage->GetAVFrame(), ATargetFormat, ATargetWidth, ATargetHeight);
}

TKWImage::TKWImage(KWLibImage* ACKWImage) { AdoptCKWImage(ACKWImage); }

TKWImage::~TKWImage() { ReleaseImage(); }

// Takes over the handle, which must not be the one this image already holds, since that is
// destroyed first. FFrame then points at the library's frame and is not freed separately. If the
// format is unsupported, the handle is released before the exception leaves. A handle without a
// frame leaves FFrame null.
void TKWImage::AdoptCKWImage(KWLibImage* ACKWImage) {
    ReleaseImage();
    FKWImage = ACKWImage;
    FKWImageOwnsFrame = true;
    FFrame = ACKWImage ? kwlib_kwimage_get_avframe(ACKWImage) : nullptr;
    if (!FFrame) return;
    try {
        const TKWPixelFormat format = AVPixelFormatToKWPixelFormat(static_cast<AVPixelFormat>(FFrame->format), true);
        // GetPixelFormatData throws for pfNone, so a frame without a format keeps sample sizes of
        // zero.
        if (format != TKWPixelFormat::pfNone) GetPixelFormatData(format, FSampleSize, FSampleWidth);
        FPixelFormat = format;
        FAVPixelFormat = static_cast<AVPixelFormat>(FFrame->format);
    } catch (...) {
        ReleaseImage();
        throw;
    }
}

void TKWImage::ReleaseImage() {
    if (FKWImage) {
        // The library gives a frame it shows back through the releaser with its last reference.
        kwlib_kwimage_destroy(FKWImage);
        FKWImage = nullptr;
        // The library has already freed this frame, and clearing the pointer keeps av_frame_free
        // below from freeing it twice. With a repacked copy the flag is false and FFrame is still
        // this image's to free.
        if (FKWImageOwnsFrame) FFrame = nullptr;
        FKWImageOwnsFrame = false;
    }
    av_frame_free(&FFrame);
    FPixelFormat = TKWPixelFormat::pfNone;
    FAVPixelFormat = AV_PIX_FMT_NONE;
    FSampleSize = FSampleWidth = 0;
}

// AFrame must be a new frame, not the image's current one, which is freed first. Its format has to
// be set already, and APixelFormat must not be pfNone, because GetPixelFormatData would throw.
void TKWImage::Adopt(AVFrame* AFrame, TKWPixelFormat APixelFormat) {
    ReleaseImage();
    FFrame = AFrame;
    FPixelFormat = APixelFormat;
    FAVPixelFormat = static_cast<AVPixelFormat>(AFrame->format);
    GetPixelFormatData(APixelFormat, FSampleSize, FSampleWidth);
}

bool TKWImage::CreateImage(TKWPixelFormat APixelFormat, int32_t AWidthInPixels, int32_t AHeightInPixels) {
    const AVPixelFormat format = ImageAVFormat(APixelFormat);
    if (format == AV_PIX_FMT_NONE) return false;
    // The old picture goes before the new memory is requested, so running out of memory leaves no
    // frame at all. An unsupported format returns earlier and keeps the old picture.
    ReleaseImage();
    TAVFramePtr frame(av_frame_alloc());
    if (!frame) return false;
    if (AWidthInPixels > 0 && AHeightInPixels > 0 && !GetFrameBuffer(frame.get(), AWidthInPixels, AHeightInPixels, format))
        return false;
    // Needed when the size is zero: GetFrameBuffer was skipped then, and Adopt reads the format
    // from the frame.
    frame->format = format;
    Adopt(frame.release(), APixelFormat);
    return true;
}

void TKWImage::CopyAVFrame(const AVFrame* AFrame, TKWPixelFormat ATargetFormat, int32_t ATargetWidth,
                           int32_t ATargetHeight) {
    // AFrame may be this image's own frame, as in SetPixelFormat. The conversion therefore ends in
    // a separate frame before Adopt frees the old one, and a failure at any step leaves the
    // current picture as it was.
    const AVPixelFormat format = ImageAVFormat(ATargetFormat);
    if (format == AV_PIX_FMT_NONE || !AFrame || !HoldsPicture(AFrame) || ATargetWidth <= 0 || ATargetHeight <= 0)
        return;
    TAVFramePtr target = NewFrame(ATargetWidth, ATargetHeight, format);
    if (!target || !ScaleFrame(AFrame, static_cast<AVPixelFormat>(AFrame->format), target.get())) return;
    Adopt(target.release(), ATargetFormat);
}

void TKWImage::SetPixelFormat(TKWPixelFormat APixelFormat) {
    // Converting also destroys a library handle obtained earlier from GetCKWImage. If the
    // conversion fails, the format stays the old one, which is how a caller can tell.
    if (FFrame && APixelFormat != FPixelFormat) CopyAVFrame(FFrame, APixelFormat, FFrame->width, FFrame->height);
}

KWLibImage* TKWImage::GetCKWImage() {
    // The handle is made once and stays the image's property until ReleaseImage, so callers must
    // not destroy it. When it shows a repacked copy, later changes to the pixels don't reach it.
    if (FKWImage) return FKWImage;
    // An empty image gets a handle without a frame, so there is still something to pass to the
    // library.
    if (!FFrame || FFrame->format == AV_PIX_FMT_NONE || !HoldsPicture(FFrame)) {
        FKWImage = kwlib_kwimage_create();
        FKWImageOwnsFrame = false;
        return FKWImage;
    }
    if (LibraryReadsInPlace(FFrame, FPixelFormat, FAVPixelFormat)) {
        FKWImage = kwlib_kwimage_create_avframe(FFrame, static_cast<int32_t>(LibraryFormatOf(FPixelFormat)));
        // From now on the library frees the frame along with the handle. If no handle was made,
        // the frame stays with this image.
        FKWImageOwnsFrame = FKWImage != nullptr;
        return FKWImage;
    }
    const TKWPixelFormat format = LibraryFormatOf(FPixelFormat);
    int32_t sampleSize = 0, sampleWidth = 1;
    if (format != TKWPixelFormat::pfNone) GetPixelFormatData(format, sampleSize, sampleWidth);
    // Whole samples only: the library has no half 4:2:2 pair.
    AVFrame* copy = format == TKWPixelFormat::pfNone
                        ? nullptr
                        : NewLibraryFrame(FFrame->width / sampleWidth * sampleWidth, FFrame->height, format);
    // A 7-pixel row of 4:2:2 becomes 7 / 2 * 2 = 6 pixels: the whole picture is squeezed, not cut
    // off. At a width of 1 the result is 0, NewLibraryFrame returns null and no handle is made.
    if (!copy || !ScaleFrame(FFrame, FAVPixelFormat, copy)) {
        // Works for both failures, as av_frame_free accepts a null frame. FKWImage stays null, so
        // the next call tries again.
        av_frame_free(&copy);
        return nullptr;
    }
    FKWImage = kwlib_kwimage_create_avframe(copy, static_cast<int32_t>(format));
    if (!FKWImage) av_frame_free(&copy);
    // The handle frees the copy, while FFrame, the original, is still freed by this image.
    FKWImageOwnsFrame = false;
    return FKWImage;
}

IKWMemPtr TKWImage::SaveToKWMem() {
    IKWMemPtr mem = CreateKWMem();
    try {
        KWLibImage* handle = GetCKWImage();
        // The library hands the bytes to the callback, which gets the memory object as its user
        // pointer. Without a handle the returned object stays as it was created.
        if (handle) kwlib_kwimage_saveToKWMem(handle, mem.Get(), &DLL_KWLibMemCallback);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return mem;
}

void TKWImage::LoadFromKWMem(const IKWMemPtr& AMem) {
    // Null or empty memory leaves the current picture alone; past this point it is gone, whatever
    // the outcome.
    if (!AMem || AMem->GetSize() == 0) return;
    ReleaseImage();
    KWLibImage* handle = kwlib_kwimage_create();
    if (!handle) return;
    try {
        const TCKWMemBuffer* buffer = AMem->GetMemBuffer();
        // The record only points into AMem's buffer, which has to stay unchanged during the load.
        const KWLibBuffer record{buffer->FData, static_cast<uint32_t>(buffer->FSize)};
        kwlib_kwimage_loadFromKWMem(handle, &record);
    } catch (...) {
        kwlib_kwimage_destroy(handle);
        return;
    }
    if (!kwlib_kwimage_get_avframe(handle)) {
        // Nothing the library could read: an empty image, as one made without arguments.
        kwlib_kwimage_destroy(handle);
        FFrame = av_frame_alloc();
        return;
    }
    try {
        // On failure AdoptCKWImage has already released the handle, so the handler must not
        // destroy it again.
        AdoptCKWImage(handle);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

uint8_t* TKWImage::GetPtr() { return FFrame ? FFrame->data[0] : nullptr; }

// Coordinates are not checked against the size. The result is the start of the sample that holds
// the pixel: in YUYV, pixel 5 is in sample 5 / 2 = 2, at byte 8 of the row, the same address as
// pixel 4.
uint8_t* TKWImage::GetPixelPtr(int32_t APixelX, int32_t APixelY) {
    uint8_t* row = GetPtrOfPixelRow(APixelY);
    if (!row || FSampleWidth == 0) return nullptr;
    return row + static_cast<ptrdiff_t>(APixelX / FSampleWidth) * FSampleSize;
}

uint8_t* TKWImage::GetPtrOfPixelRow(int32_t APixelY) {
    if (!FFrame || !FFrame->data[0]) return nullptr;
    // Widened before multiplying so that big pictures don't overflow 32 bits; with a negative line
    // size the rows run backwards in memory.
    return FFrame->data[0] + static_cast<ptrdiff_t>(APixelY) * FFrame->linesize[0];
}

int64_t TKWImage::GetSizeInBytes() {
    if (!FFrame) return 0;
    // Counts padding as well, since it uses line sizes. A 128x96 4:2:0 picture with line sizes
    // 128, 64 and 64 gives 96 * 128 + 48 * 128 = 18432 bytes.
    int64_t size = int64_t{FFrame->height} * FFrame->linesize[0];
    if (FPixelFormat == TKWPixelFormat::pfYUV420Block)
        size += int64_t{FFrame->height / 2} * (FFrame->linesize[1] + FFrame->linesize[2]);
    return size;
}

IKWImagePtr TKWImage::BuildSWImage(const TKWDecompressData&, SwsContext**) {
    // Only hardware pictures have a software form to build, and this platform decodes none.
    return nullptr;
}

// Writes a single JPEG picture whatever the file name's extension is. Each failure just ends the
// call, so the caller gets no sign of it.
void TKWImage::SaveToBitmap(const std::string& AFileName) {
    if (!FFrame || !HoldsPicture(FFrame)) return;
    InitAVCodec();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return;
    // Full-range 4:2:0, the JPEG form; the frame says so rather than using a separate format.
    TAVFramePtr frame = NewFrame(FFrame->width, FFrame->height, AV_PIX_FMT_YUV420P);
    TCodecContextPtr ctx(avcodec_alloc_context3(codec));
    TAVPacketPtr packet(av_packet_alloc());
    if (!frame || !ctx || !packet) return;
    constexpr int kQuantiser = 5;
    frame->pts = 1;
    frame->color_range = AVCOL_RANGE_JPEG;
    // FFmpeg wants quality in lambda units, so the quantiser is scaled by FF_QP2LAMBDA: 5 * 118 =
    // 590.
    frame->quality = kQuantiser * FF_QP2LAMBDA;
    ctx->width = FFrame->width;
    ctx->height = FFrame->height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->time_base = AVRational{1, 1};
    // Equal lower and upper limits pin the quantiser, so the quality doesn't vary with the
    // picture.
    ctx->qmin = ctx->qmax = kQuantiser;
    ctx->mb_lmin = ctx->mb_lmax = kQuantiser * FF_QP2LAMBDA;
    ctx->flags = AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = kQuantiser * FF_QP2LAMBDA;
    // The encoder takes its settings when it is opened, so all the fields above come first.
    if (AVCodecOpen(ctx.get(), codec) < 0) return;
    if (!ScaleFrame(FFrame, FAVPixelFormat, frame.get(), true)) return;
    // MJPEG codes each picture on its own, so one frame sent gives one packet without flushing.
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_receive_packet(ctx.get(), packet.get()) < 0) return;
    std::error_code ec;
    const std::filesystem::path path(AFileName);
    // With the error code this overload doesn't throw for a file system error; a directory that is
    // still missing shows up as a stream that fails to open, and the write then does nothing.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
}

void TKWImage::LoadFromBitmap(const std::string& AFileName, TKWPixelFormat ATargetFormat, int32_t AScaleDown) {
    const AVPixelFormat targetFormat = ImageAVFormat(ATargetFormat);
    // Also keeps zero out of the divisions below. Up to the CreateImage call each early return
    // leaves the current picture in place.
    if (AScaleDown < 1 || targetFormat == AV_PIX_FMT_NONE) return;
    InitAVCodec();
    // A file name, never a URL: only the file protocol may open it, whatever the name looks like.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int openResult = avformat_open_input(&opened, ("file:" + AFileName).c_str(), nullptr, &options);
    // avformat_open_input leaves the options it didn't use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (openResult < 0) return;
    // Owned only from here: when opening fails, FFmpeg has already freed the context.
    TInputPtr input(opened);
    if (input->nb_streams < 1 || input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
    const AVCodec* codec = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
    if (!codec) return;
    TCodecContextPtr ctx(avcodec_alloc_context3(codec));
    TAVPacketPtr packet(av_packet_alloc());
    TAVFramePtr decoded(av_frame_alloc());
    if (!ctx || !packet || !decoded) return;
    if (avcodec_parameters_to_context(ctx.get(), input->streams[0]->codecpar) < 0) return;
    if (AVCodecOpen(ctx.get(), codec) < 0) return;
    // The first packet of the picture's stream.
    do {
        // The packet is reused, so data read for another stream is dropped before the next read.
        av_packet_unref(packet.get());
        if (av_read_frame(input.get(), packet.get()) < 0) return;
    } while (packet->stream_index != 0);
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return;
    int got = avcodec_receive_frame(ctx.get(), decoded.get());
    // A decoder may hold its picture back and ask for more input. The null packet says that
    // nothing follows, which makes it hand over what it has.
    if (got == AVERROR(EAGAIN) && avcodec_send_packet(ctx.get(), nullptr) >= 0)
        got = avcodec_receive_frame(ctx.get(), decoded.get());
    if (got < 0 || decoded->format == AV_PIX_FMT_NONE || !HoldsPicture(decoded.get())) return;
    // Division rounds down: 1000 pixels at a scale of 3 give 333, and 5 pixels at a scale of 8
    // give 0, which ends the call with the old picture kept.
    const int32_t width = decoded->width / AScaleDown, height = decoded->height / AScaleDown;
    if (width < 1 || height < 1) return;

    if (!CreateImage(ATargetFormat, width, height)) return;
    // ScaleFrame converts samples only, so the colour description has to be carried over by hand.
    FFrame->color_range = decoded->color_range;
    FFrame->color_primaries = decoded->color_primaries;
    FFrame->color_trc = decoded->color_trc;
    FFrame->colorspace = decoded->colorspace;
    FFrame->chroma_location = decoded->chroma_location;
    // Full-range JPEG samples are taken as they are: no range change on the way.
    AVPixelFormat sourceFormat = static_cast<AVPixelFormat>(decoded->format);
    if (sourceFormat == AV_PIX_FMT_YUVJ420P) sourceFormat = AV_PIX_FMT_YUV420P;
    // The target may be partly written after a failure, so it is dropped and the image is left
    // without a frame.
    if (!ScaleFrame(decoded.get(), sourceFormat, FFrame)) ReleaseImage();
}

// ---------------------------------------------------------------------------------------------
// Factories

IKWImagePtr CreateKWImage() { return Create<TKWImage, IKWImage>(); }

// Null, empty or unreadable memory still gives an image object, just without a picture, so callers
// test its contents rather than the pointer.
IKWImagePtr CreateKWImage(const IKWMemPtr& AMem) {
    IKWImagePtr image = CreateKWImage();
    image->LoadFromKWMem(AMem);
    return image;
}

// The new image owns the handle and destroys it; the caller must not.
IKWImagePtr CreateKWImage(KWLibImage* ACKWImage) { return Create<TKWImage, IKWImage>(ACKWImage); }

// The frame passes to the image even when this throws, which it does for a null frame, an
// unsupported format or missing planes.
IKWImagePtr CreateKWImageFromAVFrame(AVFrame* AFrame, int32_t AHWAdapter) {
    return Create<TKWImage, IKWImage>(AFrame, AHWAdapter);
}

// Throws for a width or height below 1 instead of giving an empty image.
IKWImagePtr CreateKWImageBySizeInPixels(TKWPixelFormat APixelFormat, int32_t AWidthInPixels, int32_t AHeightInPixels) {
    return Create<TKWImage, IKWImage>(APixelFormat, AWidthInPixels, AHeightInPixels);
}

}  // namespace kw
