// Any bytes as an MJPEG1DIFF frame after a valid key frame (DifferenceFuzz.h).
#include "legacy/lib1x/codec/DifferenceFuzz.h"
#include "legacy/lib1x/codec/Mjpeg1Diff.h"

using namespace NCompress::NKWVideoCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return differencefuzz::FuzzAfterKeyFrame<CVideoEncoder_MJPEG1DIFF, CVideoDecoder_MJPEG1DIFF>(data, size, MJPEG1DIFF);
}
