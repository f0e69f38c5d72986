// Any bytes as a first-generation frame: the frame-size and segment-format queries and the
// RAWIMAGE1 decoder into every pixel format either answer or raise a library exception.
#include "legacy/lib1x/codec/VideoCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace NCompress::NKWVideoCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  NBase::CKWMem frame(static_cast<int>(size));
  if (size)
    std::memcpy(frame.GetPtr(0), data, size);
  int w = 0, h = 0;
  try {
    GetOriginalImageSizesInPixels(w, h, frame);
  } catch (const NBase::EException&) {
  }
  try {
    GetVideoFormatOfSegment(frame);
  } catch (const NBase::EException&) {
  }
  for (int format = 0; format <= 8; ++format) {
    try {
      CVideoDecoder_RAWIMAGE1 decoder(frame, 1);
      NBase::CKWMem result;
      decoder.Decode(result, frame, format);
      uint64_t address;
      std::memcpy(&address, result.GetPtr(8), 8);
      delete reinterpret_cast<NBase::CKWImage*>(static_cast<uintptr_t>(address));
    } catch (const NBase::EException&) {
    }
  }
  return 0;
}
