/*
 * Exercises lookup, insertion, clearing and key frame replacement on small groups whose times are
 * offsets from T0. Group builds the list with its key frame in it, and Times turns a list back
 * into offsets, so expected results read as short rows of numbers. The groups have no camera item.
 */
#include "clientcommon/playback/KWKeyGroup.h"

#include <gtest/gtest.h>

#include "clientcommon/playback/KWPlaybackTestItems.h"

namespace kw {
namespace {

using namespace playbacktest;

// A group with its key frame at T0 + AKey in the list and inter frames at the other times.
std::unique_ptr<TKWKeyGroup> Group(TUTCTime AKey, std::initializer_list<TUTCTime> AFrames) {
    // The key frame is listed before the others, so a frame given with the same time would stand
    // behind it.
    auto group = std::make_unique<TKWKeyGroup>(nullptr, VideoItem(AKey));
    group->AddKeyFrameToFrames();
    for (TUTCTime t : AFrames) group->Add(VideoItem(t, AKey), false);
    return group;
}

std::vector<TUTCTime> Times(const TKWKeyGroup& AGroup) {
    std::vector<TUTCTime> r;
    for (int32_t i = 0; i < AGroup.FrameCount(); ++i) r.push_back(AGroup.GetFrame(i)->TimeStamp() - T0);
    return r;
}

TEST(KeyGroup, TheKeyFrameIsFoundAsItselfAndATimeMayStandTwice) {
    auto group = Group(10, {12});
    int32_t index = 0;
    // Both lookups return the same object, since the key frame is also listed; only the index
    // tells them apart.
    EXPECT_EQ(group->FindFrame(T0 + 10, false, true, index), group->GetKeyFrame());
    EXPECT_EQ(index, TKWKeyGroup::KeyFrameIndex);
    EXPECT_EQ(group->FindFrame(T0 + 10, false, false, index), group->GetFrame(0));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(group->FindFrame(T0 + 11, true, true, index));
    EXPECT_EQ(index, -1);

    group->Add(VideoItem(10, 10), true);  // the key frame's time is never replaced
    group->Add(VideoItem(12, 10), true);  // an inter frame's is
    // The added 10 matches the key frame, is not replaced and goes behind the first 10. The added
    // 12 takes the slot of the old 12, so three frames remain.
    EXPECT_EQ(Times(*group), (std::vector<TUTCTime>{10, 10, 12}));
    EXPECT_EQ(group->GetTimeOccurence(T0 + 10), 2);
    EXPECT_EQ(group->GetTimeOccurence(T0 + 12), 1);

    // An empty position is found only when asked for.
    IKWDataPtr empty = VideoItem(14, 10);
    // The flag has to be set before Add, which builds the frame from the item.
    empty->WriteBoolean("NoData", true);
    group->Add(empty, false);
    EXPECT_FALSE(group->FindFrame(T0 + 14, false, true));
    EXPECT_TRUE(group->FindFrame(T0 + 14));
}

TEST(KeyGroup, LocateBackwardTakesTheFrameBeforeATime) {
    // The key frame at 10 is listed too, so {20, 30} means 10, 20, 30. Target 20 already fits the
    // pair 10 to 20 and gives 0, while 25 and 30 fit 20 to 30 and give 1. With {} the key frame
    // stands alone and only has to be no later than the target.
    struct Case {
        std::initializer_list<TUTCTime> Frames;
        TUTCTime Target;
        int32_t Active;  // -1: not found, the index stays
    } cases[] = {
        {{20, 30}, 20, 0}, {{20, 30}, 25, 1}, {{20, 30}, 10, 0}, {{20, 30}, 30, 1},
        {{20, 30}, 35, -1}, {{20, 30}, 5, -1}, {{}, 10, 0}, {{}, 5, -1},
    };
    for (const Case& c : cases) {
        auto group = Group(10, c.Frames);
        // Starting from -1 makes the same value prove that a failed search left the index alone.
        group->SetFrame(-1);
        EXPECT_EQ(group->LocateBackward(T0 + c.Target), c.Active >= 0) << c.Target << " of " << group->FrameCount();
        EXPECT_EQ(group->ActiveFrame(), c.Active) << c.Target << " of " << group->FrameCount();
    }
    TKWKeyGroup empty(nullptr, nullptr);
    EXPECT_FALSE(empty.LocateBackward(T0));
}

TEST(KeyGroup, InsertFirstMovesTheActiveIndexWhereverTheFrameGoes) {
    auto group = Group(10, {12, 14, 16});
    group->SetFrame(2);
    // The new frame goes to the end, yet the index moves from 2 to 3, so the active frame is now
    // the one at 16 instead of 14.
    group->InsertFirst(VideoItem(18, 10), false);
    EXPECT_EQ(group->ActiveFrame(), 3);
    EXPECT_EQ(Times(*group), (std::vector<TUTCTime>{10, 12, 14, 16, 18}));
    group->InsertFirst(VideoItem(12, 10), true);  // replaced in place: the index stays
    EXPECT_EQ(group->ActiveFrame(), 3);
    EXPECT_EQ(group->FrameCount(), 5);

    TKWKeyGroup empty(nullptr, nullptr);
    empty.InsertFirst(VideoItem(20, 10), false);
    // The first frame of an empty group does not become active by itself; StepToFirst has to
    // select it.
    EXPECT_EQ(empty.ActiveFrame(), -1);
    empty.StepToFirst();
    EXPECT_EQ(empty.GetActiveFrame(), empty.GetFrame(0));
    TKWKeyGroup none(nullptr, nullptr);
    // The index becomes 0 with no frame behind it, so the getters must fall back to null and the
    // limit times.
    none.StepToFirst();
    EXPECT_EQ(none.ActiveFrame(), 0);
    EXPECT_FALSE(none.GetActiveFrame());
    EXPECT_EQ(none.GetActiveFrameTime(), kMinUTCTime);
    EXPECT_EQ(none.GetNextFrameTime(), kMaxUTCTime);
}

TEST(KeyGroup, ClearingKeepsTheActiveFrame) {
    auto group = Group(10, {12, 14, 16});
    group->ClearWithoutActive();  // nothing active: all goes, the key frame too
    EXPECT_EQ(group->FrameCount(), 0);
    EXPECT_EQ(group->ActiveFrame(), -1);
    EXPECT_FALSE(group->GetKeyFrame());
    EXPECT_EQ(group->GetKeyFrameTime(), kMinUTCTime);

    group = Group(10, {12, 14, 16});
    // Index 0 is the key frame object itself, because Group lists it first.
    group->SetFrame(0);  // the key frame itself stays key frame
    group->ClearWithoutActive();
    EXPECT_EQ(Times(*group), (std::vector<TUTCTime>{10}));
    EXPECT_EQ(group->GetKeyFrame(), group->GetFrame(0));

    group = Group(10, {12, 14, 16});
    group->SetFrame(2);
    group->ClearWithoutActive();
    EXPECT_EQ(Times(*group), (std::vector<TUTCTime>{14}));
    EXPECT_EQ(group->ActiveFrame(), 0);
    EXPECT_FALSE(group->GetKeyFrame());

    group = Group(10, {12, 14, 16});
    group->SetFrame(2);
    group->ClearForward();
    EXPECT_EQ(Times(*group), (std::vector<TUTCTime>{10, 12, 14}));
    // This continues from 10, 12, 14 with index 2, so the two earlier frames go and 14 moves to
    // index 0.
    group->ClearBackward();
    EXPECT_EQ(Times(*group), (std::vector<TUTCTime>{14}));
    EXPECT_EQ(group->ActiveFrame(), 0);
    EXPECT_TRUE(group->GetKeyFrame());  // still the group's key frame, though no longer listed
}

TEST(KeyGroup, ReplaceKeyFrameKeepsTheSamePictureAndTakesADifferentOne) {
    // The item without a picture has the key frame's time, so the missing picture alone makes it
    // count as different.
    struct Case {
        const char* Name;
        IKWDataPtr Replacement;
        bool Replaced;
    } cases[] = {
        {"same time and size", VideoItem(10), false},
        {"other size", VideoItem(10, 0, 192, 128), true},
        {"other time", VideoItem(11), true},
        {"no picture", [] {
             IKWDataPtr d = VideoItem(10);
             d->WriteBoolean("NoData", true);
             return d;
         }(), true},
    };
    for (const Case& c : cases) {
        auto group = Group(10, {12});
        // This pointer is only compared later, as a replacement may destroy the frame. The new
        // frame is built while the old one is still held, so the two cannot share an address.
        TKWPlaybackFrame* old = group->GetKeyFrame();
        group->ReplaceKeyFrame(c.Replacement);
        EXPECT_EQ(group->GetKeyFrame() != old, c.Replaced) << c.Name;
        EXPECT_EQ(group->GetFrame(0), group->GetKeyFrame()) << c.Name;  // in its place in the list
        EXPECT_EQ(group->FrameCount(), 2) << c.Name;
    }
    auto group = Group(10, {12});
    TKWPlaybackFrame* old = group->GetKeyFrame();
    group->ReplaceKeyFrame(nullptr);
    EXPECT_EQ(group->GetKeyFrame(), old);

    // A group whose key frame has no picture takes any new one.
    TKWKeyGroup blind(nullptr, TimedItem(T0 + 10));
    TKWPlaybackFrame* first = blind.GetKeyFrame();
    // Both items carry the same time, so only the lack of pictures causes the replacement.
    blind.ReplaceKeyFrame(TimedItem(T0 + 10));
    EXPECT_NE(blind.GetKeyFrame(), first);
}

}  // namespace
}  // namespace kw
