#pragma once
// For tests: the detector items of a frame as a camera sends them, written in view pixels of a
// panel of a given width and stored in virtual units, and the motion info the registry makes of
// their serialised bytes.

#include <string>
#include <vector>

#include "common/KWData.h"
#include "platform/Types.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw::visual::testing {

// {"Class": AClass, "Data": {}}; the data tree is returned through AData.
inline IKWDataPtr DetectorItem(const char* AClass, IKWDataPtr& AData) {
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", AClass);
    AData = item->WriteKWData("Data");
    return item;
}

// One {"X", "Y"} tree a point, under AName, the screen points of a panel AWidth wide.
inline IKWDataPtr WriteArea(const IKWDataPtr& AParent, const char* AName, const std::vector<TPoint>& AScreen,
                            int32_t AWidth) {
    IKWDataPtr area = AName ? AParent->WriteKWData(AName) : AParent->AddKWData();
    for (TPoint p : AScreen) {
        const TPoint v = ConvertScreenToVirtual(p, AWidth);
        IKWDataPtr point = area->AddKWData();
        point->WriteInteger("X", v.X), point->WriteInteger("Y", v.Y);
    }
    return area;
}

// "X1".."Y2" of a screen rectangle.
inline void WriteBox(const IKWDataPtr& AFigure, TRect AScreen, int32_t AWidth) {
    const TPoint lt = ConvertScreenToVirtual({AScreen.Left, AScreen.Top}, AWidth);
    const TPoint rb = ConvertScreenToVirtual({AScreen.Right, AScreen.Bottom}, AWidth);
    AFigure->WriteInteger("X1", lt.X), AFigure->WriteInteger("Y1", lt.Y);
    AFigure->WriteInteger("X2", rb.X), AFigure->WriteInteger("Y2", rb.Y);
}

// The motion info of the item's bytes, queried for I; nil when the registry makes none.
template <class I>
IPtr<I> MakeMotionInfo(const IKWDataPtr& AItem, kw::IKWVideoFrame* AFrame = nullptr) {
    InitMotionInfoClassLists();
    const IKWMotionInfoPtr info = visual::CreateMotionInfo(CreateKWDataFromBytes(AItem->SaveToBytes()), AFrame);
    return info ? info.template Query<I>() : nullptr;
}

}  // namespace kw::visual::testing
