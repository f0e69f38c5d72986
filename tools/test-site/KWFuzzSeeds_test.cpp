// Writes the seeds of the fuzz programs over the readers of server input: the answers, datagrams
// and records a simulated site sends a client, taken over real TCP on 127.0.0.1 (or, where the
// site builds them without a client's request, from its own builders). With KW_FUZZ_SEEDS_ROOT
// set to a source tree the seeds go into its fuzz-corpus folders; otherwise into a scratch folder,
// so that the writer keeps working. Every seed must be a tree the tree reader takes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "clientcommon/managers/KWPTZCommon.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "tools/test-site/KWTestSiteEventHistory.h"
#include "tools/test-site/KWTestSiteFiles.h"
#include "tools/test-site/KWTestSiteJson.h"
#include "tools/test-site/KWTestSitePTZ.h"
#include "tools/test-site/KWTestSitePlayback.h"

namespace kw::testing {
namespace {

// 2026-12-19 12:00:00 UTC; the cameras are recorded for a minute from here.
constexpr TUTCTime kStart = 13442155200000;
// Times count milliseconds, so 60000 is that minute. The offsets from kStart used further down,
// from 250 to 40000, fall inside it.
constexpr TUTCTime kEnd = kStart + 60000;

// Small pictures keep the seeds small; every list a client reads has an entry. The live engine's
// fuzz program subscribes to the site and first camera named here.
const char* const kSeedSite = R"({
  "SiteName": "Seed site", "SiteID": "{5EED0000-0000-4000-8000-000000000001}",
  "Servers": [{"Name": "Server 1"}],
  "Roles": [{"Name": "Operators", "Rights": ["AllAccess"]}],
  "Users": [{"LoginName": "demo", "Password": "demo-password"}],
  "Devices": [
    {"Name": "Encoder", "Model": "Simulated encoder",
     "Cameras": [
       {"Name": "Entrance", "ID": "{5EED0000-0000-4000-8000-000000000011}", "PTZ": true, "Video": {"Width": 160, "Height": 120, "FrameRate": 4, "Codec": "KWMJPEG", "GOP": 4, "LoopSeconds": 2}},
       {"Name": "Yard", "Video": {"Width": 160, "Height": 120, "FrameRate": 4, "Codec": "H264", "GOP": 4, "LoopSeconds": 2}}
     ]},
    {"Name": "Door controller", "Model": "Simulated IO",
     "Inputs": [{"Name": "Door contact"}], "Outputs": [{"Name": "Door lock"}],
     "AudioSources": [{"Name": "Microphone"}]}
  ],
  "AlarmObjects": [{"Name": "Door forced", "Class": "Input"}],
  "Views": [{"Name": "All cameras", "Cameras": ["Entrance", "Yard"]}],
  "MonitorModules": [{"Name": "Control room", "Monitors": 2}],
  "PlateLists": [{"Name": "Staff", "Plates": ["AB123CD", "XY987ZT"]}],
  "Clips": [{"Name": "Break-in", "Cameras": ["Entrance"], "MinutesAgo": 30, "Seconds": 20}],
  "ILVPresets": [{"Name": "Entrance watch", "AlwaysVisible": ["Entrance"]}]
})";

