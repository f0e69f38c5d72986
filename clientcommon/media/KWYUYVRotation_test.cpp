#include "clientcommon/media/KWYUYVRotation.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kw {
namespace {

using RT = TKWRotationType;

// A packed 4:2:2 picture whose every byte tells where it came from.
IKWImagePtr Card(int w, int h) {
    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUYV, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image->GetPtrOfPixelRow(y);
        for (int b = 0; b < (w + 1) / 2 * 4; ++b) row[b] = static_cast<uint8_t>(1 + (b * 31 + y * 17 + (b & 3) * 50) % 251);
    }
    return image;
}

uint8_t Luma(const IKWImagePtr& i, int x, int y) { return i->GetPtrOfPixelRow(y)[(x / 2) * 4 + (x & 1) * 2]; }
uint8_t Chroma(const IKWImagePtr& i, int x, int y, int which) { return i->GetPtrOfPixelRow(y)[(x / 2) * 4 + 1 + 2 * which]; }

TEST(YUYVRotation, SizesAndWhatComesBackUnturned) {
    struct Case {
        int w, h;
        RT rotation;
        int outW, outH;  // 0: the source itself comes back
    } cases[] = {
        {1920, 1080, RT::rt90, 1080, 1920},  // 16 x 8 tiles: 1080 is no multiple of 16
        {1920, 1088, RT::rt270, 1088, 1920},
        {720, 576, RT::rt90, 576, 720},
        {720, 578, RT::rt270, 576, 720},  // rows past whole tiles are dropped, in table order
        {10000, 100, RT::rt90, 0, 0},     // past both width limits
        {640, 480, RT::rt180, 0, 0},
        {640, 480, RT::rt0, 0, 0},
        {14, 6, RT::rt90, 0, 0},  // no whole tile row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << static_cast<int>(c.rotation));
        IKWImagePtr source = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUYV, c.w, c.h);
        source->SetRotationType(RT::rt180);
        IKWImagePtr result;
        RotateImage(source, c.rotation, result);
        if (c.outW == 0) {
            EXPECT_EQ(result.Get(), source.Get());
            EXPECT_EQ(result->GetRotationType(), RT::rt180);
            continue;
        }
        ASSERT_NE(result.Get(), source.Get());
        EXPECT_EQ(result->GetWidthInPixels(), c.outW);
        EXPECT_EQ(result->GetHeightInPixels(), c.outH);
        EXPECT_EQ(result->GetRotationType(), c.rotation);
    }
    IKWImagePtr rgb = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, 64, 32), result;
    RotateImage(rgb, RT::rt90, result);
    EXPECT_EQ(result.Get(), rgb.Get());
}

TEST(YUYVRotation, EveryDestinationPixelIsTheTurnedSource) {
    // 720 x 578 falls to the 32 x 16 tiles with half a tile column left over: its destination rows
    // must be written as well. Each size is checked against the plain geometric turn.
    const int sizes[][2] = {{64, 32}, {720, 578}, {720, 576}, {48, 24}};
    for (const auto& size : sizes) {
        for (RT rotation : {RT::rt90, RT::rt270}) {
            const int w = size[0], h = size[1];
            SCOPED_TRACE(testing::Message() << w << "x" << h << " " << static_cast<int>(rotation));
            IKWImagePtr source = Card(w, h), out;
            RotateImage(source, rotation, out);
            ASSERT_NE(out.Get(), source.Get());
            const int ow = out->GetWidthInPixels(), oh = out->GetHeightInPixels();
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    // Clockwise: destination (x, y) shows source column y of row H-1-x.
                    const int sx = rotation == RT::rt90 ? y : oh - 1 - y;
                    const int sy = rotation == RT::rt90 ? h - 1 - x : x;
                    ASSERT_EQ(Luma(out, x, y), Luma(source, sx, sy)) << x << "," << y;
                    // Chroma comes from the source macropixel of this pixel pair's first (even
                    // destination row) or second (odd) source row.
                    const int tableRow = (x & ~1) + (sx & 1);
                    const int chromaRow = rotation == RT::rt90 ? h - 1 - tableRow : tableRow;
                    ASSERT_EQ(Chroma(out, x, y, 0), Chroma(source, sx, chromaRow, 0)) << x << "," << y;
                    ASSERT_EQ(Chroma(out, x, y, 1), Chroma(source, sx, chromaRow, 1)) << x << "," << y;
                }
        }
    }
}

TEST(YUYVRotation, QuarterTurnBackRestoresTheBytes) {
    for (const auto& size : {std::pair{64, 32}, std::pair{720, 576}}) {
        IKWImagePtr source = Card(size.first, size.second), turned, back;
        RotateImage(source, RT::rt90, turned);
        RotateImage(turned, RT::rt270, back);
        ASSERT_EQ(back->GetWidthInPixels(), size.first);
        ASSERT_EQ(back->GetHeightInPixels(), size.second);
        for (int y = 0; y < size.second; ++y)
            ASSERT_EQ(std::memcmp(back->GetPtrOfPixelRow(y), source->GetPtrOfPixelRow(y), size.first * 2), 0) << y;
    }
}

TEST(YUYVRotation, RotatorsRefuseWhatTheyCannotTurn) {
    IKWImagePtr wide = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUYV, 4112, 16), result;
    RotateYUYVTiles16(wide, RT::rt90, result);
    EXPECT_EQ(result, nullptr);  // past 4096
    RotateYUYVTiles32(wide, RT::rt90, result);
    ASSERT_NE(result, nullptr);
    RotateYUYVTiles32(wide, RT::rt180, result);
    EXPECT_EQ(result, nullptr);
}

}  // namespace
}  // namespace kw
