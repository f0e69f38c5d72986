// The sabotage alarm class over synthetic pictures: a textured scene learnt, then covered,
// turned away and blurred, each signalled with its kind; a normal clip raises nothing. Also the
// alarm timing, the classification shares, the stored reference and bad stored records.
#include "main/lib/vca/alarm_detector_sabotage.h"

#include <gtest/gtest.h>

#include <random>

#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

constexpr int32_t kW = 160, kH = 120;

// A wall of 6-pixel cells of random greys, seen through a little sensor noise.
struct CScene {
    std::vector<uint8_t> cells;
    CScene() {
        std::mt19937 random(7);
        cells.resize(std::size_t(kW / 6 + 40) * (kH / 6 + 40));
        for (auto& c : cells) c = uint8_t(50 + random() % 150);
    }
    uint8_t At(int32_t x, int32_t y) const { return cells[std::size_t(y / 6) * (kW / 6 + 40) + std::size_t(x / 6)]; }
};

// Signals and restores; the state changes' own events left out.
std::vector<std::string> Alarms(const test::CRecordingReceiver& r) {
    std::vector<std::string> texts;
    for (const std::string& e : r.EventTexts())
        if (e.rfind("detSimpleEvent", 0) != 0) texts.push_back(e);
    return texts;
}

// A stored reference without lines: the detector is normal at once and never learns.
CData EmptyReference() {
    CData stored;
    stored.Add(tk::Version, 1);
    stored.Add(tk::Timestamp, int64_t{0});
    stored.Add(tk::SupressedPixelAVG, 3);
    stored.AddData(tk::HorizontalLines);
    stored.AddData(tk::VerticalLines);
    return stored;
}

struct CRig {
    test::CLumaFrames frames{kW, kH};
    test::CRecordingReceiver receiver;
    CAlarmDetectorSabotage detector{&receiver, CGuid(), false, &frames.cache};
    CScene scene;
    std::mt19937 noise{3};
    int64_t t = 1'000'000;

    explicit CRig(const CData& config = CData()) {
        test::EnsureVcaComponents();
        EXPECT_TRUE(Succeeded(detector.Configure(config, false)));
        receiver.Clear();
    }
    // One frame a second, painted by `shade` plus noise; the detector's step.
    void Frames(int n, const std::function<int(int32_t, int32_t)>& shade) {
        for (int i = 0; i < n; ++i) {
            frames.Paint([&](int32_t x, int32_t y) { return uint8_t(std::clamp<int>(shade(x, y) + int(noise() % 5) - 2, 0, 255)); });
            frames.Show(t);
            CData status;
            bool alarm = false;
            detector.Process(status, alarm);
            t += 1000;
        }
    }
    std::function<int(int32_t, int32_t)> Normal(int32_t dx = 0) {
        return [this, dx](int32_t x, int32_t y) { return int(scene.At(x + dx, y)); };
    }
};

