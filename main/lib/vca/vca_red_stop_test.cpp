// The red-stop detector inside its alarm detector, over a scripted tracker and a rendered
// signal: a figure that passes the stop line while the learnt light shows red is signalled when it
// reaches a forbidden line, one that passes it during green is not; the configuration's checks,
// the arrow boxes moved apart, the alarm direction from the stop line, the lamp report, and the
// phase rules (arrows, undetermined periods) over a light whose phases the test writes.
#include "main/lib/vca/vca_red_stop.h"

#include <gtest/gtest.h>

#include "main/lib/vca/testing/line_crossing.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"
#include "main/lib/vca/alarm_detector_red_stop.h"
#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/traffic_light_scene.h"

namespace kwlib {
namespace {

using test::CLampDisc;
using test::CRogCycle;
using test::CSignalScene;

constexpr int64_t kStart = 1000000;

const std::vector<CLampDisc> kColumn{{80, 20, 4, 1}, {80, 35, 4, 2}, {80, 50, 4, 4}};

struct CForbidden {
    int32_t x0, y0, x1, y1;
    int8_t id;
};
struct CArrow {
    int32_t x0, y0, x1, y1;
    const char* type;
    std::vector<int8_t> allowed;
};

// Stop line across the picture at virtual y 8000; the light over pixels (70,10)-(90,60) of a
// 160-pixel-wide picture.
CData RedStopConfig(std::vector<CForbidden> forbidden = {{0, 12000, 16384, 12000, 3}}, std::vector<CArrow> arrows = {},
                    const char* type = "RogColumn") {
    CData c = test::LinesConfig({{0, 8000, 16384, 8000}});
    CData& lines = *c.AddData(tk::ForbiddenLines);
    for (const CForbidden& f : forbidden) {
        CData& l = *lines.AddData();
        l.Add(tk::X0, f.x0), l.Add(tk::Y0, f.y0), l.Add(tk::X1, f.x1), l.Add(tk::Y1, f.y1), l.Add(tk::ID, f.id);
    }
    CData& light = *c.AddData(tk::TrafficLightConfiguration);
    light.Add(tk::X0, 7168), light.Add(tk::Y0, 1024), light.Add(tk::X1, 9216), light.Add(tk::Y1, 6144);
    light.Add(tk::Type, type);
    CData& list = *light.AddData(tk::AdditionalLightConfigurations);
    for (const CArrow& a : arrows) {
        CData& l = *list.AddData();
        l.Add(tk::X0, a.x0), l.Add(tk::Y0, a.y0), l.Add(tk::X1, a.x1), l.Add(tk::Y1, a.y1), l.Add(tk::Type, a.type);
        l.Add(tk::AllowedIDs, new CInt8Array(a.allowed));
    }
    return c;
}

// A light whose phases the test writes: it never learns anything from the picture.
class CScriptedLight : public ATrafficLight {
public:
    explicit CScriptedLight(CImageDataCache* cache) : ATrafficLight(cache, 400, 400, false, 3000) {}
    void Reset() override {}
    bool Learn() override { return false; }
    bool Track() override { return true; }
    void Learnt(const CTimestampSet& t) { m_state.SetLearnt(true, t); }
    // As a model that resets itself.
    void Unlearnt(const CTimestampSet& t) {
        m_state.SetLearnt(false, t);
        m_state.ClearPhases();
    }
    void Main(int32_t litSum, const CTimestampSet& t) { m_state.UpdateMainPhase(litSum, t); }
    void Additional(int32_t litSum, const CTimestampSet& t) { m_state.UpdateAdditionalPhase(litSum, t); }
    std::list<CLightStateTracker::TLightPosition>& Positions() { return m_state.GetPositions(); }
};

class CScriptedRedStop : public CVCARedStop {
public:
    using CVCARedStop::CVCARedStop;
    CScriptedLight* light = nullptr;

protected:
    std::unique_ptr<ATrafficLight> MakeModel(int32_t type) override {
        if (type != TLD_LIGHT_TYPE::RogColumn) return CVCARedStop::MakeModel(type);
        auto model = std::make_unique<CScriptedLight>(m_imageCache);
        light = model.get();
        return model;
    }
};

template <class Analytics, class Detector = TAlarmDetectorRedStop<Analytics>>
struct TRedStopRig {
    explicit TRedStopRig(uint32_t noise = 0) : scene(kColumn, 160, 120, noise), detector(Args(), CGuid(), false) {
        test::AlarmMgrComponents();
        scene.Show(kStart, 0);
        script.Publish(kStart);
    }
    TRedStopRig(const CAlarmDetectorKind& kind)
        : scene(kColumn, 160, 120, 0), detector(kind, Args(), CGuid(), false) {
        test::AlarmMgrComponents();
        scene.Show(kStart, 0);
        script.Publish(kStart);
    }
    CommandResult Configure(const CData& c) {
        CommandResult r = detector.Configure(c, false);
        receiver.Clear();
        return r;
    }
    CData Step(int64_t t, int32_t litSum) {
        scene.Show(t, litSum);
        script.Publish(t);
        CData status;
        bool alarm = false;
        last = detector.Process(status, alarm);
        return status;
    }
    Analytics& Analytic() { return detector.GetTypedAnalytics(); }
    // "<type>:<code>" per tracker event.
    std::vector<std::string> Events() const {
        std::vector<std::string> texts;
        for (const auto& e : receiver.trackerEvents)
            texts.push_back(std::string(DetectorEventTypeName(e->DetectorEventType.Value())) + ":" +
                            std::to_string(e->EventCode.value));
        return texts;
    }
    std::size_t Signals() const {
        std::size_t n = 0;
        for (const auto& e : receiver.trackerEvents) n += e->DetectorEventType.Value() == DetectorEventType::detSignal;
        return n;
    }

