/*
 * Turns sound names into playable files and lists them, from the two default sounds, the site's
 * repository and the sound folder. Each name lookup runs through ResolveSoundFileName, which asks
 * these sources in that order and stops at the first one that knows the name. The repository is
 * fetched anew from the site connection for every call, while the folder's content sits in one
 * process-wide cache behind a mutex. Names are compared with SameText, so a lookup for "ALARM"
 * finds "Alarm".
 */
#include "clientcommon/managers/KWClientSoundMgr.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "clientcommon/site/KWSiteConnection.h"

namespace kw {

namespace {

// The local sounds of one sound folder, read once per folder.
struct TLocalSounds {
    std::string Folder;
    std::vector<std::string> Files, Names;
};

// Reads the folder on the first call and again only when GetSoundFolder gives another path, so a
// file put into the same folder later does not show up. Callers get a copy made under the lock and
// can walk it without holding anything.
TLocalSounds LocalSounds() {
    static std::mutex lock;
    static TLocalSounds cached;
    static bool read = false;
    const std::string folder = GetSoundFolder();
    std::lock_guard<std::mutex> guard(lock);
    if (read && cached.Folder == folder) return cached;
    TLocalSounds sounds;
    sounds.Folder = folder;
    const TKWFileCategoryHelper::TFileFilter filter = TKWFileCategoryHelper::GetFileFilter(KWSoundFileCategory);
    // A folder that cannot be opened gives an empty list, and that is cached like any other
    // result.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // The path is joined without a separator, so the folder has to end in a slash.
            const std::string path = folder + entry->d_name;
            struct stat st {};
            // The regular file test drops "." and ".." and subfolders; stat follows links, so a
            // link to a sound file counts.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !filter.MatchFile(entry->d_name)) continue;
            const std::string name = GetSoundName(path);
            // Names of the default sounds resolve before local ones, so a local "Signal.mp3" could
            // not be reached by its name and is left out.
            if (SameText(name, GetDefaultSoundName(false)) || SameText(name, GetDefaultSoundName(true))) continue;
            sounds.Files.push_back(path);
            sounds.Names.push_back(name);
        }
        ::closedir(dir);
    }
    cached = sounds;
    read = true;
    return sounds;
}

