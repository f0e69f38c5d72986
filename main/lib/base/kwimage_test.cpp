/*
 * Checks the image layer from the bottom up: sample geometry per format number, the
 * reference-counted pixel buffer with its maps, then CKWImage and its serial form. Sizes count
 * samples unless a name says InPixels, and one sample may cover several pixels, so many expected
 * numbers are pixel sizes divided by the sample geometry. Refused calls go through ExpectRaise
 * with the message, and several tests then read the image again to see that the failure changed
 * nothing. The serial tests build on Save, whose bytes are compared, patched or loaded back.
 */
#include "main/lib/base/kwimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/image_test_support.h"

namespace kwlib {
namespace {

using test::ExpectRaise;

TEST(PixelFormat, SampleGeometryAndRange) {
    // The index is the format number and the entry is the pixels one sample covers, so a sample of
    // format 8 spans 16 x 16 pixels. Format 9 passes the range check with a size of 0, while 10
    // and -1 raise.
    const int dx[10] = {1, 1, 1, 1, 2, 2, 1, 2, 16, 0};
    const int dy[10] = {1, 1, 1, 1, 1, 1, 1, 2, 16, 0};
    for (int f = 0; f <= 9; ++f) {
        EXPECT_EQ(GetSampleDx(f), dx[f]) << f;
        EXPECT_EQ(GetSampleDy(f), dy[f]) << f;
    }
    ExpectRaise([] { GetSampleDx(10); }, "Invalid range");
    ExpectRaise([] { GetSampleDx(-1); }, "Invalid range");
    ExpectRaise([] { GetSampleDy(10); }, "Invalid range");
}

TEST(ImageImpl, StrideAndSizes) {
    // dx, dy and stride count samples; scanline is the padded row in bytes and row the unpadded
    // one. Five gray samples pad from 5 to 8 bytes, five RGB samples fill 20 bytes and need no
    // padding, and two YUV420 blocks of 384 bytes make 768.
    struct Case {
        int format, dx, dy, stride, scanline, row;
    } cases[] = {
        {kPixelFormatGray, 5, 3, 8, 8, 5},   {kPixelFormatRGB, 5, 3, 5, 20, 20},     {kPixelFormatBool8, 8, 1, 8, 8, 8},
        {kPixelFormatRGBBayer, 1, 1, 4, 4, 1}, {kPixelFormatYUV420Block, 2, 3, 2, 768, 768},
    };
    for (const Case& c : cases) {
        auto image = CreateNewImageBase(c.format, c.dx, c.dy);
        EXPECT_EQ(image->GetStride(), c.stride) << c.format;
        EXPECT_EQ(image->GetScanlineSize(), c.scanline) << c.format;
        EXPECT_EQ(image->GetRowSize(), c.row) << c.format;
        EXPECT_EQ(image->GetRefCount(), 1);
        // New buffers start on a cache line (the vector kernels' stores then never straddle two).
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image->GetPtr()) % 64, 0u) << c.format;
    }
    // 2 x 3 blocks of 16 x 16 pixels are 32 x 48 pixels, and as YUYV, with two pixels per sample
    // across, that is 16 x 48.
    auto block = CreateNewImageBase(kPixelFormatYUV420Block, 2, 3);
    EXPECT_EQ(block->GetRectInPixels(), (TKWRect{0, 0, 32, 48}));
    int dx = 0, dy = 0;
    block->GetSizeInFormat(dx, dy, kPixelFormatYUYV);
    EXPECT_EQ(dx, 16);
    EXPECT_EQ(dy, 48);
    // An odd width rounds down: 17 / 2 gives 8 samples, and the last pixel has no place.
    auto gray = CreateNewImageBase(kPixelFormatGray, 17, 1);
    gray->GetSizeInFormat(dx, dy, kPixelFormatYUYV);
    EXPECT_EQ(dx, 8);
    ExpectRaise([&] { gray->GetSizeInFormat(dx, dy, 10); }, "Invalid range");
    ExpectRaise([&] { gray->GetSizeInFormat(dx, dy, 9); }, "Wrong format");
}

