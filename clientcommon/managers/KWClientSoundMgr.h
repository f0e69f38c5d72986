#pragma once
// The sounds a client can play for alarm and signal events, by name (a file name without folder
// and extension, "Alarm"). They come from three places: the two default sounds "signal.wav" and
// "alarm.wav" in the sound folder, the "Sound" files of the site's file repository, and any further
// sound file that lies in the sound folder (local sounds). The sound manager of a site lists these
// names, resolves a name to the file to play, and adds or removes repository sounds.

#include <string>
#include <vector>

#include "clientcommon/managers/KWClientFileRepository.h"

namespace kw {

class IKWSiteConnection;
using IKWSiteConnectionPtr = IPtr<IKWSiteConnection>;

// The name of a sound file: its name without folder and extension, a first lower-case letter
// upper-cased ("beep.wav" gives "Beep").
std::string GetSoundName(const std::string& AFilePath);
// The default sound file and its name: false the signal, true the alarm.
std::string GetDefaultSoundFile(bool AAlarm);
std::string GetDefaultSoundName(bool AAlarm);

class IKWClientSoundManager : public virtual IInterface {
public:
    KW_IID("{7181945A-C914-445A-9667-F63A4965C4D0}");
    // "Signal" and "Alarm" first, then the repository's (and with AIncludeLocalSounds the local)
    // sound names in ordinal order.
    virtual std::vector<std::string> GetAvailableSounds(bool AIncludeLocalSounds) = 0;
    virtual bool GetSoundExists(const std::string& ASoundName) = 0;
    // A local sound that is neither a default nor a repository sound.
    virtual bool GetIsLocalSound(const std::string& ASoundName) = 0;
    virtual std::string GetDefaultAlarmSounds(bool AAlarm) = 0;
    // The file to play; empty when the name does not resolve.
    virtual std::string GetSoundFileName(const std::string& ASoundName) = 0;
    virtual bool TryGetSoundFileName(const std::string& ASoundName, std::string& AFileName) = 0;
    // Uploads the file as a repository sound and gives its name; EKWFileRepositoryRemoteFileAlreadyExists
    // when a default or repository sound has that name.
    virtual std::string AddSound(const std::string& AFileName) = 0;
    // Removes a repository sound (and its local copy); nothing for another name.
    virtual void DeleteSound(const std::string& ASoundName) = 0;
};
using IKWClientSoundManagerPtr = IPtr<IKWClientSoundManager>;

class TKWClientSoundManager : public TKWInterfacedObject, public IKWClientSoundManager {
    KW_INTERFACES(TKWInterfacedObject, IKWClientSoundManager)
public:
    explicit TKWClientSoundManager(const IKWSiteConnectionPtr& ASiteConnection);

    std::vector<std::string> GetAvailableSounds(bool AIncludeLocalSounds) override;
    bool GetSoundExists(const std::string& ASoundName) override;
    bool GetIsLocalSound(const std::string& ASoundName) override;
    std::string GetDefaultAlarmSounds(bool AAlarm) override { return GetDefaultSoundName(AAlarm); }
    std::string GetSoundFileName(const std::string& ASoundName) override;
    bool TryGetSoundFileName(const std::string& ASoundName, std::string& AFileName) override;
    std::string AddSound(const std::string& AFileName) override;
    void DeleteSound(const std::string& ASoundName) override;

private:
    IKWClientFileRepositoryPtr Repository();
    bool FindRemoteSound(const std::string& ASoundName, TKWRemoteFile& ARemoteFile);
    bool ResolveSoundFileName(const std::string& ASoundName, bool AIncludeLocal, std::string& AFileName);

    IKWSiteConnectionPtr FSiteConnection;
};

}  // namespace kw
