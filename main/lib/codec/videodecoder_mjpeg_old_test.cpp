/*
 * Tests the decoders of formats 0 and 4 on frames built in memory by the test encoder. Expected
 * pictures come from decoding the same payload directly into an image of the right size, so the
 * tests check what the decoder classes add: scaling, header checks, the kept base and block
 * replacement. Refusal tests also compare the image or decode again afterwards, since a refused
 * frame must not disturb the decoder or the caller's picture.
 */
#include "main/lib/codec/videodecoder_mjpeg_old.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/debug_output_test_support.h"
#include "main/lib/codec/oldmjpeg_decode.h"
#include "main/lib/codec/testing/oldmjpeg_test_encoder.h"
#include "main/lib/codec/videodecoder_mjpeg_diff_old.h"

namespace kwlib {
namespace {

// Runs during static initialisation, before the first test; the comma expression turns the call
// into a value that a constant can hold.
const bool kLoggerReady = (test::EnsureLoggerRegistered(), true);

using oldtest::EncodeOldMJPEG;
using oldtest::MakeOldFrame;
using oldtest::MakeTestPicture;

CData Config(int pixelFormat, int scaleDown) {
    CData c;
    c.Add(tk::PixelFormat, static_cast<int32_t>(pixelFormat));
    c.Add(tk::ScaleDown, static_cast<int32_t>(scaleDown));
    return c;
}

std::vector<uint8_t> Payload(const oldtest::Picture& p) { return EncodeOldMJPEG(p, oldtest::EncodeOptions{}).payload; }

// The payload decoded directly, as the decoders must deliver it.
CKWImage Direct(int format, int s, const std::vector<uint8_t>& payload, int w, int h) {
    // The size is divided as the decoders divide it: 64 x 32 at factor 4 gives 16 x 8.
    CKWImage img;
    img.CreateBySizeInPixels(format, w / s, h / s);
    DecodeOldMJPEGFrame(*img.GetImpl(), s, payload.data(), int64_t(payload.size()));
    return img;
}

// Format and size are compared first because the row comparison reads both images with a's row
// size and count.
bool Same(const CKWImage& a, const CKWImage& b) {
    if (a.GetPixelFormat() != b.GetPixelFormat() || a.GetDx() != b.GetDx() || a.GetDy() != b.GetDy()) return false;
    for (int y = 0; y < a.GetDy(); ++y)
        if (std::memcmp(a.GetImpl()->GetPtr(0, y), b.GetImpl()->GetPtr(0, y), size_t(a.GetImpl()->GetRowSize())) != 0)
            return false;
    return true;
}

// Returns an empty string when f does not raise, so a search for the expected text then fails the
// test. Exceptions of other types pass through.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CException& e) {
        return e.what();
    }
    return "";
}

TEST(VideoDecoderMJPEG_OLD, DecodesThroughTheFactoryAtTheConfiguredFormatAndFactor) {
    const oldtest::Picture pic = MakeTestPicture(64, 32);
    const std::vector<uint8_t> payload = Payload(pic);
    CKWMem frame = MakeOldFrame(0, 64, 32, payload);
    // The empty slot makes DecodeFrame choose a decoder by the frame's format; the test deletes
    // whichever one is there at the end.
    CVideoDecoderBase* slot = nullptr;
    CKWImage image;
    ASSERT_TRUE(DecodeFrame(slot, image, frame));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetVideoFormat(), 0);
    // Nothing has been configured yet, so this also pins the defaults: YUV at full size.
    EXPECT_TRUE(Same(image, Direct(kPixelFormatYUV, 1, payload, 64, 32)));
    slot->Configure(Config(kPixelFormatUYVY, 4));
    ASSERT_TRUE(DecodeFrame(slot, image, frame));
    EXPECT_EQ(image.GetPixelFormat(), kPixelFormatUYVY);
    EXPECT_EQ(image.GetDxInPixels(), 16);
    EXPECT_EQ(image.GetDyInPixels(), 8);
    EXPECT_TRUE(Same(image, Direct(kPixelFormatUYVY, 4, payload, 64, 32)));
    // A format-4 frame replaces the slot's decoder.
    CKWMem key4 = MakeOldFrame(4, 64, 32, payload);
    ASSERT_TRUE(DecodeFrame(slot, image, key4));
    EXPECT_EQ(slot->GetVideoFormat(), 4);
    EXPECT_NE(dynamic_cast<CVideoDecoderMJPEGDIFF_OLD*>(slot), nullptr);
    delete slot;
}

