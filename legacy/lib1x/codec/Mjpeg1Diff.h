#pragma once
// MJPEG1DIFF (video format 2), for cameras over a mostly still scene. The encoder keeps a slowly
// following background and sends it as a key frame every few frames; every frame carries a picture
// whose 16 x 16 blocks are either raw (the scene changed there) or half the difference to that base,
// and a block map saying which. A reference request opens a storage window that starts with a key
// frame, so a recorder keeps a stretch it can decode.
//
// Frame payload from byte 112: base stream (key frames, length A at offset 80), difference stream
// (length C at 88), block map (image serial form of a W/16 x H/16 pixel format 0 image, length B at 84).
#include <cstdint>
#include <memory>

#include "legacy/lib1x/codec/JpegEncoders.h"

namespace NCompress::NKWVideoCodec {

// What both difference encoders share: the key frame rhythm and the storage window.
class CDifferenceEncoderBase : public CVideoEncoder_MJPEG1 {
protected:
  // "baseimagefrequency" (ERange at `source` below 1: there is no key frame rule for it) and
  // "storagetimeout"; the first frame after this is a key frame and no window is open.
  void ConfigureRhythm(const NBase::CKWData& settings, int defaultFrequency, const char* source);
  // A frame's step of the storage window, its reference flag: a request outside a window opens one
  // and forces a key frame; frames carry the flag while their time-stamp steps add up to less than
  // the timeout (32-bit steps, as the old streams count them).
  bool StepStorageWindow(bool reference, int64_t timeStamp);
  // Whether the frame is a key frame by the rhythm; counts it in.
  bool TakeKeyFrame(bool forced);
  // The header fields every frame of the format carries (sections left 0).
  TFrameHeader FrameHeader(TKWVideoFormat format, int total, int64_t timeStamp, bool key, bool reference) const;

  int32_t baseFrequency_ = 15, baseCounter_ = 16;
  int32_t storageTimeout_ = 8000, storageTimer_ = 8001;
  int64_t baseTimeStamp_ = 0;
};

class CVideoEncoder_MJPEG1DIFF final : public CDifferenceEncoderBase {
public:
  ~CVideoEncoder_MJPEG1DIFF() override;
  // ERange "frame dimensions aren't dividable by 16\n" for a frame that is not whole blocks, and
  // ERange for a "baseimagefrequency" below 1. The background survives and keeps averaging while the
  // frame size stays.
  void Configure(const NBase::CKWData& settings) override;
  // Any pixel format is taken as YUYV (converted when it is another); the time stamp only advances
  // the storage window.
  void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input, int64_t timeStamp,
                   bool reference) override;
  using CVideoEncoderBase::EncodeFrame;
  TKWVideoFormat GetVideoFormat() const override { return MJPEG1DIFF; }
  const char* GetName() const override { return "MJPEG1DIFF"; }

private:
  void EncodeBase();
  void TestBlocks(const NBase::CKWImageImplBase& input);

  int32_t blurPercent_ = 50, threshold1_ = 500, threshold2_ = 200;
  bool modelledBase_ = false, oldMethod_ = true;
  NBase::CKWImage background_, referenceBase_, difference_, blockMap_;
  uint8_t* baseStream_ = nullptr;
  int baseBytes_ = 0;
};

class CVideoDecoder_MJPEG1DIFF final : public CVideoDecoderBase {
public:
  // EException "Video format isn't MJPEG1DIFF" for a frame of another format, "Unsupported
  // scaledown" for a scale-down other than 1, 2, 4 or 8.
  CVideoDecoder_MJPEG1DIFF(const NBase::CKWMem& frame, int scaleDown);
  // Pixel formats 2, 3, 4, 5 and 8. Difference frames need the key frame before them, decoded in the
  // same pixel format; their block map must cover the picture block for block.
  int Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) override;
  TKWVideoFormat GetVideoFormat() const override { return MJPEG1DIFF; }
  const char* GetName() const override { return "MJPEG1DIFF"; }
  // Takes effect at the next key frame.
  void SetScaleDown(int scaleDown) override;

private:
  std::unique_ptr<NBase::CKWImage> Decompress(const uint8_t* section, int bytes, int pixelFormat, int scaleDown) const;
  void Compose(NBase::CKWImage& picture, const NBase::CKWImage& map) const;

  int32_t requestedScaleDown_;
  NBase::CKWImage base_;
};

} // namespace NCompress::NKWVideoCodec
