// The red-orange-green model over rendered signals: it finds the three lamps of a column cycling
// red, red with orange, green and orange by itself, turns learnt after its tracking period, and
// then reports the phases the picture shows; columns and sequences that are no signal make it
// learn again.
#include "main/lib/vca/traffic_light_rog.h"

#include <gtest/gtest.h>

#include "main/lib/vca/testing/traffic_light_scene.h"

namespace kwlib {
namespace {

using test::CLampDisc;
using test::CRogCycle;
using test::CSignalScene;

constexpr int64_t kStart = 1000000;

int32_t PhaseOfLitSum(int32_t s) { return s == 1 ? 8 : s == 3 ? 4 : s == 4 ? 1 : s == 2 ? 2 : 0; }

std::vector<CLampDisc> Column(bool greenOnTop = false) {
    return {{80, greenOnTop ? 50 : 20, 4, 1}, {80, 35, 4, 2}, {80, greenOnTop ? 20 : 50, 4, 4}};
}

struct CRogRun {
    CRogRun(std::vector<CLampDisc> lamps, uint32_t noise, int64_t cycleOffset)
        : scene(std::move(lamps), 160, 120, noise), model(&scene.frames.cache, 400, 400), offset(cycleOffset) {
        scene.Show(kStart, 0);
        EXPECT_TRUE(model.Configure(0, 70, 10, 90, 60));
    }
    // Frames every 40 ms up to `until`; `litSum` says what the picture shows at a time.
    void Run(int64_t until, const std::function<int32_t(int64_t)>& litSum) {
        for (; t <= until; t += 40) {
            scene.Show(t, litSum(t));
            model.ProcessFrame();
            if (model.GetStateTracker().IsLearnt() && learntAt == 0) learntAt = t;
            if (model.GetStateTracker().IsLearnt()) observed.push_back({t, model.GetStateTracker().GetMainPhase()});
        }
    }
    void RunCycle(int64_t until, const CRogCycle& cycle = {}) {
        Run(until, [&](int64_t at) { return cycle.LitSum(at - kStart - offset + cycle.Length()); });
    }

    CSignalScene scene;
    CTrafficLightROG model;
    int64_t offset;
    int64_t t = kStart + 40;
    int64_t learntAt = 0;
    std::vector<std::pair<int64_t, int32_t>> observed;
};

TEST(CTrafficLightROG, LearnsARenderedColumnAndReportsItsPhases) {
    struct Case {
        const char* name;
        uint32_t noise;
        int64_t offset;  // where in the cycle the first frame falls, and how switches meet analyses
    } cases[] = {{"clean, switches just after analyses", 0, 40}, {"noisy, switches anywhere", 6, 4173}};
    const CRogCycle cycle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRogRun run(Column(), c.noise, c.offset);
        run.RunCycle(kStart + 200000);
        ASSERT_NE(run.learntAt, 0);
        // Learnt only after its 200 tracking analyses (80 s) and two green onsets.
        EXPECT_GT(run.learntAt - kStart, 80000);
        const auto& lamps = run.model.Lamps();
        ASSERT_TRUE(lamps.contains(1) && lamps.contains(2) && lamps.contains(4));
        // The positions are the discs' centres in the picture.
        std::map<int32_t, std::pair<int32_t, int32_t>> where;
        for (const auto& p : run.model.GetStateTracker().GetPositions()) where[p.code] = {p.x, p.y};
        for (const CLampDisc& d : Column()) {
            EXPECT_NEAR(where[d.code].first, d.x, 2) << d.code;
            EXPECT_NEAR(where[d.code].second, d.y, 2) << d.code;
        }
        // Every analysis reports what the picture shows, but for the analysis or two a switch
        // takes to be seen.
        int wrong = 0;
        for (const auto& [at, phase] : run.observed) {
            const int64_t into = at - kStart - c.offset + cycle.Length();
            const bool nearSwitch = cycle.LitSum(into) != cycle.LitSum(into - 800);
            if (!nearSwitch && phase != PhaseOfLitSum(cycle.LitSum(into))) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        // The history dates each phase from the analysis that first saw it.
        for (const auto& [key, entry] : run.model.GetStateTracker().GetMainHistory()) {
            const int64_t into = key - kStart - c.offset + cycle.Length();
            EXPECT_EQ(PhaseOfLitSum(cycle.LitSum(into)), entry.phase) << key;
            EXPECT_NE(cycle.LitSum(into), cycle.LitSum(into - 800)) << key;
        }
    }
}

TEST(CTrafficLightROG, AColumnWithGreenAboveRedIsNoSignal) {
    CRogRun run(Column(true), 0, 40);
    run.RunCycle(kStart + 120000);
    EXPECT_EQ(run.learntAt, 0);
    EXPECT_TRUE(run.model.IsLearning());
    EXPECT_TRUE(run.model.Lamps().empty());
}

TEST(CTrafficLightROG, ImplausibleSequencesMakeItLearnAgain) {
    const CRogCycle cycle;
    struct Case {
        const char* name;
        int64_t from, length;
        int32_t shown;  // the lit sum shown instead of the cycle's
        int64_t resetWithin;
    } cases[] = {
        // Orange lasting over five seconds (the 14th analysis after the first sees it).
        {"orange stuck", 0, 12000, 2, 6500},
        // Everything dark for over three seconds.
        {"all dark", 0, 12000, 0, 4500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRogRun run(Column(), 0, 40);
        run.RunCycle(kStart + 150000);
        ASSERT_NE(run.learntAt, 0);
        // From the start of the next orange phase on, the picture shows `shown`.
        int64_t from = run.t;
        while (cycle.LitSum(from - kStart - 40 + cycle.Length()) != 2 ||
               cycle.LitSum(from - 40 - kStart - 40 + cycle.Length()) == 2)
            from += 40;
        run.Run(from - 40, [&](int64_t at) { return cycle.LitSum(at - kStart - 40 + cycle.Length()); });
        int64_t resetAt = 0;
        for (; run.t < from + c.length; run.t += 40) {
            run.scene.Show(run.t, c.shown);
            run.model.ProcessFrame();
            if (!resetAt && !run.model.GetStateTracker().IsLearnt()) resetAt = run.t;
        }
        ASSERT_NE(resetAt, 0);
        EXPECT_LE(resetAt - from, c.resetWithin);
        EXPECT_GE(resetAt - from, c.shown == 2 ? 5000 : 3000);
        EXPECT_TRUE(run.model.IsLearning());
    }
}

}  // namespace
}  // namespace kwlib