TEST(VideoDecoderMJPEG_OLD, RejectedFramesLeaveTheImageAsItWas) {
    const std::vector<uint8_t> payload = Payload(MakeTestPicture(32, 16));
    CVideoDecoderMJPEG_OLD d;
    CKWImage image;
    CKWMem good = MakeOldFrame(0, 32, 16, payload);
    d.Process(image, good);
    CKWImage before;
    before.Copy(image);
    // Gray lies outside the range of formats that the decoder admits, so the frame is refused
    // before its payload is read.
    d.Configure(Config(kPixelFormatGray, 1));
    EXPECT_NE(MessageOf([&] { d.Process(image, good); }).find("Invalid pixelformat"), std::string::npos);
    d.Configure(Config(kPixelFormatRGB, 1));
    // Changed in a copy, because the frames below still need the intact payload.
    std::vector<uint8_t> unknownMode = payload;
    PutLE16(unknownMode.data() + 108, 7);
    CKWMem bad = MakeOldFrame(0, 32, 16, unknownMode);
    EXPECT_THROW(d.Process(image, bad), CException);
    // The header's picture is smaller than the payload's macroblocks.
    CKWMem small = MakeOldFrame(0, 16, 16, payload);
    // The widths are compared in macroblocks: 16 / 16 = 1 against the payload's 32 / 16 = 2.
    EXPECT_THROW(d.Process(image, small), CException);
    CKWMem headerOnly = MakeOldFrame(0, 32, 16, {});
    EXPECT_THROW(d.Process(image, headerOnly), CException);
    // One comparison at the end covers the four refusals above.
    EXPECT_TRUE(Same(image, before));
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime calls these on every allocation and free once installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

// The largest single block the process asked for since the last Reset (the sanitizer's hooks see
// every allocation).
std::atomic<size_t> GLargestAllocation{0};
// Keeps the maximum without a lock and without allocating, as it is called from inside
// allocations. A failed exchange reloads seen: if it was 100 for a size of 300 and another thread
// stores 500 meanwhile, the loop ends and 500 stays.
void NoteAllocation(const volatile void*, size_t size) {
    size_t seen = GLargestAllocation.load();
    while (size > seen && !GLargestAllocation.compare_exchange_weak(seen, size)) {
    }
}
// The hooks are installed as a pair; a free cannot raise the maximum, so there is nothing to
// record.
void NoteFree(const volatile void*) {}
#endif

TEST(VideoDecoderMJPEG_OLD, AHeaderThePayloadCannotFillReservesNoPicture) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the sanitizer's allocation hooks";
#else
    // A real payload of 32 x 16 whose header claims 16384 x 16384 pixels, padded to 923 KB so that
    // the stream lengths pass the size checks: its streams run out long before a picture of that
    // size is filled, and the frame is refused before 768 MiB are set aside for it.
    std::vector<uint8_t> payload = Payload(MakeTestPicture(32, 16));
    payload.resize(923 * 1024, 0);
    // 1024 x 1024 = 1,048,576 macroblocks.
    const uint32_t mbs = (16384 / 16) * (16384 / 16);
    // The payload's own size must agree with the frame header's, or the frame would be refused for
    // the mismatch before its streams are decoded.
    PutLE32(payload.data() + 100, 16384);
    PutLE32(payload.data() + 104, 16384);
    // The claimed lengths have to match the claimed size: 4,194,304 for the first stream and
    // 1,048,576 for each of the other two.
    for (int n = 0; n < 3; ++n) PutLE32(payload.data() + 40 + 4 * n, n == 0 ? 4 * mbs : mbs);
    CKWMem frame = MakeOldFrame(0, 16384, 16384, payload);
    CVideoDecoderMJPEG_OLD d;
    d.Configure(Config(kPixelFormatRGB, 1));
    CKWImage image;
    // Static, so that repeating the test in one process does not install the hooks again.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree);
    (void)installed;
    // Reset only now, so that building the payload and the frame does not count.
    GLargestAllocation = 0;
    EXPECT_THROW(d.Process(image, frame), CException);
    // The limit of 64 MiB leaves ample room for the 923 KB frame and the decoder's working memory,
    // yet lies far below the 768 MiB picture.
    EXPECT_LT(GLargestAllocation.load(), size_t(64) << 20);
#endif
}

TEST(VideoDecoderMJPEG_OLD, AreaOutsideThePayloadsMacroblocksIsBlack) {
    const std::vector<uint8_t> payload = Payload(MakeTestPicture(32, 16));
    CVideoDecoderMJPEG_OLD d;
    CKWImage image;
    // Accepted although the sizes differ, because both hold 2 x 1 whole macroblocks: 40 / 16 = 2
    // and 20 / 16 = 1. Columns 32 to 39 and rows 16 to 19 have no data in the payload.
    CKWMem frame = MakeOldFrame(0, 40, 20, payload);
    d.Process(image, frame);
    // Must stop the test on failure, since the loops below index pixels by this size.
    ASSERT_EQ(image.GetDxInPixels(), 40);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            if (x >= 32 || y >= 16) {
                const TTYUV& p = image.GetPtrAs<TTYUV>(0, y)[x];
                // The spare byte x is included: the decoder clears whole rows before it writes the
                // macroblocks, so it must be zero too.
                ASSERT_EQ(p.y | p.u | p.v | p.x, 0) << x << "," << y;
            }
}

