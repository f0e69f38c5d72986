// The playback queries end to end over real TCP on 127.0.0.1: two simulated sites record the
// same cameras over different ranges and answer from their event histories. Pictures are
// decoded (FFmpeg) and read back by their burnt-in loop times; event lists and density strips
// are checked against the histories themselves.
#include "tools/test-site/KWTestSitePlaybackQueries.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "clientcommon/managers/KWClientAlarmManager.h"
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "clientcommon/playback/KWPlaybackQueries.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteJson.h"
#include "tools/test-site/KWTestSitePlayback.h"

namespace kw::testing {
namespace {

// 2026-12-19 12:00:00 UTC. Site A records its cameras for five minutes from here, site B for ten.
constexpr TUTCTime kStart = 13442155200000;
// Site B's range contains all of site A's, so a time can be inside both recordings, inside B's
// alone, or before both.
constexpr TUTCTime kEndA = kStart + 5 * 60000;
constexpr TUTCTime kEndB = kStart + 10 * 60000;
constexpr int64_t kFrameMs = 100;  // 10 frames a second

// The first two cameras exist on both sites under the same IDs, which lets the tests ask which
// site an answer comes from. The third is described on site A only.
const TGUID kJpeg = TGUID::FromLiteral("{7A0E0001-5E1F-4C4C-8888-000000000001}");
const TGUID kH264 = TGUID::FromLiteral("{7A0E0001-5E1F-4C4C-8888-000000000002}");
const TGUID kOnlyA = TGUID::FromLiteral("{7A0E0001-5E1F-4C4C-8888-000000000003}");

// One encoder with small cameras of 2 s loops; a door detector of the site's own.
TKWTestSiteDescription SiteDescription(const std::string& AName, bool AWithOnlyA) {
    // The cameras differ in what a picture needs: each MJPEG frame stands alone, while H.264 with
    // a GOP of 10 at 10 fps has a key frame a second, so two groups fill the 2 s loop.
    std::string cameras =
        R"({"Name": "Jpeg", "ID": ")" + kJpeg.ToString() +
        R"(", "Video": {"Width": 160, "Height": 96, "FrameRate": 10, "Codec": "MJPEG", "LoopSeconds": 2}},
           {"Name": "H264", "ID": ")" + kH264.ToString() +
        R"(", "Video": {"Width": 160, "Height": 96, "FrameRate": 10, "Codec": "H264", "GOP": 10, "LoopSeconds": 2}})";
    if (AWithOnlyA)
        cameras += R"(, {"Name": "OnlyA", "ID": ")" + kOnlyA.ToString() +
                   R"(", "Video": {"Width": 160, "Height": 96, "FrameRate": 10, "Codec": "MJPEG", "LoopSeconds": 2}})";
    // Both cameras sit on server 0 of two. The second server has no camera of its own in the
    // queries, yet it still receives locates and log entries, which is why several counts below
    // are doubled.
    const std::string json = R"({"SiteName": ")" + AName + R"(", "Servers": [{"Name": "Rec 1"}, {"Name": "Rec 2"}],
        "Devices": [{"Name": "Encoder", "Server": 0, "Cameras": [)" + cameras + R"(]}],
        "AlarmObjects": [{"Name": "Door", "Class": "Input"}]})";
    return TKWTestSiteDescription::FromTree(JsonToKWData(json), AName);
}

// A site with its recordings, events and query answers.
struct TSimSite {
    TKWTestSiteDescription Description;
    std::unique_ptr<TKWTestSite> Site;
    std::unique_ptr<TKWTestMediaStore> Media;
    std::unique_ptr<TKWTestSiteEventHistory> History;
    std::unique_ptr<TKWTestSitePlayback> Playback;
    std::unique_ptr<TKWTestSitePlaybackQueries> Queries;
    std::unique_ptr<TKWTestSiteAlarms> Alarms;

    // The services take references to the site, the store and the history, so those are built
    // first. AEnd bounds the recordings alone, not the event history.
    TSimSite(const std::string& AName, bool AWithOnlyA, TUTCTime AEnd) : Description(SiteDescription(AName, AWithOnlyA)) {
        Site = std::make_unique<TKWTestSite>(Description, TKWTestSite::TOptions{"127.0.0.1", 0});
        Site->AddUser("admin", "h");
        Media = std::make_unique<TKWTestMediaStore>(Description);
        TKWTestSiteEventHistory::TOptions options;
        options.Days = 1;
        options.EventsPerHour = 60;
        // Both histories end at the end of B's range, so on either site a time some hours before
        // kEndB lies within the one generated day, even though nothing was recorded then.
        options.End = kEndB;
        History = std::make_unique<TKWTestSiteEventHistory>(Description, options);
        Playback = std::make_unique<TKWTestSitePlayback>(*Site, *Media, kStart, AEnd);
        Queries = std::make_unique<TKWTestSitePlaybackQueries>(*Site, *Media, *History, kStart, AEnd);
        Alarms = std::make_unique<TKWTestSiteAlarms>(*Site);
    }
    // The services end while the site's servers still exist, then the site goes. The history and
    // the store are left to member destruction after this body, so they outlive the queries that
    // refer to them.
    ~TSimSite() {
        Alarms.reset();
        Queries.reset();
        Playback.reset();
        Site.reset();
    }
    // The calls of a playback procedure the site's servers received, in order per server.
    std::vector<IKWDataPtr> Calls(const std::string& AProcedure) {
        // The lists of the servers are joined one after the other, so the last element is the
        // newest call of the last server that has one, not necessarily the newest of the site.
        std::vector<IKWDataPtr> calls;
        for (size_t i = 0; i < Site->ServerCount(); ++i)
            for (const auto& c : Site->Server(i)->CallLog())
                if (c.ComponentID == "PlaybackManager" && c.Procedure == AProcedure) calls.push_back(c.Data);
        return calls;
    }
    TGUID Detector(const std::string& AName) const {
        for (const auto& d : History->Detectors())
            if (d.Name == AName) return d.ID;
        // An unknown name gives the empty ID, not a failure.
        return {};
    }
};

