/*
 * Runs the client alarm manager against a test site, with scripted replies on one side and the
 * server's call log on the other. The fixture builds the communication layer, the monitoring and a
 * connection, then takes the alarm manager from that connection. Most checks set a reply or issue
 * a command, then read what the manager holds or what the server logged. Event tests also cross
 * threads, so they wait for a stream to open before sending and for the handlers before checking.
 * A derived fixture repeats the setup with a virtual site, where the log must stay empty of alarm
 * calls.
 */
#include "clientcommon/managers/KWClientAlarmManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/transport/KWCommunication.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteAlarms;

namespace {

const TPasswordWithText cPassword{"hash-of-secret", "secret", ""};
// Upper limit for waits on streams and handlers. A wait with a predicate ends as soon as the
// predicate holds, so the size matters only when a test is about to fail.
constexpr int32_t cWaitMs = 20000;

// A list tree of alarm objects as the server sends it: {item name, ID, display name}; an empty
// item name stands for the braced ID.
IKWDataPtr ObjectList(const std::string& AIDName, const std::vector<std::tuple<std::string, TGUID, std::string>>& AItems) {
    IKWDataPtr list = CreateKWData();
    for (const auto& [name, id, displayName] : AItems) {
        IKWDataPtr item = list->WriteKWData(name.empty() ? GUIDToAnsiString(id) : name);
        item->WriteGUID(AIDName, id);
        item->WriteText("DisplayName", displayName);
        item->WriteBoolean("Enabled", true);
    }
    return list;
}

// The data of the last call of an alarm procedure the server logged.
IKWDataPtr LastCall(kw::testing::TKWTestSiteServer* AServer, const std::string& AProcedure) {
    // Each match overwrites the one before, so the latest call wins. The result stays null if the
    // procedure was never logged, so ask only after the command under test has run.
    IKWDataPtr data;
    for (auto& call : AServer->CallLog())
        if (call.ComponentID == "AlarmManager" && call.Procedure == AProcedure) data = call.Data;
    return data;
}

// A site with its alarm component, the process-wide event monitoring and a connection whose
// alarm manager the site connection made.
class TKWClientAlarmManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommunicationSystem(false);
        InitStreamReaderConnectThread();
        ConnectionManager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = ConnectionManager;
        Monitoring = Create<TKWClientEventMonitoring, TKWEventMonitoring>(ConnectionManager, false);
        Monitoring->Start();
        SetDefaultEventMonitoring(Monitoring);
        Site.AddUser("admin", cPassword.Hash);
        // VirtualSite() is asked here and not in a constructor, so the override of a derived
        // fixture takes effect. The flag is set before the connection is made.
        Site.SetVirtualSite(VirtualSite());
        InstallSiteManagerFactories();
        Connection = TKWSiteConnection::Create(Site.Address(0), "admin", cPassword, ctSDK);
        ConnectionManager->AddNewSiteConnectionToList(Connection, false);
        Manager = Connection->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>();
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, so
        // the tests can use Manager without checking it.
        ASSERT_TRUE(Manager);
    }
    void TearDown() override {
        // Undoes SetUp from the inside out: the manager reference goes before the disconnect, and
        // the connection before the monitoring and the connection manager. Pending messages are
        // processed while those two still exist, and the connect thread is stopped last.
        Manager = nullptr;
        if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
        Connection = nullptr;
        ProcessMessages();
        SetDefaultEventMonitoring(nullptr);
        Monitoring = nullptr;
        DefaultConnectionManager = nullptr;
        ConnectionManager = nullptr;
        StopStreamReaderConnectThread();
        FreeStreamReaderConnectThread();
    }

    virtual bool VirtualSite() const { return false; }
    // Gives only procedure names, in log order, and only of the two components that carry alarm
    // traffic. An empty result therefore says nothing about other calls, such as those of the
    // login.
    std::vector<std::string> AlarmCalls() {
        std::vector<std::string> calls;
        for (auto& call : Site.Server(0)->CallLog())
            if (call.ComponentID == "AlarmManager" || call.ComponentID == "EventMonitoringManager")
                calls.push_back(call.Procedure);
        return calls;
    }

    // Alarms is built on Site, so Site must be declared first: members are constructed in this
    // order and destroyed in reverse.
    TKWTestSite Site{1};
    TKWTestSiteAlarms Alarms{Site};
    IKWConnectionManagerPtr ConnectionManager;
    IPtr<TKWEventMonitoring> Monitoring;
    IKWSiteConnectionPtr Connection;
    IKWClientAlarmManagerPtr Manager;
};