int32_t IndexOfText(const std::vector<std::string>& AList, const std::string& AName) {
    for (size_t i = 0; i < AList.size(); ++i)
        if (SameText(AList[i], AName)) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

std::string GetSoundName(const std::string& AFilePath) {
    // Without a slash the whole text is the file name. "/sounds/beep.wav" has its last slash at 7,
    // so the name starts at 8.
    std::string name = AFilePath.substr(AFilePath.rfind('/') == std::string::npos ? 0 : AFilePath.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.wav" becomes "a.b" and then "A.b". A name such as ".wav"
    // ends up empty.
    if (dot != std::string::npos) name.resize(dot);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

std::string GetDefaultSoundFile(bool AAlarm) { return GetSoundFolder() + (AAlarm ? "alarm.wav" : "signal.wav"); }

std::string GetDefaultSoundName(bool AAlarm) { return AAlarm ? "Alarm" : "Signal"; }

TKWClientSoundManager::TKWClientSoundManager(const IKWSiteConnectionPtr& ASiteConnection)
    : FSiteConnection(ASiteConnection) {}

IKWClientFileRepositoryPtr TKWClientSoundManager::Repository() {
    if (!FSiteConnection) return nullptr;
    return FSiteConnection->Manager(TKWSiteManagerKind::FileRepository).Query<IKWClientFileRepository>();
}

bool TKWClientSoundManager::FindRemoteSound(const std::string& ASoundName, TKWRemoteFile& ARemoteFile) {
    IKWClientFileRepositoryPtr repository = Repository();
    if (!repository) return false;
    for (const TKWRemoteFileName& name : repository->GetFiles(KWSoundFileCategory))
        if (SameText(GetSoundName(name), ASoundName)) {
            ARemoteFile = TKWRemoteFile(KWSoundFileCategory, name);
            return true;
        }
    return false;
}

// AFileName is emptied first, so a failed lookup never leaves the caller's old value in it.
bool TKWClientSoundManager::ResolveSoundFileName(const std::string& ASoundName, bool AIncludeLocal,
                                                 std::string& AFileName) {
    AFileName.clear();
    if (ASoundName.empty()) return false;
    for (bool alarm : {false, true})
        if (SameText(ASoundName, GetDefaultSoundName(alarm))) {
            AFileName = GetDefaultSoundFile(alarm);
            return true;
        }
    TKWRemoteFile remote;
    // A repository sound ends the search even when it has no local file yet: the result is then
    // false, and a local file of that name is not tried.
    if (FindRemoteSound(ASoundName, remote)) {
        AFileName = Repository()->GetLocalFileName(remote);
        return !AFileName.empty();
    }
    if (AIncludeLocal) {
        const TLocalSounds local = LocalSounds();
        const int32_t i = IndexOfText(local.Names, ASoundName);
        if (i >= 0) {
            AFileName = local.Files[size_t(i)];
            return true;
        }
    }
    return false;
}

bool TKWClientSoundManager::TryGetSoundFileName(const std::string& ASoundName, std::string& AFileName) {
    return ResolveSoundFileName(ASoundName, true, AFileName);
}

std::string TKWClientSoundManager::GetSoundFileName(const std::string& ASoundName) {
    std::string file;
    return TryGetSoundFileName(ASoundName, file) ? file : std::string();
}

bool TKWClientSoundManager::GetSoundExists(const std::string& ASoundName) { return !GetSoundFileName(ASoundName).empty(); }

bool TKWClientSoundManager::GetIsLocalSound(const std::string& ASoundName) {
    std::string file;
    // Resolving without local sounds must fail, so a local file counts as local until a default or
    // repository sound of its name has a file.
    return IndexOfText(LocalSounds().Names, ASoundName) >= 0 && !ResolveSoundFileName(ASoundName, false, file);
}

std::vector<std::string> TKWClientSoundManager::GetAvailableSounds(bool AIncludeLocalSounds) {
    std::vector<std::string> sounds;
    const TKWFileCategoryHelper::TFileFilter filter = TKWFileCategoryHelper::GetFileFilter(KWSoundFileCategory);
    if (IKWClientFileRepositoryPtr repository = Repository())
        for (const TKWRemoteFileName& name : repository->GetFiles(KWSoundFileCategory))
            if (filter.MatchFile(name)) sounds.push_back(GetSoundName(name));
    // Local names come after the repository's, so a local "BEEP" is dropped when "Beep" is already
    // listed.
    if (AIncludeLocalSounds)
        for (const std::string& name : LocalSounds().Names)
            if (IndexOfText(sounds, name) < 0) sounds.push_back(name);
    std::sort(sounds.begin(), sounds.end());
    // The signal must go in before the alarm, whose position 1 needs an element in front of it:
    // Beep, Zeta becomes Signal, Beep, Zeta and then Signal, Alarm, Beep, Zeta.
    for (bool alarm : {false, true}) {
        const std::string name = GetDefaultSoundName(alarm);
        const auto found = std::find(sounds.begin(), sounds.end(), name);
        if (found != sounds.end()) sounds.erase(found);
        sounds.insert(sounds.begin() + (alarm ? 1 : 0), name);
    }
    return sounds;
}

std::string TKWClientSoundManager::AddSound(const std::string& AFileName) {
    const std::string name = GetSoundName(AFileName);
    std::string existing;
    // Local sounds are left out of this check, otherwise a file in the sound folder could not be
    // uploaded under its own name.
    if (ResolveSoundFileName(name, false, existing))
        throw EKWFileRepositoryRemoteFileAlreadyExists("File already exists in the remote repository.",
                                                       KWMsgFileRepositoryRemoteFileAlreadyExists);
    IKWClientFileRepositoryPtr repository = Repository();
    if (!repository) throw EKWFileRepository("The site has no file repository.");
    const size_t slash = AFileName.rfind('/');
    // The repository gets the file name with its extension and its case; the caller gets the
    // display name.
    repository->AddFile(AFileName, TKWRemoteFile(KWSoundFileCategory, AFileName.substr(slash == std::string::npos ? 0 : slash + 1)));
    return name;
}

void TKWClientSoundManager::DeleteSound(const std::string& ASoundName) {
    TKWRemoteFile remote;
    if (FindRemoteSound(ASoundName, remote)) Repository()->DeleteFile(remote, true);
}

}  // namespace kw
