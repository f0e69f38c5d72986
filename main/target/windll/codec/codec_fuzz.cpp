// DecodeFrame over arbitrary bytes: the first byte picks the scale-down and output format, the
// rest is the frame. One decoder slot lives across inputs, so it must stay usable after every
// rejected frame.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "main/lib/base/logger.h"
#include "main/target/windll/codec/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    static bool registered = [] {
        CComponentRepository::Instance()->Register<ILogger>([] { return new CLoggerWin; }, "CLoggerWin");
        return true;
    }();
    (void)registered;
    static CVideoDecoderBase* slot = nullptr;
    if (size < 1) return 0;
    static const int kScales[] = {1, 2, 4, 8};
    CKWMem frame(static_cast<int>(size - 1));
    if (size > 1) std::memcpy(frame.GetPtr(), data + 1, size - 1);
    CKWImage image;
    try {
        if (DecodeFrame(slot, image, frame) && slot) {
            CData c;
            c.Add(tk::ScaleDown, static_cast<int32_t>(kScales[data[0] & 3]));
            c.Add(tk::PixelFormat, static_cast<int32_t>((data[0] >> 2) % 10));
            slot->Configure(c);
        }
    } catch (const CException&) {
    }
    return 0;
}
