/*
 * Drives a PTZ controller through a real connection manager and site connection and checks what
 * arrives at the camera's server. One fixture answers "SetPTZCommand" from a script and logs the
 * calls, which pins down the wire form and the handling of errors; the other runs against a
 * simulated site whose cameras move and store presets, so results are read back from the camera.
 * Both share the connection set-up, in which the global connection manager must be in place before
 * a command is sent and the controller must go before the connection. Most commands are finished
 * when the call returns, but moves are sent by the controller's own thread, so the tests poll for
 * their effect. The last two tests need no site and check that destroying a controller waits for
 * that thread.
 */
#include "clientcommon/managers/KWClientPTZController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "platform/MainThread.h"
#include "platform/WinClock.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSitePTZ.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteDescription;
using kw::testing::TKWTestSitePTZ;

namespace {

// Polls from the calling thread, so a condition that reads what server threads write has to take
// the lock itself. A condition that never holds gives false after 30 s, which fails the test
// instead of hanging it.
template <class F>
bool Eventually(F&& ACondition) {
    // This is real time: the manual clock that the idle-thread test installs does not stop this
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The scripted servers never look this camera up; the ID only has to come through unchanged.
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
    // Both read as the empty GUID when the call lacks them, so a missing ID fails the comparison
    // with the expected one.
    TGUID CameraID, ClientID;
    // Index of the server that was called, 0 or 1. The controller is made for server 1, so a 0
    // here means a command went to the wrong one.
    size_t Server = 0;
    std::string CommandType;
    // Null when the command has no "Data" item, which is kept apart from an empty tree:
    // "ptzEnterOSDMenu" must come without one.
    IKWDataPtr Data;
};

// A two-server site whose second server records the camera; its "CameraManager" answers from a
// script and logs every call.
// The process-wide connection manager with one site connection, and a controller for a camera
// recorded by the site's second server.
class TPTZConnectionTest : public ::testing::Test {
protected:
    // The controller gets only IDs and no connection: it depends on the global manager set here to
    // reach the site. ServerID(1) is fixed, so the camera passed in must belong to the second
    // server.
    void Connect(TKWTestSite& ASite, const std::string& ALogin, const TPasswordWithText& APassword,
                 const TGUID& ACamera) {
        InitCommunicationSystem(false);
        SetClientType(ctSDK);
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = Manager;
        InstallSiteManagerFactories();
        Connection = TKWSiteConnection::Create(ASite.Address(0), ALogin, APassword, ctSDK);
        Manager->AddNewSiteConnectionToList(Connection, false);
        Controller = Create<TTestController>(ASite.SiteID(), ASite.ServerID(1), ACamera, ppmPositions);
    }
    // Also runs when SetUp stopped at a failed assertion, so the connection may still be null
    // here.
    void TearDown() override {
        // Goes first because destroying the controller waits for its move thread, and that thread
        // may still be sending over the connection released below.
        Controller = nullptr;
        if (Connection)
            if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
        Connection = nullptr;
        ProcessMessages();
        DefaultConnectionManager = nullptr;
        Manager = nullptr;
        SetClientType(ctUnknown);
    }

    // The derived fixtures own the site, and derived members are destroyed before these. TearDown
    // therefore has to empty all three while the site still exists.
    IKWConnectionManagerPtr Manager;
    IKWSiteConnectionPtr Connection;
    IPtr<TTestController> Controller;
};

class TKWClientPTZControllerTest : public TPTZConnectionTest {
protected:
    // The procedure is registered on both servers, not just the expected one, so that a misrouted
    // command is logged with its server's index instead of failing unseen. The index is captured
    // by value because the loop variable changes.
    void SetUp() override {
        Site.AddUser("admin", cPassword.Hash);
        for (size_t i = 0; i < Site.ServerCount(); ++i)
            Site.Server(i)->RegisterProcedure("CameraManager", "SetPTZCommand",
                                              [this, i](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                                  return Answer(i, AData);
                                              });
        Connect(Site, "admin", cPassword, cCamera);
    }