TEST(ImageImpl, CreationErrorsAndLimits) {
    ExpectRaise([] { CreateNewImageBase(9, 1, 1); }, "Wrong format");
    // A negative format counts as a wrong format here, although GetSampleDx(-1) reports an invalid
    // range.
    ExpectRaise([] { CreateNewImageBase(-1); }, "Wrong format");
    ExpectRaise([] { CreateNewImageBase(kPixelFormatGray, -1, 1); }, "Invalid range");
    // Sizes whose byte count overflows 32 bits, or that exceed the layer's limits.
    ExpectRaise([] { CreateNewImageBase(kPixelFormatYUV420Block, 4096, 4096); }, "Invalid range");
    // 2^32 samples of 4 bytes are 2^34 bytes, which wraps to 0 in 32 bits, so a limit tested on
    // the truncated product would let this size through.
    ExpectRaise([] { CreateNewImageBase(kPixelFormatRGB, 65536, 65536); }, "Invalid range");
    // One row is enough to overflow: padding 0x7fffffff bytes to a multiple of 4 gives 0x80000000,
    // which no longer fits a signed int.
    ExpectRaise([] { CreateNewImageBase(kPixelFormatGray, 0x7fffffff, 1); }, "Invalid range");
    // A size of 0 x 0 can be created, but no map can be taken from it.
    auto empty = CreateNewImageBase(kPixelFormatGray, 0, 0);
    EXPECT_EQ(empty->GetDx(), 0);
    ExpectRaise([&] { empty->CreateMap(); }, "Using null-pointer");
    // Without a size there is no buffer yet, hence a count of 0 instead of 1, and both mapping and
    // relocating raise.
    auto bare = CreateNewImageBase(kPixelFormatRGB);
    EXPECT_EQ(bare->GetRefCount(), 0);
    ExpectRaise([&] { bare->CreateMap(); }, "Using null-pointer");
    ExpectRaise([&] { bare->RelocMapY(1); }, "Using null-pointer");
}

TEST(ImageImpl, MapSharesPixelsAndOutlivesSource) {
    auto source = CreateNewImageBase(kPixelFormatGray, 10, 10);
    test::FillBytes(*source, 0);
    // TKWRect gives left, top, right and bottom with the far edges excluded, so this is 4 - 2 = 2
    // columns and 3 - 1 = 2 rows. TKWRectSize below takes a position and a size instead.
    auto map = source->CreateMap(TKWRect{2, 1, 4, 3});
    EXPECT_EQ(map->GetDx(), 2);
    EXPECT_EQ(map->GetDy(), 2);
    EXPECT_EQ(map->GetPtr(), source->GetPtr(2, 1));
    EXPECT_EQ(source->GetRefCount(), 2);
    EXPECT_EQ(map->GetRefCount(), 2);
    // x0 and y0 are the map's origin within the buffer. The reference is kept across the
    // relocation below, where y0 moves from 1 to 1 + 3 = 4.
    auto& view = ViewOf<TTGray>(*map);
    EXPECT_EQ(view.x0, 2);
    EXPECT_EQ(view.y0, 1);
    static_cast<uint8_t*>(map->GetPtr(1, 1))[0] = 77;
    EXPECT_EQ(static_cast<uint8_t*>(source->GetPtr(3, 2))[0], 77);

    map->RelocMapY(3);
    EXPECT_EQ(map->GetPtr(), source->GetPtr(2, 4));
    EXPECT_EQ(view.y0, 4);
    // Relocation is relative to the current origin: (2, 4) becomes (3, 3).
    map->RelocMap(1, -1);
    EXPECT_EQ(map->GetPtr(), source->GetPtr(3, 3));

    auto sized = source->CreateMap(TKWRectSize{8, 8, 2, 2});
    EXPECT_EQ(sized->GetPtr(), source->GetPtr(8, 8));
    // A view never leaves its buffer.
    ExpectRaise([&] { source->CreateMap(TKWRectSize{9, 0, 2, 1}); }, "Invalid range");
    // The right edge 2 lies before the left edge 3, which would make the width negative.
    ExpectRaise([&] { source->CreateMap(TKWRect{3, 3, 2, 4}); }, "Invalid range");
    // This map covers columns 8 and 9 of 10, so one step right leaves the buffer; the other map
    // stands at row 3, and -4 would put it at row -1.
    ExpectRaise([&] { sized->RelocMapX(1); }, "Invalid range");
    ExpectRaise([&] { map->RelocMapY(-4); }, "Invalid range");

    source.reset();  // the buffer stays for the maps (ASan watches the reads)
    EXPECT_EQ(map->GetRefCount(), 2);
    // The map's origin is (3, 3) by now. Row -1 is above the view but still inside the buffer, so
    // the pointer is valid.
    EXPECT_EQ(static_cast<uint8_t*>(map->GetPtr(0, -1))[0], 77);  // sample (3, 2) of the source
    EXPECT_EQ(static_cast<uint8_t*>(sized->GetPtr())[0], 0);
}

