#include "clientcommon/managers/KWAlarmSoundCommon.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

TEST(DetectorSound, AnEmptyTextIsASetSoundAndUnsetSoundsAreNotWritten) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteText("Alarm", "");
    TKWDetectorSound sound;
    sound.SetSound(false, std::string("stale"));
    sound.SetEventSound(1, std::string("stale"));
    sound.LoadFromKWData(tree);
    EXPECT_EQ(sound.GetSound(true), std::optional<std::string>(""));
    EXPECT_FALSE(sound.GetSound(false));
    EXPECT_TRUE(sound.Events().empty());  // no "Events": an empty list
    EXPECT_FALSE(sound.IsEmpty());

    IKWDataPtr saved = sound.SaveToKWData();
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"Alarm", "Events"}));
    sound.SetSound(true, std::nullopt);
    EXPECT_TRUE(sound.IsEmpty());
}

TEST(DetectorSound, EventEntriesKeepTheirOrderThroughTheStream) {
    TKWDetectorSound sound;
    sound.SetSound(false, std::string("Beep"));
    for (const auto& [code, name] : std::vector<std::pair<int32_t, std::string>>{{9, "Zeta"}, {2, ""}, {5, "Gong"}})
        sound.SetEventSound(code, name);
    sound.SetEventSound(2, std::string("Beep"));  // replaces in place
    sound.SetEventSound(5, std::nullopt);         // removes
    TKWDetectorSound loaded;
    loaded.LoadFromKWData(CreateKWDataFromBytes(sound.SaveToKWData()->SaveToBytes()));
    EXPECT_EQ(loaded.Events(), (TKWDetectorSound::TEvents{{9, "Zeta"}, {2, "Beep"}}));
    EXPECT_EQ(loaded.GetSound(false), std::optional<std::string>("Beep"));
    EXPECT_FALSE(loaded.GetSound(true));
    EXPECT_EQ(loaded.GetEventSound(9), std::optional<std::string>("Zeta"));
    EXPECT_FALSE(loaded.GetEventSound(5));
}

}  // namespace