// Format 4 over a 48 x 32 picture (3 x 2 blocks); changed blocks come from a second picture.
class VideoDecoderMJPEGDIFF_OLD : public ::testing::Test {
protected:
    void SetUp() override {
        key = MakeTestPicture(48, 32, 1);
        other = MakeTestPicture(48, 32, 99);
        // Inverting the brightness (10 becomes 245) sets the second picture well apart from the
        // first, so that a block left out or wrongly replaced shows.
        for (auto& v : other.y) v = uint8_t(255 - v);
        keyPayload = Payload(key);
        d.Configure(Config(kPixelFormatRGB, 1));
    }
    // A strip of the blocks `numbers` of `other`, side by side.
    std::vector<uint8_t> StripOf(const std::vector<uint16_t>& numbers) {
        // Brightness is 16 rows of 16 samples per block; the two colour planes have half that in
        // both directions.
        oldtest::Picture strip{int(16 * numbers.size()), 16, {}, {}, {}};
        strip.y.resize(size_t(strip.w) * 16), strip.u.resize(size_t(strip.w / 2) * 8), strip.v.resize(size_t(strip.w / 2) * 8);
        for (size_t i = 0; i < numbers.size(); ++i) {
            // Blocks are numbered row by row, three across: number 5 gives bx = 2 and by = 1, so
            // its brightness starts at column 32, row 16.
            const int bx = numbers[i] % 3, by = numbers[i] / 3;
            for (int r = 0; r < 16; ++r)
                std::memcpy(&strip.y[size_t(r) * strip.w + 16 * i], &other.y[size_t(by * 16 + r) * 48 + bx * 16], 16);
            for (int r = 0; r < 8; ++r) {
                // The colour planes of the 48-wide picture are 24 samples wide with 8 x 8 per
                // block, so block 5 starts at column 16, row 8.
                std::memcpy(&strip.u[size_t(r) * (strip.w / 2) + 8 * i], &other.u[size_t(by * 8 + r) * 24 + bx * 8], 8);
                std::memcpy(&strip.v[size_t(r) * (strip.w / 2) + 8 * i], &other.v[size_t(by * 8 + r) * 24 + bx * 8], 8);
            }
        }
        return Payload(strip);
    }
    CKWMem KeyFrame(int w = 48, int h = 32) { return MakeOldFrame(4, w, h, keyPayload); }

    oldtest::Picture key, other;
    std::vector<uint8_t> keyPayload;
    CVideoDecoderMJPEGDIFF_OLD d;
    CKWImage image;
};

TEST_F(VideoDecoderMJPEGDIFF_OLD, DifferenceFramesReplaceBlocksOfTheLastKeyFrame) {
    CKWMem k = KeyFrame();
    d.Process(image, k);
    const CKWImage keyImage = Direct(kPixelFormatRGB, 1, keyPayload, 48, 32);
    ASSERT_TRUE(Same(image, keyImage));
    // A difference frame with an empty block list; its payload is ignored and the base comes back
    // unchanged.
    CKWMem none = MakeOldFrame(4, 48, 32, keyPayload, true);
    d.Process(image, none);
    EXPECT_TRUE(Same(image, keyImage));

    // The middle block of the upper row and the last block of the lower one, which become the left
    // and right halves of a 32 x 16 strip.
    const std::vector<uint16_t> blocks = {1, 5};
    const std::vector<uint8_t> stripPayload = StripOf(blocks);
    CKWMem diff = MakeOldFrame(4, 48, 32, stripPayload, true, blocks);
    d.Process(image, diff);
    const CKWImage strip = Direct(kPixelFormatRGB, 1, stripPayload, 32, 16);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            // Pixel (40, 20) lies in block 1 * 3 + 2 = 5 and is expected from column 16 + 8 = 24,
            // row 4 of the strip.
            const int block = (y / 16) * 3 + x / 16;
            const TTRGB got = image.GetPtrAs<TTRGB>(0, y)[x];
            const TTRGB want = block == 1 ? strip.GetPtrAs<TTRGB>(0, y % 16)[x % 16]
                             : block == 5 ? strip.GetPtrAs<TTRGB>(0, y % 16)[16 + x % 16]
                                          : keyImage.GetPtrAs<TTRGB>(0, y)[x];
            // Compares the three colour bytes and leaves out the fourth byte of the pixel.
            ASSERT_EQ(std::memcmp(&got, &want, 3), 0) << x << "," << y;
        }
    // The next difference frame starts again from the key frame.
    d.Process(image, none);
    EXPECT_TRUE(Same(image, keyImage));
}

