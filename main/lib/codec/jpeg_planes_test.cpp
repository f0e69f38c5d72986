#include "main/lib/codec/jpeg_planes.h"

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

// The 4:2:2 writers' vector forms agree with the SSE2 one (the libjpeg decode tests check the
// values): chroma rows one column short of a vector step and just wide enough for one, of whole
// steps, and one column past or short of them (the last step overlapping), an odd height ending
// on a row of its own, into rows on the stores' alignment (streamed) and off it.
TEST(JpegPlanes, PackedVectorFormsAgree) {
    for (auto [w, h] : {std::pair{64, 3}, {66, 5}, {96, 2}, {98, 33}, {128, 16}, {130, 7}, {704, 48}, {34, 4}}) {
        for (int format : {kPixelFormatYUYV, kPixelFormatUYVY}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << " format " << format);
            const JpegPlanes planes = RandomPlanes(w, h, 11u + w * h);
            const int samples = w / 2;
            const size_t pitch = size_t(samples) * 4 + 4;  // rows off the 32-byte alignment
            auto run = [&](uint8_t* to, std::ptrdiff_t stride) {
                for (int first = 0; first < h; first += 16) {
                    const int end = std::min(first + 16, h);
                    if (format == kPixelFormatYUYV) {
                        TCImageView<TTYUYV> v;
                        v.ptr = reinterpret_cast<TTYUYV*>(to), v.dx = samples, v.dy = h, v.stride = int(stride / 4);
                        PlanesToYUYV(planes, v, first, end);
                    } else {
                        TCImageView<TTUYVY> v;
                        v.ptr = reinterpret_cast<TTUYVY*>(to), v.dx = samples, v.dy = h, v.stride = int(stride / 4);
                        PlanesToUYVY(planes, v, first, end);
                    }
                }
            };
            auto rows = [&](const uint8_t* at, size_t stride) {  // the samples of each row, no slack
                std::string s;
                for (int y = 0; y < h; ++y) s.append(reinterpret_cast<const char*>(at + y * stride), size_t(samples) * 4);
                return s;
            };
            const TConvertCpu limit = ConvertCpuLimit();
            SetConvertCpuLimit(TConvertCpu::SSE2);
            std::vector<uint8_t> reference(pitch * h);
            run(reference.data(), std::ptrdiff_t(pitch));
            const std::string want = rows(reference.data(), pitch);
            for (TConvertCpu cap : {TConvertCpu::AVX2, TConvertCpu::AVX512}) {
                SCOPED_TRACE(testing::Message() << "up to " << static_cast<int>(cap));
                SetConvertCpuLimit(cap);
                CKWImage aligned;  // streamed
                aligned.CreateBySizeInPixels(format, w, h);
                test::FillBytes(*aligned.GetImpl(), 0x11);
                run(aligned.GetPtrAs<uint8_t>(), aligned.GetScanlineSize());
                std::vector<uint8_t> shifted(pitch * h + 8, 0x33);
                run(shifted.data() + 8, std::ptrdiff_t(pitch));
                SetConvertCpuLimit(limit);
                EXPECT_EQ(rows(aligned.GetPtrAs<uint8_t>(), size_t(aligned.GetScanlineSize())), want);
                EXPECT_EQ(rows(shifted.data() + 8, pitch), want) << "off the alignment";
            }
            SetConvertCpuLimit(limit);
        }
    }
}

}  // namespace
}  // namespace kwlib