// Follows object identity over three refreshes. The door is listed each time and must stay the
// same object while its name changes; the gate is missing from the second reply and must vanish
// from the manager.
TEST_F(TKWClientAlarmManagerTest, RefreshKeepsListedObjectsAndTheirIdentity) {
    const TGUID door = TGUID::NewGuid(), gate = TGUID::NewGuid(), yard = TGUID::NewGuid(), misnamed = TGUID::NewGuid(),
                lowered = TGUID::NewGuid();
    std::string loweredName = GUIDToAnsiString(lowered);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(loweredName.begin(), loweredName.end(), loweredName.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    Alarms.SetReply("GetDetectors", ObjectList("DetectorID", {{"", door, "Door"}, {"", gate, "Gate"}}));
    Manager->RefreshDetectorList(true);
    EXPECT_TRUE(LastCall(Site.Server(0), "GetDetectors")->ReadBoolean("ShowStates"));
    // Both references are held across the next refresh: one to compare identity, the other to show
    // that an object dropped from the list outlives its entry.
    const IKWAlarmDetectorPtr doorBefore = Manager->GetDetector(door), gateBefore = Manager->GetDetector(gate);
    ASSERT_TRUE(doorBefore && gateBefore);

    // An item named by another ID than its own, or by its own in another case, is made anew at
    // every refresh.
    const auto second = ObjectList("DetectorID", {{"", door, "Front door"},
                                                  {"", yard, "Yard"},
                                                  {GUIDToAnsiString(TGUID::NewGuid()), misnamed, "Misnamed"},
                                                  {loweredName, lowered, "Lowered"}});
    Alarms.SetReply("GetDetectors", second);
    Manager->RefreshDetectorList(false);
    EXPECT_FALSE(LastCall(Site.Server(0), "GetDetectors")->ReadBoolean("ShowStates"));
    EXPECT_EQ(Manager->GetDetector(door), doorBefore);
    EXPECT_EQ(doorBefore->GetDisplayName(), "Front door");
    EXPECT_FALSE(Manager->GetDetector(gate));
    EXPECT_EQ(gateBefore->GetDisplayName(), "Gate");  // a caller's reference stays usable
    // Holding the old objects keeps their addresses occupied, so the inequality checks below can't
    // be fooled by a new object placed at a freed address.
    const IKWAlarmDetectorPtr misnamedBefore = Manager->GetDetector(misnamed),
                              loweredBefore = Manager->GetDetector(lowered);
    ASSERT_TRUE(misnamedBefore && loweredBefore);
    // The reply is unchanged, so any new object comes from the way items are matched and not from
    // different data.
    Manager->RefreshDetectorList(false);
    EXPECT_EQ(Manager->GetDetector(door), doorBefore);
    ASSERT_TRUE(Manager->GetDetector(misnamed) && Manager->GetDetector(lowered));
    EXPECT_NE(Manager->GetDetector(misnamed), misnamedBefore);
    EXPECT_NE(Manager->GetDetector(lowered), loweredBefore);

    // Snapshots in ID order.
    TGUIDArray expected{door, yard, misnamed, lowered};
    // The IDs are random, so the expected order is known only after sorting.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TKWClientAlarmManager::GetDetectorIDsByDetectorArray(Manager->GetDetectors()), expected);
}

// When both plate reader names are in the reply, the short one takes the position of the long one
// and its own later entry goes: long, X, Y, short becomes short, X, Y. With only one of them
// present, the list is unchanged.
TEST_F(TKWClientAlarmManagerTest, PlateReaderRuleOfDetectorClasses) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"AlarmDetectorLicensePlateRecognition", "X", "Y", "AlarmDetectorLPR"}, {"AlarmDetectorLPR", "X", "Y"}},
        {{"AlarmDetectorLicensePlateRecognition", "X"}, {"AlarmDetectorLicensePlateRecognition", "X"}},
        {{"X", "AlarmDetectorLPR"}, {"X", "AlarmDetectorLPR"}},
        {{}, {}},
    };
    for (const auto& [reply, expected] : cases) {
        IKWDataPtr list = CreateKWData();
        for (const auto& name : reply) list->AddKWData()->WriteString("DetectorClass", name);
        Alarms.SetReply("GetDetectorClasses", list);
        std::vector<std::string> names;
        for (const auto& c : Manager->GetSystemDetectorClasses()) names.push_back(c->DetectorClassName());
        EXPECT_EQ(names, expected) << reply.size();
    }
    // Comparing the complete list of names also proves that no further key was sent.
    EXPECT_EQ(LastCall(Site.Server(0), "GetDetectorClasses")->GetNames(), (std::vector<std::string>{"ShowSystem"}));
    const TGUID device = TGUID::NewGuid();
    Manager->GetOnBoardDetectorClasses(device, false);
    const IKWDataPtr onBoard = LastCall(Site.Server(0), "GetDetectorClasses");
    EXPECT_EQ(onBoard->GetNames(), (std::vector<std::string>{"ShowOnBoard", "DeviceID", "ShowSystem"}));
    EXPECT_EQ(onBoard->ReadGUID("DeviceID"), device);
}

