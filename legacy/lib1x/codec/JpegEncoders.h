#pragma once
// The encoders of self-contained frames: MJPEG1 codes each picture with the block image codec,
// STDJPEG as a baseline JPEG file.
#include <cstdint>
#include <vector>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "legacy/lib1x/codec/VideoCodec.h"

namespace NCompress::NKWVideoCodec {

class CVideoEncoder_MJPEG1 : public CVideoEncoderBase {
public:
  ~CVideoEncoder_MJPEG1() override;
  // ERange (Encoder_MJPEG1 23) for a frame size that is not whole macroblocks.
  void Configure(const NBase::CKWData& settings) override;
  void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input, int64_t timeStamp,
                   bool reference) override;
  using CVideoEncoderBase::EncodeFrame;
  TKWVideoFormat GetVideoFormat() const override { return MJPEG1; }
  const char* GetName() const override { return "MJPEG1"; }

protected:
  // The block stream of the picture into the work buffer; its size.
  int CompressPicture(const NBase::CKWImage& input);
  // A buffer for the worst-case stream of a frame (ENullPtr at `source` when it cannot be had).
  static uint8_t* AllocateStreamBuffer(int width, int height, size_t& bytes, const char* source);
  // The work buffer anew for the frame size.
  void AllocateWork(const char* source);

  uint8_t* work_ = nullptr;
  size_t workBytes_ = 0;
  int32_t jpegQuality_ = 85;
  int16_t lumaTable_[64] = {}, chromaTable_[64] = {};
};

class CVideoEncoder_STDJPEG1 final : public CVideoEncoderBase {
public:
  CVideoEncoder_STDJPEG1();
  ~CVideoEncoder_STDJPEG1() override;
  void Configure(const NBase::CKWData& settings) override;
  // Codes any picture size; a failure of the JPEG library gives the 112-byte failure frame.
  void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input, int64_t timeStamp,
                   bool reference) override;
  using CVideoEncoderBase::EncodeFrame;
  TKWVideoFormat GetVideoFormat() const override { return STDJPEG; }
  const char* GetName() const override { return "STDJPEG"; }

private:
  // `picture` holds YCbCr samples, or with `rgb` B, G, R samples converted two rows at a time.
  void WriteRawYCbCr(const NBase::CKWImageImplBase& picture, bool rgb);

  jpeg_compress_struct cinfo_{};
  jpeg_error_mgr error_{};
  int32_t jpegQuality_ = 85;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> planes_;
  std::vector<uint8_t> pair_; // two rows of an RGB picture as YCbCr
};

} // namespace NCompress::NKWVideoCodec
