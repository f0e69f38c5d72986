#include "main/lib/codec/videodecoder_mjpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "main/lib/base/debug_output.h"
#include "main/lib/base/kwimage_impl.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/jpeg_planes.h"
#include "main/lib/codec/video_frame_header.h"

namespace kwlib {

namespace {
constexpr const char* kDecoderSource = "main/target/windll/codec/videodecoder_mjpeg";

[[noreturn]] void RaiseDecoder(const char* function, const char* message) {
    KWLIB_RAISE(CException, kDecoderSource, function, message);
}

void DecodeInto(CJPEGDecoder& jpeg, const void* data, int size, int scale, int colourSpace, CKWImage& image) {
    const int64_t rowsSize = int64_t{image.GetScanlineSize()} * image.GetDy();
    jpeg.Decode(data, size, image.GetPtrAs<void>(), static_cast<int>(std::min<int64_t>(rowsSize, 0x7fffffff)),
                image.GetScanlineSize(), scale, colourSpace);
}

template <class T>
bool IsSoleOwner(CKWImage& image) {
    const auto* view = static_cast<const TCImageView<T>*>(image.GetImpl()->GetImageView());
    return view->storage && view->storage->owns && view->storage.use_count() == 1 && view->x0 == 0 &&
           view->y0 == 0 && view->ptr == view->storage->pixels;
}

// An image of exactly this format and size whose buffer only it holds.
bool IsReusable(CKWImage& image, int format, int w, int h) {
    if (image.IsEmpty() || image.GetPixelFormat() != format || image.GetDxInPixels() != w || image.GetDyInPixels() != h)
        return false;
    switch (format) {
        case kPixelFormatGray: return IsSoleOwner<TTGray>(image);
        case kPixelFormatRGB: return IsSoleOwner<TTRGB>(image);
        case kPixelFormatYUV: return IsSoleOwner<TTYUV>(image);
        case kPixelFormatYUYV: return IsSoleOwner<TTYUYV>(image);
        case kPixelFormatUYVY: return IsSoleOwner<TTUYVY>(image);
        case kPixelFormatYUV420Block: return IsSoleOwner<TTYUV420Block>(image);
        default: return false;
    }
}
}  // namespace

CVideoDecoderMJPEG::CVideoDecoderMJPEG() { m_jpeg.SetSwapRGB(GetDefaultBGR()); }

void CVideoDecoderMJPEG::Configure(const CData& configuration) {
    CVideoDecoderBase::Configure(configuration);
    m_scaleDown = m_requestedScaleDown;
    bool swap = false;
    if (ReadConfigBool(configuration, tk::SwapRGB, swap)) m_jpeg.SetSwapRGB(swap);
}

namespace {
// A converted picture must hold whole samples of its format: an odd width is no 4:2:2 picture,
// and cropping it would report success with a column (or the whole picture) missing.
void CheckWholeSamples(int format, int w, int h) {
    if (format == kPixelFormatGray || format == kPixelFormatRGB || format == kPixelFormatYUV || format < 0 ||
        format >= kPixelFormatNone)
        return;
    const int sdx = GetSampleDx(format), sdy = GetSampleDy(format);
    if (sdx > 0 && sdy > 0 && (w % sdx != 0 || h % sdy != 0)) RaiseDecoder("Process", kMsgInvalidRange);
}
}  // namespace

void CVideoDecoderMJPEG::DecodeJpeg(const void* data, int size, int scale, int format, CKWImage& image) {
    // The YUV family at full scale from libjpeg's planes as each row of macroblocks comes out of
    // the inverse DCT: no colour pass inside libjpeg, and each layout written in one pass while
    // the planes are in cache. Rows go into the spare picture, as below; the header is read once.
    const bool planar = format == kPixelFormatYUV || format == kPixelFormatYUYV || format == kPixelFormatUYVY ||
                        format == kPixelFormatYUV420Block;
    if (planar && scale <= 1) {
        struct Sink : JpegPlanesSink {
            CKWImage& out;
            int format;
            Sink(CKWImage& o, int f) : out(o), format(f) {}
            void Begin(int w, int h) override {
                CheckWholeSamples(format, w, h);
                if (IsReusable(out, format, w, h)) return;
                out.Clear();
                out.CreateBySizeInPixels(format, w, h);
            }
            void Rows(const JpegPlanes& planes, int first, int end) noexcept override {
                CKWImageImplBase& impl = *out.GetImpl();
                switch (format) {
                    case kPixelFormatYUV: PlanesToYUV(planes, ViewOf<TTYUV>(impl), first, end); break;
                    case kPixelFormatYUYV: PlanesToYUYV(planes, ViewOf<TTYUYV>(impl), first, end); break;
                    case kPixelFormatUYVY: PlanesToUYVY(planes, ViewOf<TTUYVY>(impl), first, end); break;
                    default: PlanesToBlock420(planes, ViewOf<TTYUV420Block>(impl), first, end); break;
                }
            }
        } sink(m_spare, format);
        if (m_jpeg.DecodePlanes(data, size, m_planes, sink)) {
            std::swap(image, m_spare);
            if (!IsReusable(m_spare, format, m_planes.width, m_planes.height)) m_spare.Clear();
            return;
        }
    }
    int w = 0, h = 0;
    m_jpeg.GetOutputSize(data, size, scale, w, h);
    const bool direct = format == kPixelFormatGray || format == kPixelFormatRGB || format == kPixelFormatYUV;
    const int target = direct ? format : kPixelFormatYUV;
    CheckWholeSamples(format, w, h);
    // Rows go into the spare picture, whose buffer is reused from frame to frame (a new one per
    // frame costs a page fault per 4 KiB); the caller's image changes only once all rows are in.
    if (!IsReusable(m_spare, target, w, h)) {
        m_spare.Clear();
        m_spare.CreateBySizeInPixels(target, w, h);  // format and size errors before image changes
    }
    DecodeInto(m_jpeg, data, size, scale, target, m_spare);
    if (!direct) {
        image.ConvertOrCopy(format, m_spare);
        return;
    }
    std::swap(image, m_spare);
    // The caller's previous picture is kept for the next frame only when no one else sees its pixels.
    if (!IsReusable(m_spare, target, w, h)) m_spare.Clear();
}

void CVideoDecoderMJPEG::Process(CKWImage& image, CKWMem& frame) {
    if (frame.GetSize() <= CVideoFrameHeader::kSize) RaiseDecoder("Process", kMsgInvalidRange);
    DecodeJpeg(frame.GetPtr(CVideoFrameHeader::kSize), frame.GetSize() - CVideoFrameHeader::kSize, m_scaleDown,
               m_pixelFormat, image);
}

void CChangedBlockList::Read(const void* list, int size, std::vector<uint16_t>& out) {
    const auto* b = static_cast<const uint8_t*>(list);
    if (size < kHeadSize) RaiseDecoder("ReadChangedBlockList", kMsgInvalidRange);
    const uint32_t n = GetLE32(b), m = GetLE32(b + 4), bits = GetLE32(b + 8);
    if (bits < 1 || bits > 16 || n > 65536 || m > n) RaiseDecoder("ReadChangedBlockList", kMsgInvalidRange);
    const int64_t packedAt = kHeadSize + int64_t{4} * m;
    const int64_t packedBytes = (int64_t{n} * bits + 7) / 8;
    if (packedAt + packedBytes > size) RaiseDecoder("ReadChangedBlockList", kMsgInvalidRange);
    std::vector<uint16_t> steps(size_t{m} * 2);
    for (uint32_t i = 0; i < 2 * m; ++i) steps[i] = GetLE16(b + kHeadSize + 2 * i);
    UnpackBlockNumbers(b + packedAt, static_cast<int>(size - packedAt), static_cast<int>(n), steps.data(),
                       static_cast<int>(m), static_cast<int>(bits), out);
}

void UnpackBlockNumbers(const uint8_t* packed, int byteCount, int n, const uint16_t* steps, int stepCount, int b,
                        std::vector<uint16_t>& out) {
    const int64_t a = int64_t{1} << b;
    int64_t c = a, d = 0;
    int t = 0;
    for (int j = 0; j < n; ++j) {
        if (t < stepCount && steps[2 * t] == j) {
            const int64_t k = steps[2 * t + 1];
            if (k != 0) {
                d = c + a * (k - 1);
                c += a * k;
            }
            ++t;
        }
        // The b bits of value j, least significant first; bytes past the list read as 0.
        uint32_t v = 0;
        const int64_t bit0 = int64_t{j} * b;
        for (int i = 0; i < b; ++i) {
            const int64_t bit = bit0 + i;
            const int64_t byte = bit / 8;
            if (byte < byteCount && (packed[byte] >> (bit % 8)) & 1) v |= 1u << i;
        }
        const int64_t number = d + v;
        if (number > 0xffff) RaiseDecoder("UnpackBlockNumbers", kMsgInvalidRange);
        out.push_back(static_cast<uint16_t>(number));
    }
}

void PasteBlocks(CKWImage& base, const CKWImage& strip, CKWImage& output, const std::vector<uint16_t>& blocks,
                 int kind, int s) {
    const int format = base.GetPixelFormat();
    if (strip.GetPixelFormat() != format) RaiseDecoder("PasteBlocks", kMsgWrongFormat);
    const int blockPixels = 16 / s;
    const int sdx = GetSampleDx(format), sdy = GetSampleDy(format);
    if (sdx <= 0 || sdy <= 0 || blockPixels % sdx != 0 || blockPixels % sdy != 0)
        RaiseDecoder("PasteBlocks", kMsgWrongFormat);
    const int perRow = base.GetDxInPixels() / blockPixels;
    const int blockBytes = blockPixels / sdx * base.GetSampleSize();
    const int blockRows = blockPixels / sdy;
    // Every block inside the base and the strip before a byte is written.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (perRow <= 0) RaiseDecoder("PasteBlocks", kMsgInvalidRange);
        const int64_t by = blocks[i] / perRow;
        if ((by + 1) * blockPixels > base.GetDyInPixels() ||
            (int64_t(i) + 1) * blockPixels > strip.GetDxInPixels() || blockPixels > strip.GetDyInPixels())
            RaiseDecoder("PasteBlocks", kMsgInvalidRange);
    }
    output.Copy(base);
    const int basePitch = base.GetScanlineSize(), outPitch = output.GetScanlineSize();
    const int stripPitch = strip.GetScanlineSize();
    const int sampleSize = base.GetSampleSize();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const int j = blocks[i];
        const int64_t x = int64_t(j % perRow) * blockPixels / sdx * sampleSize;
        const int64_t y = int64_t(j / perRow) * blockPixels / sdy;
        const int64_t sx = int64_t(i) * blockPixels / sdx * sampleSize;
        uint8_t* b = base.GetPtrAs<uint8_t>() + y * basePitch + x;
        uint8_t* o = output.GetPtrAs<uint8_t>() + y * outPitch + x;
        const uint8_t* st = strip.GetPtrAs<uint8_t>() + sx;
        for (int r = 0; r < blockRows; ++r, b += basePitch, o += outPitch, st += stripPitch) {
            if (kind == kFrameKindDifference) {
                for (int k = 0; k < blockBytes; ++k) o[k] = static_cast<uint8_t>(std::clamp(b[k] + 2 * (128 - st[k]), 0, 255));
            } else if (kind == kFrameKindReplace || kind == kFrameKindReference) {
                std::memcpy(o, st, static_cast<size_t>(blockBytes));
                if (kind == kFrameKindReference) std::memcpy(b, st, static_cast<size_t>(blockBytes));
            }
        }
    }
}

