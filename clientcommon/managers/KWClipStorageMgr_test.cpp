/*
 * Tests the clip record by itself and then the clip storage manager connected to a test site. The
 * record tests cover the tree form, the preview time and shifting. The manager tests add, edit,
 * remove and filter clips, use a second client to see what the server really stored, and swap
 * server procedures for failing ones to show that the local list stays put. The last test starts
 * from a site description that already holds a clip.
 */
#include "clientcommon/managers/KWClipStorageMgr.h"

#include <gtest/gtest.h>

#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteJson.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteServer;

namespace {

const TGUID GCamera = TGUID::NewGuid();
// Clip gives its clips GCamera unless told otherwise, so this one serves as a camera that such a
// clip does not hold.
const TGUID GOtherCamera = TGUID::NewGuid();
const TGUID GAudio = TGUID::NewGuid();
const TGUID GDetector = TGUID::NewGuid();

TKWExportSubDevices::TSubDeviceData Entry(const TGUID& AID) {
    TKWExportSubDevices::TSubDeviceData entry;
    entry.SubDeviceID = AID;
    entry.DisplayName = "Entry";
    entry.Enabled = true;
    return entry;
}

TKWExportSubDevices SubDevices(const TKWExportSubDevices::TSubDeviceDataArray& ACameras, const TKWExportSubDevices::TSubDeviceDataArray& AAudios = {},
                               const TKWExportSubDevices::TSubDeviceDataArray& ADetectors = {}) {
    TKWExportSubDevices devices;
    devices.Cameras = ACameras;
    devices.Audios = AAudios;
    devices.Detectors = ADetectors;
    return devices;
}

// Each call makes a clip with a new ID, so two clips with equal times are still different to the
// server. The colour differs from the silver default, so one lost on the way through the tree
// would be noticed.
IKWClipBookmarkPtr Clip(TUTCTime AStart, TUTCTime AEnd, const TKWExportSubDevices& ADevices = SubDevices({Entry(GCamera)}),
                        const std::string& AName = "Clip") {
    return Create<TKWClipBookmark, IKWClipBookmark>(TGUID::NewGuid(), AStart, AEnd, AName, "About", 0x123456u, ADevices);
}

IKWEventPtr Event(TUTCTime ATime, const TGUID& ADetectorID, bool AWithTrack) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("DetectorID", ADetectorID);
    data->WriteUTCTime("EventTime", ATime);
    // Without a track the event has no "EventInfo" at all, which is the case where SetCameraEvent
    // leaves that part out.
    if (AWithTrack) data->WriteKWData("EventInfo")->WriteInteger("TrackID", 42);
    return CreateEvent(data);
}

TEST(TKWClipBookmark, TreeFormDefaultsAndRoundTrip) {
    IKWDataPtr bare = CreateKWData();
    // With the ID alone in the tree, the other fields have to come from the defaults.
    bare->WriteGUID("ID", GCamera);
    IKWClipBookmarkPtr loaded = Create<TKWClipBookmark, IKWClipBookmark>(bare);
    EXPECT_EQ(loaded->GetColor(), 0xC0C0C0u);
    EXPECT_EQ(loaded->GetClipStart(), 0);
    EXPECT_EQ(loaded->GetSubDevices().CameraCount(), 0);

    IKWClipBookmarkPtr clip = Clip(1000, 5000, SubDevices({Entry(GCamera)}, {Entry(GAudio)}, {Entry(GDetector)}), "Gate \xC3\xA9");
    // Set before saving, so the round trip also covers the event tree nested in the camera's
    // entry.
    clip->SetCameraEvent(GCamera, Event(2500, GDetector, true));
    EXPECT_NE(clip->GetCreateTime(), 0);
    IKWClipBookmarkPtr copy = Create<TKWClipBookmark, IKWClipBookmark>(clip->SaveToKWData());
    // Comparing the saved bytes covers the whole record at once, including the creation time and
    // any field added to the tree form later.
    EXPECT_EQ(copy->SaveToKWData()->SaveToBytes(), clip->SaveToKWData()->SaveToBytes());
    EXPECT_EQ(copy->GetDisplayName(), "Gate \xC3\xA9");
    EXPECT_EQ(copy->GetColor(), 0x123456u);
    const TKWExportSubDevices devices = copy->GetSubDevices();
    ASSERT_EQ(devices.Audios.size(), 1u);
    EXPECT_EQ(devices.Audios[0].SubDeviceID, GAudio);
    ASSERT_TRUE(devices.Cameras[0].EventData);
    EXPECT_EQ(devices.Cameras[0].EventData->ReadGUID("DetectorID"), GDetector);
    EXPECT_EQ(devices.Cameras[0].EventData->ReadKWData("EventInfo")->ReadInteger("TrackID"), 42);
    // The copy handed out is the clip's no more.
    EXPECT_FALSE(clip->GetSubDevices().Audios.empty());
}