    // Logs the call before the script runs, so a call that the script refuses by throwing is
    // counted as well.
    IKWDataPtr Answer(size_t AServer, const IKWDataPtr& AArgs) {
        TCall call{AArgs->ReadGUID("CameraID", TGUID{}), AArgs->ReadGUID("ClientID", TGUID{}), AServer, {}, nullptr};
        IKWDataPtr command = AArgs->ReadKWData("Data");
        call.CommandType = command ? command->ReadString("CommandType") : "";
        // Asks Exists first, so that a command without the item is recorded as null.
        call.Data = command && command->Exists("Data") ? command->ReadKWData("Data") : nullptr;
        std::function<IKWDataPtr(const TCall&)> script;
        {
            std::lock_guard<std::mutex> guard(Lock);
            Calls.push_back(call);
            // The script is copied under the lock and run outside it. A script that throws or
            // takes long then never keeps the test from reading the log or setting another script.
            script = Script;
        }
        // With no script set, an empty reply tree stands for success.
        return script ? script(call) : CreateKWData();
    }
    // Returns a copy, since a call arriving later may reallocate the vector while the test still
    // reads it.
    std::vector<TCall> CallsCopy() {
        std::lock_guard<std::mutex> guard(Lock);
        return Calls;
    }
    size_t CallCount() { return CallsCopy().size(); }
    // Needs at least one logged call, as back() of an empty vector is undefined. For a move, wait
    // for the count first.
    TCall LastCall() { return CallsCopy().back(); }
    void SetScript(std::function<IKWDataPtr(const TCall&)> AScript) {
        std::lock_guard<std::mutex> guard(Lock);
        Script = std::move(AScript);
    }

    TKWTestSite Site{2};
    std::mutex Lock;
    std::vector<TCall> Calls;
    std::function<IKWDataPtr(const TCall&)> Script;
};

// Builds the expected command data in the order and with the item types the server reads.
IKWDataPtr Tree(const std::function<void(const IKWDataPtr&)>& AFill) {
    IKWDataPtr t = CreateKWData();
    AFill(t);
    return t;
}

// Runs a table of calls, each of which must add one logged call. The moves stand in the same table
// although they arrive later from another thread, which is why the loop waits for the count.
TEST_F(TKWClientPTZControllerTest, EachCommandReachesTheCamerasServerInItsWireForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        std::function<void(TTestController&)> Call;
        const char* CommandType;
        IKWDataPtr Data;  // nil: no "Data" at all
    } cases[] = {
        {[](auto& c) { c.Step(ptzLeft, 7, true); }, "ptzStep", Tree([](auto t) {
             // The items go out as direction, continuous, speed, while Step takes the speed before
             // the continuous flag.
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
             // Left, Top, Right, Bottom become X1, Y1, X2, Y2, widened from float to double. The
             // small whole numbers used here survive that exactly.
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
             // GoHome is the loading of a preset named "home" with the home flag, and the flag
             // travels as an extra string item without a name. The default flag adds nothing, as
             // the "Gate" case shows.
             t->WriteText("PresetName", "home");
             t->AddString("Home");
         })},
        {[](auto& c) { EXPECT_TRUE(c.LoadPreset("Gate", ptzFlagDefault)); }, "ptzLoadPreset",
         Tree([](auto t) { t->WriteText("PresetName", "Gate"); })},
        // The move goes through its thread; speeds are clamped and what is no number stops.
        {[](auto& c) { c.Move({3.5f, -0.25f}); }, "ptzMove", Tree([](auto t) {
             // 3.5 is cut to 1, and -0.25 is within range and stays. It is also exact in single
             // precision, so the widened value matches the double byte for byte; 0.1f would not.
             t->WriteDouble("DirXPercent", 1);
             t->WriteDouble("DirYPercent", -0.25);
         })},
        {[nan](auto& c) { c.Move({static_cast<float>(nan), -9}); }, "ptzMove", Tree([](auto t) {
             // Each axis is treated by itself: the NaN gives 0, while -9 is still sent as -1.
             t->WriteDouble("DirXPercent", 0);
             t->WriteDouble("DirYPercent", -1);
         })},
    };
    const TGUID clientID = DefaultCommunicationSystem->GetLocalHostID();
    for (const auto& c : cases) {
        // Taken anew for each case, so the check counts just the call this case makes.
        const size_t before = CallCount();
        c.Call(*Controller);
        ASSERT_TRUE(Eventually([&] { return CallCount() == before + 1; })) << c.CommandType;
        TCall call = LastCall();
        EXPECT_EQ(call.Server, 1u);
        EXPECT_EQ(call.CameraID, cCamera);
        EXPECT_EQ(call.ClientID, clientID);
        EXPECT_EQ(call.CommandType, c.CommandType);
        // A null expectation means that the item must be missing, not merely empty.
        if (!c.Data) {
            EXPECT_FALSE(call.Data) << c.CommandType;
        } else {
            ASSERT_TRUE(call.Data) << c.CommandType;
            // Comparing the saved bytes covers names, order and item types in one go: an integer
            // written where a double belongs would fail even with an equal value.
            EXPECT_EQ(call.Data->SaveToBytes(), c.Data->SaveToBytes()) << c.CommandType;
        }
    }

