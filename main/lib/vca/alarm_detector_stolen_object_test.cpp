/*
 * Checks the stolen-object alarm in two layers. The trigger and the darkness factor are tested
 * alone with plain numbers; the fixture then drives a whole detector over painted frames and reads
 * the events from a recording receiver. Picture changes are made by Paint and take effect in the
 * frames that Run shows afterwards.
 */
#include "main/lib/vca/alarm_detector_stolen_object.h"

#include <gtest/gtest.h>

#include <bit>

#include "main/lib/vca/testing/mask_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

// Each case feeds one trigger a series of samples, and state carries over from step to step, so
// the order of the steps matters.
TEST(HysteresisTriggerTest, OnAndOffSides) {
    struct Step {
        float v;
        int64_t t;
        bool active;
        float progress;
    };
    struct Case {
        const char* name;
        int64_t onTime, offTime;
        int32_t polarity;
        std::vector<Step> steps;
    };
    // In the first case the dip to 49 at 600 drops the start, so the dwell counts from 700: 900 ms
    // give 0.9 and 1700 fires at exactly 1000 ms. In the off-side case 40 at 300 lies above 33 and
    // cancels the restore; it starts again at 400, holds at 900 after exactly 500 ms and ends at
    // 901.
    const Case cases[] = {
        {"dwell, restart after a dip",
         1000,
         0,
         1,
         {{50, 0, false, 0}, {50, 500, false, 0.5f}, {49, 600, false, 0}, {50, 700, false, 0}, {50, 1600, false, 0.9f},
          {50, 1700, true, 1}}},
        {"on time 0 fires at once", 0, 0, 1, {{10, 0, false, 0}, {50, 100, true, 1}}},
        {"off side strictly longer than the delay; a rise cancels it",
         0,
         500,
         1,
         {{50, 0, true, 1}, {10, 100, true, 1}, {40, 300, true, 1}, {10, 400, true, 1}, {10, 900, true, 1},
          {10, 901, false, 0}}},
        {"off time below 0 ends at once", 0, -1, 1, {{50, 0, true, 1}, {20, 10, false, 0}}},
        {"polarity -1 compares the negation", 0, 0, -1, {{-60, 0, true, 1}, {-10, 10, true, 1}, {-10, 11, false, 0}}},
    };
    for (const Case& c : cases) {
        HysteresisTrigger h;
        h.OnThreshold = c.polarity == 1 ? 50.0f : 50.0f;
        // Thresholds apply to the value after negation: with polarity -1, -60 counts as 60 and
        // turns on, -10 counts as 10 and lies under 20.
        h.OffThreshold = c.polarity == 1 ? 33.0f : 20.0f;
        h.OnTimeMs = c.onTime;
        h.OffTimeMs = c.offTime;
        h.Polarity = c.polarity;
        for (const Step& s : c.steps) {
            h.Update(s.v, s.t);
            EXPECT_EQ(h.Active, s.active) << c.name << " t=" << s.t;
            EXPECT_FLOAT_EQ(h.Progress, s.progress) << c.name << " t=" << s.t;
        }
    }
}

// Mean 0 would give 256 / 206 and is capped at 1; mean 153 gives 103 / 206, one half.
TEST(HysteresisTriggerTest, DarknessFactor) {
    EXPECT_FLOAT_EQ(DarknessFactor(0), 1.0f);
    EXPECT_FLOAT_EQ(DarknessFactor(50), 1.0f);
    EXPECT_FLOAT_EQ(DarknessFactor(153), 0.5f);
    EXPECT_FLOAT_EQ(DarknessFactor(255), 1.0f / 206.0f);
}

class AlarmStolenObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureVcaComponents();
        detector = std::make_unique<CAlarmDetectorStolenObject>(&receiver, CGuid(), false, &frames.cache);
    }
    // The background is a soft ramp from 70 to about 97, and the object a 40 x 40 checkerboard of
    // 40 and 200 that supplies strong edges. At light 1 the mean stays above 61, so the picture
    // counts as lit; at 0.2 the ramp falls below 20.
    void Paint(bool object, double light) {
        frames.Paint([&](int32_t x, int32_t y) {
            double v = 70 + x / 16.0 + y / 32.0;
            if (object && x >= 120 && x < 160 && y >= 95 && y < 135) v = ((x / 8 + y / 8) % 2) ? 200 : 40;
            return static_cast<uint8_t>(std::clamp(v * light, 0.0, 255.0));
        });
    }
    // The restore delay is not set here, so the tests run with its default.
    CData Config(double sensitivity, int64_t violationMs) {
        CData config;
        config.AddData(tk::Masks)->Add(Token{0}, test::VirtualRect(320, 100, 80, 180, 150));
        config.Add(tk::Sensitivity, sensitivity);
        config.Add(tk::ViolationTimeMs, violationMs);
        return config;
    }
    // Frames every 200 ms through the detector's own step; the last status.
    CData Run(int64_t fromMs, int64_t toMs) {
        CData status;
        for (int64_t t = fromMs; t <= toMs; t += 200) {
            frames.Show(t);
            // A fresh status for each frame keeps the values of earlier frames out of the one
            // returned.
            status = CData();
            bool alarm = false;
            detector->Process(status, alarm);
        }
        return status;
    }
    test::CLumaFrames frames{320, 240};
    test::CRecordingReceiver receiver;
    std::unique_ptr<CAlarmDetectorStolenObject> detector;
};