// The expected values without a usable event are start + (end - start) / 3: 0 + 10 / 3 = 3, 10 +
// (-10) / 3 = 7, 300 + 300 / 3 = 400 and 0 + 30 / 3 = 10.
TEST(TKWClipBookmark, PreviewTimeIsTheCameraEventOrAThirdIntoTheClip) {
    struct {
        const char* Name;
        TUTCTime Start, End;
        TUTCTime EventTime;  // -1: no event set
        TGUID EventCamera;
        TUTCTime Expected;
    } cases[] = {
        {"no event, 10 / 3 truncated", 0, 10, -1, GCamera, 3},
        {"negative span truncates toward zero", 10, 0, -1, GCamera, 7},
        {"event of the camera", 0, 9000, 8000, GCamera, 8000},
        {"event time 0 counts as none", 300, 600, 0, GCamera, 400},
        {"event of a camera not in the clip is not set", 0, 30, 20, GOtherCamera, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IKWClipBookmarkPtr clip = Clip(c.Start, c.End);
        const IKWDataPtr before = clip->SaveToKWData();
        // A time of 0 does pass this test and sets an event, so that case exercises the fallback
        // in GetPreviewTime and not a camera without an event.
        if (c.EventTime >= 0) clip->SetCameraEvent(c.EventCamera, Event(c.EventTime, GDetector, false));
        EXPECT_EQ(clip->GetPreviewTime(GCamera), c.Expected);
        if (c.EventCamera == GOtherCamera) {
            // The preview time of GCamera alone would not reveal an event stored elsewhere in the
            // clip; equal bytes do.
            EXPECT_EQ(clip->SaveToKWData()->SaveToBytes(), before->SaveToBytes());
        }
    }
    IKWClipBookmarkPtr clip = Clip(100, 400);
    clip->ShiftClipTimes(-50);
    EXPECT_EQ(clip->GetClipStart(), 50);
    EXPECT_EQ(clip->GetClipEnd(), 350);
}

class TKWClipStorageTest : public ::testing::Test {
protected:
    void SetUp() override { Site.AddUser("admin", "h"); }
    IKWClientClipStorageMgrPtr Connect() {
        return Clients.Manager<IKWClientClipStorageMgr>(Site, TKWSiteManagerKind::ClipStorageMgr, "admin", "h");
    }
    static std::vector<TUTCTime> Starts(const IKWClientClipStorageMgrPtr& AMgr) {
        std::vector<TUTCTime> starts;
        // Takes the start from the clip and not the key it is filed under, in list order, so a
        // clip left in its old place after a shift would show up as out of order.
        for (int32_t i = 0; i < AMgr->GetClipCount(); ++i) starts.push_back(AMgr->GetClipByIndex(i)->GetClipStart());
        return starts;
    }
    TKWTestSite Site;
    // Declared after Site, so the clients are destroyed while the site still exists.
    kw::testing::TKWTestSiteClients Clients;
};

TEST_F(TKWClipStorageTest, EditsReachTheServerAndKeepTheListSortedByStart) {
    IKWClientClipStorageMgrPtr clips = Connect();
    ASSERT_TRUE(clips);
    EXPECT_TRUE(clips->IsAvailable());
    EXPECT_EQ(clips->GetClipCount(), 0);

    IKWClipBookmarkPtr late = Clip(3000, 4000), early = Clip(1000, 2000), middle = Clip(2000, 2500);
    // Added out of start order on purpose, so the sorted result below comes from the list and not
    // from the order of the calls.
    for (const auto& c : {late, early, middle}) EXPECT_TRUE(clips->AddClip(c));
    EXPECT_EQ(Starts(clips), (std::vector<TUTCTime>{1000, 2000, 3000}));
    // The server refuses a second clip with a known ID: nothing changes.
    EXPECT_FALSE(clips->AddClip(early));
    EXPECT_EQ(clips->GetClipCount(), 3);

    // Moving the earliest clip past the others re-sorts it.
    early->ShiftClipTimes(4000);
    // The list holds this same object, so its start already reads 1000 + 4000 = 5000; EditClip is
    // what moves it behind the clip at 3000 and tells the server.
    EXPECT_TRUE(clips->EditClip(early));
    EXPECT_EQ(Starts(clips), (std::vector<TUTCTime>{2000, 3000, 5000}));
    EXPECT_EQ(clips->GetClipByID(early->GetID()), early);

    EXPECT_TRUE(clips->RemoveClip(middle->GetID()));
    // The server no longer knows the ID and does not confirm, which makes the second removal
    // false.
    EXPECT_FALSE(clips->RemoveClip(middle->GetID()));
    EXPECT_FALSE(clips->EditClip(middle));  // unknown to the server
    EXPECT_FALSE(clips->GetClipByID(middle->GetID()));
    EXPECT_FALSE(clips->AddClip(nullptr));

    // A second client reads what the server stored.
    IKWClientClipStorageMgrPtr other = Connect();
    // This client has a list of its own, loaded on connecting, so the moved start and the removal
    // must have reached the server.
    EXPECT_EQ(Starts(other), (std::vector<TUTCTime>{3000, 5000}));
    EXPECT_EQ(other->GetClipByID(early->GetID())->GetDisplayName(), "Clip");
}

TEST_F(TKWClipStorageTest, ServerFailuresAndRefusalsLeaveTheListAlone) {
    IKWClientClipStorageMgrPtr clips = Connect();
    IKWClipBookmarkPtr kept = Clip(10, 20);
    ASSERT_TRUE(clips->AddClip(kept));

    // Failures come in two kinds, a handler that throws and an answer without "Result"; the
    // manager has to take both as a refusal.
    struct {
        const char* Procedure;
        TKWTestSiteServer::TProcedure Handler;
    } failures[] = {
        {"AddClip", [](const auto&, const auto&) -> IKWDataPtr { throw Exception("disk full"); }},
        {"EditClip", [](const auto&, const auto&) { return CreateKWData(); }},  // no "Result"
        {"RemoveClip", [](const auto&, const auto&) -> IKWDataPtr { throw Exception("busy"); }},
        {"GetClips", [](const auto&, const auto&) -> IKWDataPtr { throw Exception("busy"); }},
    };
    // Registered after kept was stored, so the clip is known to both sides before the procedures
    // start failing.
    for (auto& f : failures) Site.RegisterProcedure("ClipStorageMgr", f.Procedure, f.Handler);
    EXPECT_FALSE(clips->AddClip(Clip(5, 6)));
    // Changes the listed object as well, since it is the same one; what the refused edit must not
    // do is remove or duplicate the entry.
    kept->ShiftClipTimes(100);
    EXPECT_FALSE(clips->EditClip(kept));
    EXPECT_FALSE(clips->RemoveClip(kept->GetID()));
    clips->Refresh();
    ASSERT_EQ(clips->GetClipCount(), 1);
    // The same object and not an equal one: a refresh that had replaced the list would have built
    // new clips.
    EXPECT_EQ(clips->GetClipByIndex(0), kept);
    EXPECT_TRUE(clips->IsAvailable());

    // A disconnect empties the list; availability stays.
    clips->BeforeDisconnect();
    EXPECT_EQ(clips->GetClipCount(), 0);
    EXPECT_TRUE(clips->IsAvailable());
}

TEST_F(TKWClipStorageTest, FilterTakesStartsInAHalfOpenRangeWithAMatchingSubDevice) {
    IKWClientClipStorageMgrPtr clips = Connect();
    IKWClipBookmarkPtr camera = Clip(100, 200, SubDevices({Entry(GCamera)}));
    IKWClipBookmarkPtr audio = Clip(200, 300, SubDevices({Entry(GOtherCamera)}, {Entry(GAudio)}));
    IKWClipBookmarkPtr detector = Clip(300, 400, SubDevices({}, {}, {Entry(GDetector)}));
    // Starts inside most of the ranges below but holds none of the IDs in the list called all, so
    // it is the sub-device check that keeps it out.
    IKWClipBookmarkPtr other = Clip(150, 160, SubDevices({Entry(GOtherCamera)}));
    for (const auto& c : {detector, camera, other, audio}) ASSERT_TRUE(clips->AddClip(c));

    // One match in any of the three kinds is enough: the audio clip qualifies through GAudio
    // although its camera is not listed.
    const TGUIDDynArray all = {GCamera, GAudio, GDetector};
    struct {
        TUTCTime Start, End;
        TGUIDDynArray IDs;
        TKWClipBookmarkArray Expected;
    } cases[] = {
        {0, 1000, all, {camera, audio, detector}},
        {100, 300, all, {camera, audio}},  // the end is left out
        {101, 301, all, {audio, detector}},  // a start before the range is left out
        {0, 100, all, {}},
        {0, 1000, {GAudio}, {audio}},
        {0, 1000, {GDetector, GOtherCamera}, {other, audio, detector}},
        {0, 1000, {}, {}},
        {500, 100, all, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Start) + ".." + std::to_string(c.End));
        // Compares pointers in order, so the filter must return the listed clips themselves,
        // sorted by start: for the detector and the other camera that is 150, 200, 300.
        EXPECT_EQ(clips->FilterClips(c.Start, c.End, c.IDs), c.Expected);
    }
}

}  // namespace