    // Values that are no number are not sent at all.
    const size_t before = CallCount();
    // These six run on the caller's thread, so a command that was sent would already be counted
    // when the last one returns, and no waiting is needed. Move is left out because its NaN is
    // sent as a stop.
    Controller->SetPosition(nan, 0, 0);
    Controller->SelectCenter(0, std::numeric_limits<double>::infinity());
    Controller->Zoom(nan, ptzZoomStep);
    Controller->Focus(nan);
    Controller->SelectZoomArea({0, 0, static_cast<float>(nan), 1});
    Controller->StartManualTracking(nan, 1);
    EXPECT_EQ(CallCount(), before);
}

// Commands fall into two groups on failure: Step and LoadPreset swallow the error, while
// SetSensitivity and SetEnabled raise it. The second group must change the local settings only
// after the server has accepted, or the controller would show values the camera never got.
TEST_F(TKWClientPTZControllerTest, IgnoredErrorsGiveFalseWhileSettingCallsRaiseAndKeepTheSettings) {
    SetScript([](const TCall&) -> IKWDataPtr { throw EKWCommunication("camera refuses"); });
    Controller->Step(ptzUp, 1, false);  // swallowed
    EXPECT_FALSE(Controller->LoadPreset("Gate", ptzFlagDefault));
    EXPECT_THROW(Controller->SetSensitivity(2, 3), Exception);
    EXPECT_THROW(Controller->SetEnabled(false), Exception);
    // Starting from -1 shows that GetSensitivity really wrote the zeros, which are the untouched
    // defaults after the refused 2 and 3.
    double pan = -1, tilt = -1;
    Controller->GetSensitivity(pan, tilt);
    EXPECT_EQ(pan, 0);
    EXPECT_EQ(tilt, 0);
    EXPECT_TRUE(Controller->GetEnabled());

    // An empty script makes the server accept again, so the same two calls now have to go through
    // and be kept.
    SetScript(nullptr);
    Controller->SetSensitivity(2, 3);
    Controller->SetEnabled(false);
    // The default is true, so a missing item would fail this check just as a wrong value would.
    EXPECT_EQ(LastCall().Data->ReadBoolean("IsEnabled", true), false);
    Controller->GetSensitivity(pan, tilt);
    EXPECT_EQ(pan, 2);
    EXPECT_EQ(tilt, 3);
    EXPECT_FALSE(Controller->GetEnabled());

    // Without a connection manager nothing can be sent: false, not a crash.
    DefaultConnectionManager = nullptr;
    EXPECT_FALSE(Controller->GoHome());
    // Put back so that TearDown disconnects with the manager in place, as in the other tests.
    DefaultConnectionManager = Manager;
}