TEST(CAlarmDetectorSabotage, SceneCoveredTurnedOrBlurredIsSignalledWithItsKind) {
    CData loud;
    loud.Add(tk::IgnoreTooDark, false);
    struct Case {
        const char* name;
        std::function<int(CRig&, int32_t, int32_t)> shade;
        std::vector<std::string> events;
    };
    // A box filter of 15 x 15, twice, over the scene: the lens far out of focus.
    const CScene scene;
    std::vector<uint8_t> soft(std::size_t(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) soft[std::size_t(y) * kW + x] = scene.At(x, y);
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<uint8_t> in = soft;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                int sum = 0;
                for (int32_t dy = -7; dy <= 7; ++dy)
                    for (int32_t dx = -7; dx <= 7; ++dx)
                        sum += in[std::size_t(std::clamp(y + dy, 0, kH - 1)) * kW + std::size_t(std::clamp(x + dx, 0, kW - 1))];
                soft[std::size_t(y) * kW + x] = uint8_t(sum / 225);
            }
    }
    const auto blurred = [&soft](CRig&, int32_t x, int32_t y) { return int(soft[std::size_t(y) * kW + x]); };
    for (const Case& c : {
             Case{"normal", [](CRig& r, int32_t x, int32_t y) { return int(r.scene.At(x, y)); }, {}},
             Case{"covered", [](CRig&, int32_t, int32_t) { return 12; }, {"detSignal:110:dsSignal"}},
             Case{"turned", [](CRig& r, int32_t x, int32_t y) { return int(r.scene.At(x + 39, y + 17)); }, {"detSignal:108:dsSignal"}},
             Case{"blurred", blurred, {"detSignal:109:dsSignal"}},
         }) {
        CRig rig(loud);
        rig.Frames(1, rig.Normal());
        EXPECT_EQ(rig.detector.GetDetectorState(), DetectorState::dsNormal) << c.name;
        EXPECT_EQ(rig.detector.GetSabotage().HorizontalLines().size(), 100u) << c.name;
        rig.Frames(10, rig.Normal());
        // Longer than "ViolationTimeMs" (10 s): signalled once.
        rig.Frames(12, [&](int32_t x, int32_t y) { return c.shade(rig, x, y); });
        EXPECT_EQ(Alarms(rig.receiver), c.events) << c.name;
        if (c.events.empty()) continue;
        // Back to the scene: a camera turned back is restored once it has been normal for
        // "RestoreDelayMs" (5 s); darkness and blur end as soon as their own measure is normal.
        rig.Frames(3, rig.Normal());
        EXPECT_EQ(Alarms(rig.receiver).size(), std::string(c.name) == "turned" ? 1u : 2u) << c.name;
        rig.Frames(7, rig.Normal());
        std::string restore = c.events[0];
        restore.replace(0, 9, "detRestore");
        restore.replace(restore.size() - 8, 8, "dsNormal");
        EXPECT_EQ(Alarms(rig.receiver), (std::vector<std::string>{c.events[0], restore})) << c.name;
    }
}

TEST(CAlarmDetectorSabotage, IgnoredKindMakesTheDetectorUnableToOperateAndItStillRuns) {
    CRig rig;  // "IgnoreTooDark" true by default
    rig.Frames(11, rig.Normal());
    rig.Frames(12, [](int32_t, int32_t) { return 8; });
    EXPECT_EQ(Alarms(rig.receiver), (std::vector<std::string>{"detSignal:4:dsUnableToOperate"}));
    EXPECT_EQ(rig.detector.GetDetectorState(), DetectorState::dsUnableToOperate);
    rig.Frames(10, rig.Normal());
    EXPECT_EQ(Alarms(rig.receiver), (std::vector<std::string>{"detSignal:4:dsUnableToOperate", "detRestore:4:dsNormal"}));
}

