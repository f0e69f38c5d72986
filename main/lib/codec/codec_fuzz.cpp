// DecodeFrame over arbitrary bytes: the first byte picks the scale-down and output format, the
// rest is the frame. One decoder slot lives across inputs, so it must stay usable after every
// rejected frame: after each input it decodes a known good frame of its format and must give
// exactly what a fresh decoder of the same configuration gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "main/lib/base/logger.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/codec.h"

namespace {

using namespace kwlib;

constexpr int kGoodW = 72, kGoodH = 40;

// A small picture encoded in `format` (a key frame for format 7).
CKWMem MakeGoodFrame(int format) {
    CKWImage picture;
    picture.CreateBySizeInPixels(kPixelFormatYUV, kGoodW, kGoodH);
    for (int y = 0; y < kGoodH; ++y)
        for (int x = 0; x < kGoodW; ++x)
            *picture.GetPtrAs<TTYUV>(x, y) = TTYUV{static_cast<uint8_t>(x * 3 + y), 110, static_cast<uint8_t>(100 + y), 0};
    std::unique_ptr<CVideoEncoderBase> enc(CreateEncoder(format));
    CData c;
    c.Add(tk::Width, int32_t{kGoodW});
    c.Add(tk::Height, int32_t{kGoodH});
    enc->Configure(c);
    CKWMem frame;
    CVideoEncodeOptions o;
    enc->Encode(frame, picture, o);
    return frame;
}

CKWMem* GoodFrameFor(int format) {
    static CKWMem mjpeg = MakeGoodFrame(3), diff = MakeGoodFrame(7);
    return format == 3 ? &mjpeg : format == 7 ? &diff : nullptr;
}

// Decodes `frame`; false when the decoder refuses it.
bool TryDecode(CVideoDecoderBase& decoder, CKWImage& image, CKWMem& frame) {
    try {
        decoder.Process(image, frame);
        return true;
    } catch (const CException&) {
        return false;
    }
}

bool SameImage(const CKWImage& a, const CKWImage& b) {
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
    if (a.GetPixelFormat() != b.GetPixelFormat() || a.GetDx() != b.GetDx() || a.GetDy() != b.GetDy()) return false;
    const size_t row = static_cast<size_t>(a.GetDx()) * static_cast<size_t>(a.GetSampleSize());
    for (int y = 0; y < a.GetDy(); ++y)
        if (std::memcmp(a.GetPtrAs<uint8_t>() + static_cast<size_t>(y) * a.GetScanlineSize(),
                        b.GetPtrAs<uint8_t>() + static_cast<size_t>(y) * b.GetScanlineSize(), row) != 0)
            return false;
    return true;
}

// The slot decodes a good frame of its format exactly as a fresh decoder configured alike does.
void CheckStillUsable(CVideoDecoderBase* slot) {
    if (!slot) return;
    CKWMem* good = GoodFrameFor(slot->GetVideoFormat());
    if (!good) return;
    std::unique_ptr<CVideoDecoderBase> fresh(CreateDecoder(slot->GetVideoFormat()));
    CData c;
    c.Add(tk::ScaleDown, static_cast<int32_t>(slot->GetRequestedScaleDown()));
    c.Add(tk::PixelFormat, static_cast<int32_t>(slot->GetPixelFormat()));
    fresh->Configure(c);
    CKWImage expected, got;
    const bool freshOk = TryDecode(*fresh, expected, *good);
    const bool slotOk = TryDecode(*slot, got, *good);
    if (freshOk != slotOk || (freshOk && !SameImage(expected, got))) {
        std::fprintf(stderr, "decoder of format %d left unusable by the last input (fresh %d, slot %d)\n",
                     slot->GetVideoFormat(), freshOk, slotOk);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool registered = [] {
        CComponentRepository::Instance()->Register<ILogger>([] { return new CLoggerWin; }, "CLoggerWin");
        return true;
    }();
    (void)registered;
    static CVideoDecoderBase* slot = nullptr;
    if (size < 1) return 0;
    static const int kScales[] = {1, 2, 4, 8};
    CKWMem frame(static_cast<int>(size - 1));
    if (size > 1) std::memcpy(frame.GetPtr(), data + 1, size - 1);
    CKWImage image;
    try {
        if (DecodeFrame(slot, image, frame) && slot) {
            CData c;
            c.Add(tk::ScaleDown, static_cast<int32_t>(kScales[data[0] & 3]));
            c.Add(tk::PixelFormat, static_cast<int32_t>((data[0] >> 2) % 10));
            slot->Configure(c);
        }
    } catch (const CException&) {
    }
    CheckStillUsable(slot);
    return 0;
}
