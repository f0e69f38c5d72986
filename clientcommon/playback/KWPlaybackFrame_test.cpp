/*
 * Checks which keys a frame takes from its item and when it gets a picture. The first test changes
 * one good video item per table row and compares the derived answers. The others decode an inter
 * frame from its group, and feed items whose time or picture cannot be read, where the frame must
 * survive with less content.
 */
#include "clientcommon/playback/KWPlaybackFrame.h"

#include <gtest/gtest.h>

#include <functional>

#include "clientcommon/playback/KWKeyGroup.h"
#include "clientcommon/playback/KWPlaybackTestItems.h"
#include "common/KWTestDebugLines.h"

namespace kw {
namespace {

using namespace playbacktest;

TEST(PlaybackFrame, ReadsTheRecordedItemKeys) {
    struct Case {
        const char* Name;
        // Writes into the tree behind the pointer, so a lambda may take the pointer by value; null
        // leaves the item unchanged.
        std::function<void(const IKWDataPtr&)> Change;
        bool Empty, Key, Video;
        TKWVideoFrameType Type;
        TUTCTime RefTime;  // relative to T0, or absolute 0
    } cases[] = {
        {"key frame", nullptr, false, true, true, vftImage, 0},
        {"time 0", [](auto d) { d->WriteUTCTime("TimeStamp", 0); }, true, false, false, vftLossOfSignal, 0},
        {"lowest time", [](auto d) { d->WriteUTCTime("TimeStamp", kMinUTCTime); }, true, false, false, vftLossOfSignal, 0},
        {"highest time", [](auto d) { d->WriteUTCTime("TimeStamp", kMaxUTCTime); }, true, false, false, vftLossOfSignal, 0},
        {"no data", [](auto d) { d->WriteBoolean("NoData", true); }, true, false, false, vftLossOfSignal, 0},
        {"no stream class", [](auto d) { d->Remove("StreamClass"); }, false, false, false, vftLossOfSignal, 0},
        {"audio stream", [](auto d) { d->WriteString("StreamClass", "Audio"); }, false, false, false, vftLossOfSignal, 0},
        {"image in lower case", [](auto d) { d->WriteString("FrameType", "image"); }, false, true, true, vftLossOfSignal, 0},
        {"no frame type", [](auto d) { d->Remove("FrameType"); }, false, true, true, vftLossOfSignal, 0},
        {"inter frame takes the key time", [](auto d) {
             // No reference time is written here, so the expected T0 - 40 can come only from the
             // key frame time.
             d->WriteBoolean("KeyFrame", false);
             d->WriteUTCTime("KeyFrameTime", T0 - 40);
         }, false, false, true, vftImage, T0 - 40},
        {"inter frame with its own reference", [](auto d) {
             d->WriteBoolean("KeyFrame", false);
             d->WriteUTCTime("KeyFrameTime", T0 - 40);
             // With both times present the frame's own reference wins: T0 - 20, not T0 - 40.
             d->WriteUTCTime("ReferenceFrameTime", T0 - 20);
         }, false, false, true, vftImage, T0 - 20},
    };
    for (const Case& c : cases) {
        IKWDataPtr item = VideoItem(10);
        if (c.Change) c.Change(item);
        // No group is passed, so the inter frame rows expect a picture even though no reference
        // can be found.
        const TKWPlaybackFrame frame(item, nullptr, true);
        EXPECT_EQ(frame.IsEmptyPosition(), c.Empty) << c.Name;
        EXPECT_EQ(frame.IsKeyFrame(), c.Key) << c.Name;
        EXPECT_EQ(frame.VideoFrame() != nullptr, c.Video) << c.Name;
        EXPECT_EQ(frame.FrameType(), c.Type) << c.Name;
        EXPECT_EQ(frame.ReferenceFrameTime(), c.RefTime) << c.Name;
        EXPECT_EQ(frame.ReferenceFrame(), c.Key) << c.Name;  // defaults to "KeyFrame"
        EXPECT_EQ(frame.Data(), item);
    }
}

TEST(PlaybackFrame, AnInterFrameIsDecodedFromItsGroupsFrameAndOnlyWhenAsked) {
    TKWKeyGroup group(nullptr, VideoItem(10));
    // Makes the key frame entry 0, so the inter frame added next is entry 1 and finds its
    // reference at T0 + 10.
    group.AddKeyFrameToFrames();
    group.Add(VideoItem(12, 10), false);
    const IKWVideoFramePtr key = group.GetKeyFrame()->VideoFrame();
    ASSERT_TRUE(key);
    EXPECT_EQ(group.GetFrame(1)->VideoFrame()->GetReferenceFrame(), key);

    const TKWPlaybackFrame probe(VideoItem(14, 10), &group, false);
    EXPECT_FALSE(probe.VideoFrame());
    EXPECT_EQ(probe.KeyFrameTime(), T0 + 10);
}

TEST(PlaybackFrame, UnreadableItemsLeaveTheFrameEmpty) {
    IKWDataPtr wrongType = VideoItem(10);
    wrongType->WriteString("TimeStamp", "noon");
    const TKWPlaybackFrame noTime(wrongType, nullptr, true);
    EXPECT_TRUE(noTime.IsEmptyPosition());
    // The item does say it is a key frame, but one unreadable key discards the whole set.
    EXPECT_FALSE(noTime.IsKeyFrame());
    EXPECT_FALSE(noTime.VideoFrame());

    // The picture cannot be built (analytics data must be named by detector IDs): logged, and
    // the frame stays without picture.
    TKWTestDebugLines lines;
    IKWDataPtr badPicture = VideoItem(10);
    badPicture->WriteKWData("MotionInfos")->WriteKWData("not a detector ID")->WriteInteger("X", 1);
    const TKWPlaybackFrame frame(badPicture, nullptr, true);
    // The keys are read before the picture is built, so they outlast its failure.
    EXPECT_TRUE(frame.IsKeyFrame());
    EXPECT_FALSE(frame.VideoFrame());
    EXPECT_EQ(lines.Count("Error in"), 1);
}

}  // namespace
}  // namespace kw
