/*
 * Exercises the ring exchange, stale-item detection, smoothing, prediction and thread sharing of
 * CFigureHistory through its public interface. Most cases feed boxes whose column and time both
 * derive from one index k, so an item read back can be checked against its index alone. Logged
 * lines go to a process-wide recorder that the tests drain and compare, so a line left behind by
 * one step would count against the next check. The ring pools are process-wide too, which is why
 * the fixture tops them up before each test and one test empties them first.
 */
#include "main/lib/tracker/figure_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

// Hands over the lines recorded since the last call, so a call serves both as a check and as a
// reset. The recorder's lock is held throughout because other threads may log.
std::vector<std::pair<int, std::string>> TakeLines() {
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    auto lines = std::move(test::Recorded().lines);
    // A moved-from vector has an unspecified content, so it is cleared explicitly before the next
    // line is recorded.
    test::Recorded().lines.clear();
    return lines;
}

CTimestampSet At(int64_t t) { return {t, t + 1, t + 2}; }

// Item k: a 4 x 3 box at column k, time 1000 + 40 k.
void AddSteps(CFigureHistory& h, int from, int to) {
    for (int k = from; k < to; ++k) h.AddItem(At(1000 + 40 * k), {k, 2, k + 3, 4}, 0, false, 0, 0);
}

// Column and time must both match: item 59 has x0 59 and time 3360. A zeroed item never passes,
// since k = 0 needs time 1000.
bool IsItem(const CFigureHistoryItem& it, int k) { return it.x0 == k && it.times.time0 == 1000 + 40 * k; }

struct FigureHistoryTest : ::testing::Test {
    void SetUp() override {
        test::EnsureLinesRecorded();
        test::Recorded().Clear();
        // A history with a smoothed part takes two rings. With long rings in stock, the exchange
        // at the fiftieth item draws from the pool and logs nothing, which the checks for an empty
        // log rely on.
        CFigureHistoryPools::TopUp(20, 4);
    }
};

TEST_F(FigureHistoryTest, ShortRingIsExchangedAtTheFiftiethItem) {
    CFigureHistory h(true);
    AddSteps(h, 0, 30);
    CFigureHistory early(h, false);
    AddSteps(h, 30, 49);
    // Counted while h still holds its two short rings, so the exchange shows as two more short
    // rings and two fewer long ones.
    const std::size_t shortBefore = CFigureHistoryPools::ShortCount(), longBefore = CFigureHistoryPools::LongCount();
    EXPECT_EQ(h.RawCapacity(), 50u);
    AddSteps(h, 49, 50);
    EXPECT_EQ(h.RawCapacity(), 3000u);
    EXPECT_EQ(CFigureHistoryPools::ShortCount(), shortBefore + 2);  // raw and smoothed
    EXPECT_EQ(CFigureHistoryPools::LongCount(), longBefore - 2);
    for (int k = 0; k < 50; ++k) ASSERT_TRUE(IsItem(h.GetItem(k), k)) << k;
    // The view was made on the short ring. It shares the container, not the ring itself, so after
    // the exchange it reads the same items from the long ring.
    for (int k = 0; k < 30; ++k) ASSERT_TRUE(IsItem(early.GetItem(k), k)) << k;
    EXPECT_TRUE(IsItem(early.GetLastItem(), 29));
    EXPECT_TRUE(IsItem(h.GetFirstItem(), 0));
    EXPECT_TRUE(TakeLines().empty());

    // A deep copy is writable on rings of its own.
    CFigureHistory copy(h, true);
    EXPECT_FALSE(copy.IsReadOnly());
    EXPECT_EQ(copy.RawCapacity(), 3000u);
    copy.AddItem(At(999999), {9, 9, 9, 9}, 0, false, 0, 0);
    EXPECT_EQ(h.count, 50u);
    EXPECT_TRUE(IsItem(h.GetLastItem(), 49));
    EXPECT_EQ(copy.GetLastItem().x0, 9);
    EXPECT_TRUE(copy.HasSmoothed());
    EXPECT_FALSE(early.HasSmoothed());
}