TEST_F(TKWClientPTZControllerTest, PresetOperationsKeepTheSettingsInStepWithTheCamera) {
    // Refuses the name "Broken" whatever the command, and answers a creation with "17" as text. In
    // positions mode the controller has to turn that text into the number 17 and keep it with the
    // preset.
    SetScript([](const TCall& ACall) -> IKWDataPtr {
        const std::string name = ACall.Data ? ACall.Data->ReadText("PresetName") : "";
        if (name == "Broken") throw EKWCommunication("camera refuses");
        IKWDataPtr reply = CreateKWData();
        if (ACall.CommandType == "ptzCreatePreset") reply->WriteText("PresetPositionOrToken", "17");
        return reply;
    });
    EXPECT_TRUE(Controller->CreatePreset("Gate", ptzFlagDefault));
    EXPECT_EQ(Controller->GetPresetCount(), 1);
    EXPECT_EQ(Controller->GetPresetPositionByIndex(0), 17);
    EXPECT_TRUE(Controller->GetPresetPositionExists(17));
    EXPECT_FALSE(Controller->GetPresetTokenExists("17"));  // positions mode: no tokens

    const size_t sent = CallCount();
    // Caught by hand instead of with EXPECT_THROW because the message matters too. FAIL() leaves
    // the test when nothing was raised.
    try {
        Controller->CreatePreset("Gate", ptzFlagDefault);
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
        Controller->CreatePreset("Broken", ptzFlagDefault);
        FAIL();
    } catch (const EPTZControlException& e) {
        // The controller's own message replaces the server's "camera refuses"; only a refusal for
        // lack of the user's right would come through as the server gave it.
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
    // Zero covers two things: "Gate" was taken out, and the refused "Broken" never got into the
    // list.
    EXPECT_EQ(Controller->GetPresetCount(), 0);
}

TEST_F(TKWClientPTZControllerTest, ChangePresetsSendsTheEditsAndReportsBothRefusalsInOneMessage) {
    IKWDataPtr refusal;
    // Captures the refusal by reference, so the test can change the reply between calls.
    // ChangePresets returns after its reply has come, so none is being answered while the variable
    // is set.
    SetScript([&](const TCall&) { return refusal ? refusal : CreateKWData(); });
    EXPECT_TRUE(Controller->ChangePresets({"Old"}, {{"Gate", "Main gate"}}, {{"Dock", "12"}, {"Yard", "tok"}},
                                          {"Main gate", "Dock", "Yard"}, ppmPositions));
    TCall call = LastCall();
    EXPECT_EQ(call.CommandType, "ptzPresetChanges");
    EXPECT_EQ(call.Data->GetNames(), (std::vector<std::string>{"Deleted", "Renamed", "Added", "PresetOrder"}));
    EXPECT_EQ(call.Data->ReadKWData("Deleted")->ReadTexts(), std::vector<std::string>{"Old"});
    EXPECT_EQ(call.Data->ReadKWData("Renamed")->ReadText("Gate"), "Main gate");
    // "Added" holds one unnamed subtree per preset, which keeps the order of the pairs; "Renamed"
    // instead uses the old name as the item name and the new one as its value.
    std::vector<IKWDataPtr> added = call.Data->ReadKWData("Added")->ReadKWDatas();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->ReadText("Name"), "Dock");
    EXPECT_EQ(added[0]->ReadInteger("Position"), 12);
    // Reading with 0 as the default proves that -1 was written and is not just a missing item.
    EXPECT_EQ(added[1]->ReadInteger("Position", 0), -1);  // "tok" is no number
    EXPECT_EQ(call.Data->ReadKWData("PresetOrder")->ReadTexts(),
              (std::vector<std::string>{"Main gate", "Dock", "Yard"}));

    // In tokens mode the second half of the pair is sent unchanged as "Token", and there is no
    // "Position" item at all.
    Controller->ChangePresets({}, {}, {{"Dock", "tok-dock"}}, {}, ppmTokens);
    IKWDataPtr token = LastCall().Data->ReadKWData("Added")->ReadKWData(0);
    EXPECT_EQ(token->GetNames(), (std::vector<std::string>{"Name", "Token"}));
    EXPECT_EQ(token->ReadText("Token"), "tok-dock");

    // The server reports partial failure in a normal reply, not as an error: the names it could
    // not handle are listed in these two items. The controller has to turn them into an exception.
    refusal = CreateKWData();
    refusal->WriteKWData("NotDeleted")->AddTexts(std::vector<std::string>{"A", "B"});
    refusal->WriteKWData("NotRenamed")->AddTexts(std::vector<std::string>{"C"});
    try {
        Controller->ChangePresets({"A", "B"}, {{"C", "D"}}, {}, {}, ppmPositions);
        FAIL();
    } catch (const EPTZControlException& e) {
        // Each part is a heading followed by one indented line per name, every line ending in
        // "\n\r". The extra "\n\r" separates the two parts, so it is missing below, where only the
        // renaming failed.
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
        EXPECT_EQ(std::string(e.what()), "Could not rename the following presets: \n\r   C\n\r");
    }
    EXPECT_EQ(Controller->GetPresetCount(), 0);  // the caller reloads the settings

    SetScript([](const TCall&) -> IKWDataPtr { throw EKWCommunication("camera refuses"); });
    EXPECT_THROW(Controller->ChangePresets({"A"}, {}, {}, {}, ppmPositions), Exception);
}

