/*
 * Checks the motion detector on two levels: single areas fed with hand-made stored bit images,
 * where the share and the time of each step are exact, and the whole detector fed with painted
 * frames through an image cache. Stored statuses bypass the background model, so the timer cases
 * need no warm-up, while the scene cases first run still frames for longer than the learning time.
 * SimpleMotionTest holds the frames and the detector that reads them, and EightAreaScene adds a
 * grid of areas on top.
 */
#include "main/lib/vca/old_vca_utils/simple_motion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "main/lib/vca/testing/mask_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

using test::CLumaFrames;

using test::VirtualRect;

// A stored area status whose "Motion" has the first `set` of w x h bits set (LSB first).
CData StoredArea(int32_t w, int32_t h, int32_t set, int32_t format = 0) {
    // The bits follow a 32-byte header and are padded to whole 16-bit words: 100 x 10 gives 1000
    // bits, so 63 words or 126 bytes, and 158 bytes in all.
    std::vector<uint8_t> bytes(32 + (static_cast<std::size_t>(w) * h + 15) / 16 * 2, 0);
    // The replay reads four of these words: the leading 1, the format at byte 16, the width at
    // byte 20 and the height at byte 24. A format other than 0 makes the image unreadable to it.
    const int32_t header[8] = {1, static_cast<int32_t>(bytes.size()), 32, 0, format, w, h, 0};
    std::memcpy(bytes.data(), header, sizeof header);
    for (int32_t i = 0; i < set; ++i) bytes[32 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    CData area;
    area.Add(tk::Motion, std::make_shared<CBinData>(std::move(bytes)));
    return area;
}

// Uses one time for all three stamps; the alarm timers run on time0.
CTimestampSet At(int64_t ms) { return {ms, ms, ms}; }

// Covers the three ways to a threshold: a missing value takes the default 0.2, anything not above
// 0.001 is raised to 0.001, and a larger value is used as given. The restore threshold is the
// alarm threshold times 0.66667, so 3.0 gives about 2.0.
TEST(SingleSimpleMotionTest, ThresholdsFromMotionPercent) {
    struct Case {
        const char* name;
        CData config;
        float alarm, restore;
    };
    CData zero, negative, three;
    zero.Add(tk::MotionPercent, 0.0);
    negative.Add(tk::MotionPercent, -4.0);
    three.Add(tk::MotionPercent, 3.0);
    const Case cases[] = {{"absent", CData(), 0.2f, 0.13333401f},
                          {"zero", zero, 0.001f, 0.00066667f},
                          {"negative", negative, 0.001f, 0.00066667f},
                          {"three", three, 3.0f, 3.0f * 0.66667f}};
    for (const Case& c : cases) {
        CVCASingleSimpleMotion area;
        ASSERT_TRUE(area.Configure(c.config, 64, 48));
        EXPECT_FLOAT_EQ(area.GetAlarmThreshold(), c.alarm) << c.name;
        EXPECT_FLOAT_EQ(area.GetRestoreThreshold(), c.restore) << c.name;
    }
}

// The limit for 640 x 480 is 639 * 479 * 100 / (640 * 480), about 99.64 %, so the two values lie
// just on either side of it. The restore thresholds, near 66.5 %, stay below the limit and log
// nothing.
TEST(SingleSimpleMotionTest, UnreachableThresholdIsLogged) {
    for (const auto& [percent, logged] : {std::pair{99.7, true}, std::pair{99.6, false}}) {
        test::CCapturingLogger& log = test::FreshLog();
        CData config;
        config.Add(tk::MotionPercent, percent);
        CVCASingleSimpleMotion area;
        area.Configure(config, 640, 480);
        EXPECT_EQ(log.With("Alarm signal is not possible in this configuration!").size(), logged ? 1u : 0u) << percent;
    }
}

// The alarm timers on stored shares (100 x 10 bits; 1 bit = 0.1 %, threshold 0.2 %).
TEST(SingleSimpleMotionTest, ViolationAndRestoreTimers) {
    CData config;
    // The value has to be an int64: another type would be ignored and leave the violation time at
    // 0, which alarms on the first frame at the threshold.
    config.Add(tk::ViolationTimeMs, int64_t{2000});
    CVCASingleSimpleMotion area;
    area.Configure(config, 100, 10);
    struct Step {
        int64_t t;
        int32_t bits;
        bool alarmed;
        float progress;
    };
    // The steps share one area and depend on their order. The second violation starts at 1600 and
    // alarms at 3600, exactly 2000 ms later. The share of 0.2 at 6000 cancels the restore begun at
    // 4000, so a new one starts at 6500; at 9500 exactly 3000 ms have passed, which is not enough,
    // and 9501 ends the alarm.
    const Step steps[] = {
        {0, 5, false, 0},      {1000, 5, false, 50},  {1500, 0, false, 0},   // a dip restarts
        {1600, 5, false, 0},   {2600, 5, false, 50},  {3600, 5, true, 1},    // 2000 ms at or above
        {4000, 1, true, 1},    {6000, 2, true, 1},    {6500, 1, true, 1},    // 0.2 > 0.1333: restarts restore
        {9500, 1, true, 1},    {9501, 0, false, 0},                           // more than 3000 ms at or below
    };
    for (const Step& s : steps) {
        CData status;
        area.VirtualStep(status, StoredArea(100, 10, s.bits), At(s.t));
        EXPECT_EQ(area.IsAlarmed(), s.alarmed) << "t=" << s.t;
        EXPECT_FLOAT_EQ(area.GetAlarmPercent(), s.progress) << "t=" << s.t;
        EXPECT_NEAR(status.GetDouble(tk::DetectPercent, -1), s.bits * 0.1, 1e-6) << "t=" << s.t;
    }
}

// An unreadable image counts as a share of 0 and not as an error. Each case also writes into the
// same status, so a stale DetectPercent would show up here.
TEST(SingleSimpleMotionTest, StoredMotionImagesThatCannotBeRead) {
    CVCASingleSimpleMotion area;
    area.Configure(CData(), 100, 10);
    test::CCapturingLogger& log = test::FreshLog();
    CData status;
    area.VirtualStep(status, StoredArea(100, 10, 50, 1), At(0));
    EXPECT_EQ(log.With("Unknown motion image!").size(), 1u);
    EXPECT_DOUBLE_EQ(status.GetDouble(tk::DetectPercent, -1), 0.0);

    // The source blob is complete; the copy keeps its first 40 bytes. The header still announces
    // 100 x 10, but only 8 bytes or 64 bits follow, so nothing is counted although the bits
    // present are set.
    CData shortBlob = StoredArea(100, 10, 50);
    CData truncated;
    const CBinDataRef& full = shortBlob.At(0).value.GetBinary();
    truncated.Add(tk::Motion, std::make_shared<CBinData>(full->Data(), 40));  // header and 64 bits of 1000
    area.VirtualStep(status, truncated, At(10));
    EXPECT_DOUBLE_EQ(status.GetDouble(tk::DetectPercent, -1), 0.0);
    // A width of 0 would make the share a division by zero; the size check leaves it at 0.
    area.VirtualStep(status, StoredArea(0, 10, 0), At(20));
    EXPECT_DOUBLE_EQ(status.GetDouble(tk::DetectPercent, -1), 0.0);
    // An area that was never configured refuses the step before it looks at the stored data.
    EXPECT_THROW(CVCASingleSimpleMotion().VirtualStep(status, truncated, At(0)), CException);
}

class SimpleMotionTest : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureVcaComponents(); }
    // Declared before the detector, which keeps using this cache: members are built in this order
    // and destroyed in reverse.
    CLumaFrames frames{160, 120};
    CVCASimpleMotion motion{nullptr, &frames.cache};
};

