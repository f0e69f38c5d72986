/*
 * Tests the audio item against a player that only records its calls, with fragments built from a
 * generated tone. The fixture wires the item to a test owner, that player and a delivery sink, and
 * its Forward helper stores fragments at millisecond offsets from T0. The tests then compare what
 * the item cached, what reached the player and what was delivered.
 */
#include "clientcommon/playback/KWPlaybackAudioItem.h"

#include <gtest/gtest.h>

#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/playback/KWPlaybackTestItems.h"
#include "common/KWGUIDs.h"

namespace kw {
namespace {

using namespace playbacktest;

// Keeps what it is given.
class TRecordingPlayer : public TKWInterfacedObject, public IKWAudioPlayer {
    KW_INTERFACES(TKWInterfacedObject, IKWAudioPlayer)
public:
    // The arguments of one AddFrames call. Added keeps them in call order, so a test can tell
    // which fragment was handed over when.
    struct TAdded {
        TGUID Source;
        IKWAudioFramesPtr Frames;
        TUTCTime DropTime;
    };
    std::vector<TAdded> Added;

    bool IsPlaying() override { return false; }
    void AddAudioSource(const TGUID&) override {}
    void RemoveAudioSource(const TGUID&) override {}
    int32_t GetVolume(const TGUID&) override { return 100; }
    void SetVolume(const TGUID&, int32_t) override {}
    int32_t GetPeakValue(const TGUID&) override { return 0; }
    std::vector<TKWAudioSourcePeakValue> GetAllPeakValue() override { return {}; }
    void Reset(TUTCTime, bool) override {}
    void Play() override {}
    void Stop() override {}
    void AddFrame(const TGUID&, const IKWAudioFramePtr&) override {}
    // The one call that records; the other methods do nothing or return fixed values.
    void AddFrames(const TGUID& ASource, const IKWAudioFramesPtr& AFrames, TUTCTime ADropTime) override {
        Added.push_back({ASource, AFrames, ADropTime});
    }
};

const TGUID GMic = StringToGUID("{33333333-0000-0000-0000-000000000001}");

// A recorded fragment: two seconds of G.711 tone in 40 ms frames from ATime.
IKWDataPtr Fragment(TUTCTime ATime) {
    // At 8000 samples a second and one byte a sample, the 320 bytes of tone last 40 ms.
    const TKWAudioFormat format = TKWAudioFormat::Create(acG711_PCMU, 8000, 64000);
    std::vector<uint8_t> tone = audiotest::MuLawTone(0, 320);
    IKWAudioFrameListPtr list =
        Create<TKWAudioFrameList, IKWAudioFrameList>(CreateAudioFrame(0, format, tone.data(), 320, ATime));
    // The list was created with frame 0, so the loop adds the other 49: 50 frames of 40 ms make
    // the 2000 ms of a fragment.
    for (int i = 1; i < 50; ++i) list->AddFrame(CreateAudioFrame(i, format, tone.data(), 320, ATime + 40 * i));
    TMemoryStream stream;
    list->SaveToStream(stream);
    IKWDataPtr item = TimedItem(ATime);
    item->WriteRawData("Frame", stream.Bytes());
    return item;
}

// The order of the members matters: Item is built from Deliveries, Owner and Player, so they are
// declared before it and destroyed after it.
struct AudioItem : ::testing::Test {
    TDeliveries Deliveries;
    TOwner Owner;
    IPtr<TRecordingPlayer> Player = Create<TRecordingPlayer>();
    TKWPlaybackAudioItem Item{&Owner, "Bralvino", GMic, TGUID{}, Deliveries.Sink(), IKWAudioPlayerPtr(Player.Get())};

