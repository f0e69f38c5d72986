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
  AllocateWork("Encoder_MJPEG1");
  configured_ = true;
}

uint8_t* CVideoEncoder_MJPEG1::AllocateStreamBuffer(int width, int height, size_t& bytes, const char* source) {
  // The worst case of the picture, so that no stream is ever cut short.
  bytes = std::max(MaxBlockStreamBytes(width, height), static_cast<size_t>(width) * height * 3 + 1024);
  auto* p = static_cast<uint8_t*>(NBase::AlignedMalloc(static_cast<int>(bytes)));
  if (p == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At(source, 30));
  return p;
}

void CVideoEncoder_MJPEG1::AllocateWork(const char* source) {
  NBase::AlignedFree(work_);
  work_ = nullptr;
  workBytes_ = 0;
  work_ = AllocateStreamBuffer(frameWidth_, frameHeight_, workBytes_, source);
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

// The picture's 4-byte YCbCr samples go to the library as planes already at 4:2:0, 16 rows a call:
// its own path would repack every row to three bytes, copy it again and subsample it in C code
// (there is no fast path for YCbCr input). Planes and padding are made as the library makes them:
// the last column and row repeat up to whole blocks, chroma is the mean of 2 x 2 samples with the
// rounding alternating 1, 2 along the row, and rows below the picture repeat the last chroma row.
void CVideoEncoder_STDJPEG1::WriteRawYCbCr(const NBase::CKWImageImplBase& picture) {
  cinfo_.raw_data_in = TRUE;
  jpeg_start_compress(&cinfo_, TRUE);
  const int width = picture.GetDxInPixels(), height = picture.GetDyInPixels();
  const int lumaCols = static_cast<int>(cinfo_.comp_info[0].width_in_blocks) * DCTSIZE;
  const int chromaCols = static_cast<int>(cinfo_.comp_info[1].width_in_blocks) * DCTSIZE;
  const size_t lumaBytes = static_cast<size_t>(lumaCols) * 16, chromaBytes = static_cast<size_t>(chromaCols) * 8;
  planes_.resize(lumaBytes + 2 * chromaBytes + 8 * static_cast<size_t>(chromaCols));
  uint8_t* luma = planes_.data();
  uint8_t* cb = luma + lumaBytes;
  uint8_t* cr = cb + chromaBytes;
  uint8_t* pair = cr + chromaBytes; // the Cb and Cr of two picture rows, one per pixel
  JSAMPROW yRows[16], cbRows[8], crRows[8];
  for (int r = 0; r < 16; ++r)
    yRows[r] = luma + static_cast<size_t>(r) * lumaCols;
  for (int r = 0; r < 8; ++r)
    cbRows[r] = cb + static_cast<size_t>(r) * chromaCols, crRows[r] = cr + static_cast<size_t>(r) * chromaCols;
  JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
  const int chromaHeight = (height + 1) / 2;
  for (int band = 0; band < height; band += 16) {
    for (int r = 0; r < 16; ++r) {
      uint8_t* y = yRows[r];
      if (band + r >= height) {
        std::memcpy(y, yRows[r - 1], static_cast<size_t>(lumaCols));
        continue;
      }
      const uint8_t* s = picture.GetPtr(0, band + r);
      for (int x = 0; x < width; ++x)
        y[x] = s[4 * x];
      std::memset(y + width, y[width - 1], static_cast<size_t>(lumaCols - width));
    }
    for (int r = 0; r < 8; ++r) {
      const int row = band / 2 + r;
      if (row >= chromaHeight) {
        std::memcpy(cbRows[r], cbRows[r - 1], static_cast<size_t>(chromaCols));
        std::memcpy(crRows[r], crRows[r - 1], static_cast<size_t>(chromaCols));
        continue;
      }
      const uint8_t* s0 = picture.GetPtr(0, 2 * row);
      const uint8_t* s1 = picture.GetPtr(0, std::min(2 * row + 1, height - 1));
      // Cb and Cr of the row pair summed per pixel, the last pixel repeated to twice the plane width.
      auto* sumCb = reinterpret_cast<uint16_t*>(pair);
      uint16_t* sumCr = sumCb + chromaCols * 2;
      for (int x = 0; x < width; ++x) {
        sumCb[x] = static_cast<uint16_t>(s0[4 * x + 1] + s1[4 * x + 1]);
        sumCr[x] = static_cast<uint16_t>(s0[4 * x + 2] + s1[4 * x + 2]);
      }
      for (int x = width; x < 2 * chromaCols; ++x)
        sumCb[x] = sumCb[width - 1], sumCr[x] = sumCr[width - 1];
      uint8_t* dcb = cbRows[r];
      uint8_t* dcr = crRows[r];
      for (int x = 0; x < chromaCols; ++x) {
        const int bias = 1 + (x & 1);
        dcb[x] = static_cast<uint8_t>((sumCb[2 * x] + sumCb[2 * x + 1] + bias) >> 2);
        dcr[x] = static_cast<uint8_t>((sumCr[2 * x] + sumCr[2 * x + 1] + bias) >> 2);
      }
    }
    jpeg_write_raw_data(&cinfo_, planes, 16);
  }
  jpeg_finish_compress(&cinfo_);
}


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
    WriteRawYCbCr(*p);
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
