/*
 * Drives a PTZ controller against a two-server test site and checks what arrives on the servers.
 * The fixture registers a handler on both servers that logs each "SetPTZCommand" and answers from
 * a replaceable script, so a test calls a controller method and then compares the log, the
 * controller's settings or the exception. Moves leave on a thread of the controller, so the tests
 * wait for them by polling; other commands are checked as soon as the call returns. Handlers and
 * test share the log, the script and the hold flag under one lock. The fixture installs a global
 * connection manager, through which the controller finds its connection, and TearDown takes it
 * away again.
 */
#include "clientcommon/KWClientPTZController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <thread>

#include "clientcommon/KWConnectionMgr.h"
#include "clientcommon/KWSiteConnection.h"
#include "clientcommon/testing/KWTestSite.h"
#include "platform/MainThread.h"
#include "platform/WinClock.h"

using namespace kw;
using kw::testing::TKWTestSite;

namespace {

template <class F>
bool Eventually(F&& ACondition) {
    // The limit is real time on the steady clock, so it also holds in a test that installs a
    // manual clock. It is only the time to failure: a condition that becomes true ends the wait
    // within about one poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition runs at least once and possibly many times, so any side effect in it has to
    // bear repetition.
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

const TGUID cCamera = TGUID::Parse("{7C0A5E1D-2B3F-4A61-9C8D-0E1F2A3B4C5D}");
const TPasswordWithText cPassword{"hash", "secret", ""};

// Exposes whether the move thread runs.
class TTestController : public TKWClientPTZControllerBase {
public:
    using TKWClientPTZControllerBase::TKWClientPTZControllerBase;
    using TKWClientPTZControllerBase::MoveThreadRunning;
};

// One "SetPTZCommand" as the server received it.
struct TCall {
    TGUID CameraID, ClientID;
    // Index into the site's servers; the controller under test is created for server 1.
    size_t Server = 0;
    std::string CommandType;
    // Null when the command carried no "Data" entry, which the tests tell apart from an entry with
    // nothing in it.
    IKWDataPtr Data;
};

// A two-server site whose second server records the camera; its "CameraManager" answers from a
// script and logs every call. Moves can be held on the server to keep one in flight.
class TKWClientPTZControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommunicationSystem(false);
        SetClientType(ctSDK);
        Site.AddUser("admin", cPassword.Hash);
        // Both servers get the handler, each with its own index, so a command sent to the wrong
        // server shows up in the log as Server 0 instead of going unseen.
        for (size_t i = 0; i < Site.ServerCount(); ++i)
            Site.Server(i)->RegisterProcedure("CameraManager", "SetPTZCommand",
                                              [this, i](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                                  return Answer(i, AData);
                                              });
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        // The controller is given IDs only and reaches its connection through this global; with it
        // null, sending fails.
        DefaultConnectionManager = Manager;
        // The login goes to server 0 while the controller below is for server 1, so the tests also
        // cover the choice of server.
        Connection = TKWSiteConnection::Create(Site.Address(0), "admin", cPassword, ctSDK);
        Manager->AddNewSiteConnectionToList(Connection, false);
        Controller = Create<TTestController>(Site.SiteID(), Site.ServerID(1), cCamera, ppmPositions);
    }
    void TearDown() override {
        // Comes first because destroying the controller waits for its move thread, and that thread
        // may be in a call that the server handler still holds.
        ReleaseMoves();
        Controller = nullptr;
        if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
        Connection = nullptr;
        // Handles messages still queued while the connection manager exists.
        ProcessMessages();
        DefaultConnectionManager = nullptr;
        Manager = nullptr;
        SetClientType(ctUnknown);
    }

