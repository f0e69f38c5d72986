// Any bytes as an MJPEG1 or STDJPEG frame (the format field forced to each in turn): the decoders
// answer or raise a library exception, at every scale and in the pixel formats they make.
#include "legacy/lib1x/codec/decoders/JpegDecoders.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace NCompress::NKWVideoCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 113 || size > (1u << 20))
    return 0;
  NBase::CKWMem frame(static_cast<int>(size));
  std::memcpy(frame.GetPtr(0), data, size);
  // Bound the pictures so a run does not spend itself on allocation.
  uint32_t w, h;
  std::memcpy(&w, data + 32, 4);
  std::memcpy(&h, data + 36, 4);
  if (w > 2048 || h > 2048)
    return 0;
  for (uint16_t format : {uint16_t(MJPEG1), uint16_t(STDJPEG)}) {
    std::memcpy(frame.GetPtr(24), &format, 2);
    for (int scale : {1, 2, 8}) {
      for (int pixelFormat : {2, 3, 4}) {
        try {
          CKWVideoDecoder decoder;
          decoder.Init(frame, scale);
          NBase::CKWMem result;
          decoder.DecodeFrame(result, frame, pixelFormat);
          uint64_t address;
          std::memcpy(&address, result.GetPtr(8), 8);
          delete reinterpret_cast<NBase::CKWImage*>(static_cast<uintptr_t>(address));
        } catch (const NBase::EException&) {
        }
      }
    }
  }
  return 0;
}