// Only the partition list is loaded. An unknown ID in a list text is skipped without leaving a
// separator, so a, unknown, b gives "A, B".
TEST_F(TKWClientAlarmManagerTest, NamesTextsAndVerifiedLookups) {
    const TGUID a = TGUID::NewGuid(), b = TGUID::NewGuid(), unknown = TGUID::NewGuid();
    Alarms.SetReply("GetPartitions", ObjectList("PartitionID", {{"", a, "A"}, {"", b, "B"}}));
    Manager->RefreshPartitionList();
    EXPECT_EQ(Manager->GetPartitionsListTextByIDs({a, unknown, b}), "A, B");
    EXPECT_EQ(Manager->GetPartitionsListTextByIDs({unknown}), "");
    EXPECT_EQ(Manager->GetPartitionName(unknown), "");
    // Both strings start out filled, so the empty result below proves that a failed lookup clears
    // them.
    std::string name = "x", description = "y";
    EXPECT_FALSE(Manager->GetPartitionNameAndDescription(unknown, name, description));
    EXPECT_EQ(name + description, "");
    EXPECT_TRUE(Manager->GetPartitionNameAndDescription(b, name, description));
    EXPECT_EQ(name, "B");
    EXPECT_EQ(Manager->GetVerifiedPartition(a)->GetDisplayName(), "A");
    // The ID a belongs to a partition, so the other three lookups must refuse it although it is
    // known in another list.
    const std::pair<std::function<void()>, const char*> refusals[] = {
        {[&] { Manager->GetVerifiedPartition(unknown); }, "Invalid PartitionID."},
        {[&] { Manager->GetVerifiedDetector(a); }, "Invalid DetectorID."},
        {[&] { Manager->GetVerifiedAction(a); }, "Invalid ActionID."},
        {[&] { Manager->GetVerifiedVirtualDetector(a); }, "Invalid VirtualDetectorID."},
    };
    for (const auto& [call, text] : refusals) {
        try {
            call();
            // Reached only if the lookup did not throw. An exception of another type is not caught
            // here and fails the test through GoogleTest.
            ADD_FAILURE() << text;
        } catch (const EKWClientAlarmManager& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

// The IDs are random and no list was loaded, so these commands must go out without the object
// being known locally. Enabling and disabling differ by the name of the subtree that holds the
// IDs.
TEST_F(TKWClientAlarmManagerTest, CommandsOnTheWire) {
    const TGUID id = TGUID::NewGuid(), camera = TGUID::NewGuid();
    Manager->EnableDetector(id, true);
    IKWDataPtr enable = LastCall(Site.Server(0), "EnableDetectors");
    ASSERT_EQ(enable->GetNames(), (std::vector<std::string>{"Enable"}));
    EXPECT_EQ(enable->ReadKWData("Enable")->ReadGUIDs(), (std::vector<TGUID>{id}));
    Manager->EnablePartition(id, false);
    EXPECT_EQ(LastCall(Site.Server(0), "EnablePartitions")->ReadKWData("Disable")->ReadGUIDs(), (std::vector<TGUID>{id}));
    Manager->SetPartitionArmedState(id, true);
    IKWDataPtr armed = LastCall(Site.Server(0), "SetPartitionArmedState");
    EXPECT_EQ(armed->ReadGUID("PartitionID"), id);
    EXPECT_TRUE(armed->ReadBoolean("Armed"));

    // Before any event the acknowledgement reaches up to now.
    const TUTCTime before = GetUTCTime();
    Manager->AcknowledgeEvents();
    IKWDataPtr ack = LastCall(Site.Server(0), "AcknowledgeEvents");
    ASSERT_EQ(ack->GetNames(), (std::vector<std::string>{"LastEventTime", "AcknowledgeTime"}));
    EXPECT_GE(ack->ReadUTCTime("LastEventTime"), before);
    EXPECT_GE(ack->ReadUTCTime("AcknowledgeTime"), ack->ReadUTCTime("LastEventTime"));

    Manager->SetCameraOnScreenActionIDs(camera, {id});
    // The assignment must read back from both sides: the actions of the camera and the cameras of
    // the action.
    EXPECT_EQ(Manager->GetCameraOnScreenActionIDs(camera), (TGUIDArray{id}));
    EXPECT_EQ(Manager->GetCameraOnScreenActionCameras(id), (TGUIDArray{camera}));
    Manager->SetCameraOnScreenActionIDs(camera, {});
    EXPECT_TRUE(Manager->GetCameraOnScreenActionIDs(camera).empty());
    EXPECT_EQ(LastCall(Site.Server(0), "SetCameraOnScreenActionControlList")->ReadGUID("CameraID"), camera);
}

TEST_F(TKWClientAlarmManagerTest, EventsReachEveryHandlerEvenWhenOneRaises) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;
    // Only the addresses are used, as keys that tell the subscriptions apart; the values are never
    // read.
    int owners[3];
    Manager->SubscribeEventRead(&owners[0], [&](const IKWEventStreamPtr&, const IKWEventPtr&) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back("first");
        // Unwinding releases the guard, so the next handler can take the same mutex.
        throw Exception("handler fault");
    });
    Manager->SubscribeEventRead(&owners[1], [&](const IKWEventStreamPtr&, const IKWEventPtr& AEvent) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back("second " + AEvent->GetDetectorClassName());
        changed.notify_all();
    });
    Manager->SubscribeEventRead(&owners[2], [&](const IKWEventStreamPtr&, const IKWEventPtr&) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back("third");
    });
    // Removed before any event is sent, so "third" must not show up in the result.
    Manager->UnsubscribeEventRead(&owners[2]);
    // The connection subscribed the site's events after it connected.
    Connection->CallComponentsAfterConnected();
    ASSERT_TRUE(Alarms.WaitForStreams(1, cWaitMs));
    IKWDataPtr event = Alarms.NewEvent();
    // A fixed time lets the last event time and the acknowledgement be compared exactly.
    event->WriteUTCTime("EventTime", 123456789);
    Alarms.Send(event);
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers both a spurious wake-up and an event handled before the wait began.
        // Two entries are needed because the first handler adds one without notifying.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::milliseconds(cWaitMs), [&] { return seen.size() >= 2; }));
        EXPECT_EQ(seen, (std::vector<std::string>{"first", "second AlarmDetectorMotion"}));
    }
    EXPECT_EQ(Manager->GetLastEventTime(), 123456789);
    // With an event received, the acknowledgement reaches up to that event's time and no longer up
    // to now.
    Manager->AcknowledgeEvents();
    EXPECT_EQ(LastCall(Site.Server(0), "AcknowledgeEvents")->ReadUTCTime("LastEventTime"), 123456789);
    // Leaving the site closes its stream.
    Manager->BeforeDisconnect();
    ASSERT_TRUE(Alarms.WaitForStreams(0, cWaitMs));
}

