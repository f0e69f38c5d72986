/*
 * Checks how a camera's rotation is saved and loaded in both tree forms. One test takes the four
 * rotations through save, bytes and load; the other feeds missing, mistyped and unknown values and
 * expects rt0.
 */
#include "sdk/visual/overlay/KWCameraCommon.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(KWCameraDisplaySettings, SavedTreesAreSharedAndReadBackInBothForms) {
    const char* const names[] = {"rt0", "rt90", "rt180", "rt270"};
    for (int r = 0; r < 4; ++r) {
        TKWCameraDisplaySettings s;
        s.SetRotationType(static_cast<TKWRotationType>(r));
        IKWDataPtr frame = s.SaveToVideoFrame();
        // Equal pointers show that the second save handed out the same tree, not an equal copy.
        EXPECT_EQ(frame.Get(), s.SaveToVideoFrame().Get());
        EXPECT_EQ(frame->ReadString("RotationType"), names[r]);
        IKWDataPtr config = s.SaveToKWData();
        EXPECT_EQ(config.Get(), s.SaveToKWData().Get());
        EXPECT_EQ(config->GetNames(), std::vector<std::string>{"Rotation"});

        // Through the stream form, as a frame or a configuration arrives.
        TKWCameraDisplaySettings back;
        back.LoadFromVideoFrame(CreateKWDataFromBytes(frame->SaveToBytes()));
        EXPECT_EQ(back.RotationType(), s.RotationType());
        // Back to rt0, so that the configuration load cannot pass on the value the frame load
        // left.
        back.Init();
        back.LoadFromKWData(CreateKWDataFromBytes(config->SaveToBytes()));
        EXPECT_EQ(back.RotationType(), s.RotationType());
    }
}

TEST(KWCameraDisplaySettings, MissingOrUnknownRotationsReadAsRt0) {
    auto configWith = [](auto&& AEdit) {
        IKWDataPtr d = CreateKWData();
        AEdit(d);
        return d;
    };
    // Each tree goes through both loaders, so a bad value under one name is a missing name for the
    // other loader. The integers 2 and 1 would be rotations if cast, but are not names.
    const IKWDataPtr trees[] = {
        nullptr,
        CreateKWData(),
        configWith([](IKWDataPtr& d) { d->WriteKWData("Rotation")->WriteString("Type", "rt45"); }),
        configWith([](IKWDataPtr& d) { d->WriteKWData("Rotation")->WriteInteger("Type", 2); }),
        configWith([](IKWDataPtr& d) { d->WriteString("Rotation", "rt90"); }),
        configWith([](IKWDataPtr& d) { d->WriteString("RotationType", "rt-1"); }),
        configWith([](IKWDataPtr& d) { d->WriteInteger("RotationType", 1); }),
    };
    for (const IKWDataPtr& tree : trees) {
        TKWCameraDisplaySettings s;
        // Starts away from rt0, so the load itself must have reset it.
        s.SetRotationType(TKWRotationType::rt180);
        s.LoadFromKWData(tree);
        EXPECT_EQ(s.RotationType(), TKWRotationType::rt0);
        // Saving after such a load gives the rt0 tree, never an index outside the four.
        EXPECT_EQ(s.SaveToKWData()->ReadKWData("Rotation")->ReadString("Type"), "rt0");
        s.SetRotationType(TKWRotationType::rt270);
        s.LoadFromVideoFrame(tree);
        EXPECT_EQ(s.RotationType(), TKWRotationType::rt0);
    }
    IKWDataPtr empty = CreateKWData();
    TKWCameraDisplaySettings().LoadFromKWData(empty);
    EXPECT_EQ(empty->GetCount(), 0);  // reading adds nothing to the caller's tree

    TKWCameraDisplaySettings cast;
    // -1 fails r >= 0 in Slot, which then gives 0, the place of the rt0 tree.
    cast.FRotationType = static_cast<TKWRotationType>(-1);
    EXPECT_EQ(cast.SaveToVideoFrame()->ReadString("RotationType"), "rt0");
}

}  // namespace
}  // namespace kw