// Turns trees and raw bytes into seed files under one root. Write checks a tree and adds its
// selector, then hands over to WriteBytes, which drops duplicates, picks the folder and counts.
// The object has to live as long as its files are wanted when the root is a scratch folder, since
// the destructor removes that.
class TSeedWriter {
public:
    TSeedWriter() {
        const char* root = std::getenv("KW_FUZZ_SEEDS_ROOT");
        // An empty variable counts as unset. The process id in the scratch name keeps two runs at
        // the same time from writing into, or removing, the same folder.
        FRoot = root && *root ? std::filesystem::path(root)
                              : std::filesystem::temp_directory_path() / ("kw-fuzz-seeds-" + std::to_string(getpid()));
        FScratch = !(root && *root);
    }
    ~TSeedWriter() {
        // The flag guards a source tree: with KW_FUZZ_SEEDS_ROOT set, FRoot is the tree itself and
        // must not be removed.
        if (FScratch) std::filesystem::remove_all(FRoot);
    }
    // <folder>/fuzz-corpus/<program>/<name>: the tree's bytes, after the selector byte when one is given.
    void Write(const std::string& AProgram, const std::string& AName, const IKWDataPtr& ATree, int ASelector = -1) {
        // A failed ASSERT returns from this method alone. The test is marked as failed but goes on
        // to the next seed, so one missing answer does not hide the others.
        ASSERT_TRUE(ATree) << AProgram << "/" << AName;
        std::vector<uint8_t> bytes = ATree->SaveToBytes();
        // Reads the bytes back before the selector goes in, because the selector is no part of the
        // tree and would stand in front of its first byte.
        ASSERT_NO_THROW(CreateKWDataFromBytes(bytes)) << AName;
        // Zero is a valid selector, so "none" is -1. With selector 7 the file starts with a byte 7
        // and the tree follows from the second byte on.
        if (ASelector >= 0) bytes.insert(bytes.begin(), static_cast<uint8_t>(ASelector));
        WriteBytes(AProgram, AName, bytes);
    }
    // A seed equal to one already written for the program is left out.
    void WriteBytes(const std::string& AProgram, const std::string& AName, const std::vector<uint8_t>& ABytes) {
        // The key is the program and the bytes, selector included, but not the name. The first
        // name given to some content is the one that stays, and the same tree behind two selectors
        // makes two seeds. The set knows this run alone: a file from an earlier run is overwritten
        // if it has the same name.
        if (!FSeen.insert({AProgram, ABytes}).second) return;
        const std::filesystem::path dir = FRoot / Folder(AProgram) / "fuzz-corpus" / AProgram;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / AName, std::ios::binary).write(reinterpret_cast<const char*>(ABytes.data()),
                                                           static_cast<std::streamsize>(ABytes.size()));
        ++Written;
    }
    // Counts files written, not calls: a duplicate leaves it as it was.
    int Written = 0;

private:
    static std::string Folder(const std::string& AProgram) {
        // Maps a fuzz program to the source folder that holds its corpus. A program not named here
        // lands in tools/test-site, as KWTestSiteDescription does, so one that lives elsewhere
        // needs a line of its own.
        if (AProgram == "KWClientManagers") return "clientcommon/managers";
        if (AProgram == "KWPlaybackServerItem") return "clientcommon/playback";
        if (AProgram == "KWVideoMonitoring") return "clientcommon/live";
        if (AProgram == "KWPrivacyMasks") return "clientcommon/media";
        if (AProgram == "SDKEvents") return "sdk/nonvisual";
        return "tools/test-site";
    }
    std::filesystem::path FRoot;
    bool FScratch = true;
    std::set<std::pair<std::string, std::vector<uint8_t>>> FSeen;
};

