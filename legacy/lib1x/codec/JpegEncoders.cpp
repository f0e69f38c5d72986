#include "legacy/lib1x/codec/JpegEncoders.h"

#include <algorithm>
#include <cstring>

#include "legacy/lib1x/codec/JpegGlue.h"
#include "legacy/lib1x/codec/blockimage/ImageEncoder.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"

namespace NCompress::NKWVideoCodec {

using NBase::TSourceLocation;

// ---- MJPEG1 --------------------------------------------------------------------------------------

CVideoEncoder_MJPEG1::~CVideoEncoder_MJPEG1() { NBase::AlignedFree(work_); }

void CVideoEncoder_MJPEG1::Configure(const NBase::CKWData& settings) {
  CVideoEncoderBase::Configure(settings);
  configured_ = false;
  jpegQuality_ = settings.ReadInteger("jpeg_quality", 85);
  if (frameWidth_ % 16 != 0 || frameHeight_ % 16 != 0 || frameWidth_ <= 0 || frameHeight_ <= 0)
    throw NBase::ERange(TSourceLocation::At("Encoder_MJPEG1", 23));
  MakeEncoderLumaQuantTable(jpegQuality_, lumaTable_, 2);
  MakeEncoderChromaQuantTable(jpegQuality_, chromaTable_, 2);
  // The worst case of the picture, so that no stream is ever cut short.
  const size_t bytes = std::max(MaxBlockStreamBytes(frameWidth_, frameHeight_),
                                static_cast<size_t>(frameWidth_) * frameHeight_ * 3 + 1024);
  NBase::AlignedFree(work_);
  work_ = nullptr;
  work_ = static_cast<uint8_t*>(NBase::AlignedMalloc(static_cast<int>(bytes)));
  if (work_ == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("Encoder_MJPEG1", 30));
  workBytes_ = bytes;
  configured_ = true;
}

int CVideoEncoder_MJPEG1::CompressPicture(const NBase::CKWImage& input) {
  if (!input.IsAssigned() || input.Impl()->GetPtr() == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("KWImage_Impl", 626));
  if (input.Impl()->GetDxInPixels() != frameWidth_ || input.Impl()->GetDyInPixels() != frameHeight_)
    throw NBase::EFormat(TSourceLocation::At("Encoder_MJPEG1", 58));
  const int n = Compress_Image(work_, workBytes_, input, lumaTable_, chromaTable_, jpegQuality_);
  if (n <= 0)
    throw NBase::EException(TSourceLocation::At("Encoder_MJPEG1", 62));
  return n;
}

void CVideoEncoder_MJPEG1::EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output,
                                       const NBase::CKWImage& input, int64_t timeStamp, bool reference) {
  CheckTimeStamp(timeStamp);
  if (!configured_)
    throw NBase::EException(TSourceLocation::At("Encoder_MJPEG1", 53));
  const int n = CompressPicture(input);
  output.Resize(kFrameHeaderBytes + n);
  std::memcpy(output.GetPtr(kFrameHeaderBytes), work_, static_cast<size_t>(n));
  TFrameHeader h;
  h.version = 2;
  h.totalSize = static_cast<uint32_t>(kFrameHeaderBytes + n);
  h.timeStamp = timeStamp;
  h.videoFormat = MJPEG1;
  h.referenceFlag = reference ? 1 : 0;
  h.width = static_cast<uint32_t>(frameWidth_);
  h.height = static_cast<uint32_t>(frameHeight_);
  h.quality = static_cast<uint16_t>(jpegQuality_);
  h.WriteFields(output.GetPtr(0));
  result = {0, 0, reference ? 1 : 0};
}

// ---- STDJPEG -------------------------------------------------------------------------------------

CVideoEncoder_STDJPEG1::CVideoEncoder_STDJPEG1() {
  SetupJpegErrorManager(error_);
  cinfo_.err = &error_;
  jpeg_create_compress(&cinfo_);
}

CVideoEncoder_STDJPEG1::~CVideoEncoder_STDJPEG1() { jpeg_destroy_compress(&cinfo_); }

void CVideoEncoder_STDJPEG1::Configure(const NBase::CKWData& settings) {
  CVideoEncoderBase::Configure(settings);
  jpegQuality_ = settings.ReadInteger("jpeg_quality", 85);
}

void CVideoEncoder_STDJPEG1::EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output,
                                         const NBase::CKWImage& input, int64_t timeStamp, bool reference) {
  NBase::CKWImage picture;
  picture.ConvertOrMap(3, input);
  const NBase::CKWImageImplBase* p = picture.Impl();
  if (p == nullptr || p->GetPtr() == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("KWImage_Impl", 626));
  const int width = p->GetDxInPixels(), height = p->GetDyInPixels();
  TFrameHeader h;
  h.version = 1;
  h.totalSize = kFrameHeaderBytes;
  h.timeStamp = timeStamp;
  h.videoFormat = STDJPEG;
  h.width = static_cast<uint32_t>(width);
  h.height = static_cast<uint32_t>(height);
  try {
    // The destination grows as needed: small or noisy pictures can code larger than 4 bytes a pixel.
    SetJpegVectorDestination(&cinfo_, buffer_);
    cinfo_.image_width = static_cast<JDIMENSION>(width);
    cinfo_.image_height = static_cast<JDIMENSION>(height);
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, std::clamp(jpegQuality_, 1, 100), TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    while (cinfo_.next_scanline < cinfo_.image_height) {
      // Y, Cb, Cr of each 4-byte sample.
      const uint8_t* s = p->GetPtr(0, static_cast<int>(cinfo_.next_scanline));
      for (int x = 0; x < width; ++x)
        row[3 * x] = s[4 * x], row[3 * x + 1] = s[4 * x + 1], row[3 * x + 2] = s[4 * x + 2];
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo_, rows, 1);
    }
    jpeg_finish_compress(&cinfo_);
  } catch (const NBase::EException&) {
    jpeg_abort_compress(&cinfo_);
    output.Resize(kFrameHeaderBytes);
    h.WriteFields(output.GetPtr(0));
    result = {0, 0, 0};
    return;
  }
  const int n = static_cast<int>(buffer_.size());
  output.Resize(kFrameHeaderBytes + n);
  std::memset(output.GetPtr(0), 0, kFrameHeaderBytes);
  std::memcpy(output.GetPtr(kFrameHeaderBytes), buffer_.data(), buffer_.size());
  h.totalSize = static_cast<uint32_t>(kFrameHeaderBytes + n);
  h.referenceFlag = reference ? 1 : 0;
  h.quality = static_cast<uint16_t>(jpegQuality_);
  h.WriteFields(output.GetPtr(0));
  result = {0, 0, reference ? 1 : 0};
}

} // namespace NCompress::NKWVideoCodec
