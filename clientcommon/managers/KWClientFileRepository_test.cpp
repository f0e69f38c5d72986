/*
 * Checks the client's file repository from its small helpers up to a connected repository. The
 * tests before the fixture call free functions and static helpers on files they write themselves.
 * The later ones run a repository against a test site held in the fixture, and compare what the
 * repository answers, what lies on disk and which calls the site counted. Site files and local
 * copies that the first refresh should see have to be in place before Connect.
 */
#include "clientcommon/managers/KWClientFileRepository.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWTestFileLimit.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteFiles.h"
#include "tools/test-site/fixtures/KWTestFileStore.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestFileStore;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteFiles;

namespace {

// Takes the characters without a closing zero, so the size is the text length: "original content"
// gives 16 bytes.
std::vector<uint8_t> Bytes(const std::string& AText) { return {AText.begin(), AText.end()}; }

TEST(RemoteFileName, OnlyPlainFileNamesAreSafe) {
    // Two dots inside a name are fine while ".." alone is not, and the UTF-8 bytes of the accented
    // name must not be taken for control characters. The name with a zero inside is built with its
    // length of 7, since a plain literal would end at the zero and test just "a".
    const std::pair<std::string, bool> cases[] = {
        {"beep.wav", true},          {"beep..wav", true},         {"\xC3\xA9t\xC3\xA9 1.mp3", true},
        {"", false},                 {".", false},                {"..", false},
        {"../evil.wav", false},      {"sub/beep.wav", false},     {"/etc/passwd", false},
        {"..\\evil.wav", false},     {"C:\\evil.wav", false},     {std::string("a\0b.wav", 7), false},
        {"line\nbreak.wav", false},  {"tab\t.wav", false},        {"del\x7F.wav", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(IsSafeRemoteFileName(name), safe) << name;
}

// The limit is inclusive: a file of exactly KWFileRepositoryMaxFileSize bytes is read, one byte
// more throws.
TEST(RemoteFileCRC, IsZlibsAndStopsAtTheSizeLimit) {
    TKWTestFileStore folders;
    TKWTestFileStore::Write(folders.Root + "check", Bytes("123456789"));
    EXPECT_EQ(GetFileCRC32(folders.Root + "check"), 0xCBF43926u);  // the CRC-32 check value
    TKWTestFileStore::Write(folders.Root + "limit", std::vector<uint8_t>(KWFileRepositoryMaxFileSize, 7));
    EXPECT_NO_THROW(GetFileCRC32(folders.Root + "limit"));
    TKWTestFileStore::Write(folders.Root + "over", std::vector<uint8_t>(KWFileRepositoryMaxFileSize + 1, 7));
    // A try block instead of EXPECT_THROW, because the message code is checked too. FAIL reports
    // the case where nothing is thrown.
    try {
        GetFileCRC32(folders.Root + "over");
        FAIL() << "no exception";
    } catch (const EKWRemoteFileData& e) {
        EXPECT_EQ(e.MessageCode(), 0x1C0003);
    }
}

// FEnabled is stored under the key "Boolean", and the argument of SaveToKWData decides whether the
// local name is written. Changing a key here breaks reading data written under the old one.
TEST(RemoteFileData, TreeFormUsesTheKeyBooleanAndTheLocalNameOnlyWhenAsked) {
    TKWRemoteFileData data;
    data.FRemoteFile = {"Sound", "beep.wav"};
    data.FLocalFileName = "/store/beep.wav";
    data.FFileSize = 1234;
    // A quarter is exact in binary, so the time can be compared with plain equality after the
    // round trip.
    data.FFileTime = 45000.25;
    data.FHash = 0xCBF43926u;
    data.FEnabled = true;
    IKWDataPtr tree = data.SaveToKWData(false);
    // Compares vectors, so the order of the names counts as well as their spelling.
    EXPECT_EQ(tree->GetNames(), (std::vector<std::string>{"Category", "FileName", "FileSize", "FileTime", "Hash", "Boolean"}));
    // Goes through bytes and back, so the values must survive serialisation and not just a copy of
    // the tree. This load and the one from SaveToKWData(true) both pass true, so the local name is
    // absent here only because the save left it out.
    const TKWRemoteFileData loaded(CreateKWDataFromBytes(tree->SaveToBytes()), true);
    EXPECT_EQ(loaded.FRemoteFile, data.FRemoteFile);
    EXPECT_EQ(loaded.FLocalFileName, "");
    EXPECT_EQ(loaded.FHash, data.FHash);
    EXPECT_EQ(loaded.FFileTime, data.FFileTime);
    EXPECT_TRUE(loaded.FEnabled);
    EXPECT_EQ(TKWRemoteFileData(data.SaveToKWData(true), true).FLocalFileName, "/store/beep.wav");
    // Missing values do not throw; they read as zero and false.
    const TKWRemoteFileData empty(CreateKWData(), true);
    EXPECT_EQ(empty.FFileSize, 0);
    EXPECT_FALSE(empty.FEnabled);
}

// CheckLocalFile works from cheap to costly: a wrong extension or size rejects, an equal time
// accepts, and otherwise the CRC decides.
TEST(RemoteFileData, ALocalCopyPassesOnItsTimeWithoutBeingReadElseOnItsCRC) {
    TKWTestFileStore folders;
    const std::string original = folders.Root + "beep.wav";
    TKWTestFileStore::Write(original, Bytes("original content"));
    // Built from the file on disk, so size, time and CRC are those of the 16 bytes just written.
    const TKWRemoteFileData data({"Sound", "beep.wav"}, original);
    const std::string copy = folders.Root + "copy.wav";
    // Same size and time, other content: taken without reading.
    TKWTestFileStore::Write(copy, Bytes("0riginal content"));
    // Writing gives the copy a time of its own, so the equal time has to be set afterwards. The
    // content differs in its first character only, which keeps the size at 16.
    SetFileLastWriteTime(copy, data.FFileTime);
    EXPECT_TRUE(data.CheckLocalFile(copy, false));
    // Another time: the content decides.
    SetFileLastWriteTime(copy, data.FFileTime - 1);
    EXPECT_FALSE(data.CheckLocalFile(copy, false));
    TKWTestFileStore::Write(copy, Bytes("original content"));
    // The write moved the time again. Setting it one off makes sure that the match below comes
    // from the content and not from the time.
    SetFileLastWriteTime(copy, data.FFileTime - 1);
    EXPECT_TRUE(data.CheckLocalFile(copy, false));
    // The extension must match unless it is ignored; the size always.
    const std::string other = folders.Root + "copy.mp3";
    TKWTestFileStore::Write(other, Bytes("original content"));
    EXPECT_FALSE(data.CheckLocalFile(other, false));
    EXPECT_TRUE(data.CheckLocalFile(other, true));
    // One byte more, 17 against 16, is refused even with the extension ignored.
    TKWTestFileStore::Write(other, Bytes("original content!"));
    EXPECT_FALSE(data.CheckLocalFile(other, true));
    // A missing file is an ordinary "no", not an exception.
    EXPECT_FALSE(data.CheckLocalFile(folders.Root + "missing.wav", false));
}

// Changes the environment of the whole process and puts it back at the end. The checks are EXPECT
// and not ASSERT, so a mismatch does not leave the test before the restoring lines.
TEST(FileStoreFolder, FollowsTheDataHomeUnlessASettingNamesOne) {
    TKWTestFileStore folders;
    // Copied into strings before setenv runs, because a later change of the environment may
    // overwrite what getenv returned. The pointer oldData serves only to tell unset from set.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData ? oldData : "";
    EXPECT_EQ(GetFileRepositoryFolder(), folders.Store);
    // From here on the folder comes from the environment, and it is worked out anew at each call:
    // the loop changes XDG_DATA_HOME between calls and expects the answer to follow.
    SetFileRepositoryFolder("");
    ::setenv("HOME", "/home/somebody", 1);
    const std::pair<const char*, std::string> cases[] = {
        {"/data/home", "/data/home/Bralvino/Bralvino Client/FileStore/"},
        {"relative/data", "/home/somebody/.local/share/Bralvino/Bralvino Client/FileStore/"},  // not absolute: ignored
        {nullptr, "/home/somebody/.local/share/Bralvino/Bralvino Client/FileStore/"},
    };
    for (const auto& [data, folder] : cases) {
        if (data)
            ::setenv("XDG_DATA_HOME", data, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(GetFileRepositoryFolder(), folder) << (data ? data : "(unset)");
    }
    ::setenv("HOME", oldHome.c_str(), 1);
    // A variable that was unset must be unset again, as an empty value is not the same state.
    if (oldData)
        ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// Matching ignores case and accepts a full path, but needs a real extension: "Beep.WAV" passes,
// the bare name "wav" does not.
TEST(FileCategories, SoundFilterAndTheFilterOfAnUnknownCategory) {
    const auto sound = TKWFileCategoryHelper::GetFileFilter("Sound");
    EXPECT_EQ(sound.FText, "Sound Files (*.wav;*.mp3)");
    EXPECT_EQ(sound.FValue, "*.wav;*.mp3");
    EXPECT_TRUE(sound.MatchFile("/x/Beep.WAV"));
    EXPECT_TRUE(sound.MatchFile("zeta.mp3"));
    EXPECT_FALSE(sound.MatchFile("notes.txt"));
    EXPECT_FALSE(sound.MatchFile("wav"));
    // The filter for an unknown category carries the text *.* yet does not match photo.jpg, so
    // that text is not treated as a wildcard for everything.
    const auto other = TKWFileCategoryHelper::GetFileFilter("Pictures");
    EXPECT_EQ(other.FValue, "*.*");
    EXPECT_FALSE(other.MatchFile("photo.jpg"));
}

// The number goes before the extension and counts up to the first free name: with beep.wav taken,
// two copies become beep-1.wav and beep-2.wav.
TEST(FileCopy, TakesTheNextFreeNameAndNeverReplaces) {
    TKWTestFileStore folders;
    std::filesystem::create_directories(folders.Store);
    const std::string source = folders.Root + "source.wav";
    TKWTestFileStore::Write(source, Bytes("new"));
    TKWTestFileStore::Write(folders.Store + "beep.wav", Bytes("old"));
    EXPECT_EQ(TKWClientFileRepository::CopyFileToFolder(source, folders.Store, "beep.wav", false), folders.Store + "beep-1.wav");
    EXPECT_EQ(TKWClientFileRepository::CopyFileToFolder(source, folders.Store, "beep.wav", false), folders.Store + "beep-2.wav");
    // A free name comes back unchanged, without an extension too. The call only works out a name;
    // the list at the end shows that no file was made.
    EXPECT_EQ(TKWClientFileRepository::UniqueTargetName(folders.Store, "noext"), folders.Store + "noext");
    EXPECT_EQ(TKWTestFileStore::Read(folders.Store + "beep.wav"), Bytes("old"));
    EXPECT_EQ(TKWTestFileStore::Read(folders.Store + "beep-2.wav"), Bytes("new"));
    // A file already in the folder with the right extension stays where it is.
    EXPECT_EQ(TKWClientFileRepository::CopyFileToFolder(folders.Store + "beep-1.wav", folders.Store, "chime.wav", false),
              folders.Store + "beep-1.wav");
    // Comparing the whole set also shows that no chime.wav and no leftover of a copy exists.
    EXPECT_EQ(TKWTestFileStore::Names(folders.Store), (std::set<std::string>{"beep.wav", "beep-1.wav", "beep-2.wav"}));
}

// A site whose file store has the three generated sounds (and whatever a test adds before
// connecting), and a connection whose repository has run its first refresh.
class TKWFileRepositoryTest : public ::testing::Test {
protected:
    TKWFileRepositoryTest() { Site.AddUser("demo", TKWTestSite::PasswordHash("demo-password")); }
    // Keeps the pointer in Repository, which the tests use afterwards, so Connect has to come
    // before any use of that member.
    IKWClientFileRepositoryPtr Connect() {
        Repository = Clients.Manager<IKWClientFileRepository>(Site, TKWSiteManagerKind::FileRepository);
        return Repository;
    }
    // The component name is part of the count: DownloadFile is counted under an empty component,
    // AddFile, ModifyFile and DeleteFile under "FileRepository".
    int Calls(const std::string& AComponent, const std::string& AProcedure) { return Files.Calls(AComponent, AProcedure); }
    IKWDataPtr LastCall(const std::string& AProcedure) { return Files.LastCall("FileRepository", AProcedure); }
    // Dereferences the search result unchecked, so it may be called only while the site still has
    // beep.wav.
    TKWTestSiteFiles::TFile Beep() { return *Files.FindFile("Sound", "beep.wav"); }

    // Members are built in this order and destroyed in reverse. Files needs a finished Site, and
    // Repository is released before the clients, the site and the folders it works with.
    TKWTestFileStore Folders;
    TKWTestSite Site;
    TKWTestSiteFiles Files{Site};
    kw::testing::TKWTestSiteClients Clients;
    IKWClientFileRepositoryPtr Repository;
};

TEST_F(TKWFileRepositoryTest, ListsTheSiteFilesAndDownloadsThemIntoTheStore) {
    // The last value marks the file as disabled.
    Files.AddFile({"Sound", "quiet.wav", TKWTestSiteFiles::ToneWav(300, 50), 0, false});
    Connect();
    ASSERT_TRUE(Repository->IsSupported());
    // Asking by category name leaves out the disabled quiet.wav.
    EXPECT_EQ(Repository->GetFiles("Sound"), (std::vector<std::string>{"beep.wav", "chime.wav", "siren.wav"}));
    // An empty category list means no restriction: three generated sounds plus quiet.wav make 4.
    EXPECT_EQ(Repository->GetFiles(std::vector<std::string>{}).size(), 4u);  // the disabled one too
    EXPECT_TRUE(Repository->GetFiles("Other").empty());
    EXPECT_EQ(Repository->GetNewFiles({"Sound"}).size(), 3u);

    Repository->DownloadFile({"Sound", "beep.wav"});
    const std::string local = Repository->GetLocalFileName({"Sound", "beep.wav"});
    EXPECT_EQ(local, Folders.Store + "beep.wav");
    EXPECT_EQ(TKWTestFileStore::Read(local), Beep().Content);
    // The download gives the local file the site's time, which lets a later check accept the copy
    // without reading it.
    EXPECT_EQ(GetFileLastWriteTime(local), Beep().FileTime);
    struct stat st {};
    ASSERT_EQ(::stat(Folders.Store.c_str(), &st), 0);
    // Only the owner may enter the store. The mask drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(TKWTestFileStore::Names(Folders.Store), (std::set<std::string>{"beep.wav"}));

    // A second refresh keeps the copy; a download of a file with a copy asks nothing.
    Repository->Refresh();
    EXPECT_EQ(Repository->GetLocalFileName({"Sound", "beep.wav"}), local);
    Repository->DownloadFile({"Sound", "beep.wav"});
    // Still the one call of the first download.
    EXPECT_EQ(Calls("", "DownloadFile"), 1);
    EXPECT_THROW(Repository->DownloadFile({"Sound", "missing.wav"}), EKWFileRepositoryNoSuchRemoteFile);
}

// Both copies are written before Connect, because the first refresh is what looks for them. They
// are recognised by content, since neither has the name of its remote file.
TEST_F(TKWFileRepositoryTest, ACopyUnderAnotherNameInTheStoreOrTheSoundFolderIsFound) {
    std::filesystem::create_directories(Folders.Store);
    TKWTestFileStore::Write(Folders.Store + "beep-1.wav", Beep().Content);
    TKWTestFileStore::Write(Folders.Sound + "my chime.wav", Files.FindFile("Sound", "chime.wav")->Content);
    Connect();
    EXPECT_EQ(Repository->GetLocalFileName({"Sound", "beep.wav"}), Folders.Store + "beep-1.wav");
    // From the sound folder it is copied into the store under its remote name.
    EXPECT_EQ(Repository->GetLocalFileName({"Sound", "chime.wav"}), Folders.Store + "chime.wav");
    // The copy found in the store keeps its name beep-1.wav; no second copy called beep.wav
    // appears.
    EXPECT_EQ(TKWTestFileStore::Names(Folders.Store), (std::set<std::string>{"beep-1.wav", "chime.wav"}));
    Repository->DownloadFile({"Sound", "beep.wav"});
    // The copy that was found satisfies the download, so the site is not asked.
    EXPECT_EQ(Calls("", "DownloadFile"), 0);
}

TEST_F(TKWFileRepositoryTest, AFailedDownloadLeavesNothingBehindAndTheOldCopyAsItWas) {
    std::filesystem::create_directories(Folders.Store);
    // Right name, wrong content: this must not pass for a local copy, and it must not be
    // overwritten either.
    TKWTestFileStore::Write(Folders.Store + "beep.wav", Bytes("an older beep"));
    Connect();
    ASSERT_EQ(Repository->GetLocalFileName({"Sound", "beep.wav"}), "");
    std::vector<uint8_t> corrupted = Beep().Content;
    // Flipping one bit keeps the length, so only the CRC can reveal it. The second answer also
    // lacks its last byte.
    corrupted[corrupted.size() / 2] ^= 0x40;
    const std::vector<std::vector<uint8_t>> answers = {corrupted, std::vector<uint8_t>(corrupted.begin(), corrupted.end() - 1)};
    for (const auto& answer : answers) {
        Files.SetDownloadContent("beep.wav", answer);
        EXPECT_THROW(Repository->DownloadFile({"Sound", "beep.wav"}), EKWFileRepositoryDownloadFileFailed);
        // Checked after each attempt: neither a partial file nor a numbered one may stay in the
        // store.
        EXPECT_EQ(TKWTestFileStore::Names(Folders.Store), (std::set<std::string>{"beep.wav"}));
        EXPECT_EQ(TKWTestFileStore::Read(Folders.Store + "beep.wav"), Bytes("an older beep"));
        EXPECT_EQ(Repository->GetLocalFileName({"Sound", "beep.wav"}), "");
    }
    // A full disk in the middle of the write: the same.
    Files.SetDownloadContent("beep.wav", Beep().Content);
    {
        // Half the size makes the write break off midway. The block ends the limit before the test
        // writes real content again.
        TKWTestFileSizeLimit limit(Beep().Content.size() / 2);
        EXPECT_ANY_THROW(Repository->DownloadFile({"Sound", "beep.wav"}));
    }
    EXPECT_EQ(TKWTestFileStore::Names(Folders.Store), (std::set<std::string>{"beep.wav"}));
    // The right content goes in beside the old file.
    Repository->DownloadFile({"Sound", "beep.wav"});
    // The name beep.wav is still taken by the old file, so the download gets the next free one.
    EXPECT_EQ(Repository->GetLocalFileName({"Sound", "beep.wav"}), Folders.Store + "beep-1.wav");
    EXPECT_EQ(TKWTestFileStore::Read(Folders.Store + "beep.wav"), Bytes("an older beep"));
}

TEST_F(TKWFileRepositoryTest, NamesThatLeaveTheStoreAreRefusedAndNothingIsWrittenOutside) {
    // Covers parent steps, an absolute path, a subfolder, a backslash and control characters. The
    // name with a zero needs its explicit length of 8, or it would shrink to "nul".
    const std::vector<std::string> hostile = {"../evil.wav", Folders.Root + "evil.wav", "sub/evil.wav",
                                              "..\\evil.wav", "..", std::string("nul\0.wav", 8), "bell\a.wav"};
    const std::vector<uint8_t> content = TKWTestSiteFiles::ToneWav(123, 50);
    // The site itself offers these names, so the refresh has to cope with them and not only the
    // calls below.
    for (const std::string& name : hostile) Files.AddFile({"Sound", name, content});
    // The content is in the sound folder too, where a scan would find it.
    TKWTestFileStore::Write(Folders.Sound + "evil.wav", content);
    Connect();
    // The refresh drops the refused names and keeps the other files, so one bad entry does not
    // spoil the list.
    EXPECT_EQ(Repository->GetFiles("Sound"), (std::vector<std::string>{"beep.wav", "chime.wav", "siren.wav"}));
    for (const std::string& name : hostile) {
        // The exception is the one for an invalid name, not for an unknown file, although the
        // entry is not in the list.
        EXPECT_THROW(Repository->DownloadFile({"Sound", name}), EKWFileRepositoryInvalidFileName) << name;
        EXPECT_THROW(Repository->AddFile(Folders.Sound + "evil.wav", {"Sound", name}), EKWFileRepositoryInvalidFileName);
        EXPECT_THROW(Repository->ModifyFile({"Sound", "beep.wav"}, {"Sound", name}, true), EKWFileRepositoryInvalidFileName);
        // The static helper reports a refused name through its return value, not by an exception.
        EXPECT_EQ(TKWClientFileRepository::CopyFileToFolder(Folders.Sound + "evil.wav", Folders.Store, name, false), "");
    }
    // Counts cannot be negative, so a sum of 0 means that each is 0: the names are refused before
    // any call leaves the client.
    EXPECT_EQ(Calls("FileRepository", "AddFile") + Calls("FileRepository", "ModifyFile") + Calls("", "DownloadFile"), 0);
    // "../evil.wav" seen from the store, and the absolute name, would both land in this root
    // folder.
    for (const std::string& name : TKWTestFileStore::Names(Folders.Root)) EXPECT_TRUE(name == "sound" || name == "store") << name;
    EXPECT_EQ(TKWTestFileStore::Names(Folders.Sound), (std::set<std::string>{"alarm.wav", "signal.wav", "evil.wav"}));
    EXPECT_TRUE(TKWTestFileStore::Names(Folders.Store).empty());
}

TEST_F(TKWFileRepositoryTest, AddingTakesFilesUpToTwoMebibytesAndUploadsOnlyNewContent) {
    Connect();
    const std::string limit = Folders.Root + "limit.wav", over = Folders.Root + "over.wav";
    TKWTestFileStore::Write(limit, std::vector<uint8_t>(KWFileRepositoryMaxFileSize, 1));
    TKWTestFileStore::Write(over, std::vector<uint8_t>(KWFileRepositoryMaxFileSize + 1, 1));
    try {
        Repository->AddFile(over, {"Sound", "over.wav"});
        FAIL() << "no exception";
    } catch (const EKWFileRepositoryFileTooLarge& e) {
        EXPECT_EQ(e.MessageCode(), 0x1C0003);
    }
    // The size is checked first, before the copy into the store and before any call to the site.
    EXPECT_TRUE(TKWTestFileStore::Names(Folders.Store).empty());
    EXPECT_EQ(Calls("FileRepository", "AddFile"), 0);

    Repository->AddFile(limit, {"Sound", "limit.wav"});
    ASSERT_EQ(Files.Uploads().size(), 1u);
    // The bytes sent are compared in full, so a cut or reordered upload would show.
    EXPECT_EQ(Files.Uploads()[0], std::vector<uint8_t>(KWFileRepositoryMaxFileSize, 1));
    EXPECT_EQ(Repository->GetLocalFileName({"Sound", "limit.wav"}), Folders.Store + "limit.wav");
    EXPECT_EQ(Files.FindFile("Sound", "limit.wav")->Content.size(), size_t(KWFileRepositoryMaxFileSize));
    EXPECT_THROW(Repository->AddFile(limit, {"Sound", "limit.wav"}), EKWFileRepositoryRemoteFileAlreadyExists);

    // Content the server has already goes by reference; a file lying in the store stays in place.
    TKWTestFileStore::Write(Folders.Store + "again.wav", Beep().Content);
    Repository->AddFile(Folders.Store + "again.wav", {"Sound", "beep copy.wav"});
    // The count stays at 1 because the site already holds the content of beep.wav.
    EXPECT_EQ(Files.Uploads().size(), 1u);
    EXPECT_EQ(Repository->GetLocalFileName({"Sound", "beep copy.wav"}), Folders.Store + "again.wav");
    // No "beep copy.wav" appears: the local name may differ from the remote one.
    EXPECT_EQ(TKWTestFileStore::Names(Folders.Store), (std::set<std::string>{"again.wav", "limit.wav"}));
}

TEST_F(TKWFileRepositoryTest, AFullDiskDuringAddLeavesNoPartFileAndNoServerEntry) {
    Connect();
    const std::string source = Folders.Root + "big.wav";
    TKWTestFileStore::Write(source, TKWTestSiteFiles::ToneWav(500, 8000));  // 128 KB
    {
        // Set after the source is written, as it would stop that write too. At 16384 bytes the
        // copy into the store fails partway through.
        TKWTestFileSizeLimit limit(16384);
        EXPECT_THROW(Repository->AddFile(source, {"Sound", "big.wav"}), EKWFileRepositoryAddFileFailed);
    }
    EXPECT_TRUE(TKWTestFileStore::Names(Folders.Store).empty());
    // The local copy comes before the server entry, so a failed copy needs no clean-up on the
    // site.
    EXPECT_EQ(Calls("FileRepository", "AddFile"), 0);
    // A failed upload takes the server's new entry away again.
    Site.RegisterProcedure("", "UploadFile", [](const auto&, const auto&) -> IKWDataPtr { throw Exception("disk full"); });
    // This time the copy and the new entry succeed and only the upload fails.
    EXPECT_ANY_THROW(Repository->AddFile(source, {"Sound", "big.wav"}));
    EXPECT_FALSE(Files.FindFile("Sound", "big.wav"));
    // Asks the site again, so the count of 3 reflects the site's list and not just the client's.
    Repository->Refresh();
    EXPECT_EQ(Repository->GetFiles("Sound").size(), 3u);
}

TEST_F(TKWFileRepositoryTest, DeleteKeepsACopySharedWithAnotherFileAndModifySendsOnlyChanges) {
    Files.AddFile({"Sound", "beep twin.wav", Beep().Content});
    std::filesystem::create_directories(Folders.Store);
    TKWTestFileStore::Write(Folders.Store + "shared.wav", Beep().Content);
    Connect();
    // Two remote files with equal content share one local file, which is what makes deletion
    // delicate.
    ASSERT_EQ(Repository->GetLocalFileName({"Sound", "beep.wav"}), Folders.Store + "shared.wav");
    ASSERT_EQ(Repository->GetLocalFileName({"Sound", "beep twin.wav"}), Folders.Store + "shared.wav");
    Repository->DeleteFile({"Sound", "beep.wav"}, true);
    // The default is the opposite of the expected value, so a missing entry fails the check too.
    // The caller asked for deletion from disk, but the twin still needs the file.
    EXPECT_FALSE(LastCall("DeleteFile")->ReadBoolean("DeleteFromDisk", true));
    EXPECT_TRUE(std::filesystem::exists(Folders.Store + "shared.wav"));
    Repository->DeleteFile({"Sound", "beep twin.wav"}, true);
    // The last user of the copy is gone, so now the request goes through and the file is removed.
    EXPECT_TRUE(LastCall("DeleteFile")->ReadBoolean("DeleteFromDisk", false));
    EXPECT_FALSE(std::filesystem::exists(Folders.Store + "shared.wav"));
    Repository->DeleteFile({"Sound", "unknown.wav"}, true);
    // Deleting an unknown file is silently ignored; the count stays at the two real deletions.
    EXPECT_EQ(Calls("FileRepository", "DeleteFile"), 2);

    Repository->ModifyFile({"Sound", "chime.wav"}, {"Sound", "chime.wav"}, true);
    // Same name and same enabled state leave nothing to send.
    EXPECT_EQ(Calls("FileRepository", "ModifyFile"), 0);
    EXPECT_THROW(Repository->ModifyFile({"Sound", "chime.wav"}, {"Sound", "siren.wav"}, true),
                 EKWFileRepositoryRemoteFileAlreadyExists);
    Repository->ModifyFile({"Sound", "chime.wav"}, {"Sound", "gong.wav"}, false);
    IKWDataPtr sent = LastCall("ModifyFile");
    EXPECT_EQ(sent->ReadText("NewFileName"), "gong.wav");
    // The category did not change, so it is left out of the request.
    EXPECT_FALSE(sent->Exists("NewCategory"));
    Repository->Refresh();
    // Of the three sounds, beep.wav was deleted and chime.wav became the disabled gong.wav, which
    // leaves siren.wav.
    EXPECT_EQ(Repository->GetFiles("Sound"), (std::vector<std::string>{"siren.wav"}));  // gong.wav is disabled
}

}  // namespace
