// Frames of any bytes through the 2.x DecodeFrame: a frame is decoded, refused with an exception
// or (an unknown format) answered false; the slot always holds a decoder of a known format or
// none, and nothing past the frame is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "legacy/lib2x/codec/VideoCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  static ynq::CVideoDecoderBase* slot = nullptr; // kept across inputs, as a stream's decoder is
  ynq::CKWMem frame(static_cast<int>(size));
  frame.CopyFrom(data, static_cast<int>(size));
  ynq::CKWImage image;
  try {
    ynq::DecodeFrame(slot, image, frame);
  } catch (const std::exception&) {
  }
  if (slot) {
    const int format = slot->GetVideoFormat();
    if (format != 0 && format != 3 && format != 4 && format != 7)
      std::abort();
  }
  return 0;
}