    IKWDataPtr Answer(size_t AServer, const IKWDataPtr& AArgs) {
        TCall call{AArgs->ReadGUID("CameraID", TGUID{}), AArgs->ReadGUID("ClientID", TGUID{}), AServer, {}, nullptr};
        IKWDataPtr command = AArgs->ReadKWData("Data");
        // There are two levels named "Data": the outer one is the command with its type, the inner
        // one holds that command's arguments. A request without the outer one is logged with an
        // empty type.
        call.CommandType = command ? command->ReadString("CommandType") : "";
        call.Data = command && command->Exists("Data") ? command->ReadKWData("Data") : nullptr;
        std::function<IKWDataPtr(const TCall&)> script;
        {
            std::unique_lock<std::mutex> lock(Lock);
            // Logged before any waiting, so a test can see that a held move has reached the
            // server.
            Calls.push_back(call);
            Changed.notify_all();
            // The wait gives up the lock, so other commands are logged and the test can read the
            // log while a move is held.
            if (call.CommandType == "ptzMove") Changed.wait(lock, [&] { return !HoldMoves; });
            // Copied after the wait, so a held move is answered by the script in force when it is
            // released.
            script = Script;
        }
        // Runs outside the lock, so a script may throw or take its time without blocking readers
        // of the log. An exception from it is how the tests play a refusing camera; with no script
        // the reply is empty and counts as success.
        return script ? script(call) : CreateKWData();
    }
    std::vector<TCall> CallsCopy() {
        // Returns a copy because server handlers may append while the test looks at the result.
        // The Data trees inside are still shared with the log.
        std::lock_guard<std::mutex> guard(Lock);
        return Calls;
    }
    size_t CallCount() { return CallsCopy().size(); }
    // Needs at least one logged call, as back() has no meaning on an empty list.
    TCall LastCall() { return CallsCopy().back(); }
    void ReleaseMoves() {
        std::lock_guard<std::mutex> guard(Lock);
        // Changed under the lock so that a handler between its check and its wait cannot miss the
        // notification. Does no harm when no move is held.
        HoldMoves = false;
        Changed.notify_all();
    }
    void SetScript(std::function<IKWDataPtr(const TCall&)> AScript) {
        // Takes effect for calls that have not yet copied their script; a null script brings back
        // the empty reply.
        std::lock_guard<std::mutex> guard(Lock);
        Script = std::move(AScript);
    }

    TKWTestSite Site{2};
    IKWConnectionManagerPtr Manager;
    IKWSiteConnectionPtr Connection;
    IPtr<TTestController> Controller;
    // Guards Calls, HoldMoves and Script.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TCall> Calls;
    bool HoldMoves = false;
    std::function<IKWDataPtr(const TCall&)> Script;
};

// Builds the expected command data in the order and with the item types the server reads.
IKWDataPtr Tree(const std::function<void(const IKWDataPtr&)>& AFill) {
    IKWDataPtr t = CreateKWData();
    AFill(t);
    return t;
}