TEST_F(FigureHistoryTest, ViewsDetectRefilledAndMissingItems) {
    CFigureHistory h(true);
    AddSteps(h, 0, 60);
    CFigureHistory view(h, false);
    EXPECT_TRUE(IsItem(view.fallback, 0));
    AddSteps(h, 60, 3060);
    TakeLines();

    // Item 3059 goes to slot 3059 mod 3000 = 59. Its time, 123360, gives the refill away to a view
    // whose newest item has time 3360, and the view returns its fallback, item 0.
    const CFigureHistoryItem got = view.GetItem(59);  // its slot now holds item 3059
    EXPECT_TRUE(IsItem(got, 0));
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(1, std::string("GetItem( 59 ) Read-only figure history item overwritten! Size: 60 IGNORED")));
    EXPECT_TRUE(IsItem(view.GetItem(58), 0));
    TakeLines();

    // The indices cover an item not yet added (3060), one already refilled (59), a negative one,
    // and one past the view's own count. For the last, slot 60 does hold the owner's valid item
    // 60, yet the view must not return it.
    struct Case {
        const CFigureHistory& history;
        int32_t index;
        std::string line;
    } cases[] = {
        {h, 3060, "CRITICAL GetItem( 3060 ) Non read-only figure history item overwritten! Size: 3060 CRITICAL"},
        {h, 59, "CRITICAL GetItem( 59 ) Non read-only figure history item overwritten! Size: 3060 CRITICAL"},
        {h, -1, "CRITICAL GetItem( -1 ) Non read-only figure history item overwritten! Size: 3060 CRITICAL"},
        {view, 60, "GetItem( 60 ) Read-only figure history item overwritten! Size: 60 IGNORED"},
    };
    for (const Case& c : cases) {
        const CFigureHistoryItem it = c.history.GetItem(c.index);
        auto l = TakeLines();
        ASSERT_EQ(l.size(), 1u) << c.index;
        EXPECT_EQ(l[0].second, c.line);
        EXPECT_EQ(it.times.time0, c.history.fallback.times.time0);
    }
    // With 3060 items on 3000 slots, index 60 is the oldest one still held.
    EXPECT_TRUE(IsItem(h.GetItem(60), 60));
    EXPECT_TRUE(TakeLines().empty());

    // Writing through a view is refused and changes nothing.
    view.AddItem(At(1), {1, 1, 1, 1}, 0, false, 0, 0);
    view.AddItem(At(1), {1, 1, 1, 1}, {1, 1, 1, 1}, 0, false, 0, 0);
    EXPECT_EQ(view.count, 60u);
    EXPECT_EQ(view.stamp, 1000 + 40 * 59);
    EXPECT_EQ(h.count, 3060u);
    lines = TakeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(1, std::string("Current CFigureHistory object is read only!")));

    // The view can take over writing.
    view.TakeWriteRole(h);
    EXPECT_TRUE(h.IsReadOnly());
    EXPECT_FALSE(view.IsReadOnly());
}

TEST_F(FigureHistoryTest, LastItemOfAnEmptyHistoryOnAUsedRing) {
    CFigureHistoryPools::Release();
    {
        CFigureHistory used(false);
        // Stops one item short of the exchange, which would draw on the emptied long pool and log
        // a line of its own. When the scope ends the ring returns to the pool reset, but with the
        // 49 old items still in its slots.
        AddSteps(used, 0, 49);
    }
    CFigureHistory h(false);  // takes the used ring back
    const CFigureHistoryItem it = h.GetLastItem();
    EXPECT_EQ(it.times.time0, 0);
    EXPECT_EQ(it.x1, 0);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, "CRITICAL GetLastItem() Non read-only figure history item overwritten! Size: 0 CRITICAL");
    CFigureHistory fresh(false);  // a new zeroed ring: nothing stale, nothing logged
    EXPECT_EQ(fresh.GetLastItem().times.time0, 0);
    EXPECT_TRUE(TakeLines().empty());
}

// Degree-7 Bezier value by de Casteljau in double precision.
double Bezier(std::vector<double> p, double u) {
    for (int r = 7; r > 0; --r)
        for (int j = 0; j < r; ++j) p[j] = (1 - u) * p[j] + u * p[j + 1];
    return p[0];
}

