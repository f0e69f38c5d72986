// Virtual mode of the Windows manager: what each detector is fed, the order of the deliveries
// and the runs that deliver without running anything.
#include "main/lib/alarm_mgr/alarm_mgr_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/subdev/camera_commander.h"

namespace kwlib {
namespace {

using test::Show;

// A video detector that sends what it is fed as a simple event (code 77) and counts its runs.
class CEchoDetector : public AAlarmDetectorBase {
public:
    CEchoDetector(const CDetectorArgs& args, const CGuid& id, bool builtIn)
        : AAlarmDetectorBase(args.receiver, args.cache, &config, DetectorBaseType::dbtVideo),
          config(*FindAlarmDetectorKind("AlarmDetectorMotion"), builtIn, id) {}
    CommandResult Activate() override {
        SetStateNormal();
        return ApiSuccess();
    }
    CData ProcessVirtual(const CData& input, const CTimestampSet&) override {
        ++runs;
        inputs.push_back(Show(input));
        SendSimpleEvent(77, input);
        return CData();
    }
    CAlarmDetectorKindConfiguration config;
    int runs = 0;
    std::vector<std::string> inputs;
};

const CGuid kEcho{std::string("{AAAAAAAA-0000-4000-8000-000000000001}")};
const CGuid kLine{std::string("{AAAAAAAA-0000-4000-8000-000000000002}")};
const CGuid kFeed{std::string("{0000ABCD-0000-4000-8000-0000000000EF}")};

CData Entry(const CGuid& id, const char* className, bool withLine) {
    CData entry;
    entry.Add(tk::DetectorID, new CGuid(id));
    entry.Add(tk::DetectorClass, className);
    entry.Add(tk::IsConfigured, true);
    CData& config = *entry.AddData(tk::Config);
    if (withLine) config.AddData(tk::Lines)->AddData()->Add(tk::X1, 1000);
    return entry;
}

CData DataOf(int value) {
    CData data;
    data.Add(tk::Value, value);
    return data;
}

class VirtualMode : public ::testing::Test {
protected:
    void SetUp() override {
        test::AlarmMgrComponents();
        mgr.RegisterDetectorClass("AlarmDetectorMotion", DetectorBaseType::dbtVideo, false, 16,
                                  [](const CDetectorArgs& args, const CGuid& id, bool builtIn) {
                                      return std::make_shared<CEchoDetector>(args, id, builtIn);
                                  });
        test::RegisterLineCrossingClass(mgr);
    }
    void Configure() {
        CData request;
        CData& detectors = *request.AddData(tk::Config)->AddData(tk::Detectors);
        // The line detector first: its events still come after the echo's.
        detectors.AddData(Token{0}, Entry(kLine, "AlarmDetectorTripwire", true));
        detectors.AddData(Token{0}, Entry(kEcho, "AlarmDetectorMotion", false));
        ASSERT_TRUE(Succeeded(mgr.ConfigureVirtual(request, context.Frame())));
        echo = static_cast<CEchoDetector*>(mgr.FindDetector(kEcho).get());
        ASSERT_NE(echo, nullptr);
    }

