/*
 * Exercises the alarm manager end to end against a test site. The fixture serves a list of five
 * detectors, connects, and takes the manager from the connection; the tests then raise events on
 * the site and examine what reached the sink and the callback. Both write into one TDeliveries, on
 * which the test thread waits. Detectors are addressed by their index in Entries, so the order set
 * in SetUp is part of the expectations. The last test builds a manager of its own, because there
 * the moment of destruction matters.
 */
#include "sdk/nonvisual/SDKAlarmManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "sdk/nonvisual/SDKSiteConnection.h"
#include "tools/test-site/KWTestSiteEvents.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::TakeErrorDescription;
using kw::testing::TKWTestEvent;

// An upper bound for a slow machine, not a delay: waits return as soon as their condition holds.
constexpr auto cWait = std::chrono::seconds(25);

// What the sink and the callback received, in one order.
struct TDeliveries {
    // Guards List, which is filled during event delivery and read by the test thread.
    std::mutex Lock;
    std::condition_variable Changed;
    struct TDelivery {
        char Who;  // 's'ink or 'c'allback
        // Holding the reference lets a test read the event after its delivery and compare whether
        // sink and callback got the same object.
        ComPtr<IEvent> Event;
        LONG UserData;
    };
    std::vector<TDelivery> List;

    void Add(char AWho, IEvent* AEvent, LONG AUserData) {
        std::lock_guard lock(Lock);
        List.push_back({AWho, ComPtr<IEvent>(AEvent), AUserData});
        Changed.notify_all();
    }
    // Takes no lock itself, so the caller must hold Lock. WaitFor calls it from its predicate,
    // where the mutex is already held, and locking a std::mutex twice on one thread is undefined
    // behaviour.
    size_t Count(char AWho) {
        size_t n = 0;
        for (const auto& d : List) n += d.Who == AWho;
        return n;
    }
    bool WaitFor(char AWho, size_t ACount) {
        std::unique_lock lock(Lock);
        // Succeeds on at least ACount deliveries, counted from the start of the test and not from
        // this call. False means the time ran out.
        return Changed.wait_for(lock, cWait, [&] { return Count(AWho) >= ACount; });
    }
    ComPtr<IEvent> Last(char AWho) {
        std::lock_guard lock(Lock);
        // Searches from the back, as the deliveries of the other receiver may lie in between;
        // gives null when there is none.
        for (auto it = List.rbegin(); it != List.rend(); ++it)
            if (it->Who == AWho) return it->Event;
        return nullptr;
    }
};

// A sink reached by Invoke alone. The manager fires by dispatch ID, so type information and name
// lookup can answer E_NOTIMPL.
class TSink final : public TAutoObject, public IAlarmManagerEvents {
    KW_COM_INTERFACES(TAutoObject, IAlarmManagerEvents, IDispatch)
public:
    explicit TSink(TDeliveries& ADeliveries) : FDeliveries(ADeliveries) {}
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        // Accepts just the shape EventRead builds, one argument of type VT_DISPATCH. A call of
        // another shape is not recorded and shows up as a missing delivery.
        if (id != 201 || params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH) return DISP_E_MEMBERNOTFOUND;
        // The variant only borrows the event, so the query result is what holds a reference for
        // the list.
        ComPtr<IEvent> event = ComPtr<IDispatch>(params->rgvarg[0].pdispVal).As<IEvent>();
        // Runs before the delivery is recorded, so a hook that sleeps keeps the delivering thread
        // inside the sink, which the last test relies on.
        if (OnEvent) OnEvent();
        FDeliveries.Add('s', event.Get(), 0);
        return S_OK;
    }
    std::function<void()> OnEvent;

private:
    TDeliveries& FDeliveries;
};

class TCallback final : public TAutoObject, public IAlarmManagerEventCallback {
    KW_COM_INTERFACES(TAutoObject, IAlarmManagerEventCallback)
public:
    explicit TCallback(TDeliveries& ADeliveries) : FDeliveries(ADeliveries) {}
    HRESULT OnEventReceived(IEvent* Event, LONG UserData) override {
        FDeliveries.Add('c', Event, UserData);
        return S_OK;
    }

private:
    TDeliveries& FDeliveries;
};

