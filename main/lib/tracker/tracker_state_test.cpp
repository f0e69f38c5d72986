/*
 * Checks the exchange format of tracker states from both ends: what a tracker writes into its
 * metadata, and which state a tracker in virtual mode builds from such a record. The write tests
 * put figures by hand into a tracker over a 1920 x 1080 picture and inspect the resulting tree.
 * The read tests feed hand-made records one at a time, and since each new state continues the
 * previous one, the order of the feeds and the gaps between their times are part of what is
 * tested. A last test joins the two ends, passing a live tracker's metadata to a second tracker
 * after each step and comparing their figures.
 */
#include "main/lib/tracker/tracker_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_test_support.h"

namespace kwlib {
namespace {

using test::CRecordedFrames;
using test::CSyntheticStream;
using test::Show;

// Keeps the order of the entries, so comparing the result checks the sequence in which keys are
// written as well as their presence.
std::vector<std::string> Keys(const CData& tree) {
    std::vector<std::string> keys;
    for (int i = 0; i < tree.Count(); ++i) keys.push_back(tree.GetKeyName(tree.At(i).key));
    return keys;
}

// The key must be present and hold a subtree, since the pointer is dereferenced unchecked. The
// reference points into `tree`: a temporary such as the result of GetMetadata() has to be stored
// first if the subtree is used beyond the same expression.
const CData& Sub(const CData& tree, Token key) { return *tree.GetData(key); }

TEST(TrackerMetadata, VirtualUnitsKnownAnswers) {
    // Block 1 at width 640 is 262144 / 640 = 409.6 and is written as 410, while block 39 is
    // 15974.4 and is written as 15974. A width of 0, as in a state without a picture, gives 0
    // instead of a division by zero.
    struct Case {
        int32_t blocks, width, written;
    };
    // 16 * c * 16384 / W, rounded half up.
    for (const Case& c : {Case{60, 1920, 8192}, Case{0, 1920, 0}, Case{1, 640, 410}, Case{39, 640, 15974},
                          Case{119, 1920, 16247}, Case{5, 0, 0}})
        EXPECT_EQ(CornerToVirtual(c.blocks, c.width), c.written) << c.blocks << "@" << c.width;
    // Centres are in the history's units, not multiplied by 16.
    EXPECT_EQ(CentreToVirtual(60, 1920), 512);
    EXPECT_EQ(VirtualToCorner(8192), 512);
    EXPECT_EQ(VirtualToCorner(15), 0);
    EXPECT_EQ(VirtualToCorner(16), 1);
    // Both divisions truncate toward zero: -16 + 0.5 gives -15, then 0.
    EXPECT_EQ(VirtualToCorner(-16), 0);
    // -17 + 0.5 truncates to -16, which is the first value to reach block -1.
    EXPECT_EQ(VirtualToCorner(-17), -1);
    // Hostile recorded values stay defined.
    EXPECT_EQ(VirtualToCorner(INT32_MAX), INT32_MAX / 16);
    // Adding the half and truncating moves INT32_MIN up by one before the division, so the result
    // is -134217727 and not the -134217728 of a plain division by 16.
    EXPECT_EQ(VirtualToCorner(INT32_MIN), (INT32_MIN + 1) / 16);
}

// A tracker over a 1920 x 1080 picture, configured, at frame time 10 s.
struct MetadataFixture : ::testing::Test {
    // The clock starts 40 ms short of kNow, and the single Next() in SetUp brings it there.
    // Declared before the tracker, the stream is also destroyed after it, so the pointer given to
    // SetImages stays valid for the tracker's whole life.
    CSyntheticStream stream{1920, 1080, 0, 60, 10'000 - 40};
    CTracker tracker{nullptr, nullptr, true};
    static constexpr int64_t kNow = 10'000;

    void SetUp() override {
        test::EnsureTrackerComponents();
        test::RecordLogLines();
        stream.Next();
        tracker.SetImages(&stream);
        // The grid has 16-pixel blocks: 1920 / 16 = 120 columns and 1080 / 16 = 67 full rows. Each
        // block is marked as inside the area by hand, because no configuration has run yet.
        tracker.ResizeBlockGrid(120, 67);
        for (uint32_t i = 0; i < 120u * 67u; ++i) tracker.Blocks()[i].inMask = 1;
    }
    // Runs while tracker and stream both still exist, so the figures, which were built with the
    // tracker's address, go before either is destroyed.
    void TearDown() override { tracker.ClearFigures(); }

    // Inserts a figure 4 blocks wide and 3 high, as the box corners are inclusive. The last two
    // history values are a centre in pixels (x * 16), unlike the box, which is in blocks. A
    // `stamp` other than kNow makes a figure that was not updated in the current cycle.
    CTrackedFigure* Figure(int32_t x, int32_t y, bool tracked, int64_t stamp = kNow) {
        auto* f = new CTrackedFigure(&tracker, tracker.Block(x, y));
        tracker.InsertFigure(f);
        f->tracked = tracked;
        f->type = tracked ? 2 : 0;
        f->history = std::make_unique<CFigureHistory>(true);
        f->history->AddItem({stamp, stamp, stamp}, {x, y, x + 3, y + 2}, 90, true, x * 16, y * 16);
        return f;
    }
    // Publishes the tracker's figures and writes their metadata.
    CData Publish() {
        // Figures must be inserted before this call: configuring publishes the snapshot and turns
        // the status to working, and the metadata is written after that.
        tracker.SetConfiguration(CTrackerConfiguration{});
        tracker.UpdateMetadata();
        return tracker.GetMetadata();
    }
};

// Without a configuration there are no Figures or Splits keys at all, not empty ones. The state's
// time is 0, so the written stamp is the bare epoch offset, and version 131072 is 0x20000, major
// version 2.
TEST_F(MetadataFixture, UnconfiguredTrackerWritesTheHeaderOnly) {
    CTracker fresh(nullptr, nullptr, true);
    const CData meta = fresh.GetMetadata();
    EXPECT_EQ(Keys(meta), (std::vector<std::string>{"Class", "DetectorID", "Data"}));
    EXPECT_EQ(meta.GetString(tk::Class, ""), "Tracker");
    EXPECT_EQ(meta.At(1).value.GetGuid()->ToString(), kTrackerDetectorId);
    const CData& data = Sub(meta, tk::Data);
    EXPECT_EQ(Keys(data), (std::vector<std::string>{"Version", "TimestampMs", "Status", "Features", "Masks"}));
    EXPECT_EQ(data.GetInt(tk::Version, 0), 131072);
    EXPECT_EQ(data.GetTime(tk::TimestampMs, 0), kFileTimeEpochOffsetMs);
    EXPECT_EQ(Show(data), "{Version:131072,TimestampMs:t:11644473600000,Status:\"Not Configured\","
                          "Features:{\"DeleteUntrackedFiguresAfterDisappear\"},Masks:{}}");
}

TEST_F(MetadataFixture, FiguresOfTheCycleAreWrittenInVirtualUnits) {
    CTrackedFigure* f = Figure(60, 30, true);
    f->splitReceived = f->splitValid = true;
    f->splitFrom = 4;
    // The split carries the time of the current cycle, so it counts as new and appears under
    // Splits.
    f->splitTimes = {kNow, kNow, kNow};
    Figure(10, 10, true, kNow - 140);  // not updated in this cycle
    const CData meta = Publish();
    const CData& data = Sub(meta, tk::Data);
    EXPECT_EQ(data.GetString(tk::Status, ""), "Working");
    EXPECT_EQ(data.GetTime(tk::TimestampMs, 0), kNow + kFileTimeEpochOffsetMs);
    const CData& figures = Sub(data, tk::Figures);
    ASSERT_EQ(figures.Count(), 1);
    const CData& fig = *figures.GetDataAt(0);
    EXPECT_EQ(Keys(fig), (std::vector<std::string>{"Id", "Tracked", "Type", "ObjectColors", "BoundingBox", "Angle",
                                                   "Point", "NonShadowCenter"}));
    // Blocks 60..63 and 30..32: the box ends at the far edges of blocks 63 and 32, pixels 1024
    // and 528 of the 1920-pixel frame.
    const int32_t x2 = CornerToVirtual(64, 1920), y1 = CornerToVirtual(30, 1920), y2 = CornerToVirtual(33, 1920);
    // Adding 960, half the width, before the integer division rounds half up: 16778176 / 1920
    // gives 8738. The vertical edge is divided by the width too, not by the height, and gives
    // 4506.
    EXPECT_EQ(x2, (1024 * 16384 + 960) / 1920);
    EXPECT_EQ(y2, (528 * 16384 + 960) / 1920);
    EXPECT_EQ(Show(Sub(fig, tk::BoundingBox)),
              "{X1:8192,Y1:" + std::to_string(y1) + ",X2:" + std::to_string(x2) + ",Y2:" + std::to_string(y2) + "}");
    // The point is the middle of the inclusive block box with the half dropped: (60 + 63) / 2 = 61
    // and (30 + 32) / 2 = 31.
    EXPECT_EQ(Show(Sub(fig, tk::Point)), "{X:" + std::to_string(CentreToVirtual(61, 1920)) +
                                             ",Y:" + std::to_string(CentreToVirtual(31, 1920)) + "}");
    // This centre comes from the pixel values in the history: 960 * 16384 / 1920 = 8192 and 480 *
    // 16384 / 1920 = 4096.
    EXPECT_EQ(Show(Sub(fig, tk::NonShadowCenter)), "{X:8192,Y:4096}");
    EXPECT_EQ(fig.GetString(tk::Type, ""), "Normal");
    EXPECT_EQ(Show(Sub(data, tk::Splits)), "{{From:4L,To:" + std::to_string(f->id) + "L}}");
}

TEST_F(MetadataFixture, AtMostSixteenUntrackedFiguresPerRecord) {
    std::set<int64_t> trackedIds;
    // Two rows of ten boxes, each 4 blocks wide and set 4 apart, so they touch without
    // overlapping. With the three tracked figures 23 are offered and 19 written, because the limit
    // counts untracked figures only.
    for (int i = 0; i < 20; ++i) Figure(4 * (i % 10), 10 + 5 * (i / 10), false);
    for (int i = 0; i < 3; ++i) trackedIds.insert(Figure(60 + 5 * i, 50, true)->id);
    const CData meta = Publish();
    const CData& figures = Sub(Sub(meta, tk::Data), tk::Figures);
    int tracked = 0, untracked = 0;
    for (int i = 0; i < figures.Count(); ++i) {
        const CData& fig = *figures.GetDataAt(i);
        if (fig.At(fig.Find(tk::Tracked)).value.GetBool()) {
            ++tracked;
            EXPECT_TRUE(trackedIds.count(fig.At(fig.Find(tk::Id)).value.GetInt64()));
        } else {
            ++untracked;
        }
    }
    EXPECT_EQ(tracked, 3);
    EXPECT_EQ(untracked, 16);
}

// Records written by hand and read by a tracker in virtual mode.
struct VirtualFixture : ::testing::Test {
    CRecordedFrames frames;
    CTracker tracker{nullptr, nullptr, true};