// The typed configuration reads back what is in force, not what was given: a restore delay of 500
// lies within its range and still comes back as 3000, and missing Configs become one area with
// default values.
TEST_F(SimpleMotionTest, ConfigsAreNormalised) {
    CData config;
    config.Add(tk::RestoreDelayMs, int64_t{500});
    ASSERT_TRUE(Succeeded(motion.SetConfiguration(config)));
    ASSERT_EQ(motion.GetAreaCount(), 1u);
    EXPECT_EQ(motion.GetTypedConfiguration().RestoreDelayMs.value, 3000);
    const CData& one = *motion.GetTypedConfiguration().Configs.value;
    ASSERT_EQ(one.Count(), 1);
    const CData& area = *one.GetDataAt(0);
    EXPECT_TRUE(area.GetDataAt(area.Find(tk::Masks))->Empty());
    EXPECT_DOUBLE_EQ(area.GetDouble(tk::Sensitivity, 0), 70.0);
    // The threshold is held as a float, so the expected value is 0.2f widened to double, which
    // differs slightly from 0.2.
    EXPECT_DOUBLE_EQ(area.GetDouble(tk::MotionPercent, 0), static_cast<double>(0.2f));

    // Ten entries are cut to kMaxAreas, in the areas and in the configuration that is read back
    // alike.
    CData ten;
    CData& configs = *ten.AddData(tk::Configs);
    for (int i = 0; i < 10; ++i) configs.AddData();
    ASSERT_TRUE(Succeeded(motion.SetConfiguration(ten)));
    EXPECT_EQ(motion.GetAreaCount(), 8u);
    EXPECT_EQ(motion.GetTypedConfiguration().Configs.value->Count(), 8);
}

