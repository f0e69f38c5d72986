// libFuzzer target over the paper's tree readers. The input is read as a tree and given to every
// reader: polygon point lists, polygon arrays, the line, both rectangle forms, both tripwire forms, the perspective corridor and its bands' lines,
// whole and child by child. Nothing may crash, hang or leak; every polygon read has at least three
// points, every tripwire two, and the polygons saved load back as as many polygons.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sdk/visual/overlay/KWPaintPaper.h"
#include "sdk/visual/overlay/KWPaperPerspective.h"

using namespace kw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr tree;
    try {
        tree = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    if (!tree) return 0;
    TKWVirtualPaper paper(TRect{0, 0, 640, 480}, pmPolygon);
    paper.LoadPolysFromKWData(tree);
    paper.LoadPolysFromArrayKWData(tree);
    paper.AddLine(tree, true);
    paper.AddRectangle(tree, false);
    paper.AddRectangleWireFromArrayKWData(tree);
    if (TKWPaperPerspctivedDirection* corridor = paper.AddPersDirection(tree)) {
        // the bands' line trees, read from the same input
        TKWCalibrationObject* band = corridor->AddCalibration(u"fuzz", true, true);
        band->LoadAsCenterLine(tree);
        band->LoadAsPoly(tree, tree);
        band->CheckCurrentPos();
        corridor->GetTopCounterPolygon();
        corridor->GetBottomCounterPolygon();
    }
    paper.AddTripWire(tree, true);
    paper.AddTripWireFromArrayKWData(tree, false);
    for (int32_t i = 0; i < tree->GetCount() && i < 64; ++i)
        if (tree->GetDataTypeByIndex(i) == dtKWData) {
            IKWDataPtr child = tree->ReadKWData(i);
            paper.AddPolygon(child, false);
            paper.AddLine(child, false);
            paper.AddRectangle(child, true);
            paper.AddRectangleWireFromArrayKWData(child);
            paper.AddTripWireFromArrayKWData(child, true);
        }
    for (int32_t i = 0; i < paper.ObjectCount(); ++i) {
        const TKWPaperPoints* o = paper.GetObject(i);
        if ((o->ObjectType() == pmPolygon && o->PointCount() < 3) || (o->ObjectType() == pmTripWire && o->PointCount() < 2) ||
            (o->ObjectType() == pmRectangle && o->PointCount() != 4) || (o->ObjectType() == pmPersDirection && o->PointCount() != 4))
            std::abort();
    }

    // screen points, saved in virtual units and loaded on a paper of the same size, stay put
    TKWVirtualPaper again(TRect{0, 0, 640, 480}, pmPolygon);
    again.LoadPolysFromKWData(paper.SavePolysToKWData(-1));
    if (again.ObjectCount() != paper.GetObjectCountByClass(pmPolygon)) std::abort();
    return 0;
}
