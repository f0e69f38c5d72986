// The railroad model over rendered crossing lights: a flashing white lamp, then two reds
// flashing alternately, are learnt as white, left red and right red; the model then reports stop
// while the reds flash and go while white flashes, and rejects reds that flash together.
#include "main/lib/vca/traffic_light_railroad.h"

#include <gtest/gtest.h>

#include "main/lib/vca/testing/traffic_light_scene.h"

namespace kwlib {
namespace {

using test::CLampDisc;
using test::CSignalScene;

constexpr int64_t kStart = 2000000;
constexpr int32_t kLeft = CTrafficLightRailRoad::kLeftRed, kRight = CTrafficLightRailRoad::kRightRed,
                  kWhite = CTrafficLightRailRoad::kWhite;

const std::vector<CLampDisc> kCrossing{{80, 15, 3, kWhite}, {70, 30, 3, kLeft}, {90, 30, 3, kRight}};

// What the crossing shows at `t` ms after the start: white flashing (600 ms on, 600 ms off), or
// the reds flashing, each 400 ms in 1200 ms: alternately with a 200 ms dark gap between them, or
// together when `together`.
struct CCrossingScript {
    std::vector<std::pair<int64_t, bool>> periods;  // {until, reds}
    bool together = false;
    bool gap = true;
    int32_t LitSum(int64_t t) const {
        bool reds = false;
        for (const auto& [until, r] : periods)
            if (t < until) {
                reds = r;
                break;
            }
        const int64_t into = t % 1200;
        if (!reds) return into < 600 ? kWhite : 0;
        if (together) return into < 400 ? kLeft | kRight : 0;
        if (!gap) return into < 600 ? kLeft : kRight;
        return into < 400 ? kLeft : into >= 600 && into < 1000 ? kRight : 0;
    }
};

struct CRailRun {
    explicit CRailRun(uint32_t noise = 0)
        : scene(kCrossing, 160, 120, noise), model(&scene.frames.cache, 200, 200) {
        scene.Show(kStart, 0);
        EXPECT_TRUE(model.Configure(1, 60, 5, 100, 40));
    }
    void Run(int64_t until, const CCrossingScript& script) {
        for (; t <= until; t += 40) {
            scene.Show(kStart + t, script.LitSum(t));
            model.ProcessFrame();
            modes.insert(model.Mode());
            const auto& s = model.GetStateTracker();
            if (s.IsLearnt()) {
                if (!learntAt) learntAt = t;
                observed.push_back({t, s.GetMainPhase()});
            }
        }
    }
    CSignalScene scene;
    CTrafficLightRailRoad model;
    int64_t t = 40;
    int64_t learntAt = 0;
    std::vector<std::pair<int64_t, int32_t>> observed;
    std::set<int32_t> modes;
};

TEST(CTrafficLightRailRoad, LearnsWhiteThenBothRedsAndReportsStopAndGo) {
    for (uint32_t noise : {0u, 3u}) {
        SCOPED_TRACE(noise);
        // White long enough (55 s) for the model to settle on watching white alone.
        CCrossingScript script{{{25000, false}, {70000, true}, {125000, false}, {150000, true}}};
        CRailRun run(noise);
        run.Run(150000, script);
        ASSERT_NE(run.learntAt, 0);
        const auto& lamps = run.model.Lamps();
        ASSERT_TRUE(lamps.contains(kWhite) && lamps.contains(kLeft) && lamps.contains(kRight));
        for (const auto& p : run.model.GetStateTracker().GetPositions()) {
            const CLampDisc& d = *std::find_if(kCrossing.begin(), kCrossing.end(), [&](const CLampDisc& l) { return l.code == p.code; });
            EXPECT_NEAR(p.x, d.x, 1) << p.code;
            EXPECT_NEAR(p.y, d.y, 1) << p.code;
        }
        // Stop while the reds flash; go while white flashes, once four seconds have passed since
        // the reds gave way.
        int stop = 0, go = 0, wrong = 0;
        for (const auto& [at, phase] : run.observed) {
            if (at >= 74500 && at < 125000) {
                go += phase == MainPhase::Go;
                wrong += phase == MainPhase::Stop;
            } else if (at >= 126000 && at < 150000) {
                stop += phase == MainPhase::Stop;
                wrong += phase == MainPhase::Go;
            }
        }
        EXPECT_GT(go, 0);
        EXPECT_GT(stop, 0);
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(run.modes.contains(3));
    }
}

// Every analysis in which one red takes over from the other sees both lit (their frames share
// the analysis window): that moment alone must not make the pair look in phase.
TEST(CTrafficLightRailRoad, RedsAlternatingWithoutAGapAreAPair) {
    CCrossingScript script{{{25000, false}, {80000, true}}, false, false};
    CRailRun run;
    run.Run(80000, script);
    EXPECT_TRUE(run.model.Lamps().contains(kLeft) && run.model.Lamps().contains(kRight));
    EXPECT_FALSE(run.model.IsLearning());
}

TEST(CTrafficLightRailRoad, RedsFlashingTogetherAreNoPair) {
    CCrossingScript script{{{25000, false}, {80000, true}}, true};
    CRailRun run;
    run.Run(80000, script);
    EXPECT_EQ(run.learntAt, 0);
    EXPECT_TRUE(run.model.IsLearning());
    EXPECT_FALSE(run.model.Lamps().contains(kLeft) && run.model.Lamps().contains(kRight));
}

TEST(CTrafficLightRailRoad, UnmatchedSwitchesAreCountedFromTheNewest) {
    struct Case {
        std::set<int64_t> a, b;
        uint32_t unmatched;
    } cases[] = {
        {{1000, 2000, 3000}, {1000, 2000, 3000}, 0},
        {{1000, 2000, 3000}, {1300, 2300, 3300}, 0},
        // The cursor landing on B's oldest time keeps the distance measured before it.
        {{1000, 2000, 3000}, {1301, 2301, 3301}, 3},
        {{1000, 2000, 3000, 4000}, {}, 0},
        {{5000, 6000}, {1000, 2000, 3000}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(CTrafficLightRailRoad::CountUnmatchedSwitches(c.a, c.b), c.unmatched);
}

}  // namespace
}  // namespace kwlib