TEST_F(FigureHistoryTest, SmoothingFollowsTheBezierCurveOfTheEightNewestItems) {
    CFigureHistory h(true);
    std::vector<CFigureHistoryItem> before;
    const int xs[] = {0, 5, 2, 9, 4, 12, 7, 3, 15, 1, 20, 6, 6, 30, 2};
    const int64_t ts[] = {0, 40, 90, 120, 200, 230, 280, 350, 390, 420, 500, 520, 590, 640, 700};
    for (int n = 1; n <= 15; ++n) {
        std::vector<CFigureHistoryItem> prev;
        for (int i = 0; i < n - 1; ++i) prev.push_back(h.GetSmoothedItem(i));
        const int x = xs[n - 1];
        h.AddItem(At(ts[n - 1]), {x, x / 2, x + 10, x + 4}, 0, false, 0, 0);
        const CFigureHistoryItem newest = h.GetSmoothedItem(n - 1);
        EXPECT_EQ(newest.x0, x) << n;
        EXPECT_EQ(newest.x1, x + 10) << n;
        if (n < 8) {
            for (int i = 0; i < n; ++i) EXPECT_EQ(h.GetSmoothedItem(i).x0, xs[i]);
            continue;
        }
        const int a = n - 8;
        // The curve starts at item a with u = 0, so that item and all older ones keep the values
        // they had before this call.
        for (int i = 0; i <= a; ++i) EXPECT_EQ(h.GetSmoothedItem(i).x0, prev[i].x0) << n << " " << i;
        // The first control point is the already smoothed item and the other seven are raw, so
        // successive curves join. With n = 9, the curve starts at item 1 as smoothed at n = 8 and
        // uses raw items 2 to 8.
        std::vector<double> p{double(prev[a].x0)};
        for (int j = 1; j < 8; ++j) p.push_back(xs[a + j]);
        for (int i = a; i < n; ++i) {
            // The parameter follows time, not index: with n = 8, item 1 gets 40 / 350 = 0.114
            // rather than 1 / 7.
            const double u = double(ts[i] - ts[a]) / double(ts[n - 1] - ts[a]);
            const CFigureHistoryItem s = h.GetSmoothedItem(i);
            // Truncation can turn a tiny arithmetic difference near a whole number into a full
            // block, hence the tolerance of 1.
            EXPECT_NEAR(s.x0, std::trunc(Bezier(p, u)), 1) << n << " " << i;
            EXPECT_EQ(s.cx, (s.x0 + s.x1) / 2 + (0)) << n << " " << i;  // x1 = x0 + 10 exactly on the curve
            EXPECT_EQ(h.GetItem(i).x0, xs[i]);  // the raw part is never changed
        }
    }
    EXPECT_TRUE(TakeLines().empty());

    // Eight items of one time stamp: no curve, the smoothed items stay as pushed.
    CFigureHistory still(true);
    // The time span from oldest to newest is zero here, so the curve parameter would be 0 / 0.
    for (int k = 0; k < 10; ++k) still.AddItem(At(500), {k * 3, 0, k * 3 + 1, 1}, 0, false, 0, 0);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(still.GetSmoothedItem(k).x0, k * 3);
}

// A ground where one block is one metre, so both prediction modes should give the same path. The
// divisor 40 must match the grid width the tests pass: x = 10 becomes 10 * 16384 / 40 = 4096
// virtual units.
struct CFlatGround : IPredictionGround {
    bool configured = true;
    bool IsConfigured() const override { return configured; }
    void PixelToGround(int32_t x, int32_t y, int32_t, float& gx, float& gy) const override { gx = float(x), gy = float(y); }
    void GroundToVirtual(float gx, float gy, int32_t& vx, int32_t& vy) const override {
        vx = int32_t(gx * 16384 / 40), vy = int32_t(gy * 16384 / 40);
    }
    float MeasureBoxWidth(const CFigureBox& b, int32_t) const override { return float(b.x1 - b.x0); }
    float MeasureBoxHeight(const CFigureBox& b, int32_t) const override { return float(b.y1 - b.y0); }
};

TEST_F(FigureHistoryTest, PredictionMovesTheWindowAtOnePointOneTimesTheSpeed) {
    for (bool onGround : {false, true}) {
        // One block to the right every 100 ms.
        CFigureHistory h(true);
        for (int k = 0; k < 20; ++k) h.AddItem(At(100 * k), {k, 10, k + 4, 14}, 90, false, 0, 0);
        CFlatGround ground;
        const int64_t last = 1900;
        ASSERT_TRUE(h.StartPrediction(At(last + 100), onGround ? &ground : nullptr, 40, 100, 100, 100));
        EXPECT_EQ(h.groundMode, onGround);
        EXPECT_EQ(h.windowTimeoutMs, 6500);
        EXPECT_EQ(h.boxTimeoutMs, 15000);
        EXPECT_EQ(h.refIndex, 18);
        const int32_t width = h.window.x1 - h.window.x0, height = h.window.y1 - h.window.y0;
        for (int f = 2; f < 30; ++f) {
            const int64_t now = last + 100 * f;
            h.AdvancePrediction(At(now), onGround ? &ground : nullptr, 40);
            // The figure's own speed is one block per 100 ms, so 500 ms after the reference time
            // the centre is expected 5.5 blocks further on.
            const double expected = h.refCx + 1.1 * double(now - h.refTime) / 100;
            // The smoothed items carry truncation steps of one block, which the speed estimate
            // sees; after 2.9 s a speed of 1.0 would lag by 2.9 blocks.
            EXPECT_NEAR((h.window.x0 + h.window.x1) / 2.0, expected, 2) << onGround << " " << f;
            EXPECT_NEAR((h.window.y0 + h.window.y1) / 2, 12, 1);
            EXPECT_EQ(h.window.x1 - h.window.x0, width);
            EXPECT_EQ(h.window.y1 - h.window.y0, height);
        }
        // A ground that is passed but no longer configured must end ground mode in the middle of a
        // prediction.
        ground.configured = false;
        h.AdvancePrediction(At(5000), &ground, 40);
        EXPECT_FALSE(h.groundMode);
    }
}

