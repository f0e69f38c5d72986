/*
 * Keeps the sound settings of a site in memory and resolves an event to a file through them.
 * Refresh fills the two global defaults and two maps, one keyed by detector class and version and
 * one by detector ID, from a single server answer. Setters change the maps only, and the save
 * methods build a request from them. FUpdateLock serialises refreshing and saving and stays held
 * over the server call, while each map has its own lock, taken after FUpdateLock and released
 * before the call.
 */
#include "clientcommon/managers/KWClientAlarmSoundMgr.h"

#include "clientcommon/managers/KWClientAlarmManager.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"

namespace kw {

namespace {

constexpr int32_t cCallTimeout = 300;

}  // namespace

// Orders by class name, then by version, so each version of a class has its own entry: (A, 2)
// comes before (A, 3), and both before (B, 1). Equal keys give false both ways, as std::map
// requires.
bool TKWClientAlarmSoundManager::TClassKeyLess::operator()(const TKWDetectorClassAndVersion& A,
                                                           const TKWDetectorClassAndVersion& B) const {
    if (A.FDetectorClassName != B.FDetectorClassName) return A.FDetectorClassName < B.FDetectorClassName;
    return A.FDetectorVersion < B.FDetectorVersion;
}

// Gives false in two cases: there is no entry for the key, or the entry lacks the value AValue
// picks, for example an entry that holds only an event sound when the alarm sound is asked for.
// ASound is empty in both, so only the result tells "not set" from "set to silence".
template <class K, class C>
bool TKWClientAlarmSoundManager::TSoundList<K, C>::Get(
    const K& AKey, const std::function<TKWNullable<std::string>(const TKWDetectorSound&)>& AValue, std::string& ASound) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    ASound.clear();
    const auto setting = Items.find(AKey);
    if (setting == Items.end()) return false;
    const TKWNullable<std::string> value = AValue(setting->second);
    if (!value) return false;
    ASound = *value;
    return true;
}

template <class K, class C>
void TKWClientAlarmSoundManager::TSoundList<K, C>::Set(
    const K& AKey, const TKWNullable<std::string>& ASound,
    const std::function<void(TKWDetectorSound&, const TKWNullable<std::string>&)>& AChange) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    auto setting = Items.find(AKey);
    if (setting == Items.end()) {
        // Clearing a value of an entry that doesn't exist must not create one.
        if (!ASound) return;
        setting = Items.emplace(AKey, TKWDetectorSound()).first;
    }
    AChange(setting->second, ASound);
    // Keeps the rule that no empty entry stays in the map. Clearing the only value of an entry
    // removes the entry too.
    if (setting->second.IsEmpty()) Items.erase(setting);
}

TKWClientAlarmSoundManager::TKWClientAlarmSoundManager(const IKWSiteConnectionPtr& ASiteConnection)
    : FSiteConnection(ASiteConnection) {
    // Decided once, at construction. A null connection ends the test at its first operand, so the
    // features and the site manager are asked only when there is a connection.
    FSupported = ASiteConnection &&
                 ASiteConnection->GetPrimaryServerFeatures().IsSmallFeatureSupported(ssfFileRepositoryAndAlarmSoundManager) &&
                 !ASiteConnection->SiteMgr()->GetVirtualSite();
    // Index 0 is the signal sound and 1 the alarm sound, here and wherever the array is used. The
    // initial names make GetDefaultSound usable before the first Refresh.
    for (bool alarm : {false, true}) FDefaultSounds[alarm ? 1 : 0] = CreateInterlockedValue(GetDefaultSoundName(alarm));
}

// Fetched for each use and not kept. It throws when there is none, so callers need no check of
// their own for that case.
IKWClientSoundManagerPtr TKWClientAlarmSoundManager::SoundManager() {
    IPtr<IInterface> manager = FSiteConnection ? FSiteConnection->SoundManager() : nullptr;
    if (!manager) throw EKWClientComponent("The sound manager is not available.");
    return manager.Query<IKWClientSoundManager>();
}

IKWDataPtr TKWClientAlarmSoundManager::CallAlarmManager(const std::string& AProcName, const IKWDataPtr& AData) {
    if (!FSiteConnection) throw EKWClientComponent("The site connection is not available.");
    return FSiteConnection->CallRegisteredProc(TKWClientAlarmManager::ComponentID(), AProcName, AData, cCallTimeout);
}

std::vector<std::string> TKWClientAlarmSoundManager::GetAvailableSounds(bool AIncludeLocalSounds) {
    return SoundManager()->GetAvailableSounds(AIncludeLocalSounds);
}

// An empty name returns before the sound manager is asked, so silence works even where none is
// available. False means that the name did not resolve to a file.
bool TKWClientAlarmSoundManager::GetSoundFileName(const std::string& ASound, std::string& AFileName) {
    AFileName.clear();
    if (ASound.empty()) return true;
    return SoundManager()->TryGetSoundFileName(ASound, AFileName);
}

