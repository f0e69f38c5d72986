// Any bytes as the plate reader's model file: Init reads the parameters and the nets of the
// tree, then frames with text-like patches, detection areas and sizes taken from the same bytes
// run through every stage. Whatever the file holds, Init answers and no stage reads or writes
// outside its images, vectors and pools.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/lpreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    HAData tree;
    if (!tree.ReadBuffer(reinterpret_cast<const char*>(data), static_cast<int>(size))) return 0;
    auto byte = [&](std::size_t i) { return size ? data[(i * 7919) % size] : uint8_t{0}; };
    CLPReader reader;
    reader.SetCharSizes(8u + byte(1) % 64, 16u + byte(2));
    reader.Init(tree.GetRoot());
    if (byte(3) & 1) {
        auto area = std::make_unique<std::vector<int16_t>>();
        for (uint32_t k = byte(4) % 9; k > 0; --k) area->push_back(static_cast<int16_t>(byte(5 + k) << 8 | byte(20 + k)));
        reader.SetDetectionArea(std::move(area));
    }
    CMipMapper pyramid;
    reader.SetMipMapper(&pyramid);
    CLPImage frame;
    const uint32_t w = 64 + byte(6) % 200, h = 64 + byte(7) % 120;
    frame.Create(w, h);
    frame.Fill(byte(8));
    // Stripes of some blocks' width: the kind of patch that reaches the line search and the OCR.
    const uint32_t px = byte(9) % w, py = byte(10) % h, pw = 16 + byte(11) % 120, ph = 12 + byte(12) % 60;
    for (uint32_t y = py; y < h && y < py + ph; ++y)
        for (uint32_t x = px; x < w && x < px + pw; ++x) frame.At(x, y) = ((x - px) / (2 + byte(13) % 4)) % 2 ? 230 : 20;
    pyramid.SetImage(&frame);
    reader.ProcessImage();
    frame.At(w / 2, h / 2) ^= 0x80;
    pyramid.SetImage(&frame);
    reader.ProcessImage();
    reader.FindCharLinesByProfiles();
    return 0;
}