TEST(ImageImpl, MapsCopiedAndDroppedOnManyThreads) {
    auto source = CreateNewImageBase(kPixelFormatRGB, 64, 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // The largest offset is 31, and 31 + 32 = 63 stays within 64 columns. A raise here
                // would escape the thread function and end the whole program.
                auto map = source->CreateMap(TKWRectSize{i % 32, 0, 32, 1});
                auto again = map->CreateMap();
            }
        });
    // The count means something only after the joins. 4 x 500 x 2 = 4000 maps have come and gone,
    // and a single lost increment or decrement would leave it off 1.
    for (auto& t : threads) t.join();
    EXPECT_EQ(source->GetRefCount(), 1);
}

TEST(KWImage, CreateBySizeInPixels) {
    CKWImage image;
    // An image without a buffer reports format -1, while asking for its size raises.
    EXPECT_EQ(image.GetPixelFormat(), -1);
    ExpectRaise([&] { image.GetDx(); }, "Using null-pointer");
    image.CreateBySizeInPixels(kPixelFormatYUV420Block, 48, 32);
    EXPECT_EQ(image.GetDx(), 3);
    EXPECT_EQ(image.GetDy(), 2);
    // 40 pixels are no whole number of 16-pixel blocks. The refusal must come before the old image
    // is replaced, so the width of 3 blocks remains.
    ExpectRaise([&] { image.CreateBySizeInPixels(kPixelFormatYUV420Block, 40, 32); }, "Invalid range");
    EXPECT_EQ(image.GetDx(), 3);  // kept
    ExpectRaise([&] { image.CreateBySizeInPixels(10, 16, 16); }, "Invalid range");
    ExpectRaise([&] { image.CreateBySizeInPixels(9, 16, 16); }, "Wrong format");
    EXPECT_EQ(image.GetPixelFormat(), kPixelFormatYUV420Block);
    for (int f = 0; f <= 8; ++f) {
        // These formats have one pixel per sample and take an odd width. The others need a
        // multiple of 2 or 16, and since the height of 16 suits them too, only the width of 15 can
        // cause the raise.
        const bool whole = f <= 3 || f == 6;
        if (whole) {
            image.CreateBySizeInPixels(f, 15, 16);
            EXPECT_EQ(image.GetDxInPixels(), 15);
        } else {
            ExpectRaise([&] { image.CreateBySizeInPixels(f, 15, 16); }, "Invalid range");
        }
    }
    image.CreateBySizeInPixels(kPixelFormatYUYV, 48, 16);
    EXPECT_EQ(image.GetDx(), 24);
    image.CreateBySizeInPixels(kPixelFormatYUVBayerBlock, 6, 4);
    EXPECT_EQ(image.GetDx(), 3);
    EXPECT_EQ(image.GetDy(), 2);
}