// Merges silence and an unresolved name into an empty string; use the other overload where the two
// must be told apart.
std::string TKWClientAlarmSoundManager::GetSoundFileName(const std::string& ASound) {
    std::string file;
    return GetSoundFileName(ASound, file) ? file : std::string();
}

void TKWClientAlarmSoundManager::SetDefaultSounds(const TKWAlarmDefaultSounds& ASounds) {
    // Held over the call to the site, so a Refresh on another thread can't put older values back
    // in between. The local values are set first and stay set if the call throws.
    std::lock_guard<std::recursive_mutex> update(FUpdateLock);
    FDefaultSounds[0]->SetValue(ASounds.FSignalSound);
    FDefaultSounds[1]->SetValue(ASounds.FAlarmSound);
    IKWDataPtr request = CreateKWData();
    IKWDataPtr globals = request->WriteKWData("Globals");
    globals->WriteText("Signal", ASounds.FSignalSound);
    globals->WriteText("Alarm", ASounds.FAlarmSound);
    CallAlarmManager("SetGlobalSounds", request);
}

bool TKWClientAlarmSoundManager::GetDetectorDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion,
                                                         bool AAlarm, std::string& ASound) {
    return FDetectorDefaults.Get({ADetectorClassName, AVersion}, [&](const auto& s) { return s.GetSound(AAlarm); }, ASound);
}

void TKWClientAlarmSoundManager::SetDetectorDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion,
                                                         bool AAlarm, const TKWNullable<std::string>& ASound) {
    // The class default and its event sounds share one entry, so clearing one leaves the others in
    // place.
    FDetectorDefaults.Set({ADetectorClassName, AVersion}, ASound, [&](auto& s, const auto& v) { s.SetSound(AAlarm, v); });
}

bool TKWClientAlarmSoundManager::GetDetectorEventDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion,
                                                              int32_t AEventCode, std::string& ASound) {
    return FDetectorDefaults.Get({ADetectorClassName, AVersion},
                                 [&](const auto& s) { return s.GetEventSound(AEventCode); }, ASound);
}

void TKWClientAlarmSoundManager::SetDetectorEventDefaultSound(const std::string& ADetectorClassName, TKWVersion AVersion,
                                                              int32_t AEventCode, const TKWNullable<std::string>& ASound) {
    FDetectorDefaults.Set({ADetectorClassName, AVersion}, ASound,
                          [&](auto& s, const auto& v) { s.SetEventSound(AEventCode, v); });
}

bool TKWClientAlarmSoundManager::GetDetectorSound(const TGUID& ADetectorID, bool AAlarm, std::string& ASound) {
    return FDetectors.Get(ADetectorID, [&](const auto& s) { return s.GetSound(AAlarm); }, ASound);
}

void TKWClientAlarmSoundManager::SetDetectorSound(const TGUID& ADetectorID, bool AAlarm,
                                                  const TKWNullable<std::string>& ASound) {
    FDetectors.Set(ADetectorID, ASound, [&](auto& s, const auto& v) { s.SetSound(AAlarm, v); });
}

bool TKWClientAlarmSoundManager::GetDetectorEventSound(const TGUID& ADetectorID, int32_t AEventCode, std::string& ASound) {
    return FDetectors.Get(ADetectorID, [&](const auto& s) { return s.GetEventSound(AEventCode); }, ASound);
}

void TKWClientAlarmSoundManager::SetDetectorEventSound(const TGUID& ADetectorID, int32_t AEventCode,
                                                       const TKWNullable<std::string>& ASound) {
    FDetectors.Set(ADetectorID, ASound, [&](auto& s, const auto& v) { s.SetEventSound(AEventCode, v); });
}

