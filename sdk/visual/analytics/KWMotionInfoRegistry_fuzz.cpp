// libFuzzer target over a frame's analytics trees: the input is one detector's item ({"Class",
// "Data": {"Version", ...}}) in the data tree's stream form. It goes through the registry under its
// own class and under every name of the family table (so every registered family's constructor
// sees it), and through the shared loaders: figures from every nested tree, areas, masks, line
// lists and rectangles, each drawn on a recording canvas over views with and without zoom and
// rotation. Nothing may crash, hang, leak or raise.

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWDisplayDetector.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"

using namespace kw;
using namespace kw::visual;

namespace {

const TKWMotionInfoRenderingData& View(int32_t AIndex) {
    static const TPoint size{640, 480};
    static const TKWMotionInfoRenderingData views[] = {
        CreateRenderData({0, 0, 640, 480}, TKWRotationType::rt0, false),
        CreateRenderData({13, 7, 333, 247}, {0.25f, 0.1f, 0.75f, 0.6f}, false, &size),
        CreateRenderData({0, 0, 0, 0}, TKWRotationType::rt90, true),
    };
    return views[AIndex % 3];
}

// The loaders on one tree, then on its nested trees, a few levels deep.
void Load(const IKWDataPtr& ATree, TKWAnalyticsCanvasRecorder& ACanvas, int32_t ADepth) {
    if (!ATree || ADepth > 4) return;
    const TKWMotionInfoRenderingData& view = View(ADepth);
    TKWFigure figure(ATree, "ID");
    figure.SetRenderOptions({TKWRenderFigureOption::rfoObjectType, TKWRenderFigureOption::rfoConfidence,
                             TKWRenderFigureOption::rfoColors});
    TKWMotionInfoRenderingData selecting = view;
    selecting.FMousePos = {320, 240};
    (void)figure.OnMouseMove(selecting);
    figure.Draw(ACanvas, selecting);
    (void)ConvertPathToScreen(view, figure.Rect(), figure.History().data(), figure.HistoryLength(), figure.GetColor());
    TKWFigure continued(figure, ATree, "TrackID");
    continued.Draw(ACanvas, TKWDXRect(-5, -5, 1e9f, 30));

    TKWMask mask = LoadMaskFromKWData(ATree);
    (void)CalculateMaskBound(mask);
    (void)DrawMask(mask, view, ACanvas);
    RotateMask(mask, TKWRotationType::rt90, 480, 640);
    TKWMask packed = LoadMaskFromArrayKWData(ATree);
    (void)DrawMask(packed, view, ACanvas);
    (void)DrawArea(LoadAreaFromKWData(ATree), view, ACanvas);
    (void)DrawArea(LoadLineListAsAreaFromKWData(ATree), view, ACanvas);
    (void)MagnifyVirtualRect(LoadRect(ATree), view);
    for (int32_t i = 0; i < ATree->GetCount() && i < 64; ++i) {
        if (ATree->GetDataTypeByIndex(i) == dtArray) {
            std::vector<int16_t> values = ATree->ReadInt16Array(i);
            RotateMask(values, TKWRotationType::rt270, 480, 640);
        }
        Load(KWDataAt(ATree, i), ACanvas, ADepth + 1);
    }
}

void Show(const visual::IKWMotionInfoPtr& AInfo, TKWAnalyticsCanvasRecorder& ACanvas) {
    if (!AInfo) return;
    auto detector = CreateDisplayDetector(TGUID{}, AInfo, 3, &ACanvas);
    for (int32_t v = 0; v < 3; ++v) detector->Draw(View(v), nullptr);
    (void)AInfo->ContainDataToDraw();
    (void)AInfo->GetMaskBound();
    for (uint32_t i = 0; i < AInfo->GetIntelliFigureCount() && i < 64; ++i) (void)AInfo->GetIntelliFigureByIndex(int32_t(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr item;
    try {
        item = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    InitMotionInfoClassLists();
    TKWAnalyticsCanvasRecorder canvas;
    Show(visual::CreateMotionInfo(item, nullptr), canvas);
    for (const TKWDisplayClassEntry& entry : DisplayClassTable()) {
        IKWDataPtr named = item->Clone();
        const std::string unversioned = visual::UnversionedDetectorClassName(entry.Name);
        named->WriteString("Class", unversioned);
        if (const IKWDataPtr payload = FindKWData(named, "Data"); payload && unversioned != entry.Name)
            payload->WriteInteger("Version", 0x20000);
        Show(visual::CreateMotionInfo(named, nullptr), canvas);
    }
    Load(item, canvas, 0);
    return 0;
}
