// libFuzzer target over the on-screen-drawing language. An input whose first byte is odd is a
// whole metadata item in the data tree's stream form (the layer tree, nested as it likes); an
// even one is a layer's drawing-record stream (the bytes after the first). Every layer is shown
// and drawn twice on a recording canvas: reads past the stream, trees nested without end and
// huge counts must all be refused without a crash, a hang or a leak.

#include <cstdint>
#include <vector>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWQuillonOSD.h"

using namespace kw;
using namespace kw::visual;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    InitMotionInfoClassLists();
    IKWDataPtr item;
    if (data[0] & 1) {
        try {
            item = CreateKWDataFromBytes(std::vector<uint8_t>(data + 1, data + size));
        } catch (const std::exception&) {
            return 0;
        }
    } else {
        item = CreateKWData();
        item->WriteString("Class", "QuillonOSD");
        IKWDataPtr layer = item->WriteKWData("Data")->WriteKWData("FrameInfo")->WriteKWData("Osd")->WriteKWData("D");
        layer->WriteInteger("Dx", 320);
        layer->WriteRawData("Buf", std::vector<uint8_t>(data + 1, data + size));
    }
    const visual::IKWMotionInfoPtr info = visual::CreateMotionInfo(item, nullptr);
    const IPtr<IKWQuillonOSD> osd = info ? info.Query<IKWQuillonOSD>() : nullptr;
    if (!osd) return 0;
    for (TKWQuillonOSDLayer* l : osd->GetLayerList()) l->SetVisible(true);
    const TKWMotionInfoRenderingData render = CreateRenderData({0, 0, 640, 480}, TKWRotationType::rt0, false);
    for (int i = 0; i < 2; ++i) {
        TKWAnalyticsCanvasRecorder canvas;
        osd->Draw(canvas, render);
    }
    return 0;
}