// The playback manager as far as its items and its queries need it: real site items, one per
// site, with the test thread as their window thread.
struct TOwner : IKWPlaybackServerOwner, IKWPlaybackQueriesOwner {
    IKWConnectionManagerPtr Manager;
    TUTCTime Time = kStart;
    TKWPlayingMode Mode = pmStopped;
    bool NoBandwidthLimit = false;
    std::vector<std::unique_ptr<TKWPlaybackSiteItem>> Sites;
    // A list of pairs and not a map by ID, because one camera may be subscribed on both sites. The
    // pointers refer to items owned by Sites; these stay in place when that vector grows, but
    // Devices has to be cleared first.
    std::vector<std::pair<TGUID, TKWPlaybackSiteItem*>> Devices;
    int32_t Locates = 0;

    // The first subscription on a site creates its item, later ones reuse it. A failed creation
    // ends this method at the assertion, before a device is entered.
    void Subscribe(const TGUID& ASiteID, const TGUID& AID, const std::string& ACategory) {
        TKWPlaybackSiteItem* site = nullptr;
        for (auto& s : Sites)
            if (s->SiteID() == ASiteID) site = s.get();
        if (!site) {
            bool failed = false;
            Sites.push_back(std::make_unique<TKWPlaybackSiteItem>(this, ASiteID, false, failed));
            ASSERT_FALSE(failed);
            site = Sites.back().get();
        }
        site->AddDevice(ACategory, "", AID, nullptr, false);
        Devices.emplace_back(AID, site);
    }

    // The playback server owner.
    TKWPlayingMode GetPlayingMode() override { return Mode; }
    TUTCTime GetPlaybackTime() override { return Time; }
    IKWConnectionManagerPtr GetConnectionManager() override { return Manager; }
    // An ordinary limit that differs from the -1 the original-size test expects in its request, so
    // that test can tell that the limit was lifted.
    int32_t GetBandwithLimitInKB() override { return 500; }
    bool GetLocateWithNoBandwidthLimit() override { return NoBandwidthLimit; }
    double GetSpeedMultipler() override { return 1; }
    double GetHighSpeedPlaybackKeyDistance() override { return 0; }
    // Subscribing does not locate by itself, so tests can count the locates a query causes without
    // subtracting those of their set-up.
    bool GetEnableLocateOnAddSubdevice() override { return false; }
    bool GetIgnoreLocateImages() override { return true; }
    int32_t GetKeyGroupsInCache() override { return 3; }
    IKWAudioPlayerPtr GetAudioPlayer() override { return nullptr; }
    TUTCTime GetLastLoadedTime() override { return Time; }
    bool IsExportInProgress() override { return false; }
    bool IsDestroying() override { return false; }
    // The callbacks from here on belong to continuous playback, caching and session handling,
    // which the queries under test do not depend on; they do nothing or report a settled state.
    void ClearAllCaches() override {}
    void NotifyServerConnectionChanged() override {}
    void TryStartPlaybackThread() override {}
    void UpdateLastFrameTime(TUTCTime) override {}
    void AddSubdeviceAsync(const IKWSessionPtr&, const TGUID&, const std::string&, bool, const std::string&,
                           const TGUID&, const TGUID&) override {}
    void RemoveSubdeviceAsync(const IKWSessionPtr&, const TGUID&, const TGUID&, const TGUID&) override {}
    void QueueSessionCreate(const TGUID&, const TGUID&, uint32_t) override {}
    bool IsSubdeviceSettled(const TGUID&) override { return true; }
    void DispatchHelperResults() override {}
    void ShowMessage(const std::string&) override {}
    void CheckDisconnected(bool) override {}

    // The queries owner.
    std::vector<TKWPlaybackSiteItem*> GetSiteItems() override {
        std::vector<TKWPlaybackSiteItem*> list;
        for (auto& s : Sites) list.push_back(s.get());
        return list;
    }
    // Finds the first subscription of the ID. For a camera on both sites that is the site
    // subscribed first, and GetDeviceStatus therefore reports that site's state.
    TKWPlaybackSiteItem* GetSiteItemOfDevice(const TGUID& AID) override {
        for (auto& [id, site] : Devices)
            if (id == AID) return site;
        return nullptr;
    }
    // A camera subscribed on two sites appears twice in this list.
    std::vector<TGUID> GetSubscribedDevices() override {
        std::vector<TGUID> ids;
        for (auto& d : Devices) ids.push_back(d.first);
        return ids;
    }
    bool GetDeviceStatus(const TGUID& AID) override {
        TKWPlaybackSiteItem* site = GetSiteItemOfDevice(AID);
        return site && site->GetDeviceEnabled(AID);
    }
    // A camera subscribed on both sites is switched on both.
    void SetDeviceStatus(const TGUID& AID, bool AEnabled, bool AReLocate, bool AClearCache) override {
        for (auto& [id, site] : Devices)
            if (id == AID) site->SetDeviceEnabled(AID, AEnabled, AClearCache);
        // Tests pass false for AReLocate when they only prepare a state, which leaves the Locates
        // counter and the servers' request lists untouched.
        if (AReLocate) LocateAll(true, true, Time);
    }
    TKWPlayingMode GetPlayingState() override { return Mode; }
    TUTCTime GetTime() override { return Time; }
    void SetLocateWithNoBandwidthLimit(bool AValue) override { NoBandwidthLimit = AValue; }
    void LocateAll(bool ALocateForDisabledDevices, bool AClearDisabledDevices, TUTCTime ATime) override {
        // Counted even when there is no site item, so a test can tell a skipped locate from one
        // that reached nobody.
        ++Locates;
        for (auto& s : Sites) s->Locate(ATime, ALocateForDisabledDevices, AClearDisabledDevices);
    }
    void SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) override {
        Subscribe(ASiteID, ADetectorID, "AlarmManager");
    }
    void UnSubscribeDetector(const TGUID&, const TGUID& ADetectorID) override {
        // The site item is looked up through Devices, so the device is removed from it before the
        // entry is erased. The site item itself stays for later subscriptions.
        if (TKWPlaybackSiteItem* site = GetSiteItemOfDevice(ADetectorID)) site->RemoveDevice(ADetectorID, false);
        std::erase_if(Devices, [&](const auto& d) { return d.first == ADetectorID; });
    }
};

