#pragma once
// The settings of a camera's motion detector: the detector class with its settings tree, in the
// form the server stores and the client edits. Some classes need another form on the device; a
// process-wide registry keyed by class name holds the converters that make it.

#include <string>

#include "common/KWData.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWMotionDetectorSettings, Exception);

// Takes a stored settings tree and answers a new tree whose "Config" subtree is the device form.
using TKWMotionDetectorSettingsDataConvertProc = IKWDataPtr (*)(const IKWDataPtr& AData);

class IKWMotionDetectorSettings : public virtual IInterface {
public:
    KW_IID("{5003027C-CF07-49A1-9F24-3382A889A816}");
    virtual std::string GetMotionDetectorClassName() = 0;
    // May be nil.
    virtual IKWDataPtr GetMotionDetectorSettingsData() = 0;
    virtual void SetMotionDetectorSettingsData(const IKWDataPtr& AData) = 0;
    // A new tree: "Class" (the class name) and "Data" (the settings).
    virtual IKWDataPtr SaveToKWData() = 0;
    // The same for the device: "Data" is the "Config" subtree of the class's converter when one is
    // registered. A converter's failure reaches the caller.
    virtual IKWDataPtr SaveToDeviceKWData() = 0;
};
using IKWMotionDetectorSettingsPtr = IPtr<IKWMotionDetectorSettings>;

class TKWMotionDetectorSettings : public TInterfacedObject, public IKWMotionDetectorSettings {
    KW_INTERFACES(TInterfacedObject, IKWMotionDetectorSettings)
public:
    TKWMotionDetectorSettings(const std::string& AClassName, const IKWDataPtr& AData);
    // From a saved tree: its "Class" (ADefaultClassName when missing) and its "Data" subtree (an
    // empty tree when missing). The tree is not changed.
    TKWMotionDetectorSettings(const IKWDataPtr& AData, const std::string& ADefaultClassName);

    std::string GetMotionDetectorClassName() override { return FClassName; }
    IKWDataPtr GetMotionDetectorSettingsData() override { return FData; }
    void SetMotionDetectorSettingsData(const IKWDataPtr& AData) override { FData = AData; }
    IKWDataPtr SaveToKWData() override;
    IKWDataPtr SaveToDeviceKWData() override;

private:
    std::string FClassName;
    IKWDataPtr FData;
};

IKWMotionDetectorSettingsPtr CreateMotionDetectorSettingsFromKWData(const IKWDataPtr& AData,
                                                                    const std::string& ADefaultClassName);
// The same, under the name the client managers call.
inline IKWMotionDetectorSettingsPtr CreateMotionDetectorSettings(const IKWDataPtr& AData,
                                                                 const std::string& ADefaultClassName) {
    return CreateMotionDetectorSettingsFromKWData(AData, ADefaultClassName);
}

// Class names match exactly (letter case included). A class registered twice keeps its first
// converter.
void RegisterMotionDetectorSettingsDataConvertProc(const std::string& AMotionDetectorClassName,
                                                   TKWMotionDetectorSettingsDataConvertProc AConvertProc);
// The converter of the class, CopyMotionDetectorSettingsData when none is registered.
TKWMotionDetectorSettingsDataConvertProc FindMotionDetectorSettingsDataConvertProc(const std::string& AClassName);
// Answers AData unchanged.
IKWDataPtr CopyMotionDetectorSettingsData(const IKWDataPtr& AData);

}  // namespace kw
