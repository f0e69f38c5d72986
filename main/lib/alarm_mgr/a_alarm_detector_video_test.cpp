#include "main/lib/detector/a_alarm_detector_video.h"

#include <gtest/gtest.h>

#include <set>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/encoded_clip_run.h"
#include "main/lib/alarm_mgr/testing/test_detectors.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

using test::CLumaFrames;
using test::CRecordingReceiver;
using namespace test;

CData Settings(const char* name, int width) {
    CData tree;
    tree.Add(tk::DisplayName, name);
    tree.Add(tk::Width, static_cast<int32_t>(width));
    return tree;
}

TEST(AlarmDetectorVideo, OneTreeCarriesBothHalves) {
    test::EnsureVcaComponents();
    CLumaFrames frames;
    CRecordingReceiver receiver;
    CTestVideo d(&receiver, &frames.cache);
    ASSERT_TRUE(Succeeded(d.Configure(Settings("Hall", 4), false)));
    EXPECT_EQ(d.config.DisplayName.value, "Hall");
    EXPECT_EQ(d.analytics.config.Width.value, 4);
    EXPECT_EQ(d.GetInterval(), 142);
    CData target;
    d.WriteConfiguration(target, tk::Config, false);
    const CData& config = *target.GetData(tk::Config);
    EXPECT_EQ(config.Count(), 12);
    EXPECT_EQ(config.GetString(tk::DisplayName, ""), "Hall");
    EXPECT_EQ(config.KeyName(config.At(11).key), "Width");
    bool alarm;
    d.Run(alarm);
    ASSERT_EQ(receiver.statuses.size(), 1u);
    EXPECT_EQ(receiver.statuses[0].tree.GetData(tk::Data)->GetInt(tk::Width, 0), 4);
}

// The analytics object refuses: the previous settings of both halves come back, subscribers see
// the re-applied configuration pass through dsInit to dsNormal, and the caller gets the refusal.
TEST(AlarmDetectorVideo, RefusalReappliesThePreviousConfiguration) {
    test::CCapturingLogger& log = test::FreshLog();
    CLumaFrames frames;
    CRecordingReceiver receiver;
    CTestVideo d(&receiver, &frames.cache);
    ASSERT_TRUE(Succeeded(d.Configure(Settings("Hall", 4), false)));
    receiver.Clear();
    const CommandResult r = d.Configure(Settings("Yard", -1), false);
    EXPECT_EQ(r.code, kApiOwnException);
    EXPECT_EQ(r.exception.message, "Width!");
    EXPECT_EQ(d.config.DisplayName.value, "Hall");
    EXPECT_EQ(d.analytics.config.Width.value, 4);
    EXPECT_TRUE(d.analytics.IsConfigured());
    EXPECT_EQ(d.GetStoredState(), DetectorState::dsNormal);
    EXPECT_EQ(receiver.EventTexts(), (std::vector<std::string>{"detSimpleEvent:5:dsInit", "detSimpleEvent:2:dsNormal"}));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(AlarmDetectorVideo, RefusedFallbackLeavesItNotConfigured) {
    test::CCapturingLogger& log = test::FreshLog();
    CLumaFrames frames;
    CRecordingReceiver receiver;
    CTestVideo d(&receiver, &frames.cache);
    // Never configured: the fallback is the construction's settings, which the object accepts.
    EXPECT_FALSE(Succeeded(d.Configure(Settings("Yard", -1), false)));
    EXPECT_EQ(d.GetStoredState(), DetectorState::dsNormal);
    // A configured width the object now refuses as well (its previous value is changed under it).
    d.analytics.config.Width.value = -5;
    receiver.Clear();
    const CommandResult r = d.Configure(Settings("Yard", -2), false);
    EXPECT_EQ(r.exception.message, "Width!");
    EXPECT_EQ(d.GetStoredState(), DetectorState::dsNotConfigured);
    EXPECT_FALSE(d.analytics.IsConfigured());
    const auto lines = log.With("Configuration failed and fallback config invalid! Motion detector");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, "main/lib/detector/a_alarm_detector_video");
    EXPECT_EQ(lines[0].line, 42);
    EXPECT_EQ(lines[0].level, 2);
    // Enabled and not configured: Run does nothing.
    bool alarm = true;
    d.Run(alarm);
    EXPECT_TRUE(alarm);
    EXPECT_TRUE(receiver.statuses.empty());
}

