#include "main/lib/lpr/lptracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    // The plate box as the reader widens it around the characters (left x, top y).
    const float left = static_cast<float>(x) - 0.8f * height, top = static_cast<float>(y) - 0.4f * height;
    const float right = static_cast<float>(x) + (0.7f * static_cast<float>(text.size()) + 0.8f) * height;
    const float bottom = static_cast<float>(y) + 1.4f * height;
    const float quad[8] = {left, top, right, top, right, bottom, left, bottom};
    std::copy(quad, quad + 8, p.plateQuad);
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
        // Away from the track's plate: the texts alone score.
        const CLPTrack track = TrackOf("ABC123", c.second);
        EXPECT_EQ(track.GetSimilarity(CLPTrackRead(Plate(c.read, 900), 100)), c.score) << c.read << " / " << c.second;
    }
    // Where the track's plate is, a read of another text still continues it, below any text.
    EXPECT_EQ(TrackOf("ABC123", "").GetSimilarity(CLPTrackRead(Plate("XYZ"), 100)), CLPTrack::kContinueScore);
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

TEST(CLPTracker, ThreeReadsWithGrowthDecideAtOnceAndTheEventsWaitForTheApproachingPlate) {
    CLPTracker tracker;
    // Every approach event of the track, by the frame time that published it, with its text.
    std::vector<std::pair<int64_t, std::string>> approach;
    auto frame = [&](int64_t now, std::vector<PlateCandidate> plates) {
        tracker.TrackPlates(now, plates);
        for (const CLPTrackEvent& e : tracker.Events())
            if (e.kind == CLPTrackEvent::kApproach) approach.emplace_back(now, e.text);
    };
    // Growth shows once the fit over the reads grows by over 10 % and stands out of the reader's
    // size noise: not yet at 20, 21, 22.5 and 24, but with 30 next.
    frame(0, {Plate("ABC123", 100, 100, 20)});
    frame(40, {Plate("ABC123", 100, 100, 21)});
    frame(80, {Plate("ABC123", 100, 100, 22.5f)});
    frame(120, {Plate("ABC123", 100, 100, 24)});
    EXPECT_EQ(tracker.Tracks()[0].approachTime, -1);
    EXPECT_FALSE(tracker.Tracks()[0].decided);
    frame(160, {Plate("ABC123", 100, 100, 30)});
    const CLPTrack& t = tracker.Tracks()[0];
    EXPECT_EQ(t.approachTime, 160);
    EXPECT_EQ(t.awayTime, -1);
    EXPECT_TRUE(t.decided);
    // Decided, but the plate event and the approach event wait while the plate approaches.
    EXPECT_TRUE(tracker.Events().empty());
    // ABC128 outvotes ABC123 at its sixth read (400 ms): still no event.
    for (int64_t t2 = 200; t2 < 600; t2 += 40) frame(t2, {Plate("ABC128", 100, 100, 30)});
    EXPECT_EQ(tracker.Tracks()[0].bestText, "ABC128");
    EXPECT_EQ(tracker.Tracks()[0].textChangeTime, 400);
    EXPECT_TRUE(approach.empty());
    // Both come once the reads stopped for over 500 ms, with the text they settled on (and the
    // standing-still event: the plate stood from 160 ms on).
    frame(1060, {});
    EXPECT_TRUE(tracker.Events().empty());
    frame(1061, {});
    ASSERT_EQ(Kinds(tracker), (std::vector<uint32_t>{2, 3, 5}));
    EXPECT_EQ(tracker.Events()[0].text, "ABC128");
    EXPECT_EQ(tracker.Events()[0].time, 560);
    EXPECT_TRUE(tracker.Events()[1].approach);
    EXPECT_FALSE(tracker.Events()[1].away);
    // Once reported, a change of the best text repeats the approach event: ABC123 takes the
    // lead back at its tenth read (the earlier text wins the tie).
    for (int64_t t2 = 1100; t2 < 1400; t2 += 40) frame(t2, {Plate("ABC123", 100, 100, 30)});
    EXPECT_EQ(approach, (std::vector<std::pair<int64_t, std::string>>{{1061, "ABC128"}, {1260, "ABC123"}}));
}