TEST_F(AlarmStolenObjectTest, TriggerTakesItsSettingsFromTheConfiguration) {
    Paint(true, 1.0);
    frames.Show(0);
    struct Case {
        double sensitivity;
        float on;
    };
    // Sensitivities 100 and 250 are clamped to 99 and give a threshold of 1; -5 is clamped to 0
    // and gives 100.
    for (const Case c : {Case{50, 50}, Case{80, 20}, Case{100, 1}, Case{250, 1}, Case{-5, 100}}) {
        ASSERT_TRUE(Succeeded(detector->Configure(Config(c.sensitivity, 3000), false))) << c.sensitivity;
        const HysteresisTrigger& t = detector->GetAlarmTrigger();
        EXPECT_FLOAT_EQ(t.OnThreshold, c.on) << c.sensitivity;
        // Exact equality holds because both sides multiply the same float by the same bit pattern.
        EXPECT_EQ(t.OffThreshold, c.on * std::bit_cast<float>(0x3F2AAAB0u));
        EXPECT_GT(t.OnThreshold, 0.0f);
        EXPECT_EQ(t.OnTimeMs, 3000);
    }
}

TEST_F(AlarmStolenObjectTest, RemovalSignalsAfterItsTimeAndReturnRestores) {
    Paint(true, 1.0);
    frames.Show(0);
    ASSERT_TRUE(Succeeded(detector->Configure(Config(50, 4000), false)));
    CData status = Run(0, 20000);  // learning, then watching the object in place
    // The default of -1 tells a missing entry from a true 0.
    EXPECT_DOUBLE_EQ(status.GetDouble(tk::AlarmPercent, -1), 0.0);
    EXPECT_EQ(detector->GetDetectorState(), DetectorState::dsNormal);
    receiver.Clear();

    Paint(false, 1.0);
    int64_t signalAt = -1;
    // One frame per turn, so the time of the signal is known to the frame.
    for (int64_t t = 20200; t <= 60000 && signalAt < 0; t += 200) {
        Run(t, t);
        if (!receiver.events.empty()) signalAt = t;
    }
    ASSERT_GT(signalAt, 0) << "no signal";
    EXPECT_EQ(receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal"}));
    // OnSince survives activation, so the difference is the dwell that really passed. The next
    // check adds that no dwell can start before the first frame without the object.
    EXPECT_GE(signalAt - detector->GetAlarmTrigger().OnSince, 4000);
    EXPECT_GE(signalAt, 20200 + 4000);

    Paint(true, 1.0);  // put back
    Run(signalAt + 200, signalAt + 40000);
    EXPECT_EQ(receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal", "detRestore:100:dsNormal"}));
}

TEST_F(AlarmStolenObjectTest, DarknessMakesItUnableToOperateAndLightBringsItBack) {
    Paint(true, 1.0);
    frames.Show(0);
    ASSERT_TRUE(Succeeded(detector->Configure(Config(50, 4000), false)));
    // Runs longer than the 10 s on time of the operability trigger, so a lit picture wrongly taken
    // as dark would show up in the events.
    Run(0, 12000);
    for (const std::string& text : receiver.EventTexts())
        EXPECT_EQ(text.find("UnableToOperate"), std::string::npos) << "a lit picture is usable from the start";
    receiver.Clear();
    Paint(true, 0.2);  // mean well below 50
    // Dark from 12200, the trigger can fire at 22200 at the earliest, well within this run.
    Run(12200, 30000);
    ASSERT_FALSE(receiver.events.empty());
    EXPECT_EQ(receiver.EventTexts().front(), "detSignal:4:dsUnableToOperate");
    EXPECT_EQ(detector->GetDetectorState(), DetectorState::dsUnableToOperate);
    Paint(true, 1.0);
    // The off side starts at 30200 and must last more than 2000 ms, so 32200 is still too early
    // and 32400 is the first frame that can bring the detector back.
    Run(30200, 40000);
    const auto texts = receiver.EventTexts();
    ASSERT_GE(texts.size(), 2u);
    // Only the restore and its code are compared, not the state text after them.
    EXPECT_EQ(texts[1].substr(0, 13), "detRestore:4:");
    EXPECT_NE(detector->GetDetectorState(), DetectorState::dsUnableToOperate);
    EXPECT_TRUE(detector->GetStolenObject().IsConfigured()) << "reconfigured with its own settings";
}

}  // namespace
}  // namespace kwlib