TEST_F(TKWClientPTZControllerTest, MoveThreadEndsAfterThirtyIdleSecondsAndTheNextMoveStartsAnother) {
    // Lives on after the test: the connection's threads may still be reading it as it ends.
    static TManualClock clock;
    // While this is in scope the move thread's idle wait follows the manual clock, so its 30 s
    // pass as fast as the test advances it.
    TScopedClock scoped(clock);
    Controller->Move({0.5f, 0.5f});
    ASSERT_TRUE(Eventually([&] { return CallCount() == 1; }));
    // Having sent its move, the thread stays and waits for the next one instead of ending at once.
    EXPECT_TRUE(Controller->MoveThreadRunning());
    // The thread may still be on its way back to its wait: keep the clock moving until it ends.
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(TKWClientPTZControllerBase::MoveThreadIdleMs);
        return !Controller->MoveThreadRunning();
    }));
    Controller->Move({0, -0.5f});
    // Checked directly after the call, without polling: Move itself starts the new thread when the
    // old one has ended.
    EXPECT_TRUE(Controller->MoveThreadRunning());
    ASSERT_TRUE(Eventually([&] { return CallCount() == 2; }));
    EXPECT_EQ(LastCall().Data->ReadDouble("DirYPercent"), -0.5);
}

// ---------------------------------------------------------------------------------------------
// Against the simulated site: the demo site, whose "Yard" camera is recorded by the second server.

class TKWClientPTZControllerSiteTest : public TPTZConnectionTest {
protected:
    void SetUp() override {
        const auto& device = Description.Devices.at(1);
        // Connect makes the controller for the second server, so a camera of another server would
        // make every test here fail for the wrong reason. A failure at this point skips the test
        // body.
        ASSERT_EQ(device.Server, 1);
        Camera = device.Cameras.at(0).ID;
        const auto& user = Description.Users.at(0);
        Connect(Site, user.LoginName, {TKWTestSite::PasswordHash(user.Password), user.Password, ""}, Camera);
    }
    void TearDown() override {
        // Must come before the controller is released. If a test stops early with moves still
        // held, the move thread is stuck in its send, and the controller's destruction would wait
        // for it.
        PTZ.ReleaseMoves();
        TPTZConnectionTest::TearDown();
    }
    // The PTZ commands the camera's server logged, as the "Data" the controller sent.
    std::vector<IKWDataPtr> LoggedCommands() {
        std::vector<IKWDataPtr> commands;
        for (const auto& call : Site.Server(1)->CallLog())
            if (call.ComponentID == "CameraManager" && call.Procedure == "SetPTZCommand")
                commands.push_back(call.Data->ReadKWData("Data"));
        return commands;
    }
    // There are two levels of "Data": the logged command is the outer one, with its type, and the
    // values of the command are in the inner one read here.
    static double Logged(const IKWDataPtr& ACommand, const char* AName) {
        return ACommand->ReadKWData("Data")->ReadDouble(AName);
    }