TEST(KWImage, CopyMapAndConvertOrMap) {
    CKWImage gray;
    gray.CreateBySizeInPixels(kPixelFormatGray, 10, 6);
    test::FillPattern(*gray.GetImpl(), 1);

    // mapped shares gray's buffer and copied has its own. The writes below hit the same position
    // with different values, so reading 1 through mapped shows both the sharing and the
    // separation.
    CKWImage mapped, copied;
    mapped.ConvertOrMap(kPixelFormatGray, gray);
    copied.ConvertOrCopy(kPixelFormatGray, gray);
    *gray.GetPtrAs<uint8_t>(4, 3) = 1;
    *copied.GetPtrAs<uint8_t>(4, 3) = 2;
    EXPECT_EQ(*mapped.GetPtrAs<uint8_t>(4, 3), 1);
    EXPECT_EQ(*gray.GetPtrAs<uint8_t>(4, 3), 1);

    // A copy of a map owns a freshly aligned buffer.
    CKWImage part(gray.GetImpl()->CreateMap(TKWRect{1, 1, 6, 4}));
    CKWImage copy;
    // The map is 5 x 3 with its origin at (1, 1). The copy starts at origin 0 and gets a stride
    // for its own width, 5 padded to 8.
    copy.Copy(part);
    EXPECT_EQ(copy.GetImpl()->GetRefCount(), 1);
    EXPECT_EQ(ViewOf<TTGray>(*copy.GetImpl()).x0, 0);
    EXPECT_EQ(copy.GetImpl()->GetStride(), 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(*copy.GetPtrAs<uint8_t>(x, y), *gray.GetPtrAs<uint8_t>(x + 1, y + 1));

    // Own source with its own format keeps the pixels.
    const std::string before = test::Bytes(*gray.GetImpl());
    gray.Copy(gray);
    gray.ConvertOrCopy(kPixelFormatGray, gray);
    gray.ConvertOrMap(kPixelFormatGray, gray);
    EXPECT_EQ(test::Bytes(*gray.GetImpl()), before);

    CKWImage empty, target;
    // Format -1 is accepted as a target when the source is empty too; with a source that has
    // pixels it raises.
    target.ConvertOrCopy(-1, empty);
    EXPECT_EQ(target.GetPixelFormat(), -1);
    ExpectRaise([&] { target.ConvertOrCopy(-1, gray); }, "Wrong format");
    ExpectRaise([&] { target.ConvertOrMap(-1, gray); }, "Wrong format");
    ExpectRaise([&] { gray.SetPixelFormat(-1); }, "Invalid range");
    ExpectRaise([&] { empty.SetPixelFormat(1); }, "Using null-pointer");
    ExpectRaise([&] { gray.SetPixelFormat(kPixelFormatRGBBayer); }, "Wrong format");
    EXPECT_EQ(test::Bytes(*gray.GetImpl()), before);
    // This call converts the pixels and does not just relabel them: the gray value 1 at (4, 3)
    // turns up in the green channel.
    gray.SetPixelFormat(kPixelFormatRGB);
    EXPECT_EQ(gray.GetPixelFormat(), kPixelFormatRGB);
    EXPECT_EQ(gray.GetPtrAs<TTRGB>(4, 3)->g, 1);
}

TEST(KWImage, OverWrite) {
    CKWImage big, target;
    big.CreateBySizeInPixels(kPixelFormatYUYV, 80, 48);
    test::FillPattern(*big.GetImpl(), 3);
    target.CreateBySizeInPixels(kPixelFormatYUYV, 64, 48);
    test::FillBytes(*target.GetImpl(), 0xEE);
    // Mapped before OverWrite, so finding the new pixels through this view shows that they went
    // into target's existing buffer. Were target simply given another buffer, seen would still
    // hold 0xEE.
    CKWImage seen;
    seen.ConvertOrMap(kPixelFormatYUYV, target);
    // 64 YUYV pixels are 32 samples, so this window matches target's size. It starts at sample 4,
    // which is pixel 8.
    CKWImage source(big.GetImpl()->CreateMap(TKWRectSize{4, 0, 32, 48}));
    target.OverWrite(source);
    for (int y = 0; y < 48; ++y)
        EXPECT_EQ(std::memcmp(seen.GetPtrAs<TTYUYV>(0, y), big.GetPtrAs<TTYUYV>(4, y), 32 * 4), 0);

    CKWImage other;
    other.CreateBySizeInPixels(kPixelFormatUYVY, 64, 48);
    ExpectRaise([&] { target.OverWrite(other); }, "Wrong format");
    // Same format and width but 46 rows instead of 48: a size mismatch has a different message
    // from a format mismatch.
    other.CreateBySizeInPixels(kPixelFormatYUYV, 64, 46);
    ExpectRaise([&] { target.OverWrite(other); }, "Unknown exception");
    CKWImage empty;
    // Emptiness is no error on either side: an empty target stays empty, and an empty source
    // empties the target.
    empty.OverWrite(target);
    EXPECT_TRUE(empty.IsEmpty());
    target.OverWrite(empty);
    EXPECT_TRUE(target.IsEmpty());
}

// ---- serial form ----

std::vector<uint8_t> Save(const CKWImage& image) {
    // The 0xCC fill exposes bytes the writer skips, which a zero fill would hide. The returned
    // pointer must land exactly at the end, so the announced size and the written size agree.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(image.GetSizeOfSaved()), 0xCC);
    EXPECT_EQ(image.SaveToBuff(bytes.data()), bytes.data() + bytes.size());
    return bytes;
}
int32_t Word32(const std::vector<uint8_t>& b, std::size_t at) {
    // Little-endian. The top byte is widened to unsigned first, because a value of 128 or more
    // shifted left by 24 does not fit an int.
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24);
}