// The loop time burnt into a decoded picture.
int64_t BurntInLoopTime(const IKWVideoFramePtr& AFrame) {
    IKWImagePtr image = AFrame->GetImageScaleDown(1, TKWPixelFormat::pfGray, false, true, true);
    // The size must be that of the cameras in SiteDescription, as it decides where the marks are
    // looked for.
    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(160, 96);
    int64_t value = 0;
    // The marks are read from left to right with the highest bit first, a grey value above 128
    // being a one. The bits 10010110000 after leading zeros give 1200. The threshold in mid-range
    // leaves room for the losses of the codecs.
    for (int32_t i = 0; i < TKWTestBurnIn::TimeBits; ++i)
        value = value << 1 | (image->GetPtrOfPixelRow(burn.Y(1))[burn.X(i)] > 128 ? 1 : 0);
    return value;
}

// Where in the 2 s loop a recorded time falls.
int64_t LoopTime(TUTCTime ATime) { return (ATime - kStart) % 2000; }

// Connects one client to two simulated sites over the loopback interface. Site A comes first and
// is the primary site: the tie between equal pictures and the target of the log entries both
// depend on this order. Tests subscribe devices through Owner and then call Queries, which works
// on the owner's site items.
class PlaybackQueries : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommunicationSystem(false);
        EnsureMessageQueue();
        A = std::make_unique<TSimSite>("Site A", true, kEndA);
        B = std::make_unique<TSimSite>("Site B", false, kEndB);
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        // Installed before the connections are made, since the tests fetch the alarm and camera
        // managers from them.
        InstallSiteManagerFactories();
        for (TSimSite* s : {A.get(), B.get()}) {
            IKWSiteConnectionPtr connection = TKWSiteConnection::Create(s->Site->Address(0), "admin", {"h", "", ""}, ctSDK);
            connection->CallComponentsAfterConnected();
            Manager->AddNewSiteConnectionToList(connection, false);
            Connections.push_back(connection);
        }
        Manager->SetPrimarySiteConnection(Connections.front());
        Owner.Manager = Manager;
    }
    void TearDown() override {
        // Taken down from the user to the used: the queries point to Owner, the device entries
        // point into the site items, and these work on connections. The simulated sites go last,
        // so that disconnecting still finds its servers.
        Queries.reset();
        Owner.Devices.clear();
        Owner.Sites.clear();
        for (auto& c : Connections)
            if (auto d = c.Query<IKWDisconnectable>()) d->Disconnect();
        Connections.clear();
        // Runs what disconnecting has left in this thread's message queue before the manager is
        // released.
        ProcessMessages();
        Owner.Manager = nullptr;
        Manager = nullptr;
        A.reset();
        B.reset();
    }

    std::unique_ptr<TSimSite> A, B;
    IKWConnectionManagerPtr Manager;
    std::vector<IKWSiteConnectionPtr> Connections;
    TOwner Owner;
    // Declared after Owner, whose address it takes, so the owner exists when this is built and
    // outlives it.
    std::unique_ptr<TKWPlaybackQueries> Queries = std::make_unique<TKWPlaybackQueries>(&Owner);
};

// --- event lists and density ---

TEST_F(PlaybackQueries, EventListsOfAllSitesMergeLatestFirstBeforeAndEarliestFirstAfter) {
    Owner.Subscribe(A->Site->SiteID(), A->Detector("Door"), "AlarmManager");
    Owner.Subscribe(B->Site->SiteID(), B->Detector("Door"), "AlarmManager");
    // Six hours before the end of the history leaves events on both sides of the time, so the same
    // moment serves both directions.
    const TUTCTime at = kEndB - 6 * 3600000;
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "before" : "after");
        auto list = Queries->GetEventList(at, 5, before);
        ASSERT_TRUE(list);
        // What the two histories hold: five of each site, merged by time.
        std::vector<TUTCTime> expected;
        for (TSimSite* s : {A.get(), B.get()})
            for (const auto& e : s->History->EventsFrom(s->Detector("Door"), at, 5, before)) expected.push_back(e.Time);
        // The expected list is sorted upwards and reversed for the "before" direction. Only times
        // are compared, so the order of two events at the same moment does not matter.
        std::sort(expected.begin(), expected.end());
        if (before) std::reverse(expected.begin(), expected.end());
        std::vector<TUTCTime> times;
        for (auto& e : *list) times.push_back(e->GetEventTime());
        EXPECT_EQ(times, expected);
        // The count of 5 holds for each site and is not applied again after merging, so two sites
        // give 10 events.
        ASSERT_EQ(list->size(), 10u);
        // The detector's events are typed as the servers type them.
        EXPECT_TRUE((*list)[0]->GetDetectorEventType() == detSignal || (*list)[0]->GetDetectorEventType() == detRestore);
    }
}

// A camera's detectors, as the client's alarm manager lists them with their class descriptors,
// are those whose recorded events playback's event lists give.
TEST_F(PlaybackQueries, TheCamerasListedMotionDetectorHasItsClassAndRecordedEvents) {
    auto alarms = Connections.front()->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>();
    ASSERT_TRUE(alarms);
    TKWAlarmDetectorArray detectors = alarms->GetDetectorsByCameraID(kJpeg);
    // Exactly one, although the site also has the "Door" detector: that one is described without a
    // camera and must not be listed for this one.
    ASSERT_EQ(detectors.size(), 1u);
    const IKWAlarmDetectorPtr motion = detectors[0];
    EXPECT_EQ(motion->GetDetectorClass(), "AlarmDetectorMotion");
    EXPECT_EQ(motion->GetDetectorClassType(), ctOnBoardCamera);
    EXPECT_EQ(motion->GetLocation(), ltOnBoard);
    EXPECT_EQ(motion->GetState(), adsOnline);
    // The site's own detector is the system's.
    bool door = false;
    for (const auto& d : alarms->GetDetectors())
        if (d->GetDisplayName() == "Door") {
            door = true;
            EXPECT_EQ(d->GetDetectorClassType(), ctSystem);
            EXPECT_EQ(d->GetLocation(), ltSystem);
            EXPECT_EQ(d->GetState(), adsOnline);
        }
    EXPECT_TRUE(door);

    Owner.Subscribe(A->Site->SiteID(), motion->GetItemID(), "AlarmManager");
    const TUTCTime at = kEndB - 3600000;
    auto list = Queries->GetEventList(at, 4, true);
    ASSERT_TRUE(list);
    std::vector<TUTCTime> expected, times;
    for (const auto& e : A->History->EventsFrom(motion->GetItemID(), at, 4, true)) expected.push_back(e.Time);
    for (auto& e : *list) times.push_back(e->GetEventTime());
    // Makes sure the history really supplies four events; otherwise two empty lists would compare
    // as equal.
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(times, expected);
}