void TKWClientAlarmSoundManager::Refresh() {
    if (!FSupported) return;
    std::lock_guard<std::recursive_mutex> update(FUpdateLock);
    IKWDataPtr request = CreateKWData();
    for (const char* key : {"GetGlobals", "GetDetectorDefaults", "GetDetectors"}) request->WriteBoolean(key, true);
    // Asked before anything is cleared, so a failing call leaves the present settings untouched.
    // No map lock is held meanwhile, so getters don't wait for the server. Local changes that were
    // not saved are replaced by the answer.
    IKWDataPtr answer = CallAlarmManager("GetDetectorSounds", request);
    IKWDataPtr globals = FindSubTree(answer, "Globals");
    // Without globals in the answer the defaults become empty, which means silence, and not the
    // names set by the constructor.
    FDefaultSounds[0]->SetValue(globals ? globals->ReadText("Signal") : std::string());
    FDefaultSounds[1]->SetValue(globals ? globals->ReadText("Alarm") : std::string());
    {
        std::lock_guard<std::recursive_mutex> guard(FDetectorDefaults.Lock);
        FDetectorDefaults.Items.clear();
        for (const IKWDataPtr& item : NestedTrees(FindSubTree(answer, "DetectorDefaults"))) {
            TKWDetectorSound sound;
            sound.LoadFromKWData(item);
            // The map is filled directly and not through Set, so the rule against empty entries
            // has to be kept here.
            if (sound.IsEmpty()) continue;
            // The version travels as a signed integer and is cast back, so -1 on the wire stands
            // for 4294967295. A missing version counts as 0.
            const TKWDetectorClassAndVersion key(item->ReadString("DetectorClassName"),
                                                 static_cast<uint32_t>(item->ReadInteger("DetectorVersion", 0)));
            FDetectorDefaults.Items[key] = std::move(sound);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(FDetectors.Lock);
        FDetectors.Items.clear();
        for (const IKWDataPtr& item : NestedTrees(FindSubTree(answer, "Detectors"))) {
            TKWDetectorSound sound;
            sound.LoadFromKWData(item);
            if (!sound.IsEmpty()) FDetectors.Items[item->ReadGUID("DetectorID", TGUID{})] = std::move(sound);
        }
    }
}

void TKWClientAlarmSoundManager::SaveDetectorSounds(const TGUID& ADetectorID, bool ASaveDetectorDefaults,
                                                    bool ASaveEventDefaults) {
    std::string className;
    TKWVersion version;
    bool knownClass = false;
    // The class is looked up before FUpdateLock is taken, so that lock is not held while calling
    // into the alarm manager.
    if (FSiteConnection)
        if (auto alarms = FSiteConnection->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>())
            if (IKWAlarmDetectorPtr detector = alarms->GetDetector(ADetectorID)) {
                className = detector->GetDetectorClass();
                version = detector->GetDetectorVersion();
                knownClass = true;
            }
    std::lock_guard<std::recursive_mutex> update(FUpdateLock);
    IKWDataPtr request = CreateKWData();
    request->WriteGUID("DetectorID", ADetectorID);
    // Class defaults can be addressed only by class and version. For a detector the alarm manager
    // doesn't know, both flags go out as false and only the detector's own settings are sent.
    request->WriteBoolean("SetDetectorDefaults", ASaveDetectorDefaults && knownClass);
    request->WriteBoolean("SetDetectorEventDefaults", ASaveEventDefaults && knownClass);
    if (knownClass && (ASaveDetectorDefaults || ASaveEventDefaults)) {
        request->WriteString("DetectorClassName", className);
        request->WriteInteger("DetectorVersion", static_cast<int32_t>(version.AsInteger()));
        std::lock_guard<std::recursive_mutex> guard(FDetectorDefaults.Lock);
        const auto setting = FDetectorDefaults.Items.find({className, version});
        // If the class has no entry, a requested flag still goes out as true, but without its
        // subtree.
        if (setting != FDetectorDefaults.Items.end()) {
            if (ASaveDetectorDefaults) setting->second.SaveSounds(request->WriteKWData("DetectorDefaults"));
            if (ASaveEventDefaults) request->WriteKWData("EventDefaults", setting->second.SaveEvents());
        }
    }
    {
        // The other map's guard has ended by now, so the two map locks are never held together.
        // The detector's own settings are written into the request itself and not into a subtree.
        std::lock_guard<std::recursive_mutex> guard(FDetectors.Lock);
        const auto setting = FDetectors.Items.find(ADetectorID);
        if (setting != FDetectors.Items.end()) setting->second.SaveToKWData(request);
    }
    CallAlarmManager("SetDetectorSound", request);
}

std::string TKWClientAlarmSoundManager::GetEventSoundFileName(const IKWEventPtr& AEvent) {
    if (!AEvent || AEvent->GetDetectorEventType() == detRestore) return {};
    const bool alarm = AEvent->IsAlarm();
    const TGUID detectorID = AEvent->GetDetectorID();
    const int32_t eventCode = AEvent->GetEventCode();
    std::string sound;
    // The order of the operands is the precedence. An empty sound for the event code counts as
    // found, so a detector with an alarm sound can still silence a single code.
    bool found = GetDetectorEventSound(detectorID, eventCode, sound) || GetDetectorSound(detectorID, alarm, sound);
    // The class defaults are looked up by the class and version of the listed detector. If the
    // detector isn't listed, the search goes straight to the global default.
    if (!found && FSiteConnection)
        if (auto alarms = FSiteConnection->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>())
            if (IKWAlarmDetectorPtr detector = alarms->GetDetector(detectorID))
                found = GetDetectorEventDefaultSound(detector->GetDetectorClass(), detector->GetDetectorVersion(),
                                                     eventCode, sound) ||
                        GetDetectorDefaultSound(detector->GetDetectorClass(), detector->GetDetectorVersion(), alarm, sound);
    std::string file;
    if (found) {
        if (sound.empty()) return {};
        // A name that doesn't resolve falls through to the global default. If that fails as well,
        // the result is empty and nothing plays.
        if (GetSoundFileName(sound, file)) return file;
    }
    return GetSoundFileName(GetDefaultSound(alarm), file) ? file : std::string();
}

}  // namespace kw