    CSignalScene scene;
    test::CScriptedTracker script{16384, 16384};
    test::CRecordingReceiver receiver;
    Detector detector;
    CommandResult last;

private:
    CDetectorArgs Args() {
        CDetectorArgs a;
        a.receiver = &receiver;
        a.cache = &scene.frames.cache;
        a.tracker = script.tracker;
        return a;
    }
};

// A figure (tracker units: virtual / 16) at x 500 walking down by `step` per frame from y `from`,
// with its non-shadow centre at the box centre.
void SeeWalker(test::CScriptedTracker& script, int64_t id, int32_t y) {
    script.See(id, CFigureBox{490, y - 10, 510, y + 10}, std::make_pair(500, y));
}

TEST(CVCARedStop, SignalsAFigurePassingTheRenderedLightAtRedAndNotAtGreen) {
    TRedStopRig<CVCARedStop> rig(4);
    const CRogCycle cycle;
    // The lamps switch 40 ms after an analysis; the cycle starts at red.
    const auto litSum = [&](int64_t t) { return cycle.LitSum(t - kStart - 40 + cycle.Length()); };
    ASSERT_TRUE(Succeeded(rig.Configure(RedStopConfig()))) << rig.last.exception.message;
    EXPECT_EQ(rig.detector.GetDetectorState(), DetectorState::dsInit);
    int64_t t = kStart + 40;
    CData status;
    // The light is learnt (initialising until then) and then reports its three lamps.
    for (; t < kStart + 200000 && !rig.Analytic().GetModel()->GetStateTracker().IsLearnt(); t += 40) {
        status = rig.Step(t, litSum(t));
        ASSERT_TRUE(Succeeded(rig.last)) << rig.last.exception.message;
        if (!rig.Analytic().GetModel()->GetStateTracker().IsLearnt()) {
            EXPECT_TRUE(status.GetData(tk::TrafficLight)->GetData(tk::LightComponents)->Empty()) << test::Show(status);
        }
    }
    ASSERT_LT(t, kStart + 200000);
    status = rig.Step(t, litSum(t));
    EXPECT_EQ(rig.detector.GetDetectorState(), DetectorState::dsNormal);
    const CData& lamps = *status.GetData(tk::TrafficLight)->GetData(tk::LightComponents);
    ASSERT_EQ(lamps.Count(), 3);
    std::map<std::string, std::pair<int32_t, int32_t>> where;
    for (int i = 0; i < lamps.Count(); ++i) {
        const CData& l = *lamps.GetDataAt(i);
        where[l.GetString(tk::Type, "")] = {l.GetInt(tk::X, -1), l.GetInt(tk::Y, -1)};
    }
    EXPECT_NEAR(where["MainRed"].first, 80 * 16384 / 160, 250);
    EXPECT_NEAR(where["MainRed"].second, 20 * 16384 / 160, 250);
    EXPECT_NEAR(where["MainGreen"].second, 50 * 16384 / 160, 250);
    EXPECT_TRUE(where.contains("MainOrange"));
    rig.receiver.Clear();

    // A figure walking through during `phase` (lit sum), starting 2 s into it: it passes the stop
    // line (y 500) about 0.4 s later and the forbidden line (y 750) about 1.4 s later.
    const auto walkDuring = [&](int32_t phase, int64_t id) {
        while (!(litSum(t) == phase && litSum(t - 2000) == phase && litSum(t - 2040) != phase)) {
            rig.Step(t, litSum(t));
            t += 40;
        }
        const int64_t phaseStart = t - 2000;
        for (int32_t y = 400; y <= 900; y += 10, t += 40) {
            SeeWalker(rig.script, id, y);
            rig.Step(t, litSum(t));
        }
        rig.script.Remove(id);
        for (int k = 0; k < 3; ++k, t += 40) rig.Step(t, litSum(t));
        return phaseStart;
    };
    walkDuring(4, 7);
    EXPECT_TRUE(rig.receiver.trackerEvents.empty());
    const int64_t redStart = walkDuring(1, 8);
    ASSERT_EQ(test::TriggerTexts(rig.receiver).size(), 2u);
    EXPECT_EQ(rig.Events(), (std::vector<std::string>{"detSignal:100", "detRestore:100"}));
    const auto& d = static_cast<const CVCARedStopEventDescriptor&>(*rig.receiver.trackerEvents[0]->GetDescriptor());
    EXPECT_EQ(d.ID.value, 8);
    // Dated at the stop-line crossing; red began at the analysis that first saw it, and the
    // orange before it three seconds earlier.
    const int64_t trigger = FromUtcItem(d.EventTriggerTime.value);
    EXPECT_GE(trigger - redStart, 2200);
    EXPECT_LE(trigger - redStart, 2800);
    EXPECT_GE(FromUtcItem(d.RedTimestamp.value) - redStart, 0);
    EXPECT_LE(FromUtcItem(d.RedTimestamp.value) - redStart, 400);
    EXPECT_NEAR(double(d.RedTimestamp.value - d.OrangeTimestamp.value), 3000.0, 400.0);
}

TEST(CVCARedStop, RefusesConfigurationsItCannotWorkWith) {
    struct Case {
        const char* name;
        CData config;
        const char* message;
    } cases[] = {
        {"no forbidden line", RedStopConfig({}), "There must be at least one forbidden line configured!"},
        {"arrow without segment", RedStopConfig({{0, 12000, 16384, 12000, 3}}, {{100, 100, 200, 200, "AdditionalGreen1", {}}}),
         "The additional traffic lights have to contain at least one allowed segment!"},
        {"arrow naming no segment",
         RedStopConfig({{0, 12000, 16384, 12000, 3}, {0, 13000, 16384, 13000, 5}}, {{100, 100, 200, 200, "AdditionalGreen1", {4}}}),
         "Additional traffic lighs segment ID mismatch!"},
        {"arrow releasing every segment",
         RedStopConfig({{0, 12000, 16384, 12000, 3}, {0, 13000, 16384, 13000, 5}, {0, 14000, 16384, 14000, 6}},
                       {{100, 100, 200, 200, "AdditionalGreen1", {3, 5, 6}}}),
         "Additional traffic lighs segment ID mismatch!"},
        {"arrows overlapping", RedStopConfig({{0, 12000, 16384, 12000, 3}, {0, 13000, 16384, 13000, 5}},
                                             {{0, 0, 100, 100, "AdditionalGreen1", {3}}, {40, 0, 140, 100, "AdditionalGreen2", {5}}}),
         "The overlap is too much"},
        {"arrow of a main type", RedStopConfig({{0, 12000, 16384, 12000, 3}, {0, 13000, 16384, 13000, 5}},
                                               {{0, 0, 100, 100, "RogColumn", {3}}}),
         "Additional light type not supported!"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRedStopRig<CVCARedStop> rig;
        const CommandResult r = rig.Configure(c.config);
        EXPECT_EQ(r.code, kApiOwnException);
        EXPECT_EQ(r.exception.message, c.message);
    }
    {
        SCOPED_TRACE("no light");
        TRedStopRig<CVCARedStop> rig;
        CData config = RedStopConfig();
        config.RemoveAt(config.Find(tk::TrafficLightConfiguration));
        EXPECT_EQ(rig.Configure(config).exception.message, "Traffic light must be configured!");
    }
    {
        // A class that hands the detector neither point mode.
        TRedStopRig<CVCARedStop, TAlarmDetectorTracker<CVCARedStop>> rig(*FindAlarmDetectorKind("AlarmDetectorTripwire"));
        EXPECT_EQ(rig.Configure(RedStopConfig()).exception.message, "Red stop detector requires shadow information.");
    }
    {
        // A main light of an arrow's type: configured, without a model, and every step refused.
        test::CCapturingLogger& log = test::FreshLog();
        TRedStopRig<CVCARedStop> rig;
        ASSERT_TRUE(Succeeded(rig.Configure(RedStopConfig({{0, 12000, 16384, 12000, 3}}, {}, "AdditionalGreen2"))));
        ASSERT_EQ(log.With("Unsupported traffic light type").size(), 1u);
        EXPECT_EQ(log.With("Unsupported traffic light type")[0].line, 201);
        rig.Step(kStart + 40, 0);
        EXPECT_EQ(rig.last.exception.message, "Traffic light detector uninitialized!");
    }
}

TEST(CVCARedStop, ArrowBoxesAreMovedApartAndTheDirectionFollowsTheStopLine) {
    TRedStopRig<CVCARedStop> rig;
    const std::vector<CForbidden> two{{0, 12000, 16384, 12000, 3}, {0, 13000, 16384, 13000, 5}};
    ASSERT_TRUE(Succeeded(rig.Configure(RedStopConfig(
        two, {{0, 0, 100, 100, "AdditionalGreen1", {3}}, {80, 0, 180, 100, "AdditionalGreen2", {5}},
              {180, 0, 260, 100, "AdditionalGreen3", {5}}}))));
    const auto& arrows = rig.Analytic().config.TrafficLightConfiguration.AdditionalLightConfigurations;
    EXPECT_EQ(arrows[0].X1.value, 90);
    EXPECT_TRUE(arrows[0].X1.IsSet());
    EXPECT_EQ(arrows[1].X0.value, 91);
    EXPECT_EQ(arrows[1].X1.value, 180);
    // Only touching: left alone.
    EXPECT_EQ(arrows[2].X0.value, 180);

    struct Case {
        std::array<int32_t, 4> line;
        CrossDirection::Enum direction;
    } cases[] = {{{0, 0, 16000, 100}, CrossDirection::Both},
                 {{0, 0, 100, 16000}, CrossDirection::RightToLeft},
                 {{0, 16000, 100, 0}, CrossDirection::LeftToRight}};
    for (const Case& c : cases) {
        CData config = RedStopConfig();
        config.RemoveAt(config.Find(tk::Lines));
        config.RemoveAt(config.Find(tk::AlarmDirection));
        config.Append(test::LinesConfig({c.line}, "LeftToRight"));
        ASSERT_TRUE(Succeeded(rig.Configure(config)));
        EXPECT_EQ(rig.Analytic().config.AlarmDirection.Value(), c.direction) << c.line[2];
    }
}

// A light box reaching past the picture, and pictures of other sizes than at the configuration:
// the grids are laid inside each picture and never read outside it.
TEST(CVCARedStop, LightCellsStayInsideThePicture) {
    TRedStopRig<CVCARedStop> rig;
    CData config = RedStopConfig();
    CData& light = *config.GetData(tk::TrafficLightConfiguration);
    light.SetString(tk::Type, "RogColumn");
    light.RemoveAt(light.Find(tk::X0));
    light.RemoveAt(light.Find(tk::Y1));
    light.Add(tk::X0, -30000), light.Add(tk::Y1, 40000);
    ASSERT_TRUE(Succeeded(rig.Configure(config))) << rig.last.exception.message;
    int64_t t = kStart;
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{160, 120}, {40, 30}, {200, 150}, {2, 2}, {64, 48}}) {
        // Buffers of exactly the picture's size: a read past them is caught.
        std::vector<uint8_t> luma(std::size_t(w * h), 90), chroma(std::size_t(w * ((h + 1) / 2)), 128);
        for (int k = 0; k < 30; ++k) {
            t += 40;
            CImageDataFrame frame;
            frame.frameId = int32_t(t);
            frame.timestamps = {t, t, t};
            frame.luma = luma.data();
            frame.chroma = chroma.data();
            frame.width = w, frame.height = h;
            frame.lumaPitch = w, frame.chromaPitch = w;
            rig.scene.frames.cache.SetFrame(frame);
            rig.script.Publish(t);
            CData status;
            bool alarm = false;
            EXPECT_TRUE(Succeeded(rig.detector.Process(status, alarm))) << w;
        }
    }
}

// The phase rules over a light whose history the test writes.
class CRedStopPhases : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Succeeded(rig.Configure(RedStopConfig({{0, 12000, 16384, 12000, 3}, {0, 13000, 16384, 13000, 5}},
                                                          {{0, 0, 100, 100, "AdditionalGreen1", {3}}}))));
        light = rig.Analytic().light;
        ASSERT_NE(light, nullptr);
        light->Learnt(Times(t));
    }
    static CTimestampSet Times(int64_t at) { return {at, at, at}; }
    void Step() {
        rig.Step(t, 0);
        ASSERT_TRUE(Succeeded(rig.last)) << rig.last.exception.message;
        t += 40;
    }
    // Figure `id` walks from above the stop line to below the forbidden line `toY` (tracker units).
    void Walk(int64_t id, int32_t toY, const std::function<void(int32_t)>& atY = {}) {
        for (int32_t y = 400; y <= toY; y += 25) {
            if (atY) atY(y);
            SeeWalker(rig.script, id, y);
            Step();
        }
    }

    TRedStopRig<CScriptedRedStop> rig;
    CScriptedLight* light = nullptr;
    int64_t t = kStart + 40;
};

