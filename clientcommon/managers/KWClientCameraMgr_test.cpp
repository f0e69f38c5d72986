/*
 * Runs the client camera manager, and briefly the IO and audio source managers, against a test
 * site whose server procedures each test can replace. A test registers its own answer, connects,
 * and then reads what the manager made of it. The camera tests cover merging of the list, PTZ
 * controllers, status notifications and the privacy mask a user's rights leave on the picture. The
 * last test loads one tree into a TKWCamera and into a reference object built from single holders
 * and expects both to behave alike. Answers have to be registered before connecting, because the
 * tests read the lists as soon as the connection stands.
 */
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/managers/KWClientAudioSourceMgr.h"
#include "clientcommon/managers/KWClientIOSubDeviceMgr.h"
#include "clientcommon/managers/KWClientPTZController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "clientcommon/managers/KWPackedValuesTestSupport.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

using namespace kw;
using namespace kw::testing;

namespace {

// What the PTZ factory was asked for.
struct TPTZRequest {
    TGUID SiteID, ServerID, CameraID;
    int32_t PresetMode = 0;
    IKWDataPtr Settings;
};

// Each test runs with a PTZ factory that records its arguments, so what the manager asked for can
// be checked without a real controller. The factory is process-wide and has to be put back
// afterwards, or later tests would call into a destroyed fixture.
class TKWClientCameraManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Setting a factory returns the one it replaces, which is kept for TearDown and for the
        // test of the default factory.
        FPreviousFactory = SetCameraPTZControllerFactory(
            [this](const TGUID& ASite, const TGUID& AServer, const TGUID& ACamera, int32_t AMode, const IKWDataPtr& ASettings) {
                // The factory may be called from a thread other than the test's, so the record is
                // guarded here and wherever a test reads it.
                std::lock_guard<std::mutex> guard(FLock);
                PTZRequests.push_back({ASite, AServer, ACamera, AMode, ASettings});
                // An empty tree serves as the controller. Each call makes a new object, so
                // comparing pointers tells one refresh's controller from the next.
                return IPtr<IInterface>(CreateKWData());
            });
    }
    void TearDown() override { SetCameraPTZControllerFactory(FPreviousFactory); }

    // The site's camera list, changed by APatch before it is sent.
    void PatchCameraList(std::function<void(const IKWDataPtr& ACamera, size_t AIndex)> APatch) {
        // APatch is captured by value because the handler runs on each later refresh too, long
        // after this call has returned.
        Site.RegisterProcedure("CameraManager", "GetCameraList", [this, APatch](const IKWRequestPtr&, const IKWDataPtr&) {
            IKWDataPtr list = TestSiteCameraList(Site.Description(), {Site.ServerID(0)});
            std::vector<IKWDataPtr> cameras = NestedTrees(FindSubTree(list, "Cameras"));
            // The trees are handles into the answer, so what the patch writes ends up in the list
            // that is returned. AIndex is the position in the answer.
            for (size_t i = 0; i < cameras.size(); ++i) APatch(cameras[i], i);
            return list;
        });
    }
    IKWClientCameraManagerPtr Connect() {
        Fixture.Connect();
        return Fixture.Manager<IKWClientCameraManager>(TKWSiteManagerKind::CameraMgr);
    }
    // Counts through the cameras device by device, in the order of the site's description. An
    // index past the last camera throws from at() and fails the test, where operator[] would be
    // undefined.
    TGUID CameraID(size_t AIndex) {
        std::vector<TGUID> ids;
        for (const auto& d : Site.Description().Devices)
            for (const auto& c : d.Cameras) ids.push_back(c.ID);
        return ids.at(AIndex);
    }

    TKWTestDeviceSite Fixture;
    // An alias into Fixture, not a second site; Fixture has to be declared first.
    TKWTestSite& Site = Fixture.Site;
    std::mutex FLock;
    std::vector<TPTZRequest> PTZRequests;
    TKWCameraPTZControllerFactory FPreviousFactory;  // the default one
};