// The datagrams a session receives, kept in arrival order.
struct TDatagrams {
    // Guards Items, which the session's callback appends to while the test waits on it or walks
    // through it.
    std::mutex Lock;
    std::vector<IKWDataPtr> Items;
    void Add(const IKWDatagramPtr& ADatagram) {
        std::lock_guard<std::mutex> guard(Lock);
        // Keeps a clone, so that what is stored does not depend on the datagram after the callback
        // returns. A datagram without data is skipped and does not count towards WaitFor.
        if (ADatagram->GetData()) Items.push_back(ADatagram->GetData()->Clone());
    }
    // Returns as soon as ACount or more items are there, and false when the time runs out.
    bool WaitFor(size_t ACount) {
        for (int i = 0; i < 2000; ++i) {  // 20 s, for a loaded machine
            {
                // Held for one look and released before the sleep; held across it, the lock would
                // keep Add from bringing the items being waited for.
                std::lock_guard<std::mutex> guard(Lock);
                if (Items.size() >= ACount) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Walks one simulated site from its list answers through notifications, PTZ and playback to live
// records and event information. The order counts: the lists are fetched before the notification
// part renames a camera, so their seeds carry the names of kSeedSite, and the camera list fetched
// first is used again for PTZ settings and privacy zones.
TEST(KWFuzzSeeds, WritesTheSiteAnswersAsSeeds) {
    const IKWDataPtr descriptionTree = JsonToKWData(kSeedSite);
    const TKWTestSiteDescription description = TKWTestSiteDescription::FromTree(descriptionTree, "seed site");
    TKWTestRecordedSite recorded(description, kStart, kEnd);
    TKWTestSite& site = *recorded.Site;
    TKWTestSitePTZ ptz(site);
    TKWTestSiteFiles files(site);
    TSeedWriter seeds;
    IKWSiteConnectionPtr connection = recorded.Connection;
    // A call without data sends an empty tree in place of a null one.
    auto call = [&](const std::string& AComponent, const std::string& AProc, const IKWDataPtr& AData = nullptr) {
        return connection->CallCompressedRegisteredProc(AComponent, AProc, AData ? AData : CreateKWData(), 30);
    };

    // The managers' list answers, behind the selector of their reader.
    const IKWDataPtr cameraList = call("CameraManager", "GetCameraList");
    // The number at the end becomes the seed's first byte. Answers for one reader share it: 0 for
    // devices, cameras, inputs and outputs and audio sources, 1 for views and their features, 5
    // for both plate answers. The numbers go on to 9 further down; giving a seed another number
    // would send its tree to a different reader.
    seeds.Write("KWClientManagers", "devices", call("DeviceManager", "GetDeviceList"), 0);
    seeds.Write("KWClientManagers", "cameras", cameraList, 0);
    seeds.Write("KWClientManagers", "ios", call("IOSubDeviceManager", "GetIOSubDeviceList"), 0);
    seeds.Write("KWClientManagers", "audio_sources", call("AudioSourceManager", "GetAudioSourceList"), 0);
    seeds.Write("KWClientManagers", "views", call("DisplayViewManager", "GetViewList"), 1);
    seeds.Write("KWClientManagers", "view_features", call("DisplayViewManager", "GetFeatures"), 1);
    seeds.Write("KWClientManagers", "monitors", call("MonitorModuleMgr", "GetMonitors"), 2);
    seeds.Write("KWClientManagers", "presets", call("IntelligentLiveViewMgr", "GetPresetList"), 3);
    seeds.Write("KWClientManagers", "clips", call("ClipStorageMgr", "GetClips"), 4);
    seeds.Write("KWClientManagers", "plate_groups", call("PlateRecogMgr", "GetLicensePlateGroups"), 5);
    seeds.Write("KWClientManagers", "plate_list", call("PlateRecogMgr", "GetLicensePlateList"), 5);
    seeds.Write("KWClientManagers", "files", call("FileRepository", "GetFileList"), 6);

    // An event query's datagram of the site's recorded events, as its query sessions send them.
    TKWTestSiteEventHistory::TOptions options;
    options.Days = 1;
    options.End = kEnd;
    const TKWTestSiteEventHistory history(description, options);
    IKWDataPtr datagram = CreateKWData();
    IKWDataPtr records = datagram->WriteKWData("Events");
    TUTCTime recent = 0;
    for (const auto& detector : history.Detectors())
        for (const auto& event : history.EventsFrom(detector.ID, history.StartTime(), 2, false)) {
            records->AddKWData(history.Record(event));
            // The events are gathered detector by detector, so the last one added need not be the
            // newest. The maximum over them gives RecentTime.
            recent = std::max(recent, event.Time);
        }
    datagram->WriteUTCTime("RecentTime", recent);
    seeds.Write("KWClientManagers", "event_query", datagram, 7);
    // The other shape of the answer: an event list that is present but empty, together with the
    // flag that the query is done.
    IKWDataPtr completed = CreateKWData();
    completed->WriteKWData("Events");
    completed->WriteBoolean("Completed", true);
    seeds.Write("KWClientManagers", "event_query_completed", completed, 7);

    // Notifications, as a notification session receives them after run-time changes.
    // Shared with the callback: the session's reader may still hand over a datagram after the
    // test has let go of the session.
    auto notes = std::make_shared<TDatagrams>();
    IKWSessionPtr notifySession = connection->CreateSession(site.ServerID(0), "ClientNotifyMgr", nullptr, nullptr,
                                                            [notes](const IKWDatagramPtr& d) { notes->Add(d); }, "seeds");
    ASSERT_TRUE(notifySession);
    // Holds back the changes below until the server lists two sessions of this manager, so that
    // they are not made while the new session is still being set up. It looks up to 2000 times, 10
    // ms apart, and whether notifications really came is checked by WaitFor further down.
    for (int i = 0; i < 2000 && site.Server(0)->Sessions("ClientNotifyMgr").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const TKWTestDevice& encoder = description.Devices[0];
    ASSERT_TRUE(site.RenameCamera(encoder.Cameras[1].ID, "Back yard"));
    IKWDataPtr deviceStatus = CreateKWData();
    deviceStatus->WriteInteger("DeviceStatus", 2);
    site.SetDeviceStatus(encoder.ID, deviceStatus);
    IKWDataPtr cameraStatus = CreateKWData();
    cameraStatus->WriteGUID("CameraID", encoder.Cameras[0].ID);
    cameraStatus->WriteInteger("Status", 1);
    site.SetCameraStatus(cameraStatus);
    // Three changes were made above: a new camera name, a device status and a camera status. Three
    // datagrams are therefore waited for, and a fourth is written too if it has come by then.
    ASSERT_TRUE(notes->WaitFor(3));
    {
        // The session is still open here, so Add may run at the same moment; an append could move
        // the vector's storage under this loop.
        std::lock_guard<std::mutex> guard(notes->Lock);
        for (size_t i = 0; i < notes->Items.size() && i < 4; ++i)
            seeds.Write("KWClientManagers", "notify_" + std::to_string(i), notes->Items[i], 8);
    }
    notifySession = nullptr;

    // PTZ: the camera list's settings, and settings of the presets the camera made.
    for (const IKWDataPtr& camera : NestedTrees(FindSubTree(cameraList, "Cameras")))
        if (IKWDataPtr settings = FindSubTree(FindSubTree(camera, "Config"), "PTZSettings")) {
            // One camera's settings are enough, so the loop ends at the first camera that has
            // them. If none has, this seed is left out and ptz_presets below still covers selector
            // 9.
            seeds.Write("KWClientManagers", "ptz_camera_list", settings, 9);
            break;
        }
    TKWPTZSettings settings(ppmPositions);
    for (const char* name : {"Door", "Gate"}) {
        IKWDataPtr request = CreateKWData();
        request->WriteGUID("CameraID", encoder.Cameras[0].ID);
        // Two levels are both called "Data": the outer one holds the command with its type, the
        // inner one the command's own parameters, here the preset's name.
        IKWDataPtr command = request->WriteKWData("Data");
        command->WriteString("CommandType", "ptzCreatePreset");
        command->WriteKWData("Data")->WriteText("PresetName", name);
        IKWDataPtr answer = connection->CallRegisteredProc("CameraManager", "SetPTZCommand", request, 30);
        // The position comes back as text and is turned into a number for AddPreset: "3" gives 3.
        // Text that does not start with a number would give 0.
        settings.AddPreset(name, std::atoi(answer->ReadText("PresetPositionOrToken").c_str()));
    }
    settings.SetSensitivity(0.5, 0.25);
    settings.GetAutoPTZSettings().SaveFixedPoint(encoder.Cameras[0].ID, site.SiteID(), 160, 120, 0, {});
    IKWDataPtr settingsTree = CreateKWData();
    settings.SaveToKWData(settingsTree);
    settings.SaveSensitivityToKWData(settingsTree);
    seeds.Write("KWClientManagers", "ptz_presets", settingsTree, 9);

    // Playback: the answers of a playback session and the datagrams of a play run after "PlaybackStep".
    auto played = std::make_shared<TDatagrams>();
    IKWSessionPtr playback = connection->CreateSession(site.ServerID(0), "PlaybackManager", nullptr, nullptr,
                                                       [played](const IKWDatagramPtr& d) { played->Add(d); }, "seeds");
    ASSERT_TRUE(playback);
    // Returns the answer that SendRequest fills in. One that stays null is caught by the first
    // assertion in Write when it is passed on as a seed.
    auto request = [&](const std::string& ACommand, const IKWDataPtr& ARequest) {
        IKWDataPtr answer;
        playback->SendRequest(ACommand, ARequest, answer, 30);
        return answer;
    };
    IKWDataPtr open = CreateKWData();
    open->WriteUTCTime("Time", kStart + 10000);
    open->WriteBoolean("CanRecompressWhileStepping", true);
    open->WriteInteger("BandwithLimitInKB", -1);
    seeds.Write("KWPlaybackServerItem", "open", request("OpenPlayback", open));
    // The indexes follow the order of entries in kSeedSite: the KWMJPEG camera, the H264 camera
    // and the microphone of the door controller. The three answers thus cover both codecs and
    // sound; reordering the devices there changes what is picked here.
    std::vector<std::pair<TGUID, std::string>> subDevices{{encoder.Cameras[0].ID, "Camera"},
                                                          {encoder.Cameras[1].ID, "Camera"},
                                                          {description.Devices[1].AudioSources[0].ID, "AudioSource"}};
    for (size_t i = 0; i < subDevices.size(); ++i) {
        IKWDataPtr add = CreateKWData();
        add->WriteGUID("SubDeviceID", subDevices[i].first);
        add->WriteString("Category", subDevices[i].second);
        add->WriteBoolean("NeedLocate", true);
        seeds.Write("KWPlaybackServerItem", "add_subdevice_" + std::to_string(i), request("AddSubDevice", add));
    }
    IKWDataPtr locate = CreateKWData();
    locate->WriteUTCTime("Time", kStart + 20000);
    locate->WriteInteger("BandwithLimitInKB", -1);
    seeds.Write("KWPlaybackServerItem", "locate", request("LocateBackward", locate));
    IKWDataPtr step = CreateKWData();
    step->WriteUTCTime("ReferenceTime", kStart + 20000);
    step->WriteKWData("ItemsInCache");
    step->WriteKWData("DisabledDevices");
    seeds.Write("KWPlaybackServerItem", "step_forward", request("StepForward", step));
    // The tree of the step forward is used again with its two empty lists; the reference time
    // alone moves, from 20 to 40 seconds into the recording.
    step->WriteUTCTime("ReferenceTime", kStart + 40000);
    seeds.Write("KWPlaybackServerItem", "step_backward", request("StepBackward", step));
    IKWDataPtr play = CreateKWData();
    play->WriteUTCTime("ReferenceTime", kStart + 20000);
    play->WriteInteger("PlaybackID", 1);
    play->WriteInteger("BandwithLimitInKB", -1);
    // The direct answer is not kept. What matters is the run this starts, whose output reaches the
    // test as datagrams through the callback that fills "played".
    request("PlayForward", play);
    IKWDataPtr playbackStep = CreateKWData();
    playbackStep->WriteUTCTime("Time", kStart + 22000);
    // Has to be the PlaybackID given to PlayForward, since it ties the step to that run. The
    // step's time is two seconds past the run's start: 22000 against 20000.
    playbackStep->WriteInteger("PlaybackID", 1);
    playback->SendDatagram("PlaybackStep", playbackStep);
    // Two datagrams are required; the loop below takes a third if it is there by then.
    ASSERT_TRUE(played->WaitFor(2));
    {
        std::lock_guard<std::mutex> guard(played->Lock);
        for (size_t i = 0; i < played->Items.size() && i < 3; ++i)
            seeds.Write("KWPlaybackServerItem", "play_datagram_" + std::to_string(i), played->Items[i]);
        // Limits the extra seed to the first datagram marked "Last". If that one is among the
        // first three, its bytes are already known for this program and WriteBytes drops the
        // second copy; if none is marked yet, no such seed is written.
        bool last = false;
        for (const IKWDataPtr& d : played->Items)
            if (!last && d->ReadBoolean("Last", false)) {
                seeds.Write("KWPlaybackServerItem", "play_datagram_last", d);
                last = true;
            }
    }
    playback = nullptr;

    // Live: the records of a camera's stream and the record that ends it, as the site builds them.
    const auto loop = recorded.Media->Loop(encoder.Cameras[0].ID);
    ASSERT_TRUE(loop);
    seeds.Write("KWVideoMonitoring", "live_key", loop->LiveRecord(0, site.SiteID(), encoder.Cameras[0].ID, kStart, 1));
    // The camera runs at 4 frames a second, so the second record is stamped 1000 / 4 = 250 ms
    // after the first.
    seeds.Write("KWVideoMonitoring", "live_next", loop->LiveRecord(1, site.SiteID(), encoder.Cameras[0].ID, kStart + 250, 2));
    IKWDataPtr end = CreateKWData();
    end->WriteString("Command", "StopVideoMonitoringTCP");
    end->WriteGUID("CameraID", encoder.Cameras[0].ID);
    seeds.Write("KWVideoMonitoring", "stop", end);

    // The SDK's event information: an event of the site's history with the detectors' results.
    IKWDataPtr plate = CreateKWData();
    plate->WriteText("Plate", description.PlateLists[0].Plates[0]);
    plate->WriteText("Text", description.PlateLists[0].Plates[0]);
    plate->WriteText("CountryCode", "HU");
    plate->WriteKWData("FontColor")->WriteString("ColorName", "lprBlack");
    plate->WriteKWData("BackColor")->WriteString("ColorName", "lprWhite");
    IKWDataPtr mmr = plate->WriteKWData("MMRData");
    mmr->WriteString("Category", "car");
    mmr->WriteString("Make", "Simulated");
    // Asks for the first detector's first event. If the history had none, at(0) would throw and
    // fail the test instead of reading past the end.
    IKWDataPtr event = history.Record(history.EventsFrom(history.Detectors()[0].ID, history.StartTime(), 1, false).at(0));
    // The plate tree is complete by now, its MMRData included, and is used twice: nested in an
    // event here, and as a seed of its own below.
    event->WriteKWData("EventInfo", plate);
    seeds.Write("SDKEvents", "plate_event", event);
    seeds.Write("SDKEvents", "plate", plate);
    IKWDataPtr loopInfo = CreateKWData();
    IKWDataPtr loopData = loopInfo->WriteKWData("LoopData");
    loopData->WriteInteger("SpeedInKMPH", 50);
    IKWDataPtr weights = loopData->WriteKWData("AxleWeightsInKG");
    // List entries carry no name, hence AddInteger here where the named values around it use
    // WriteInteger.
    for (int32_t w : {900, 1100}) weights->AddInteger(w);
    loopInfo->WriteKWData("LPRData")->WriteText("Text", description.PlateLists[0].Plates[1]);
    seeds.Write("SDKEvents", "loop", loopInfo);
    IKWDataPtr counter = CreateKWData();
    IKWDataPtr counted = counter->WriteKWData("Items")->AddKWData();
    counted->WriteUTCTime("SignalTime", kStart);
    counted->WriteUTCTime("RestoreTime", kStart + 1000);
    seeds.Write("SDKEvents", "input_counter", counter);
    IKWDataPtr face = CreateKWData();
    face->WriteInteger("TrackID", 7);
    face->WriteInteger("Age", 41);
    face->WriteString("Gender", "IFT_GENDER_FEMALE");
    seeds.Write("SDKEvents", "face", face);

    // Privacy masks: the camera list's zones, and the analytics entry of a camera with a masked zone.
    for (const IKWDataPtr& camera : NestedTrees(FindSubTree(cameraList, "Cameras")))
        if (IKWDataPtr zones = FindSubTree(FindSubTree(camera, "Config"), "PrivacyZones")) {
            IKWDataPtr entry = CreateKWData();
            entry->WriteString("Class", "AlarmDetectorPrivacyMask");
            // The zones are still part of cameraList, so a clone goes into the new entry and the
            // list stays as it was received.
            entry->WriteKWData("Data", zones->Clone());
            seeds.Write("KWPrivacyMasks", "camera_list_zones", entry);
            break;
        }
    // Built by hand, so the program gets a masked zone even when the loop above found no zones in
    // the camera list.
    IKWDataPtr entry = CreateKWData();
    entry->WriteString("Class", "AlarmDetectorPrivacyMask");
    // Goes down the whole nesting in one chain: Data, Zones, one zone, Masks, one mask. The last
    // call returns the mask, whose entries are the corner points added below.
    IKWDataPtr polygon = entry->WriteKWData("Data")->WriteKWData("Zones")->AddKWData()->WriteKWData("Masks")->AddKWData();
    // The first corner is spelled as std::pair to fix the type of the list; the other braces take
    // it from there. The corners go round the outline in order.
    for (auto [x, y] : {std::pair{100, 100}, {5000, 200}, {4000, 6000}, {300, 5000}}) {
        IKWDataPtr point = polygon->AddKWData();
        point->WriteInteger("X", x);
        point->WriteInteger("Y", y);
    }
    seeds.Write("KWPrivacyMasks", "one_zone", entry);

    // The site description, in both its forms.
    seeds.Write("KWTestSiteDescription", "seed_site", descriptionTree);
    seeds.Write("KWTestSiteDescription", "demo_site", JsonToKWData(DefaultSiteJson()));
    const std::string json = DefaultSiteJson();
    // JSON text is no tree, so it goes through WriteBytes; Write would need a tree and would read
    // its bytes back as one.
    seeds.WriteBytes("KWTestSiteDescription", "demo_site.json", std::vector<uint8_t>(json.begin(), json.end()));
    // At least 39 seeds are offered above, leaving out those that depend on what the site sent.
    // The bound sits lower because duplicates are dropped without being counted; it fails when a
    // good part of the seeds is missing.
    EXPECT_GT(seeds.Written, 30);
}

}  // namespace
}  // namespace kw::testing