TEST_F(CRedStopPhases, GreenAndRedWithOrangeLetPassRedAndOrangeDoNot) {
    struct Case {
        int32_t litSum;
        bool signalled;
    } cases[] = {{4, false}, {3, false}, {1, true}, {2, true}};
    int64_t id = 10;
    for (const Case& c : cases) {
        rig.receiver.Clear();
        light->Main(c.litSum, Times(t));
        Walk(++id, 800);
        EXPECT_EQ(rig.Signals(), c.signalled ? 1u : 0u) << c.litSum;
    }
}

TEST_F(CRedStopPhases, PhaseStartsAreReportedWithTheSignal) {
    const auto walkAt = [&](int64_t id) -> const CVCARedStopEventDescriptor& {
        rig.receiver.Clear();
        Walk(id, 800);
        EXPECT_EQ(rig.Signals(), 1u);
        return static_cast<const CVCARedStopEventDescriptor&>(*rig.receiver.trackerEvents.at(0)->GetDescriptor());
    };
    light->Main(4, Times(t));
    Step();
    const int64_t orange = t;
    light->Main(2, Times(t));
    Step();
    const auto& duringOrange = walkAt(1);
    EXPECT_EQ(duringOrange.OrangeTimestamp.value, ToUtcItem(orange));
    EXPECT_EQ(duringOrange.RedTimestamp.value, -1);
    const int64_t red = t;
    light->Main(1, Times(t));
    Step();
    const auto& afterOrange = walkAt(2);
    EXPECT_EQ(afterOrange.OrangeTimestamp.value, ToUtcItem(orange));
    EXPECT_EQ(afterOrange.RedTimestamp.value, ToUtcItem(red));
    light->Main(4, Times(t));
    Step();
    const int64_t red2 = t;
    light->Main(1, Times(t));
    Step();
    const auto& straightFromGreen = walkAt(3);
    EXPECT_EQ(straightFromGreen.OrangeTimestamp.value, -1);
    EXPECT_EQ(straightFromGreen.RedTimestamp.value, ToUtcItem(red2));
}