TEST_F(TKWClientPTZControllerTest, EachCommandReachesTheCamerasServerInItsWireForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        std::function<void(TTestController&)> Call;
        const char* CommandType;
        IKWDataPtr Data;  // nil: no "Data" at all
    } cases[] = {
        {[](auto& c) { c.Step(ptzLeft, 7, true); }, "ptzStep", Tree([](auto t) {
             t->WriteString("Direction", "ptzLeft");
             t->WriteBoolean("Continuous", true);
             t->WriteInteger("Speed", 7);
         })},
        {[](auto& c) { c.Zoom(0.25, ptzZoomContinous); }, "ptzZoom", Tree([](auto t) {
             t->WriteString("Type", "ptzZoomContinous");
             t->WriteDouble("Value", 0.25);
         })},
        // A continuous zoom speed is clamped, a zoom step is not.
        {[](auto& c) { c.Zoom(-40, ptzZoomContinous); }, "ptzZoom", Tree([](auto t) {
             t->WriteString("Type", "ptzZoomContinous");
             t->WriteDouble("Value", -1);
         })},
        {[](auto& c) { c.Zoom(3, ptzZoomStep); }, "ptzZoom", Tree([](auto t) {
             t->WriteString("Type", "ptzZoomStep");
             t->WriteDouble("Value", 3);
         })},
        {[](auto& c) { c.Focus(-0.5); }, "ptzFocus", Tree([](auto t) { t->WriteDouble("FocusSpeed", -0.5); })},
        {[](auto& c) { c.Iris(0.75); }, "ptzIris", Tree([](auto t) { t->WriteDouble("IrisSpeed", 0.75); })},
        {[](auto& c) { c.SetPosition(10, -20, 3); }, "ptzSetPosition", Tree([](auto t) {
             t->WriteDouble("Pan", 10);
             t->WriteDouble("Tilt", -20);
             t->WriteDouble("Zoom", 3);
         })},
        {[](auto& c) { c.SelectCenter(0.1, 0.2); }, "ptzSelectCenterPoint", Tree([](auto t) {
             t->WriteDouble("Pan", 0.1);
             t->WriteDouble("Tilt", 0.2);
         })},
        {[](auto& c) { c.SelectZoomArea({1, 2, 3, 4}); }, "ptzSelectZoomArea", Tree([](auto t) {
             t->WriteDouble("X1", 1);
             t->WriteDouble("Y1", 2);
             t->WriteDouble("X2", 3);
             t->WriteDouble("Y2", 4);
         })},
        {[](auto& c) { c.StartManualTracking(5, 6); }, "ptzStartManualTracking", Tree([](auto t) {
             t->WriteDouble("X", 5);
             t->WriteDouble("Y", 6);
         })},
        {[](auto& c) { c.EnterOSDMenu(); }, "ptzEnterOSDMenu", nullptr},
        {[](auto& c) { c.SetHardwarePreset(4); }, "ptzSetPresetIndex", Tree([](auto t) { t->WriteInteger("PresetIndex", 4); })},
        {[](auto& c) { c.GotoHardwarePreset(5); }, "ptzGotoPresetIndex", Tree([](auto t) { t->WriteInteger("PresetIndex", 5); })},
        {[](auto& c) { c.SetHardwarePreset("tk1"); }, "ptzSetPresetToken", Tree([](auto t) { t->WriteText("PresetToken", "tk1"); })},
        {[](auto& c) { c.GotoHardwarePreset("tk2"); }, "ptzGotoPresetToken", Tree([](auto t) { t->WriteText("PresetToken", "tk2"); })},
        {[](auto& c) { EXPECT_TRUE(c.GoHome()); }, "ptzLoadPreset", Tree([](auto t) {
             // Going home is the ordinary load command with the name "home" plus an unnamed "Home"
             // string as flag; the load of "Gate" below carries no flag.
             t->WriteText("PresetName", "home");
             t->AddString("Home");
         })},
        {[](auto& c) { EXPECT_TRUE(c.LoadPreset("Gate", ptzFlagDefault)); }, "ptzLoadPreset",
         Tree([](auto t) { t->WriteText("PresetName", "Gate"); })},
        // The move goes through its thread; speeds are clamped and what is no number stops.
        {[](auto& c) { c.Move({3.5f, -0.25f}); }, "ptzMove", Tree([](auto t) {
             // 3.5 is cut to 1. The other value, -0.25, is exact as a float, so widening it to
             // double gives the same bytes as the literal here; 0.1f would not match 0.1.
             t->WriteDouble("DirXPercent", 1);
             t->WriteDouble("DirYPercent", -0.25);
         })},
        {[nan](auto& c) { c.Move({static_cast<float>(nan), -9}); }, "ptzMove", Tree([](auto t) {
             // Each axis is treated by itself: the NaN becomes 0 while -9 is still cut to -1.
             t->WriteDouble("DirXPercent", 0);
             t->WriteDouble("DirYPercent", -1);
         })},
    };
    // Read after SetUp, which creates the communication system that owns this ID.
    const TGUID clientID = DefaultCommunicationSystem->GetLocalHostID();
    for (const auto& c : cases) {
        const size_t before = CallCount();
        c.Call(*Controller);
        // Waiting for each command before the next case keeps the log in step and stops the second
        // move from replacing the first before it is sent.
        ASSERT_TRUE(Eventually([&] { return CallCount() == before + 1; })) << c.CommandType;
        TCall call = LastCall();
        EXPECT_EQ(call.Server, 1u);
        EXPECT_EQ(call.CameraID, cCamera);
        EXPECT_EQ(call.ClientID, clientID);
        EXPECT_EQ(call.CommandType, c.CommandType);
        if (!c.Data) {
            EXPECT_FALSE(call.Data) << c.CommandType;
        } else {
            ASSERT_TRUE(call.Data) << c.CommandType;
            // Comparing the serialized bytes checks names, values, item types and order at once,
            // so the expected trees must be written in the controller's order.
            EXPECT_EQ(call.Data->SaveToBytes(), c.Data->SaveToBytes()) << c.CommandType;
        }
    }

    // Values that are no number are not sent at all.
    const size_t before = CallCount();
    // One bad argument drops the whole command even if the others are good, and infinity counts as
    // bad too. Move differs: it sends 0 for such an axis, because leaving the command out would
    // let the camera keep moving.
    Controller->SetPosition(nan, 0, 0);
    Controller->SelectCenter(0, std::numeric_limits<double>::infinity());
    Controller->Zoom(nan, ptzZoomStep);
    Controller->Focus(nan);
    Controller->SelectZoomArea({0, 0, static_cast<float>(nan), 1});
    Controller->StartManualTracking(nan, 1);
    // Compared without polling, which relies on these calls sending before they return.
    EXPECT_EQ(CallCount(), before);
}