// A detector list entry as the server sends it.
struct TDetectorEntry {
    TGUID ID;
    const char* Class;
    const char* ClassType;
    // An empty ID means the field is left out of the server's list, not sent as an empty GUID.
    TGUID DeviceID, CameraID;
};

class SDKAlarmManager : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& box = Site.Description.Devices[0];
        const auto& dome = Site.Description.Devices[1];
        // Indexes used by the tests: 0 the camera's motion detector, 1 the licence plate one, 2
        // the event receiver, 3 the face tracker, 4 the digital input. Only 2 and 4 are stored
        // with a device; 1 and 3 are system detectors.
        Entries = {
            // A camera's detector stored without its device.
            {TGUID::NewGuid(), "AlarmDetectorMotion", "ctOnBoardCamera", TGUID{}, box.Cameras[1].ID},
            {TGUID::NewGuid(), "AlarmDetectorLPR", "ctSystem", TGUID{}, TGUID{}},
            {TGUID::NewGuid(), "AlarmDetectorTCPEventReceiver", "ctOnBoard", dome.ID, TGUID{}},
            {TGUID::NewGuid(), "AlaramDetectorFaceTracker", "ctSystem", TGUID{}, TGUID{}},
            {TGUID::NewGuid(), "AlarmDetectorDigitalInput", "ctOnBoard", box.ID, TGUID{}},
        };
        IKWDataPtr list = CreateKWData();
        for (const auto& e : Entries) {
            IKWDataPtr item = list->WriteKWData(GUIDToAnsiString(e.ID));
            item->WriteGUID("DetectorID", e.ID);
            item->WriteText("DisplayName", std::string(e.Class) + " 1");
            item->WriteBoolean("Enabled", true);
            item->WriteString("DetectorClass", e.Class);
            item->WriteString("DetectorClassType", e.ClassType);
            if (!e.DeviceID.IsEmpty()) item->WriteGUID("DeviceID", e.DeviceID);
            if (!e.CameraID.IsEmpty()) item->WriteGUID("CameraID", e.CameraID);
        }
        // Must be in place before Connect, since the manager publishes the detectors that the
        // connect's first load brought.
        Site.Alarms.SetReply("GetDetectors", list);
        Connection = Site.Connect();
        ASSERT_TRUE(Connection);
        Manager = Get<IAlarmManager>([&](auto** v) { return Connection->get_AlarmManager(v); });
        ASSERT_TRUE(Manager);
        // An event sent before the client's stream is open would have no receiver, so no test
        // starts until the stream exists.
        ASSERT_TRUE(Site.Alarms.WaitForStreams(1, 25000));
    }
    void TearDown() override {
        // The fixture's own reference goes before the connection is closed. Connection is null
        // when SetUp failed early, hence the test on the next line.
        Manager = nullptr;
        if (Connection) Connection->Disconnect();
    }
    ComPtr<IDetector> Detector(size_t AIndex) {
        ComPtr<IDetectors> detectors = Get<IDetectors>([&](auto** v) { return Manager->get_Detectors(v); });
        // Found by ID, so the tests do not depend on the order in which the collection lists its
        // detectors.
        const GUID id = Entries[AIndex].ID;
        return Get<IDetector>([&](auto** v) { return detectors->get_DetectorByID(&id, v); });
    }
    DWORD Advise(IAlarmManagerEvents* ASink) {
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(Manager.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IAlarmManagerEvents,
                                                                               point.ReleaseAndGetAddressOf()),
                  S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(ASink, &cookie), S_OK);
        return cookie;
    }
    // The expected 1 matches the single stream SetUp waited for.
    void Raise(const TKWTestEvent& AEvent) { EXPECT_EQ(Site.Alarms.Send(TestEventRecord(Site.Alarms, AEvent)), 1); }
    TKWTestEvent EventOf(size_t AIndex) {
        TKWTestEvent event;
        event.DetectorID = Entries[AIndex].ID;
        event.DetectorClass = Entries[AIndex].Class;
        return event;
    }

    TSDKTestSite Site;
    std::vector<TDetectorEntry> Entries;
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IAlarmManager> Manager;
};