    // The order of these members matters: the site is built from the description and the PTZ
    // simulation from the site, and they are destroyed in reverse.
    TKWTestSiteDescription Description = TKWTestSiteDescription::Default();
    TKWTestSite Site{Description, TKWTestSite::TOptions{"127.0.0.1", 0}};
    TKWTestSitePTZ PTZ{Site};
    TGUID Camera;
};

// Twelve moves are asked for and three are sent. The first is held on the server, the next ten
// overwrite one another until only y = 1.0 is left, and the final one goes out by itself.
TEST_F(TKWClientPTZControllerSiteTest, MovesAskedForWhileOneIsInFlightGiveOneMoreSendWithTheLast) {
    PTZ.HoldMoves();
    Controller->Move({0.5f, 0});
    // Without this wait the moves below could replace the first one before the thread had picked
    // it up, and only two sends would be seen.
    ASSERT_TRUE(Site.Server(1)->WaitForCall("CameraManager", "SetPTZCommand", 30000));  // held on the server
    for (int i = 1; i <= 10; ++i) Controller->Move({0, i / 10.0f});
    PTZ.ReleaseMoves();
    // A last move behind everything: whatever else the thread sent is logged before it.
    ASSERT_TRUE(Eventually([&] { return LoggedCommands().size() >= 2; }));
    Controller->Move({-0.25f, 0});
    ASSERT_TRUE(Eventually([&] {
        auto log = LoggedCommands();
        return log.size() >= 3 && Logged(log.back(), "DirXPercent") == -0.25;
    }));
    std::vector<IKWDataPtr> log = LoggedCommands();
    ASSERT_EQ(log.size(), 3u);
    // The last of the ten, 10 / 10.0f; the nine smaller speeds were never sent.
    EXPECT_EQ(Logged(log[1], "DirYPercent"), static_cast<double>(1.0f));
    // The camera moved by exactly the three moves sent.
    ASSERT_TRUE(Eventually([&] { return PTZ.Position(Camera).Pan == 2.5; }));
    // A move shifts the simulated camera by ten times its speed: pan 0.5 * 10 - 0.25 * 10 = 2.5
    // and tilt 1.0 * 10 = 10. One more or one fewer send would give another position.
    EXPECT_EQ(PTZ.Position(Camera), (TKWTestSitePTZ::TPosition{2.5, 10, 1}));
}

TEST_F(TKWClientPTZControllerSiteTest, PresetsRoundTripThroughTheSite) {
    // Runs on the caller's thread, so the camera already stands here when the preset is created
    // from its current position.
    Controller->SetPosition(30, -10, 2);
    EXPECT_TRUE(Controller->CreatePreset("Gate", ptzFlagDefault));
    Controller->SetPosition(-40, 5, 1);
    EXPECT_TRUE(Controller->CreatePreset("Dock", ptzFlagDefault));
    EXPECT_EQ(PTZ.Presets(Camera), (std::vector<std::pair<std::string, std::string>>{{"Gate", "1"}, {"Dock", "2"}}));
    EXPECT_EQ(Controller->GetPresetPositionByIndex(1), 2);
    EXPECT_THROW(Controller->CreatePreset("Gate", ptzFlagDefault), EPTZControlException);

    EXPECT_TRUE(Controller->LoadPreset("Gate", ptzFlagDefault));
    EXPECT_EQ(PTZ.Position(Camera), (TKWTestSitePTZ::TPosition{30, -10, 2}));
    // The camera is at the "Gate" position now, so that is what the home position stores and what
    // GoHome must bring back after the move to 0, 0, 1.
    EXPECT_TRUE(Controller->CreatePreset("home", ptzFlagHome));
    Controller->SetPosition(0, 0, 1);
    EXPECT_TRUE(Controller->GoHome());
    EXPECT_EQ(PTZ.Position(Camera), (TKWTestSitePTZ::TPosition{30, -10, 2}));

    EXPECT_TRUE(Controller->RemovePreset("Gate"));
    EXPECT_EQ(PTZ.Presets(Camera), (std::vector<std::pair<std::string, std::string>>{{"Dock", "2"}}));
    EXPECT_FALSE(Controller->LoadPreset("Gate", ptzFlagDefault));  // the site knows it no more
    EXPECT_THROW(Controller->RemovePreset("Gate"), EPTZControlException);
    // "Dock" alone is left; the failed second removal of "Gate" took nothing else out of the list.
    EXPECT_EQ(Controller->GetPresetCount(), 1);

    // The settings tree carries the presets into a new controller.
    IKWDataPtr saved = CreateKWData();
    Controller->SavePTZSettings(saved);
    IPtr<TTestController> other = Create<TTestController>(Site.SiteID(), Site.ServerID(1), Camera, ppmPositions);
    // The new controller has sent nothing to the site, so what it knows of the presets comes from
    // the saved tree alone.
    other->LoadPTZSettings(saved);
    EXPECT_EQ(other->GetPresetNameByIndex(0), "Dock");
    EXPECT_TRUE(other->GetPresetPositionExists(2));
}

