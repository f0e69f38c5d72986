// Any bytes as a SIMPLEMJPEG1DIFF frame after a valid key frame (DifferenceFuzz.h).
#include "legacy/lib1x/codec/DifferenceFuzz.h"
#include "legacy/lib1x/codec/SimpleMjpeg1Diff.h"
#include "legacy/lib1x/codec/decoders/SimpleMjpeg1DiffDecoder.h"

using namespace NCompress::NKWVideoCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return differencefuzz::FuzzAfterKeyFrame<CVideoEncoder_SIMPLEMJPEG1DIFF, CVideoDecoder_SIMPLEMJPEG1DIFF>(
      data, size, SIMPLEMJPEG1DIFF);
}