TEST_F(SDKAlarmManager, DetectorsArePublishedAndOnBoardOnesJoinTheirDevices) {
    ComPtr<IDetectors> detectors = Get<IDetectors>([&](auto** v) { return Manager->get_Detectors(v); });
    ASSERT_EQ(CountOf(detectors.Get()), 5);
    ComPtr<IDevices> devices = Get<IDevices>(
        [&](auto** v) { return Get<IDeviceManager>([&](auto** m) { return Connection->get_DeviceManager(m); })->get_Devices(v); });
    auto device = [&](size_t AIndex) {
        const GUID id = Site.Description.Devices[AIndex].ID;
        return Get<IDevice>([&](auto** v) { return devices->get_DeviceByID(&id, v); });
    };
    struct Expected {
        LONG ClassType;
        int Device;  // index, -1: none
        bool Receiver;
    };
    // One row per entry, in the same order. Entry 0 is sent as ctOnBoardCamera, which reads 2, and
    // belongs to device 0 through its camera although no device was stored; entries 1 and 3 are
    // system detectors with class type 0 and no device.
    const Expected expected[] = {{2, 0, false}, {0, -1, false}, {1, 1, true}, {0, -1, false}, {1, 0, false}};
    for (size_t i = 0; i < Entries.size(); ++i) {
        SCOPED_TRACE(Entries[i].Class);
        ComPtr<IDetector> detector = Detector(i);
        ASSERT_TRUE(detector);
        // Starts at -2 because -1 is a real answer, the one for an unknown class type; an output
        // left unwritten would thus be noticed.
        LONG classType = -2;
        ASSERT_EQ(detector->get_DetectorClassType(&classType), S_OK);
        EXPECT_EQ(classType, expected[i].ClassType);
        ComPtr<IDevice> owner = Get<IDevice>([&](auto** v) { return detector->get_Device(v); });
        // Compares object identity: the detector must return the very device object that the
        // device manager lists, not a second wrapper with the same ID.
        EXPECT_EQ(owner, expected[i].Device < 0 ? nullptr : device(static_cast<size_t>(expected[i].Device)));
        EXPECT_EQ(bool(detector.As<IEventReceiver>()), expected[i].Receiver);
        BSTR name = nullptr;
        ASSERT_EQ(detector->get_DetectorClass(&name), S_OK);
        EXPECT_EQ(Text(name), Entries[i].Class);
    }
    // The camera detector reports the camera it watches and the device ID stored with it (none).
    GUID id{};
    ASSERT_EQ(Detector(0)->get_VideoSourceID(&id), S_OK);
    EXPECT_EQ(id, Site.Description.Devices[0].Cameras[1].ID);
    // The variable still holds the camera's ID from the call above, so finding it empty proves
    // that get_DeviceID wrote the empty ID.
    ASSERT_EQ(Detector(0)->get_DeviceID(&id), S_OK);
    EXPECT_EQ(id, TGUID{});
    // Each device lists its on-board detectors, the camera's among them.
    EXPECT_EQ(CountOf(Get<IDetectors>([&](auto** v) { return device(0)->get_Detectors(v); }).Get()), 2);
    // Device 0 has entries 0 and 4, which makes two; device 1 has only the event receiver, entry
    // 2.
    EXPECT_EQ(CountOf(Get<IDetectors>([&](auto** v) { return device(1)->get_Detectors(v); }).Get()), 1);
}