TEST_F(TKWClientCameraManagerTest, ListsTheCamerasAndFollowsRenamesInPlace) {
    IKWClientCameraManagerPtr cameras = Connect();
    // A copy, so that first.Name below is still the name from before the rename.
    const TKWTestSiteDescription description = Site.Description();
    ASSERT_EQ(cameras->GetCameras().size(), 3u);
    const TKWTestCamera& first = description.Devices[0].Cameras[0];
    IKWCameraPtr camera = cameras->GetVerifiedCamera(first.ID);
    EXPECT_EQ(camera->GetDisplayName(), first.Name);
    EXPECT_EQ(camera->GetDeviceID(), description.Devices[0].ID);
    EXPECT_EQ(camera->GetCurrentServerID(), Site.ServerID(0));
    EXPECT_EQ(camera->GetResolution().Width, 640);
    EXPECT_EQ(camera->GetResolution().Height, 480);
    EXPECT_FALSE(camera->GetPTZController());

    ASSERT_TRUE(Site.RenameCamera(first.ID, "Gate"));
    // The rename reaches the client as a notification, not as part of the RenameCamera call, so
    // the test polls for the new name.
    ASSERT_TRUE(Eventually([&] { return cameras->GetCameraName(first.ID) == "Gate"; }));
    // Compares pointers: the rename must update the existing object, since callers keep the
    // cameras they were given.
    EXPECT_EQ(cameras->GetCamera(first.ID), camera);

    // For an unknown ID the plain lookups answer quietly, with null or an empty name, and only
    // GetVerifiedCamera throws.
    const TGUID unknown = TGUID::NewGuid();
    EXPECT_FALSE(cameras->GetCamera(unknown));
    EXPECT_EQ(cameras->GetCameraName(unknown), "");
    try {
        cameras->GetVerifiedCamera(unknown);
        FAIL() << "no exception";
    } catch (const EKWClientCameraManager& e) {
        EXPECT_STREQ(e.what(), "Invalid CameraID.");
    }
}

TEST_F(TKWClientCameraManagerTest, PTZCamerasGetANewControllerOnEveryRefresh) {
    // Row i is applied to camera i. The rows show that the feature name is matched without regard
    // to case, while the device class is not: "onvif" gives positions and "Onvif" gives tokens.
    // "Zoom" is no PTZ feature, so the third camera gets no controller.
    struct {
        const char* Feature;
        const char* DeviceClass;
        // Zero works as the marker only as long as neither preset mode has that value.
        int32_t Mode;  // 0: no controller
    } cases[] = {
        {"ptz", "onvif", ppmPositions},
        {"PTZ", "Onvif", ppmTokens},
        {"Zoom", "Onvif", 0},
    };
    // The handler refers to the cases array, which has three rows, so the site must list no more
    // than three cameras.
    PatchCameraList([&](const IKWDataPtr& ACamera, size_t AIndex) {
        ACamera->WriteString("DeviceClass", cases[AIndex].DeviceClass);
        IKWDataPtr config = ACamera->ReadKWData("Config");
        config->ReadKWData("SubFeatures")->AddText(std::string_view(cases[AIndex].Feature));
        // Marks the settings with the camera's index, to prove that each controller is given its
        // own camera's PTZSettings tree.
        config->ReadKWData("PTZSettings")->WriteInteger("Index", static_cast<int32_t>(AIndex));
    });
    IKWClientCameraManagerPtr cameras = Connect();
    for (size_t i = 0; i < 3; ++i) {
        IKWCameraPtr camera = cameras->GetCamera(CameraID(i));
        EXPECT_EQ(static_cast<bool>(camera->GetPTZController()), cases[i].Mode != 0) << cases[i].Feature;
        // The guard ends with each pass of the loop. It must be released before RefreshCameraList
        // below, whose call to the factory takes the same mutex.
        std::lock_guard<std::mutex> guard(FLock);
        for (const auto& r : PTZRequests) {
            if (r.CameraID != CameraID(i)) continue;
            // For the third camera the expected mode is 0, so a request recorded for it with a
            // real mode would fail here as well.
            EXPECT_EQ(r.PresetMode, cases[i].Mode) << cases[i].DeviceClass;
            EXPECT_EQ(r.SiteID, Site.SiteID());
            EXPECT_EQ(r.ServerID, Site.ServerID(0));
            // The default of -1 matches no index, so settings that arrive without the mark fail
            // the check.
            EXPECT_EQ(r.Settings->ReadInteger("Index", -1), static_cast<int32_t>(i));
        }
    }
    // Holding the old controller keeps its memory in use, so the new one cannot get the same
    // address and pass for the old one.
    IPtr<IInterface> before = cameras->GetCamera(CameraID(0))->GetPTZController();
    cameras->RefreshCameraList();
    EXPECT_NE(cameras->GetCamera(CameraID(0))->GetPTZController(), before);
}