TEST_F(FigureHistoryTest, PredictionStartsOnlyWithSettingsAndAReference) {
    CFigureHistory h(true);
    AddSteps(h, 0, 10);
    const CFigureBox window = h.window;
    EXPECT_FALSE(h.StartPrediction(At(2000), nullptr, 40, 0, 0, 0));
    // A single zero percentage is enough to refuse the start, and a refused start leaves the
    // reference, timeouts and window untouched.
    EXPECT_FALSE(h.StartPrediction(At(2000), nullptr, 40, 100, 100, 0));
    EXPECT_EQ(h.refIndex, -1);
    EXPECT_EQ(h.windowTimeoutMs, 0);
    EXPECT_EQ(h.window, window);

    CFigureHistory empty(true);
    EXPECT_FALSE(empty.StartPrediction(At(2000), nullptr, 40, 100, 100, 100));

    // Nothing above the floor: no reference.
    h.ResetPrediction(false);
    EXPECT_EQ(h.floorIndex, 10);
    h.AddItem(At(3000), {1, 1, 3, 3}, 0, false, 0, 0);
    // The eleventh item has index 10, which equals the floor, so no item lies above it.
    h.floorIndex = 10;
    EXPECT_FALSE(h.StartPrediction(At(3100), nullptr, 40, 100, 100, 100));

    // Reference and baseline of one time stamp: the window stays put.
    CFigureHistory still(true);
    // The boxes move but the time does not, so no speed can be derived from them.
    for (int k = 0; k < 12; ++k) still.AddItem(At(500), {k, 0, k + 2, 2}, 0, false, 0, 0);
    ASSERT_TRUE(still.StartPrediction(At(600), nullptr, 40, 100, 100, 100));
    const CFigureBox w = still.window;
    still.AdvancePrediction(At(700), nullptr, 40);
    EXPECT_EQ(still.window, w);
}

// Views made on the tracker's thread are read and released on another while the owner goes on
// adding; other histories come and go meanwhile on a third thread (the pools are shared).
TEST_F(FigureHistoryTest, ViewsAndPoolsAcrossThreads) {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::unique_ptr<CFigureHistory>> handed;
    std::atomic<bool> done{false};
    std::atomic<int> checked{0};
    std::thread reader([&] {
        for (;;) {
            std::unique_ptr<CFigureHistory> view;
            {
                // The queue lock covers only the hand-over. The view is read and destroyed outside
                // it, while the owner keeps adding.
                std::unique_lock<std::mutex> l(lock);
                ready.wait(l, [&] { return !handed.empty() || done.load(); });
                // Returns only once the queue is empty, even after done is set, so all 400 views
                // are checked.
                if (handed.empty()) return;
                view = std::move(handed.front());
                handed.pop_front();
            }
            for (uint32_t i = 0; i < view->count; i += 7) {
                const CFigureHistoryItem it = view->GetItem(static_cast<int32_t>(i));
                // The owner adds 4000 items to 3000 slots, so the fallback is a legitimate answer:
                // at 3010 items, indices 0 to 9 are already gone.
                EXPECT_TRUE(IsItem(it, static_cast<int>(i)) || it.times == view->fallback.times) << i;
            }
            checked.fetch_add(1);
        }
    });
    std::thread churn([&] {
        for (int k = 0; k < 300; ++k) {
            CFigureHistory other(true);
            // Going past 50 items makes every round exchange both short rings for long ones, so
            // both pools are used concurrently.
            AddSteps(other, 0, 55);
        }
    });
    CFigureHistory h(true);
    for (int k = 0; k < 400; ++k) {
        AddSteps(h, k * 10, k * 10 + 10);
        auto view = std::make_unique<CFigureHistory>(h, false);
        std::lock_guard<std::mutex> l(lock);
        handed.push_back(std::move(view));
        ready.notify_one();
    }
    churn.join();
    {
        std::lock_guard<std::mutex> l(lock);
        // Set under the lock, since otherwise the change and its notification could fall between
        // the reader's test of the condition and its going to sleep, and the reader would never
        // wake.
        done = true;
    }
    ready.notify_one();
    reader.join();
    EXPECT_EQ(checked.load(), 400);
}

}  // namespace
}  // namespace kwlib