TEST_F(CRedStopPhases, AnArrowReleasesOnlyItsSegments) {
    // Red with the arrow of type 2 lit: segment 3 (y 750) is released, segment 5 (y 812) is not.
    light->Main(1, Times(t));
    light->Additional(64, Times(t));
    Walk(1, 780);
    EXPECT_TRUE(rig.receiver.trackerEvents.empty());
    // Crossing 3 first decides: later crossing 5 changes nothing.
    Walk(2, 900);
    EXPECT_TRUE(rig.receiver.trackerEvents.empty());
    // Passing the stop line during plain red is signalled even when the arrow lights up before
    // the figure reaches its segment.
    light->Additional(1, Times(t));
    Step();
    Walk(3, 780, [&](int32_t y) {
        if (y == 600) light->Additional(64, Times(t));
    });
    EXPECT_EQ(rig.Signals(), 1u);
}

TEST_F(CRedStopPhases, CrossingsOfAnUndeterminedPeriodWaitForTheNextPhase) {
    // Known red, then the light relearns: the phase is undetermined until it shows one again.
    const auto relearn = [&] {
        light->Main(1, Times(t));
        Step();
        light->Unlearnt(Times(t));
        Step();
        light->Learnt(Times(t));
        Step();
    };
    relearn();
    Walk(1, 800);
    EXPECT_TRUE(rig.receiver.trackerEvents.empty());
    ASSERT_EQ(rig.Analytic().PendingEvents().size(), 1u);
    // Red: the waiting crossing is signalled, and restored at the next step.
    light->Main(1, Times(t));
    Step();
    EXPECT_EQ(rig.Events(), (std::vector<std::string>{"detSignal:100"}));
    Step();
    EXPECT_EQ(rig.Events(), (std::vector<std::string>{"detSignal:100", "detRestore:100"}));
    // Once more, and then green: no violation after all.
    relearn();
    rig.receiver.Clear();
    Walk(2, 800);
    ASSERT_EQ(rig.Analytic().PendingEvents().size(), 1u);
    light->Main(4, Times(t));
    Step();
    Step();
    EXPECT_TRUE(rig.receiver.trackerEvents.empty());
    EXPECT_TRUE(rig.Analytic().PendingEvents().empty());
}

