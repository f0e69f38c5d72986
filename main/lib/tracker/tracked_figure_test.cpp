/*
 * Checks the motion agreement tables and the figure operations that change which figure owns a
 * block: merging, splitting, ending or keeping, absorbing and the return of a kept figure. The
 * table test runs on hand-built summaries alone, while the others work on a real tracker with a
 * small grid prepared by the fixture. Figures there are built from listed cells without motion, so
 * a test that needs motion writes the means itself. Several of the operations can destroy the
 * figure they are called on, so tests save its id first and then look that id up in the tracker's
 * sets. Tests that loop over cases on a rebuilt grid clear the figures before resizing it.
 */
#include "main/lib/tracker/tracked_figure.h"

#include <gtest/gtest.h>

#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_test_support.h"

namespace kwlib {
namespace {

// Vectors are listed in the order 1, 2, 3, and at most three may be given because they fill fixed
// arrays of three. The magnitude is the sum of the absolute parts, not the length: {7, 4} gives
// 11.
CMotionSummary Summary(uint8_t bits, std::initializer_list<std::pair<int32_t, int32_t>> vectors) {
    CMotionSummary s;
    int k = 0;
    for (auto [x, y] : vectors) {
        s.magnitude[k] = std::abs(x) + std::abs(y);
        s.direction[k] = Direction(x, y);
        ++k;
    }
    // The bits are taken as given and not derived from the vectors, so a case can pair class bits
    // with vectors freely.
    s.bits = bits;
    return s;
}

TEST(MotionAgrees, RowsOfTheAgreementTables) {
    using E = EAgreement;
    // The class bits of `figure` select the row; those of `other` decide which further direction
    // tests apply to it.
    struct Case {
        const char* what;
        CMotionSummary figure, other;
        E kind;
        bool agrees;
    };
    // The pairs sit on either side of a limit. With |M1| = 10 row 1 asks for 5, so 5 passes and 4
    // fails; with |M2| = 10 the block rule of row 2 asks for 3/5, so 6 passes and 5 fails, while
    // the figure rule asks for 1/3 and takes 4. In the row 7 case the third vector has the right
    // magnitude, 4, and fails on direction alone.
    const Case cases[] = {
        {"row 1: |V1| = |M1| / 2 passes", Summary(1, {{10, 0}, {0, 0}, {0, 0}}), Summary(1, {{5, 0}, {0, 0}, {0, 0}}), E::kBlock, true},
        {"row 1: |V1| below |M1| / 2", Summary(1, {{10, 0}, {0, 0}, {0, 0}}), Summary(1, {{4, 0}, {0, 0}, {0, 0}}), E::kBlock, false},
        {"row 1: no direction on the block", Summary(1, {{10, 0}, {0, 0}, {0, 0}}), Summary(0, {{0, 0}, {0, 0}, {0, 0}}), E::kBlock, false},
        {"row 1: 30 degrees apart agree", Summary(1, {{10, 0}, {0, 0}, {0, 0}}), Summary(1, {{7, 4}, {0, 0}, {0, 0}}), E::kBlock, true},
        {"row 1: bit 1 of the block asks D1 of d2", Summary(1, {{10, 0}, {0, 0}, {0, 0}}), Summary(3, {{10, 0}, {0, 10}, {0, 0}}), E::kBlock, false},
        {"bits 0 with zero M3 reject every block", Summary(0, {{0, 0}, {0, 0}, {0, 0}}), Summary(7, {{12, 0}, {4, 0}, {4, 0}}), E::kBlock, false},
        {"bits 4 accept a block along M3", Summary(4, {{0, 0}, {0, 0}, {4, 0}}), Summary(4, {{0, 0}, {0, 0}, {1, 0}}), E::kBlock, true},
        {"bits 0 never merge", Summary(0, {{0, 0}, {0, 0}, {4, 0}}), Summary(4, {{0, 0}, {0, 0}, {4, 0}}), E::kFigure, false},
        {"row 2 block: 3/5 magnitude", Summary(2, {{0, 0}, {10, 0}, {0, 0}}), Summary(2, {{0, 0}, {6, 0}, {0, 0}}), E::kBlock, true},
        {"row 2 block: below 3/5", Summary(2, {{0, 0}, {10, 0}, {0, 0}}), Summary(2, {{0, 0}, {5, 0}, {0, 0}}), E::kBlock, false},
        {"row 2 figure: 1/3 suffices", Summary(2, {{0, 0}, {10, 0}, {0, 0}}), Summary(2, {{0, 0}, {4, 0}, {0, 0}}), E::kFigure, true},
        // First form holds except bit 2's test: the figure rule rejects, the merge stage tries the
        // second form (bit 0 set and D2 along d1).
        {"row 2 bit 2 fails: figure rule", Summary(2, {{0, 0}, {10, 0}, {0, 0}}), Summary(5, {{10, 0}, {10, 0}, {0, 10}}), E::kFigure, false},
        {"row 2 bit 2 fails: merge stage", Summary(2, {{0, 0}, {10, 0}, {0, 0}}), Summary(5, {{10, 0}, {10, 0}, {0, 10}}), E::kMergeStage, false},
        {"row 2 bit 0 fails: merge stage stops", Summary(2, {{0, 0}, {10, 0}, {0, 0}}), Summary(3, {{0, 10}, {10, 0}, {0, 0}}), E::kMergeStage, false},
        {"row 2 second form", Summary(2, {{0, 0}, {10, 0}, {0, 0}}), Summary(1, {{10, 0}, {0, 0}, {0, 0}}), E::kMergeStage, true},
        {"row 4 merge: bit 1 fails, second form", Summary(4, {{0, 0}, {0, 0}, {8, 0}}), Summary(2, {{0, 0}, {0, 9}, {8, 0}}), E::kMergeStage, false},
        {"row 4 merge: bit 0 fails, stop", Summary(4, {{0, 0}, {0, 0}, {8, 0}}), Summary(1, {{0, 9}, {0, 0}, {8, 0}}), E::kMergeStage, false},
        {"row 4 merge: first form", Summary(4, {{0, 0}, {0, 0}, {8, 0}}), Summary(4, {{0, 0}, {0, 0}, {2, 0}}), E::kMergeStage, true},
        {"row 4 merge: second form without vector 3", Summary(4, {{0, 0}, {0, 0}, {8, 0}}), Summary(1, {{9, 0}, {0, 0}, {0, 0}}), E::kMergeStage, true},
        {"row 6 block: c0 clear", Summary(6, {{0, 0}, {10, 0}, {10, 0}}), Summary(6, {{0, 0}, {6, 0}, {6, 0}}), E::kBlock, true},
        {"row 6 block: c0 set against D2", Summary(6, {{0, 0}, {10, 0}, {10, 0}}), Summary(7, {{0, 12}, {6, 0}, {6, 0}}), E::kBlock, false},
        {"row 7 needs all three", Summary(7, {{12, 0}, {4, 0}, {4, 0}}), Summary(7, {{12, 0}, {4, 0}, {0, 4}}), E::kBlock, false},
    };
    // An expectation rather than an assertion, so one failing row does not hide the rows after it;
    // `what` names the row.
    for (const Case& c : cases) EXPECT_EQ(MotionAgrees(c.figure, c.other, c.kind), c.agrees) << c.what;
}

struct FigureFixture : ::testing::Test {
    static constexpr uint32_t W = 30, H = 20;
    CTracker tracker{nullptr, nullptr, true};
    void SetUp() override {
        test::EnsureTrackerComponents();
        tracker.ResizeBlockGrid(W, H);
        // Every block starts inside the area, so a test has to clear `inMask` itself to put a
        // block outside.
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) tracker.Block(int32_t(x), int32_t(y))->inMask = 1;
        // The current frame time is fixed at 10'000 ms; history times in the tests are chosen
        // relative to it.
        tracker.SetFrameTimes({10'000, 10'000, 10'000});
    }
    // Figures are created with new and handed to the tracker's set, so they are cleared here and
    // no test deletes one itself.
    void TearDown() override { tracker.ClearFigures(); }
    CTrackerBlock* At(int32_t x, int32_t y) { return tracker.Block(x, y); }
    // A figure over the given blocks (no motion: its seed fill takes nothing).
    CTrackedFigure* Figure(std::initializer_list<std::pair<int32_t, int32_t>> cells) {
        // The first cell becomes the seed, so the list must not be empty.
        auto it = cells.begin();
        auto* f = new CTrackedFigure(&tracker, At(it->first, it->second));
        tracker.InsertFigure(f);
        for (++it; it != cells.end(); ++it) f->AddMember(At(it->first, it->second));
        // AddMember only adds to the sums, so the means and class bits have to be brought up to
        // date once all cells are in.
        f->RecomputeStatistics();
        return f;
    }
};

TEST_F(FigureFixture, CanMergeNeedsBoxesSideBySide) {
    // Gives both figures identical motion, so the gap between the boxes alone decides. The means
    // are written after Figure() has finished, since RecomputeStatistics would replace them with
    // values from the sums.
    auto moving = [](CTrackedFigure* f) {
        f->mean1 = {12, 0}, f->mean2 = {4, 0}, f->mean3 = {4, 0};
        f->classBits = 7;
        return f;
    };
    CTrackedFigure* a = moving(Figure({{2, 2}, {3, 3}}));
    // Squared gaps to a's box: (4, 2) is 1 column away, giving 1, and merges; (5, 3) is 2 away,
    // giving 4; (4, 4) is 1 away on both axes, giving 1 + 1 = 2, which is not below 2; (3, 1) is 1
    // row away and merges.
    struct Case {
        int32_t x, y;
        bool merges;
    };
    // a's box is (2, 2)-(3, 3).
    for (const Case& c : {Case{4, 2, true}, Case{5, 3, false}, Case{4, 4, false}, Case{3, 1, true}}) {
        CTrackedFigure* b = moving(Figure({{c.x, c.y}}));
        EXPECT_EQ(a->CanMerge(*b), c.merges) << c.x << "," << c.y;
        // Frees the block before the next case. b is untracked, so it is destroyed and must not be
        // used afterwards.
        b->EndOrKeep(false, false);
    }
}

TEST_F(FigureFixture, SplitMovesTheSmallerPartToAFigureWithTheHistory) {
    // Columns 3 to 12 are free, a run of 10, which is enough for a cut; the two blocks in column
    // 13 are the smaller part.
    CTrackedFigure* f = Figure({{1, 5}, {2, 5}, {1, 6}, {2, 6}, {13, 5}, {13, 6}});
    f->tracked = true;
    f->history = std::make_unique<CFigureHistory>(true);
    for (int i = 0; i < 3; ++i) f->history->AddItem({1000 + i, 0, 0}, {1, 5, 13, 6}, 90, false, 0, 0);
    f->Split();
    ASSERT_EQ(tracker.Figures().size(), 2u);
    // Expects the new part to be last in the set; the assertion below stops the test if that is f
    // itself.
    CTrackedFigure* part = *tracker.Figures().rbegin();
    ASSERT_NE(part, f);
    EXPECT_EQ(part->Count(), 2);
    EXPECT_EQ(f->Count(), 4);
    EXPECT_EQ(At(13, 6)->figure, part);
    EXPECT_EQ(part->splitFrom, f->id);
    EXPECT_TRUE(part->splitReceived && part->splitValid);
    ASSERT_TRUE(part->history);
    // The part starts with a copy of all three items, although it was cut off only now.
    EXPECT_EQ(part->history->count, 3u);
    EXPECT_EQ(part->historyStart, 2);
    EXPECT_TRUE(f->skipNextTravel && part->skipNextTravel);

    // Eight free columns are no gap; nor are nine when a border block bridges them.
    CTrackedFigure* g = Figure({{1, 12}, {10, 12}});
    // Split needs a history, even an empty one. Here columns 2 to 9 are free, one short of the
    // nine needed.
    g->history = std::make_unique<CFigureHistory>(true);
    g->Split();
    EXPECT_EQ(g->Count(), 2);
    CTrackedFigure* h = Figure({{1, 15}, {11, 15}});
    h->history = std::make_unique<CFigureHistory>(true);
    // Columns 2 to 10 would be a run of nine; a border block in column 6 breaks it into two runs
    // of four.
    h->AddBorderBlock(At(6, 16));
    h->Split();
    EXPECT_EQ(h->Count(), 2);
}

// A tracked figure that loses its blocks is kept only when its box, grown by two blocks, lies
// inside the grid with all four corner blocks inside the area.
TEST_F(FigureFixture, EndOrKeepKeepsOnlyFiguresThatVanishInsideTheArea) {
    tracker.PredictionSettings() = {100, 100, 25};
    // The extent box grown by two spans (x0 - 3, y0 - 3) to (x0 + 3, y0 + 3). For x0 = 5 that is
    // columns 2 to 8, inside the grid; for x0 = 1 it begins at -2, and for x0 = 27 it reaches 30,
    // past the last column 29.
    struct Case {
        int32_t x0, y0;
        bool cornerOutside;
        bool kept;
    };
    for (const Case& c : {Case{5, 5, false, true}, Case{1, 5, false, false}, Case{5, 5, true, false}, Case{27, 5, false, false}}) {
        // The extent box of a 2 x 2 figure at (x0, y0) spans (x0 - 1, y0 - 1)-(x0 + 1, y0 + 1):
        // its grown corner at the lower right is (x0 + 3, y0 + 3).
        At(c.x0 + 3, c.y0 + 3)->inMask = c.cornerOutside ? 0 : 1;
        CTrackedFigure* f = Figure({{c.x0, c.y0}, {c.x0 + 1, c.y0 + 1}});
        f->tracked = true;
        f->history = std::make_unique<CFigureHistory>(true);
        for (int i = 0; i < 12; ++i) f->history->AddItem({9000 + 40 * i, 0, 0}, {c.x0, c.y0, c.x0 + 1, c.y0 + 1}, 90, false, 0, 0);
        // Read beforehand, because EndOrKeep may destroy f; the kept set is then searched by id
        // and not through the pointer.
        const int64_t id = f->id;
        const bool destroyed = f->EndOrKeep(false, false);
        EXPECT_EQ(!destroyed, c.kept) << c.x0 << " " << c.cornerOutside;
        EXPECT_EQ(tracker.KeptFigures().count(id), c.kept ? 1u : 0u);
        EXPECT_EQ(At(c.x0, c.y0)->figure, nullptr);
        // Figures hold pointers to blocks, so they go before the grid is resized. The mask is then
        // filled again, since a case may have cleared a corner.
        tracker.ClearFigures();
        tracker.ResizeBlockGrid(W, H);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) At(int32_t(x), int32_t(y))->inMask = 1;
    }
}

TEST_F(FigureFixture, AbsorbTakesOnlyNewerHistoryItemsAndTheBlocks) {
    CTrackedFigure* a = Figure({{3, 3}});
    CTrackedFigure* b = Figure({{4, 3}, {5, 3}});
    a->history = std::make_unique<CFigureHistory>(true);
    b->history = std::make_unique<CFigureHistory>(true);
    for (int64_t t : {100, 200}) a->history->AddItem({t, 0, 0}, {3, 3, 3, 3}, 90, false, 0, 0);
    for (int64_t t : {100, 200, 300, 400, 500}) b->history->AddItem({t, 0, 0}, {4, 3, 5, 3}, 90, false, 0, 0);
    b->AddBorderBlock(At(6, 3));
    // b is untracked, so Absorb destroys it instead of keeping it, and only the saved id can be
    // used afterwards.
    const int64_t bId = b->id;
    a->Absorb(b, true, false);
    // From b's newest item not later than a's last (200) up to b's second newest; b's newest
    // is left to a's own update.
    ASSERT_EQ(a->history->count, 5u);
    // The merged times are 100, 200, 200, 300, 400: b's item at 200 is taken although a already
    // has one for that time.
    EXPECT_EQ(a->history->GetItem(2).times.time0, 200);
    EXPECT_EQ(a->history->GetItem(4).times.time0, 400);
    EXPECT_EQ(At(6, 3)->borderFigure, a);
    // Blocks without motion are not accepted by a figure without motion: they stay free.
    EXPECT_EQ(At(4, 3)->figure, nullptr);
    // b has left the figure set, and its destructor has reported the id as the latest deleted one.
    EXPECT_EQ(tracker.Figures().count(bId), 0u);
    EXPECT_EQ(tracker.DeletedFigureIds().back(), bId);
}

}  // namespace
}  // namespace kwlib