TEST_F(TKWClientPTZControllerTest, IgnoredErrorsGiveFalseWhileSettingCallsRaiseAndKeepTheSettings) {
    SetScript([](const TCall&) -> IKWDataPtr { throw EKWCommunication("camera refuses"); });
    Controller->Step(ptzUp, 1, false);  // swallowed
    EXPECT_FALSE(Controller->LoadPreset("Gate", ptzFlagDefault));
    EXPECT_THROW(Controller->SetSensitivity(2, 3), Exception);
    EXPECT_THROW(Controller->SetEnabled(false), Exception);
    // Starting at -1 shows that the zeros below were really written by GetSensitivity.
    double pan = -1, tilt = -1;
    Controller->GetSensitivity(pan, tilt);
    EXPECT_EQ(pan, 0);
    EXPECT_EQ(tilt, 0);
    // Enabled is the initial state, and the refused SetEnabled(false) has not changed it: the new
    // value is stored only once the camera has accepted it.
    EXPECT_TRUE(Controller->GetEnabled());

    SetScript(nullptr);
    Controller->SetSensitivity(2, 3);
    Controller->SetEnabled(false);
    // The default is true, so a missing "IsEnabled" would fail the check as well.
    EXPECT_EQ(LastCall().Data->ReadBoolean("IsEnabled", true), false);
    Controller->GetSensitivity(pan, tilt);
    EXPECT_EQ(pan, 2);
    EXPECT_EQ(tilt, 3);
    EXPECT_FALSE(Controller->GetEnabled());

    // Without a connection manager nothing can be sent: false, not a crash.
    DefaultConnectionManager = nullptr;
    EXPECT_FALSE(Controller->GoHome());
    // Put back so that TearDown finds the same global that SetUp left.
    DefaultConnectionManager = Manager;
}

TEST_F(TKWClientPTZControllerTest, PresetOperationsKeepTheSettingsInStepWithTheCamera) {
    SetScript([](const TCall& ACall) -> IKWDataPtr {
        const std::string name = ACall.Data ? ACall.Data->ReadText("PresetName") : "";
        // The preset name selects the failure, so one script serves both the accepted and the
        // refused operations.
        if (name == "Broken") throw EKWCommunication("camera refuses");
        IKWDataPtr reply = CreateKWData();
        // One reply field serves both modes; in positions mode its text "17" is stored as the
        // number 17.
        if (ACall.CommandType == "ptzCreatePreset") reply->WriteText("PresetPositionOrToken", "17");
        return reply;
    });
    EXPECT_TRUE(Controller->CreatePreset("Gate", ptzFlagDefault));
    EXPECT_EQ(Controller->GetPresetCount(), 1);
    EXPECT_EQ(Controller->GetPresetPositionByIndex(0), 17);
    EXPECT_TRUE(Controller->GetPresetPositionExists(17));
    EXPECT_FALSE(Controller->GetPresetTokenExists("17"));  // positions mode: no tokens

    const size_t sent = CallCount();
    try {
        Controller->CreatePreset("Gate", ptzFlagDefault);
        // Reached only if nothing was thrown; FAIL() records the failure and returns from the
        // test.
        FAIL();
    } catch (const EPTZControlException& e) {
        EXPECT_STREQ(e.what(), "Preset name already exists.");
    }
    EXPECT_EQ(CallCount(), sent);  // refused before anything was sent

    EXPECT_TRUE(Controller->CreatePreset("home", ptzFlagHome));
    EXPECT_EQ(LastCall().Data->SaveToBytes(), Tree([](auto t) {
                  t->WriteText("PresetName", "home");
                  t->AddString("Home");
              })->SaveToBytes());
    EXPECT_EQ(Controller->GetPresetCount(), 1);  // the home position is no preset of the list

    try {
        // The communication error is replaced by a PTZ exception with a fixed text, whereas
        // LoadPreset turns the same error into false.
        Controller->CreatePreset("Broken", ptzFlagDefault);
        FAIL();
    } catch (const EPTZControlException& e) {
        EXPECT_STREQ(e.what(), "Failed to create PTZ preset.");
    }
    try {
        Controller->RemovePreset("Broken");
        FAIL();
    } catch (const EPTZControlException& e) {
        EXPECT_STREQ(e.what(), "Failed to remove PTZ preset.");
    }
    EXPECT_TRUE(Controller->RemovePreset("Gate"));
    EXPECT_EQ(LastCall().CommandType, "ptzRemovePreset");
    EXPECT_EQ(Controller->GetPresetCount(), 0);
}

