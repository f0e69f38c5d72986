/*
 * Tests the sound manager and the alarm sound manager against a test site that runs in the
 * process, with real files in test folders. The fixture fills the repository, the sound folder and
 * the detector list first; each test then calls Connect, which fetches the managers from a fresh
 * connection. Expectations look at the managers' results, at the files on disk and at the calls
 * the site has logged. Tests that change the site or check what was saved disconnect and call
 * Connect again.
 */
#include "clientcommon/managers/KWClientSoundMgr.h"

#include <gtest/gtest.h>

#include "clientcommon/managers/KWClientAlarmManager.h"
#include "clientcommon/managers/KWClientAlarmSoundMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteFiles.h"
#include "tools/test-site/fixtures/KWTestFileStore.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestFileStore;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteFiles;

namespace {

// Class and version go into the detector list as well as into the events; the class settings are
// looked up by both, so they have to agree.
const std::string cMotion = "AlarmDetectorMotion";
const TKWVersion cMotionVersion = TKWVersion::Create(2, 0);

TEST(SoundName, IsTheFileNameWithoutFolderAndExtensionCapitalised) {
    // Covers a path with folders, a name with two dots, one without an extension, and first
    // characters outside a to z, which stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"/sounds/beep.wav", "Beep"}, {"Zeta.mp3", "Zeta"}, {"a.b.wav", "A.b"},
        {"noext", "Noext"},           {"1up.wav", "1up"},   {"\xC3\xA9t\xC3\xA9.wav", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(GetSoundName(path), name) << path;
}

// The site's repository holds beep.wav, Zeta.mp3 and notes.txt; the sound folder the two default
// sounds, a local gong.wav and a BEEP.wav. The site knows two motion detectors (version 2.0).
class TKWSoundManagerTest : public ::testing::Test {
protected:
    // Everything the site should know is set up here, before a test connects, since the managers
    // read it from the site.
    TKWSoundManagerTest() {
        Site.AddUser("demo", TKWTestSite::PasswordHash("demo-password"));
        // Of a length no local file has: a local file of the listed size and time counts as the
        // listed file's copy, and the files here are all written within one millisecond often enough.
        Files.AddFile({"Sound", "beep.wav", TKWTestSiteFiles::ToneWav(880, 90)});
        Files.AddFile({"Sound", "Zeta.mp3", TKWTestSiteFiles::ToneWav(990, 100)});
        Files.AddFile({"Sound", "notes.txt", {'h', 'i'}});
        TKWTestFileStore::Write(Folders.Sound + "gong.wav", TKWTestSiteFiles::ToneWav(200, 100));
        TKWTestFileStore::Write(Folders.Sound + "BEEP.wav", TKWTestSiteFiles::ToneWav(210, 120));
        IKWDataPtr detectors = CreateKWData();
        // Both detectors share class and version, so a class setting applies to both, while a
        // setting by ID tells them apart.
        for (const TGUID& id : {D1, D2}) {
            IKWDataPtr item = detectors->WriteKWData(GUIDToAnsiString(id));
            item->WriteGUID("DetectorID", id);
            item->WriteText("DisplayName", "Motion");
            item->WriteBoolean("Enabled", true);
            item->WriteString("DetectorClass", cMotion);
            item->WriteInteger("DetectorVersion", static_cast<int32_t>(cMotionVersion.AsInteger()));
        }
        Alarms.SetReply("GetDetectors", detectors);
    }
    // May be called again after DisconnectAll. All three pointers are then replaced together, so a
    // test never mixes managers of two connections.
    void Connect() {
        IKWSiteConnectionPtr connection = Clients.Connect(Site);
        Sounds = connection->SoundManager().Query<IKWClientSoundManager>();
        Repository = connection->Manager(TKWSiteManagerKind::FileRepository).Query<IKWClientFileRepository>();
        AlarmSounds = connection->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>()->GetAlarmSoundManager();
    }
    int Calls(const std::string& AComponent, const std::string& AProcedure) { return Files.Calls(AComponent, AProcedure); }
    // Looks at the alarm manager's calls only; Calls takes the component as an argument.
    IKWDataPtr LastCall(const std::string& AProcedure) { return Files.LastCall("AlarmManager", AProcedure); }
    // Builds an event as a detector of the known class would send it. The code selects event
    // settings, AAlarm the alarm or signal sound, and ARestore marks the end of an event.
    static IKWEventPtr Event(const TGUID& ADetectorID, int32_t AEventCode, bool AAlarm, bool ARestore = false) {
        return Create<TKWEvent, IKWEvent>(
            CreateAlarmEventMessage(AEventCode, 0x100001, AAlarm ? etAlarm : etSignal, ecNormal, ARestore ? detRestore : detSignal),
            1, ADetectorID, "Motion", cMotion, cMotionVersion, ctSystem, false, ltSystem, TGUID{}, TGUID{}, "", nullptr);
    }

    // The order of these members matters: Files and Alarms are built on Site, so Site has to stand
    // above them. Destruction runs in reverse, so the manager pointers and the clients go before
    // the site they talk to.
    const TGUID D1 = TGUID::NewGuid(), D2 = TGUID::NewGuid();
    TKWTestFileStore Folders;
    TKWTestSite Site;
    TKWTestSiteFiles Files{Site, false};
    kw::testing::TKWTestSiteAlarms Alarms{Site};
    kw::testing::TKWTestSiteClients Clients;
    IKWClientSoundManagerPtr Sounds;
    IKWClientFileRepositoryPtr Repository;
    IKWClientAlarmSoundManagerPtr AlarmSounds;
};

// The repository's notes.txt fails the sound filter and does not appear. The local BEEP.wav gives
// the name "BEEP", which equals the listed "Beep" apart from case, so the second list gains only
// Gong.
TEST_F(TKWSoundManagerTest, AvailableSoundsStartWithTheDefaultsThenSortByName) {
    Connect();
    EXPECT_EQ(Sounds->GetAvailableSounds(false), (std::vector<std::string>{"Signal", "Alarm", "Beep", "Zeta"}));
    EXPECT_EQ(Sounds->GetAvailableSounds(true), (std::vector<std::string>{"Signal", "Alarm", "Beep", "Gong", "Zeta"}));
    EXPECT_EQ(AlarmSounds->GetAvailableSounds(false), Sounds->GetAvailableSounds(false));
    EXPECT_EQ(Sounds->GetDefaultAlarmSounds(false), "Signal");
    EXPECT_EQ(Sounds->GetDefaultAlarmSounds(true), "Alarm");
}

TEST_F(TKWSoundManagerTest, NamesResolveToTheDefaultRepositoryOrLocalFile) {
    Connect();
    // Other spellings of the default names still give the lower-case file names, because the path
    // is built from the default sound and not from the text asked for.
    EXPECT_EQ(Sounds->GetSoundFileName("signal"), Folders.Sound + "signal.wav");
    EXPECT_EQ(Sounds->GetSoundFileName("ALARM"), Folders.Sound + "alarm.wav");
    EXPECT_EQ(Sounds->GetSoundFileName("Gong"), Folders.Sound + "gong.wav");
    EXPECT_TRUE(Sounds->GetIsLocalSound("gong"));
    // A repository sound shadows a local file of the same name; before its download it has no
    // file, and the local one counts as local.
    EXPECT_FALSE(Sounds->GetSoundExists("Beep"));
    EXPECT_TRUE(Sounds->GetIsLocalSound("Beep"));
    // The download gives the repository sound a file in the store folder. From here on "beep"
    // resolves to that copy, although BEEP.wav still lies in the sound folder.
    Repository->DownloadFile({"Sound", "beep.wav"});
    EXPECT_EQ(Sounds->GetSoundFileName("beep"), Folders.Store + "beep.wav");
    EXPECT_FALSE(Sounds->GetIsLocalSound("Beep"));
    // Starts with a text in it to show that a failed lookup empties the output.
    std::string file = "unchanged";
    EXPECT_FALSE(Sounds->TryGetSoundFileName("", file));
    EXPECT_EQ(file, "");
    EXPECT_FALSE(Sounds->GetSoundExists("Nothing"));
    // For the alarm sounds an empty name is silence, which resolves.
    EXPECT_TRUE(AlarmSounds->GetSoundFileName("", file));
    EXPECT_EQ(file, "");
}

TEST_F(TKWSoundManagerTest, AddSoundRefusesTakenNamesAndUploadsNewOnes) {
    Connect();
    // With a local copy the name Beep resolves, which is what AddSound checks before it refuses a
    // file.
    Repository->DownloadFile({"Sound", "beep.wav"});
    // One default sound under its own file name, one under another extension, and a repository
    // sound in other case: the name decides, not the file. Folders.Root + "Signal.mp3" is never
    // written here, as the refusal comes before the upload.
    for (const std::string& taken : {Folders.Sound + "alarm.wav", Folders.Root + "Signal.mp3", Folders.Sound + "BEEP.wav"})
        EXPECT_THROW(Sounds->AddSound(taken), EKWFileRepositoryRemoteFileAlreadyExists) << taken;
    // Proves that the refusals happened in the client, without an upload call to the site.
    EXPECT_EQ(Calls("FileRepository", "AddFile"), 0);

    EXPECT_TRUE(Sounds->GetIsLocalSound("Gong"));
    EXPECT_EQ(Sounds->AddSound(Folders.Sound + "gong.wav"), "Gong");
    EXPECT_TRUE(Files.FindFile("Sound", "gong.wav"));
    EXPECT_FALSE(Sounds->GetIsLocalSound("Gong"));  // uploaded: a repository sound now
    // The upload also leaves a copy in the store folder, so the sound resolves at once without a
    // download.
    EXPECT_EQ(Sounds->GetSoundFileName("Gong"), Folders.Store + "gong.wav");

    // Deleting by another spelling removes the file on the site and the copy in the store folder.
    Sounds->DeleteSound("GONG");
    EXPECT_FALSE(Files.FindFile("Sound", "gong.wav"));
    EXPECT_FALSE(std::filesystem::exists(Folders.Store + "gong.wav"));
    Sounds->DeleteSound("Alarm");  // not a repository sound: nothing
    // The count is 1 from "GONG"; "Alarm" is not found among the repository's files, so no call
    // goes out for it.
    EXPECT_EQ(Calls("FileRepository", "DeleteFile"), 1);
    // The gong.wav in the sound folder was never touched, so the name falls back to the local
    // sound.
    EXPECT_TRUE(Sounds->GetIsLocalSound("Gong"));
}

// Three states are kept apart: no setting (the getter gives false), an empty sound (true with an
// empty text, which means silence) and a named sound. Passing std::nullopt takes a setting back to
// the first state.
TEST_F(TKWSoundManagerTest, SettingsHoldNullableSoundsAndVanishWhenEmpty) {
    Connect();
    std::string sound = "x";
    EXPECT_FALSE(AlarmSounds->GetDetectorSound(D1, true, sound));
    EXPECT_EQ(sound, "");
    AlarmSounds->SetDetectorSound(D1, true, std::nullopt);  // no setting, no value: nothing made
    AlarmSounds->SaveDetectorSounds(D1, false, false);
    // The exact list of names shows that neither "Alarm" nor "Signal" nor "Events" is sent for a
    // detector without settings.
    EXPECT_EQ(LastCall("SetDetectorSound")->GetNames(),
              (std::vector<std::string>{"DetectorID", "SetDetectorDefaults", "SetDetectorEventDefaults"}));

    AlarmSounds->SetDetectorSound(D1, true, std::string());
    EXPECT_TRUE(AlarmSounds->GetDetectorSound(D1, true, sound));
    EXPECT_EQ(sound, "");
    // Alarm and signal are separate values, so the empty alarm sound does not create a signal
    // sound.
    EXPECT_FALSE(AlarmSounds->GetDetectorSound(D1, false, sound));
    AlarmSounds->SetDetectorEventSound(D1, 7, std::string("Beep"));
    AlarmSounds->SetDetectorEventSound(D1, 7, std::string("Zeta"));  // replaces
    EXPECT_TRUE(AlarmSounds->GetDetectorEventSound(D1, 7, sound));
    EXPECT_EQ(sound, "Zeta");
    // Takes away both values set above, so the save that follows has nothing left to send for D1.
    AlarmSounds->SetDetectorSound(D1, true, std::nullopt);
    AlarmSounds->SetDetectorEventSound(D1, 7, std::nullopt);
    AlarmSounds->SaveDetectorSounds(D1, false, false);
    EXPECT_FALSE(LastCall("SetDetectorSound")->Exists("Events"));  // the emptied setting is gone

    AlarmSounds->SetDetectorDefaultSound(cMotion, cMotionVersion, false, std::string("Gong"));
    EXPECT_TRUE(AlarmSounds->GetDetectorDefaultSound(cMotion, cMotionVersion, false, sound));
    // Class defaults belong to one exact version and one exact spelling of the class: version 1.0
    // and the lower-case class name find nothing.
    EXPECT_FALSE(AlarmSounds->GetDetectorDefaultSound(cMotion, TKWVersion::Create(1, 0), false, sound));
    EXPECT_FALSE(AlarmSounds->GetDetectorDefaultSound("alarmdetectormotion", cMotionVersion, false, sound));
}

TEST_F(TKWSoundManagerTest, SavedSettingsComeBackWithTheNextConnection) {
    Connect();
    ASSERT_TRUE(AlarmSounds->IsSupported());
    // The signal sound stands first and the alarm sound second, as the reads after the new
    // connection show.
    AlarmSounds->SetDefaultSounds({"Gong", "Beep"});
    AlarmSounds->SetDetectorSound(D1, true, std::string());
    AlarmSounds->SetDetectorEventSound(D1, 7, std::string("Beep"));
    AlarmSounds->SetDetectorDefaultSound(cMotion, cMotionVersion, true, std::string("Beep"));
    AlarmSounds->SetDetectorEventDefaultSound(cMotion, cMotionVersion, 4, std::string("Zeta"));
    // The two flags ask for the class defaults and the class event defaults to be sent along with
    // the detector's own sounds.
    AlarmSounds->SaveDetectorSounds(D1, true, true);
    IKWDataPtr sent = LastCall("SetDetectorSound");
    EXPECT_EQ(sent->ReadString("DetectorClassName"), cMotion);
    EXPECT_EQ(uint32_t(sent->ReadInteger("DetectorVersion", 0)), cMotionVersion.AsInteger());
    // The fallback "absent" tells a stored empty text from a missing entry; the unset signal sound
    // must be missing altogether.
    EXPECT_EQ(sent->ReadText("Alarm", "absent"), "");
    EXPECT_FALSE(sent->Exists("Signal"));
    // A detector the alarm manager does not know sends no class.
    AlarmSounds->SaveDetectorSounds(TGUID::NewGuid(), true, true);
    sent = LastCall("SetDetectorSound");
    EXPECT_FALSE(sent->ReadBoolean("SetDetectorDefaults", true));
    EXPECT_FALSE(sent->ReadBoolean("SetDetectorEventDefaults", true));
    EXPECT_FALSE(sent->Exists("DetectorClassName"));

    // The managers of the old connection are given up here, so the values read below can only have
    // come from the site.
    Clients.DisconnectAll();
    Connect();  // the alarm manager's connect step loads them
    std::string sound;
    EXPECT_EQ(AlarmSounds->GetDefaultSound(false), "Gong");
    EXPECT_EQ(AlarmSounds->GetDefaultSound(true), "Beep");
    EXPECT_TRUE(AlarmSounds->GetDetectorSound(D1, true, sound));
    EXPECT_EQ(sound, "");
    EXPECT_TRUE(AlarmSounds->GetDetectorEventSound(D1, 7, sound));
    EXPECT_EQ(sound, "Beep");
    EXPECT_TRUE(AlarmSounds->GetDetectorEventDefaultSound(cMotion, cMotionVersion, 4, sound));
    EXPECT_EQ(sound, "Zeta");
    // The last two checks differ only in the flag: the class got an alarm sound but never a signal
    // sound.
    EXPECT_TRUE(AlarmSounds->GetDetectorDefaultSound(cMotion, cMotionVersion, true, sound));
    EXPECT_FALSE(AlarmSounds->GetDetectorDefaultSound(cMotion, cMotionVersion, false, sound));

    // An answer without globals empties them; the lists follow the answer.
    Files.SetDetectorSounds(CreateKWData());
    AlarmSounds->Refresh();
    EXPECT_EQ(AlarmSounds->GetDefaultSound(false), "");
    EXPECT_EQ(AlarmSounds->GetDefaultSound(true), "");
    EXPECT_FALSE(AlarmSounds->GetDetectorSound(D1, true, sound));
    EXPECT_FALSE(AlarmSounds->GetDetectorEventDefaultSound(cMotion, cMotionVersion, 4, sound));
}

// Looks for an event's sound in this order: the detector's event sound, the detector's alarm or
// signal sound, the class's event sound, the class's alarm or signal sound, and last the global
// default.
TEST_F(TKWSoundManagerTest, EventSoundFollowsThePriorityChain) {
    Connect();
    // Only beep.wav gets a local file. Zeta.mp3 stays without one, which the case of event 4
    // relies on.
    Repository->DownloadFile({"Sound", "beep.wav"});
    const std::string beep = Folders.Store + "beep.wav", signal = Folders.Sound + "signal.wav",
                      alarm = Folders.Sound + "alarm.wav";
    AlarmSounds->SetDefaultSounds({"Signal", "Alarm"});
    // The class: alarms beep, event 4 names Zeta (no file here), event 5 beeps.
    AlarmSounds->SetDetectorDefaultSound(cMotion, cMotionVersion, true, std::string("Beep"));
    AlarmSounds->SetDetectorEventDefaultSound(cMotion, cMotionVersion, 4, std::string("Zeta"));
    AlarmSounds->SetDetectorEventDefaultSound(cMotion, cMotionVersion, 5, std::string("Beep"));
    // D1: its alarms are silent, its event 7 beeps; D2 has no setting of its own.
    AlarmSounds->SetDetectorSound(D1, true, std::string());
    AlarmSounds->SetDetectorEventSound(D1, 7, std::string("Beep"));
    // The case of D2 with event 4 shows that the first setting found ends the search: Zeta has no
    // file, and the answer is the global alarm.wav, not the class's own alarm sound Beep. The same
    // event as a restore gives an empty name, whatever is set.
    const struct {
        TGUID Detector;
        int32_t Code;
        bool Alarm, Restore;
        std::string File;
    } cases[] = {
        {D1, 1, true, false, ""},                 // the detector's empty sound beats the class default
        {D1, 7, true, false, beep},               // its event sound comes first
        {D1, 1, false, false, signal},            // nothing for its signals: the global default
        {D2, 1, true, false, beep},               // the class's alarm sound
        {D2, 5, true, false, beep},               // the class's event sound
        {D2, 4, true, false, alarm},              // the class's event sound has no file: global default
        {D2, 4, true, true, ""},                  // a restore plays nothing
        {TGUID::NewGuid(), 4, true, false, alarm},  // an unknown detector: global default
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlarmSounds->GetEventSoundFileName(Event(c.Detector, c.Code, c.Alarm, c.Restore)), c.File)
            << (c.Detector == D1 ? "D1 " : "D2 ") << c.Code << (c.Alarm ? " alarm" : " signal");
    // Empty global defaults: events without another setting play nothing.
    AlarmSounds->SetDefaultSounds({"", ""});
    EXPECT_EQ(AlarmSounds->GetEventSoundFileName(Event(TGUID::NewGuid(), 1, true)), "");
    // The class setting still applies, since the global defaults are asked last.
    EXPECT_EQ(AlarmSounds->GetEventSoundFileName(Event(D2, 5, true)), beep);
}

// Runs two connections, one to a virtual site and one to a site with a lowered feature level. In
// both the client has to manage with its built-in defaults.
TEST_F(TKWSoundManagerTest, AVirtualSiteOrAServerWithoutTheFeatureNeverAsks) {
    Site.SetVirtualSite(true);
    Connect();
    EXPECT_FALSE(AlarmSounds->IsSupported());
    AlarmSounds->Refresh();
    EXPECT_EQ(Calls("AlarmManager", "GetDetectorSounds"), 0);
    // Without an answer from the site the global default is the name "Alarm", so an alarm event
    // still has a file to play.
    EXPECT_EQ(AlarmSounds->GetDefaultSound(true), "Alarm");
    EXPECT_EQ(AlarmSounds->GetEventSoundFileName(Event(D1, 1, true)), Folders.Sound + "alarm.wav");

    // The site is changed between the connections, so that the second one starts with the new
    // feature level.
    Clients.DisconnectAll();
    Site.SetVirtualSite(false);
    Site.SetMaxSmallFeature(ssfMeteredExternalConnection);
    // Empties the log, so the count of 0 below covers the second connection alone.
    Site.Server(0)->ClearCallLog();
    Connect();
    EXPECT_FALSE(AlarmSounds->IsSupported());
    EXPECT_FALSE(Repository->IsSupported());
    EXPECT_EQ(Calls("FileRepository", "GetFileList"), 0);
    // The repository adds nothing here, which leaves the two defaults.
    EXPECT_EQ(Sounds->GetAvailableSounds(false), (std::vector<std::string>{"Signal", "Alarm"}));
}

}  // namespace
