/*
 * Recognises the two kinds of compressed frame and creates the decoder that fits. A block in the
 * "FRM" wrapper is opened by UnpackCustomFrame, and the format found there goes to
 * CreateCustomVideoDecoder; a frame with the own header goes to CreateVideoDecoder, which reads
 * the format from the frame itself. DecodeImage follows the second route only, with a new decoder
 * for each call. Both creating functions clear their output first, so after an exception the
 * caller holds no stale decoder.
 */
#include "clientcommon/media/KWVideoDecoder.h"

#include <cstring>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWBoschVideoDecoder.h"
#include "clientcommon/media/KWVideoCodec.h"
#include "platform/Format.h"
#include "platform/WinDebug.h"

namespace kw {

namespace {

// Assembling single bytes works at any alignment and on any byte order. The top byte is cast to
// unsigned before its shift because 0x80 or more would otherwise run into the sign bit of int. The
// caller has to make sure that four bytes are there.
uint32_t LE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr int64_t kWrapperSize = 16;
constexpr int64_t kFrameHeaderSize = 112;

[[noreturn]] void RaiseInvalidFormat(TKWVideoFormat AFormat) {
    throw EKWVideoDecoder(Format("Invalid video format: %d", {AFormat}));
}

}  // namespace

void TKWAcquirePerformance::Unknown() {
    FPS = 0;
    Resolution = TSize{0, 0};
    VideoFormat = vfNone;
    BandWidthMbps = 0;
}

void TKWAcquirePerformance::New(TKWVideoFormat AVideoFormat, TSize AResolution, bool AKeyFrame, double AFPS,
                                double ABandWidthMbps) {
    VideoFormat = AVideoFormat;
    Resolution = AResolution;
    KeyFrame = AKeyFrame;
    FPS = AFPS;
    BandWidthMbps = ABandWidthMbps;
}

void TKWAcquirePerformance::Log() const {
    OutputDebugString(Format("Format: %d; Resolution: %dx%d; FPS: %0.2f; BW: %0.2fMbps",
                             {VideoFormat, Resolution.cx, Resolution.cy, FPS, BandWidthMbps}));
}

// The comparison is signed, so vfNone and other negative numbers are not custom. There is no upper
// limit: 0x12345 passes here and is refused by CreateCustomVideoDecoder.
bool IsCustomVideoFormat(TKWVideoFormat AFormat) { return AFormat > 0x7FFF; }

bool UnpackCustomFrame(const IKWMemPtr& Mem, TKWVideoFormat& AVideoFormat, int32_t& AWidth, IKWMemPtr& APayload,
                       int32_t& AHeight) {
    // Cleared before Mem is looked at, so one variable must not serve as both Mem and APayload:
    // the block would be gone before the check.
    APayload = nullptr;
    // This also covers the fixed offsets read below. A bare 16-byte wrapper is refused, so a
    // successful result has at least one payload byte.
    if (!Mem || Mem->GetSize() <= kWrapperSize) return false;
    const uint8_t* p = Mem->GetBytePtr();
    const auto format = static_cast<int32_t>(LE32(p + 4));
    if (std::memcmp(p, "FRM", 3) != 0 || p[3] != 1 || !IsCustomVideoFormat(format)) return false;
    AVideoFormat = format;
    AWidth = LE16(p + 8);
    AHeight = LE16(p + 10);
    APayload = CreateMappedKWMem(Mem, kWrapperSize, Mem->GetSize() - kWrapperSize);
    return true;
}

bool IsMJPEGHeaderFrame(const IKWMemPtr& Mem) {
    if (!Mem || Mem->GetSize() < kFrameHeaderSize) return false;
    const uint8_t* p = Mem->GetBytePtr();
    // The version is compared unsigned, so 0xFFFFFFFF counts as a huge version and not as -1.
    return LE32(p) <= 2 && LE32(p + 8) == kFrameHeaderSize && LE16(p + 24) == vfSTDMJPEG;
}

void CreateCustomVideoDecoder(const IKWMemPtr&, TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat,
                              IKWVideoDecoderPtr& ADecoder, int32_t AScaleDown) {
    ADecoder = nullptr;
    switch (AVideoFormat) {
        case vfBoschH263: ADecoder = CreateBoschH263VideoDecoder(APixelFormat, AScaleDown); break;
        case vfPrentilH264: ADecoder = CreatePrentilH264VideoDecoder(APixelFormat, AScaleDown); break;
        case vfH263Interlace: ADecoder = CreateH263InterlaceVideoDecoder(APixelFormat, AScaleDown); break;
        case vfCustomVideoMPEG4: ADecoder = CreateMPEG4VideoDecoder(APixelFormat, AScaleDown); break;
        case vfCustomVideoH264: ADecoder = CreateH264VideoDecoder(APixelFormat, AScaleDown); break;
        case vfCustomVideoMPEG2: ADecoder = CreateMPEG2VideoDecoder(APixelFormat, AScaleDown); break;
        case vfH264InterlacedFullFrame: ADecoder = CreateH264InterlacedVideoDecoder(APixelFormat, AScaleDown); break;
        case vfCustomVideoH265: ADecoder = CreateH265VideoDecoder(APixelFormat, AScaleDown); break;
        case vfH265InterlacedFullFrame: ADecoder = CreateH265InterlacedVideoDecoder(APixelFormat, AScaleDown); break;
        default: break;
    }
    // Numbers without a case, such as vfHikvision, end here with a nil decoder.
    if (!ADecoder) RaiseInvalidFormat(AVideoFormat);
}

void CreateVideoDecoder(const IKWMemPtr& Mem, TKWPixelFormat APixelFormat, int32_t AScaleDown,
                        IKWVideoDecoderPtr& ADecoder) {
    ADecoder = nullptr;
    // Has to come before the format is read from the frame's header.
    if (!Mem || Mem->GetSize() == 0) throw EKWVideoDecoder("DecodeImage: Invalid frame");
    const TKWVideoFormat format = GetVideoFormatOfFrame(Mem);
    if (format == vfMPEG4_ || format == vfH264_)
        ADecoder = Create<TKWBralvinoMPEGVideoDecoder, IKWVideoDecoder>(format, APixelFormat, AScaleDown);
    else
        ADecoder = Create<TKWVideoDecoder, IKWVideoDecoder>(format, APixelFormat, AScaleDown);
}

void DecodeImage(const IKWMemPtr& Mem, TKWRotationType ARotateType, TKWPixelFormat APixelFormat, IKWImagePtr& AImage,
                 int32_t AScaleDown) {
    IKWVideoDecoderPtr decoder;
    CreateVideoDecoder(Mem, APixelFormat, AScaleDown, decoder);
    // AImage is assigned only once decoding has succeeded; if anything raises, the caller's
    // earlier image stays in place.
    AImage = decoder->DecodeFrame(Mem, ARotateType, nullptr);
}

}  // namespace kw