TEST_F(TKWClientPTZControllerTest, ChangePresetsSendsTheEditsAndReportsBothRefusalsInOneMessage) {
    IKWDataPtr refusal;
    // Captures refusal by reference, so the test changes the reply by assigning the variable. It
    // has no lock of its own and may only change while no command is under way.
    SetScript([&](const TCall&) { return refusal ? refusal : CreateKWData(); });
    EXPECT_TRUE(Controller->ChangePresets({"Old"}, {{"Gate", "Main gate"}}, {{"Dock", "12"}, {"Yard", "tok"}},
                                          {"Main gate", "Dock", "Yard"}, ppmPositions));
    TCall call = LastCall();
    EXPECT_EQ(call.CommandType, "ptzPresetChanges");
    EXPECT_EQ(call.Data->GetNames(), (std::vector<std::string>{"Deleted", "Renamed", "Added", "PresetOrder"}));
    EXPECT_EQ(call.Data->ReadKWData("Deleted")->ReadTexts(), std::vector<std::string>{"Old"});
    EXPECT_EQ(call.Data->ReadKWData("Renamed")->ReadText("Gate"), "Main gate");
    std::vector<IKWDataPtr> added = call.Data->ReadKWData("Added")->ReadKWDatas();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->ReadText("Name"), "Dock");
    EXPECT_EQ(added[0]->ReadInteger("Position"), 12);
    // With 0 as the default, reading -1 proves that the field was sent and not left out.
    EXPECT_EQ(added[1]->ReadInteger("Position", 0), -1);  // "tok" is no number
    EXPECT_EQ(call.Data->ReadKWData("PresetOrder")->ReadTexts(),
              (std::vector<std::string>{"Main gate", "Dock", "Yard"}));

    Controller->ChangePresets({}, {}, {{"Dock", "tok-dock"}}, {}, ppmTokens);
    IKWDataPtr token = LastCall().Data->ReadKWData("Added")->ReadKWData(0);
    // In tokens mode "Token" takes the place of "Position", and the text goes out unconverted.
    EXPECT_EQ(token->GetNames(), (std::vector<std::string>{"Name", "Token"}));
    EXPECT_EQ(token->ReadText("Token"), "tok-dock");

    // The call itself succeeds here; the refusals come as lists of names in the reply, and the
    // controller turns them into an exception.
    refusal = CreateKWData();
    refusal->WriteKWData("NotDeleted")->AddTexts(std::vector<std::string>{"A", "B"});
    refusal->WriteKWData("NotRenamed")->AddTexts(std::vector<std::string>{"C"});
    try {
        Controller->ChangePresets({"A", "B"}, {{"C", "D"}}, {}, {}, ppmPositions);
        FAIL();
    } catch (const EPTZControlException& e) {
        // Each name stands on an indented line of its own, and an extra "\n\r" separates the two
        // sections.
        EXPECT_EQ(std::string(e.what()),
                  "Could not remove the following presets: \n\r   A\n\r   B\n\r"
                  "\n\r"
                  "Could not rename the following presets: \n\r   C\n\r");
    }
    refusal = CreateKWData();
    refusal->WriteKWData("NotRenamed")->AddTexts(std::vector<std::string>{"C"});
    try {
        Controller->ChangePresets({}, {{"C", "D"}}, {}, {}, ppmPositions);
        FAIL();
    } catch (const EPTZControlException& e) {
        // With one kind of refusal there is neither a heading for the other nor the separator.
        EXPECT_EQ(std::string(e.what()), "Could not rename the following presets: \n\r   C\n\r");
    }
    EXPECT_EQ(Controller->GetPresetCount(), 0);  // the caller reloads the settings

    SetScript([](const TCall&) -> IKWDataPtr { throw EKWCommunication("camera refuses"); });
    EXPECT_THROW(Controller->ChangePresets({"A"}, {}, {}, {}, ppmPositions), Exception);
}

