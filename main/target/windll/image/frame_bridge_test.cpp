// Sharing of frame-backed pixel buffers: maps keep the frame, the last reference on any thread
// gives it back once.
#include "main/target/windll/image/frame_bridge.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "main/lib/base/kwimage.h"
#include "main/target/windll/image/avframe_test_host.h"
#include "main/target/windll/image/image_api.h"

namespace kwlib {
namespace {

using test::Host;

// Registers the counting host for each test, with its lists cleared first, and takes the callbacks
// away afterwards so that none stays registered between tests.
class FrameBridge : public testing::Test {
protected:
    void SetUp() override {
        Host().Reset();
        SetAVFrameCallbacks(&test::HostAllocate, &test::HostRelease, &test::HostLog);
    }
    void TearDown() override { SetAVFrameCallbacks(nullptr, nullptr, nullptr); }
};

TEST_F(FrameBridge, AMapKeepsTheFrameUntilItGoes) {
    AVFrame* frame = test::NewHostFrame(64, 32, 4);
    CKWImage* image = kwlib_kwimage_create_avframe(frame, 4);
    ASSERT_NE(image, nullptr);
    CKWImage map;
    // The format is the image's own, so this is expected to share the buffer rather than convert
    // it.
    map.ConvertOrMap(4, *image);
    CKWImage part(image->GetImpl()->CreateMap(TKWRect{2, 3, 10, 9}));
    EXPECT_EQ(GetAVFrame(*part.GetImpl()), frame);  // a view answers with the whole buffer's frame
    // The handle that wrapped the frame goes first, then the full map; the count must stay 0 while
    // the partial view still holds the buffer.
    kwlib_kwimage_destroy(image);
    map.Clear();
    EXPECT_EQ(Host().ReleasedCount(), 0u);
    part.Clear();
    EXPECT_EQ(Host().released, std::vector<AVFrame*>{frame});
}

TEST_F(FrameBridge, LibraryImagesComeFromTheAllocatorAndHeapImagesHaveNoFrame) {
    // 5 x 3 samples of 16 x 16 pixels each, hence the 80 x 48 frame expected below, while the
    // stride stays 5 because it counts samples.
    std::unique_ptr<CKWImageImplBase> made = CreateFrameImage(kPixelFormatYUV420Block, 5, 3);
    ASSERT_EQ(Host().allocated.size(), 1u);
    AVFrame* frame = Host().allocated[0];
    EXPECT_EQ(frame->width, 80);
    EXPECT_EQ(frame->height, 48);
    EXPECT_EQ(made->GetPtr(), frame->data[0]);
    EXPECT_EQ(made->GetStride(), 5);
    EXPECT_EQ(GetAVFrame(*made), frame);
    made.reset();
    EXPECT_EQ(Host().ReleasedCount(), 1u);

    // Nothing to hold: no frame asked for.
    EXPECT_EQ(GetAVFrame(*CreateFrameImage(kPixelFormatGray, 0, 7)), nullptr);
    EXPECT_EQ(Host().allocated.size(), 1u);
    // A buffer of the image layer's own heap is not a frame.
    EXPECT_EQ(GetAVFrame(*CreateNewImageBase(kPixelFormatGray, 4, 4)), nullptr);
    // A negative size and a format without samples are both refused before the allocator is
    // called, so the allocated count stays at 1.
    EXPECT_THROW(CreateFrameImage(kPixelFormatGray, -1, 4), CException);
    EXPECT_THROW(CreateFrameImage(kPixelFormatNone, 4, 4), CException);
    EXPECT_EQ(Host().allocated.size(), 1u);
}

TEST_F(FrameBridge, WithoutAReleaserTheFrameIsNotGivenBack) {
    AVFrame* frame = test::NewHostFrame(16, 16, 1);
    std::unique_ptr<CKWImageImplBase> image = WrapFrame(frame, kPixelFormatGray);
    // The releaser is removed while the image is alive: it is looked up when the last reference
    // goes, not when the frame is wrapped.
    SetAVFrameCallbacks(&test::HostAllocate, nullptr, nullptr);
    image.reset();
    EXPECT_EQ(Host().ReleasedCount(), 0u);
    // Nobody took the frame back, so the test still holds a valid pointer and frees it itself.
    av_frame_free(&frame);
}

TEST_F(FrameBridge, MapsDroppedOnManyThreadsReleaseOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    // Repeated so that the threads get many chances to finish in a different order.
    for (int round = 0; round < kRounds; ++round) {
        AVFrame* frame = test::NewHostFrame(32, 32, 1);
        CKWImage* image = kwlib_kwimage_create_avframe(frame, 1);
        ASSERT_NE(image, nullptr);
        std::vector<CKWImage> maps(kThreads);
        for (CKWImage& map : maps) map.ConvertOrMap(1, *image);
        std::vector<std::thread> threads;
        for (CKWImage& map : maps)
            threads.emplace_back([&map] {
                // Each thread reads through its own map, then drops it.
                volatile uint8_t sink = *map.GetPtrAs<uint8_t>(31, 31);
                (void)sink;
                map.Clear();
            });
        // The original handle goes on a ninth thread, so the last reference may be dropped by a
        // map or by the handle.
        threads.emplace_back([image] { kwlib_kwimage_destroy(image); });
        for (std::thread& t : threads) t.join();
        // Checked after the joins. The list grows over the rounds, so a second release in round 0
        // would give 2 instead of 1.
        ASSERT_EQ(Host().ReleasedCount(), static_cast<std::size_t>(round + 1));
        EXPECT_EQ(Host().released.back(), frame);
    }
}

}  // namespace
}  // namespace kwlib