// The direction of a plate read every 40 ms for 30 frames, growing (or shrinking) by 1 % to 6 % a
// frame, its size read with the reader's noise: up to 10 % off in any read, and low reads in a
// row (17.3, 17.3, 15.6, 15.6 while the plate grows from 120 to 126 px), or a misread joining
// the track at half again its size. The plate event carries the plate's way, and a direction
// filter raises for that way alone.
TEST(CLPTracker, TheDirectionIsFittedOverTheTrackAgainstTheSizeNoise) {
    struct Disturbance {
        const char* what;
        std::vector<int> low;  // frames read 15 % small
        int misread;           // frame read as another text at 1.5 times the size, -1 for none
        bool sameText;         // the misread has the plate's own text
    };
    const Disturbance disturbances[] = {
        {"noise alone", {}, -1, false},
        {"one low read", {6}, -1, false},
        {"two low reads in a row", {6, 7}, -1, false},
        {"two low reads in a row, late", {26, 27}, -1, false},
        {"a misread, early", {}, 4, false},
        {"a misread, after the event", {}, 28, false},
        {"its own text read at half again its size", {}, 12, true},
    };
    uint32_t noise = 12345;
    const auto uniform = [&noise] {  // -1 .. 1
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float>(noise >> 8) / static_cast<float>(1u << 23) - 1;
    };
    for (const float rate : {0.01f, 0.02f, 0.03f, 0.04f, 0.06f}) {
        for (const bool receding : {false, true}) {
            for (const Disturbance& d : disturbances) {
                SCOPED_TRACE(::testing::Message() << (receding ? "receding " : "approaching ") << rate * 100
                                                  << " % a frame, " << d.what);
                CLPTracker tracker;
                std::vector<CLPTrackEvent> plates;
                int own = 0, other = 0;  // the events each direction filter raises
                for (int f = 0; f < 60; ++f) {
                    std::vector<PlateCandidate> read;
                    if (f < 30) {
                        const float drawn = 20 * std::pow(1 + rate, static_cast<float>(receding ? 29 - f : f));
                        float height = drawn * (1 + 0.1f * uniform());
                        if (std::find(d.low.begin(), d.low.end(), f) != d.low.end()) height = drawn * 0.85f;
                        const int32_t y = 200 + static_cast<int32_t>(std::lround(40 * std::log(drawn / 20)));
                        if (f == d.misread)
                            read.push_back(Plate(d.sameText ? "NS360O" : "N5360O", 600, y, drawn * 1.5f));
                        else
                            read.push_back(Plate("NS360O", 600, y, height));
                    }
                    tracker.TrackPlates(1000 * 1000 + 40 * f, read);
                    for (const CLPTrackEvent& e : tracker.Events()) {
                        if (e.kind == CLPTrackEvent::kPlate) plates.push_back(e);
                        if (e.decided && e.kind == (receding ? CLPTrackEvent::kAway : CLPTrackEvent::kApproach)) ++own;
                        if (e.decided && e.kind == (receding ? CLPTrackEvent::kApproach : CLPTrackEvent::kAway)) ++other;
                    }
                }
                ASSERT_EQ(plates.size(), 1u);
                EXPECT_EQ(plates[0].text, "NS360O");
                EXPECT_EQ(plates[0].approach, !receding);
                EXPECT_EQ(plates[0].away, receding);
                EXPECT_EQ(own, 1);
                EXPECT_EQ(other, 0);
            }
        }
    }

    // A plate that stands, its sizes as noisy, gets no direction; nor does one read three times
    // with one read off the others' way.
    CLPTracker standing;
    for (int f = 0; f < 60; ++f) standing.TrackPlates(40 * f, {Plate("XY77", 0, 0, 20 * (1 + 0.1f * uniform()))});
    EXPECT_EQ(standing.Tracks()[0].approachTime, -1);
    EXPECT_EQ(standing.Tracks()[0].awayTime, -1);
    for (const auto& three : {std::vector<float>{20, 26, 21}, std::vector<float>{26, 20, 25}, std::vector<float>{20, 20, 23}}) {
        CLPTracker few;
        for (int i = 0; i < 3; ++i) few.TrackPlates(100 * i, {Plate("XY77", 0, 0, three[static_cast<size_t>(i)])});
        EXPECT_EQ(few.Tracks()[0].approachTime, -1) << three[1];
        EXPECT_EQ(few.Tracks()[0].awayTime, -1) << three[1];
    }
    // A plate that turns keeps the way it was first given: one plate, one filter.
    CLPTracker turning;
    const float sizes[] = {30, 27, 24, 21, 18, 21, 24, 27, 30, 33};
    for (int i = 0; i < 10; ++i) turning.TrackPlates(40 * i, {Plate("XY77", 0, 0, sizes[i])});
    EXPECT_GE(turning.Tracks()[0].awayTime, 0);
    EXPECT_EQ(turning.Tracks()[0].approachTime, -1);
}