// Cameras new to the list join it in ID order whatever the answer's order; a camera listed twice
// is one camera, which the later entry updates; cameras already listed stay the same objects.
TEST_F(TKWClientCameraManagerTest, NewCamerasJoinInIDOrderAndARepeatedOneStaysOne) {
    std::vector<TGUID> extra;  // cameras only the answer lists, at its front
    // Atomic because the server's handler reads it while the test changes it between refreshes.
    std::atomic<bool> repeat{true};
    Site.RegisterProcedure("CameraManager", "GetCameraList", [&](const IKWRequestPtr&, const IKWDataPtr&) {
        IKWDataPtr reply = TestSiteCameraList(Site.Description(), {Site.ServerID(0)});
        IKWDataPtr list = FindSubTree(reply, "Cameras");
        IKWDataPtr ordered = CreateKWData();
        for (const TGUID& id : extra) {
            // Cloned, because writing the new ID and name into the original would change the
            // site's first camera in the same answer.
            IKWDataPtr camera = list->ReadKWData(0)->Clone();
            camera->WriteGUID("CameraID", id);
            camera->WriteText("Name", "Extra " + id.ToString());
            ordered->AddKWData(camera);
        }
        // The first answer holds nine entries for eight cameras: five extra ones, the site's
        // three, and the first of those once more at the end.
        for (int32_t i = 0; i < list->GetCount(); ++i) ordered->AddKWData(list->ReadKWData(i));
        if (repeat) {
            IKWDataPtr again = list->ReadKWData(0)->Clone();
            again->WriteText("Name", "Listed again");
            ordered->AddKWData(again);
        }
        // Puts the rearranged list in the place of the original one, leaving the rest of the
        // answer as the site made it.
        reply->WriteKWData("Cameras", ordered);
        return reply;
    });
    for (int i = 0; i < 5; ++i) extra.push_back(TGUID::NewGuid());
    IKWClientCameraManagerPtr cameras = Connect();
    // Reads the IDs in the manager's own order and does not sort them, since that order is what is
    // being tested.
    auto ids = [&] {
        std::vector<TGUID> out;
        for (const auto& camera : cameras->GetCameras()) out.push_back(camera->GetCameraID());
        return out;
    };
    std::vector<TGUID> expected = extra;
    for (size_t i = 0; i < 3; ++i) expected.push_back(CameraID(i));
    // Sorted with the GUID's own less-than, the order the manager's list is expected to keep.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids(), expected);
    // The repeated entry comes last and its name stands. The device list goes the other way: there
    // the first entry of a repeated ID counts.
    EXPECT_EQ(cameras->GetCameraName(CameraID(0)), "Listed again");
    for (const TGUID& id : extra) EXPECT_EQ(cameras->GetCameraName(id), "Extra " + id.ToString());

    // Held across the next refresh, to show that the camera is the same object afterwards.
    IKWCameraPtr kept = cameras->GetCamera(CameraID(1));
    repeat = false;
    // The second answer drops one extra camera and adds three, giving seven extra and ten in all.
    // One refresh thus has to delete, insert and keep entries at once.
    extra.erase(extra.begin());
    for (int i = 0; i < 3; ++i) extra.push_back(TGUID::NewGuid());
    cameras->RefreshCameraList();
    expected = extra;
    for (size_t i = 0; i < 3; ++i) expected.push_back(CameraID(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids(), expected);
    EXPECT_EQ(cameras->GetCamera(CameraID(1)), kept);
    // Looks up each ID singly as well, because a list that enumerates correctly could still fail
    // to find an entry.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(cameras->GetCamera(expected[i])) << i;
}

// Without a factory of the caller's, a PTZ camera gets the client PTZ controller.
TEST_F(TKWClientCameraManagerTest, TheDefaultFactoryMakesTheClientPTZController) {
    // SetUp has put the recording factory in place, so the default has to be restored before the
    // cameras are loaded. TearDown setting it again changes nothing.
    SetCameraPTZControllerFactory(FPreviousFactory);
    PatchCameraList([&](const IKWDataPtr& ACamera, size_t) {
        ACamera->WriteString("DeviceClass", "Onvif");
        ACamera->ReadKWData("Config")->ReadKWData("SubFeatures")->AddText(std::string_view("ptz"));
    });
    IKWClientCameraManagerPtr cameras = Connect();
    // Asking for the PTZ controller's own interface tells it from any other object a factory could
    // return.
    auto controller = cameras->GetCamera(CameraID(0))->GetPTZController().Query<IKWClientPTZControllerBase>();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->GetEnabled());
}