    void Forward(std::initializer_list<TUTCTime> ATimes) {
        for (TUTCTime t : ATimes) Item.LoadFromPlayForward(Fragment(T0 + t));
    }
};

TEST_F(AudioItem, AFragmentCoversTwoSecondsButTheLastIsNotLookedAt) {
    Forward({0, 2000, 4000});
    // Time 3999 lies 1999 ms into the fragment at 2000 and is covered. From 4000 on only the last
    // fragment could match, and that one is left out.
    struct Case {
        TUTCTime T;
        bool Covered;
    } cases[] = {{-1, false}, {0, true}, {1999, true}, {2500, true}, {3999, true}, {4000, false}, {4500, false}};
    for (const Case& c : cases) EXPECT_EQ(Item.ContainsTime(T0 + c.T), c.Covered) << c.T;
    // This fails for the same reason as the 4500 case above. The next call activates the fragment
    // at 2000, which starts 500 ms before its target.
    EXPECT_FALSE(Item.UpdateFromLocate(T0 + 4500));
    EXPECT_TRUE(Item.UpdateFromLocate(T0 + 2500));
    EXPECT_EQ(Item.ActiveTime(), T0 + 2000);
}

TEST_F(AudioItem, ForwardFragmentsGoToThePlayerEvenWhenAlreadyCached) {
    Owner.Time = T0 + 5000;
    Forward({0, 2000});
    Item.LoadFromStepForward(Fragment(T0 + 1000));  // covered by the first: played, not stored
    EXPECT_EQ(Item.Count(), 2);
    ASSERT_EQ(Player->Added.size(), 3u);
    for (const auto& added : Player->Added) {
        EXPECT_EQ(added.Source, GMic);
        // The playback time of 5000 less the one second StoreForward allows.
        EXPECT_EQ(added.DropTime, T0 + 4000);
        EXPECT_EQ(added.Frames->GetCount(), 50);
    }
    // The third call is the covered fragment, so the hand-over does not depend on its being
    // cached.
    EXPECT_EQ(Player->Added[2].Frames->GetFirstFrameTime(), T0 + 1000);

    // Nothing is kept or played backward.
    Item.LoadFromStepBackward(Fragment(T0 + 6000));
    Item.LoadFromPlayBackward(Fragment(T0 + 8000));
    EXPECT_EQ(Item.Count(), 2);
    EXPECT_EQ(Player->Added.size(), 3u);
}

TEST_F(AudioItem, LocateStoresAndActivatesNewFragmentsOnly) {
    Item.LoadFromLocate(Fragment(T0), T0, false);
    Item.LoadFromLocate(Fragment(T0 + 2000), T0, false);
    EXPECT_EQ(Item.ActiveIndex(), 1);
    Item.LoadFromLocate(Fragment(T0 + 500), T0, false);  // covered by the first
    EXPECT_EQ(Item.Count(), 2);
    // The covered fragment returns before FActive is set, so the second one stays active.
    EXPECT_EQ(Item.ActiveIndex(), 1);
    // Locating does not use the player.
    EXPECT_TRUE(Player->Added.empty());
}

TEST_F(AudioItem, TrimsFourAtTheOldEndAndTenAtTheFarEnd) {
    Forward({0, 2000, 4000, 6000, 8000});
    // Makes the third of the five fragments active, so there is something before it to trim.
    Item.GetClosestItem(T0 + 4000, ntSmallest, true);
    Item.CheckCacheSize(ccmCheckBegin);
    EXPECT_EQ(Item.Count(), 4);
    // One fragment went from the front, yet the active one is still the same: its index moved
    // along with the removal.
    EXPECT_EQ(Item.ActiveTime(), T0 + 4000);
    Item.CheckCacheSize(ccmCheckBegin);  // four left
    EXPECT_EQ(Item.Count(), 4);
    Item.CheckCacheSize(ccmCheckEnd);  // not above ten
    EXPECT_EQ(Item.Count(), 4);
}

TEST_F(AudioItem, ShowDeliversTheActiveFragmentsFrames) {
    Forward({0, 2000});
    Item.GetClosestItem(T0 + 2100, ntSmallest, true);
    Item.Show(T0 + 2100, utPlayForwad, true);
    // The same fragment shown again gives no second event, hence the one delivery expected below.
    Item.Show(T0 + 2100, utPlayForwad, true);
    ASSERT_EQ(Deliveries.Events.size(), 1u);
    EXPECT_TRUE(Deliveries.Events[0].AudioValid);
    EXPECT_FALSE(Deliveries.Events[0].EventValid);
    EXPECT_EQ(Deliveries.Events[0].Audio->GetFirstFrameTime(), T0 + 2000);

    Item.Clear(true);  // the empty entry: a delivery without audio
    Item.Show(T0, utLocate, true);
    ASSERT_EQ(Deliveries.Events.size(), 2u);
    EXPECT_FALSE(Deliveries.Events[1].AudioValid);
    EXPECT_FALSE(Deliveries.Events[1].Audio);
}

TEST_F(AudioItem, AnUnreadableFragmentIsKeptWithoutFrames) {
    IKWDataPtr broken = TimedItem(T0);
    // The time is valid and only the frame bytes cannot be read, so the fragment takes its place
    // in the cache but the player gets nothing.
    broken->WriteRawData("Frame", std::vector<uint8_t>{0xFF, 0x7F, 3});
    Item.LoadFromPlayForward(broken);
    ASSERT_EQ(Item.Count(), 1);
    EXPECT_FALSE(Item.Fragments()[0].Frame->FrameList());
    EXPECT_TRUE(Player->Added.empty());
    Item.LoadFromPlayForward(TimedItem(0));  // no time: not stored
    EXPECT_EQ(Item.Count(), 1);
}

}  // namespace
}  // namespace kw
