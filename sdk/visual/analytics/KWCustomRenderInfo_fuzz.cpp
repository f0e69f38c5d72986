// libFuzzer target over the custom-layer command language: the input is one layer's command
// string (its first byte chooses the picture count of the layer's frame, 0..3 empty entries).
// The layer is drawn twice on a recording canvas: commands cut short, numbers out of range,
// zero and huge frame sizes, fonts and circles must be refused or bounded without a crash, a
// hang or a leak.

#include <cstdint>
#include <string>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWCustomRenderInfo.h"

using namespace kw;
using namespace kw::visual;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    InitMotionInfoClassLists();
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", "FrameInfo");
    IKWDataPtr tree = item->WriteKWData("Data");
    tree->WriteKWData("Layers")->WriteString("L", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    IKWDataPtr pictures = tree->WriteKWData("Pictures")->WriteKWData("L");
    for (int i = 0; i < (data[0] & 3); ++i) pictures->AddKWData()->WriteBoolean("Compressed", i == 1);
    tree->WriteKWData("OSD")->WriteString("B", std::string(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 64)));
    const visual::IKWMotionInfoPtr info = visual::CreateMotionInfo(item, nullptr);
    if (!info) return 0;
    const TKWMotionInfoRenderingData render = CreateRenderData({0, 0, 640, 480}, TKWRotationType::rt0, false);
    for (int i = 0; i < 2; ++i) {
        TKWAnalyticsCanvasRecorder canvas;
        info->Draw(canvas, render);
    }
    return 0;
}