TEST_F(TKWClientCameraManagerTest, CameraStatusNotificationsReachTheHandlersUnchanged) {
    IKWClientCameraManagerPtr cameras = Connect();
    // The handler may run on another thread, so it and the test share seen only under this lock.
    std::mutex lock;
    std::vector<std::string> seen;
    // The first member is the owner, the key by which the handler is unsubscribed below.
    cameras->SubscribeCameraStatusChange({this, [&](const IKWDataPtr& AData) {
                                              std::lock_guard<std::mutex> guard(lock);
                                              seen.push_back(AData->ReadString("State"));
                                          }});
    IKWDataPtr status = CreateKWData();
    status->WriteString("State", "Recording");
    Site.SetCameraStatus(status);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !seen.empty();
    }));
    // The handler refers to the local lock and vector, so it must be gone before they are. The
    // test's lock is taken only afterwards, so that unsubscribing cannot wait for a handler that
    // needs it.
    cameras->UnsubscribeCameraStatusChange(this);
    std::lock_guard<std::mutex> guard(lock);
    // Comparing the whole vector also catches a notification that was delivered twice.
    EXPECT_EQ(seen, std::vector<std::string>{"Recording"});
}

// A privacy zone tree with the given number of masks.
IKWDataPtr Zone(int32_t AMasks) {
    // With AMasks 0 the zone still has its Masks tree, only an empty one.
    IKWDataPtr zone = CreateKWData();
    IKWDataPtr masks = zone->WriteKWData("Masks");
    for (int32_t i = 0; i < AMasks; ++i) masks->AddKWData()->WriteInteger("Mask", i);
    return zone;
}

// Adds what the privacy mask depends on: zones on the first camera, the user's rights to see
// through them, and a process-wide connection manager that knows the site. A test calls Camera
// first and then Register, as Camera creates the manager that Register uses.
class TKWCameraPrivacyTest : public TKWClientCameraManagerTest {
protected:
    void TearDown() override {
        // Disconnects while the connection manager still exists. That manager is global and is
        // cleared next, so that the following test does not find this test's connection.
        Fixture.Connection.Query<IKWDisconnectable>()->Disconnect();
        DefaultConnectionManager = nullptr;
        TKWClientCameraManagerTest::TearDown();
    }
    // The first camera gets the zones (ID, mask count); the user may see through the zones in AGranted.
    IKWCameraPtr Camera(const std::vector<std::pair<TGUID, int32_t>>& AZones, const std::vector<TGUID>& AGranted) {
        // AZones is copied into the handler, as the caller's braced list is a temporary that is
        // gone when the handler runs on a later refresh.
        PatchCameraList([AZones](const IKWDataPtr& ACamera, size_t AIndex) {
            if (AIndex != 0) return;
            IKWDataPtr zones = ACamera->ReadKWData("Config")->ReadKWData("PrivacyZones")->ReadKWData("Zones");
            for (const auto& [id, masks] : AZones) zones->WriteKWData(id.ToString(), Zone(masks));
        });
        std::vector<std::string> rights{"AllAccess/SiteMgr", "AllAccess/CameraMgr/Access"};
        // A right to see through a zone is a path ending in the camera's ID and the zone's ID. The
        // general camera access above does not include it, so a zone left out of AGranted is
        // denied.
        for (const auto& zone : AGranted)
            rights.push_back("AllAccess/CameraMgr/AccessPrivacyZones/" + CameraID(0).ToString() + "/" + zone.ToString());
        Site.SetOwnRoleRights(rights);
        IKWClientCameraManagerPtr cameras = Connect();
        // The new manager does not know the connection until Register adds it, which lets a test
        // ask the camera for its mask before that.
        DefaultConnectionManager = Create<TKWConnectionManager, IKWConnectionManager>();
        return cameras->GetCamera(CameraID(0));
    }
    void Register() { DefaultConnectionManager->AddNewSiteConnectionToList(Fixture.Connection, false); }
};