TEST_F(PlaybackQueries, DensityAsksForWholeAndPartialPixelsAndCountsAlarmsBeyondSixteenBits) {
    const TGUID door = A->Detector("Door");
    Owner.Subscribe(A->Site->SiteID(), door, "AlarmManager");
    Owner.Subscribe(A->Site->SiteID(), kJpeg, "Camera");
    const TGUID motion = A->Detector("Jpeg motion");
    // The longest ranges run for 20 hours from here and end exactly where the history does.
    const TUTCTime from = kEndB - 20 * 3600000;
    struct TCase {
        TGUID SubDevice, Detector;
        int64_t LengthMs;
        int32_t SecondsPerPixel, Pixels;
    };
    // The pixel count is the length in whole seconds divided by the seconds per pixel, rounded up.
    // 100000 ms at 30 s gives 3.33 and so 4 pixels; 90999 ms counts as 90 s and gives 3, the same
    // as 90000 ms.
    const TCase cases[] = {
        {door, door, 100000, 30, 4},
        {door, door, 90000, 30, 3},
        {door, door, 90999, 30, 3},  // whole seconds only
        // 20 hours at a second a pixel: 72000 pixels, more than 16 bits hold.
        {door, door, 20 * 3600000, 1, 72000},
        {kJpeg, motion, 20 * 3600000, 60, 1200},  // a camera's strip is its motion detector's
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.LengthMs);
        const std::vector<uint8_t> strip = Queries->GetEventDensity(c.SubDevice, from, from + c.LengthMs, c.SecondsPerPixel);
        ASSERT_EQ(strip.size(), size_t(c.Pixels));
        auto calls = A->Calls("GetEventList");
        ASSERT_FALSE(calls.empty());
        // The newest request is compared with the current case; earlier ones are still in the log,
        // as it is never emptied between cases.
        IKWDataPtr asked = calls.back();
        EXPECT_EQ(asked->ReadInteger("MilliSecondsPerPixel"), c.SecondsPerPixel * 1000);
        IKWDataPtr device = asked->ReadKWData("SubDevices")->ReadKWData(c.SubDevice);
        ASSERT_TRUE(device);
        // The names are compared as an ordered list, so an added, missing or moved key fails here.
        EXPECT_EQ(device->GetNames(), (std::vector<std::string>{"StartTime", "PixelCount", "SubDeviceCategory"}));
        EXPECT_EQ(device->ReadString("SubDeviceCategory"), c.SubDevice == kJpeg ? "Camera" : "AlarmManager");
        // Every alarm of the range is in the strip.
        int64_t alarms = 0;
        // Counts over whole pixels, not over the length asked for: four pixels of 30 s cover
        // 120000 ms although 100000 ms were requested, and the last pixel includes alarms from the
        // rest.
        for (const auto& e : A->History->Events(c.Detector, from, from + int64_t(c.Pixels) * c.SecondsPerPixel * 1000))
            alarms += e.EventCode == 1;
        EXPECT_GT(alarms, 0);
        // The sum equals the number of alarms as long as no cell reaches its limit of 255, which
        // the history's 60 events an hour stay well below.
        EXPECT_EQ(std::accumulate(strip.begin(), strip.end(), int64_t(0)), alarms);
    }
    // Nothing is asked for what cannot be drawn.
    const size_t calls = A->Calls("GetEventList").size();
    // Zero seconds a pixel and a camera without a subscription both give an empty strip, and the
    // unchanged call count shows that no server was asked.
    EXPECT_TRUE(Queries->GetEventDensity(door, from, from + 1000, 0).empty());
    EXPECT_TRUE(Queries->GetEventDensity(kOnlyA, from, from + 1000, 1).empty());  // not subscribed
    EXPECT_EQ(A->Calls("GetEventList").size(), calls);
}

// --- pictures ---

TEST_F(PlaybackQueries, ImageByTimeDecodesToTheAskedTimeAndLeavesEveryEnabledStateAsItWas) {
    for (TSimSite* s : {A.get(), B.get()}) {
        Owner.Subscribe(s->Site->SiteID(), kJpeg, "Camera");
        Owner.Subscribe(s->Site->SiteID(), kH264, "Camera");
    }
    // Switched off on both sites without a locate. The query turns cameras off and on for its own
    // purposes, so a camera that was off beforehand shows whether the old state returns.
    Owner.SetDeviceStatus(kH264, false, false, false);
    struct TCase {
        TUTCTime Time;
        bool Found;
    };
    // Within both recordings, only within B's, before both.
    const TCase cases[] = {{kStart + 61234, true}, {kEndA + 7777, true}, {kStart - 5000, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Time - kStart);
        IKWVideoFramePtr frame = Queries->GetImageByTime(kJpeg, c.Time);
        // Checked before the branch on the result, so the states must also be restored when no
        // picture is found.
        EXPECT_TRUE(Owner.GetDeviceStatus(kJpeg));
        EXPECT_FALSE(Owner.GetDeviceStatus(kH264));
        if (!c.Found) {
            EXPECT_FALSE(frame);
            continue;
        }
        ASSERT_TRUE(frame);
        const int64_t burnt = BurntInLoopTime(frame);
        // The picture must show the last frame at or before the asked time. For 61234 ms the loop
        // time is 1234, the burnt-in value 1200, the gap of 34 is below one frame, and the image
        // time is 61200 ms after the start. The second case has loop time 1777 and expects 1700.
        EXPECT_LE(burnt, LoopTime(c.Time));
        EXPECT_LT(LoopTime(c.Time) - burnt, kFrameMs);
        EXPECT_EQ(frame->GetImageTime(), c.Time - (LoopTime(c.Time) - burnt));
    }
    // The picture request named the other camera as disabled.
    auto asked = B->Playback->Requests("LocateBackward");
    // Site B is inspected because it also records the time at which A has already ended.
    ASSERT_FALSE(asked.empty());
    IKWDataPtr last = asked.back().Data;
    ASSERT_TRUE(last->Exists("ImageByTime"));
    // One entry, since the request to a site lists that site's own devices; the asked camera must
    // be missing from it.
    EXPECT_EQ(last->ReadKWData("DisabledDevices")->ReadGUIDs(), std::vector<TGUID>{kH264});
}