TEST_F(SDKAlarmManager, EventsReachTheSinkThenTheCallbackAsOneEvent) {
    TDeliveries deliveries;
    ComPtr<TSink> sink = ComNew<TSink>(deliveries);
    ComPtr<TCallback> callback = ComNew<TCallback>(deliveries);
    Advise(sink.Get());
    ASSERT_EQ(Manager->SetEventCallback(callback.Get(), 77), S_OK);

    const kw::testing::TKWTestNamed& input = Site.Description.Devices[0].Inputs[0];
    ASSERT_EQ(Site.Alarms.Send(kw::testing::TestInputChangeRecord(Site.Alarms, Entries[4].ID, input, true)), 1);
    // Waiting for the callback is enough: it comes after the sink, so by then the sink's delivery
    // is in the list and the size can be checked exactly.
    ASSERT_TRUE(deliveries.WaitFor('c', 1));
    {
        std::lock_guard lock(deliveries.Lock);
        ASSERT_EQ(deliveries.List.size(), 2u);
        EXPECT_EQ(deliveries.List[0].Who, 's');
        EXPECT_EQ(deliveries.List[1].Who, 'c');
        EXPECT_EQ(deliveries.List[0].Event, deliveries.List[1].Event);
        EXPECT_EQ(deliveries.List[1].UserData, 77);
    }
    ComPtr<IEvent> event = deliveries.Last('s');
    LONG value = -1;
    ASSERT_EQ(event->get_EventType(&value), S_OK);
    EXPECT_EQ(value, static_cast<LONG>(BralvinoVideoSDK::EventType::etAlarm));
    ASSERT_EQ(event->get_EventState(&value), S_OK);
    EXPECT_EQ(value, static_cast<LONG>(EventState::esSignal));
    GUID source{};
    ASSERT_EQ(event->get_SourceID(&source), S_OK);
    EXPECT_EQ(source, input.ID);
    BSTR name = nullptr;
    ASSERT_EQ(event->get_SourceName(&name), S_OK);
    EXPECT_EQ(Text(name), input.Name);
    EXPECT_EQ(Get<IDetector>([&](auto** v) { return event->get_Detector(v); }), Detector(4));
    DATE time = 0;
    ASSERT_EQ(event->get_EventTime(&time), S_OK);
    // A DATE counts days from 30 December 1899, so 40000 falls in mid-2009; a time left at zero or
    // in another unit would fail.
    EXPECT_GT(time, 40000.0);  // a date of this century

    // Without callback only the sink hears the next ones; an unknown detector gives no Detector.
    ASSERT_EQ(Manager->SetEventCallback(nullptr, 0), S_OK);
    ASSERT_EQ(Site.Alarms.Send(kw::testing::TestInputChangeRecord(Site.Alarms, Entries[4].ID, input, false)), 1);
    TKWTestEvent stranger;
    stranger.DetectorID = TGUID::NewGuid();
    stranger.DetectorClass = "AlarmDetectorLPR";
    Raise(stranger);
    // Three for the sink: the first event, the restore and the stranger. With the one callback
    // delivery the list reads s, c, s, s, so the two new events are at indexes 2 and 3.
    ASSERT_TRUE(deliveries.WaitFor('s', 3));
    // Held to the end of the test, so Count may be used below but Last, which locks again, may
    // not.
    std::lock_guard lock(deliveries.Lock);
    EXPECT_EQ(deliveries.Count('c'), 1u);
    ComPtr<IEvent> restored = deliveries.List[2].Event, unknown = deliveries.List[3].Event;
    ASSERT_EQ(restored->get_EventState(&value), S_OK);
    EXPECT_EQ(value, static_cast<LONG>(EventState::esRestored));
    ASSERT_EQ(restored->get_EventType(&value), S_OK);
    EXPECT_EQ(value, static_cast<LONG>(BralvinoVideoSDK::EventType::etSignal));
    EXPECT_FALSE(Get<IDetector>([&](auto** v) { return unknown->get_Detector(v); }));
    // Without its detector object the class of the event decides nothing.
    EXPECT_FALSE(Get<IEventInfo>([&](auto** v) { return unknown->get_EventInfo(v); }));
}

