// The site checks its users' rights as a server does: every guarded procedure and stream, called
// over TCP by a user whose role lacks its right, is refused with message 0x6000D naming that right,
// and answered for a user whose role holds it.
#include "tools/test-site/KWTestSiteRights.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <set>

#include "common/KWException.h"
#include "common/KWUTCTime.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteEventHistory.h"
#include "tools/test-site/KWTestSiteEventQueries.h"
#include "tools/test-site/KWTestSiteFiles.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/KWTestSitePTZ.h"
#include "tools/test-site/KWTestSitePlayback.h"
#include "tools/test-site/KWTestSitePlaybackQueries.h"

namespace kw::testing {
namespace {

// What one case asks of the site: a procedure call (component, procedure, its data) or, with no
// procedure, the opening of a session of the key AComponent.
struct TCase {
    const char* What;
    std::string Right;
    std::string Component, Procedure;
    std::function<IKWDataPtr(TKWTestSite&, const TKWTestSiteDescription&)> Data = nullptr;
};

const TKWTestCamera& FirstCamera(const TKWTestSiteDescription& ADescription) { return ADescription.Devices[0].Cameras[0]; }

std::vector<TCase> Cases() {
    const auto stream = [](TKWTestSite& ASite, const TKWTestSiteDescription& ADescription) {
        IKWDataPtr data = CreateKWData();
        data->WriteGUID("StreamID", TGUID::NewGuid());
        data->WriteGUID("SiteID", ASite.SiteID());
        data->WriteGUID("CameraID", FirstCamera(ADescription).ID);
        return data;
    };
    return {
        {"listing the cameras", "AllAccess/CameraMgr/Access", "CameraManager", "GetCameraList"},
        {"live video", "AllAccess/CameraMgr/View/Monitoring", "VideoMonitoringManager", "StartVideoMonitoringTCP", stream},
        {"the event stream", "AllAccess/Alarm/Detectors/View", "EventMonitoringManager", "StartEventMonitoringTCP", stream},
        {"listing the detectors", "AllAccess/Alarm/Detectors/View", "AlarmManager", "GetDetectors"},
        {"listing the partitions", "AllAccess/Alarm/Partitions/View", "AlarmManager", "GetPartitions"},
        {"listing the actions", "AllAccess/Alarm/Actions/View", "AlarmManager", "GetActions"},
        {"a playback session", "AllAccess/CameraMgr/View/Playback", "PlaybackManager", ""},
        {"storing an export clip", "AllAccess/CameraMgr/Export/Playback", "ClipStorageMgr", "AddClip",
         [](TKWTestSite&, const TKWTestSiteDescription&) {
             IKWDataPtr clip = CreateKWData();
             clip->WriteGUID("ClipID", TGUID::NewGuid());
             clip->WriteText("Name", "Clip");
             return clip;
         }},
        {"listing the plate groups", "AllAccess/LPR/View", "PlateRecogMgr", "GetLicensePlateGroups"},
        {"adding a plate", "AllAccess/LPR/Change", "PlateRecogMgr", "AddLicensePlate",
         [](TKWTestSite&, const TKWTestSiteDescription&) {
             IKWDataPtr data = CreateKWData();
             data->WriteKWData("LicensePlateItem")->WriteText("LP", "AB 123");
             return data;
         }},
        {"listing the views", "AllAccess/CameraMgr/Views", "DisplayViewManager", "GetViewList"},
        {"replacing the views", "AllAccess/CameraMgr/Views/ChangeViews", "DisplayViewManager", "SetViewList"},
        {"listing the audio sources", "AllAccess/AudioMgr/AudioSourceMgr/Access", "AudioSourceManager", "GetAudioSourceList"},
    };
}

// Whether AHeld grants ARight: the right itself or a path above it.
bool Grants(const std::string& AHeld, const std::string& ARight) { return ARight == AHeld || ARight.starts_with(AHeld + "/"); }

// The demo site cut down to one small camera.
TKWTestSiteDescription OneSmallCamera() {
    TKWTestSiteDescription d = TKWTestSiteDescription::Default();
    d.Devices.resize(1);
    d.Devices[0].Cameras.resize(1);
    TKWTestVideoSource& video = d.Devices[0].Cameras[0].Video;
    video = {};
    video.Width = 64, video.Height = 48, video.FrameRate = 2, video.GOP = 2, video.LoopSeconds = 1, video.Codec = "KWMJPEG";
    return d;
}

// That site with two roles per right of the cases: "Without n" holds every other right of the
// cases (none that grants right n), "With n" right n alone.
TKWTestSiteDescription RightsSite(const std::vector<std::string>& ARights) {
    TKWTestSiteDescription d = OneSmallCamera();
    d.Views.clear();
    d.Clips.clear();
    d.ILVPresets.clear();
    d.AlarmObjects.erase(std::remove_if(d.AlarmObjects.begin(), d.AlarmObjects.end(),
                                        [&](const TKWTestAlarmObject& o) { return !o.Camera.empty() && o.Camera != d.Devices[0].Cameras[0].Name; }),
                         d.AlarmObjects.end());
    for (size_t i = 0; i < ARights.size(); ++i) {
        std::vector<std::string> others;
        for (const std::string& r : ARights)
            if (!Grants(r, ARights[i]) && std::find(others.begin(), others.end(), r) == others.end()) others.push_back(r);
        for (const auto& [name, rights] : {std::pair{"Without " + std::to_string(i), others},
                                           std::pair{"With " + std::to_string(i), std::vector<std::string>{ARights[i]}}}) {
            d.Roles.push_back({{TGUID::NewGuid(), name}, rights});
            d.Users.push_back({TGUID::NewGuid(), name, name + " password", name, name});
        }
    }
    return d;
}

class TKWTestSiteRightsTest : public ::testing::Test {
protected:
    IKWLoginPtr Login(const std::string& ALoginName) {
        IKWConnectionPtr connection = Client.CreateConnection({Site->ServerID(0), Site->Address(0)});
        connection->Open();
        return connection->CreateLogin(ALoginName, {TKWTestSite::PasswordHash(ALoginName + " password"), "", ""});
    }
    // Runs the case as the user; the refusal's message code and text (0 and "" when it was answered).
    std::pair<TMessageCode, std::string> Run(const TCase& ACase, const std::string& ALoginName) {
        IKWLoginPtr login = Login(ALoginName);
        try {
            IKWSessionPtr session = login->CreateSession(ACase.Procedure.empty() ? ACase.Component : "SiteManager", nullptr,
                                                         nullptr, nullptr, "rights");
            if (!ACase.Procedure.empty()) {
                IKWDataPtr call = CreateKWData();
                call->WriteString("ComponentID", ACase.Component);
                call->WriteString("ProcName", ACase.Procedure);
                call->WriteKWData("Data", ACase.Data ? ACase.Data(*Site, Description) : CreateKWData());
                IKWDataPtr response;
                session->SendRequest("CallRegisteredProc", call, response, 30);
            }
        } catch (const KWException& e) {
            return {e.MessageCode(), e.what()};
        } catch (const std::exception& e) {
            return {-1, e.what()};
        }
        return {0, ""};
    }