namespace kwlib {
namespace {

// A figure lost less than half a second ago takes over a new untracked figure next to its
// extent box that moves its way; a confirmed figure there, or a longer loss, prevents it.
TEST_F(FigureFixture, HotKeepGivesARecentlyLostFigureItsBlocksBack) {
    // 499 and 500 ms lie on either side of the half-second limit, which is exclusive; the 100 ms
    // case is well within it, so only the candidate's `tracked` flag can prevent the takeover.
    struct Case {
        int64_t lostFor;
        bool candidateTracked;
        bool reidentified;
    };
    for (const Case& c : {Case{499, false, true}, Case{500, false, false}, Case{100, true, false}}) {
        tracker.PredictionSettings() = {100, 100, 25};
        // The deadline runs on the wall clock, unlike the fixed frame time, so it is set a minute
        // ahead of the real time.
        tracker.SetDeadline(WallTickMs() + 60'000);
        CTrackedFigure* k = Figure({{5, 5}, {6, 6}});
        k->tracked = true;
        k->history = std::make_unique<CFigureHistory>(true);
        const int64_t last = 10'000 - c.lostFor;
        // Counts down so that items are added oldest first: for a loss of 499 ms they run from
        // 9061 to 9501 in steps of 40.
        for (int i = 11; i >= 0; --i) k->history->AddItem({last - 40 * i, 0, 0}, {5, 5, 6, 6}, 90, false, 0, 0);
        // False means k was kept, so the pointer stays valid for the checks below; the test cannot
        // go on otherwise.
        ASSERT_FALSE(k->EndOrKeep(false, true));
        CTrackedFigure* f = Figure({{7, 5}, {7, 6}});  // one column from the extent box (4, 4)-(6, 6)
        // Written directly, because the blocks have no motion and would leave the candidate
        // without a direction.
        f->mean3 = {4, 0};
        f->tracked = c.candidateTracked;
        const int64_t fId = f->id;
        EXPECT_TRUE(tracker.HotKeep());
        // k exists in either outcome and only changes sets, so it can be looked up by pointer; f
        // is destroyed when k takes its blocks, so it is looked up by id.
        EXPECT_EQ(tracker.Figures().count(k), c.reidentified ? 1u : 0u) << c.lostFor;
        EXPECT_EQ(tracker.KeptFigures().count(k), c.reidentified ? 0u : 1u) << c.lostFor;
        EXPECT_EQ(tracker.Figures().count(fId), c.reidentified ? 0u : 1u) << c.lostFor;
        if (c.reidentified) {
            EXPECT_EQ(At(7, 5)->figure, k);
        }
        tracker.ClearFigures();
        tracker.ResizeBlockGrid(W, H);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) At(int32_t(x), int32_t(y))->inMask = 1;
    }
}

}  // namespace
}  // namespace kwlib
