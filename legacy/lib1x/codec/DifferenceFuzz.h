#pragma once
// The body of the difference decoders' fuzz programs: any bytes as a frame after a valid key frame
// of a small picture. The first byte's bits force the format (bit 0), the key frame's size (bit 1)
// and the difference flag (bit 2), and choose the scale-down (bits 3-4) and the pixel format asked
// (bits 5-7, 1 to 8), so the bytes reach the section checks, the block decoder and the compose or
// paste. The decoder answers or raises a library exception.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "legacy/lib1x/codec/VideoCodec.h"

namespace differencefuzz {

inline constexpr int kWidth = 64, kHeight = 48;

// One key frame of a small picture, made once per encoder.
template <class Encoder>
const NBase::CKWMem& KeyFrame() {
  static NBase::CKWMem* frame = [] {
    NBase::CKWData tree;
    tree.AddInteger("frame_pixel_dx", kWidth);
    tree.AddInteger("frame_pixel_dy", kHeight);
    Encoder encoder;
    encoder.Configure(tree);
    NBase::CKWImage picture;
    picture.CreateBySizeInPixels(4, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth * 2; ++x)
        picture.Impl()->GetPtr(0, y)[x] = uint8_t(x * 3 + y * 5);
    auto* made = new NBase::CKWMem();
    NCompress::NKWVideoCodec::CVideoEncoderBase::TKWEncodeFrameResult r;
    encoder.EncodeFrame(r, *made, picture, 0, false);
    return made;
  }();
  return *frame;
}

inline void Drop(const NBase::CKWMem& result) {
  uint64_t address;
  std::memcpy(&address, result.GetPtr(8), 8);
  delete reinterpret_cast<NBase::CKWImage*>(static_cast<uintptr_t>(address));
}

template <class Encoder, class Decoder>
int FuzzAfterKeyFrame(const uint8_t* data, size_t size, uint16_t format) {
  if (size < 113 || size > (1u << 20))
    return 0;
  NBase::CKWMem frame(static_cast<int>(size - 1));
  std::memcpy(frame.GetPtr(0), data + 1, size - 1);
  if (data[0] & 1)
    std::memcpy(frame.GetPtr(24), &format, 2);
  if (data[0] & 2) {
    const uint32_t w = kWidth, h = kHeight;
    std::memcpy(frame.GetPtr(32), &w, 4);
    std::memcpy(frame.GetPtr(36), &h, 4);
  }
  if (data[0] & 4) {
    const uint16_t difference = 1;
    std::memcpy(frame.GetPtr(26), &difference, 2);
  }
  const int scale = 1 << ((data[0] >> 3) & 3);
  const int pixelFormat = (data[0] >> 5) % 8 + 1;
  try {
    const NBase::CKWMem& key = KeyFrame<Encoder>();
    Decoder decoder(key, scale);
    NBase::CKWMem result;
    decoder.Decode(result, key, 4);
    Drop(result);
    decoder.Decode(result, frame, pixelFormat);
    Drop(result);
  } catch (const NBase::EException&) {
  }
  return 0;
}

} // namespace differencefuzz