TEST_F(SimpleMotionTest, RefusalsAndTheStatusItems) {
    CData status;
    bool alarm = false;
    // Without a configuration the step reports its refusal in the result and does not throw.
    EXPECT_EQ(motion.Process(status, alarm).exception.message, "Detector has not configured!");

    ASSERT_TRUE(Succeeded(motion.SetConfiguration(CData())));
    frames.Show(5000);
    ASSERT_TRUE(Succeeded(motion.Run(status, alarm)));
    for (Token key : {tk::Motions, tk::AlarmPercent, tk::DetectPercent, tk::Version, tk::TimestampMs, tk::Predicted, tk::Resolution})
        EXPECT_NE(status.Find(key), -1) << key;
    EXPECT_EQ(status.GetInt(tk::Version, 0), 0x20000);
    EXPECT_EQ(status.GetData(tk::Resolution)->GetInt(tk::Width, 0), 160);
    const CData& area = *status.GetData(tk::Motions)->GetDataAt(0);
    // The motion bit image: version 1, pixel format 0, the frame's size.
    const CBinDataRef& bits = area.At(area.Find(tk::Motion)).value.GetBinary();
    ASSERT_GE(bits->Size(), 32u);
    int32_t header[8];
    std::memcpy(header, bits->Data(), sizeof header);
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[4], 0);
    EXPECT_EQ(header[5], 160);
    // One bit for each pixel makes 160 * 120 / 8 = 2400 bytes after the header, so at least 2432;
    // the check leaves room for padding.
    EXPECT_EQ(header[6], 120);
    EXPECT_GE(bits->Size(), 32u + 160 * 120 / 8);

    // A source that stops delivering a picture.
    test::CCapturingLogger& log = test::FreshLog();
    // A frame without pixels or size replaces the good one, so the next step fails and logs once.
    CImageDataFrame empty;
    frames.cache.SetFrame(empty);
    CData after;
    const CommandResult r = motion.Run(after, alarm);
    EXPECT_FALSE(Succeeded(r));
    EXPECT_EQ(log.With("Error during simple motion process: no suitable resolution!").size(), 1u);

    CData generate;
    generate.Add(tk::GenerateMetadata, false);
    // Puts a picture back first, because the step before left the cache without one.
    frames.Show(6000);
    ASSERT_TRUE(Succeeded(motion.SetConfiguration(generate)));
    CData quiet;
    ASSERT_TRUE(Succeeded(motion.Run(quiet, alarm)));
    // With metadata off the status keeps the Motions item alone, and that item is empty.
    EXPECT_EQ(quiet.Count(), 1);
    EXPECT_TRUE(quiet.GetData(tk::Motions)->Empty());
}

TEST_F(SimpleMotionTest, StoredStatusesAreReplayedFromVersionTwo) {
    CData config;
    CData& configs = *config.AddData(tk::Configs);
    configs.AddData();
    configs.AddData();
    ASSERT_TRUE(Succeeded(motion.SetConfiguration(config)));
    CData stored;
    stored.Add(tk::Version, int32_t{0x10000});
    CData& motions = *stored.AddData(tk::Motions);
    // Three stored areas meet two configured ones. Each has 100 of 1000 bits set, a share of 10 %,
    // and with no violation time the first replayed step already alarms.
    for (int i = 0; i < 3; ++i) motions.AddData(Token{0}, StoredArea(100, 10, 100));
    CData status;
    // A status of the older version is turned down whole: no alarm and nothing written.
    EXPECT_FALSE(motion.VirtualProcess(status, stored, At(0)));
    EXPECT_TRUE(status.Empty());
    stored.RemoveAt(stored.Find(tk::Version));
    stored.Add(tk::Version, int32_t{0x20000});
    EXPECT_TRUE(motion.VirtualProcess(status, stored, At(0)));
    // The third stored area has no configured counterpart and is left out of the result.
    EXPECT_EQ(status.GetData(tk::Motions)->Count(), 2);
}