TEST_F(PlaybackQueries, OriginalSizeLocatesTheListedCamerasWithoutLimitAndRestoresTheOthers) {
    Owner.Subscribe(A->Site->SiteID(), kJpeg, "Camera");
    Owner.Subscribe(A->Site->SiteID(), kH264, "Camera");
    Owner.Subscribe(A->Site->SiteID(), kOnlyA, "Camera");
    Owner.SetDeviceStatus(kOnlyA, false, false, false);
    // While playing, the call must return without locating. The same call is repeated once
    // stopped, so the only difference between the two is the mode.
    Owner.Mode = pmForward;
    Queries->GetImagesInOriginalSize({kJpeg});
    EXPECT_EQ(Owner.Locates, 0);  // not while playing
    Owner.Mode = pmStopped;
    Queries->GetImagesInOriginalSize({kJpeg});
    auto locates = A->Playback->Requests("LocateBackward");
    ASSERT_EQ(locates.size(), 2u);  // one per server
    // The limit of 500 from the owner is replaced by -1 for this locate.
    EXPECT_EQ(locates[0].Data->ReadInteger("BandwithLimitInKB"), -1);
    // Both lists are sorted before the comparison, because the order in which the disabled cameras
    // are sent is not part of what is tested.
    std::vector<TGUID> disabled = locates[0].Data->ReadKWData("DisabledDevices")->ReadGUIDs();
    std::sort(disabled.begin(), disabled.end());
    std::vector<TGUID> others{kH264, kOnlyA};
    std::sort(others.begin(), others.end());
    EXPECT_EQ(disabled, others);
    // The lifted limit must not outlast the call, or later locates would go without one too.
    EXPECT_FALSE(Owner.NoBandwidthLimit);
    EXPECT_TRUE(Owner.GetDeviceStatus(kJpeg));
    EXPECT_TRUE(Owner.GetDeviceStatus(kH264));
    EXPECT_FALSE(Owner.GetDeviceStatus(kOnlyA));  // it was off before
}

TEST_F(PlaybackQueries, SimpleImagesComeFromTheSiteWithTheLaterPictureAndDecodeToIt) {
    const TGUID unknown = TGUID::FromLiteral("{7A0E0001-5E1F-4C4C-8888-0000000000FF}");
    struct TCase {
        TUTCTime Time;
        TGUID Camera;
        TSimSite* Winner;  // nil: no site knows the camera
        TUTCTime ImageTime;
    };
    // The expected times are the asked ones rounded down to the frame. In the first case site A
    // answers as well, with the last frame of its range, and B must win because its frame at 61200
    // ms past that range is later.
    const TCase cases[] = {
        // After A's range only B still records: B's picture is later.
        {kEndA + 61234, kJpeg, B.get(), kEndA + 61200},
        // The same time on both sites: the earlier site keeps it.
        {kStart + 1234, kH264, A.get(), kStart + 1200},
        {kStart + 1234, kOnlyA, A.get(), kStart + 1200},
        {kStart + 1234, unknown, nullptr, kMinUTCTime},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Time - kStart);
        IKWDataPtr request = TKWPlaybackQueries::CreateSimpleImageRequest(c.Time, {c.Camera}, true, false, false, nullptr);
        TKWGetSimpleImageResults results = Queries->GetSimpleImageTimeAndServer(request);
        // A camera that no site knows still gets its result, with empty IDs and the minimum time,
        // so results can be matched to the request by position.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].CameraID, c.Camera);
        EXPECT_EQ(results[0].ImageTime, c.ImageTime);
        EXPECT_FALSE(results[0].VideoFrame);  // only time and server were asked
        if (!c.Winner) {
            EXPECT_TRUE(results[0].SiteID.IsEmpty());
            EXPECT_TRUE(results[0].ServerID.IsEmpty());
            continue;
        }
        EXPECT_EQ(results[0].SiteID, c.Winner->Site->SiteID());
        // The winner's first server, as the encoder is described on server 0.
        EXPECT_EQ(results[0].ServerID, c.Winner->Site->ServerID(0));
        // The second stage: the results name site, server and time, and this call fetches the
        // pictures for them.
        Queries->GetSimpleImage(results);
        ASSERT_TRUE(results[0].VideoFrame);
        // Equality and not a range, since the first stage has already returned the exact frame
        // time. The H.264 case at 1200 needs the frames of 1000, 1100 and 1200.
        EXPECT_EQ(BurntInLoopTime(results[0].VideoFrame), LoopTime(c.ImageTime));  // an H.264 frame decodes on its group
        auto calls = c.Winner->Calls("GetSimapleImage");
        ASSERT_FALSE(calls.empty());
        IKWDataPtr asked = calls.back();
        // The request carries the camera and the time alone, although the result it is built from
        // also names the site and the server.
        EXPECT_EQ(asked->ReadKWData(0)->GetNames(), (std::vector<std::string>{"CameraID", "Time"}));
    }
    // With the pictures in the first answer, one camera after another in the request's order.
    const TKWImageTargetSize size{80, 48};
    IKWDataPtr request =
        TKWPlaybackQueries::CreateSimpleImageRequest(kStart + 1234, {kOnlyA, kH264}, false, true, true, &size);
    // The size is sent but the simulated servers do not apply it, so the pictures keep 160 x 96
    // and BurntInLoopTime can still find its marks.
    EXPECT_EQ(request->ReadKWData("Cameras")->ReadKWData(0)->GetNames(),
              (std::vector<std::string>{"CameraID", "KeyOnly", "TargetWidth", "TargetHeight", "KeepAspect", "SendMetaData"}));
    TKWGetSimpleImageResults results = Queries->GetSimpleImageTimeAndServer(request);
    ASSERT_EQ(results.size(), 2u);
    // The request names the camera with the higher ID first, so results sorted by ID would fail
    // here.
    EXPECT_EQ(results[0].CameraID, kOnlyA);
    EXPECT_EQ(results[1].CameraID, kH264);
    // Key frames only: every JPEG frame is one, H.264 has one a second.
    const int64_t keyTimes[] = {1200, 1000};
    // Both cameras were asked at 1234 ms. The JPEG camera answers with 1200, the H.264 camera goes
    // back to the start of its group at 1000.
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(results[i].VideoFrame);
        EXPECT_EQ(results[i].ImageTime, kStart + keyTimes[i]);
        EXPECT_EQ(BurntInLoopTime(results[i].VideoFrame), keyTimes[i]);
    }
}