TEST(CAlarmDetectorSabotage, ViolationTimeAndClassificationShares) {
    // A detector with an empty stored reference is normal without learning; it is then driven
    // directly with reported sabotage times.
    struct Case {
        int64_t now;
        int dark, bright;  // of 1000 pixels (40 x 25), the rest mid grey
        bool ignoreDark;
        std::vector<std::string> events;
    };
    for (const Case& c : {Case{10000, 400, 350, false, {}}, Case{10001, 400, 350, false, {"detSignal:110:dsSignal"}},
                          Case{10001, 400, 350, true, {"detSignal:4:dsUnableToOperate"}},
                          Case{10001, 300, 450, false, {"detSignal:111:dsSignal"}},
                          Case{10001, 300, 400, false, {"detSignal:108:dsSignal"}}}) {
        test::EnsureVcaComponents();
        test::CLumaFrames frames(40, 25);
        test::CRecordingReceiver receiver;
        CAlarmDetectorSabotage detector(&receiver, CGuid(), false, &frames.cache);
        CData config;
        config.Add(tk::IgnoreTooDark, c.ignoreDark);
        ASSERT_TRUE(Succeeded(detector.Configure(config, false)));
        detector.SetStatus(EmptyReference());
        ASSERT_EQ(detector.GetDetectorState(), DetectorState::dsNormal);
        receiver.Clear();
        int i = 0;
        frames.Paint([&](int32_t, int32_t) {
            const int k = i++;
            return uint8_t(k < c.dark ? 10 : k < c.dark + c.bright ? 240 : 128);
        });
        frames.Show(c.now);
        detector.UpdateAlarm(0);
        EXPECT_EQ(Alarms(receiver), c.events) << c.now << " " << c.dark << "/" << c.bright;
    }
    // Frames under 100 pixels have no share (and nothing to divide by): turned away.
    test::CLumaFrames tiny(9, 9);
    test::CRecordingReceiver receiver;
    CAlarmDetectorSabotage detector(&receiver, CGuid(), false, &tiny.cache);
    ASSERT_TRUE(Succeeded(detector.Configure(CData(), false)));
    detector.SetStatus(EmptyReference());
    tiny.Show(20000);
    detector.UpdateAlarm(0);
    EXPECT_EQ(detector.CurrentKind(), CAlarmDetectorSabotage::kTurnedAway);
}

TEST(CAlarmDetectorSabotage, StoredReferenceRoundTripsAndBadRecordsRelearn) {
    CRig learnt;
    learnt.Frames(1, learnt.Normal());
    const CData status = learnt.detector.GetStatus();
    EXPECT_EQ(status.GetInt(tk::Version, 0), 1);
    ASSERT_EQ(status.GetData(tk::HorizontalLines)->Count(), 100);

    // Restored: normal at once, the clock resumes at the stored time, and the scene is watched.
    CRig restored;
    CData shifted = status;
    shifted.At(shifted.Find(tk::Timestamp)).value.AssignInt64(5000);
    restored.detector.SetStatus(shifted);
    EXPECT_EQ(restored.detector.GetDetectorState(), DetectorState::dsNormal);
    EXPECT_EQ(restored.detector.GetSabotage().HorizontalLines().size(), 100u);
    restored.Frames(1, restored.Normal());
    EXPECT_EQ(restored.detector.GetStatus().At(restored.detector.GetStatus().Find(tk::Timestamp)).value.GetInt64(), 5000);
    restored.Frames(12, [](int32_t, int32_t) { return 128; });
    EXPECT_EQ(Alarms(restored.receiver).size(), 1u);

    // A wrong version, a mistyped key or a broken line sends it back to learning.
    const auto bad = [&status](Token key, int32_t value) {
        CData r = status;
        r.At(r.Find(key)).value.AssignInt32(value);
        return r;
    };
    CData brokenLine = status;
    brokenLine.GetData(tk::VerticalLines)->AddData()->Add(tk::Type, 1);
    for (const CData& record : {bad(tk::Version, 2), bad(tk::Timestamp, 5), brokenLine, CData()}) {
        CRig rig;
        rig.Frames(1, rig.Normal());
        ASSERT_EQ(rig.detector.GetDetectorState(), DetectorState::dsNormal);
        rig.detector.SetStatus(record);
        EXPECT_EQ(rig.detector.GetDetectorState(), DetectorState::dsInit);
        EXPECT_TRUE(rig.detector.GetSabotage().HorizontalLines().empty());
    }
    // A reference of another frame size is not measured: the detector learns anew.
    test::EnsureVcaComponents();
    test::CLumaFrames small(60, 40);
    test::CRecordingReceiver receiver;
    CAlarmDetectorSabotage other(&receiver, CGuid(), false, &small.cache);
    ASSERT_TRUE(Succeeded(other.Configure(CData(), false)));
    other.SetStatus(status);
    small.Show(1000);
    CData st;
    bool alarm = false;
    other.Process(st, alarm);
    EXPECT_EQ(other.GetDetectorState(), DetectorState::dsInit);
}

}  // namespace
}  // namespace kwlib