TEST(AlarmDetectorTracker, ReadsScriptedStatesAtEveryStep) {
    test::EnsureVcaComponents();
    test::CScriptedTracker script;
    CLumaFrames frames;
    CRecordingReceiver receiver;
    CTestTracker d(&receiver, &frames.cache, script.tracker);
    CData tree;
    tree.Add(tk::FpsLimit, 5.0);
    ASSERT_TRUE(Succeeded(d.Configure(tree, false)));
    // The tracker paces these detectors: the limit is forced off.
    EXPECT_EQ(d.config.FpsLimit.value, 0.0);
    EXPECT_EQ(d.GetInterval(), 0);

    script.See(7, {1, 1, 4, 4});
    script.See(9, {10, 10, 12, 14}).tracked = false;
    script.Publish(1000);
    CData status = d.ProcessVirtual(CData(), CTimestampSet{});
    EXPECT_EQ(test::Show(status), "{Figures:{7L}}");
    script.See(9, {10, 10, 12, 14});
    script.See(12, {0, 0, 2, 2});
    script.Remove(7);
    const auto state = script.Publish(1100);
    EXPECT_EQ(state->deletedIds, std::vector<int64_t>{7});
    EXPECT_EQ(state->figures.at(9)->history->count, 2u);
    EXPECT_EQ(test::Show(d.ProcessVirtual(CData(), CTimestampSet{})), "{Figures:{12L}}");

    // The virtual run skips a detector that cannot operate; a disabled one still runs (the
    // manager runs only enabled ones).
    const int runs = d.analytics.runs;
    d.SendSignal(4, CData());
    d.RunVirtual(CData(), CTimestampSet{});
    EXPECT_EQ(d.analytics.runs, runs);
    d.SetEnabled(false);
    d.RunVirtual(CData(), CTimestampSet{});
    EXPECT_EQ(d.analytics.runs, runs + 1);
    d.SetEnabled(true);
    d.SendRestore(4, CData());
    d.RunVirtual(CData(), CTimestampSet{});
    EXPECT_EQ(d.analytics.runs, runs + 2);

    // What the script gives a figure reaches the published state as the tracker's own would.
    test::CFigureScript& split = script.See(20, {2, 4, 6, 8}, std::pair{4, 7});
    split.splitFrom = 9;
    split.splitTimes = CTimestampSet{1200, 1200, 1200};
    split.merged = {3, 4};
    split.colours = {7, 8};
    split.type = 3;
    const auto later = script.Publish(1200);
    const CTrackerStateFigure& f = *later->figures.at(20);
    const CFigureHistoryItem item = f.history->GetLastItem();
    EXPECT_EQ(item.cx, 4);
    EXPECT_EQ(item.cy, 6);
    EXPECT_EQ(item.hasNonShadowCentre, 1);
    EXPECT_EQ(item.nonShadowX, 4);
    EXPECT_EQ(item.nonShadowY, 7);
    EXPECT_EQ(item.times.time1, 1200);
    EXPECT_EQ(f.splitFrom, 9);
    EXPECT_TRUE(f.splitValid);
    EXPECT_EQ(f.mergedIds, (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(f.type, 3);
    ASSERT_EQ(f.colours.size(), 2u);
    EXPECT_STREQ(f.colours.front().name, "red");
    EXPECT_EQ(later->figures.at(9)->history->count, 2u);  // not seen at 1200: no new item
    EXPECT_EQ(later->times.time0, 1200);
}

// The real tracker over a clip of two squares: the detector's analytics object sees the figures
// the tracker made of them.
TEST(AlarmDetectorTracker, ReadsTheRealTrackersFigures) {
    test::CTrackedClip clip;
    clip.stream.objects = {{40, 60, 4, 0, 96, 11}, {500, 300, 0, -4, 96, 23}};
    CLumaFrames frames;
    CRecordingReceiver receiver;
    CTestTracker d(&receiver, &frames.cache, clip.tracker);
    ASSERT_TRUE(Succeeded(d.Configure(CData(), false)));
    clip.Frames(75);
    const auto tracked = clip.Tracked();
    ASSERT_EQ(tracked.size(), 2u);
    const CData status = d.ProcessVirtual(CData(), CTimestampSet{});
    ASSERT_EQ(status.GetData(tk::Figures)->Count(), 2);
    // The published boxes follow the squares (blocks of 16 pixels), one figure each.
    std::set<std::size_t> matched;
    for (const auto* f : tracked) {
        const CFigureHistoryItem item = f->history->GetLastItem();
        for (std::size_t k = 0; k < clip.stream.objects.size(); ++k) {
            const auto& o = clip.stream.objects[k];
            if (std::abs(item.x0 * 16 - o.x) <= 16 && std::abs(item.y0 * 16 - o.y) <= 16) matched.insert(k);
        }
    }
    EXPECT_EQ(matched.size(), 2u);
}

// The same over a clip that went through libx264: the detector steps on the manager's cadence
// (tracker first, then the detector, each frame) and its statuses carry the decoded frames' times.
TEST(AlarmDetectorTracker, ReadsFiguresMadeOfAnEncodersVectors) {
    test::CClipSettings settings;
    settings.frames = 120;
    settings.objects = {{20, 300, 4, 0, 96, 96, 11}};
    test::CEncodedTrackedClip clip(settings);
    CRecordingReceiver receiver;
    CTestTracker d(&receiver, &clip.cache, clip.tracker);
    ASSERT_TRUE(Succeeded(d.Configure(CData(), false)));
    int firstAlarm = -1, frame = 0;
    while (clip.Frame([&] {
        clip.tracker->Process();
        bool alarm = false;
        d.Run(alarm);
        if (alarm && firstAlarm < 0) firstAlarm = frame;
        ++frame;
    })) {
        ASSERT_FALSE(receiver.statuses.empty());
        const CData& status = *receiver.statuses.back().tree.GetData(tk::Data);
        EXPECT_EQ(status.GetTime(tk::TimestampMs, 0), ToUtcItem(test::CEncodedTrackedClip::kStartMs + clip.Current().timeMs));
    }
    // Found once it has moved far enough to be confirmed (about 3 s), then as one figure whose box
    // lies on the square.
    EXPECT_GT(firstAlarm, 30);
    EXPECT_LT(firstAlarm, 100);
    ASSERT_EQ(d.GetLastStatus().GetData(tk::Figures)->Count(), 1);
    const int64_t id = d.GetLastStatus().GetData(tk::Figures)->At(0).value.GetInt64();
    const CFigureHistoryItem item = clip.tracker->GetState()->figures.at(id)->history->GetLastItem();
    const test::CClipBox& truth = clip.Current().truth[0];
    const double cx = (item.x0 + item.x1 + 1) * 8.0, cy = (item.y0 + item.y1 + 1) * 8.0;
    EXPECT_TRUE(cx > truth.x0 && cx < truth.x1 && cy > truth.y0 && cy < truth.y1) << cx << "," << cy;
}

}  // namespace
}  // namespace kwlib