void CVideoDecoderMJPEGDIFF::Configure(const CData& configuration) {
    CVideoDecoderBase::Configure(configuration);
    bool swap = false;
    if (ReadConfigBool(configuration, tk::SwapRGB, swap)) m_jpeg.SetSwapRGB(swap);
}

void CVideoDecoderMJPEGDIFF::SetBaseImage(const CKWImage& image) {
    m_base.Copy(image);
    m_baseValid = !m_base.IsEmpty();
}

void CVideoDecoderMJPEGDIFF::Process(CKWImage& image, CKWMem& frame) {
    const CVideoFrameHeader h = CVideoFrameHeader::Read(frame);
    // The format check comes first: a foreign frame changes nothing.
    if (h.videoFormat != kVideoFormatMJPEGDiff) {
        DebugOutputF("[MJPEGDIFF] the frame wasn't compressed with the STDMJPEGDIFF-codec!\n");
        RaiseDecoder("Process", kMsgWrongFormat);
    }
    // A difference frame that says kind 0 is a block replacement; the caller's header stays as
    // it is (the frame memory may be shared).
    int kind = static_cast<int>(h.frameKind);
    if (h.difference == 1 && kind == kFrameKindKey) kind = kFrameKindReplace;
    const int64_t listEnd = int64_t{CVideoFrameHeader::kSize} + h.listSize;
    if (listEnd > frame.GetSize()) RaiseDecoder("Process", kMsgInvalidRange);
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(frame.GetPtr(static_cast<int>(listEnd)));
    const int payloadSize = frame.GetSize() - static_cast<int>(listEnd);

    if (kind == kFrameKindKey) {
        const int s = m_requestedScaleDown;
        CKWImage decoded;
        DecodeJpeg(payload, payloadSize, s, m_pixelFormat, decoded);
        m_scaleDown = s;
        m_base.Copy(decoded);
        m_baseValid = true;
        image = std::move(decoded);
        return;
    }
    if (kind != kFrameKindReplace && kind != kFrameKindDifference && kind != kFrameKindReference)
        RaiseDecoder("Process", "Unknown frame kind");
    if (!m_baseValid) RaiseDecoder("Process", "Difference frame without a key frame");
    const int s = m_scaleDown;
    // The key frame's picture came from libjpeg, which rounds a scaled size up: compare by the
    // same rule, or every difference frame of an odd-sized stream would be refused.
    const int64_t w = (int64_t{h.width} + s - 1) / s, ht = (int64_t{h.height} + s - 1) / s;
    if (w != m_base.GetDxInPixels() || ht != m_base.GetDyInPixels()) {
        // Blocks of another picture size cannot be placed on this base; wait for a key frame.
        DebugOutputF("[MJPEGDIFF] the frame and decoder dimensions differ: %ix%i <-> %ix%i\n", static_cast<int>(w),
                    static_cast<int>(ht), m_base.GetDxInPixels(), m_base.GetDyInPixels());
        m_base.Clear();
        m_baseValid = false;
        RaiseDecoder("Process", "Difference frame without a key frame");
    }
    if (h.changedBlocks <= 0) {
        image.Copy(m_base);
        return;
    }
    m_blocks.clear();
    CChangedBlockList::Read(frame.GetPtr(CVideoFrameHeader::kSize), static_cast<int>(h.listSize), m_blocks);
    DecodeJpeg(payload, payloadSize, s, m_base.GetPixelFormat(), m_strip);
    CKWImage output;
    PasteBlocks(m_base, m_strip, output, m_blocks, kind, s);
    image = std::move(output);
}

}  // namespace kwlib