TEST_F(TKWClientPTZControllerTest, MovesAskedForWhileOneIsInFlightGiveOneMoreSendWithTheLast) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Set before the first move, or that move could be answered before the others are asked
        // for.
        HoldMoves = true;
    }
    Controller->Move({0.1f, 0});
    ASSERT_TRUE(Eventually([&] { return CallCount() == 1; }));  // held on the server
    // Each of these replaces the one still waiting, so of (0, 0.1) to (0, 1.0) only the last is
    // left to send.
    for (int i = 1; i <= 10; ++i) Controller->Move({0, i / 10.0f});
    ReleaseMoves();
    // The second send must be logged before the final move is asked for; otherwise -0.5 could
    // replace the waiting (0, 1.0) and only two calls would arrive.
    ASSERT_TRUE(Eventually([&] { return CallCount() >= 2; }));
    // A last move behind everything: whatever else the thread sent arrives before it.
    Controller->Move({-0.5f, 0});
    ASSERT_TRUE(Eventually([&] { return CallCount() >= 3 && LastCall().Data->ReadDouble("DirXPercent") == -0.5; }));
    std::vector<TCall> calls = CallsCopy();
    // The held move, the last of the ten and the final one; any extra send of an intermediate move
    // would make it four or more.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].Data->ReadDouble("DirYPercent"), static_cast<double>(1.0f));
    EXPECT_EQ(calls[1].Data->ReadDouble("DirXPercent"), 0);
}

TEST_F(TKWClientPTZControllerTest, MoveThreadEndsAfterThirtyIdleSecondsAndTheNextMoveStartsAnother) {
    // Installed before the first move, so the thread's idle wait runs on this clock from the
    // start.
    TManualClock clock;
    TScopedClock scoped(clock);
    Controller->Move({0.5f, 0.5f});
    ASSERT_TRUE(Eventually([&] { return CallCount() == 1; }));
    EXPECT_TRUE(Controller->MoveThreadRunning());
    // The thread may still be on its way back to its wait: keep the clock moving until it ends.
    ASSERT_TRUE(Eventually([&] {
        // A single advance could fall before the thread begins its wait and would then not count
        // towards it, so every poll adds a full idle period.
        clock.Advance(TKWClientPTZControllerBase::MoveThreadIdleMs);
        return !Controller->MoveThreadRunning();
    }));
    Controller->Move({0, -0.5f});
    // Checked without polling: Move has started the new thread by the time it returns.
    EXPECT_TRUE(Controller->MoveThreadRunning());
    ASSERT_TRUE(Eventually([&] { return CallCount() == 2; }));
    EXPECT_EQ(LastCall().Data->ReadDouble("DirYPercent"), -0.5);
}

TEST(TKWClientPTZController, DestroyingAControllerEndsItsMoveThread) {
    // No connection at all: the move fails on the thread and is only logged; destruction waits.
    IPtr<TTestController> controller = Create<TTestController>(TGUID::NewGuid(), TGUID::NewGuid(), cCamera, ppmTokens);
    controller->Move({1, 1});
    EXPECT_TRUE(controller->MoveThreadRunning());
    // Drops the test's reference, and the destructor waits for the thread. There is nothing to
    // check afterwards: a thread that did not end would show as a hang here.
    controller = nullptr;
}

}  // namespace