TEST_F(SDKAlarmManager, EventInformationFollowsTheDetectorsClass) {
    TDeliveries deliveries;
    ComPtr<TSink> sink = ComNew<TSink>(deliveries);
    Advise(sink.Get());
    IKWDataPtr plate = CreateKWData();
    plate->WriteString("Plate", "ABC123");
    IKWDataPtr face = CreateKWData();
    face->WriteInteger("TrackID", 12);
    struct Case {
        size_t Detector;
        IKWDataPtr Info;
        EventInfoTypeEnum Kind;  // eitUnknown: no information
    };
    // Cases 0 and 2 carry the same plate data, yet only the licence plate detector yields
    // information: the detector's class decides, not the content. Case 3 shows that the class
    // alone suffices, as an information object appears even without data.
    const Case cases[] = {
        {1, plate, EventInfoTypeEnum::eitLicensePlate},
        {3, face, EventInfoTypeEnum::eitFaceTracker},
        {0, plate, EventInfoTypeEnum::eitUnknown},
        {1, nullptr, EventInfoTypeEnum::eitLicensePlate},
    };
    for (const Case& c : cases) {
        TKWTestEvent event = EventOf(c.Detector);
        event.EventInfo = c.Info;
        Raise(event);
    }
    // No callback is set here, so the list holds sink deliveries only and entry i belongs to case
    // i.
    ASSERT_TRUE(deliveries.WaitFor('s', std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ComPtr<IEventInfo> info = Get<IEventInfo>([&](auto** v) { return deliveries.List[i].Event->get_EventInfo(v); });
        if (cases[i].Kind == EventInfoTypeEnum::eitUnknown) {
            EXPECT_FALSE(info);
            continue;
        }
        ASSERT_TRUE(info);
        EventInfoTypeEnum kind{};
        ASSERT_EQ(info->get_EventInfoType(&kind), S_OK);
        EXPECT_EQ(kind, cases[i].Kind);
    }
    BSTR text = nullptr;
    // A null output pointer is answered with E_POINTER and not dereferenced.
    ASSERT_EQ(deliveries.List[0].Event->get_EventInfo(nullptr), E_POINTER);
    ComPtr<IEventInfoLicensePlate> lpr =
        Get<IEventInfo>([&](auto** v) { return deliveries.List[0].Event->get_EventInfo(v); }).As<IEventInfoLicensePlate>();
    ASSERT_TRUE(lpr);
    ASSERT_EQ(lpr->get_LicensePlate(&text), S_OK);
    EXPECT_EQ(Text(text), "ABC123");
    ComPtr<IEventInfoFaceTracker> tracker =
        Get<IEventInfo>([&](auto** v) { return deliveries.List[1].Event->get_EventInfo(v); }).As<IEventInfoFaceTracker>();
    ASSERT_TRUE(tracker);
    LONG track = 0;
    ASSERT_EQ(tracker->get_TrackID(&track), S_OK);
    EXPECT_EQ(track, 12);
}

TEST_F(SDKAlarmManager, EventReceiverSendsItsEventsToTheSite) {
    // Makes the test site answer the procedure and raise an event for each call, which is what
    // comes back to the sink further down.
    kw::testing::RegisterEventReceiver(Site.Site, Site.Alarms);
    TDeliveries deliveries;
    ComPtr<TSink> sink = ComNew<TSink>(deliveries);
    Advise(sink.Get());
    ComPtr<IEventReceiver> receiver = Detector(2).As<IEventReceiver>();
    ASSERT_TRUE(receiver);
    // 7 lies outside the enumeration and shows that such a value is sent as a simple event.
    const std::pair<LONG, const char*> types[] = {{0, "detSignal"}, {1, "detRestore"}, {2, "detSimpleEvent"},
                                                  {7, "detSimpleEvent"}};
    for (const auto& [type, name] : types) {
        ASSERT_EQ(receiver->SendEvent(40 + type, static_cast<EventTypeEnum2>(type)), S_OK);
        IKWDataPtr sent;
        // Runs through the whole log without stopping, so the last matching call wins, the one
        // just made. The codes 40, 41, 42 and 47 differ, so a leftover call from an earlier round
        // would be noticed.
        for (auto& call : Site.Site.Server(0)->CallLog())
            if (call.Procedure == "SendEventReceiverEvent") sent = call.Data;
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->ReadString("EventType"), name);
        EXPECT_EQ(sent->ReadInteger("EventCode"), 40 + type);
        EXPECT_EQ(sent->ReadGUID("DetectorID"), Entries[2].ID);
    }
    // The site raised them: they come back as events of the receiver.
    ASSERT_TRUE(deliveries.WaitFor('s', std::size(types)));
    ComPtr<IEvent> last = deliveries.Last('s');
    LONG value = 0;
    ASSERT_EQ(last->get_EventCode(&value), S_OK);
    // 40 + 7, the code of the last round, so the newest delivery really stems from the last call.
    EXPECT_EQ(value, 47);
    ASSERT_EQ(last->get_EventState(&value), S_OK);
    EXPECT_EQ(value, static_cast<LONG>(EventState::esSimpleEvent));
    EXPECT_EQ(Get<IDetector>([&](auto** v) { return last->get_Detector(v); }), Detector(2));

    // The server's refusal is the member's failure; a disconnected receiver sends nothing.
    Site.Site.RegisterProcedure("AlarmManager", "SendEventReceiverEvent", [](const IKWRequestPtr&, const IKWDataPtr&) -> IKWDataPtr {
        // Thrown on the site's side; its text has to travel back and become the error description
        // on the calling thread.
        throw EKWCommunication("Event receiver is switched off");
    });
    EXPECT_TRUE(Failed(receiver->SendEvent(1, EventTypeEnum2::eteEvent)));
    EXPECT_NE(TakeErrorDescription().find("Event receiver is switched off"), std::string::npos);
    ASSERT_EQ(Connection->Disconnect(), S_OK);
    // The application may keep a receiver beyond the connection. It fails on its own check for the
    // alarm manager, before a request is built.
    EXPECT_EQ(receiver->SendEvent(1, EventTypeEnum2::eteEvent), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "The detector is disconnected");
}

