#pragma once
// A camera's display settings: the rotation in which its picture is shown. They travel in two
// tree forms, the configuration form {"Rotation": {"Type": "rt90"}} and the frame form
// {"RotationType": "rt90"} a video frame carries under "DisplaySettings". The eight trees (four
// rotations, two forms) are built once and shared: callers treat a saved tree as read-only. The
// shared trees are built on first use under the language's static-initialisation guard, so any
// thread may save and load.

#include "clientcommon/media/KWImage.h"
#include "common/KWData.h"

namespace kw {

struct TKWCameraDisplaySettings {
    TKWRotationType FRotationType = TKWRotationType::rt0;

    TKWRotationType RotationType() const { return FRotationType; }
    void SetRotationType(TKWRotationType AValue) { FRotationType = AValue; }

    void Init() { FRotationType = TKWRotationType::rt0; }
    // The shared configuration tree of the current rotation.
    IKWDataPtr SaveToKWData() const;
    // The shared frame tree of the current rotation.
    IKWDataPtr SaveToVideoFrame() const;
    // The rotation named by "Rotation"/"Type"; rt0 when it is missing or names no rotation. The
    // tree is only read (a missing "Rotation" is not added).
    void LoadFromKWData(const IKWDataPtr& AData);
    // The rotation named by "RotationType"; rt0 when it is missing or names no rotation.
    void LoadFromVideoFrame(const IKWDataPtr& AData);
};

}  // namespace kw
