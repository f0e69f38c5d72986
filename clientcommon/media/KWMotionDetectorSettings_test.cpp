/*
 * Checks motion detector settings from reading a tree, through saving, to the form meant for a
 * device. The first test follows class name and data through defaults and a binary round trip. The
 * second registers small converters that give a good result, an exception, nil or a tree without
 * "Config", then asks settings of each class for their device form. The registrations come first,
 * because the converter is looked up by class name.
 */
#include "clientcommon/media/KWMotionDetectorSettings.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

// The device form of the block-motion class: the stored grid under "Config", with its size.
IKWDataPtr BlockMotionToDevice(const IKWDataPtr& AData) {
    IKWDataPtr result = CreateKWData();
    IKWDataPtr config = result->WriteKWData("Config");
    // The 4 x 3 grid gives 12 cells, a value the stored grid does not hold, so finding it later
    // proves that the converter ran.
    config->WriteInteger("Cells", AData->ReadInteger("Columns") * AData->ReadInteger("Rows"));
    // Stands beside "Config" to show that only the content of "Config" reaches the "Data" of the
    // device form; the test expects "Cells" as the sole name there.
    result->WriteString("Ignored", "x");
    return result;
}
IKWDataPtr Failing(const IKWDataPtr&) { throw EConvertError("bad grid"); }
IKWDataPtr Nothing(const IKWDataPtr&) { return nullptr; }
IKWDataPtr WithoutConfig(const IKWDataPtr&) { return CreateKWData(); }

IKWDataPtr Grid() {
    IKWDataPtr grid = CreateKWData();
    grid->WriteInteger("Columns", 4);
    grid->WriteInteger("Rows", 3);
    return grid;
}

}  // namespace

TEST(KWMotionDetectorSettings, ReadsClassAndDataWithTheDefaultClass) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteKWData("Data", Grid());
    auto settings = CreateMotionDetectorSettings(tree, "AlarmDetectorMotion");
    EXPECT_EQ(settings->GetMotionDetectorClassName(), "AlarmDetectorMotion");
    EXPECT_EQ(settings->GetMotionDetectorSettingsData()->ReadInteger("Rows"), 3);

    // A tree without "Data" gives empty settings and stays as it was.
    IKWDataPtr classOnly = CreateKWData();
    classOnly->WriteString("Class", "AlarmDetectorPixelMotion");
    // Taken before the call, since reading a missing "Data" must not create it in the caller's
    // tree.
    const auto bytes = classOnly->SaveToBytes();
    settings = CreateMotionDetectorSettingsFromKWData(classOnly, "AlarmDetectorMotion");
    EXPECT_EQ(classOnly->SaveToBytes(), bytes);
    EXPECT_EQ(settings->GetMotionDetectorClassName(), "AlarmDetectorPixelMotion");
    ASSERT_TRUE(settings->GetMotionDetectorSettingsData());
    EXPECT_EQ(settings->GetMotionDetectorSettingsData()->GetCount(), 0);

    // Saved and read back through the binary form, it is the same settings object.
    settings->SetMotionDetectorSettingsData(Grid());
    IKWDataPtr saved = settings->SaveToKWData();
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"Class", "Data"}));
    EXPECT_EQ(saved->GetDataTypeByName("Class"), dtString);
    auto again = CreateMotionDetectorSettings(CreateKWDataFromBytes(saved->SaveToBytes()), "");
    EXPECT_EQ(again->SaveToKWData()->SaveToBytes(), saved->SaveToBytes());
}

TEST(KWMotionDetectorSettings, DeviceFormGoesThroughTheConverterOfTheClass) {
    RegisterMotionDetectorSettingsDataConvertProc("TestBlockMotion", BlockMotionToDevice);
    RegisterMotionDetectorSettingsDataConvertProc("TestBlockMotion", WithoutConfig);  // the first one stays
    RegisterMotionDetectorSettingsDataConvertProc("TestFailing", Failing);
    RegisterMotionDetectorSettingsDataConvertProc("TestNothing", Nothing);
    RegisterMotionDetectorSettingsDataConvertProc("TestWithoutConfig", WithoutConfig);

    auto device = [](const char* AClass) {
        return Create<TKWMotionDetectorSettings, IKWMotionDetectorSettings>(std::string(AClass), Grid())->SaveToDeviceKWData();
    };
    IKWDataPtr converted = device("TestBlockMotion");
    EXPECT_EQ(converted->ReadString("Class"), "TestBlockMotion");
    EXPECT_EQ(converted->ReadKWData("Data")->GetNames(), std::vector<std::string>{"Cells"});
    // Would fail had the later WithoutConfig registration replaced the first one, as "Data" would
    // then be empty.
    EXPECT_EQ(converted->ReadKWData("Data")->ReadInteger("Cells"), 12);

    // Without a converter (names match exactly) the device form is the stored form.
    for (const char* unconverted : {"testblockmotion", "AlarmDetectorUnknown"}) {
        // The first name differs from a registered one only in case, so a lookup that ignored case
        // would give the converted grid and fail here.
        auto settings = Create<TKWMotionDetectorSettings, IKWMotionDetectorSettings>(std::string(unconverted), Grid());
        EXPECT_EQ(settings->SaveToDeviceKWData()->SaveToBytes(), settings->SaveToKWData()->SaveToBytes()) << unconverted;
        EXPECT_EQ(FindMotionDetectorSettingsDataConvertProc(unconverted), CopyMotionDetectorSettingsData);
    }

    // An exception from the converter passes through, nil is turned into the settings' own
    // exception, and a tree without "Config" is accepted as empty data.
    EXPECT_THROW(device("TestFailing"), EConvertError);
    EXPECT_THROW(device("TestNothing"), EKWMotionDetectorSettings);
    EXPECT_EQ(device("TestWithoutConfig")->ReadKWData("Data")->GetCount(), 0);
}
