// Any bytes as an MJPEG1DIFF frame after a valid key frame: the first byte's low bits force the
// format field and the key frame's size, so the bytes reach the section checks, the block image
// decoder and the compose. The decoder answers or raises a library exception.
#include "legacy/lib1x/codec/Mjpeg1Diff.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace NCompress::NKWVideoCodec;

namespace {

constexpr int kWidth = 64, kHeight = 48;

// One key frame of a small picture, made once.
const NBase::CKWMem& KeyFrame() {
  static NBase::CKWMem* frame = [] {
    NBase::CKWData tree;
    tree.AddInteger("frame_pixel_dx", kWidth);
    tree.AddInteger("frame_pixel_dy", kHeight);
    CVideoEncoder_MJPEG1DIFF encoder;
    encoder.Configure(tree);
    NBase::CKWImage picture;
    picture.CreateBySizeInPixels(4, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth * 2; ++x)
        picture.Impl()->GetPtr(0, y)[x] = uint8_t(x * 3 + y * 5);
    auto* made = new NBase::CKWMem();
    CKWVideoEncoder::TKWEncodeFrameResult r;
    encoder.EncodeFrame(r, *made, picture, 0, false);
    return made;
  }();
  return *frame;
}

void Drop(const NBase::CKWMem& result) {
  uint64_t address;
  std::memcpy(&address, result.GetPtr(8), 8);
  delete reinterpret_cast<NBase::CKWImage*>(static_cast<uintptr_t>(address));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 113 || size > (1u << 20))
    return 0;
  NBase::CKWMem frame(static_cast<int>(size - 1));
  std::memcpy(frame.GetPtr(0), data + 1, size - 1);
  if (data[0] & 1) {
    const uint16_t format = MJPEG1DIFF;
    std::memcpy(frame.GetPtr(24), &format, 2);
  }
  if (data[0] & 2) {
    const uint32_t w = kWidth, h = kHeight;
    std::memcpy(frame.GetPtr(32), &w, 4);
    std::memcpy(frame.GetPtr(36), &h, 4);
  }
  const int scale = 1 << ((data[0] >> 2) & 3);
  const int pixelFormat = (data[0] >> 4) % 10;
  try {
    CVideoDecoder_MJPEG1DIFF decoder(KeyFrame(), scale);
    NBase::CKWMem result;
    decoder.Decode(result, KeyFrame(), pixelFormat);
    Drop(result);
    decoder.Decode(result, frame, pixelFormat);
    Drop(result);
  } catch (const NBase::EException&) {
  }
  return 0;
}
