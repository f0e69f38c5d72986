#pragma once
// The decoders of self-contained frames: MJPEG1 (a block image stream after the header) and STDJPEG
// (a baseline JPEG file after the header), and the wrapper that makes a STDJPEG frame of a JPEG file.
#include <cstdint>

#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "legacy/lib1x/codec/VideoCodec.h"

namespace NCompress::NKWVideoCodec {

class CVideoDecoder_MJPEG1 final : public CVideoDecoderBase {
public:
  // EFormat (Decoder_MJPEG1 16) for a frame of another format.
  CVideoDecoder_MJPEG1(const NBase::CKWMem& frame, int scaleDown);
  // Pixel formats 2, 3, 4, 5 and 8; EFormat (Decoder_MJPEG1 30) for a frame of another size.
  int Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) override;
  TKWVideoFormat GetVideoFormat() const override { return MJPEG1; }
  const char* GetName() const override { return "MJPEG1"; }
  // 1, 2, 4 or 8; ERange (Decoder_MJPEG1 109) otherwise.
  void SetScaleDown(int scaleDown) override;
};

class CVideoDecoder_STDJPEG final : public CVideoDecoderBase {
public:
  CVideoDecoder_STDJPEG(const NBase::CKWMem& frame, int scaleDown);
  ~CVideoDecoder_STDJPEG() override;
  // The record carries the frame's time stamp; the image is in the asked pixel format.
  int Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) override;
  // The picture as RGB (pixel format 2 asked) or YCbCr (any other); a frame without payload gives an
  // image of the header's size with unwritten pixels. A libjpeg failure raises EException
  // kJpegLibraryError.
  virtual bool DecodeJPEG(NBase::CKWImage& target, const NBase::CKWMem& frame, int pixelFormat);
  TKWVideoFormat GetVideoFormat() const override { return STDJPEG; }
  const char* GetName() const override { return "STDJPEG"; }
  // 1, 2, 4 or 8; EException "Unsupported scaledown" otherwise.
  void SetScaleDown(int scaleDown) override;

private:
  // DecodeJPEG, or with `packed` a YUYV picture when pixelFormat 4 is asked and the width is even.
  bool DecodeInto(NBase::CKWImage& target, const NBase::CKWMem& frame, int pixelFormat, bool packed);

  jpeg_decompress_struct cinfo_{};
  jpeg_error_mgr error_{};
  std::vector<JSAMPLE> rows_; // the rows libjpeg writes before they are spread into the picture
};

// One row of Y, Cb and Cr planes as B, G, R, 0 samples, by libjpeg's fixed-point formula (the
// same bytes as its YCbCr-to-RGB conversion).
void YCbCrRowToBgr0(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width);

// `frame` becomes a STDJPEG frame (time stamp 0) of the `bytes` JPEG bytes at `jpeg`; EException
// kJpegLibraryError when they hold no readable JPEG header.
void Add_Header_to_JPEG_stream(NBase::CKWMem& frame, const uint8_t* jpeg, int bytes);

} // namespace NCompress::NKWVideoCodec
