#pragma once
// The SIMPLEMJPEG1DIFF decoder: key frames become the base picture, difference frames paste their
// strip of changed blocks into a copy of it. Everything a difference frame says is checked before a
// block is pasted: the block numbers lie inside the picture, the list holds its offsets, and the
// strip is one block high and one block wide per number.
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/lib1x/codec/VideoCodec.h"

namespace NCompress::NKWVideoCodec {

class CVideoDecoder_SIMPLEMJPEG1DIFF final : public CVideoDecoderBase {
public:
  // EException "Video format isn't SIMPLEMJPEG1DIFF" for a frame of another format, "Unsupported
  // scaledown" for a scale-down other than 1, 2, 4 or 8.
  CVideoDecoder_SIMPLEMJPEG1DIFF(const NBase::CKWMem& frame, int scaleDown);
  // Both kinds of frame report the frame's time stamp. A difference frame asked in another pixel
  // format than its key frame is pasted in the key frame's and converted.
  int Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) override;
  TKWVideoFormat GetVideoFormat() const override { return SIMPLEMJPEG1DIFF; }
  const char* GetName() const override { return "SIMPLEMJPEG1DIFF"; }
  // Takes effect at the next key frame.
  void SetScaleDown(int scaleDown) override;

private:
  std::unique_ptr<NBase::CKWImage> DecodeBlockImage(const uint8_t* stream, size_t bytes, int width, int height,
                                                    int pixelFormat) const;
  void PasteChangedBlocks(NBase::CKWImage& result, const NBase::CKWImage& strip,
                          const std::vector<uint16_t>& blocks) const;

  int32_t requestedScaleDown_;
  NBase::CKWImage base_;
};

} // namespace NCompress::NKWVideoCodec