TEST_F(TKWCameraPrivacyTest, TheMaskEntryHoldsExactlyTheDeniedZones) {
    // Of the three zones only the first is granted. The mask must hold the other two, including
    // the one without masks, since the camera does have a zone with masks.
    const TGUID seen = TGUID::NewGuid(), hidden = TGUID::NewGuid(), empty = TGUID::NewGuid();
    IKWCameraPtr camera = Camera({{seen, 2}, {hidden, 1}, {empty, 0}}, {seen});
    TKWVideoFrameMotionInfos info;
    EXPECT_FALSE(camera->GetClientMotionInfo(Site.SiteID(), info));  // not a connection of the process yet
    Register();
    ASSERT_TRUE(camera->GetClientMotionInfo(Site.SiteID(), info));
    ASSERT_EQ(info.MotionInfoCount(), 1);
    EXPECT_EQ(info.GetMotionInfoIDs()[0], KWPrivacyMaskMotionInfoID);
    EXPECT_EQ(info.GetMotionInfoIDNameByIndex(0), "{260F0651-F471-4558-958D-349A9ACA2897}");
    EXPECT_EQ(info.GetMotionInfoDataByIndex(0)->ReadString("Class"), "AlarmDetectorPrivacyMask");
    IKWDataPtr zones = FindSubTree(FindSubTree(info.GetMotionInfoDataByIndex(0), "Data"), "Zones");
    ASSERT_TRUE(zones);
    EXPECT_EQ(zones->GetCount(), 2);
    EXPECT_GE(zones->IndexOf(hidden.ToString()), 0);
    EXPECT_GE(zones->IndexOf(empty.ToString()), 0);
    // A negative index means that the name is not in the tree.
    EXPECT_LT(zones->IndexOf(seen.ToString()), 0);
    // The denied zone comes with its masks, not just its ID: it was set up with one.
    EXPECT_EQ(FindSubTree(zones->ReadKWData(hidden.ToString()), "Masks")->GetCount(), 1);
    // Every record of one camera shares the camera's lock.
    TKWVideoFrameMotionInfos other;
    camera->GetClientMotionInfo(Site.SiteID(), other);
    EXPECT_EQ(info.GetLock(), other.GetLock());
}

TEST_F(TKWCameraPrivacyTest, NoEntryWhenEveryZoneMayBeSeenThrough) {
    const TGUID a = TGUID::NewGuid(), b = TGUID::NewGuid();
    IKWCameraPtr camera = Camera({{a, 1}, {b, 3}}, {a, b});
    Register();
    TKWVideoFrameMotionInfos info;
    // True with no entries means the rights were looked up and nothing has to be hidden. It
    // differs from the false returned for a site the process has no connection to.
    EXPECT_TRUE(camera->GetClientMotionInfo(Site.SiteID(), info));
    EXPECT_EQ(info.MotionInfoCount(), 0);
}

TEST_F(TKWCameraPrivacyTest, ZonesWithoutMasksAreNoPrivacyZones) {
    // No zone is granted, yet nothing is masked: without a single mask in any zone the camera
    // counts as having no privacy zones.
    IKWCameraPtr camera = Camera({{TGUID::NewGuid(), 0}, {TGUID::NewGuid(), 0}}, {});
    Register();
    TKWVideoFrameMotionInfos info;
    EXPECT_TRUE(camera->GetClientMotionInfo(Site.SiteID(), info));
    EXPECT_EQ(info.MotionInfoCount(), 0);
}

