// The input detector over the real event server: the configured port's state at each step
// signals and restores, other ports and toggles between steps change nothing, one request for
// the states, a port change, a reconfiguration while active, and no handler after destruction.
#include "main/lib/vca/alarm_detector_io.h"

#include <gtest/gtest.h>

#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

struct CIoRig {
    CIoRig() : server(*(test::EnsureVcaComponents(), GetComponent<CEventServer>())) {
        requests = CAutoSubscription(server.Subscribe<events::IODetectorStarted>([this](const events::IODetectorStarted&) { ++requestCount; }));
    }
    CData Port(int32_t port) {
        CData config;
        config.Add(tk::InputPort, port);
        return config;
    }
    void Input(int32_t port, bool active) { server.Send(events::InputIO{port, uint8_t(active)}); }
    void Step(CAlarmDetectorIO& d) {
        CData status;
        bool alarm = true;
        EXPECT_TRUE(Succeeded(d.Process(status, alarm)));
        EXPECT_FALSE(alarm);
        EXPECT_EQ(status.Count(), 0);
    }

    CEventServer& server;
    test::CRecordingReceiver receiver;
    CImageDataCache cache;
    CAutoSubscription requests;
    int requestCount = 0;
};

TEST(CAlarmDetectorIO, TheConfiguredPortsStateAtEachStep) {
    CIoRig rig;
    CAlarmDetectorIO d(&rig.receiver, CGuid(), false, &rig.cache);
    ASSERT_TRUE(Succeeded(d.Configure(rig.Port(2), false)));
    EXPECT_EQ(d.GetDetectorState(), DetectorState::dsNormal);
    rig.receiver.Clear();
    rig.Input(2, true);
    rig.Step(d);
    EXPECT_EQ(rig.receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal"}));
    rig.Input(3, false);
    rig.Step(d);
    EXPECT_EQ(d.GetEdge(), 0);
    rig.Input(2, false);
    rig.Step(d);
    EXPECT_EQ(rig.receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal", "detRestore:100:dsNormal"}));
    // A toggle between two steps is not seen.
    rig.Input(2, true);
    rig.Input(2, false);
    rig.Step(d);
    EXPECT_EQ(rig.receiver.EventTexts().size(), 2u);
    EXPECT_EQ(rig.requestCount, 1);
}

TEST(CAlarmDetectorIO, ReconfiguredWhileActiveKeepsOneOpenAlarm) {
    CIoRig rig;
    CAlarmDetectorIO d(&rig.receiver, CGuid(), false, &rig.cache);
    ASSERT_TRUE(Succeeded(d.Configure(rig.Port(1), false)));
    rig.receiver.Clear();
    rig.Input(1, true);
    rig.Step(d);
    // The new port has not reported: the state last seen stays. The open alarm is closed by the
    // reconfiguration and opened afresh, so the final restore leaves the detector normal.
    ASSERT_TRUE(Succeeded(d.Configure(rig.Port(4), false)));
    rig.Step(d);
    rig.Input(1, false);  // the old port: ignored now
    rig.Step(d);
    rig.Input(4, false);
    rig.Step(d);
    EXPECT_EQ(d.GetDetectorState(), DetectorState::dsNormal);
    std::vector<std::string> alarms;
    for (const std::string& e : rig.receiver.EventTexts())
        if (e.rfind("detSimpleEvent", 0) != 0) alarms.push_back(e);  // the state changes' own events
    EXPECT_EQ(alarms, (std::vector<std::string>{"detSignal:100:dsSignal", "detRestore:100:dsNormal", "detSignal:100:dsSignal",
                                                "detRestore:100:dsNormal"}));
}

TEST(CAlarmDetectorIO, NoHandlerAfterDestruction) {
    CIoRig rig;
    const std::size_t before = rig.server.SubscriberCount<events::InputIO>();
    {
        CAlarmDetectorIO d(&rig.receiver, CGuid(), false, &rig.cache);
        EXPECT_EQ(rig.server.SubscriberCount<events::InputIO>(), before + 1);
    }
    EXPECT_EQ(rig.server.SubscriberCount<events::InputIO>(), before);
    rig.Input(0, true);  // would reach freed memory (ASan) if the handler stayed
}

}  // namespace
}  // namespace kwlib
