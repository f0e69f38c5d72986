/*
 * Checks the layered image's arithmetic, its tree form and its refusals, with one small binary
 * path as the common input. Paths are added into counter images, scaled back and saved; the saved
 * layer is then unpacked with zlib itself and read back into another image. The last test edits a
 * valid tree and expects bad sizes and bad compressed layers to raise different exceptions, with
 * the target's pixels left as they were.
 */
#include "sdk/visual/overlay/KWMemImage.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "common/KWCompression.h"
#include "sdk/visual/overlay/KWOverlayFuzzSeeds.h"

namespace kw {
namespace {

// A binary path: a diagonal band of a 6 x 4 image.
TKWMemImage PathImage() {
    TKWMemImage image = CreateKWMemBinaryImage(6, 4);
    // Row y sets columns y to y+2: row 0 covers 0..2 and row 3 covers 3..5. The last byte of the
    // buffer, 3 x 6 + 5 = 23, is therefore set, which the bounds checks below rely on.
    for (int y = 0; y < 4; ++y)
        for (int x = y; x < y + 3; ++x) image.FBits[0][size_t(y * 6 + x)] = 1;
    return image;
}

TEST(KWMemImage, BinaryPathsAccumulateIntoCountersAndScaleBack) {
    const TKWMemImage path = PathImage();
    TKWMemImage counts = CreateKWMemCounterImage(6, 4);
    ASSERT_EQ(counts.LayerCount(), 0);
    counts.AddBinary(path);
    ASSERT_EQ(counts.LayerCount(), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(counts.GetValue(x, y, 0), path.GetValue(x, y, 0)) << x << "," << y;
    counts.AddBinary(path);
    counts.AddBinary(path);
    EXPECT_EQ(counts.GetValue(2, 0, 0), 3u);
    EXPECT_EQ(counts.GetValue(5, 0, 0), 0u);
    EXPECT_EQ(counts.GetMaxValue(0), 3u);
    counts.DownScale(3, 0);
    EXPECT_EQ(counts.GetValue(2, 0, 0), 1u);
    counts.DownScale(0, 0);  // refused, no division by zero
    EXPECT_EQ(counts.GetValue(2, 0, 0), 1u);

    // Only layer 0 exists here, so asking for layer 2 must create layers 1 and 2; layer 1 stays
    // zero.
    counts.AddBinaryToLayer(path, 2);
    ASSERT_EQ(counts.LayerCount(), 3);
    EXPECT_EQ(counts.GetValue(3, 1, 2), 1u);
    EXPECT_EQ(counts.GetMaxValue(1), 0u);

    TKWMemImage twice = counts;
    twice.Add(counts);
    EXPECT_EQ(twice.GetValue(3, 1, 2), 2u);
}

TEST(KWMemImage, MismatchedImagesAndMissingLayersChangeNothing) {
    TKWMemImage counts = CreateKWMemCounterImage(6, 4);
    // The refused image has one layer, so a count still at 0 shows that the size check comes
    // before the layer list grows.
    counts.AddBinary(CreateKWMemBinaryImage(5, 4));
    counts.AddBinary(CreateKWMemCounterImage(6, 4));
    EXPECT_EQ(counts.LayerCount(), 0);
    TKWMemImage path = PathImage();
    path.Add(CreateKWMemBinaryImage(6, 5));
    EXPECT_EQ(path.GetMaxValue(0), 1u);
    // The two readers answer differently for a missing layer: 1 for a single value, 0 for the
    // maximum.
    EXPECT_EQ(path.GetValue(0, 0, 5), 1u);
    EXPECT_EQ(path.GetMaxValue(5), 0u);
    // A binary image reads single bytes: the last pixel is 0, not its neighbours beyond the row.
    EXPECT_EQ(path.GetValue(5, 3, 0), 1u);
    // Column 6 of row 3 would be byte 24 of a 24-byte buffer, so this read must be stopped by the
    // width check.
    EXPECT_EQ(path.GetValue(6, 3, 0), 0u);
    DestroyKWMemImage(path);
    EXPECT_EQ(path.LayerCount(), 1);
    EXPECT_EQ(path.GetValue(0, 0, 0), 1u);  // a freed layer counts as missing
}

TEST(KWMemImage, TreeFormIsZlibAtBestCompressionAndReadsBack) {
    TKWMemImage counts = CreateKWMemCounterImage(6, 4);
    counts.AddBinary(PathImage());
    IKWDataPtr one = counts.SaveToKWData();
    EXPECT_EQ(one->GetNames(), (std::vector<std::string>{"Map", "Width", "Height", "ScanLine", "PixelSizeInByte", "LayerCount"}));
    const std::vector<uint8_t> map = one->ReadRawData("Map");
    ASSERT_GE(map.size(), 2u);
    // 0x78 0xDA is the zlib header of a stream written at the highest compression level.
    EXPECT_EQ(map[0], 0x78);
    EXPECT_EQ(map[1], 0xDA);
    std::vector<uint8_t> plain(6 * 4 * 4);
    uLongf plainSize = uLongf(plain.size());
    ASSERT_EQ(::uncompress(plain.data(), &plainSize, map.data(), uLong(map.size())), Z_OK);
    EXPECT_EQ(plain, counts.FBits[0]);

    counts.AddBinaryToLayer(PathImage(), 2);
    IKWDataPtr three = counts.SaveToKWData();
    ASSERT_TRUE(three->Exists("Layers"));
    // Layer 0 is stored in "Map", so three layers leave two entries here.
    EXPECT_EQ(three->ReadKWData("Layers")->GetCount(), 2);
    TKWMemImage back;
    // Set before loading, so that the check below can tell a kept flag from one reset to its
    // default.
    back.FIsBinary = true;
    back.LoadFromKWData(CreateKWDataFromBytes(three->SaveToBytes()));
    EXPECT_TRUE(back.FIsBinary);  // not part of the stream
    EXPECT_EQ(back.FWidth, 6);
    EXPECT_EQ(back.FScanLine, 24);
    EXPECT_EQ(back.FPixelSizeInByte, 4);
    EXPECT_EQ(back.FBits, counts.FBits);

    testing::WriteOverlayFuzzSeed("KWMemImage", "one_layer_counters", one->SaveToBytes());
    testing::WriteOverlayFuzzSeed("KWMemImage", "three_layer_counters", three->SaveToBytes());
    testing::WriteOverlayFuzzSeed("KWMemImage", "binary_path", PathImage().SaveToKWData()->SaveToBytes());
}

TEST(KWMemImage, HostileOrDamagedTreesRaiseBeforeAllocatingAndLeaveTheImage) {
    const TKWMemImage saved = PathImage();
    // Builds a fresh valid tree for each case, so a raise comes from that case's edit.
    auto tree = [&](auto&& AEdit) {
        IKWDataPtr data = saved.SaveToKWData();
        AEdit(data);
        return data;
    };
    struct Case {
        const char* Name;
        IKWDataPtr Data;
    };
    const Case sizes[] = {
        {"2^31 x 2^31", tree([](IKWDataPtr& d) {
             d->WriteInteger("Width", INT32_MAX);
             d->WriteInteger("Height", INT32_MAX);
             d->WriteInteger("ScanLine", INT32_MAX);
         })},
        {"a 6.4 GB layer", tree([](IKWDataPtr& d) {
             // Both sides are below 65536 and the scan line of 160000 matches, so just the total
             // of 6.4 billion bytes can be refused.
             d->WriteInteger("Width", 40000);
             d->WriteInteger("Height", 40000);
             d->WriteInteger("PixelSizeInByte", 4);
             d->WriteInteger("ScanLine", int32_t(40000u * 4u));
         })},
        {"negative width", tree([](IKWDataPtr& d) { d->WriteInteger("Width", -6); })},
        {"scan line beyond the row", tree([](IKWDataPtr& d) { d->WriteInteger("ScanLine", 7); })},
        {"pixel size 3", tree([](IKWDataPtr& d) { d->WriteInteger("PixelSizeInByte", 3); })},
        {"pixel size missing", tree([](IKWDataPtr& d) { d->Remove("PixelSizeInByte"); })},
        {"many layers", tree([](IKWDataPtr& d) { d->WriteInteger("LayerCount", 100000); })},
    };
    for (const Case& c : sizes) {
        TKWMemImage image = PathImage();
        EXPECT_THROW(image.LoadFromKWData(c.Data), EKWMemImage) << c.Name;
        EXPECT_EQ(image.FBits, saved.FBits) << c.Name;
    }

    const Case streams[] = {
        {"damaged map", tree([](IKWDataPtr& d) {
             std::vector<uint8_t> map = d->ReadRawData("Map");
             // Damages the middle of the stream and its last byte, which belongs to zlib's closing
             // checksum.
             map[map.size() / 2] ^= 0x5A;
             map[map.size() - 1] ^= 0xFF;
             d->WriteRawData("Map", map);
         })},
        {"truncated map", tree([](IKWDataPtr& d) {
             std::vector<uint8_t> map = d->ReadRawData("Map");
             // Cuts into the four checksum bytes that end a zlib stream.
             map.resize(map.size() - 3);
             d->WriteRawData("Map", map);
         })},
        {"map of another size", tree([](IKWDataPtr& d) {
             // This map is a valid stream, but it unpacks to 28 bytes where the 6 x 4 image needs
             // 24.
             d->WriteRawData("Map", CreateKWMemBinaryImage(7, 4).SaveToKWData()->ReadRawData("Map"));
         })},
        {"layer not compressed", tree([](IKWDataPtr& d) {
             d->WriteInteger("LayerCount", 2);
             d->WriteKWData("Layers")->AddRawData("plain", 5);
         })},
    };
    for (const Case& c : streams) {
        TKWMemImage image = PathImage();
        EXPECT_THROW(image.LoadFromKWData(c.Data), EKWInvalidCompressedData) << c.Name;
        EXPECT_EQ(image.FBits, saved.FBits) << c.Name;
    }
}

}  // namespace
}  // namespace kw
