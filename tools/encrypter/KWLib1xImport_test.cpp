// The tool's memory-block and image objects over the loaded KWLib_SSE_R.
#include "tools/encrypter/KWLib1xImport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmarck {
namespace {

TEST(KWLib1xImport, MemoryBlocksViewsAndSizes) {
    TKWMem1x block(16);
    ASSERT_EQ(block.Size(), 16);
    for (int i = 0; i < 16; ++i) block.Ptr()[i] = uint8_t(i);
    EXPECT_FALSE(block.IsShared());
    TKWMem1x view;
    // The view covers bytes 4 to 11 of the block, so its first byte reads 4.
    view.Map(block, 4, 8);
    EXPECT_EQ(view.Size(), 8);
    EXPECT_EQ(view.Ptr()[0], 4);
    // Mapping is seen from the source's side too, although Map takes it as const.
    EXPECT_TRUE(block.IsShared());
    EXPECT_FALSE(view.IsReplaced());
    view.SetSize(64);  // past the block: the view moves to a new block with its old bytes
    EXPECT_TRUE(view.IsReplaced());
    EXPECT_EQ(view.Size(), 64);
    // Byte 7 of the view was byte 4 + 7 = 11 of the block, so the old contents came along in the
    // move.
    EXPECT_EQ(view.Ptr()[7], 11);
    // The view has let go of the block, which leaves it with one user again.
    EXPECT_FALSE(block.IsShared());
}

TEST(KWLib1xImport, ImagesSaveAndLoadThroughAMemoryBlock) {
    TKWImage1x image(1, 33, 7);  // gray
    EXPECT_EQ(image.PixelFormat(), 1);
    EXPECT_EQ(image.DxInPixels(), 33);
    EXPECT_EQ(image.DyInPixels(), 7);
    EXPECT_EQ(image.SampleDx(), 1);
    EXPECT_EQ(image.SampleSize(), 1);
    // A scanline may be longer than its 33 one-byte samples, hence a lower bound instead of
    // equality.
    EXPECT_GE(image.ScanlineSize(), 33);
    EXPECT_EQ(image.RefCount(), 1);
    // x * 7 + y gives each of the 231 pixels its own value, 0 to 230, so a swapped row or column
    // would show.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 33; ++x) image.PixelRow(y)[x] = uint8_t(x * 7 + y);
    TKWMem1x memory;
    image.SaveToKWMem(memory);
    EXPECT_GT(memory.Size(), 33 * 7);
    TKWImage1x back;
    back.LoadFromKWMem(memory);
    EXPECT_EQ(back.DxInPixels(), 33);
    EXPECT_EQ(back.DyInSamples(), image.DyInSamples());
    EXPECT_EQ(back.DxInSamples(), image.DxInSamples());
    // Compares the 33 sample bytes of a row and leaves out whatever the scanline holds beyond
    // them.
    for (int y = 0; y < 7; ++y) EXPECT_EQ(std::memcmp(back.SampleRow(y), image.SampleRow(y), 33), 0) << y;
    back.SetPixelFormat(0);
    EXPECT_EQ(back.PixelFormat(), 0);
    EXPECT_NE(back.Ptr(), nullptr);
}

TEST(KWLib1xImport, RefusalsComeBackWithTheLibraryText) {
    TKWImage1x image(1, 8, 8);
    try {
        // Rows run from 0 to 7, so 8 is the first one outside.
        image.PixelRow(8);
        FAIL() << "a row outside the image gave an address";
    } catch (const ELib1xError& e) {
        EXPECT_EQ(e.Code, 0xEF000001u);
        EXPECT_NE(std::string(e.what()).find("KWImage_Impl"), std::string::npos) << e.what();
    }
    EXPECT_THROW(PixelXByVirtualX(100, 0), ELib1xError);
    // Half of the 16384 virtual units lands on half the side: 8192 * 640 / 16384 = 320.
    EXPECT_EQ(PixelXByVirtualX(8192, 640), 320);
    EXPECT_EQ(PixelYByVirtualY(16384, 480), 480);
    TKWMem1x memory(4);
    TKWImage1x loaded;
    EXPECT_THROW(loaded.LoadFromKWMem(memory), ELib1xError);  // 4 bytes hold no image
}

}  // namespace
}  // namespace velmarck