    CAlarmMgrWin mgr;
    CVirtualFrameContext context;
    CEchoDetector* echo = nullptr;
};

TEST_F(VirtualMode, MappedDetectorsGetTheirEntryAndDeliveriesComeDetectorsFirst) {
    CData mapping;
    CData& item = *mapping.AddData();
    item.Add(tk::InputDetectorId, new CGuid(kFeed));
    item.Add(tk::VirtualDetectorId, new CGuid(kEcho));
    EXPECT_FALSE(mgr.SetVirtualMappings(mapping));  // before the configuration
    Configure();
    EXPECT_TRUE(mgr.SetVirtualMappings(mapping));

    // The upper-case braced name matches; the lower-case one and other identities do not.
    std::string lower = kFeed.ToString();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    CData metadata;
    CData& info = *metadata.AddData(tk::MotionInfo);
    info.AddData()->Add(tk::DetectorID, new CGuid(kLine));
    info.GetDataAt(0)->AddData(tk::Data, DataOf(1));
    info.AddData(info.AddCustomName(lower))->AddData(tk::Data, DataOf(2));
    info.AddData(info.AddCustomName(kFeed.ToString()))->AddData(tk::Data, DataOf(3));
    info.AddData()->Add(tk::DetectorID, new CGuid(kFeed));
    info.GetDataAt(3)->AddData(tk::Data, DataOf(4));
    context.times = {5000, 5000, 5000};
    ASSERT_TRUE(mgr.VirtualRun(metadata, context));
    EXPECT_EQ(echo->inputs, std::vector<std::string>{"{Value:3}"});
    // The configuration's events and the echo of the "Detectors" channel, then the line
    // detector's of the "Tracking" channel.
    const auto events = mgr.TakeEvents();
    ASSERT_EQ(events.size(), 5u);
    std::vector<int> codes;
    std::vector<bool> fromEcho;
    for (const auto& [event, tree] : events) {
        codes.push_back(tree->GetInt(tk::EventCode, -1));
        fromEcho.push_back(*tree->At(tree->Find(tk::DetectorID)).value.GetGuid() == kEcho);
    }
    EXPECT_EQ(codes, (std::vector<int>{5, 2, 77, 5, 2}));
    EXPECT_EQ(fromEcho, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(Show(*events[2].second->GetData(tk::EventInfo)), "{Value:3}");
    EXPECT_EQ(events[2].second->GetTime(tk::EventTime, 0), 5000 + kFileTimeEpochOffsetMs);
    EXPECT_TRUE(mgr.TakeEvents().empty());

    // A later mapping replaces the earlier one.
    mapping.GetDataAt(0)->At(0).value.AssignGuid(new CGuid(kLine));
    EXPECT_TRUE(mgr.SetVirtualMappings(mapping));
    ASSERT_TRUE(mgr.VirtualRun(metadata, context));
    EXPECT_EQ(echo->inputs.back(), "{Value:1}");
}

// Without "MotionInfo" nothing runs, yet both channels deliver: here the events a command
// raised between two runs. Disabled detectors are not run.
TEST_F(VirtualMode, RunsWithoutMotionInfoOnlyDeliver) {
    Configure();
    ASSERT_TRUE(mgr.VirtualRun(CData(), context));
    EXPECT_EQ(echo->runs, 0);
    EXPECT_EQ(mgr.TakeEvents().size(), 4u);  // the configurations' events
    DetectorFairy set;
    set.DetectorID.value = kEcho;
    ASSERT_TRUE(Succeeded(mgr.SetDetector(set)));
    CData metadata;
    metadata.Add(tk::MotionInfo, 3);  // not a tree: as if there were none
    ASSERT_TRUE(mgr.VirtualRun(metadata, context));
    EXPECT_EQ(echo->runs, 0);
    EXPECT_EQ(mgr.TakeEvents().size(), 2u);

    DetectorIdFairy off;
    off.DetectorID.value = kEcho;
    ASSERT_TRUE(Succeeded(mgr.DisableDetector(off)));
    metadata.Clear();
    metadata.AddData(tk::MotionInfo);
    ASSERT_TRUE(mgr.VirtualRun(metadata, context));
    EXPECT_EQ(echo->runs, 0);
    ASSERT_TRUE(Succeeded(mgr.EnableDetector(off)));
    ASSERT_TRUE(mgr.VirtualRun(metadata, context));
    EXPECT_EQ(echo->runs, 1);
}

// Only the first tracker entry reaches the tracker; an entry that is no tree ahead of it ends
// the run before anything is flushed.
TEST_F(VirtualMode, TrackerEntries) {
    Configure();
    mgr.TakeEvents();
    mgr.VirtualRun(CData(), context);
    auto record = [](int64_t id) {
        CData entry;
        entry.Add(tk::Class, "Tracker");
        entry.Add(tk::DetectorID, new CGuid(TrackerDetectorId()));
        CData& data = *entry.AddData(tk::Data);
        data.Add(tk::Version, kTrackerMetadataVersion);
        CData& figure = *data.AddData(tk::Figures)->AddData();
        figure.Add(tk::Id, id);
        figure.Add(tk::Tracked, true);
        figure.Add(tk::Type, "Normal");
        figure.AddData(tk::ObjectColors)->Add(0);
        CData& box = *figure.AddData(tk::BoundingBox);
        for (Token k : {tk::X1, tk::Y1, tk::X2, tk::Y2}) box.Add(k, 2000);
        CData& point = *figure.AddData(tk::Point);
        point.Add(tk::X, 125);
        point.Add(tk::Y, 125);
        return entry;
    };
    CData metadata;
    CData& info = *metadata.AddData(tk::MotionInfo);
    info.AddData(Token{0}, record(41));
    info.AddData(Token{0}, record(42));
    context.times = {100, 100, 100};
    ASSERT_TRUE(mgr.VirtualRun(metadata, context));
    const auto state = mgr.GetTrackerInstance()->GetState();
    ASSERT_EQ(state->figures.size(), 1u);
    EXPECT_EQ(state->figures.begin()->first, 41);
    EXPECT_EQ(state->times.time0, 100);
    mgr.TakeEvents();

    CData bad;
    CData& badInfo = *bad.AddData(tk::MotionInfo);
    badInfo.Add(Token{0}, 9);
    badInfo.AddData(Token{0}, record(43));
    const int echoRuns = echo->runs;
    mgr.DetectorsBuffer().PushEvent(std::make_shared<CAlarmEvent>(kEcho, 1, 2, context.times,
                                                                  DetectorState::dsNormal, 3, CData(), CGuid::Create(),
                                                                  DetectorEventType::detSimpleEvent));
    try {
        mgr.VirtualRun(bad, context);
        FAIL() << "no exception";
    } catch (const CDataException& e) {
        EXPECT_NE(std::string(e.what()).find('0'), std::string::npos) << e.what();
    }
    EXPECT_EQ(echo->runs, echoRuns);
    EXPECT_TRUE(mgr.TakeEvents().empty());  // not flushed: the pushed event waits
    ASSERT_TRUE(mgr.VirtualRun(CData(), context));
    EXPECT_EQ(mgr.TakeEvents().size(), 1u);
}

// Commands from another thread while frames run: the manager lock keeps them apart.
TEST_F(VirtualMode, CommandsWhileFramesRun) {
    Configure();
    CCameraCommander commander;
    mgr.RegisterCommandHandlers(commander);
    std::atomic<bool> done{false};
    std::thread host([&] {
        CData id;
        id.Add(tk::DetectorID, new CGuid(kEcho));
        CData level;
        level.Add(tk::OsdLevel, 2);
        while (!done) {
            CData answer;
            ProcessAlarmManagerCommand(commander, "GetDetectors", CData(), answer);
            ProcessAlarmManagerCommand(commander, "DisableDetector", id, answer);
            ProcessAlarmManagerCommand(commander, "EnableDetector", id, answer);
            ProcessAlarmManagerCommand(commander, "SetOsdLevel", level, answer);
            ProcessAlarmManagerCommand(commander, "GetConfig", CData(), answer);
        }
    });
    CData metadata;
    metadata.AddData(tk::MotionInfo);
    for (int i = 0; i < 200; ++i) {
        context.times = {i * 40, i * 40, i * 40};
        ASSERT_TRUE(mgr.VirtualRun(metadata, context));
        mgr.TakeEvents();
    }
    done = true;
    host.join();
    // The host's last command enabled the detector again: a frame now runs it (while the host ran,
    // a slow scheduler may have let every frame fall between a disable and its enable).
    const int runsBefore = echo->runs;
    context.times = {200 * 40, 200 * 40, 200 * 40};
    ASSERT_TRUE(mgr.VirtualRun(metadata, context));
    EXPECT_EQ(echo->runs, runsBefore + 1);
    EXPECT_GT(echo->runs, 0);
    EXPECT_EQ(mgr.GetOsdLevel(), 2);
}

TEST(CAlarmManagerLegacy, ReadsOnlyNumbers) {
    CAlarmManagerLegacy legacy;
    CData config;
    config.Add(tk::Environment, "ceIndoor");
    config.Add(tk::OsdLevel, 4);
    VisibilityFairy v;
    v.Visibility.value = 2;
    legacy.SetVisibility(v);
    legacy.ReadLegacySettings(config);
    EXPECT_EQ(legacy.GetEnvironment(), 1);
    EXPECT_EQ(legacy.GetOsdLevel(), 4);
    EXPECT_EQ(legacy.GetVisibility(), 0);
    CData written;
    legacy.WriteLegacySettings(written);
    EXPECT_EQ(Show(written), "{OsdLevel:4,Environment:1}");
}

}  // namespace
}  // namespace kwlib