    // Corners are in virtual units. Record() makes each box 160 units wide and high, which is 10
    // blocks of a 16384-pixel frame.
    struct Fig {
        int64_t id;
        bool tracked;
        int32_t x1, y1;
        std::vector<int32_t> colours = {7};
    };

    void SetUp() override {
        test::EnsureTrackerComponents();
        test::RecordLogLines();
        tracker.SetImages(&frames);
        tracker.SetConfiguration(CTrackerConfiguration{});
    }
    // Builds a record as a tracker would write it. The order of the three top entries matters, as
    // later tests overwrite them by position: 0 is Class, 1 is DetectorID and 2 is Data. The
    // Splits key is left out when there are no splits.
    static CData Record(int64_t time, const std::vector<Fig>& figs, std::vector<std::pair<int64_t, int64_t>> splits = {},
                        int32_t version = kTrackerMetadataVersion) {
        CData meta;
        meta.Add(tk::Class, "Tracker");
        meta.Add(tk::DetectorID, new CGuid(std::string(kTrackerDetectorId)));
        CData& data = *meta.AddData(tk::Data);
        data.Add(tk::Version, version);
        // Records count time from the file time epoch, while frames and states use plain
        // milliseconds, so the offset is added here and must not be added to the time given to
        // Feed.
        data.AddTime(tk::TimestampMs, time + kFileTimeEpochOffsetMs);
        data.Add(tk::Status, "Working");
        // One triangle as x, y pairs. Its six numbers are what MaskRows later reports as "6".
        data.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{0, 0, 16384, 0, 16384, 9000});
        CData& list = *data.AddData(tk::Figures);
        for (const Fig& f : figs) {
            CData& fig = *list.AddData();
            fig.Add(tk::Id, f.id);
            fig.Add(tk::Tracked, f.tracked);
            fig.Add(tk::Type, "Small");
            CData& colours = *fig.AddData(tk::ObjectColors);
            for (int32_t c : f.colours) colours.Add(c);
            CData& box = *fig.AddData(tk::BoundingBox);
            box.Add(tk::X1, f.x1), box.Add(tk::Y1, f.y1), box.Add(tk::X2, f.x1 + 160), box.Add(tk::Y2, f.y1 + 160);
            fig.Add(tk::Angle, int16_t{45});
        }
        if (!splits.empty()) {
            CData& s = *data.AddData(tk::Splits);
            for (auto [from, to] : splits) {
                CData& e = *s.AddData();
                e.Add(tk::From, from), e.Add(tk::To, to);
            }
        }
        return meta;
    }
    // Times and record must both be in place before Process() reads them. The frame time is passed
    // separately from the time inside the record, so a test can present an old record at a later
    // frame. A CDataException from Process() passes through to the caller.
    std::shared_ptr<const CTrackerState> Feed(int64_t time, CData record) {
        frames.times = {time, time, time};
        frames.metadata = std::move(record);
        tracker.Process();
        return tracker.GetState();
    }
    // Gives the number of values in each configured polygon, which is enough to tell whose masks
    // are installed. These are not rows of the block grid.
    std::vector<std::string> MaskRows() {
        CTrackerConfiguration c;
        tracker.GetConfiguration(c);
        std::vector<std::string> rows;
        for (const auto& row : c.Masks.value) rows.push_back(std::to_string(row.size()));
        return rows;
    }
};

TEST_F(VirtualFixture, FiguresLiveOnAcrossRecordsAndAreWrittenBack) {
    auto s1 = Feed(1000, Record(1000, {{5, true, 8192, 1600}, {6, false, 0, 0}}));
    EXPECT_FALSE(s1->fromTracker);
    EXPECT_EQ(s1->width, 16384);
    ASSERT_EQ(s1->figures.size(), 2u);
    ASSERT_EQ(s1->listed.size(), 1u);  // the tracked one
    const CTrackerStateFigure& five = *s1->figures.at(5);
    const CFigureHistoryItem item = five.history->GetLastItem();
    // 8192 / 16 = 512 and 1600 / 16 = 100. The far edge 8352 / 16 = 522 is exclusive in the
    // record, while the history keeps the last block inside, 521.
    EXPECT_EQ(item.x0, 512);
    EXPECT_EQ(item.y0, 100);
    EXPECT_EQ(item.x1, 521);  // the last block before the far edge at 522
    EXPECT_EQ(item.y1, 109);
    EXPECT_EQ(item.direction, 45);
    EXPECT_EQ(five.type, CTrackerParameters::Small);
    ASSERT_EQ(five.colours.size(), 1u);
    EXPECT_STREQ(five.colours.front().name, "red");
    EXPECT_EQ(MaskRows(), (std::vector<std::string>{"6"}));  // the record's masks are configured

    // Written back: the listed figure in a 16384-pixel frame, the same virtual box.
    const CData written = tracker.GetMetadata();
    const CData& figs = Sub(Sub(written, tk::Data), tk::Figures);
    ASSERT_EQ(figs.Count(), 1);
    EXPECT_EQ(Show(Sub(*figs.GetDataAt(0), tk::BoundingBox)), "{X1:8192,Y1:1600,X2:8352,Y2:1760}");

    // A split off 5 starts from a copy of 5's history and is reported while it is new.
    auto s2 = Feed(1140, Record(1140, {{9, true, 9000, 1600}, {5, true, 8192, 1600}}, {{5, 9}}));
    const CTrackerStateFigure& nine = *s2->figures.at(9);
    EXPECT_TRUE(nine.splitReceived && nine.splitValid);
    EXPECT_EQ(nine.splitFrom, 5);
    // One item copied from 5 and one of its own. The first is 5's position, 512, where 9's own box
    // would start at 9000 / 16 = 562.
    EXPECT_EQ(nine.history->count, 2u);
    EXPECT_EQ(nine.history->GetFirstItem().x0, 512);
    EXPECT_EQ(s2->figures.at(5)->history->count, 2u);
    EXPECT_EQ(s2->figures.count(6), 0u);  // untracked and missing: gone
    EXPECT_EQ(Show(Sub(Sub(tracker.GetMetadata(), tk::Data), tk::Splits)), "{{From:5L,To:9L}}");
    // The earlier state still reads its own items.
    EXPECT_EQ(s1->figures.at(5)->history->count, 1u);
    EXPECT_EQ(s1->figures.at(5)->history->GetLastItem().x0, 512);

    // The same time again: the figures stay, none is listed.
    auto s3 = Feed(1140, Record(1140, {{5, true, 8192, 1600}}));
    // The record leaves out 9, yet 9 stays: a repeated time neither ends figures nor lists them,
    // and the written Figures tree is present but empty.
    EXPECT_EQ(s3->figures.size(), 2u);
    EXPECT_TRUE(s3->listed.empty());
    EXPECT_EQ(Sub(Sub(tracker.GetMetadata(), tk::Data), tk::Figures).Count(), 0);

    // A tracked figure missing from the records stays until 15 s after its last one.
    auto s4 = Feed(1140 + 15000, Record(1140 + 15000, {{9, true, 9000, 1600}}));
    EXPECT_EQ(s4->figures.count(5), 1u);
    auto s5 = Feed(1141 + 15000, Record(1141 + 15000, {{9, true, 9000, 1600}}));
    EXPECT_EQ(s5->figures.count(5), 0u);
    EXPECT_EQ(s5->figures.count(9), 1u);
}

// A step's record stays the metadata of the frames up to the next step: the figure it ends is
// gone from the state it is first read into, and ends there only.
TEST_F(VirtualFixture, AFigureEndsOnceWhereItsRecordNamesItDeleted) {
    Feed(1000, Record(1000, {{5, true, 8192, 1600}, {6, true, 0, 0}}));
    CData ending = Record(1140, {{6, true, 0, 0}});
    CData& deleted = *ending.GetData(tk::Data)->AddData(tk::DeletedFigures);
    deleted.Add(Token{0}, int64_t{5});
    deleted.Add(Token{0}, int64_t{77});  // never seen here
    auto s1 = Feed(1140, ending);
    // Only ids that the previous state held are reported, so 77 leaves no trace.
    EXPECT_EQ(s1->deletedIds, std::vector<int64_t>{5});
    EXPECT_EQ(s1->figures.count(5), 0u);
    EXPECT_EQ(s1->figures.count(6), 1u);
    auto s2 = Feed(1180, ending);
    EXPECT_TRUE(s2->deletedIds.empty());
    EXPECT_EQ(s2->figures.count(5), 0u);
    // The items come from 1000, 1140 and 1180. The last one is added although the record still
    // says 1140, because the frame's time dates the state.
    EXPECT_EQ(s2->figures.at(6)->history->count, 3u);
}

// Comparing the shared pointers shows that no new state was published, which is stronger than
// finding equal contents. The log is cleared before the version case, so the single line expected
// belongs to that record alone.
TEST_F(VirtualFixture, RecordsThatAreNotOursOrOfAnotherVersion) {
    const auto before = Feed(1000, Record(1000, {{5, true, 0, 0}}));
    CData foreign = Record(1140, {{7, true, 0, 0}});
    foreign.At(1).value.AssignGuid(new CGuid(std::string("{00000000-0000-0000-0000-000000000001}")));
    EXPECT_EQ(Feed(1140, foreign), before);
    CData otherClass = Record(1140, {{7, true, 0, 0}});
    otherClass.At(0).value.AssignString("Motion");
    EXPECT_EQ(Feed(1140, otherClass), before);

    test::Recorded().Clear();
    EXPECT_EQ(Feed(1140, Record(1140, {{7, true, 0, 0}}, {}, 0x10000)), before);
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    ASSERT_EQ(test::Recorded().lines.size(), 1u);
    EXPECT_EQ(test::Recorded().lines[0], std::make_pair(1, std::string("Unsupported tracker metadata version!")));
}

TEST_F(VirtualFixture, MalformedRecordsNameTheKeyAndChangeNothing) {
    const auto before = Feed(1000, Record(1000, {{5, true, 0, 0}}));
    const CData metaBefore = tracker.GetMetadata();
    struct Case {
        const char* what;
        void (*spoil)(CData& meta);
        const char* message;
    };
    // Each case keeps the key and replaces its value by one of the wrong type, or adds an element
    // that is not a tree. Named entries are reported by token and list elements by index: the
    // record has two figures, so the added one is index 2.
    const Case cases[] = {
        {"no detector id", [](CData& m) { m.At(1).value.AssignString("x"); }, "Unknown token: DetectorID"},
        {"no data", [](CData& m) { m.At(2).value.AssignInt32(1); }, "Unknown token: Data"},
        {"figures not a tree",
         [](CData& m) { m.GetData(tk::Data)->At(m.GetData(tk::Data)->Find(tk::Figures)).value.AssignInt32(3); },
         "Unknown token: Figures"},
        {"splits not a tree", [](CData& m) { m.GetData(tk::Data)->Add(tk::Splits, int32_t{1}); }, "Unknown token: Splits"},
        {"split element not a tree", [](CData& m) { m.GetData(tk::Data)->AddData(tk::Splits)->Add(int32_t{1}); },
         "Unknown index: 0"},
        {"figure element not a tree", [](CData& m) { m.GetData(tk::Data)->GetData(tk::Figures)->Add(int32_t{1}); },
         "Unknown index: 2"},
        {"no bounding box",
         [](CData& m) {
             CData& f = *m.GetData(tk::Data)->GetData(tk::Figures)->GetDataAt(0);
             f.At(f.Find(tk::BoundingBox)).value.AssignInt32(0);
         },
         "Unknown token: BoundingBox"},
        {"no colours",
         [](CData& m) {
             CData& f = *m.GetData(tk::Data)->GetData(tk::Figures)->GetDataAt(0);
             f.At(f.Find(tk::ObjectColors)).value.AssignInt32(0);
         },
         "Unknown token: ObjectColors"},
    };
    for (const Case& c : cases) {
        // Moves the known figure 5 and brings a new figure 8, so a record applied halfway would
        // show in the state or its histories.
        CData record = Record(1140, {{5, true, 320, 0}, {8, true, 640, 0}});
        // Masks of its own, which a record read only in part must not install.
        record.GetData(tk::Data)->GetData(tk::Masks)->Add(Token{0}, new CInt16Array{1, 1, 200, 1, 200, 200});
        // Spoiling comes last because one case replaces the whole Data tree, after which there
        // would be no Masks to extend.
        c.spoil(record);
        frames.times = {1140, 1140, 1140};
        frames.metadata = record;
        try {
            tracker.Process();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const CDataException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_EQ(tracker.GetState(), before) << c.what;
        EXPECT_EQ(Show(tracker.GetMetadata()), Show(metaBefore)) << c.what;
        EXPECT_EQ(before->figures.at(5)->history->count, 1u) << c.what;
        EXPECT_EQ(MaskRows(), (std::vector<std::string>{"6"})) << c.what;
    }
    // The previous state's histories are still the writable ones: the next good record continues them.
    auto next = Feed(1140, Record(1140, {{5, true, 320, 0}}));
    EXPECT_EQ(next->figures.at(5)->history->count, 2u);
    EXPECT_EQ(next->figures.at(5)->history->GetLastItem().x0, 20);
}

TEST_F(VirtualFixture, UnknownColourIdsAreLoggedAndNamedUnknown) {
    auto s = Feed(1000, Record(1000, {{5, true, 0, 0, {8, 999}}, {6, true, 0, 0, {}}}));
    const auto& five = s->figures.at(5)->colours;
    ASSERT_EQ(five.size(), 2u);
    EXPECT_STREQ(five.front().name, "green");
    EXPECT_STREQ(five.back().name, "unknown");
    // Colour 0 is named unknown as well but is not logged, so the only log line is the one for
    // 999.
    ASSERT_EQ(s->figures.at(6)->colours.size(), 1u);  // an empty list gives colour 0
    EXPECT_STREQ(s->figures.at(6)->colours.front().name, "unknown");
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    ASSERT_EQ(test::Recorded().lines.size(), 1u);
    EXPECT_NE(test::Recorded().lines[0].second.find("999"), std::string::npos);
}

// A live tracker on a synthetic stream; after every step its metadata goes to a second tracker
// in virtual mode, whose states must show the tracked figures with the same ids and boxes.
TEST(TrackerMetadataRoundTrip, LiveRunReadBackInVirtualMode) {
    test::EnsureTrackerComponents();
    CSyntheticStream stream(640, 480, -1, 2);
    stream.objects = {{40, 60, 4, 0, 96, 11}, {500, 300, 0, -4, 96, 23}, {300, 40, -3, 3, 80, 31}};
    CTracker live(nullptr, nullptr, true);
    live.SetImages(&stream);
    live.SetConfiguration(CTrackerConfiguration{});
    CRecordedFrames frames;
    CTracker replay(nullptr, nullptr, true);
    replay.SetImages(&frames);
    replay.SetConfiguration(CTrackerConfiguration{});

    uint64_t steps = 0;
    int compared = 0;
    for (int i = 0; i < 90; ++i) {
        const std::vector<uint8_t> info = stream.Next();
        live.AddFrame(info.data(), info.size(), stream.Time(), 3);
        live.Process();
        // Only a tracking step yields new metadata to compare, so frames without one are skipped.
        if (live.GetStepCount() == steps) continue;
        steps = live.GetStepCount();
        // The replay gets the same frame times as the live tracker, which lets the history stamps
        // on both sides be matched against their own state's time.
        frames.times = stream.GetInfo();
        frames.metadata = live.GetMetadata();
        replay.Process();
        const auto a = live.GetState();
        const auto b = replay.GetState();
        std::set<int64_t> expected, got;
        // A live state also lists untracked figures and ones not updated in this step; both are
        // filtered out. The replay lists tracked figures only, so its loop checks just the stamp.
        for (const auto& [id, f] : a->listed)
            if (f->tracked && f->history->stamp == a->times.time0) expected.insert(id);
        for (const auto& [id, f] : b->listed)
            if (f->history->stamp == b->times.time0) got.insert(id);
        EXPECT_EQ(got, expected) << "frame " << i;
        for (int64_t id : expected) {
            // The missing id has already been reported by the set comparison, and at() would throw
            // on it.
            if (!got.count(id)) continue;
            const CFigureHistoryItem p = a->figures.at(id)->history->GetLastItem();
            const CFigureHistoryItem q = b->figures.at(id)->history->GetLastItem();
            // Converts replayed blocks, 1024 across, to live blocks, 40 across; both axes scale by
            // the width. The last block differs by nearly one: live block 3 ends at edge 4,
            // written as 1638, read as 102 and stored as 101, which converts back to 3.95.
            auto back = [](int32_t v) { return v * 640.0 / 16384; };
            EXPECT_LE(std::abs(back(q.x0) - p.x0), 1.0) << id;
            EXPECT_LE(std::abs(back(q.y0) - p.y0), 1.0) << id;
            EXPECT_LE(std::abs(back(q.x1) - p.x1), 1.0) << id;
            EXPECT_LE(std::abs(back(q.y1) - p.y1), 1.0) << id;
            EXPECT_EQ(q.direction, p.direction) << id;
            // A figure without colours still comes back with one entry, the unknown colour, hence
            // the minimum of 1.
            EXPECT_EQ(b->figures.at(id)->colours.size(), std::max<std::size_t>(a->figures.at(id)->colours.size(), 1)) << id;
            ++compared;
        }
        // Every split the replay reports, the live record reported.
        const CData liveMeta = live.GetMetadata(), replayMeta = replay.GetMetadata();
        const CData& liveData = Sub(liveMeta, tk::Data);
        const CData& replayData = Sub(replayMeta, tk::Data);
        if (replayData.Find(tk::Splits) >= 0) {
            // Stops the test before Sub would dereference a missing Splits tree.
            ASSERT_GE(liveData.Find(tk::Splits), 0);
            const std::string all = Show(Sub(liveData, tk::Splits));
            const CData& mine = Sub(replayData, tk::Splits);
            for (int k = 0; k < mine.Count(); ++k) EXPECT_NE(all.find(Show(*mine.GetDataAt(k))), std::string::npos);
        }
    }
    // Keeps the test from passing without having compared anything, as it would if the live
    // tracker never confirmed a figure.
    EXPECT_GT(compared, 20);
}

}  // namespace
}  // namespace kwlib
