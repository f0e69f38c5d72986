#include "main/lib/lpr/lptracker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kwlib {
namespace {

PlateCandidate Plate(const std::string& text, int32_t x = 100, int32_t y = 100, float height = 20) {
    PlateCandidate p;
    std::strncpy(p.text, text.c_str(), sizeof(p.text) - 1);
    p.x = x;
    p.y = y;
    p.height = height;
    for (int i = 0; i < 8; ++i) p.plateQuad[i] = static_cast<float>(x + i);
    return p;
}

std::vector<uint32_t> Kinds(const CLPTracker& tracker) {
    std::vector<uint32_t> kinds;
    for (const CLPTrackEvent& e : tracker.Events()) kinds.push_back(e.kind);
    return kinds;
}

CLPTrack TrackOf(const std::string& best, const std::string& second, int64_t time = 0) {
    CLPTrack track(0, CLPTrackRead(Plate(best), time));
    track.Update();
    track.secondText = second;
    return track;
}

TEST(CLPTrack, SimilarityScoresAgainstTheBestAndSecondText) {
    struct Case {
        std::string second, read;
        float score;
    };
    for (const Case& c : {Case{"", "ABC123", 29}, Case{"", "ABC124", 14}, Case{"", "BC123", 1}, Case{"", "XYZ", -16},
                          Case{"ABC456", "XYZ", -61}, Case{"", "CBA123", 25}, Case{"ZABC123", "ABC123", 29},
                          Case{"7ABC12", "BC12", 1}}) {
        const CLPTrack track = TrackOf("ABC123", c.second);
        EXPECT_EQ(track.GetSimilarity(CLPTrackRead(Plate(c.read), 100)), c.score) << c.read << " / " << c.second;
    }
    // A read at the track's own last update never matches: one read per frame.
    EXPECT_EQ(TrackOf("ABC123", "").GetSimilarity(CLPTrackRead(Plate("ABC123"), 0)), -1);
}

TEST(CLPTracker, TwoEqualReadsDecideAfter500MsWithoutReadsAndAreForgottenAfter6000) {
    CLPTracker tracker;
    tracker.TrackPlates(1000, {Plate("ABC123")});
    EXPECT_EQ(Kinds(tracker), (std::vector<uint32_t>{0}));
    tracker.TrackPlates(1100, {Plate("ABC123")});
    ASSERT_EQ(tracker.Tracks().size(), 1u);
    EXPECT_EQ(tracker.Tracks()[0].bestCount, 2u);
    EXPECT_TRUE(tracker.Events().empty());
    tracker.TrackPlates(1600, {});  // exactly 500 ms: still waiting
    EXPECT_FALSE(tracker.Tracks()[0].decided);
    tracker.TrackPlates(1601, {});
    EXPECT_TRUE(tracker.Tracks()[0].decided);
    EXPECT_EQ(tracker.Tracks()[0].decisionTime, 1100);
    ASSERT_EQ(Kinds(tracker), (std::vector<uint32_t>{2}));
    EXPECT_EQ(tracker.Events()[0].text, "ABC123");
    EXPECT_EQ(tracker.Events()[0].time, 1100);
    EXPECT_EQ(tracker.Events()[0].readNumber, 1u);
    tracker.TrackPlates(7099, {});
    EXPECT_TRUE(tracker.Events().empty());
    tracker.TrackPlates(7100, {});
    EXPECT_EQ(Kinds(tracker), (std::vector<uint32_t>{1}));
    EXPECT_EQ(tracker.Tracks().size(), 1u);
    tracker.TrackPlates(7200, {});
    EXPECT_TRUE(tracker.Tracks().empty());
    EXPECT_TRUE(tracker.Events().empty());
}

TEST(CLPTracker, AFirstReadTwoSecondsOldDecidesAndASingleReadNever) {
    CLPTracker tracker;
    for (int64_t t = 0; t <= 2000; t += 100) tracker.TrackPlates(t, {Plate(t % 300 ? "ABC123" : "ABC128")});
    EXPECT_FALSE(tracker.Tracks()[0].decided);  // 2000 ms is not beyond 2000
    tracker.TrackPlates(2100, {Plate("ABC123")});
    EXPECT_TRUE(tracker.Tracks()[0].decided);
    EXPECT_EQ(tracker.Tracks()[0].bestText, "ABC123");

    CLPTracker single;
    single.TrackPlates(0, {Plate("ABC123")});
    for (int64_t t = 1000; t < 6000; t += 1000) single.TrackPlates(t, {});
    EXPECT_FALSE(single.Tracks()[0].decided);
}

TEST(CLPTracker, ThreeReadsWithGrowthDecideAtOnceAndPublishApproach) {
    CLPTracker tracker;
    tracker.TrackPlates(0, {Plate("ABC123", 100, 100, 20)});
    tracker.TrackPlates(40, {Plate("ABC123", 100, 100, 21)});
    tracker.TrackPlates(80, {Plate("ABC123", 100, 100, 21.5f)});
    EXPECT_FALSE(tracker.Tracks()[0].decided);
    tracker.TrackPlates(120, {Plate("ABC123", 100, 100, 22.1f)});
    const CLPTrack& t = tracker.Tracks()[0];
    EXPECT_EQ(t.approachTime, 120);
    EXPECT_EQ(t.awayTime, -1);
    EXPECT_TRUE(t.decided);
    ASSERT_EQ(Kinds(tracker), (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(tracker.Events()[1].approach);
    EXPECT_FALSE(tracker.Events()[1].away);
    // Approach is seen once; a later frame with no change publishes nothing more.
    tracker.TrackPlates(160, {Plate("ABC123", 100, 100, 30)});
    EXPECT_TRUE(tracker.Events().empty());
    // A change of the best text repeats the approach event: ABC128 outvotes ABC123 at its sixth read.
    std::vector<int64_t> approachEvents;
    for (int64_t t2 = 200; t2 < 600; t2 += 40) {
        tracker.TrackPlates(t2, {Plate("ABC128", 100, 100, 30)});
        for (const CLPTrackEvent& e : tracker.Events())
            if (e.kind == CLPTrackEvent::kApproach) approachEvents.push_back(t2);
    }
    EXPECT_EQ(tracker.Tracks()[0].bestText, "ABC128");
    EXPECT_EQ(tracker.Tracks()[0].textChangeTime, 400);
    EXPECT_EQ(approachEvents, (std::vector<int64_t>{400}));

    // Shrinking sets the away time; a read both larger than one and smaller than another sets both.
    CLPTracker away;
    away.TrackPlates(0, {Plate("XY77", 0, 0, 30)});
    away.TrackPlates(40, {Plate("XY77", 0, 0, 20)});
    away.TrackPlates(80, {Plate("XY77", 0, 0, 25)});
    EXPECT_EQ(away.Tracks()[0].awayTime, 40);
    EXPECT_EQ(away.Tracks()[0].approachTime, 80);
}

TEST(CLPTracker, ResendRepeatsAfterTheDelayAtMostMaxCountTimes) {
    struct Case {
        bool enabled;
        uint32_t maxCount;
        int64_t lastRead;
        std::vector<int64_t> expected;
    };
    // Decided after 2000 ms (first read); repeats at least 1000 ms after the previous report's
    // read: five at most, none once the reads stop.
    for (const Case& c : {Case{true, 5, 9500, {2100, 3100, 4100, 5100, 6100, 7100}},
                          Case{true, 100, 8000, {2100, 3100, 4100, 5100, 6100, 7100}},
                          Case{true, 100, 9500, {2100, 3100, 4100, 5100, 6100, 7100, 8100, 9100}},
                          Case{false, 5, 9500, {2100}}}) {
        CLPTracker tracker;
        tracker.SetEventResend(c.enabled, 1000, c.maxCount);
        std::vector<int64_t> plateEvents;
        for (int64_t t = 0; t <= 12000; t += 100) {
            tracker.TrackPlates(t, t <= c.lastRead ? std::vector<PlateCandidate>{Plate("ABC123")}
                                                   : std::vector<PlateCandidate>{});
            for (const CLPTrackEvent& e : tracker.Events())
                if (e.kind == CLPTrackEvent::kPlate) plateEvents.push_back(t);
        }
        EXPECT_EQ(plateEvents, c.expected) << c.maxCount << " " << c.lastRead;
    }
}

TEST(CLPTracker, TheBestScoreTakesATrackAndTheLoserStartsNoTrack) {
    CLPTracker tracker;
    tracker.TrackPlates(0, {Plate("ABC123")});
    tracker.TrackPlates(100, {Plate("ABC124", 10), Plate("ABC123", 20)});
    ASSERT_EQ(tracker.Tracks().size(), 1u);
    EXPECT_EQ(tracker.Tracks()[0].Newest().x, 20 << 16);

    // One read scoring two tracks equally goes to the earlier one.
    CLPTracker two;
    two.TrackPlates(0, {Plate("AAAA11"), Plate("BBBB11")});
    ASSERT_EQ(two.Tracks().size(), 2u);
    two.TrackPlates(100, {Plate("11")});  // the tail of both best texts
    EXPECT_EQ(two.Tracks()[0].reads.size(), 2u);
    EXPECT_EQ(two.Tracks()[1].reads.size(), 1u);

    // A second call with the same frame time starts new tracks.
    two.TrackPlates(100, {Plate("AAAA11")});
    EXPECT_EQ(two.Tracks().size(), 3u);
}

TEST(CLPTracker, EventPassesWalkFromTheLastTrackToTheFirst) {
    CLPTracker tracker;
    tracker.TrackPlates(0, {Plate("OLD1")});
    tracker.TrackPlates(100, {Plate("OLD1")});
    tracker.TrackPlates(200, {Plate("KEEP22")});
    tracker.TrackPlates(300, {Plate("KEEP22")});
    // At 6100: OLD1 is forgotten (to delete), both old tracks are decided, two new tracks appear.
    tracker.TrackPlates(6100, {Plate("NEW333"), Plate("NEW4444")});
    std::vector<std::pair<uint32_t, std::string>> seen;
    for (const CLPTrackEvent& e : tracker.Events()) seen.emplace_back(e.kind, e.text);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, std::string>>{
                        {0, "NEW4444"}, {0, "NEW333"}, {1, "OLD1"}, {2, "KEEP22"}, {2, "OLD1"}}));
    tracker.TrackPlates(6300, {Plate("NEW333"), Plate("NEW4444")});
    EXPECT_EQ(tracker.Tracks().size(), 3u);  // KEEP22 went at 6300 - 300 = 6000
    EXPECT_EQ(Kinds(tracker), (std::vector<uint32_t>{1}));
}

TEST(CLPTracker, StillAfter500MsWithinFivePercent) {
    CLPTracker tracker;
    tracker.TrackPlates(0, {Plate("ABC123", 100, 100, 20)});
    tracker.TrackPlates(250, {Plate("ABC123", 101, 99, 20)});
    tracker.TrackPlates(499, {Plate("ABC123", 100, 100, 20)});
    EXPECT_EQ(tracker.Tracks()[0].stillTime, -1);
    tracker.TrackPlates(500, {Plate("ABC123", 100, 100, 20)});
    EXPECT_EQ(tracker.Tracks()[0].stillTime, 500);

    // A read 2 px off (over 5 % of 20) stops the walk before the old reads.
    CLPTracker moving;
    for (int64_t t = 0; t < 2000; t += 100)
        moving.TrackPlates(t, {Plate("ABC123", 100 + static_cast<int32_t>(t / 50), 100, 20)});
    EXPECT_EQ(moving.Tracks()[0].stillTime, -1);
}

TEST(CLPTracker, AParkedPlateKeepsABoundedHistoryAndItsDirections) {
    CLPTracker tracker;
    // A plate that grows once at the start, then stands for ten minutes at 25 frames a second.
    tracker.TrackPlates(0, {Plate("ABC123", 100, 100, 18)});
    int64_t t = 40;
    for (; t < 600 * 1000; t += 40) tracker.TrackPlates(t, {Plate("ABC123", 100, 100, 20)});
    const CLPTrack& track = tracker.Tracks()[0];
    EXPECT_LE(track.reads.size(), 64u);
    EXPECT_EQ(track.approachTime, 40);
    EXPECT_EQ(track.stillTime, 520);
    EXPECT_EQ(track.bestCount, 50u);
    // The very first read (18) has long gone from the history, but a read smaller than every
    // older one still counts as moving away.
    tracker.TrackPlates(t, {Plate("ABC123", 100, 100, 16)});
    EXPECT_EQ(tracker.Tracks()[0].awayTime, t);
}

TEST(CLPTracker, LongTextsAreCutAndTimeGoingBackwardsEndsTheStaleTracks) {
    PlateCandidate p = Plate("");
    std::memset(p.text, 'A', sizeof(p.text));  // no terminator at all
    CLPTracker tracker;
    tracker.TrackPlates(10000, {p});
    EXPECT_EQ(tracker.Tracks()[0].bestText, std::string(16, 'A'));
    EXPECT_EQ(tracker.Events()[0].text, std::string(16, 'A'));

    tracker.TrackPlates(10100, {p, Plate("XYZ987")});
    ASSERT_EQ(tracker.Tracks().size(), 2u);
    // The clock jumps back an hour: the track that reads again goes on, the other ends now.
    tracker.TrackPlates(10000 - 3600 * 1000, {Plate("XYZ987")});
    EXPECT_EQ(Kinds(tracker), (std::vector<uint32_t>{1}));
    EXPECT_EQ(tracker.Events()[0].text, std::string(16, 'A'));
    tracker.TrackPlates(10100 - 3600 * 1000, {Plate("XYZ987")});
    ASSERT_EQ(tracker.Tracks().size(), 1u);
    EXPECT_EQ(tracker.Tracks()[0].bestText, "XYZ987");
    EXPECT_EQ(tracker.Tracks()[0].reads.size(), 3u);
}

TEST(CLPTracker, ScopesAndAnEmptyTrackerPublishNothing) {
    CLPTracker tracker;
    tracker.TrackPlates(0, {});
    EXPECT_TRUE(tracker.Events().empty());
    EXPECT_STREQ(*tracker.CurrentScope(), "CLPTracker::CreateEvents");
    tracker.ResetTracks();
    EXPECT_STREQ(*tracker.CurrentScope(), "CLPTracker::ResetTracks");
}

}  // namespace
}  // namespace kwlib