// A plate event and the frame time that published it.
struct Published {
    int64_t at;
    CLPTrackEvent event;
};

// The plate events of a plate read every 100 ms for `frames` frames from `texts` (frame i reads
// texts[i % size]), its character height changing by `growth` a frame while it moves down the
// frame as a car does towards a camera above the road; ten seconds in all, from 1,000,000 ms.
std::vector<Published> PlateEventsOf(CLPTracker& tracker, const std::vector<std::string>& texts, int frames,
                                     float growth) {
    std::vector<Published> events;
    for (int f = 0; f < 100; ++f) {
        std::vector<PlateCandidate> plates;
        const float height = 20 * std::pow(growth, static_cast<float>(f));
        if (f < frames)
            plates.push_back(Plate(texts[static_cast<size_t>(f) % texts.size()], 600, 200 + 12 * f, height));
        const int64_t now = 1000 * 1000 + 100 * f;
        tracker.TrackPlates(now, plates);
        for (const CLPTrackEvent& e : tracker.Events())
            if (e.kind == CLPTrackEvent::kPlate) events.push_back({now, e});
    }
    return events;
}

TEST(CLPTracker, AnApproachingPlateIsReportedOnceWithTheTextItsLaterReadsSettleOn) {
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        int frames;
        float growth;
        int64_t reported;  // when the plate event is published, ms after the first read
        std::string text;
    };
    // The far plate's first three reads miss its first character.
    std::vector<std::string> firstMissed(28, "3192CF");
    std::fill_n(firstMissed.begin(), 3, "192CF");
    for (const Case& c : {
             // Three agreeing reads of the small, far plate decide the track, but the event
             // waits for two seconds of reads: the nearer plate reads its first character too.
             Case{"approaching for 2.8 s", firstMissed, 28, 1.07f, 2100, "3192CF"},
             // A short approach: the event follows the last read by more than 500 ms.
             Case{"approaching for 0.8 s", firstMissed, 8, 1.07f, 1300, "3192CF"},
             // Moving away the first reads are the best, but the way shows only on reads of
             // the plate's text: from its fourth on.
             Case{"moving away", firstMissed, 28, 1 / 1.07f, 700, "3192CF"},
             // Neither growing nor shrinking: two agreeing reads and two seconds.
             Case{"the same size", {"3192CF"}, 28, 1, 2100, "3192CF"},
         }) {
        SCOPED_TRACE(c.what);
        CLPTracker tracker;
        const std::vector<Published> events = PlateEventsOf(tracker, c.texts, c.frames, c.growth);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].at, 1000 * 1000 + c.reported);
        EXPECT_EQ(events[0].event.text, c.text);
        // It carries the time of the track's newest read.
        EXPECT_EQ(events[0].event.time, 1000 * 1000 + std::min<int64_t>(c.reported, 100 * (c.frames - 1)));
    }
}