TEST_F(PlaybackQueries, SimpleImageCacheIsClearedOnlyAfterUseAndOncePerUse) {
    // Reads the counters of both sites together. A counter adds up the calls to all servers of its
    // site, so a value of 1 means that one of the two servers was asked, not both.
    auto clears = [&] { return std::make_pair(A->Queries->CacheClears(), B->Queries->CacheClears()); };
    // Neither form may send anything as long as no simple image was requested.
    Queries->ClearSimpleGetImageCache();
    Queries->ClearSimpleGetImageCacheAsync();
    EXPECT_EQ(clears(), std::make_pair(0, 0));
    TKWGetSimpleImageResults none;
    Queries->GetSimpleImage(none);  // a use, even though nothing was asked
    Queries->ClearSimpleGetImageCache();
    EXPECT_EQ(clears(), std::make_pair(1, 1));
    // The first clear has used up the mark of use, so this one must leave the counters at 1.
    Queries->ClearSimpleGetImageCache();
    EXPECT_EQ(clears(), std::make_pair(1, 1));
    Queries->GetSimpleImageTimeAndServer(TKWPlaybackQueries::CreateSimpleImageRequest(kStart, {kJpeg}, true, false, false, nullptr));
    Queries->ClearSimpleGetImageCacheAsync();
    // The asynchronous clear gives no signal here, so the counters are polled, 2500 times at 10
    // ms, about 25 seconds at most. The check afterwards reports a clear that never came.
    for (int i = 0; i < 2500 && clears() != std::make_pair(2, 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(clears(), std::make_pair(2, 2));
    // The clear also resets the mark of use, which is what keeps the next clear from being sent.
    EXPECT_FALSE(Queries->SimpleGetImageApiUsed());
}

// --- event-log entries ---

TEST_F(PlaybackQueries, LogEntriesReachEveryServerOfThePrimarySite) {
    // Two different times, so that a swapped start and end would be noticed in the export entry.
    const TUTCTime t1 = kStart + 1000, t2 = kStart + 2000;
    Queries->LogFrameExported("Jpeg", t1);
    Queries->LogVideoExportStarted({"Jpeg", "H264"}, t1);
    Queries->LogVideoExportCancelled({"Jpeg"}, t1);
    Queries->LogVideoExported({"Jpeg", "H264"}, t1, t2);
    struct TCase {
        const char* EventName;
        std::vector<std::string> Keys;
        std::vector<std::string> Cameras;
    };
    const TCase cases[] = {
        {"PlaybackFrameExported", {"EventName", "CameraName", "FrameTime"}, {"Jpeg"}},
        {"PlaybackVideoExportStarted", {"EventName", "CameraNames", "StartTime"}, {"Jpeg", "H264"}},
        {"PlaybackVideoExportCancelled", {"EventName", "CameraNames", "StartTime"}, {"Jpeg"}},
        {"PlaybackVideoExported", {"EventName", "CameraNames", "StartTime", "EndTime"}, {"Jpeg", "H264"}},
    };
    auto entries = A->Queries->LogEntries();
    // Four log calls, each sent to both servers of the site, make eight entries.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_TRUE(B->Queries->LogEntries().empty());
    for (size_t i = 0; i < entries.size(); ++i) {
        // The entries are in call order with server 0 before server 1 for each call: entry 5
        // belongs to case 2 and server 1.
        const TCase& c = cases[i / 2];
        SCOPED_TRACE(c.EventName);
        IKWDataPtr e = entries[i].Data;
        EXPECT_EQ(entries[i].Server, i % 2);
        EXPECT_EQ(e->GetNames(), c.Keys);
        // The event name is a plain string, while the camera names are read as text below; the two
        // types are kept apart on purpose of this check.
        EXPECT_EQ(e->GetDataTypeByName("EventName"), dtString);
        EXPECT_EQ(e->ReadString("EventName"), c.EventName);
        // The single-frame entry has one "CameraName", the others a list under "CameraNames". Both
        // are brought into one form to share the comparison.
        const std::vector<std::string> cameras = e->Exists("CameraName")
                                                     ? std::vector<std::string>{e->ReadText("CameraName")}
                                                     : e->ReadKWData("CameraNames")->ReadTexts();
        EXPECT_EQ(cameras, c.Cameras);
        EXPECT_EQ(e->ReadUTCTime(e->Exists("FrameTime") ? "FrameTime" : "StartTime"), t1);
        // Entries without an end time fall back to the default t2 and pass; the last case has the
        // key and must hold t2 itself. Whether the key is present was already settled by the name
        // comparison.
        EXPECT_EQ(e->ReadUTCTime("EndTime", t2), t2);
    }
}

// --- clip preview search ---

IKWDataPtr EventRecord(const TGUID& ADetector, const char* AClass, TUTCTime ATime, TKWAlarmDetectorEventType AType,
                       TKWAlarmEventCategory ACategory = ecNormal) {
    IKWDataPtr e = CreateKWData();
    // A fresh ID for each record, so that events at the same time from the same detector remain
    // distinct.
    e->WriteGUID("EventID", TGUID::NewGuid());
    e->WriteGUID("DetectorID", ADetector);
    e->WriteString("DetectorClassName", AClass);
    // A restore has code 2 and any other type 1, in step with the event type written below.
    e->WriteInteger("EventCode", AType == detRestore ? 2 : 1);
    e->WriteEnum("EventCategory", ACategory);
    e->WriteEnum("DetectorEventType", AType);
    e->WriteUTCTime("EventTime", ATime);
    return e;
}

TEST_F(PlaybackQueries, ClipPreviewSkipsRestoresPrefersOtherAlarmsOverMotionAndPassesTechnicalBatches) {
    const TGUID door = A->Detector("Door"), motion = A->Detector("Jpeg motion");
    Owner.Subscribe(A->Site->SiteID(), door, "AlarmManager");
    Owner.Subscribe(A->Site->SiteID(), motion, "AlarmManager");
    const char* doorClass = "Input";
    const char* motionClass = "AlarmDetectorMotion";
    // More technical events than one batch holds, all at the same time and after each other.
    std::vector<IKWDataPtr> technical;
    // The first 25 events share the time 1000 ms, the other 20 follow at 1025 to 1044. The server
    // answers a time inclusively, so asking again from the shared time returns the same events,
    // and the search has to get past them without looping or giving up.
    for (int i = 0; i < 45; ++i)
        technical.push_back(EventRecord(door, doorClass, kStart + 1000 + (i < 25 ? 0 : i), detSignal, ecTechnical));
    struct TCase {
        const char* Name;
        std::vector<IKWDataPtr> Events;
        TUTCTime Expected;  // 0: none
    };
    // A motion alarm counts only if no other alarm is found: in the first case the door at 3000
    // beats the earlier motion at 2000, in the second the motion is taken. Restores and technical
    // events never count as a result.
    const TCase cases[] = {
        {"restore, motion, door",
         {EventRecord(motion, motionClass, kStart + 1000, detRestore), EventRecord(motion, motionClass, kStart + 2000, detSignal),
          EventRecord(door, doorClass, kStart + 3000, detSignal)},
         kStart + 3000},
        {"motion only, after its restore",
         {EventRecord(motion, motionClass, kStart + 1000, detRestore), EventRecord(motion, motionClass, kStart + 2000, detSignal)},
         kStart + 2000},
        {"only restores at the start", {EventRecord(door, doorClass, kStart, detRestore)}, 0},
        {"technical only", technical, 0},
        {"technical, then an alarm",
         [&] {
             // Works on a copy, as the previous case uses the list of technical events unchanged.
             auto list = technical;
             list.push_back(EventRecord(door, doorClass, kStart + 9000, detSignal));
             return list;
         }(),
         kStart + 9000},
        {"past the clip", {EventRecord(door, doorClass, kEndA + 1000, detSignal)}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Replaces the whole list, so no event of an earlier case is left over.
        A->Queries->SetEvents(c.Events);
        IKWEventPtr found = Queries->FindClipPreviewEvent(kStart, kEndA);
        if (!c.Expected) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->GetEventTime(), c.Expected);
    }
}

// Records the progress calls in their order. The tests expect state 0 first and 1 last, with 2
// between them when the run was cancelled.
struct TProgress : IKWClipPreviewProgress {
    std::vector<int32_t> States;
    std::vector<std::pair<TGUID, float>> Steps;
    void ExportStateChanged(int32_t AState) override { States.push_back(AState); }
    void ExportProgressChanged(const TGUID& AID, TUTCTime, float APercent) override { Steps.emplace_back(AID, APercent); }
};

TEST_F(PlaybackQueries, ClipPreviewReportsItsStatesAndAnswersForClipsWithoutCameras) {
    // The devices have newly made IDs that the site does not know; the category decides whether
    // one counts as a camera.
    TKWExportSubDevices audioOnly;
    audioOnly.Add(A->Site->SiteID(), TGUID::NewGuid(), "AudioSource", "Mic");
    TKWExportSubDevices unknownCamera;
    unknownCamera.Add(A->Site->SiteID(), TGUID::NewGuid(), "Camera", "Gone");
    struct TCase {
        const char* Name;
        IKWClipBookmarkPtr Clip;
        bool Result;
        size_t Steps;
    };
    auto clip = [&](const TKWExportSubDevices& ADevices) -> IKWClipBookmarkPtr {
        return Create<TKWClipBookmark, IKWClipBookmark>(A->Site->SiteID(), kStart, kEndA, "Clip", "", 0, ADevices);
    };
    // The final step is reported in all cases, so one step means that no camera was visited and
    // two that one was. The result is false for a missing or empty clip, but true when there are
    // devices without a preview to find.
    const TCase cases[] = {
        {"no clip", nullptr, false, 1},
        {"nothing in it", clip(TKWExportSubDevices{}), false, 1},
        {"audio only", clip(audioOnly), true, 1},
        {"a camera the site does not know", clip(unknownCamera), true, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TProgress progress;
        EXPECT_EQ(Queries->UpdateClipPreviewTimes(c.Clip, &progress), c.Result);
        EXPECT_EQ(progress.States, (std::vector<int32_t>{0, 1}));
        ASSERT_EQ(progress.Steps.size(), c.Steps);
        // The closing step belongs to no camera, hence the empty ID together with 100 percent.
        EXPECT_TRUE(progress.Steps.back().first.IsEmpty());
        EXPECT_EQ(progress.Steps.back().second, 100.0f);
    }
}

TEST_F(PlaybackQueries, ClipPreviewStoresEachCamerasFirstAlarmThroughItsOwnDetectors) {
    // Site A's door and motion detectors watch the JPEG camera.
    TKWTestSiteAlarms alarms(*A->Site);
    const TGUID door = A->Detector("Door"), motion = A->Detector("Jpeg motion");
    IKWDataPtr detectors = CreateKWData();
    // The reply is keyed by detector ID and assigns both detectors to the JPEG camera. In the site
    // description the door has no camera, so without this reply its alarms would not be searched
    // for this one.
    for (const auto& [id, cls] : {std::pair{door, "Input"}, std::pair{motion, "AlarmDetectorMotion"}}) {
        IKWDataPtr item = detectors->WriteKWData(GUIDToAnsiString(id));
        item->WriteGUID("DetectorID", id);
        item->WriteText("DisplayName", "detector");
        item->WriteBoolean("Enabled", true);
        item->WriteString("DetectorClass", cls);
        item->WriteGUID("CameraID", kJpeg);
    }
    alarms.SetReply("GetDetectors", detectors);
    // The client has its lists from connecting, so it must be told to fetch them again after the
    // reply is replaced.
    Connections[0]->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>()->RefreshDetectorList(false);
    Connections[0]->Manager(TKWSiteManagerKind::CameraMgr).Query<IKWClientCameraManager>()->RefreshCameraList();
    // The motion alarm at 2000 comes before the door alarm at 3000, so taking simply the first
    // alarm would give the wrong preview time.
    A->Queries->SetEvents({EventRecord(motion, "AlarmDetectorMotion", kStart + 1000, detRestore),
                           EventRecord(motion, "AlarmDetectorMotion", kStart + 2000, detSignal),
                           EventRecord(door, "Input", kStart + 3000, detSignal)});
    TKWExportSubDevices devices;
    devices.Add(A->Site->SiteID(), kJpeg, "Camera", "Jpeg");
    devices.Add(A->Site->SiteID(), kH264, "Camera", "H264");  // no detector of its own
    IKWClipBookmarkPtr clip = Create<TKWClipBookmark, IKWClipBookmark>(A->Site->SiteID(), kStart, kEndA, "Clip", "", 0, devices);

    TProgress progress;
    EXPECT_TRUE(Queries->UpdateClipPreviewTimes(clip, &progress));
    EXPECT_EQ(clip->GetPreviewTime(kJpeg), kStart + 3000);
    // The clip is 300000 ms long, so the fallback lies 100000 ms after its start.
    EXPECT_EQ(clip->GetPreviewTime(kH264), kStart + (kEndA - kStart) / 3);  // none found: a third in
    EXPECT_TRUE(Owner.Devices.empty());  // the detectors were subscribed for the search only
    EXPECT_EQ(progress.States, (std::vector<int32_t>{0, 1}));
    // The percentage is reported before a camera is worked on: with two cameras 0 for the first,
    // 50 for the second, and 100 at the end.
    const std::vector<std::pair<TGUID, float>> steps{{kJpeg, 0.0f}, {kH264, 50.0f}, {TGUID{}, 100.0f}};
    EXPECT_EQ(progress.Steps, steps);

    // Cancelled from the progress report: the loop ends and the clip keeps what it had.
    struct TCancelling : TProgress {
        TKWPlaybackQueries* Queries = nullptr;
        void ExportProgressChanged(const TGUID& AID, TUTCTime ATime, float APercent) override {
            TProgress::ExportProgressChanged(AID, ATime, APercent);
            // Cancels from a second thread and waits for it inside the callback. The cancel call
            // must therefore return without waiting for the running update, as the update itself
            // is waiting here.
            std::thread([this] { Queries->CancelUpdateClipPreviewTimes(); }).join();
        }
    } cancelling;
    cancelling.Queries = Queries.get();
    EXPECT_FALSE(Queries->UpdateClipPreviewTimes(clip, &cancelling));
    // Cancelling adds state 2, and the closing state 1 is still reported.
    EXPECT_EQ(cancelling.States, (std::vector<int32_t>{0, 2, 1}));
    // The temporary detector subscriptions must be undone on this way out as well.
    EXPECT_TRUE(Owner.Devices.empty());
}

// --- through the playback manager ---

TEST_F(PlaybackQueries, TheManagersPictureAtATimeIsTheRecordedFrameOfThatTimeAndKeepsItsSubscriptionsStates) {
    // Uses the real manager in place of the test's owner, so this test covers the path from the
    // public calls down to the queries and back to the subscriptions.
    auto manager = Create<TKWClientPlaybackManagerBase>(Manager, 100, 3, false);
    const TKWPlaybackStreamReadEvent ignore = [](const TGUID&, const TGUID&, const TKWPlaybackEvent&) {};
    manager->SubscribeCameraVideoStream(A->Site->SiteID(), kJpeg, 1.0, ignore, false);
    manager->SubscribeCameraVideoStream(A->Site->SiteID(), kH264, 1.0, ignore, false);
    manager->SubscribeCameraVideoStream(A->Site->SiteID(), kOnlyA, 1.0, ignore, false);
    ASSERT_TRUE(manager->IsSubdeviceSubscribled(kJpeg));
    manager->SetDeviceStatus(kOnlyA, false, false, false);
    // Subscribing and switching may have caused locates already, so only requests from this
    // position on are examined.
    const size_t locatesBefore = A->Playback->Requests("LocateBackward").size();
    // The second time is the last millisecond of site A's range: its loop time is 1999, the frame
    // shows 1900, and the gap of 99 is just below one frame.
    for (const TUTCTime asked : {kStart + 61234, kStart + 299999}) {
        SCOPED_TRACE(asked - kStart);
        IKWVideoFramePtr frame = manager->GetImageByTime(kJpeg, asked);
        ASSERT_TRUE(frame);
        const int64_t burnt = BurntInLoopTime(frame);
        EXPECT_LE(burnt, LoopTime(asked));
        EXPECT_LT(LoopTime(asked) - burnt, kFrameMs);
        EXPECT_TRUE(manager->GetDeviceStatus(kJpeg));
        EXPECT_TRUE(manager->GetDeviceStatus(kH264));
        EXPECT_FALSE(manager->GetDeviceStatus(kOnlyA));
    }
    // The picture was asked for with the other cameras off, and each call located once before
    // and once after (on each of the two servers).
    auto locates = A->Playback->Requests("LocateBackward");
    bool asked = false;
    // Picks the locates that asked for frame data. Their disabled list must name the two other
    // cameras, whether these were on or off before.
    for (size_t i = locatesBefore; i < locates.size(); ++i)
        if (locates[i].Data->Exists("ImageByTime") && locates[i].Data->ReadKWData("ImageByTime")->ReadBoolean("WriteFrameData")) {
            asked = true;
            std::vector<TGUID> off = locates[i].Data->ReadKWData("DisabledDevices")->ReadGUIDs();
            std::sort(off.begin(), off.end());
            std::vector<TGUID> others{kH264, kOnlyA};
            std::sort(others.begin(), others.end());
            EXPECT_EQ(off, others);
        }
    EXPECT_TRUE(asked);
    size_t plain = 0;
    for (size_t i = locatesBefore; i < locates.size(); ++i) plain += !locates[i].Data->Exists("ImageByTime");
    // Two pictures, a locate before and after each, on two servers: eight requests without
    // "ImageByTime".
    EXPECT_EQ(plain, 2u * 2 * 2);
    EXPECT_FALSE(manager->GetImageByTime(kJpeg, kStart - 1000));  // before the recordings
    EXPECT_FALSE(manager->GetImageByTime(TGUID::NewGuid(), kStart + 1000));  // not subscribed
    // The other queries go through the same way.
    manager->LogFrameExported("Jpeg", kStart);
    // One log call gives two entries, one for each server of the primary site.
    EXPECT_EQ(A->Queries->LogEntries().size(), 2u);
    manager->ClearSimpleGetImageCache();
    // No simple image was asked through this manager, so the clear must send nothing.
    EXPECT_EQ(A->Queries->CacheClears(), 0);
    // The manager is released while the connections are still there, and what it posted is
    // processed before the fixture takes them down.
    manager = nullptr;
    ProcessMessages();
}

}  // namespace
}  // namespace kw::testing