TEST_F(VideoDecoderMJPEGDIFF_OLD, NewScaleDownWaitsForTheNextKeyFrame) {
    CKWMem k = KeyFrame();
    d.Process(image, k);
    d.Configure(Config(kPixelFormatRGB, 2));
    CKWMem none = MakeOldFrame(4, 48, 32, keyPayload, true);
    // Still 48 wide: the base was made at factor 1, and difference frames stay with it until a key
    // frame replaces it.
    d.Process(image, none);
    EXPECT_EQ(image.GetDxInPixels(), 48);
    d.Process(image, k);
    EXPECT_EQ(image.GetDxInPixels(), 24);
    EXPECT_TRUE(Same(image, Direct(kPixelFormatRGB, 2, keyPayload, 48, 32)));
    // The size check now divides by the new factor too, 48 / 2 = 24, and so matches the new base.
    d.Process(image, none);
    EXPECT_EQ(image.GetDxInPixels(), 24);
}

TEST_F(VideoDecoderMJPEGDIFF_OLD, KeyFrameOfANewSizeRestartsTheStream) {
    CKWMem k = KeyFrame();
    d.Process(image, k);
    const std::vector<uint8_t> smallPayload = Payload(MakeTestPicture(32, 16, 5));
    CKWMem smallKey = MakeOldFrame(4, 32, 16, smallPayload);
    // The size comparison applies to difference frames only, so a smaller key frame simply
    // replaces the base.
    d.Process(image, smallKey);
    EXPECT_TRUE(Same(image, Direct(kPixelFormatRGB, 1, smallPayload, 32, 16)));
    CKWMem none = MakeOldFrame(4, 32, 16, smallPayload, true);
    d.Process(image, none);
    EXPECT_EQ(image.GetDxInPixels(), 32);
    // A difference frame of another size is refused and changes nothing.
    CKWMem bigDiff = MakeOldFrame(4, 48, 32, keyPayload, true);
    // The message gives the header's size first, undivided, and then the base's.
    EXPECT_EQ(test::CapturedDebugOutput([&] { EXPECT_THROW(d.Process(image, bigDiff), CException); }),
              "[MJPEGDIFF] the frame and decoder dimensions differ: 48x32 <-> 32x16\n");
    // Decoding once more shows that the refusal left the 32 x 16 base usable.
    d.Process(image, none);
    EXPECT_EQ(image.GetDxInPixels(), 32);
}

TEST_F(VideoDecoderMJPEGDIFF_OLD, RefusesForeignAndBaselessFrames) {
    CKWMem none = MakeOldFrame(4, 48, 32, keyPayload, true);
    EXPECT_THROW(d.Process(image, none), CException);  // no key frame yet
    EXPECT_TRUE(image.IsEmpty());
    // Without a base the size comparison is skipped, so the wrong format is what gets reported.
    CKWMem foreign = MakeOldFrame(0, 48, 32, keyPayload);
    EXPECT_EQ(test::CapturedDebugOutput([&] { EXPECT_THROW(d.Process(image, foreign), CException); }),
              "[MJPEGDIFF] the frame wasn't compressed with the STDMJPEGDIFF-codec!\n");
    d.Configure(Config(kPixelFormatGray, 1));
    CKWMem k = KeyFrame();
    EXPECT_NE(MessageOf([&] { d.Process(image, k); }).find("Invalid pixelformat"), std::string::npos);
    // Block numbers outside the picture, a list longer than the frame.
    d.Configure(Config(kPixelFormatYUV, 1));
    d.Process(image, k);
    // The 3 x 2 blocks are numbered 0 to 5, so 6 is the first number outside. The strip itself is
    // valid, which leaves the number as the only reason to refuse.
    const std::vector<uint16_t> outside = {6};
    CKWMem far = MakeOldFrame(4, 48, 32, StripOf({0}), true, outside);
    EXPECT_THROW(d.Process(image, far), CException);
    CKWMem longList = MakeOldFrame(4, 48, 32, keyPayload, true, {1});
    // Claims a list of 1,073,741,824 bytes, which ends far beyond the frame; the decoder must
    // refuse it before reading the list.
    PutLE32(static_cast<uint8_t*>(static_cast<void*>(longList.GetPtr())) + CVideoFrameHeader::kOffListSize, 1u << 30);
    EXPECT_THROW(d.Process(image, longList), CException);
}

}  // namespace
}  // namespace kwlib