class TKWClientAlarmManagerVirtualSiteTest : public TKWClientAlarmManagerTest {
protected:
    bool VirtualSite() const override { return true; }
};

// Every refresh and both ways of subscribing must leave the log without alarm calls.
TEST_F(TKWClientAlarmManagerVirtualSiteTest, NothingIsAskedOfTheServerAndNoStreamOpens) {
    ASSERT_TRUE(Manager->GetVirtualSite());
    Connection->CallComponentsAfterConnected();
    Manager->RefreshVirtualDetectorList();
    Manager->RefreshDetectorList(true);
    Manager->RefreshPartitionList();
    Manager->RefreshActionList();
    Manager->SubscribeEventMonitoring();
    EXPECT_EQ(Monitoring->ItemCount(), 0);
    // A subscriber of its own gets an item that holds a session without a server stream.
    IKWEventStreamPtr stream = Monitoring->SubscribeEventStream(Site.SiteID(), nullptr);
    EXPECT_TRUE(Monitoring->HasSession(Site.SiteID()));
    // Checked before and after the unsubscribe, since closing a stream could cause a call as well
    // as opening one.
    EXPECT_EQ(AlarmCalls(), std::vector<std::string>{});
    Monitoring->UnsubscribeEventStream(stream);
    EXPECT_EQ(AlarmCalls(), std::vector<std::string>{});
}

}  // namespace
