#include "clientcommon/managers/KWAlarmSoundCommon.h"

#include <algorithm>

#include "clientcommon/site/KWClientSiteMgr.h"

namespace kw {

namespace {

const char* const cSoundKeys[2] = {"Signal", "Alarm"};

}  // namespace

TKWNullable<std::string> TKWDetectorSound::GetEventSound(int32_t AEventCode) const {
    for (const auto& [code, sound] : FEvents)
        if (code == AEventCode) return sound;
    return std::nullopt;
}

void TKWDetectorSound::SetEventSound(int32_t AEventCode, const TKWNullable<std::string>& ASound) {
    auto entry = std::find_if(FEvents.begin(), FEvents.end(), [&](const auto& e) { return e.first == AEventCode; });
    if (!ASound) {
        if (entry != FEvents.end()) FEvents.erase(entry);
    } else if (entry != FEvents.end()) {
        entry->second = *ASound;
    } else {
        FEvents.emplace_back(AEventCode, *ASound);
    }
}

void TKWDetectorSound::LoadSounds(const IKWDataPtr& AData) {
    for (int i = 0; i < 2; ++i) {
        if (AData && AData->Exists(cSoundKeys[i]))
            FSounds[i] = AData->ReadText(cSoundKeys[i]);
        else
            FSounds[i].reset();
    }
}

void TKWDetectorSound::LoadEvents(const IKWDataPtr& AData) {
    FEvents.clear();
    for (const IKWDataPtr& entry : NestedTrees(AData))
        FEvents.emplace_back(entry->ReadInteger("EventCode", 0), entry->ReadText("Sound"));
}

void TKWDetectorSound::SaveSounds(const IKWDataPtr& AData) const {
    for (int i = 0; i < 2; ++i)
        if (FSounds[i]) AData->WriteText(cSoundKeys[i], *FSounds[i]);
}

IKWDataPtr TKWDetectorSound::SaveEvents() const {
    IKWDataPtr events = CreateKWData();
    for (const auto& [code, sound] : FEvents) {
        IKWDataPtr entry = events->AddKWData();
        entry->WriteInteger("EventCode", code);
        entry->WriteText("Sound", sound);
    }
    return events;
}

void TKWDetectorSound::LoadFromKWData(const IKWDataPtr& AData) {
    LoadSounds(AData);
    LoadEvents(FindSubTree(AData, "Events"));
}

void TKWDetectorSound::SaveToKWData(const IKWDataPtr& AData) const {
    SaveSounds(AData);
    AData->WriteKWData("Events", SaveEvents());
}

IKWDataPtr TKWDetectorSound::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    SaveToKWData(data);
    return data;
}

}  // namespace kw