TEST(KWImageSerial, HeaderAndRowsWithoutPadding) {
    CKWImage wide, rgb;
    wide.CreateBySizeInPixels(kPixelFormatRGB, 5, 2);
    test::FillPattern(*wide.GetImpl(), 9);
    // A row holds 3 x 4 = 12 bytes, but rows lie 20 bytes apart in memory. The saved rows follow
    // each other directly, at 32 and 44, for a total of 32 + 2 x 12 = 56.
    rgb = CKWImage(wide.GetImpl()->CreateMap(TKWRectSize{1, 0, 3, 2}));  // row pitch 5 samples
    const auto bytes = Save(rgb);
    ASSERT_EQ(bytes.size(), 56u);
    // In order: version, total size, header size, 0, format, width, height, 0. The patches in the
    // refusal test below rely on format at byte 16, width at 20 and height at 24.
    const int32_t header[8] = {1, 56, 32, 0, 2, 3, 2, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Word32(bytes, 4 * i), header[i]) << i;
    EXPECT_EQ(std::memcmp(bytes.data() + 32, rgb.GetPtrAs<uint8_t>(0, 0), 12), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, rgb.GetPtrAs<uint8_t>(0, 1), 12), 0);

    CKWImage back;
    back.LoadFromBuff(bytes.data(), bytes.size());
    EXPECT_EQ(back.GetPixelFormat(), kPixelFormatRGB);
    EXPECT_EQ(Save(back), bytes);
}