TEST_F(CRedStopPhases, LampsAreReportedWhenTheLitSetChanges) {
    auto& positions = light->Positions();
    positions = {{80, 20, true, 1}, {80, 35, false, 2}, {80, 50, false, 4}, {100, 20, false, 64}};
    const auto lamps = [&] {
        const CData status = rig.Step(t, 0);
        t += 40;
        std::vector<std::string> out;
        const CData& list = *status.GetData(tk::TrafficLight)->GetData(tk::LightComponents);
        for (int i = 0; i < list.Count(); ++i) {
            const CData& l = *list.GetDataAt(i);
            out.push_back(l.GetString(tk::Type, "") + (l.At(l.Find(tk::State)).value.GetBool() ? "+" : "-") + "@" +
                          std::to_string(l.GetInt(tk::X, 0)) + "," + std::to_string(l.GetInt(tk::Y, 0)));
        }
        return out;
    };
    // Positions in virtual units; the arrow, which has no name of its own, is a white lamp.
    const std::vector<std::string> first{"MainRed+@8192,2048", "MainOrange-@8192,3584", "MainGreen-@8192,5120",
                                         "RailwayWhite-@10240,2048"};
    EXPECT_EQ(lamps(), first);
    // A moved lamp with the same lit set is not reported anew.
    positions.front().x = 90;
    EXPECT_EQ(lamps(), first);
    positions.front().lit = false;
    positions.back().lit = true;
    EXPECT_EQ(lamps(), (std::vector<std::string>{"MainRed-@9216,2048", "MainOrange-@8192,3584", "MainGreen-@8192,5120",
                                                 "RailwayWhite+@10240,2048"}));
}

}  // namespace
}  // namespace kwlib