// The sub-device lists follow the device list: an answer that does not hold its list (a tree in
// its place of another type, or no list at all) fails the refresh with why, and what the manager
// had stays, instead of turning into an empty site.
TEST(TKWSubDeviceListRefresh, AnAnswerWithoutItsListFailsTheRefreshAndKeepsTheList) {
    // Refreshes the manager's list when asked, and counts it.
    using TList = std::function<size_t(TKWTestDeviceSite&, bool ARefresh)>;
    // Ties a server procedure and the key of its list to the manager call that reads it and the
    // exact message expected when the list is not there.
    struct TCase {
        const char* Component;
        const char* Procedure;
        const char* ListName;
        TList List;
        const char* Message;
    };
    const TCase cases[] = {
        {"CameraManager", "GetCameraList", "Cameras",
         [](TKWTestDeviceSite& F, bool ARefresh) {
             auto m = F.Manager<IKWClientCameraManager>(TKWSiteManagerKind::CameraMgr);
             if (ARefresh) m->RefreshCameraList();
             return m->GetCameras().size();
         },
         "GetCameraList: the server's answer holds no camera list."},
        {"IOSubDeviceManager", "GetIOSubDeviceList", "IOSubDevices",
         [](TKWTestDeviceSite& F, bool ARefresh) {
             auto m = F.Manager<IKWClientIOSubDeviceManager>(TKWSiteManagerKind::DeviceIOMgr);
             if (ARefresh) m->RefreshIOSubDevices();
             return m->GetIOSubDevices().size();
         },
         "GetIOSubDeviceList: the server's answer holds no IO device list."},
        {"AudioSourceManager", "GetAudioSourceList", "AudioSources",
         [](TKWTestDeviceSite& F, bool ARefresh) {
             auto m = F.Manager<IKWClientAudioSourceManager>(TKWSiteManagerKind::AudioSourceMgr);
             if (ARefresh) m->RefreshAudioSourceList();
             return m->GetAudioSources().size();
         },
         "GetAudioSourceList: the server's answer holds no audio source list."},
    };
    for (const TCase& c : cases) {
        // Both ways of lacking the list are tried, as a check for the key alone would accept a
        // text under it.
        for (bool wrongType : {true, false}) {
            SCOPED_TRACE(std::string(c.Procedure) + (wrongType ? ": a text in the list's place" : ": no list"));
            // A new site for each of the six rounds, so that the spoilt procedure of one round
            // does not reach the next.
            TKWTestDeviceSite fixture;
            fixture.Connect();
            const size_t listed = c.List(fixture, true);
            // An empty list to begin with would make keeping it and losing it look the same.
            ASSERT_GT(listed, 0u);
            const std::string listName = c.ListName;
            // Replaces the working procedure only after one good refresh, so the manager has a
            // list to keep.
            fixture.Site.RegisterProcedure(c.Component, c.Procedure, [listName, wrongType](const IKWRequestPtr&, const IKWDataPtr&) {
                IKWDataPtr answer = CreateKWData();
                if (wrongType) answer->WriteString(listName, "not a list");
                return answer;
            });
            try {
                c.List(fixture, true);
                // Records the failure without leaving the test, so the check of the kept list
                // still runs.
                ADD_FAILURE() << "the refresh passed";
            } catch (const EKWClientSiteComponent& e) {
                EXPECT_STREQ(e.what(), c.Message);
            }
            // Counts without refreshing; a refresh would run into the spoilt answer again and
            // throw.
            EXPECT_EQ(c.List(fixture, false), listed);
        }
    }
}

// A camera composed of the library's guarded holders, one per value, under the same keys: what
// the camera's values must load, save, compare and reset like.
IPtr<TKWPackedCustomKWDataObject> ReferenceCamera() {
    // Makes a named pack, which stands for a subtree: Width ends up under Config, then Resolution.
    // Names and nesting must match those of TKWCamera, because the two are compared by their saved
    // bytes.
    auto group = [](const char* AName, const std::vector<IKWSynchronizedCustomKWDataObjectPtr>& AMembers) {
        auto pack = Create<TKWPackedKWDataObject>(stCS, AName);
        pack->Add(AMembers);
        return pack;
    };
    auto camera = Create<TKWPackedCustomKWDataObject>(stCS);
    camera->Add({Create<TKWTSGUID>(stNRCS, "CameraID"), Create<TKWTSGUID>(stNRCS, "DeviceID"),
                 Create<TKWTSBoolean>(stNRCS, "Enabled"), Create<TKWTSString>(stNRCS, "DeviceClass"),
                 Create<TKWTSText>(stNRCS, "Name"), Create<TKWTSText>(stNRCS, "Description"),
                 Create<TKWTSGUID>(stNRCS, "RegisteredServerID"), Create<TKWTSGUID>(stNRCS, "ServerID"),
                 group("Config", {group("Resolution", {Create<TKWTSInteger>(stNRCS, "Width"), Create<TKWTSInteger>(stNRCS, "Height")}),
                                  Create<TKWTSKWData>(stNRCS, "SubFeatures"), Create<TKWTSKWData>(stNRCS, "PTZSettings"),
                                  Create<TKWTSKWData>(stNRCS, "PrivacyZones")})});
    return camera;
}

