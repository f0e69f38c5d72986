#include "clientcommon/playback/KWPlaybackCommon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

#include "platform/WinClock.h"

namespace kw {
namespace {

TEST(PlaybackTimes, SentinelsAndValidity) {
    struct Case {
        TUTCTime T;
        bool Valid, Infinite;
        const char* Text;  // nullptr: a real time
    } cases[] = {
        {1, true, false, nullptr},
        {0, false, false, "Invalid Time(0)"},
        {kMinUTCTime, false, true, "Invalid Time(MIN)"},
        {kMaxUTCTime, false, true, "Invalid Time(MAX)"},
        {kMaxUTCTime - 1, true, false, "Invalid Time(0)"},  // valid, but beyond the calendar
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUTCTimeValid(c.T), c.Valid) << c.T;
        EXPECT_EQ(IsUTCTimeInfinite(c.T), c.Infinite) << c.T;
        if (c.Text) {
            EXPECT_EQ(PlaybackTimeToString(c.T), c.Text);
        }
    }
}

TEST(PlaybackTimes, ValidTimeIsLocalClockTimeInBrackets) {
    // 2026-12-19 13:05:09.042 UTC; the foundation's own text of the same local time holds the
    // clock part after the date.
    const TUTCTime t = 13442159109042;
    const std::string text = PlaybackTimeToString(t);
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\])"))) << text;
    const std::string full = UTCTimeToString(t);  // "yyyy.mm.dd. hh:nn:ss.zzz"
    EXPECT_EQ(text, "[" + full.substr(full.size() - 12) + "]");
    EXPECT_EQ(text.substr(7, 6), "09.042");  // zones differ by whole minutes
}

TEST(PlaybackRecords, StateAndLoop) {
    TKWPlayingState state = TKWPlayingState::Create(pmBackward, 2.5);
    EXPECT_EQ(state.PlayingState, pmBackward);
    state.Clear();
    EXPECT_EQ(state.PlayingState, pmStopped);
    EXPECT_EQ(state.SpeedMultipler, 0);

    TLoopData loop{true, 100, 50, true};
    EXPECT_FALSE(loop.IsReachEnd(100));
    EXPECT_TRUE(loop.IsReachEnd(101));
    loop.Clear();
    EXPECT_FALSE(loop.IsReachEnd(101));
    EXPECT_EQ(loop.FEndTime, 0);
}

IKWEventPtr EventAt(TUTCTime ATime) {
    IKWDataPtr data = CreateKWData();
    data->WriteUTCTime("EventTime", ATime);
    return CreateEvent(data);
}

TEST(PlaybackRecords, SortsEventListsBothWays) {
    std::mt19937 random(7);
    std::vector<IKWEventPtr> events;
    for (int i = 0; i < 200; ++i) events.push_back(EventAt(1 + random() % 50));  // many equal times
    std::vector<TUTCTime> expected;
    for (const IKWEventPtr& e : events) expected.push_back(e->GetEventTime());
    const auto times = [&] {
        std::vector<TUTCTime> r;
        for (const IKWEventPtr& e : events) r.push_back(e->GetEventTime());
        return r;
    };

    SortInterfaceList(events, 0, int32_t(events.size()) - 1, CompareEventsByTimeAscending);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(times(), expected);

    SortInterfaceList(events, 0, int32_t(events.size()) - 1, CompareEventsByTimeDescending);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(times(), expected);

    // A sub-range only, and ranges that do not fit the list leave it alone.
    SortInterfaceList(events, 0, 9, CompareEventsByTimeAscending);
    const std::vector<TUTCTime> part = times();
    EXPECT_TRUE(std::is_sorted(part.begin(), part.begin() + 10));
    EXPECT_EQ(std::vector<TUTCTime>(part.begin() + 10, part.end()),
              std::vector<TUTCTime>(expected.begin() + 10, expected.end()));
    const std::vector<TUTCTime> before = times();
    SortInterfaceList(events, 0, int32_t(events.size()), CompareEventsByTimeAscending);
    EXPECT_EQ(times(), before);
}

// A clock whose tick moves on by one millisecond every time it is read.
class TSteppingClock : public TManualClock {
public:
    uint64_t TickCount64() override {
        Advance(1);
        return TManualClock::TickCount64();
    }
};

TEST(PlaybackRecords, WaitMillisecondsFollowsTheTickCount) {
    TSteppingClock clock;
    IClockSource* previous = SetClockSource(&clock);
    const uint64_t start = clock.TManualClock::TickCount64();
    WaitMilliseconds(40);
    const uint64_t passed = clock.TManualClock::TickCount64() - start;
    SetClockSource(previous);
    EXPECT_GE(passed, 40u);
    EXPECT_LE(passed, 45u);
}

}  // namespace
}  // namespace kw