namespace {

TEST(TKWClipStorageSite, DescribedClipsAreServedWithTheirCameras) {
    using kw::testing::TKWTestSiteDescription;
    TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    // The two numbers are how long ago the clip starts, in minutes, and how long it lasts, in
    // seconds, as the checks below show: 90 becomes 90000 ms and 30 becomes 30 * 60000 ms.
    description.Clips = {{{TGUID::NewGuid(), "Delivery"}, {"Lobby", "Entrance"}, 30, 90}};
    // Read before the site is built. The site works out the start from a clock reading at least as
    // late, so this gives a lower bound that does not depend on how long the setup takes.
    const TUTCTime before = GetSystemTimeAsUTCTime();
    TKWTestSite site(description, TKWTestSite::TOptions{"127.0.0.1", 0});
    kw::testing::TKWTestSiteClients clients;
    auto clips = clients.Manager<IKWClientClipStorageMgr>(site, TKWSiteManagerKind::ClipStorageMgr);
    ASSERT_EQ(clips->GetClipCount(), 1);
    IKWClipBookmarkPtr clip = clips->GetClipByIndex(0);
    EXPECT_EQ(clip->GetID(), description.Clips[0].ID);
    EXPECT_EQ(clip->GetDisplayName(), "Delivery");
    EXPECT_EQ(clip->GetClipEnd() - clip->GetClipStart(), 90000);
    EXPECT_GE(clip->GetClipStart(), before - 30 * 60000);
    const TGUID lobby = description.Devices[0].Cameras[1].ID;
    // The end of the range is left out, so it takes the + 1 to include a clip starting exactly
    // there.
    EXPECT_EQ(clips->FilterClips(0, clip->GetClipStart() + 1, {lobby}).size(), 1u);
    // Cameras keep the order in which the clip names them: Lobby comes first here although it is
    // the second camera of the device.
    EXPECT_EQ(clip->GetSubDevices().Cameras[0].SubDeviceID, lobby);
    clients.DisconnectAll();

    // A clip naming a camera the site does not have is refused.
    IKWDataPtr tree = kw::testing::JsonToKWData(R"({"SiteName": "S", "Servers": [{"Name": "A"}],
                                       "Clips": [{"Name": "C", "Cameras": ["Nowhere"]}]})");
    // The unknown name is caught while the description is read, before any site is started from
    // it.
    EXPECT_THROW(TKWTestSiteDescription::FromTree(tree, "test"), kw::testing::EKWTestSiteDescription);
}

}  // namespace