TEST(CLPTracker, AReadThatMatchesNoTextContinuesThePlateWhereItIs) {
    // DO152D and 001520 score below zero against each other: by text alone they are two plates.
    struct Case {
        const char* what;
        int32_t dx, dy;
        float growth;
        int64_t gap;
        bool joins;
    };
    // clang-format off
    for (const Case& c : {Case{"the next frame, grown and lower",  3,   12, 1.07f, 100,  true},
                          Case{"a missed frame, grown by half",    0,   30, 1.5f,  200,  true},
                          Case{"shrunk by a third",                0,   0,  0.67f, 100,  true},
                          Case{"grown by 70 %",                    0,   0,  1.7f,  100,  false},
                          Case{"500 ms later",                     0,   0,  1,     500,  true},
                          Case{"600 ms later",                     0,   0,  1,     600,  false},
                          Case{"beside it, a plate width off",     160, 0,  1,     100,  false},
                          Case{"below it, three characters off",   0,   60, 1,     100,  false}}) {
        // clang-format on
        SCOPED_TRACE(c.what);
        CLPTracker tracker;
        tracker.TrackPlates(0, {Plate("DO152D", 600, 200, 20)});
        tracker.TrackPlates(100, {Plate("DO152D", 600, 200, 20)});
        tracker.TrackPlates(100 + c.gap, {Plate("001520", 600 + c.dx, 200 + c.dy, 20 * c.growth)});
        ASSERT_EQ(tracker.Tracks().size(), c.joins ? 1u : 2u);
        EXPECT_EQ(tracker.Tracks()[0].reads.size(), c.joins ? 3u : 2u);
    }

    // An approaching plate read both ways in turn is one track with one plate event; by text
    // alone it made two tracks and two events.
    CLPTracker tracker;
    const std::vector<Published> events = PlateEventsOf(tracker, {"001520", "DO152D", "001520"}, 30, 1.07f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.text, "001520");

    // A second read by the plate in the same frame (a sticker beside it) starts no track.
    CLPTracker sticker;
    sticker.TrackPlates(0, {Plate("DO152D", 600, 200, 20)});
    sticker.TrackPlates(100, {Plate("XK7", 620, 230, 14), Plate("DO152D", 600, 204, 20)});
    ASSERT_EQ(sticker.Tracks().size(), 1u);
    EXPECT_EQ(sticker.Tracks()[0].bestCount, 2u);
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
    two.TrackPlates(0, {Plate("AAAA11"), Plate("BBBB11", 500)});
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
    tracker.TrackPlates(200, {Plate("KEEP22", 500)});
    tracker.TrackPlates(300, {Plate("KEEP22", 500)});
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
    // A plate that grows over its first reads, then stands for ten minutes at 25 frames a second.
    for (int i = 0; i < 8; ++i) tracker.TrackPlates(40 * i, {Plate("ABC123", 100, 100, 14 * std::pow(1.05f, i))});
    int64_t t = 320;
    for (; t < 600 * 1000; t += 40) tracker.TrackPlates(t, {Plate("ABC123", 100, 100, 20)});
    const CLPTrack& track = tracker.Tracks()[0];
    EXPECT_LE(track.reads.size(), 64u);
    const int64_t approached = track.approachTime;
    EXPECT_GT(approached, 0);  // while it grew
    EXPECT_LT(approached, 320);
    EXPECT_EQ(track.stillTime, 520);
    EXPECT_EQ(track.bestCount, 50u);
    // The first reads have long gone from the history; the plate keeps its way, and
    // reads of the parked plate smaller again give it no second one.
    tracker.TrackPlates(t, {Plate("ABC123", 100, 100, 16)});
    tracker.TrackPlates(t + 40, {Plate("ABC123", 100, 100, 16)});
    EXPECT_EQ(tracker.Tracks()[0].approachTime, approached);
    EXPECT_EQ(tracker.Tracks()[0].awayTime, -1);
}

TEST(CLPTracker, LongTextsAreCutAndTimeGoingBackwardsEndsTheStaleTracks) {
    PlateCandidate p = Plate("");
    std::memset(p.text, 'A', sizeof(p.text));  // no terminator at all
    CLPTracker tracker;
    tracker.TrackPlates(10000, {p});
    EXPECT_EQ(tracker.Tracks()[0].bestText, std::string(16, 'A'));
    EXPECT_EQ(tracker.Events()[0].text, std::string(16, 'A'));

    tracker.TrackPlates(10100, {p, Plate("XYZ987", 900)});
    ASSERT_EQ(tracker.Tracks().size(), 2u);
    // The clock jumps back an hour: the track that reads again goes on, the other ends now.
    tracker.TrackPlates(10000 - 3600 * 1000, {Plate("XYZ987", 900)});
    EXPECT_EQ(Kinds(tracker), (std::vector<uint32_t>{1}));
    EXPECT_EQ(tracker.Events()[0].text, std::string(16, 'A'));
    tracker.TrackPlates(10100 - 3600 * 1000, {Plate("XYZ987", 900)});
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