TEST_F(SDKAlarmManager, ReleasedManagerWaitsForTheEventItIsDelivering) {
    // A manager of our own over the connection's client alarm manager, held by nothing else.
    IPtr<IKWClientAlarmManager> client = static_cast<TSiteConnection*>(Connection.Get())
                                             ->ClientSiteConnection()
                                             ->Manager(TKWSiteManagerKind::AlarmMgr)
                                             .Query<IKWClientAlarmManager>();
    ASSERT_TRUE(client);
    // Null device and video source managers suffice, as only event delivery and destruction are
    // tested here.
    ComPtr<TAlarmManager> own = ComNew<TAlarmManager>(client, nullptr, nullptr);
    TDeliveries deliveries;
    ComPtr<TSink> sink = ComNew<TSink>(deliveries);
    std::atomic<int> entered{0};
    std::atomic<bool> left{false};
    sink->OnEvent = [&] {
        // Only the first event sleeps. Later ones return at once but are still counted, which the
        // check after the release needs.
        if (entered++ > 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        left = true;
    };
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(own->FindConnectionPoint(IID_IAlarmManagerEvents, point.ReleaseAndGetAddressOf()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IAlarmManagerEvents*>(sink.Get()), &cookie), S_OK);
    // A connection point may keep its container alive, so it is let go here to leave own as the
    // last reference.
    point = nullptr;
    Site.Alarms.StartEvents(200);
    const auto until = std::chrono::steady_clock::now() + cWait;
    while (entered == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(entered.load(), 0);
    // The last reference goes while the event thread is inside the sink.
    own = nullptr;
    // True only if the release waited for the handler. Had the destructor returned at once, the
    // sink would still be in its 200 ms sleep and the flag false.
    EXPECT_TRUE(left);
    const int afterRelease = entered;
    // Gives the site time to send more while the manager is gone; a count that grows in these 100
    // ms would mean an event still reached the sink.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Site.Alarms.StopEvents();
    EXPECT_EQ(entered.load(), afterRelease);
}

}  // namespace
}  // namespace kw::sdk
