/*
 * Drives an event item through its public calls: times go in through the loaders, a closest or
 * locate lookup makes one active, and the cache, its neighbours and the deliveries are read back.
 * The fixture gives its tests a fresh item whose sink records into Deliveries. Times are written
 * as small offsets from T0, and Relative subtracts T0 again. Steps within a test build on the
 * cache and active index left by the steps before, so their order matters.
 */
#include "clientcommon/playback/KWPlaybackEventItem.h"

#include <gtest/gtest.h>

#include "clientcommon/playback/KWPlaybackTestItems.h"

namespace kw {
namespace {

using namespace playbacktest;

struct EventItem : ::testing::Test {
    // Must stay above Item: members are initialised in declaration order, and Item's initialiser
    // calls Deliveries.Sink().
    TDeliveries Deliveries;
    TKWPlaybackEventItem Item{"Bralvino", TGUID{}, TGUID{}, Deliveries.Sink()};

    void Forward(std::initializer_list<TUTCTime> ATimes) {
        for (TUTCTime t : ATimes) Item.LoadFromPlayForward(TimedItem(T0 + t));
    }
    std::vector<TUTCTime> Relative() {
        std::vector<TUTCTime> r;
        for (TUTCTime t : Item.Events()) r.push_back(t - T0);
        return r;
    }
};

TEST_F(EventItem, StartsAsADetectorItem) {
    EXPECT_EQ(Item.Category(), "AlarmManager");
    EXPECT_TRUE(Item.Visible());
    EXPECT_TRUE(Item.Enabled());
    EXPECT_EQ(Item.ActiveTime(), kMinUTCTime);
    EXPECT_EQ(Item.GetClosestItem(T0, ntBigest, true), kMinUTCTime);
}

TEST_F(EventItem, TrimsAtEitherEndOnlyAboveTenTimes) {
    Forward({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    Item.GetClosestItem(T0 + 50, ntSmallest, true);
    ASSERT_EQ(Item.ActiveIndex(), 5);
    // Eleven entries are one above the limit: time 0 goes, so 50 slides from index 5 to 4 and
    // stays the active time.
    Item.CheckCacheSize(ccmCheckBegin);
    EXPECT_EQ(Item.Count(), 10);
    EXPECT_EQ(Item.ActiveIndex(), 4);
    EXPECT_EQ(Item.ActiveTime(), T0 + 50);
    Item.CheckCacheSize(ccmCheckBegin);  // ten left: nothing more
    EXPECT_EQ(Item.Count(), 10);

    Forward({110});
    // Eleven again, 10 to 110; trimming at the end takes the 110 just added.
    Item.CheckCacheSize(ccmCheckEnd);
    EXPECT_EQ(Relative(), (std::vector<TUTCTime>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    Item.CheckCacheSize(ccmCheckNone);
    EXPECT_EQ(Item.Count(), 10);
}

TEST_F(EventItem, StoresEachTimeOnceAndKeepsTheActiveEventWhenLoadingBackward) {
    Item.Clear(true);  // the empty entry of a new position
    EXPECT_EQ(Item.ActiveTime(), kMinUTCTime);
    Forward({20});
    EXPECT_EQ(Relative(), (std::vector<TUTCTime>{20}));  // the empty entry made room
    Forward({20, 40});
    Item.LoadFromStepForward(TimedItem(0));               // no time: no event
    EXPECT_EQ(Relative(), (std::vector<TUTCTime>{20, 40}));
    // 30 lies between the entries; ntBigest picks the later one, which makes 40 active at index 1.
    ASSERT_EQ(Item.GetClosestItem(T0 + 30, ntBigest, true), T0 + 40);

    Item.LoadFromStepBackward(TimedItem(T0 + 10));  // before the active event: the index follows it
    Item.LoadFromPlayBackward(TimedItem(T0 + 50));  // after it: the index stays
    EXPECT_EQ(Relative(), (std::vector<TUTCTime>{10, 20, 40, 50}));
    // Inserting 10 in front moved 40 from index 1 to 2; without that shift the active time would
    // now read 20.
    EXPECT_EQ(Item.ActiveTime(), T0 + 40);
    EXPECT_EQ(Item.PrevTime(), T0 + 20);
    EXPECT_EQ(Item.NextTime(), T0 + 50);

    Item.Clear(true);
    Item.LoadFromStepBackward(TimedItem(T0 + 5));  // replaces the empty entry, which was active
    EXPECT_EQ(Item.ActiveTime(), T0 + 5);
    // A lone entry has no neighbours, so both directions answer with the extreme times.
    EXPECT_EQ(Item.NextTime(), kMaxUTCTime);
    EXPECT_EQ(Item.PrevTime(), kMinUTCTime);
}

TEST_F(EventItem, LocatesOnlyCachedTimes) {
    Forward({10, 20});
    EXPECT_TRUE(Item.UpdateFromLocate(T0 + 20));
    EXPECT_EQ(Item.ActiveIndex(), 1);
    // A miss between two cached times must leave index 1 active.
    EXPECT_FALSE(Item.UpdateFromLocate(T0 + 15));
    EXPECT_EQ(Item.ActiveIndex(), 1);
    EXPECT_TRUE(Item.ContainsTime(T0 + 10));
    EXPECT_FALSE(Item.ContainsTime(T0 + 11));
    Item.LoadFromLocate(TimedItem(T0 + 30), T0, true);
    EXPECT_EQ(Item.ActiveIndex(), 0);
    EXPECT_EQ(Item.LastTime(), T0 + 30);
    EXPECT_EQ(Item.GetCachedItems(utLocate)->GetCount(), 0);
}

TEST_F(EventItem, ShowDeliversEachActiveTimeOnceUnlessForced) {
    Forward({10});
    Item.GetClosestItem(T0 + 10, ntSmallest, true);
    Item.Show(T0 + 10, utPlayForwad, true);
    Item.Show(T0 + 10, utPlayForwad, true);
    ASSERT_EQ(Deliveries.Events.size(), 1u);
    const TKWPlaybackEvent& e = Deliveries.Events[0];
    EXPECT_TRUE(e.EventValid);
    EXPECT_FALSE(e.FrameValid);
    EXPECT_FALSE(e.AudioValid);
    EXPECT_EQ(e.Event.Time, T0 + 10);

    Item.SetForceShowAllItem(true);
    Item.Show(T0 + 10, utPlayForwad, true);
    EXPECT_EQ(Deliveries.Events.size(), 2u);

    Item.Hide(T0);
    EXPECT_FALSE(Item.Visible());
    // Forcing is still on here, so the unchanged count shows that a false last argument holds the
    // delivery back even then.
    Item.Show(T0 + 10, utPlayForwad, false);  // off screen: visible again, nothing delivered
    EXPECT_TRUE(Item.Visible());
    EXPECT_EQ(Deliveries.Events.size(), 2u);
}

TEST(EventItemBadInput, AnItemWithATimeOfTheWrongTypeIsNoEvent) {
    TKWPlaybackEventItem item("Bralvino", TGUID{}, TGUID{}, nullptr);
    IKWDataPtr bad = CreateKWData();
    bad->WriteString("TimeStamp", "yesterday");
    // An exception leaving either loader would fail the test: the item has to absorb both a
    // wrongly typed time and null data.
    item.LoadFromPlayForward(bad);
    item.LoadFromStepBackward(nullptr);
    EXPECT_EQ(item.Count(), 0);
    item.Show(0, utLocate, true);  // no subscriber: nothing happens
}

}  // namespace
}  // namespace kw