    void SetUp() override {
        for (const TCase& c : Cases())
            if (std::find(Rights.begin(), Rights.end(), c.Right) == Rights.end()) Rights.push_back(c.Right);
        Rights.push_back("AllAccess/FileRepository/Change");
        Description = RightsSite(Rights);
        Site = std::make_unique<TKWTestSite>(Description, TKWTestSite::TOptions{"127.0.0.1", 0});
        Media = std::make_unique<TKWTestMediaStore>(Description);
        Alarms = std::make_unique<TKWTestSiteAlarms>(*Site);
        Live = std::make_unique<TKWTestSiteLive>(*Site, *Media);
        const TUTCTime now = GetUTCTime();
        Playback = std::make_unique<TKWTestSitePlayback>(*Site, *Media, now - 3600 * 1000, now);
        Files = std::make_unique<TKWTestSiteFiles>(*Site);
    }
    void TearDown() override {
        Files.reset();
        Playback.reset();
        Live.reset();
        Alarms.reset();
        Site.reset();
        Media.reset();
    }

    std::vector<std::string> Rights;
    TKWTestSiteDescription Description;
    std::unique_ptr<TKWTestSite> Site;
    std::unique_ptr<TKWTestMediaStore> Media;
    std::unique_ptr<TKWTestSiteAlarms> Alarms;
    std::unique_ptr<TKWTestSiteLive> Live;
    std::unique_ptr<TKWTestSitePlayback> Playback;
    std::unique_ptr<TKWTestSiteFiles> Files;
    TKWCommunicationSystem Client;
};

TEST_F(TKWTestSiteRightsTest, EveryGuardedProcedureAndStreamIsRefusedWithoutItsRightAndAnsweredWithIt) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        const size_t index = static_cast<size_t>(std::find(Rights.begin(), Rights.end(), c.Right) - Rights.begin());
        const auto [refusal, text] = Run(c, "Without " + std::to_string(index));
        // A call's error carries the message's code; a session's refusal only its text (the link's
        // refusal has no code).
        if (c.Procedure.empty())
            EXPECT_NE(refusal, 0);
        else
            EXPECT_EQ(refusal, KWMsgNoRight) << text;
        EXPECT_NE(text.find("No right for this action. Right needed: " + c.Right), std::string::npos) << text;
        const auto [code, error] = Run(c, "With " + std::to_string(index));
        EXPECT_EQ(code, 0) << error;
    }
}

