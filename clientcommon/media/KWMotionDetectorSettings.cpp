/*
 * Pairs a detector class name with its settings tree and writes the pair as a "Class" and "Data"
 * tree, in stored or device form. For the device form the class name is looked up in a
 * process-wide list of converters, and the converter's "Config" subtree becomes "Data". A class
 * without a converter gets the stored form.
 */
#include "clientcommon/media/KWMotionDetectorSettings.h"

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWList.h"

namespace kw {

namespace {

using TConvertProcList = IKWKeyedListPtr<std::string, TKWMotionDetectorSettingsDataConvertProc>;

// Made on first use, so that units registering converters while the library loads find it.
const TConvertProcList& ConvertProcList() {
    static const TConvertProcList list = CreateKWKeyedList<std::string, TKWMotionDetectorSettingsDataConvertProc>();
    return list;
}

}  // namespace

TKWMotionDetectorSettings::TKWMotionDetectorSettings(const std::string& AClassName, const IKWDataPtr& AData)
    : FClassName(AClassName), FData(AData) {}

TKWMotionDetectorSettings::TKWMotionDetectorSettings(const IKWDataPtr& AData, const std::string& ADefaultClassName)
    : FClassName(ADefaultClassName) {
    // A nil tree leaves FData nil and keeps the default class name, while a tree that merely lacks
    // "Data" gets an empty settings tree.
    if (!AData) return;
    IKWDataPtr data = FindSubTree(AData, "Data");
    FData = data ? data : CreateKWData();
    FClassName = AData->ReadString("Class", ADefaultClassName);
}

IKWDataPtr TKWMotionDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteString("Class", FClassName);
    data->WriteKWData("Data", FData);
    return data;
}

IKWDataPtr TKWMotionDetectorSettings::SaveToDeviceKWData() {
    const TKWMotionDetectorSettingsDataConvertProc convert = FindMotionDetectorSettingsDataConvertProc(FClassName);
    // The copy function marks a class without a converter. Its result is the plain settings, so
    // looking for "Config" in them would lose everything outside such a subtree.
    if (convert == CopyMotionDetectorSettingsData) return SaveToKWData();
    IKWDataPtr converted = convert(FData);
    // No tree at all is an error, but a tree without "Config" is accepted and sends empty
    // settings.
    if (!converted)
        throw EKWMotionDetectorSettings("TKWMotionDetectorSettings.SaveToDeviceKWData(). The converter of " + FClassName +
                                        " gave no settings.");
    IKWDataPtr config = FindSubTree(converted, "Config");
    IKWDataPtr data = CreateKWData();
    data->WriteString("Class", FClassName);
    data->WriteKWData("Data", config ? config : CreateKWData());
    return data;
}

IKWMotionDetectorSettingsPtr CreateMotionDetectorSettingsFromKWData(const IKWDataPtr& AData,
                                                                    const std::string& ADefaultClassName) {
    return Create<TKWMotionDetectorSettings, IKWMotionDetectorSettings>(AData, ADefaultClassName);
}

void RegisterMotionDetectorSettingsDataConvertProc(const std::string& AMotionDetectorClassName,
                                                   TKWMotionDetectorSettingsDataConvertProc AConvertProc) {
    ConvertProcList()->AddObject(AMotionDetectorClassName, AConvertProc);
}

TKWMotionDetectorSettingsDataConvertProc FindMotionDetectorSettingsDataConvertProc(const std::string& AClassName) {
    TKWMotionDetectorSettingsDataConvertProc convert = nullptr;
    // A converter registered as nullptr counts as none, so the result is never null and can be
    // called without a test.
    return ConvertProcList()->TryGetObject(AClassName, convert) && convert ? convert : CopyMotionDetectorSettingsData;
}

// SaveToDeviceKWData compares against this function's address, so a wrapper doing the same copy
// would be treated as a real converter.
IKWDataPtr CopyMotionDetectorSettingsData(const IKWDataPtr& AData) { return AData; }

}  // namespace kw
