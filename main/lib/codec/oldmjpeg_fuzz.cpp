// The legacy decoders over arbitrary bytes. The first byte picks the scale-down (bits 0-1),
// the output format (bits 2-3) and the path (bit 4): a format-4 decoder that lives across
// inputs and gets the rest as a frame, or the format-0 decoder with the rest as the payload
// of a frame whose header takes its size from the payload. Every refusal must be a
// CException; the long-lived decoder must stay usable after each one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "main/lib/base/logger.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/lib/codec/videodecoder_mjpeg_diff_old.h"
#include "main/lib/codec/videodecoder_mjpeg_old.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    static bool registered = [] {
        // The format-4 decoder prints each refusal; the run's log would fill with them.
        if (!std::freopen("/dev/null", "w", stdout)) return false;
        CComponentRepository::Instance()->Register<ILogger>([] { return new CLoggerWin; }, "CLoggerWin");
        return true;
    }();
    (void)registered;
    static CVideoDecoderMJPEGDIFF_OLD diff;
    if (size < 1 || size > (1 << 20)) return 0;
    static const int kScales[] = {1, 2, 4, 8};
    CData c;
    c.Add(tk::ScaleDown, static_cast<int32_t>(kScales[data[0] & 3]));
    c.Add(tk::PixelFormat, static_cast<int32_t>(2 + ((data[0] >> 2) & 3)));
    CKWImage image;
    try {
        if (data[0] & 0x10) {
            diff.Configure(c);
            CKWMem frame(static_cast<int>(size - 1));
            if (size > 1) std::memcpy(frame.GetPtr(), data + 1, size - 1);
            diff.Process(image, frame);
        } else {
            CVideoDecoderMJPEG_OLD d;
            d.Configure(c);
            const size_t payload = size - 1;
            CKWMem frame(static_cast<int>(CVideoFrameHeader::kSize + payload));
            CVideoFrameHeader h;
            h.videoFormat = 0;
            if (payload >= 108) {
                h.width = GetLE32(data + 1 + 100);
                h.height = GetLE32(data + 1 + 104);
            }
            h.Write(frame.GetPtr());
            if (payload) std::memcpy(frame.GetPtr(CVideoFrameHeader::kSize), data + 1, payload);
            d.Process(image, frame);
        }
    } catch (const CException&) {
    }
    return 0;
}
