// Random and truncated frames through the decoder choice and every decoder's packet entry, as a
// frame object takes them: custom frames by their wrapper, MJPEG header frames to FFmpeg, the rest
// to the support library. Only the kit's own exceptions (the decoders' texts, FFmpeg errors,
// refused image sizes) may come out.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWVideoCodec.h"

using namespace kw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the requested pixel format and scale; the rest is the frame.
    const TKWPixelFormat formats[] = {TKWPixelFormat::pfYUV420Block, TKWPixelFormat::pfYUYV, TKWPixelFormat::pfRGB,
                                      TKWPixelFormat::pfGray};
    const TKWPixelFormat pixelFormat = formats[data[0] & 3];
    const int32_t scaleDown = 1 + ((data[0] >> 2) & 3);
    IKWMemPtr mem = CreateKWMem(static_cast<int64_t>(size - 1));
    if (size > 1) std::memcpy(mem->GetPtr(), data + 1, size - 1);
    try {
        IKWVideoDecoderPtr decoder;
        IKWMemPtr payload;
        TKWVideoFormat format = vfNone;
        int32_t width = 0, height = 0;
        if (UnpackCustomFrame(mem, format, width, payload, height)) {
            CreateCustomVideoDecoder(payload, format, pixelFormat, decoder, scaleDown);
            mem = payload;
        } else if (IsMJPEGHeaderFrame(mem)) {
            decoder = CreateMJPEGVideoDecoder(pixelFormat, scaleDown);
        } else {
            CreateVideoDecoder(mem, pixelFormat, scaleDown, decoder);
        }
        TKWAcquirePerformance hints;
        hints.KeyFrame = (data[0] & 0x10) != 0;
        decoder->DecodeFrame(mem, (data[0] & 0x20) ? TKWRotationType::rt90 : TKWRotationType::rt0, &hints);
    } catch (const Exception&) {
    }
    return 0;
}