// "UploadFile" over a listed file replaces what everyone downloads: only a role with the repository's
// change right may send it; anyone else is refused and the file keeps its content.
TEST_F(TKWTestSiteRightsTest, UploadingOverAListedFileNeedsTheRepositorysChangeRight) {
    const std::string right = "AllAccess/FileRepository/Change";
    const size_t index = static_cast<size_t>(std::find(Rights.begin(), Rights.end(), right) - Rights.begin());
    const std::vector<uint8_t> before = Files->FindFile("Sound", "beep.wav")->Content;
    const std::vector<uint8_t> other = TKWTestSiteFiles::ToneWav(1234, 50);
    auto upload = [&](const std::string& ALoginName) -> std::pair<TMessageCode, std::string> {
        IKWSessionPtr session = Login(ALoginName)->CreateSession("FileRepository", nullptr, nullptr, nullptr, "files");
        IKWDataPtr data = CreateKWData();
        IKWDataPtr file = data->WriteKWData("File");
        file->WriteText("Category", "Sound");
        file->WriteText("FileName", "beep.wav");
        file->WriteInteger("FileSize", int32_t(other.size()));
        file->WriteInteger("Hash", int32_t(::crc32(::crc32(0L, Z_NULL, 0), other.data(), uInt(other.size()))));
        data->WriteRawData("Data", other);
        IKWDataPtr response;
        try {
            session->SendRequest("UploadFile", data, response, 30);
        } catch (const KWException& e) {
            return {e.MessageCode(), e.what()};
        }
        return {0, ""};
    };
    for (const std::string& user : {"Without " + std::to_string(index), std::string("With 0")}) {
        SCOPED_TRACE(user);
        const auto [code, text] = upload(user);
        EXPECT_EQ(code, KWMsgNoRight) << text;
        EXPECT_NE(text.find("Right needed: " + right), std::string::npos) << text;
        EXPECT_EQ(Files->FindFile("Sound", "beep.wav")->Content, before);
    }
    EXPECT_TRUE(Files->Uploads().empty());
    const auto [code, text] = upload("With " + std::to_string(index));
    EXPECT_EQ(code, 0) << text;
    EXPECT_EQ(Files->FindFile("Sound", "beep.wav")->Content, other);
}