TEST_F(TKWClientPTZControllerSiteTest, TokenCameraKeepsTheTokensTheSiteGives) {
    const TGUID tokenCamera = TGUID::NewGuid();
    // A second camera on the same server, one that identifies its presets by token. Its controller
    // has to be made with ppmTokens to match.
    PTZ.AddCamera(tokenCamera, 1, true);
    IPtr<TTestController> c = Create<TTestController>(Site.SiteID(), Site.ServerID(1), tokenCamera, ppmTokens);
    c->SetPosition(12, 3, 4);
    EXPECT_TRUE(c->CreatePreset("Gate", ptzFlagDefault));
    EXPECT_EQ(c->GetPresetTokenByIndex(0), "Preset1");
    // In tokens mode the position is -1, as the site's answer is kept as the token instead.
    EXPECT_EQ(c->GetPresetPositionByIndex(0), -1);
    EXPECT_TRUE(c->GetPresetTokenExists("Preset1"));
    // Tokens are compared with regard to case.
    EXPECT_FALSE(c->GetPresetTokenExists("preset1"));
    c->SetHardwarePreset("hw");
    c->SetPosition(0, 0, 1);
    // The token "hw" was stored at 12, 3, 4, so going to it must undo the move to 0, 0, 1 made in
    // between.
    c->GotoHardwarePreset("hw");
    EXPECT_EQ(PTZ.Position(tokenCamera), (TKWTestSitePTZ::TPosition{12, 3, 4}));
    EXPECT_EQ(PTZ.Position(Camera), TKWTestSitePTZ::TPosition{});  // the other camera stayed
}

TEST_F(TKWClientPTZControllerSiteTest, ChangePresetsAppliesWhatTheSiteCanAndNamesTheRest) {
    EXPECT_TRUE(Controller->CreatePreset("Gate", ptzFlagDefault));
    EXPECT_TRUE(Controller->CreatePreset("Dock", ptzFlagDefault));
    EXPECT_TRUE(Controller->ChangePresets({}, {{"Gate", "Main gate"}}, {{"Pier", "9"}}, {"Pier", "Dock"}, ppmPositions));
    // The order names just "Pier" and "Dock", so "Main gate" comes after them. It still has number
    // 1, as renaming keeps the stored position.
    EXPECT_EQ(PTZ.Presets(Camera),
              (std::vector<std::pair<std::string, std::string>>{{"Pier", "9"}, {"Dock", "2"}, {"Main gate", "1"}}));
    try {
        // One request with both good and bad edits: "Dock" exists and is removed, while "Nowhere"
        // and "Ghost" are unknown. The exception therefore does not mean that nothing was changed,
        // as the last check shows.
        Controller->ChangePresets({"Nowhere", "Dock"}, {{"Ghost", "Spirit"}}, {}, {}, ppmPositions);
        FAIL();
    } catch (const EPTZControlException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not remove the following presets: \n\r   Nowhere\n\r\n\r"
                  "Could not rename the following presets: \n\r   Ghost\n\r");
    }
    EXPECT_EQ(PTZ.Presets(Camera), (std::vector<std::pair<std::string, std::string>>{{"Pier", "9"}, {"Main gate", "1"}}));
}

