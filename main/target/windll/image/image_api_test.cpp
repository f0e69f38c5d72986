// The image exports and the frame bridge, called in-process as the kit calls them, with a host
// that allocates its frames through libavutil.
#include "main/target/windll/image/image_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "main/lib/base/kwimage.h"
#include "main/target/windll/image/kit_test_support.h"

namespace kwlib {
namespace {

using test::Collect;
using test::Host;
using test::Word;

// Adds a source image with known content to the shared kit fixture; the tests compare frames,
// pixels and reports against it.
class ImageApi : public test::KitTest {
protected:
    // An image over a new host frame of the given size in pixels, its bytes set to a pattern (0 or 1
    // for the one-bit format).
    static KWLibImage* PatternImage(int format, int width, int height) {
        // The frame is made directly, not through the registered allocator, so it does not show up
        // in Host().allocated; its release is still counted, since the image owns it.
        AVFrame* frame = test::NewHostFrame(width, height, format);
        KWLibImage* image = kwlib_kwimage_create_avframe(frame, format);
        // Counted in samples, not pixels: 48 x 32 pixels of format 8 are 3 x 2 samples of 384
        // bytes, 2304 in all, which runs on from the first plane into the others of the same
        // buffer.
        const std::size_t bytes = static_cast<std::size_t>(image->GetDx()) * image->GetDy() * image->GetSampleSize();
        // Multiplication binds before the shift, so the one-bit values start 0, 1, 1, 1, 1, 0. The
        // other formats wrap at 256: i = 9 gives 284, stored as 28. As 31 is odd, 256 bytes in a
        // row are all different, and a shifted copy would not match.
        for (std::size_t i = 0; i < bytes; ++i) frame->data[0][i] = format == 0 ? (i * 7 >> 2) & 1 : uint8_t(i * 31 + 5);
        return image;
    }
};

TEST_F(ImageApi, WrappedFrameSizesPointerAndSingleRelease) {
    struct Case {
        int format, dx, dy;
    } cases[] = {{8, 40, 30}, {4, 320, 480}, {5, 320, 480}, {7, 320, 240}, {1, 640, 480}, {2, 640, 480}, {0, 640, 480}};
    // The same 640 x 480 frame is read in each format; dx and dy are its size divided by the
    // sample size, such as 640 / 16 = 40 and 480 / 16 = 30 for format 8.
    for (const Case& c : cases) {
        // Clears the release list, so that the comparison at the end of the case sees this frame
        // alone.
        Host().Reset();
        AVFrame* frame = test::NewHostFrame(640, 480, c.format);
        KWLibImage* image = kwlib_kwimage_create_avframe(frame, c.format);
        ASSERT_NE(image, nullptr) << c.format;
        EXPECT_EQ(image->GetPixelFormat(), c.format);
        EXPECT_EQ(image->GetDx(), c.dx) << c.format;
        EXPECT_EQ(image->GetDy(), c.dy) << c.format;
        EXPECT_EQ(image->GetPtrAs<uint8_t>(), frame->data[0]);
        // Rows follow one another: sample (x, y) at plane + (y * dx + x) * sample size.
        EXPECT_EQ(image->GetPtrAs<uint8_t>(3, 2), frame->data[0] + (2 * c.dx + 3) * image->GetSampleSize());
        EXPECT_EQ(kwlib_kwimage_get_avframe(image), frame);
        EXPECT_EQ(Host().ReleasedCount(), 0u);
        kwlib_kwimage_destroy(image);
        ASSERT_EQ(Host().released, std::vector<AVFrame*>{frame}) << c.format;
    }
    // None of the wraps, queries or destroys above may have reported a failure.
    EXPECT_TRUE(Callbacks().empty());
}

TEST_F(ImageApi, EmptyImageHasNoFrameAndSavesNothing) {
    KWLibImage* image = kwlib_kwimage_create();
    ASSERT_NE(image, nullptr);
    // Asking an empty image for its frame is no failure: the answer is null and nothing is
    // reported, unlike the save below.
    EXPECT_EQ(kwlib_kwimage_get_avframe(image), nullptr);
    EXPECT_TRUE(Callbacks().empty());
    std::vector<std::vector<uint8_t>> out;
    // There is no implementation to serialize, so the save fails before the callback is reached
    // and out stays empty.
    kwlib_kwimage_saveToKWMem(image, &out, &Collect);
    EXPECT_TRUE(out.empty());
    ExpectOneCapture("kwlib_kwimage_saveToKWMem", "Using null-pointer");
    kwlib_kwimage_destroy(image);
    // Destroy accepts null, as deleting a null pointer does nothing.
    kwlib_kwimage_destroy(nullptr);
}

TEST_F(ImageApi, RefusedWrapLeavesTheFrameToTheCaller) {
    struct Case {
        bool nullFrame;
        // 9 and -1 lie just outside the range 0..8. The null frame comes with the valid format 8,
        // because the format is checked first and would otherwise hide the null pointer message.
        int format;
        const char* message;
    } cases[] = {{false, 9, "Wrong format"}, {false, -1, "Wrong format"}, {true, 8, "Using null-pointer"}};
    for (const Case& c : cases) {
        ClearReports();
        AVFrame* frame = c.nullFrame ? nullptr : test::NewHostFrame(640, 480, 1);
        EXPECT_EQ(kwlib_kwimage_create_avframe(frame, c.format), nullptr);
        ExpectOneCapture("kwlib_kwimage_create_avframe", c.message);
        EXPECT_EQ(Host().ReleasedCount(), 0u);
        // The frame was never taken over, so the test frees it; for the null case av_frame_free
        // does nothing.
        av_frame_free(&frame);
    }
}

TEST_F(ImageApi, SaveThenLoadKeepsFormatSizeAndPixelsInANewFrame) {
    // Sizes that are not multiples of 4 catch row padding carried into the serial form.
    struct Case {
        // Widths and heights are whole multiples of each format's sample size, so the loaded frame
        // has the same size in pixels as the source; 10 x 6 in format 7 is 5 x 3 samples of 2 x 2
        // pixels.
        int format, width, height;
    } cases[] = {{0, 37, 5}, {1, 37, 5}, {2, 6, 3}, {3, 6, 3}, {4, 10, 3}, {5, 10, 3}, {6, 9, 4}, {7, 10, 6}, {8, 48, 32}};
    for (const Case& c : cases) {
        Host().Reset();
        KWLibImage* source = PatternImage(c.format, c.width, c.height);
        std::vector<std::vector<uint8_t>> saved;
        kwlib_kwimage_saveToKWMem(source, &saved, &Collect);
        ASSERT_EQ(saved.size(), 1u);
        const std::vector<uint8_t>& form = saved[0];
        // Stops the case before the header words are read from a form that is too short to hold
        // them.
        ASSERT_GE(form.size(), 32u);
        EXPECT_EQ(Word(form, 0), 1u);
        // The second word holds the length of the whole form, header included.
        EXPECT_EQ(Word(form, 4), form.size());
        EXPECT_EQ(Word(form, 8), 32u);
        EXPECT_EQ(Word(form, 16), uint32_t(c.format));
        EXPECT_EQ(Word(form, 20), uint32_t(source->GetDx()));
        EXPECT_EQ(Word(form, 24), uint32_t(source->GetDy()));

        KWLibImage* loaded = kwlib_kwimage_create();
        // The record just points into saved[0], which has to stay alive and unchanged for both
        // loads.
        const KWLibBuffer record{form.data(), static_cast<uint32_t>(form.size())};
        kwlib_kwimage_loadFromKWMem(loaded, &record);
        // One frame, from the load: the source's frame did not come through the allocator.
        ASSERT_EQ(Host().allocated.size(), 1u) << c.format;
        AVFrame* frame = Host().allocated[0];
        EXPECT_EQ(kwlib_kwimage_get_avframe(loaded), frame);
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        ASSERT_EQ(loaded->GetPixelFormat(), c.format);
        ASSERT_EQ(loaded->GetDx(), source->GetDx());
        ASSERT_EQ(loaded->GetDy(), source->GetDy());
        const std::size_t bytes = static_cast<std::size_t>(source->GetDx()) * source->GetDy() * source->GetSampleSize();
        // The comparison reads bytes from the start of the first plane, and for format 8 that goes
        // beyond this plane, so the room up to the end of the buffer is checked first.
        ASSERT_LE(bytes, test::RoomFromFirstPlane(frame));
        EXPECT_EQ(std::memcmp(loaded->GetPtrAs<uint8_t>(), source->GetPtrAs<uint8_t>(), bytes), 0) << c.format;

        // Loading again replaces the image: its old frame goes back.
        kwlib_kwimage_loadFromKWMem(loaded, &record);
        EXPECT_EQ(Host().released, std::vector<AVFrame*>{frame});
        kwlib_kwimage_destroy(loaded);
        kwlib_kwimage_destroy(source);
        // The first loaded frame went back on the second load; destroying loaded and source
        // returns the other two.
        EXPECT_EQ(Host().ReleasedCount(), 3u);
        EXPECT_TRUE(Callbacks().empty()) << c.format;
    }
}

TEST_F(ImageApi, RefusedLoadKeepsTheImageAndReportsThroughTheFrame) {
    KWLibImage* gray = PatternImage(1, 8, 2);
    std::vector<std::vector<uint8_t>> saved;
    kwlib_kwimage_saveToKWMem(gray, &saved, &Collect);
    std::vector<uint8_t> form = saved.at(0);
    // The form starts with its version, 1 when valid; changing the first byte alone leaves the
    // rest intact, so the version check is what must refuse it.
    std::vector<uint8_t> version2 = form;
    version2[0] = 2;

    // Differs from the stored gray 8 x 2 image in format and size, so a load that replaced it by
    // mistake would show in both the frame and the format.
    KWLibImage* image = PatternImage(2, 4, 4);
    AVFrame* before = kwlib_kwimage_get_avframe(image);
    // How the host behaves during a case: as usual, with no allocator registered, or with an
    // allocator that returns null.
    enum HostMode { kNormal, kNoAllocator, kNullFrame };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool nullRecord;
        HostMode host;
        const char* message;
    } cases[] = {
        {"31 bytes", std::vector<uint8_t>(form.begin(), form.begin() + 31), false, kNormal, "Invalid or nullptr memory!"},
        {"no record", {}, true, kNormal, "Invalid or nullptr memory!"},
        {"body cut short", std::vector<uint8_t>(form.begin(), form.end() - 1), false, kNormal, "Invalid or nullptr memory!"},
        {"version 2", version2, false, kNormal, "Guard condition should be false: ver != 1"},
        {"no allocator", form, false, kNoAllocator, "No frame allocator registered"},
        {"allocator gives null", form, false, kNullFrame, "The frame allocator gave no frame"},
    };
    for (const Case& c : cases) {
        ClearReports();
        test::Host().failAllocation = c.host == kNullFrame;
        // Registration replaces all three callbacks at once, so the releaser is passed again to
        // keep it.
        if (c.host == kNoAllocator) kwlib_registerAVFrameMgr(nullptr, &test::HostRelease, nullptr);
        const KWLibBuffer record{c.bytes.data(), static_cast<uint32_t>(c.bytes.size())};
        kwlib_kwimage_loadFromKWMem(image, c.nullRecord ? nullptr : &record);
        ExpectOneCapture("kwlib_kwimage_loadFromKWMem", c.message);
        // Same frame and same format as before the call: the handle is assigned as the last step
        // of a load, which no case here reaches.
        EXPECT_EQ(kwlib_kwimage_get_avframe(image), before) << c.name;
        EXPECT_EQ(image->GetPixelFormat(), 2) << c.name;
        // Puts the usual host back before the next case, whichever mode this one used.
        kwlib_registerAVFrameMgr(&test::HostAllocate, &test::HostRelease, &test::HostLog);
        test::Host().failAllocation = false;
    }
    // Null handles are refused by every export but destroy.
    ClearReports();
    const KWLibBuffer record{form.data(), static_cast<uint32_t>(form.size())};
    kwlib_kwimage_loadFromKWMem(nullptr, &record);
    EXPECT_EQ(kwlib_kwimage_get_avframe(nullptr), nullptr);
    kwlib_kwimage_saveToKWMem(nullptr, &saved, &Collect);
    kwlib_kwimage_saveToKWMem(gray, &saved, nullptr);
    // One report for each of the four calls: load, get and save with a null image, and save with a
    // null callback.
    EXPECT_EQ(Callbacks().size(), 4u);
    // Still just the form saved at the start; neither refused save reached Collect.
    EXPECT_EQ(saved.size(), 1u);
    kwlib_kwimage_destroy(image);
    kwlib_kwimage_destroy(gray);
    // The frames of image and gray. The refused loads obtained no frame, so they add nothing to
    // the count.
    EXPECT_EQ(test::Host().ReleasedCount(), 2u);
}

TEST_F(ImageApi, HostExceptionsInsideTheAllocatorAreCaptured) {
    KWLibImage* gray = PatternImage(1, 8, 2);
    std::vector<std::vector<uint8_t>> saved;
    kwlib_kwimage_saveToKWMem(gray, &saved, &Collect);
    const KWLibBuffer record{saved.at(0).data(), static_cast<uint32_t>(saved[0].size())};
    struct Case {
        // The value HostAllocate switches on: 1 throws a std::runtime_error, 2 throws an int.
        int throwKind;
        std::string line, callback;
    } cases[] = {
        {1, "std::exception (kwlib_kwimage_loadFromKWMem): 'host has no frames'!", "host has no frames"},
        {2, "Unknown exception (kwlib_kwimage_loadFromKWMem)!", "Unknown exception!"},
    };
    KWLibImage* image = kwlib_kwimage_create();
    for (const Case& c : cases) {
        ClearReports();
        Host().throwKind = c.throwKind;
        kwlib_kwimage_loadFromKWMem(image, &record);
        // The exception leaves CreateFrameImage before the handle is assigned, so the image is as
        // empty as when it was created.
        EXPECT_TRUE(image->IsEmpty());
        EXPECT_EQ(Lines(), (std::vector<std::pair<int, std::string>>{{1, c.line}}));
        EXPECT_EQ(Callbacks(), std::vector<std::string>{c.callback});
    }
    // throwKind is still 2 here, but HostRelease does not read it, so gray's frame goes back
    // normally.
    kwlib_kwimage_destroy(image);
    kwlib_kwimage_destroy(gray);
}

}  // namespace
}  // namespace kwlib
