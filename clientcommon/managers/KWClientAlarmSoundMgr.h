#pragma once
// Which sound belongs to which event of a site: the global default sounds of signals and alarms,
// defaults per detector class and version (for the class and per event code), and settings per
// detector (for the detector and per event code). The settings are loaded from and saved to the
// site through its alarm manager, and the manager picks the file to play for an event.
//
// An event plays, first hit wins: the detector's sound for the event code, the detector's signal
// or alarm sound, the class default for the event code (else the class default sound); a setting
// that names an empty sound is silence. Nothing found, or a name that does not resolve to a file,
// falls back to the global default of signals or alarms.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/managers/KWAlarmSoundCommon.h"
#include "clientcommon/managers/KWClientSoundMgr.h"
#include "common/KWInterlocked.h"

namespace kw {

// The two global default sounds.
struct TKWAlarmDefaultSounds {
    std::string FSignalSound;
    std::string FAlarmSound;
};

class IKWClientAlarmSoundManager : public virtual IInterface {
public:
    KW_IID("{BB31CDA4-18A2-4902-944C-D31B59B7E452}");
    virtual bool IsSupported() = 0;
    // The file to play for the event; empty: silence.
    virtual std::string GetEventSoundFileName(const IKWEventPtr& AEvent) = 0;
    virtual std::vector<std::string> GetAvailableSounds(bool AIncludeLocalSounds) = 0;
    virtual std::string GetSoundFileName(const std::string& ASound) = 0;
    // An empty sound gives true with an empty file name (silence).
    virtual bool GetSoundFileName(const std::string& ASound, std::string& AFileName) = 0;
    virtual std::string GetDefaultSound(bool AAlarm) = 0;
    // Sets both global defaults and stores them on the site.
    virtual void SetDefaultSounds(const TKWAlarmDefaultSounds& ASounds) = 0;
    // The getters give true with the sound when the setting holds a value for it (an empty sound
    // is a value). The setters change only the local settings: SaveDetectorSounds sends them.
    virtual bool GetDetectorDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion, bool AAlarm,
                                         std::string& ASound) = 0;
    virtual void SetDetectorDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion, bool AAlarm,
                                         const TKWNullable<std::string>& ASound) = 0;
    virtual bool GetDetectorEventDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion,
                                              int32_t AEventCode, std::string& ASound) = 0;
    virtual void SetDetectorEventDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion,
                                              int32_t AEventCode, const TKWNullable<std::string>& ASound) = 0;
    virtual bool GetDetectorSound(const TGUID& ADetectorID, bool AAlarm, std::string& ASound) = 0;
    virtual void SetDetectorSound(const TGUID& ADetectorID, bool AAlarm, const TKWNullable<std::string>& ASound) = 0;
    virtual bool GetDetectorEventSound(const TGUID& ADetectorID, int32_t AEventCode, std::string& ASound) = 0;
    virtual void SetDetectorEventSound(const TGUID& ADetectorID, int32_t AEventCode,
                                       const TKWNullable<std::string>& ASound) = 0;
    // Reloads every setting from the site; nothing when not supported.
    virtual void Refresh() = 0;
    // Sends the detector's settings, and with the flags its class's default sounds and event sounds.
    virtual void SaveDetectorSounds(const TGUID& ADetectorID, bool ASaveDetectorDefaults, bool ASaveEventDefaults) = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
};
using IKWClientAlarmSoundManagerPtr = IPtr<IKWClientAlarmSoundManager>;

class TKWClientAlarmSoundManager : public TKWInterfacedObject, public IKWClientAlarmSoundManager {
    KW_INTERFACES(TKWInterfacedObject, IKWClientAlarmSoundManager)
public:
    // Supported when the primary server has the file repository and alarm sounds and the site is
    // not virtual.
    explicit TKWClientAlarmSoundManager(const IKWSiteConnectionPtr& ASiteConnection);

    bool IsSupported() override { return FSupported; }
    std::string GetEventSoundFileName(const IKWEventPtr& AEvent) override;
    std::vector<std::string> GetAvailableSounds(bool AIncludeLocalSounds) override;
    std::string GetSoundFileName(const std::string& ASound) override;
    bool GetSoundFileName(const std::string& ASound, std::string& AFileName) override;
    std::string GetDefaultSound(bool AAlarm) override { return FDefaultSounds[AAlarm ? 1 : 0]->GetValue(); }
    void SetDefaultSounds(const TKWAlarmDefaultSounds& ASounds) override;
    bool GetDetectorDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion, bool AAlarm,
                                 std::string& ASound) override;
    void SetDetectorDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion, bool AAlarm,
                                 const TKWNullable<std::string>& ASound) override;
    bool GetDetectorEventDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion, int32_t AEventCode,
                                      std::string& ASound) override;
    void SetDetectorEventDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion, int32_t AEventCode,
                                      const TKWNullable<std::string>& ASound) override;
    bool GetDetectorSound(const TGUID& ADetectorID, bool AAlarm, std::string& ASound) override;
    void SetDetectorSound(const TGUID& ADetectorID, bool AAlarm, const TKWNullable<std::string>& ASound) override;
    bool GetDetectorEventSound(const TGUID& ADetectorID, int32_t AEventCode, std::string& ASound) override;
    void SetDetectorEventSound(const TGUID& ADetectorID, int32_t AEventCode,
                               const TKWNullable<std::string>& ASound) override;
    void Refresh() override;
    void SaveDetectorSounds(const TGUID& ADetectorID, bool ASaveDetectorDefaults, bool ASaveEventDefaults) override;
    void BeginUpdate() override { FUpdateLock.lock(); }
    void EndUpdate() override { FUpdateLock.unlock(); }

private:
    // One owning list of settings; a setting that holds nothing is never kept.
    template <class K, class C = std::less<K>>
    struct TSoundList {
        std::recursive_mutex Lock;
        std::map<K, TKWDetectorSound, C> Items;
        bool Get(const K& AKey, const std::function<TKWNullable<std::string>(const TKWDetectorSound&)>& AValue,
                 std::string& ASound);
        void Set(const K& AKey, const TKWNullable<std::string>& ASound,
                 const std::function<void(TKWDetectorSound&, const TKWNullable<std::string>&)>& AChange);
    };
    struct TClassKeyLess {
        bool operator()(const TKWDetectorClassAndVersion& A, const TKWDetectorClassAndVersion& B) const;
    };
    IKWClientSoundManagerPtr SoundManager();
    IKWDataPtr CallAlarmManager(const std::string& AProcName, const IKWDataPtr& AData);

    bool FSupported = false;
    IKWSiteConnectionPtr FSiteConnection;
    std::recursive_mutex FUpdateLock;
    IKWInterlockedValuePtr<std::string> FDefaultSounds[2];
    TSoundList<TKWDetectorClassAndVersion, TClassKeyLess> FDetectorDefaults;
    TSoundList<TGUID> FDetectors;
};

}  // namespace kw