TEST(KWImageSerial, Bool8BitStream) {
    // Pixels fill 16-bit words from the lowest bit and run on across row ends: 5 x 3 set pixels
    // give 15 ones, 0x7FFF, in a body of 15 / 8 + 16 = 17 bytes. 16 pixels fill one word exactly,
    // so the next is 0, and the body is 16 / 8 + 16 = 18.
    struct Case {
        int dx, dy, bodySize;
        std::vector<uint16_t> words;
    } cases[] = {
        {5, 3, 17, {0x7FFF}},
        {16, 1, 18, {0xFFFF, 0x0000}},
    };
    for (const Case& c : cases) {
        CKWImage image;
        image.CreateBySizeInPixels(kPixelFormatBool8, c.dx, c.dy);
        for (int y = 0; y < c.dy; ++y)
            for (int x = 0; x < c.dx; ++x) *image.GetPtrAs<uint8_t>(x, y) = 1;
        EXPECT_EQ(image.GetSizeOfSavedBody_V1(), c.bodySize);
        const auto bytes = Save(image);
        for (std::size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(bytes[32 + 2 * i] | bytes[33 + 2 * i] << 8, c.words[i]) << c.dx;
        // The rest of the body must be zero, not Save's 0xCC, so the writer has to clear what it
        // does not use.
        for (std::size_t i = 32 + 2 * c.words.size(); i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
    }
    // A pattern survives the round trip.
    CKWImage mask, back;
    // 13 x 7 = 91 pixels make five full words and 11 bits, so rows straddle words and the last
    // word is partly filled.
    mask.CreateBySizeInPixels(kPixelFormatBool8, 13, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) *mask.GetPtrAs<uint8_t>(x, y) = ((x * 7 + y * 3) % 5) < 2;
    const auto bytes = Save(mask);
    back.LoadFromBuff(bytes.data(), bytes.size());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_EQ(*back.GetPtrAs<uint8_t>(x, y), *mask.GetPtrAs<uint8_t>(x, y));
}

TEST(KWImageSerial, ReaderRefusesBadInputAndKeepsTheImage) {
    test::EnsureLoggerRegistered();
    CKWImage keep;
    // 4 wide, while the serialized image is 8 wide, so GetDx tells whether a refused load touched
    // the image.
    keep.CreateBySizeInPixels(kPixelFormatGray, 4, 4);
    CKWImage gray;
    gray.CreateBySizeInPixels(kPixelFormatGray, 8, 8);
    const auto good = Save(gray);

    // Replaces one little-endian header word in a copy of the good bytes and leaves the body as it
    // is.
    auto with = [&](std::size_t at, int32_t value) {
        auto b = good;
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        return b;
    };
    // The good buffer is 32 + 64 = 96 bytes. A width of 9 needs 9 x 8 = 72 body bytes, 4-byte
    // samples need 256, and 65536 rows need 524288, so each must be refused against the size
    // passed in.
    struct Case {
        std::vector<uint8_t> bytes;
        std::size_t size;
        const char* message;
    } cases[] = {
        {good, 31, "Invalid or nullptr memory!"},
        {with(0, 2), good.size(), "Guard condition should be false: ver != 1"},
        {with(16, 9), good.size(), "Wrong format"},
        {with(16, -1), good.size(), "Wrong format"},
        {with(20, -8), good.size(), "Invalid range"},
        {with(24, 0x40000000), good.size(), "Invalid range"},
        {good, good.size() - 1, "Invalid or nullptr memory!"},         // body one byte short
        {with(20, 9), good.size(), "Invalid or nullptr memory!"},      // header claims more rows
        {with(16, 2), good.size(), "Invalid or nullptr memory!"},      // 4-byte samples need 4x
        {with(24, 65536), good.size(), "Invalid or nullptr memory!"},  // within limits, no bytes
    };
    for (const Case& c : cases) {
        ExpectRaise([&] { keep.LoadFromBuff(c.bytes.data(), c.size); }, c.message);
        EXPECT_EQ(keep.GetDx(), 4);
    }
    ExpectRaise([&] { keep.LoadFromBuff(nullptr, 100); }, "Invalid or nullptr memory!");
    // The unpatched bytes load into the same object, so the earlier refusals did not leave it
    // unusable.
    keep.LoadFromBuff(good.data(), good.size());
    EXPECT_EQ(keep.GetDx(), 8);

    // A header of no pixels (a width or a height of 0) gives an empty image, in every format.
    for (int32_t format : {int32_t{0}, int32_t{1}, int32_t{kPixelFormatGray}, int32_t{kPixelFormatBool8}})
        for (auto [dx, dy] : {std::pair{0, 1}, std::pair{5, 0}}) {
            // The two size words at bytes 4 and 8 stay 0 and are accepted. The reader must still
            // return a pointer 32 bytes on, just past the header.
            std::vector<uint8_t> empty(32, 0);
            for (auto [at, value] : {std::pair{0, 1}, std::pair{16, format}, std::pair{20, dx}, std::pair{24, dy}})
                for (int i = 0; i < 4; ++i) empty[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
            CKWImage image;
            EXPECT_EQ(image.LoadFromBuff(empty.data(), empty.size()), empty.data() + empty.size()) << format;
            EXPECT_EQ(image.GetDx(), dx) << format;
            EXPECT_EQ(image.GetDy(), dy) << format;
        }
}

TEST(KWImageSerial, BinData) {
    CKWImage image;
    image.CreateBySizeInPixels(kPixelFormatUYVY, 8, 3);
    test::FillPattern(*image.GetImpl(), 5);
    // Starts with 3 bytes, so ToBindata has to resize the container to the saved size.
    auto bin = std::make_shared<CBinData>(std::vector<uint8_t>(3, 7));
    image.ToBindata(bin);
    EXPECT_EQ(bin->Size(), static_cast<std::size_t>(image.GetSizeOfSaved()));
    CKWImage back;
    back.FromBindata(bin);
    EXPECT_EQ(test::Bytes(*back.GetImpl()), test::Bytes(*image.GetImpl()));

    // The lowest byte of the version word, which turns version 1 into 3.
    bin->Bytes()[0] = 3;
    ExpectRaise([&] { back.FromBindata(bin); }, "Wrong format");
    // Null data does not raise: the previous image gives way to a gray one of 16 x 1 pixels.
    back.FromBindata(nullptr);
    EXPECT_EQ(back.GetPixelFormat(), kPixelFormatGray);
    EXPECT_EQ(back.GetDxInPixels(), 16);
    EXPECT_EQ(back.GetDyInPixels(), 1);
    CKWImage empty;
    ExpectRaise([&] { empty.GetSizeOfSaved(); }, "Using null-pointer");
}

}  // namespace
}  // namespace kwlib
