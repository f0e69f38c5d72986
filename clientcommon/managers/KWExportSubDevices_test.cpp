/*
 * Checks how sub-device entries are sorted, removed, copied and read back. The first test drives
 * one object through a series of adds and removals, so its later expectations depend on the
 * earlier steps. The second changes the source after copying to prove independence, then loads a
 * hand-built tree to pin down the defaults.
 */
#include "clientcommon/managers/KWExportSubDevices.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kw {
namespace {

const TGUID GSite = StringToGUID("{11111111-0000-0000-0000-000000000001}");
TGUID Id(int AN) {
    char text[40];
    // The text takes 38 characters plus the terminating null, which fits the 40 bytes.
    std::snprintf(text, sizeof text, "{22222222-0000-0000-0000-%012d}", AN);
    return StringToGUID(text);
}

TEST(ExportSubDevices, AddSortsByCategoryAndRemoveTakesTheFirstMatch) {
    TKWExportSubDevices devices;
    struct Case {
        const char* Category;
        int Cameras, Audios, Detectors;
    } cases[] = {{"Camera", 1, 0, 0}, {"AudioSource", 1, 1, 0}, {"AlarmManager", 1, 1, 1},
                 {"Detector", 1, 1, 1}, {"camera", 1, 1, 1}, {"", 1, 1, 1}};
    int n = 0;
    // The counts are running totals on one object: the last three categories match no list, so the
    // totals stay at 1, 1, 1.
    for (const Case& c : cases) {
        devices.Add(GSite, Id(++n), c.Category, "name");
        EXPECT_EQ(devices.CameraCount(), c.Cameras) << c.Category;
        EXPECT_EQ(devices.AudioCount(), c.Audios) << c.Category;
        EXPECT_EQ(devices.DetectorCount(), c.Detectors) << c.Category;
    }
    EXPECT_TRUE(devices.Cameras[0].Enabled);
    EXPECT_FALSE(devices.Cameras[0].EventData);

    devices.Add(GSite, Id(7), "Camera", "second");
    // Cameras now holds the IDs 1, 7, 1. Removing 99 changes nothing, and removing 1 takes the
    // front entry only, leaving 7, 1.
    devices.Add(GSite, Id(1), "Camera", "third, same ID as the first");
    devices.RemoveCamera(Id(99));
    EXPECT_EQ(devices.CameraCount(), 3);
    devices.RemoveCamera(Id(1));
    ASSERT_EQ(devices.CameraCount(), 2);
    EXPECT_EQ(devices.Cameras[0].DisplayName, "second");
    EXPECT_EQ(devices.Cameras[1].DisplayName, "third, same ID as the first");
    devices.RemoveAudio(Id(2));
    EXPECT_EQ(devices.AudioCount(), 0);
}

TEST(ExportSubDevices, CopiesAreDeepAndTheTreeReadsMissingKeysAsDefaults) {
    TKWExportSubDevices source;
    source.Add(GSite, Id(1), "Camera", "Gate");
    source.Cameras[0].EventData = CreateKWData();
    source.Cameras[0].EventData->WriteInteger("Code", 5);
    source.Add(GSite, Id(2), "AudioSource", "Mic");

    TKWExportSubDevices copy;
    // This detector has to vanish, since Init replaces what the target held.
    copy.Add(GSite, Id(9), "AlarmManager", "replaced");
    copy.Init(source);
    // Written after the copy was made, so reading 5 from the copy shows that its event data is
    // separate.
    source.Cameras[0].EventData->WriteInteger("Code", 6);
    ASSERT_EQ(copy.CameraCount(), 1);
    EXPECT_EQ(copy.DetectorCount(), 0);
    EXPECT_EQ(copy.Cameras[0].DisplayName, "Gate");
    EXPECT_EQ(copy.Cameras[0].SubDeviceID, Id(1));
    EXPECT_EQ(copy.Cameras[0].EventData->ReadInteger("Code"), 5);
    EXPECT_FALSE(copy.Audios.at(0).EventData);

    TKWExportSubDevices other;
    other.AssignAudios(copy.CopyAudios());
    EXPECT_EQ(other.AudioCount(), 1);
    EXPECT_EQ(other.Audios[0].DisplayName, "Mic");

    // An entry with nothing but its IDs.
    IKWDataPtr tree = CreateKWData();
    // The tree has no other list, so the cameras must load as empty. The entry lands in Detectors
    // although its category is missing.
    IKWDataPtr entry = tree->WriteKWData("Detectors")->AddKWData();
    entry->WriteGUID("SubDeviceID", Id(3));
    TKWExportSubDevices read;
    read.LoadFromKWData(tree);
    ASSERT_EQ(read.DetectorCount(), 1);
    EXPECT_EQ(read.Detectors[0].SubDeviceID, Id(3));
    EXPECT_EQ(read.Detectors[0].Category, "");
    EXPECT_EQ(read.Detectors[0].DisplayName, "");
    EXPECT_FALSE(read.Detectors[0].Enabled);
    EXPECT_FALSE(read.Detectors[0].EventData);
    EXPECT_EQ(read.CameraCount(), 0);
}

}  // namespace
}  // namespace kw