// Eight areas in a 4 x 2 grid of a 160 x 120 textured scene; squares move in three of them.
class EightAreaScene : public SimpleMotionTest {
protected:
    void SetUp() override {
        SimpleMotionTest::SetUp();
        CData config;
        CData& configs = *config.AddData(tk::Configs);
        for (int i = 0; i < 8; ++i) {
            // Cells are 40 x 60 pixels and the masks keep 2 pixels clear of each edge, so
            // neighbouring areas share no pixels. Area 5 starts at (40, 60) and its mask spans 42
            // to 78 by 62 to 118.
            const int32_t x = (i % 4) * 40, y = (i / 4) * 60;
            CData& area = *configs.AddData();
            area.AddData(tk::Masks)->Add(Token{0}, VirtualRect(160, x + 2, y + 2, x + 38, y + 58));
            area.Add(tk::MotionPercent, 0.3);  // of the whole frame: a square is some 0.76 %
        }
        // The first picture is shown before the configuration, so that the cache already holds a
        // 160 x 120 frame.
        frames.Paint([](int32_t x, int32_t y) { return Texture(x, y); });
        frames.Show(0);
        ASSERT_TRUE(Succeeded(motion.SetConfiguration(config)));
    }
    // Values run from 90 to 112, well below the 230 of the squares.
    static uint8_t Texture(int32_t x, int32_t y) { return static_cast<uint8_t>(90 + ((x * 7 + y * 13) % 23)); }
    // Frames every 100 ms from `from` to `to`; per area whether it signalled on the last frame.
    std::vector<bool> Run(int64_t from, int64_t to, const std::vector<int>& moving, double light) {
        std::vector<bool> alarmed;
        for (int64_t t = from; t <= to; t += 100) {
            // The phase runs from 0 to 19 and then jumps back.
            const int32_t phase = static_cast<int32_t>(t / 100) % 20;
            frames.Paint([&](int32_t x, int32_t y) {
                double v = Texture(x, y);
                for (int i : moving) {
                    // At phase 19 the square covers 25 to 36 across and 34 to 45 down within its
                    // cell, still inside the mask. Motion therefore belongs to one area at a time,
                    // which the exact comparison of alarm flags relies on.
                    const int32_t ax = (i % 4) * 40 + 6 + phase, ay = (i / 4) * 60 + 15 + phase;
                    if (x >= ax && x < ax + 12 && y >= ay && y < ay + 12) v = 230;
                }
                // The light scales texture and squares alike; clamping keeps the conversion to a
                // byte in range.
                return static_cast<uint8_t>(std::clamp(v * light, 0.0, 255.0));
            });
            frames.Show(t);
            CData status;
            bool alarm = false;
            EXPECT_TRUE(Succeeded(motion.Run(status, alarm)));
        }
        // Reads the flags after the last frame only, so an alarm that came and went during the run
        // does not show.
        for (std::size_t i = 0; i < motion.GetAreaCount(); ++i) alarmed.push_back(motion.GetArea(i).IsAlarmed());
        return alarmed;
    }
};

TEST_F(EightAreaScene, ExactlyTheAreasWithMotionSignal) {
    // 4000 ms of still frames exceed the 3100 ms of learning, during which an area reports a share
    // of 0 and could not alarm.
    Run(0, 4000, {}, 1.0);  // learning
    const std::vector<bool> alarmed = Run(4100, 6000, {1, 4, 6}, 1.0);
    EXPECT_EQ(alarmed, (std::vector<bool>{false, true, false, false, true, false, true, false}));
    EXPECT_TRUE(motion.GetAnyAlarm());
}

TEST_F(EightAreaScene, LightingChangesAloneSignalNothing) {
    Run(0, 4000, {}, 1.0);
    std::vector<bool> none(8, false);
    // The lights dim in steps and come back.
    for (double light : {0.9, 0.75, 0.6, 0.8, 1.1, 1.0}) {
        // Each level is held for six frames. With no violation time a single frame at or above 0.3
        // % would raise an alarm, and the restore delay would keep it up until the flags are read.
        EXPECT_EQ(Run(4100, 4600, {}, light), none) << light;
        EXPECT_FALSE(motion.GetAnyAlarm()) << light;
    }
}

}  // namespace
}  // namespace kwlib
