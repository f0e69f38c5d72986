// The small objects of recorded video: played frames over playback records, and the event-density
// strip with its colour ramps against colours worked out by hand from the HSL rule.
#include "sdk/nonvisual/SDKPlayback.h"

#include <gtest/gtest.h>

#include "platform/ComTestSupport.h"
#include "sdk/nonvisual/SDKVideoSources.h"

namespace kw::sdk {
namespace {

using kw::testing::TakeErrorDescription;

struct TRGB {
    int R, G, B;
};
TRGB RGBOf(LONG AColor) { return {int(AColor & 0xFF), int(AColor >> 8 & 0xFF), int(AColor >> 16 & 0xFF)}; }

TEST(SDKEventDensity, RampsFollowTheirHueAndSaturationWithRisingLightness) {
    const struct {
        __EventColorPatternEnum Pattern;
        int32_t Index;
        TRGB Expected;
    } cases[] = {
        {__EventColorPatternEnum::etcRed, 0, {51, 9, 9}},       {__EventColorPatternEnum::etcRed, 90, {205, 35, 35}},
        {__EventColorPatternEnum::etcRed, 179, {241, 177, 177}}, {__EventColorPatternEnum::etcGreen, 0, {17, 46, 14}},
        {__EventColorPatternEnum::etcGreen, 179, {190, 234, 184}}, {__EventColorPatternEnum::etcBlue, 0, {19, 24, 41}},
        {__EventColorPatternEnum::etcBlue, 179, {193, 200, 225}},
    };
    for (const auto& c : cases) {
        const TRGB got = RGBOf(EventDensityColor(c.Pattern, c.Index));
        SCOPED_TRACE(::testing::Message() << int(c.Pattern) << " " << c.Index);
        EXPECT_NEAR(got.R, c.Expected.R, 1);
        EXPECT_NEAR(got.G, c.Expected.G, 1);
        EXPECT_NEAR(got.B, c.Expected.B, 1);
    }
}

TEST(SDKEventDensity, RowColourIsTheShareOfThreeEventsASecondAndBadIndexesFail) {
    // 24 s per row: a row holds at most 72 events; 1 event is entry 2.5, rounded to even.
    ComPtr<T__EventDensity> density = ComNew<T__EventDensity>(std::vector<uint8_t>{0, 1, 3, 36, 72, 250}, 24);
    const struct {
        LONG Index;
        LONG Expected;
    } rows[] = {
        {0, 0},
        {1, EventDensityColor(__EventColorPatternEnum::etcGreen, 2)},
        {2, EventDensityColor(__EventColorPatternEnum::etcGreen, 8)},  // 7.5 rounds to 8
        {3, EventDensityColor(__EventColorPatternEnum::etcGreen, 90)},
        {4, EventDensityColor(__EventColorPatternEnum::etcGreen, 179)},
        {5, EventDensityColor(__EventColorPatternEnum::etcGreen, 179)},
    };
    for (const auto& r : rows) {
        LONG color = -1;
        ASSERT_EQ(density->get_ItemColor(r.Index, __EventColorPatternEnum::etcGreen, &color), S_OK);
        EXPECT_EQ(color, r.Expected) << r.Index;
    }
    LONG value = -1;
    ASSERT_EQ(density->get_ItemCount(&value), S_OK);
    EXPECT_EQ(value, 6);
    ASSERT_EQ(density->get_Item(5, &value), S_OK);
    EXPECT_EQ(value, 250);

    for (LONG index : {-1, 6}) {
        EXPECT_NE(density->get_Item(index, &value), S_OK) << index;
        EXPECT_NE(density->get_ItemColor(index, __EventColorPatternEnum::etcRed, &value), S_OK) << index;
    }
    EXPECT_NE(density->get_ItemColor(1, static_cast<__EventColorPatternEnum>(3), &value), S_OK);
    EXPECT_EQ(TakeErrorDescription(), "Invalid colour pattern");

    // The factory's empty strip and a strip without a row length.
    ComPtr<T__EventDensity> empty = ComNew<T__EventDensity>();
    ASSERT_EQ(empty->get_ItemCount(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_NE(empty->get_Item(0, &value), S_OK);
    ComPtr<T__EventDensity> unscaled = ComNew<T__EventDensity>(std::vector<uint8_t>{1}, 0);
    ASSERT_EQ(unscaled->get_ItemColor(0, __EventColorPatternEnum::etcBlue, &value), S_OK);
    EXPECT_EQ(value, EventDensityColor(__EventColorPatternEnum::etcBlue, 179));
}

TEST(SDKPlaybackVideoFrame, RecordWithAndWithoutPicture) {
    ComPtr<TVideoSource> source = ComNew<TVideoSource>();
    const TUTCTime played = LocalDateTimeToUTCTime(45356.5);  // 2024-03-05 12:00 local

    TKWPlaybackVideoFrame record;
    record.ReferenceTime = played;
    record.LossOfSignal = true;
    record.VideoFrame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    ComPtr<TPlaybackVideoFrame> frame = ComNew<TPlaybackVideoFrame>(record, static_cast<IVideoSourceEx*>(source.Get()));
    DATE time = 0;
    ASSERT_EQ(frame->get_Time(&time), S_OK);
    EXPECT_DOUBLE_EQ(time, 45356.5);
    VARIANT_BOOL loss = VARIANT_FALSE;
    ASSERT_EQ(frame->get_LossOfSignal(&loss), S_OK);
    EXPECT_EQ(loss, VARIANT_TRUE);
    ComPtr<IVideoFrame> picture;
    ASSERT_EQ(frame->get_VideoFrame(picture.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture.As<IVideoFrameEx>()->GetVideoFrame().Get(), record.VideoFrame.Get());
    ComPtr<IVideoSource> pictureSource, frameSource;
    ASSERT_EQ(picture->get_VideoSource(pictureSource.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(frame->get_VideoSource(frameSource.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(pictureSource.Get(), static_cast<IVideoSource*>(source.Get()));
    EXPECT_EQ(frameSource.Get(), pictureSource.Get());

    TKWPlaybackVideoFrame nothing;
    nothing.NoData = true;
    nothing.ReferenceTime = played;
    ComPtr<TPlaybackVideoFrame> empty = ComNew<TPlaybackVideoFrame>(nothing, nullptr);
    ASSERT_EQ(empty->get_VideoFrame(picture.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(picture);
    ASSERT_EQ(empty->get_VideoSource(frameSource.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(frameSource);
    ASSERT_EQ(empty->get_LossOfSignal(&loss), S_OK);
    EXPECT_EQ(loss, VARIANT_FALSE);
}

}  // namespace
}  // namespace kw::sdk
