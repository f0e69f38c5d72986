#include "main/target/windll/codec/jpeg_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/lib/base/image_convert.h"
#include "main/lib/base/image_test_support.h"
#include "main/lib/base/kwimage.h"

namespace kwlib {
namespace {

// Planes of w x h pixels (at most three macroblock rows, so that no slot is reused) filled
// with random bytes.
JpegPlanes RandomPlanes(int w, int h, unsigned seed) {
    JpegPlanes p;
    p.width = w, p.height = h;
    p.chromaWidth = (w + 1) / 2, p.chromaHeight = (h + 1) / 2;
    p.lumaStride = w + 16, p.chromaStride = p.chromaWidth + 16;
    p.y.resize(static_cast<size_t>(p.lumaStride) * 16 * JpegPlanes::kSlots);
    p.cb.resize(static_cast<size_t>(p.chromaStride) * 8 * JpegPlanes::kSlots);
    p.cr.resize(p.cb.size());
    for (auto* plane : {&p.y, &p.cb, &p.cr})
        for (auto& b : *plane) seed = seed * 1664525u + 1013904223u, b = static_cast<uint8_t>(seed >> 24);
    return p;
}

// Each vector form of the macroblock writer against the one-value-at-a-time form, at widths of
// one macroblock (both edge columns in one vector), a few and many (rows of whole steps of eight
// blocks, one block past them, a partial last step), and over one to three
// macroblock rows (top and bottom chroma rows repeated). The libjpeg decode tests check the
// values themselves.
TEST(JpegPlanes, MacroblocksMatchOneValueAtATime) {
    for (auto [w, h] : {std::pair{16, 16}, {16, 48}, {48, 32}, {720, 48}, {512, 32}, {528, 16}, {1040, 48}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const JpegPlanes planes = RandomPlanes(w, h, 5u + w + h);
        CKWImage fast, slow;
        fast.CreateBySizeInPixels(kPixelFormatYUV420Block, w, h);
        slow.CreateBySizeInPixels(kPixelFormatYUV420Block, w, h);
        test::FillBytes(*slow.GetImpl(), 0x22);
        PlanesToBlock420Scalar(planes, ViewOf<TTYUV420Block>(*slow.GetImpl()), 0, h);
        const TConvertCpu limit = ConvertCpuLimit();
        for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            SCOPED_TRACE(testing::Message() << "up to " << static_cast<int>(cap));
            test::FillBytes(*fast.GetImpl(), 0x11);
            SetConvertCpuLimit(cap);
            PlanesToBlock420(planes, ViewOf<TTYUV420Block>(*fast.GetImpl()), 0, h);
            // And into blocks off the cache-line alignment, which are stored without streaming.
            const size_t bytes = sizeof(TTYUV420Block) * (w / 16) * (h / 16);
            std::vector<uint8_t> raw(bytes + 16, 0x33);
            TCImageView<TTYUV420Block> shifted;
            shifted.ptr = reinterpret_cast<TTYUV420Block*>(raw.data() + 8);
            shifted.dx = shifted.stride = w / 16;
            shifted.dy = h / 16;
            PlanesToBlock420(planes, shifted, 0, h);
            SetConvertCpuLimit(limit);
            EXPECT_EQ(test::Bytes(*fast.GetImpl()), test::Bytes(*slow.GetImpl()));
            EXPECT_EQ(std::string(raw.begin() + 8, raw.begin() + 8 + static_cast<std::ptrdiff_t>(bytes)), test::Bytes(*slow.GetImpl()))
                << "off the alignment";
        }
    }
}

// The YUV writer's vector forms agree with each other (the libjpeg decode tests check the
// values of one of them) at widths around the widest step: chroma rows of exactly one and two
// steps, one column more or less, odd widths whose last chroma column feeds one pixel, and rows
// narrower than a step; odd heights end on a row of its own.
TEST(JpegPlanes, YuvVectorFormsAgree) {
    for (auto [w, h] : {std::pair{128, 3}, {256, 16}, {127, 5}, {129, 7}, {130, 2}, {255, 33}, {5, 1}, {33, 17}, {704, 48}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const JpegPlanes planes = RandomPlanes(w, h, 7u + w * h);
        CKWImage reference, fast;
        reference.CreateBySizeInPixels(kPixelFormatYUV, w, h);
        fast.CreateBySizeInPixels(kPixelFormatYUV, w, h);
        const TConvertCpu limit = ConvertCpuLimit();
        SetConvertCpuLimit(TConvertCpu::SSE2);
        PlanesToYUV(planes, ViewOf<TTYUV>(*reference.GetImpl()), 0, h);
        for (TConvertCpu cap : {TConvertCpu::AVX2, TConvertCpu::AVX512}) {
            SCOPED_TRACE(testing::Message() << "up to " << static_cast<int>(cap));
            test::FillBytes(*fast.GetImpl(), 0x11);
            SetConvertCpuLimit(cap);
            // In the decoder's bands of 16 rows.
            for (int first = 0; first < h; first += 16) PlanesToYUV(planes, ViewOf<TTYUV>(*fast.GetImpl()), first, std::min(first + 16, h));
            const std::string got = test::Bytes(*fast.GetImpl()), want = test::Bytes(*reference.GetImpl());
            const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
            EXPECT_TRUE(got == want) << "first difference at pixel " << (diff.first - got.begin()) / 4 << " of " << w;
        }
        SetConvertCpuLimit(limit);
    }
}

}  // namespace
}  // namespace kwlib