// Every procedure the site's services register says what it does to the site's state, and every
// one that changes it for others is guarded by a right of the rights table: a procedure added
// without a kind, or as a change without its right, fails here.
TEST(TKWTestSiteRights, EveryProcedureThatChangesTheSiteNamesItsRight) {
    const TKWTestSiteDescription description = OneSmallCamera();
    TKWTestSite site(description, TKWTestSite::TOptions{"127.0.0.1", 0});
    // The services the site program runs.
    TKWTestSiteAlarms alarms(site);
    TKWTestSitePTZ ptz(site);
    TKWTestSiteFiles files(site);
    TKWTestSiteEventHistory history(description);
    TKWTestSiteEventQueries queries(site, history);
    TKWTestMediaStore media(description);
    TKWTestSiteLive live(site, media);
    const TUTCTime now = GetUTCTime();
    TKWTestSitePlayback playback(site, media, now - 3600 * 1000, now);
    TKWTestSitePlaybackQueries playbackQueries(site, media, history, now - 3600 * 1000, now);
    const std::vector<TKWTestSiteServer::TRegistered> registered = site.Server(0)->Registered();
    std::set<std::string> changing;
    for (const auto& r : registered) {
        const std::string name = r.ComponentID + "." + r.Procedure;
        EXPECT_NE(r.Kind, TKWProcedureKind::Undeclared) << name << " does not say whether it changes the site";
        if (r.Kind != TKWProcedureKind::ChangesSite) continue;
        changing.insert(name);
        const std::string right = RightOfProcedure(r.ComponentID, r.Procedure);
        EXPECT_FALSE(right.empty()) << name << " changes the site without a right";
        EXPECT_TRUE(right.empty() || IsKnownRightPath(right)) << name << ": " << right;
    }
    // The check sees the procedures it is about (a list that lost them would pass it).
    for (const char* name : {".UploadFile", "FileRepository.ModifyFile", "AlarmManager.EnableDetectors",
                             "DisplayViewManager.SetViewList", "MonitorModuleMgr.SetLayout"})
        EXPECT_TRUE(changing.count(name)) << name;
}

// The SDK's own checks ask the site: "CheckRights" answers each right as the caller's role holds it.
TEST_F(TKWTestSiteRightsTest, CheckRightsAnswersAsTheCallersRoleHoldsEachRight) {
    const std::string live = "AllAccess/CameraMgr/View/Monitoring", exportRight = "AllAccess/CameraMgr/Export/Playback";
    const size_t liveRole = static_cast<size_t>(std::find(Rights.begin(), Rights.end(), live) - Rights.begin());
    IKWSessionPtr session = Login("With " + std::to_string(liveRole))->CreateSession("SiteManager", nullptr, nullptr, nullptr, "rights");
    IKWDataPtr call = CreateKWData();
    call->WriteString("ComponentID", "SecurityManager");
    call->WriteString("ProcName", "CheckRights");
    IKWDataPtr asked = call->WriteKWData("Data")->WriteKWData("Rights");
    for (const std::string& right : {live, exportRight, std::string("AllAccess/CameraMgr/View/Monitoring/Sub")})
        asked->AddKWData()->WriteString("RightID", right);
    IKWDataPtr response;
    session->SendRequest("CallRegisteredProc", call, response, 30);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->ReadBoolean(live, false));
    EXPECT_FALSE(response->ReadBoolean(exportRight, true));
    EXPECT_TRUE(response->ReadBoolean("AllAccess/CameraMgr/View/Monitoring/Sub", false));
}

TEST(TKWTestSiteRights, KnowsTheTablesPathsAndPrivacyZonesOnly) {
    for (const char* path : {"AllAccess", "AllAccess/CameraMgr/View/Monitoring", "AllAccess/CameraMgr/Export/Playback",
                             "AllAccess/CameraMgr/AccessPrivacyZones/{1}/{2}"})
        EXPECT_TRUE(IsKnownRightPath(path)) << path;
    for (const char* path : {"AllAccess/CameraMgr/View/Live", "", "AllAccess/", "allaccess", "AllAccess/CameraMgr/AccessPrivacyZones/"})
        EXPECT_FALSE(IsKnownRightPath(path)) << path;
}

}  // namespace
}  // namespace kw::testing
