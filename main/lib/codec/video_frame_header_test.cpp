#include "main/lib/codec/video_frame_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "main/lib/base/exception.h"

namespace kwlib {
namespace {

TEST(VideoFrameHeader, WriteClearsEverythingAndRoundTrips) {
    CVideoFrameHeader h;
    h.version = 3;
    h.totalSize = 500;
    h.headerSize = 112;
    h.timeStamp = 0x0102030405060708ull;
    h.videoFormat = 7;
    h.difference = 1;
    h.width = 704;
    h.height = 576;
    h.quality = 60;
    h.blockSize = 16;
    h.frameKind = 5;
    h.changedBlocks = -2;
    std::vector<uint8_t> bytes(112, 0xee);
    h.Write(bytes.data());
    EXPECT_EQ(bytes[24], 7);
    EXPECT_EQ(bytes[16], 0x08);
    EXPECT_EQ(bytes[23], 0x01);
    for (int reserved : {12, 40, 63, 76, 83, 96, 111}) EXPECT_EQ(bytes[reserved], 0) << reserved;
    const CVideoFrameHeader r = CVideoFrameHeader::Read(bytes.data());
    EXPECT_EQ(r.timeStamp, h.timeStamp);
    EXPECT_EQ(r.width, 704u);
    EXPECT_EQ(r.changedBlocks, -2);
    EXPECT_EQ(r.frameKind, 5u);
}

TEST(VideoFrameHeader, ShortBlocksHaveNoFormat) {
    CKWMem shortFrame(111);
    std::memset(shortFrame.GetPtr(), 3, 111);
    EXPECT_EQ(GetVideoFormat(shortFrame), -1);
    EXPECT_EQ(GetLayerCount(shortFrame), 0);
    EXPECT_THROW(CVideoFrameHeader::Read(shortFrame), CException);
}

// A format-4 difference frame: header, a 40-byte list, the payload header and four layers one
// after the other behind it.
CKWMem MakeLayeredFrame(int format, int difference, int listSize, const int sizes[4]) {
    const int e = (format == 4 && difference == 1) ? listSize : 0;
    int total = 112 + listSize + 112;
    for (int k = 0; k < 4; ++k) total += sizes[k];
    CKWMem frame(total);
    auto* b = reinterpret_cast<uint8_t*>(frame.GetPtr());
    for (int i = 0; i < total; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    CVideoFrameHeader h;
    h.videoFormat = static_cast<uint16_t>(format);
    h.difference = static_cast<uint16_t>(difference);
    h.listSize = static_cast<uint32_t>(listSize);
    h.totalSize = static_cast<uint32_t>(total);
    h.headerSize = 112;
    h.Write(b);
    uint8_t* ph = b + 112 + e;
    int offset = 112;
    for (int k = 0; k < 4; ++k) {
        PutLE32(ph + 64 + 4 * k, static_cast<uint32_t>(offset));
        PutLE32(ph + 80 + 4 * k, static_cast<uint32_t>(sizes[k]));
        offset += sizes[k];
    }
    for (int k = 0; k < 3; ++k) PutLE32(ph + 28 + 4 * k, 0x100u + static_cast<uint32_t>(k));
    return frame;
}

struct Layers {
    CKWMem* l[4] = {};
    ~Layers() {
        for (CKWMem* m : l) delete m;
    }
};

TEST(LayeredFrames, DecomposeAndComposeReproduceTheFrame) {
    const int sizes[4] = {50, 30, 20, 10};
    CKWMem frame = MakeLayeredFrame(4, 1, 40, sizes);
    int reported[4] = {};
    GetLayerSizes(frame, reported);
    EXPECT_EQ(reported[0], 90);
    EXPECT_EQ(reported[3], 10);
    Layers layers;
    ASSERT_EQ(DecomposeToLayers(frame, layers.l), 4);
    EXPECT_EQ(layers.l[0]->GetSize(), 256 + 40 + 50);
    EXPECT_EQ(GetLE32(layers.l[0]->GetPtr() + 4), 346u);
    EXPECT_EQ(GetLE32(layers.l[2]->GetPtr() + 20), 2u);
    EXPECT_EQ(layers.l[3]->GetSize(), 42);

    CKWMem out;
    ComposeFromLayers(out, layers.l, 4);
    ASSERT_EQ(out.GetSize(), frame.GetSize());  // exactly the frame, no undefined tail
    EXPECT_EQ(std::memcmp(out.GetPtr(), frame.GetPtr(), static_cast<std::size_t>(frame.GetSize())), 0);

    ComposeFromLayers(out, layers.l, 2);
    EXPECT_EQ(out.GetSize(), 112 + 40 + 112 + 50 + 30);
    const char* ph = out.GetPtr() + 152;
    EXPECT_EQ(GetLE32(ph + 28), 0x100u);
    EXPECT_EQ(GetLE32(ph + 32), 0u);
    EXPECT_EQ(GetLE32(ph + 36), 0u);
}

TEST(LayeredFrames, FormatZeroIgnoresTheDifferenceFlag) {
    const int sizes[4] = {8, 4, 4, 4};
    CKWMem frame = MakeLayeredFrame(0, 1, 0, sizes);
    PutLE32(frame.GetPtr() + 88, 40);  // a list size that format 0 never uses
    int reported[4] = {};
    GetLayerSizes(frame, reported);
    EXPECT_EQ(reported[0], 8);
}

TEST(LayeredFrames, OtherFormatsAreLeftAlone) {
    CKWMem frame(200);
    std::memset(frame.GetPtr(), 0, 200);
    PutLE16(frame.GetPtr() + 24, 3);
    int sizes[4] = {-1, -1, -1, -1};
    GetLayerSizes(frame, sizes);
    EXPECT_EQ(sizes[0], -1);
    Layers layers;
    EXPECT_EQ(DecomposeToLayers(frame, layers.l), 0);
    EXPECT_EQ(layers.l[0], nullptr);
    CKWMem layer(64);
    std::memset(layer.GetPtr(), 0, 64);
    PutLE32(layer.GetPtr() + 4, 64);
    PutLE32(layer.GetPtr() + 24, 7);
    CKWMem out(5);
    CKWMem* one[1] = {&layer};
    ComposeFromLayers(out, one, 1);
    EXPECT_EQ(out.GetSize(), 5);
}

TEST(LayeredFrames, HostileOffsetsSizesAndCountsAreRefused) {
    const int sizes[4] = {50, 30, 20, 10};
    {
        CKWMem frame = MakeLayeredFrame(4, 1, 40, sizes);
        PutLE32(frame.GetPtr() + 152 + 92, 11);  // layer 3 one byte past the frame
        Layers layers;
        EXPECT_THROW(DecomposeToLayers(frame, layers.l), CException);
        EXPECT_EQ(layers.l[0], nullptr);
    }
    {
        CKWMem frame = MakeLayeredFrame(4, 1, 40, sizes);
        PutLE32(frame.GetPtr() + 88, 0x7ffffff0);  // list size past the frame
        Layers layers;
        EXPECT_THROW(DecomposeToLayers(frame, layers.l), CException);
    }
    CKWMem frame = MakeLayeredFrame(4, 1, 40, sizes);
    Layers layers;
    ASSERT_EQ(DecomposeToLayers(frame, layers.l), 4);
    CKWMem out;
    EXPECT_THROW(ComposeFromLayers(out, layers.l, 0), CException);
    EXPECT_THROW(ComposeFromLayers(out, layers.l, 5), CException);
    PutLE32(layers.l[1]->GetPtr() + 4, 1000);  // claims more than the block holds
    EXPECT_THROW(ComposeFromLayers(out, layers.l, 2), CException);
    PutLE32(layers.l[1]->GetPtr() + 4, 62);
    PutLE32(layers.l[0]->GetPtr() + 32 + 152 + 80, 51);  // layer-0 size disagrees with its block
    EXPECT_THROW(ComposeFromLayers(out, layers.l, 2), CException);
}

}  // namespace
}  // namespace kwlib
