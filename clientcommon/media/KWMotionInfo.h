#pragma once
// The typed analytics data of one detector on one frame, and the registry that turns a detector's
// analytics tree {"Class", "Data", "Version"} into such an object. Display units register their
// classes when they load; a class nobody registered gives no object.

#include <functional>
#include <string>

#include "common/KWData.h"

namespace kw {

class IKWVideoFrame;

class IKWMotionInfo : public virtual IInterface {
public:
    KW_IID("{6B0C2E5A-8E61-4C43-9A38-1F5C3B7D2E90}");
    // The "Class" of the tree it was made from.
    virtual std::string GetMotionInfoClass() = 0;
    // The whole analytics tree.
    virtual IKWDataPtr GetMotionInfoData() = 0;
};
using IKWMotionInfoPtr = IPtr<IKWMotionInfo>;

// Builds the object of one class. ASourceVideoFrame is the frame the data travels with (may be
// nil); the object must not keep a counted reference to it, since the frame keeps the object.
using TKWMotionInfoFactory = std::function<IKWMotionInfoPtr(const IKWDataPtr& AData, IKWVideoFrame* ASourceVideoFrame)>;

// Registers (or, with an empty factory, removes) the factory of a class; returns the previous one.
TKWMotionInfoFactory RegisterMotionInfoClass(const std::string& AClass, TKWMotionInfoFactory AFactory);
// The object for the tree's "Class"; nil for a nil tree or a class without factory.
IKWMotionInfoPtr CreateMotionInfo(const IKWDataPtr& AData, IKWVideoFrame* ASourceVideoFrame);

}  // namespace kw
