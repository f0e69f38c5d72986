/*
 * Checks audio sources on two levels. The TKWAudioSource tests load hand-built trees straight into
 * an object, with no site involved, and look at the class chosen and the values read. The fixture
 * tests run the manager against a test site: Connect yields a manager whose list is already
 * loaded, so whatever shapes the site's first answer (AddSources, SetVirtualSite) has to be set up
 * before it. Later refreshes may be started by the site itself, and such effects are awaited with
 * Eventually.
 */
#include "clientcommon/managers/KWClientAudioSourceMgr.h"

#include <gtest/gtest.h>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

using namespace kw;
using namespace kw::testing;

namespace {

// The smallest tree the tests load. "Enabled" is true from the start, so a test that finds a
// source disabled has caused it itself, and a tree without a further "DeviceID" belongs to no
// device.
IKWDataPtr SourceTree(const TGUID& AID, const std::string& ADeviceClass) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteGUID("SubDeviceID", AID);
    tree->WriteString("DeviceClass", ADeviceClass);
    tree->WriteBoolean("Enabled", true);
    return tree;
}

// Each row is checked against all eight interfaces, so a class that answers for one too many fails
// as well as one that answers for too few. Four device classes share the RTSP base: "RTSP",
// "RTSPAudio", "AxisC8033WaveRecorder" and "HikvisionOEM". The rows "rtsp" and "onvif" pin down
// that letter case counts here, unlike in feature names.
TEST(TKWAudioSource, TheExactDeviceClassChoosesTheSourceClass) {
    struct {
        const char* DeviceClass;
        bool Rtsp, RtspStream, RtspAudio, WaveRecorder, Hikvision, Onvif, Samsung, Axis;
    } cases[] = {
        {"RTSP", true, true, false, false, false, false, false, false},
        {"RTSPAudio", true, false, true, false, false, false, false, false},
        {"AxisC8033WaveRecorder", true, false, false, true, false, false, false, false},
        {"HikvisionOEM", true, false, false, false, true, false, false, false},
        {"Onvif", false, false, false, false, false, true, false, false},
        {"Samsung", false, false, false, false, false, false, true, false},
        {"AxisVapix3", false, false, false, false, false, false, false, true},
        {"rtsp", false, false, false, false, false, false, false, false},
        {"onvif", false, false, false, false, false, false, false, false},
        {"Microphone", false, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // A device class without a family still has to give an object: the last check of the loop
        // calls it and expects the unknown text back unchanged.
        IKWAudioSourcePtr s = TKWAudioSource::CreateFromKWData(SourceTree(TGUID::NewGuid(), c.DeviceClass));
        EXPECT_EQ(static_cast<bool>(s.Query<IKWRtspBaseAudioClientSource>()), c.Rtsp) << c.DeviceClass;
        EXPECT_EQ(static_cast<bool>(s.Query<IKWRtspStreamDeviceAudioClientSource>()), c.RtspStream) << c.DeviceClass;
        EXPECT_EQ(static_cast<bool>(s.Query<IKWRtspAudioStreamDeviceAudioClientSource>()), c.RtspAudio) << c.DeviceClass;
        EXPECT_EQ(static_cast<bool>(s.Query<IKWAxisC8033WaveRecorderDeviceAudioClientSource>()), c.WaveRecorder) << c.DeviceClass;
        EXPECT_EQ(static_cast<bool>(s.Query<IKWHikvisionAudioClientSource>()), c.Hikvision) << c.DeviceClass;
        EXPECT_EQ(static_cast<bool>(s.Query<IKWOnvifAudioClientSource>()), c.Onvif) << c.DeviceClass;
        EXPECT_EQ(static_cast<bool>(s.Query<IKWSamsungAudioClientSource>()), c.Samsung) << c.DeviceClass;
        EXPECT_EQ(static_cast<bool>(s.Query<IKWAxisVapix3AudioClientSource>()), c.Axis) << c.DeviceClass;
        EXPECT_EQ(s->GetDeviceClass(), c.DeviceClass);
    }
}

TEST(TKWAudioSource, FamilyValuesComeFromTheirNestedTrees) {
    IKWDataPtr onvif = SourceTree(TGUID::NewGuid(), "Onvif");
    IKWDataPtr detector = onvif->WriteKWData("AudioDetector");
    detector->WriteInteger("ThresholdPercent", 35);
    detector->WriteString("AudioAlarmDetectionType", "oadDeviceBased");
    IKWDataPtr config = onvif->WriteKWData("OnvifDeviceConfig");
    config->WriteText("MediaProfileToken", "profile_1");
    config->WriteInteger("MediaProfileTokenVersion", 258);  // only the low byte is the version
    config->WriteText("AudioSourceToken", "audio_src");
    auto source = TKWAudioSource::CreateFromKWData(onvif).Query<IKWOnvifAudioClientSource>();
    ASSERT_TRUE(source);
    // Both getters draw on the one "AudioDetector" tree: the threshold comes through the general
    // configuration, the detection type through the Onvif one.
    EXPECT_EQ(source->GetAudioDetectorConfig().ThresholdPercent, 35);
    EXPECT_EQ(source->GetOnvifAudioDetectorConfig().AudioAlarmDetectionType, oadDeviceBased);
    // 258 is 256 + 2, so its low byte gives version 2.
    EXPECT_EQ(source->GetOnvifAudioClientSourceConfig().MediaProfileToken, TKWOnvifMediaProfileToken::Create(2, "profile_1"));
    EXPECT_EQ(source->GetOnvifAudioClientSourceConfig().AudioSourceToken, "audio_src");

    // Saved and loaded again, the tree keeps its form.
    IKWDataPtr saved = source->SaveToKWData();
    EXPECT_EQ(FindSubTree(saved, "AudioDetector")->ReadString("AudioAlarmDetectionType"), "oadDeviceBased");
    // The saved number is the reduced 2 and not the 258 that was loaded. The default of -1 keeps a
    // missing value from passing as a version.
    EXPECT_EQ(FindSubTree(saved, "OnvifDeviceConfig")->ReadInteger("MediaProfileTokenVersion", -1), 2);
    auto again = TKWAudioSource::CreateFromKWData(saved).Query<IKWOnvifAudioClientSource>();
    EXPECT_EQ(again->GetOnvifAudioClientSourceConfig().MediaProfileToken, TKWOnvifMediaProfileToken::Create(2, "profile_1"));
    EXPECT_EQ(again->GetOnvifAudioDetectorConfig().AudioAlarmDetectionType, oadDeviceBased);

    // A later tree without the token leaves the empty token of version 0.
    config->Remove("MediaProfileToken");
    // The config handle still refers to the tree inside onvif, so removing the token there changes
    // what is loaded here. "MediaProfileTokenVersion" is still 258 in that tree: a version without
    // a token must not survive, nor may the token from the earlier load.
    source->LoadFromKWData(onvif);
    EXPECT_EQ(source->GetOnvifAudioClientSourceConfig().MediaProfileToken, TKWOnvifMediaProfileToken::Empty());

    IKWDataPtr samsung = SourceTree(TGUID::NewGuid(), "Samsung");
    samsung->WriteKWData("SamsungDeviceConfig")->WriteInteger("ChannelID", 3);
    // ReadKWData returns the nested tree made one line above, so both numbers end up side by side
    // in it.
    samsung->ReadKWData("SamsungDeviceConfig")->WriteInteger("ProfileIndex", 5);
    auto s = TKWAudioSource::CreateFromKWData(samsung).Query<IKWSamsungAudioClientSource>();
    EXPECT_EQ(s->GetSamsungAudioClientSourceConfig().ChannelID, 3);
    EXPECT_EQ(s->GetSamsungAudioClientSourceConfig().ProfileIndex, 5);
    // No "AudioDetector" tree was written for this source, so this is the value a source has
    // without one.
    EXPECT_EQ(s->GetSamsungAudioDetectorConfig().AudioAlarmDetectionType, sadDisabled);

    IKWDataPtr hikvision = SourceTree(TGUID::NewGuid(), "HikvisionOEM");
    hikvision->WriteKWData("HikvisionDeviceConfig")->WriteInteger("HikvisionChannelIndex", 7);
    // The key is the same as for Onvif, but the names belong to another enumeration: here
    // "aadtServerBased", there "oadDeviceBased".
    hikvision->WriteKWData("AudioDetector")->WriteString("AudioAlarmDetectionType", "aadtServerBased");
    auto h = TKWAudioSource::CreateFromKWData(hikvision).Query<IKWHikvisionAudioClientSource>();
    EXPECT_EQ(h->GetHikvisionChannelIndex(), 7);
    EXPECT_EQ(h->GetAudioDetectorType(), aadtServerBased);
}

TEST(TKWAudioSource, FeaturesIgnoreLetterCaseAndExplicitDisablingWins) {
    IKWDataPtr tree = SourceTree(TGUID::NewGuid(), "Other");
    IKWDataPtr features = tree->WriteKWData("Config")->WriteKWData("SubFeatures");
    features->AddText(std::string_view("TwoWayAudio"));
    IPtr<IKWAudioSource> source = TKWAudioSource::CreateFromKWData(tree);
    // A raw pointer into the object that source keeps alive. It stays valid through the reload
    // below, because LoadFromKWData changes the object and does not replace it.
    auto* plain = dynamic_cast<TKWAudioSource*>(source.Get());
    EXPECT_TRUE(plain->IsFeatureSupported("twowayaudio"));
    // "TwoWay" is the beginning of a listed feature; the whole name has to match.
    EXPECT_FALSE(plain->IsFeatureSupported("TwoWay"));
    EXPECT_TRUE(source->GetEnabled());
    // "Enabled" remains true in the tree. GetEnabled must nevertheless turn false after the
    // reload, which shows that it combines both flags.
    tree->WriteBoolean("ExplicitDisabled", true);
    features->Clear();
    source->LoadFromKWData(tree);
    EXPECT_FALSE(plain->IsFeatureSupported("TwoWayAudio"));
    EXPECT_FALSE(source->GetEnabled());
    EXPECT_TRUE(source->GetExplicitDisabled());
}

class TKWClientAudioSourceManagerTest : public ::testing::Test {
protected:
    // The site's list plus extra source trees.
    void AddSources(std::function<std::vector<IKWDataPtr>()> AExtra) {
        // AExtra is called anew for every request and not once at registration, so a test can let
        // the site answer differently on a later refresh.
        Site.RegisterProcedure("AudioSourceManager", "GetAudioSourceList", [this, AExtra](const IKWRequestPtr&, const IKWDataPtr&) {
            IKWDataPtr list = TestSiteAudioSourceList(Site.Description(), {Site.ServerID(0)}, "127.0.0.1");
            for (const auto& tree : AExtra()) FindSubTree(list, "AudioSources")->AddKWData(tree);
            return list;
        });
    }
    IKWClientAudioSourceManagerPtr Connect() {
        Fixture.Connect();
        return Fixture.Manager<IKWClientAudioSourceManager>(TKWSiteManagerKind::AudioSourceMgr);
    }
    // The order of these members matters, since they are initialised as declared: Site refers into
    // Fixture, and Box is read through Site.
    TKWTestDeviceSite Fixture;
    TKWTestSite& Site = Fixture.Site;
    // A copy, so its IDs and names can still be compared after a test has removed the device from
    // the site.
    const TKWTestDevice Box = Site.Description().Devices[0];
};

// The site's own microphone and three extra sources make four. Two belong to Box (the microphone
// and the Samsung source), two to no device, and of these one is explicitly disabled, which leaves
// one enabled global source.
TEST_F(TKWClientAudioSourceManagerTest, ListsTheSiteSourcesWithLookUpsByDeviceAndAssignment) {
    const TGUID global = TGUID::NewGuid(), disabled = TGUID::NewGuid(), other = TGUID::NewGuid();
    AddSources([&] {
        IKWDataPtr a = SourceTree(global, "RTSPAudio");
        IKWDataPtr b = SourceTree(disabled, "RTSPAudio");
        b->WriteBoolean("ExplicitDisabled", true);
        IKWDataPtr c = SourceTree(other, "Samsung");
        c->WriteGUID("DeviceID", Box.ID);
        // Disabled, yet expected in the list by device below: that look-up does not filter by
        // state, while the one for global sources does.
        c->WriteBoolean("Enabled", false);
        return std::vector<IKWDataPtr>{a, b, c};
    });
    IKWClientAudioSourceManagerPtr audio = Connect();
    EXPECT_EQ(audio->GetAudioSourceCount(), 4);
    const TKWTestAudioSource& mic = Box.AudioSources[0];
    IKWAudioSourcePtr source = audio->GetVerifiedAudioSource(mic.ID);
    EXPECT_EQ(source->GetDisplayName(), mic.Name);
    EXPECT_EQ(source->GetAssignedCameraIDList(), std::vector<TGUID>{Box.Cameras[0].ID});
    EXPECT_EQ(source.Query<IKWRtspStreamDeviceAudioClientSource>()->GetRtspStreamDeviceAudioClientSourceConfig().AudioURL,
              "rtsp://127.0.0.1/audio/" + mic.ID.ToString());

    TKWAudioSourceArray byDevice = audio->GetAudioSourcesByDeviceID(Box.ID);
    ASSERT_EQ(byDevice.size(), 2u);
    // The ID of the extra source is new in each run, so either source may come first; what is
    // fixed is the ascending order by ID.
    EXPECT_LT(byDevice[0]->GetAudioSourceID(), byDevice[1]->GetAudioSourceID());
    TKWAudioSourceArray globals = audio->GetEnabledGlobalAudioSources();
    ASSERT_EQ(globals.size(), 1u);
    EXPECT_EQ(globals[0]->GetAudioSourceID(), global);

    const TGUID unknown = TGUID::NewGuid();
    // An unknown ID is answered in three ways: a null pointer, an empty name, or an exception from
    // the verified look-up.
    EXPECT_FALSE(audio->GetAudioSource(unknown));
    EXPECT_EQ(audio->GetAudioSourceName(unknown), "");
    try {
        audio->GetVerifiedAudioSource(unknown);
        FAIL() << "no exception";
    } catch (const EKWClientAudioSourceManager& e) {
        EXPECT_STREQ(e.what(), "Invalid AudioSourceID.");
    }
}

TEST_F(TKWClientAudioSourceManagerTest, RefreshesMergeInPlaceKeepingEachSourceClass) {
    const TGUID changing = TGUID::NewGuid();
    // Atomic, because the handler may read it on another thread while the test sets it.
    std::atomic<bool> second{false};
    AddSources([&] {
        IKWDataPtr tree = SourceTree(changing, second ? "Onvif" : "Samsung");
        tree->WriteText("Name", second ? "Renamed" : "First");
        return std::vector<IKWDataPtr>{tree};
    });
    IKWClientAudioSourceManagerPtr audio = Connect();
    IKWAudioSourcePtr before = audio->GetAudioSource(changing);
    IKWAudioSourcePtr removed = audio->GetAudioSource(Box.AudioSources[0].ID);
    ASSERT_TRUE(before && removed);
    // Has to be set before the device is removed: the removal sets off the refresh, which could
    // otherwise still fetch the "First" tree.
    second = true;
    ASSERT_TRUE(Site.RemoveDevice(Box.ID));
    ASSERT_TRUE(Eventually([&] { return audio->GetAudioSourceName(changing) == "Renamed"; }));
    // The very same object, so whoever held it before the refresh sees the new name without
    // looking it up again.
    EXPECT_EQ(audio->GetAudioSource(changing), before);
    EXPECT_TRUE(before.Query<IKWSamsungAudioClientSource>());  // still the class it was made as
    EXPECT_FALSE(before.Query<IKWOnvifAudioClientSource>());
    EXPECT_FALSE(audio->GetAudioSource(Box.AudioSources[0].ID));
    EXPECT_EQ(removed->GetDisplayName(), Box.AudioSources[0].Name);  // a holder keeps a valid object
}

TEST_F(TKWClientAudioSourceManagerTest, SetAudioSourcesSendsTheTreeAndRefreshesOnRequest) {
    IKWClientAudioSourceManagerPtr audio = Connect();
    const TGUID mic = Box.AudioSources[0].ID;
    auto rename = [&](const std::string& AName, bool ARefresh) {
        IKWDataPtr data = CreateKWData();
        IKWDataPtr tree = SourceTree(mic, "RTSP");
        tree->WriteText("Name", AName);
        data->WriteKWData("AudioSources")->AddKWData(tree);
        audio->SetAudioSources(data, ARefresh);
    };
    // Without a refresh of its own the list follows only through the site's "DeviceListChanged",
    // which arrives on the connection's thread at any time: only its eventual effect is checked.
    rename("Kitchen", false);
    // LastData shows what reached the site: the list must still be wrapped in "AudioSources", with
    // the one tree in it.
    IKWDataPtr sent = Site.LastData("AudioSourceManager", "SetAudioSources");
    ASSERT_TRUE(sent);
    EXPECT_EQ(NestedTrees(FindSubTree(sent, "AudioSources")).size(), 1u);
    ASSERT_TRUE(Eventually([&] { return audio->GetAudioSourceName(mic) == "Kitchen"; }));
    // With one the new name is there when the call returns.
    const int before = Site.Calls("AudioSourceManager", "GetAudioSourceList");
    rename("Hall", true);
    // Greater and not exactly one more, since the site's own notification about either change may
    // add a fetch at any moment.
    EXPECT_GT(Site.Calls("AudioSourceManager", "GetAudioSourceList"), before);
    EXPECT_EQ(audio->GetAudioSourceName(mic), "Hall");
}

// The count of calls covers both the connecting and the explicit refresh, so neither may send a
// request; the list simply stays empty.
TEST_F(TKWClientAudioSourceManagerTest, AVirtualSiteIsNotAsked) {
    Site.SetVirtualSite(true);
    IKWClientAudioSourceManagerPtr audio = Connect();
    audio->RefreshAudioSourceList();
    EXPECT_EQ(audio->GetAudioSourceCount(), 0);
    EXPECT_EQ(Site.Calls("AudioSourceManager", "GetAudioSourceList"), 0);
}

}  // namespace