TEST(TKWCamera, ValuesLoadSaveCompareAndResetAsTheGuardedHoldersDo) {
    const TGUID id = TGUID::NewGuid(), server = TGUID::NewGuid();
    // Makes a new tree on each call, so one can be spoilt without touching the others. Camera and
    // server IDs stay the same, while the device and zone IDs differ from call to call.
    auto full = [&] {
        IKWDataPtr t = CreateKWData();
        t->WriteGUID("CameraID", id);
        t->WriteGUID("DeviceID", TGUID::NewGuid());
        t->WriteBoolean("Enabled", true);
        t->WriteString("DeviceClass", "TestBox");
        t->WriteText("Name", "Gate \u00e9ast");
        t->WriteText("Description", "north side");
        t->WriteGUID("RegisteredServerID", server);
        t->WriteGUID("ServerID", server);
        IKWDataPtr config = t->WriteKWData("Config");
        IKWDataPtr resolution = config->WriteKWData("Resolution");
        resolution->WriteInteger("Width", 1920);
        resolution->WriteInteger("Height", 1080);
        config->WriteKWData("SubFeatures")->AddText(std::string_view("PTZ"));
        config->WriteKWData("PTZSettings")->WriteInteger("Speed", 4);
        // A zone counts only when it has a mask, so one entry under Masks is the least that makes
        // HasPrivacyZones true.
        config->WriteKWData("PrivacyZones")->WriteKWData("Zones")->WriteKWData(TGUID::NewGuid().ToString())->WriteKWData("Masks")->AddText(
            std::string_view("m"));
        return t;
    };
    // Lacks most keys, has a text where the Resolution tree belongs, and an empty PTZSettings
    // tree, which is not the same as none.
    IKWDataPtr partial = CreateKWData();
    partial->WriteText("Name", "only a name");
    IKWDataPtr partialConfig = partial->WriteKWData("Config");
    partialConfig->WriteString("Resolution", "not a tree");
    partialConfig->WriteKWData("PTZSettings");  // present but empty
    IKWDataPtr mistyped = full();
    // Writes a number over the text, so the key is there but with the wrong type.
    mistyped->WriteInteger("Name", 7);
    IKWDataPtr mistypedTree = full();
    mistypedTree->ReadKWData("Config")->WriteString("SubFeatures", "not a tree");
    IKWDataPtr noConfig = full();
    noConfig->WriteString("Config", "not a tree");
    IKWDataPtr cases[] = {full(), CreateKWData(), partial, mistyped, mistypedTree, noConfig};
    for (const IKWDataPtr& tree : cases) {
        // The size of the saved tree is the label by which a failure message tells which case it
        // came from.
        SCOPED_TRACE(::testing::PrintToString(tree->SaveToBytes().size()));
        // Both objects are made anew for each tree, so no value from an earlier case can hide a
        // difference.
        auto camera = Create<TKWCamera>();
        auto reference = ReferenceCamera();
        // Passes full itself, not a tree, so the helper can make further complete trees. Comparing
        // saved bytes takes in the types and structure along with the values.
        ExpectSameAsReference(static_cast<TKWPackedCustomKWDataObject&>(*camera), *reference, tree, full,
                              [](TKWPackedCustomKWDataObject& A) { return A.SaveToKWData()->SaveToBytes(); });
    }
    // The getters read what the tree gave; a fresh camera's trees read as empty ones.
    auto camera = Create<TKWCamera>();
    EXPECT_FALSE(camera->IsFeatureSupported("PTZ"));
    EXPECT_FALSE(camera->HasPrivacyZones());
    camera->LoadFromKWData(full());
    EXPECT_EQ(camera->GetCameraID(), id);
    EXPECT_EQ(camera->GetDisplayName(), "Gate \u00e9ast");
    EXPECT_EQ(camera->GetDeviceClass(), "TestBox");
    EXPECT_EQ(camera->GetCurrentServerID(), server);
    EXPECT_EQ(camera->GetResolution().Width, 1920);
    EXPECT_EQ(camera->GetResolution().Height, 1080);
    // The tree holds "PTZ"; asking for "ptz" shows that the case of a feature name does not
    // matter.
    EXPECT_TRUE(camera->IsFeatureSupported("ptz"));
    EXPECT_TRUE(camera->HasPrivacyZones());
    // A saved tree is a copy: editing it leaves the camera as it was.
    camera->SaveToKWData()->ReadKWData("Config")->ReadKWData("SubFeatures")->Clear();
    EXPECT_TRUE(camera->IsFeatureSupported("PTZ"));
}

}  // namespace
