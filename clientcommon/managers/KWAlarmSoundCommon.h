#pragma once
// The sound setting of one detector or detector class: an optional sound for its signal events,
// an optional sound for its alarm events, and sounds for single event codes. A set sound may be
// empty: that is silence, not "no setting".
//
// Tree form: "Signal" and "Alarm" texts, each only when set; "Events": unnamed trees
// {"EventCode", "Sound"} in list order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/KWData.h"

namespace kw {

// A value that may be absent; an absent value is "cleared".
template <class T>
using TKWNullable = std::optional<T>;

class TKWDetectorSound {
public:
    // Event code -> sound, in order of addition.
    using TEvents = std::vector<std::pair<int32_t, std::string>>;

    TKWDetectorSound() = default;

    // AAlarm false: the signal sound, true: the alarm sound.
    const TKWNullable<std::string>& GetSound(bool AAlarm) const { return FSounds[AAlarm ? 1 : 0]; }
    void SetSound(bool AAlarm, const TKWNullable<std::string>& ASound) { FSounds[AAlarm ? 1 : 0] = ASound; }
    const TEvents& Events() const { return FEvents; }
    // The sound of the event code, absent when it has no entry.
    TKWNullable<std::string> GetEventSound(int32_t AEventCode) const;
    // A value sets (or replaces) the code's entry, no value removes it.
    void SetEventSound(int32_t AEventCode, const TKWNullable<std::string>& ASound);
    bool IsEmpty() const { return !FSounds[0] && !FSounds[1] && FEvents.empty(); }

    void LoadSounds(const IKWDataPtr& AData);
    void LoadEvents(const IKWDataPtr& AData);
    void SaveSounds(const IKWDataPtr& AData) const;
    IKWDataPtr SaveEvents() const;
    void LoadFromKWData(const IKWDataPtr& AData);
    void SaveToKWData(const IKWDataPtr& AData) const;
    IKWDataPtr SaveToKWData() const;

private:
    TKWNullable<std::string> FSounds[2];
    TEvents FEvents;
};

}  // namespace kw
