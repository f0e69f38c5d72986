#include "clientcommon/playback/KWPlaybackCameraItem.h"

#include <gtest/gtest.h>

#include "clientcommon/playback/KWPlaybackTestItems.h"
#include "common/KWTestDebugLines.h"

namespace kw {
namespace {

using namespace playbacktest;

struct CameraItem : ::testing::Test {
    TDeliveries Deliveries;
    TOwner Owner;
    TKWPlaybackCameraItem Item{&Owner, "Bralvino", TGUID{}, TGUID{}, Deliveries.Sink(), 3};

    // Key groups at the first time of each list, played forward.
    void Groups(std::initializer_list<std::initializer_list<TUTCTime>> AGroups) {
        for (auto group : AGroups) {
            const TUTCTime key = *group.begin();
            for (TUTCTime t : group) Item.LoadFromPlayForward(VideoItem(t, t == key ? 0 : key));
        }
    }
    const TKWPlaybackEvent& Last() { return Deliveries.Events.back(); }
    TKWPlaybackFrame* Active() { return Item.ActiveGroup()->GetActiveFrame(); }
};

TEST_F(CameraItem, StartsHiddenWithAnEmptyCache) {
    EXPECT_EQ(Item.Category(), "Camera");
    EXPECT_FALSE(Item.Visible());
    EXPECT_TRUE(Item.Enabled());
    EXPECT_EQ(Item.ActiveTime(), kMinUTCTime);
    EXPECT_EQ(Item.NextTime(), kMaxUTCTime);
    EXPECT_EQ(Item.PrevTime(), kMinUTCTime);
    EXPECT_EQ(Item.LastTime(), kMinUTCTime);
    EXPECT_EQ(Item.GetClosestItem(T0, ntSmallest, true), kMinUTCTime);
    EXPECT_FALSE(Item.ContainsTime(T0));
    EXPECT_FALSE(Item.UpdateFromLocate(T0));
}

TEST_F(CameraItem, TheNearestTimeSearchSpansTheGroups) {
    Groups({{10, 12}, {20, 22}});
    ASSERT_EQ(Item.KeyGroupCount(), 2);
    EXPECT_EQ(Item.GetClosestItem(T0 + 15, ntSmallest, true), T0 + 12);
    EXPECT_EQ(Item.ActiveKeyGroup(), 0);
    EXPECT_EQ(Item.ActiveTime(), T0 + 12);
    EXPECT_EQ(Item.GetClosestItem(T0 + 15, ntBigest, false), T0 + 20);
    EXPECT_EQ(Item.ActiveTime(), T0 + 12);  // not made active

    // From a group's last frame the times go on in the neighbouring groups.
    EXPECT_EQ(Item.NextTime(), T0 + 20);
    EXPECT_EQ(Item.PrevTime(), T0 + 10);
    Item.GetClosestItem(T0 + 22, ntBigest, true);
    EXPECT_EQ(Item.NextTime(), kMaxUTCTime);
    EXPECT_EQ(Item.PrevTime(), T0 + 20);
    Item.GetClosestItem(T0 + 20, ntBigest, true);
    EXPECT_EQ(Item.PrevTime(), T0 + 12);
    EXPECT_EQ(Item.LastTime(), T0 + 22);
    EXPECT_TRUE(Item.ContainsTime(T0 + 10));
    EXPECT_TRUE(Item.ContainsTime(T0 + 22));
    EXPECT_FALSE(Item.ContainsTime(T0 + 23));

    const IKWDataPtr cached = Item.GetCachedItems(utStepForwad);
    std::vector<TUTCTime> times;
    for (int32_t i = 0; i < cached->GetCount(); ++i) times.push_back(cached->ReadUTCTime(i));
    EXPECT_EQ(times, (std::vector<TUTCTime>{T0 + 10, T0 + 12, T0 + 20, T0 + 22}));
    Item.SetEnabled(false);
    EXPECT_EQ(Item.GetCachedItems(utStepForwad)->GetCount(), 0);
}

// A frame sent out of place, only for others to decode on (with B-frames), is held as much as
// the frames shown: listed for the server, and kept when it comes again.
TEST_F(CameraItem, AFrameHeldForDecodingOnlyIsListedAndKept) {
    Groups({{10, 12}});
    const auto outOfPlace = [] {
        IKWDataPtr item = VideoItem(14, 10);
        item->WriteBoolean("OutOfPlace", true);
        return item;
    };
    Item.LoadFromStepForward(outOfPlace());
    TKWKeyGroup* group = Item.KeyGroup(0);
    const TKWPlaybackFrame* held = group->FindReference(T0 + 14);
    ASSERT_TRUE(held);
    const IKWDataPtr cached = Item.GetCachedItems(utStepForwad);
    std::vector<TUTCTime> times;
    for (int32_t i = 0; i < cached->GetCount(); ++i) times.push_back(cached->ReadUTCTime(i));
    EXPECT_EQ(times, (std::vector<TUTCTime>{T0 + 10, T0 + 12, T0 + 14}));
    Item.LoadFromStepForward(outOfPlace());
    EXPECT_EQ(group->FindReference(T0 + 14), held);
    EXPECT_EQ(group->FrameCount(), 2);  // no position of its own
}

TEST_F(CameraItem, LocateFindsATimeInAllGroupsButTheLast) {
    Groups({{10, 12}, {20, 22}, {30, 32}});
    EXPECT_TRUE(Item.UpdateFromLocate(T0 + 21));
    EXPECT_EQ(Item.ActiveKeyGroup(), 1);
    EXPECT_EQ(Item.ActiveTime(), T0 + 20);
    EXPECT_TRUE(Item.UpdateFromLocate(T0 + 22));  // a frame's own time: the frame before it
    EXPECT_EQ(Item.ActiveTime(), T0 + 20);
    EXPECT_FALSE(Item.UpdateFromLocate(T0 + 25));  // after the group's last frame
    EXPECT_EQ(Item.ActiveTime(), T0 + 20);
    EXPECT_FALSE(Item.UpdateFromLocate(T0 + 31));  // in the last group
    EXPECT_FALSE(Item.UpdateFromLocate(T0 + 5));
}

TEST_F(CameraItem, ShowDeliversAFrameOnceUnlessItIsForced) {
    Groups({{10, 12}});
    Item.GetClosestItem(T0 + 12, ntSmallest, true);
    Item.Show(T0 + 12, utStepForwad, true);
    Item.Show(T0 + 12, utStepForwad, true);
    ASSERT_EQ(Deliveries.Events.size(), 1u);
    const TKWPlaybackEvent& e = Last();
    EXPECT_TRUE(e.FrameValid);
    EXPECT_TRUE(e.ShowImmediately);
    EXPECT_FALSE(e.ShowGrayed);
    EXPECT_EQ(e.Source, utStepForwad);
    EXPECT_FALSE(e.Frame.NoData);
    EXPECT_EQ(e.Frame.ReferenceTime, T0 + 12);
    EXPECT_EQ(e.Frame.VideoFrame, Active()->VideoFrame());
    EXPECT_EQ(e.Frame.KeyFrame, Item.ActiveGroup()->GetKeyFrame()->VideoFrame());
    EXPECT_EQ(Item.DecodersReference(), e.Frame.VideoFrame);

    Item.SetForceShowAllItem(true);
    Item.Show(T0 + 12, utStepForwad, true);
    EXPECT_EQ(Deliveries.Events.size(), 2u);
    Item.SetForceShowAllItem(false);

    // A frame of a locate answer is shown once more, then no more.
    Item.Clear(false);
    Item.LoadFromLocate(VideoItem(10), T0 + 10, true);
    Item.LoadFromLocate(VideoItem(12, 10), T0 + 10, false);
    Item.LoadFromLocate(VideoItem(14, 10), T0 + 12, true);  // later than the target: dropped
    EXPECT_EQ(Item.ActiveTime(), T0 + 12);
    EXPECT_EQ(Item.LastTime(), T0 + 12);
    Item.Show(T0 + 12, utLocate, true);
    Item.Show(T0 + 12, utLocate, true);
    EXPECT_EQ(Deliveries.Events.size(), 3u);

    Item.Show(T0 + 12, utLocate, false);  // off screen
    EXPECT_EQ(Deliveries.Events.size(), 3u);
}

TEST_F(CameraItem, ALostSignalKeepsThePreviousPicture) {
    Groups({{10, 12}});
    Item.LoadFromPlayForward(VideoItem(14, 10, 96, 64, "LossOfSignal"));
    Item.GetClosestItem(T0 + 14, ntSmallest, true);
    Item.Show(T0 + 14, utPlayForwad, true);
    ASSERT_EQ(Deliveries.Events.size(), 1u);
    EXPECT_TRUE(Last().Frame.LossOfSignal);
    EXPECT_FALSE(Last().Frame.NoData);
    EXPECT_EQ(Last().Frame.VideoFrame, Item.ActiveGroup()->GetFrame(1)->VideoFrame());
}

TEST_F(CameraItem, PicturesOlderThanSixHoursAreGrayedAndShownAgain) {
    Groups({{10}});
    Item.GetClosestItem(T0 + 10, ntSmallest, true);
    struct Case {
        int64_t Age;
        bool Grayed;
    } cases[] = {{0, false}, {KWPlaybackGrayAfterMS, false}, {KWPlaybackGrayAfterMS + 1, true}};
    for (const Case& c : cases) {
        Item.SetForceShowAllItem(true);
        Item.Show(T0 + 10 + c.Age, utPlayForwad, true);
        EXPECT_EQ(Last().ShowGrayed, c.Grayed) << c.Age;
    }
    Item.SetForceShowAllItem(false);
    const size_t count = Deliveries.Events.size();
    Item.Show(T0 + 10 + KWPlaybackGrayAfterMS + 1, utPlayForwad, true);  // grayed last time: again
    EXPECT_EQ(Deliveries.Events.size(), count + 1);
}

TEST_F(CameraItem, BackwardPlayUsesMappedMemoryFromTheNinthCameraOn) {
    Owner.Mode = pmBackward;
    for (int32_t index : {7, 9}) {
        TKWPlaybackCameraItem camera(&Owner, "Bralvino", TGUID{}, TGUID{}, Deliveries.Sink(), 3);
        camera.SetIndex(index);
        for (TUTCTime t : {10, 12, 14}) camera.LoadFromStepBackward(VideoItem(t, t == 10 ? 0 : 10));
        camera.GetClosestItem(T0 + 12, ntSmallest, true);
        camera.Show(T0 + 12, utStepBackward, true);
        const IKWVideoFramePtr picture = Last().Frame.VideoFrame;
        ASSERT_TRUE(picture) << index;
        EXPECT_TRUE(picture->HasFlags({vffReversePlayback})) << index;
        EXPECT_EQ(picture->HasFlags({vffUseMMF}), index > 7) << index;
        EXPECT_FALSE(camera.DecodersReference()) << index;
    }
}

TEST_F(CameraItem, ThePreDecompressFrameMirrorsThePlaceInTheEarlierGroup) {
    Owner.Mode = pmBackward;
    Groups({{10, 12, 14}, {20, 22, 24}, {30}});
    struct Case {
        TUTCTime Active;
        TUTCTime Expected;  // 0: none
    } cases[] = {
        {24, 10},  // the last frame: the earlier group's first (its key frame)
        {22, 12},  // the middle: the middle
        {20, 14},  // the first: the last
        {30, 0},   // a group of one frame has no place to mirror
        {12, 0},   // no earlier group
    };
    for (const Case& c : cases) {
        Item.SetForceShowAllItem(true);
        Item.GetClosestItem(T0 + c.Active, ntSmallest, true);
        Item.Show(T0 + c.Active, utPlayBackward, true);
        const IKWVideoFramePtr pre = Last().Frame.PreDecompressFrame;
        if (c.Expected == 0) {
            EXPECT_FALSE(pre) << c.Active;
            continue;
        }
        ASSERT_TRUE(pre) << c.Active;
        EXPECT_EQ(pre->GetImageTime(), T0 + c.Expected) << c.Active;
        EXPECT_TRUE(pre->HasFlags({vffPreDecompress, vffReversePlayback})) << c.Active;
        EXPECT_FALSE(pre->HasFlags({vffUseMMF})) << c.Active;
    }
}

TEST_F(CameraItem, FramesWithoutTheirKeyFrameGetAGroupOfTheirOwn) {
    TKWTestDebugLines lines;
    Groups({{10, 12}});
    Item.LoadFromStepForward(VideoItem(32, 30));
    ASSERT_EQ(Item.KeyGroupCount(), 2);
    EXPECT_FALSE(Item.KeyGroup(1)->GetKeyFrame());
    EXPECT_EQ(lines.Count("Key frame not found. Empty group created. FrameTime = " + PlaybackTimeToString(T0 + 32) +
                          " KeyTime = " + PlaybackTimeToString(T0 + 30)),
              1);
    Item.LoadFromPlayForward(VideoItem(34, 30));  // playing: no line
    EXPECT_EQ(lines.Count("Key frame not found"), 1);

    // Backward: a new group in front, and the active group keeps its place.
    Item.GetClosestItem(T0 + 12, ntSmallest, true);
    Item.LoadFromStepBackward(VideoItem(2, 0));
    EXPECT_EQ(Item.KeyGroupCount(), 4);
    EXPECT_EQ(Item.ActiveKeyGroup(), 1);
    EXPECT_EQ(Item.ActiveTime(), T0 + 12);
    Item.LoadFromPlayBackward(VideoItem(6, 4));  // its key frame is nowhere: dropped
    EXPECT_EQ(Item.KeyGroupCount(), 4);
    Item.LoadFromPlayBackward(TimedItem(0));
    EXPECT_EQ(lines.Count("FrameTime not valid = Invalid Time(0)"), 1);
}

TEST_F(CameraItem, TrimsOneOldGroupAtATimeWithinItsBudget) {
    struct Case {
        TUTCTime Active;
        int32_t Groups, ActiveAfter;
    } cases[] = {{12, 3, 0}, {22, 3, 1}, {32, 2, 1}};
    for (const Case& c : cases) {
        Item.Clear(false);
        Groups({{10, 12}, {20, 22}, {30, 32}});
        Item.GetClosestItem(T0 + c.Active, ntSmallest, true);
        Item.CheckCacheSize(ccmCheckBegin);
        EXPECT_EQ(Item.KeyGroupCount(), c.Groups) << c.Active;
        EXPECT_EQ(Item.ActiveKeyGroup(), c.ActiveAfter) << c.Active;
        EXPECT_EQ(Item.ActiveTime(), T0 + c.Active);
    }
    Item.GetClosestItem(T0 + 22, ntSmallest, true);
    Item.CheckCacheSize(ccmCheckEnd);
    EXPECT_EQ(Item.KeyGroupCount(), 1);
    EXPECT_EQ(Item.LastTime(), T0 + 22);
}

TEST_F(CameraItem, ClearingAroundTheActiveFrame) {
    Groups({{10, 12}, {20, 22}, {30, 32}, {40, 42}});
    Item.GetClosestItem(T0 + 32, ntSmallest, true);
    Item.ClearForward();  // the group before the active one stays
    EXPECT_EQ(Item.KeyGroupCount(), 2);
    EXPECT_EQ(Item.ActiveKeyGroup(), 1);
    EXPECT_EQ(Item.LastTime(), T0 + 32);
    EXPECT_EQ(Item.PrevTime(), T0 + 30);

    Item.Clear(false);
    Groups({{10, 12}, {20, 22}, {30, 32}, {40, 42}});
    Item.GetClosestItem(T0 + 22, ntSmallest, true);
    Item.ClearBackward();  // of the later groups the first stays
    EXPECT_EQ(Item.KeyGroupCount(), 2);
    EXPECT_EQ(Item.ActiveKeyGroup(), 0);
    EXPECT_EQ(Item.PrevTime(), kMinUTCTime);
    EXPECT_EQ(Item.LastTime(), T0 + 32);

    Item.ClearWithoutActive();
    EXPECT_EQ(Item.KeyGroupCount(), 1);
    EXPECT_EQ(Item.ActiveGroup()->FrameCount(), 1);
    EXPECT_EQ(Item.ActiveTime(), T0 + 22);
}

TEST_F(CameraItem, AnEmptyPositionDeliversNoDataWhenHidden) {
    IKWDataPtr nothing = CreateKWData();
    Item.LoadFromLocate(nothing, T0, false);
    ASSERT_EQ(Item.KeyGroupCount(), 1);
    EXPECT_TRUE(nothing->ReadBoolean("ForceDisplay"));
    Item.Show(T0, utLocate, true);  // no picture: nothing
    EXPECT_TRUE(Deliveries.Events.empty());
    Item.Hide(T0 + 5);
    ASSERT_EQ(Deliveries.Events.size(), 1u);
    EXPECT_TRUE(Last().FrameValid);
    EXPECT_TRUE(Last().Frame.NoData);
    EXPECT_EQ(Last().Frame.ReferenceTime, T0 + 5);
    EXPECT_FALSE(Item.Visible());

    Item.Clear(true);  // an empty group of another kind: Hide delivers nothing
    Item.Hide(T0);
    EXPECT_EQ(Deliveries.Events.size(), 1u);
}

}  // namespace
}  // namespace kw