TEST_F(TKWClientPTZControllerSiteTest, SettingsCallsAndSpeedsReachTheCameraOfItsOwnServerOnly) {
    Controller->SetEnabled(false);
    EXPECT_FALSE(PTZ.Enabled(Camera));
    Controller->Move({4, -4});  // clamped before it is sent
    // From 0, one move at the clamped speed 1 gives a pan of 10; an unclamped 4 would give 40. The
    // camera moves even though PTZ was disabled above, so that setting does not hold back moves.
    ASSERT_TRUE(Eventually([&] { return PTZ.Position(Camera).Pan == 10; }));
    IKWDataPtr move = LoggedCommands().back();
    EXPECT_EQ(Logged(move, "DirXPercent"), 1);
    EXPECT_EQ(Logged(move, "DirYPercent"), -1);
    EXPECT_EQ(PTZ.Position(Camera).Tilt, -10);

    // A controller that names the wrong server is answered with an error there.
    IPtr<TTestController> wrong = Create<TTestController>(Site.SiteID(), Site.ServerID(0), Camera, ppmPositions);
    EXPECT_FALSE(wrong->GoHome());
    EXPECT_THROW(wrong->SetEnabled(true), Exception);
    // Still disabled, so the call to the wrong server did not reach the camera by another way.
    EXPECT_FALSE(PTZ.Enabled(Camera));
}

TEST(TKWClientPTZController, DestroyingAControllerEndsItsMoveThread) {
    // No connection at all: the move fails on the thread and is only logged; destruction waits.
    IPtr<TTestController> controller = Create<TTestController>(TGUID::NewGuid(), TGUID::NewGuid(), cCamera, ppmTokens);
    controller->Move({1, 1});
    // The thread outlives its failed send, since it goes on waiting for the next move.
    EXPECT_TRUE(controller->MoveThreadRunning());
    // Drops the last reference. Destruction has to end the waiting thread itself and not sit out
    // its idle time.
    controller = nullptr;
}

// A controller whose send uses its own members, and stays in the send for a while.
class TSlowSendController : public TKWClientPTZControllerBase {
public:
    TSlowSendController(std::atomic<bool>& AEntered, std::string& ASeen)
        : TKWClientPTZControllerBase(TGUID::NewGuid(), TGUID::NewGuid(), cCamera, ppmTokens),
          FEntered(AEntered),
          FSeen(ASeen) {}
    IKWDataPtr SendCommand(const IKWDataPtr&, int32_t) override {
        // Tells the test that the move thread is inside the send, so the release falls in the
        // sleep that follows.
        FEntered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Read after the sleep on purpose: if the derived part had been destroyed meanwhile, this
        // string would be gone.
        FSeen = FTag;
        return CreateKWData();
    }

private:
    // Both refer to variables of the test, because the result is looked at after the controller no
    // longer exists.
    std::atomic<bool>& FEntered;
    std::string& FSeen;
    // Long enough to be kept on the heap rather than inside the string object, so reading it after
    // destruction would touch freed memory.
    const std::string FTag = std::string(64, 'p') + " still whole";
};

// Waiting in the base class destructor would be too late, as the derived members are destroyed
// before it runs. The thread has to be ended in BeforeDestruction, while the object is still
// whole.
TEST(TKWClientPTZController, ASendOnTheMoveThreadEndsBeforeAnyPartOfTheControllerIsDestroyed) {
    std::atomic<bool> entered{false};
    std::string seen;
    IPtr<TSlowSendController> controller = Create<TSlowSendController>(entered, seen);
    controller->Move({1, 1});
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    // The last release lands while the send is under way: it must wait with the derived part intact.
    controller = nullptr;
    // The plain string needs no lock: the release above returns only after the move thread has
    // ended, so its write is complete.
    EXPECT_EQ(seen, std::string(64, 'p') + " still whole");
}

}  // namespace
