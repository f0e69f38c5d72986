#include "legacy/lib1x/codec/decoders/JpegDecoders.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "legacy/lib1x/codec/JpegGlue.h"
#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"

namespace NCompress::NKWVideoCodec {

using NBase::TSourceLocation;

namespace {

// The payload after the header: no further than the view nor the header's total size.
struct TPayload {
  const uint8_t* data;
  size_t size;
};
TPayload PayloadOf(const NBase::CKWMem& frame, const TFrameHeader& h) {
  const uint8_t* p = CheckedFrame(frame);
  const size_t total = std::min<size_t>(static_cast<size_t>(frame.Size()), h.totalSize);
  return {p + kFrameHeaderBytes, total > kFrameHeaderBytes ? total - kFrameHeaderBytes : 0};
}

// Beyond this a JPEG header is taken as corrupt rather than a picture worth its memory.
constexpr JDIMENSION kMaxJpegSide = 16384;
constexpr uint64_t kMaxJpegPixels = uint64_t{1} << 26;

} // namespace

// ---- MJPEG1 --------------------------------------------------------------------------------------

CVideoDecoder_MJPEG1::CVideoDecoder_MJPEG1(const NBase::CKWMem& frame, int scaleDown)
    : CVideoDecoderBase(TFrameHeader::Read(CheckedFrame(frame)), scaleDown) {
  CVideoDecoder_MJPEG1::SetScaleDown(scaleDown);
  if (TFrameHeader::Read(CheckedFrame(frame)).videoFormat != MJPEG1)
    throw NBase::EFormat(TSourceLocation::At("Decoder_MJPEG1", 16));
}

void CVideoDecoder_MJPEG1::SetScaleDown(int scaleDown) {
  if (scaleDown != 1 && scaleDown != 2 && scaleDown != 4 && scaleDown != 8)
    throw NBase::ERange(TSourceLocation::At("Decoder_MJPEG1", 109));
  scaleDown_ = scaleDown;
}

int CVideoDecoder_MJPEG1::Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) {
  const TFrameHeader h = TFrameHeader::Read(CheckedFrame(frame));
  if (static_cast<int32_t>(h.width) != width_ || static_cast<int32_t>(h.height) != height_)
    throw NBase::EFormat(TSourceLocation::At("Decoder_MJPEG1", 30));
  const TPayload stream = PayloadOf(frame, h);
  auto image = std::make_unique<NBase::CKWImage>();
  image->CreateBySizeInPixels(pixelFormat, width_ / scaleDown_, height_ / scaleDown_);
  int line = 0;
  switch (pixelFormat) {
  case 2: line = 44; break;
  case 3: line = 53; break;
  case 4: line = 62; break;
  case 5: line = 71; break;
  case 8: line = 80; break;
  default: throw NBase::EFormat(TSourceLocation::At("Decoder_MJPEG1", 85));
  }
  if (!DecompressImage(pixelFormat, image->Impl()->View(), stream.data, stream.size, scaleDown_))
    throw NBase::EException(TSourceLocation::At("Decoder_MJPEG1", line));
  WriteRecord(result, h.timeStamp, image.get());
  image.release();
  return 1;
}

// ---- STDJPEG -------------------------------------------------------------------------------------

CVideoDecoder_STDJPEG::CVideoDecoder_STDJPEG(const NBase::CKWMem& frame, int scaleDown)
    : CVideoDecoderBase(TFrameHeader::Read(CheckedFrame(frame)), scaleDown) {
  SetupJpegErrorManager(error_);
  cinfo_.err = &error_;
  jpeg_create_decompress(&cinfo_);
}

CVideoDecoder_STDJPEG::~CVideoDecoder_STDJPEG() { jpeg_destroy_decompress(&cinfo_); }

void CVideoDecoder_STDJPEG::SetScaleDown(int scaleDown) {
  if (scaleDown != 1 && scaleDown != 2 && scaleDown != 4 && scaleDown != 8)
    throw NBase::EException("Unsupported scaledown");
  scaleDown_ = scaleDown;
}

int CVideoDecoder_STDJPEG::Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) {
  const TFrameHeader h = TFrameHeader::Read(CheckedFrame(frame));
  auto image = std::make_unique<NBase::CKWImage>();
  DecodeJPEG(*image, frame, pixelFormat);
  if (image->Impl()->GetPixelFormat() != pixelFormat) {
    auto converted = std::make_unique<NBase::CKWImage>();
    NBase::CKWImage::ConvertOrCopy(*converted, pixelFormat, *image);
    image = std::move(converted);
  }
  WriteRecord(result, h.timeStamp, image.get());
  image.release();
  return 1;
}

bool CVideoDecoder_STDJPEG::DecodeJPEG(NBase::CKWImage& target, const NBase::CKWMem& frame, int pixelFormat) {
  const TFrameHeader h = TFrameHeader::Read(CheckedFrame(frame));
  if (h.totalSize == h.headerSize) {
    target.CreateBySizeInPixels(pixelFormat, static_cast<int>(h.width), static_cast<int>(h.height));
    return true;
  }
  const TPayload jpeg = PayloadOf(frame, h);
  try {
    SetJpegMemorySource(&cinfo_, jpeg.data, jpeg.size);
    jpeg_read_header(&cinfo_, TRUE);
    cinfo_.scale_num = 1;
    cinfo_.scale_denom = static_cast<unsigned>(scaleDown_);
    const bool rgb = pixelFormat == 2;
    // RGB comes straight into the picture's rows as B, G, R, X (X cleared after); YCbCr has no
    // four-byte form in the library and is spread from three-byte rows.
    cinfo_.out_color_space = rgb ? JCS_EXT_BGRX : JCS_YCbCr;
    jpeg_calc_output_dimensions(&cinfo_);
    if (cinfo_.output_width > kMaxJpegSide || cinfo_.output_height > kMaxJpegSide ||
        uint64_t{cinfo_.output_width} * cinfo_.output_height > kMaxJpegPixels)
      throw NBase::EException(kJpegLibraryError);
    jpeg_start_decompress(&cinfo_);
    const int width = static_cast<int>(cinfo_.output_width), height = static_cast<int>(cinfo_.output_height);
    target.CreateBySizeInPixels(rgb ? 2 : 3, width, height);
    const NBase::CKWImageImplBase* image = target.Impl();
    constexpr int kRowsAtOnce = 16;
    std::vector<JSAMPLE> rows(rgb ? 0 : static_cast<size_t>(width) * 3 * kRowsAtOnce);
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const int first = static_cast<int>(cinfo_.output_scanline);
      const int want = std::min(kRowsAtOnce, height - first);
      JSAMPROW pointers[kRowsAtOnce];
      for (int r = 0; r < want; ++r)
        pointers[r] = rgb ? image->GetPtr(0, first + r) : &rows[static_cast<size_t>(r) * width * 3];
      const int got = static_cast<int>(jpeg_read_scanlines(&cinfo_, pointers, static_cast<JDIMENSION>(want)));
      for (int r = 0; r < got; ++r) {
        uint8_t* d = image->GetPtr(0, first + r);
        if (rgb) {
          auto* samples = reinterpret_cast<uint32_t*>(d);
          for (int x = 0; x < width; ++x)
            samples[x] &= 0x00FFFFFFu; // little-endian: byte 3 is the spare
          continue;
        }
        const JSAMPLE* s = pointers[r];
        for (int x = 0; x < width; ++x) {
          d[4 * x] = s[3 * x];
          d[4 * x + 1] = s[3 * x + 1];
          d[4 * x + 2] = s[3 * x + 2];
          d[4 * x + 3] = 0;
        }
      }
    }
    jpeg_finish_decompress(&cinfo_);
  } catch (...) {
    jpeg_abort_decompress(&cinfo_);
    target.FreeImage();
    throw;
  }
  return true;
}

// ---- Wrapping a JPEG file ------------------------------------------------------------------------

void Add_Header_to_JPEG_stream(NBase::CKWMem& frame, const uint8_t* jpeg, int bytes) {
  if (jpeg == nullptr || bytes <= 0)
    throw NBase::EException(kJpegLibraryError);
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr error{};
  SetupJpegErrorManager(error);
  cinfo.err = &error;
  jpeg_create_decompress(&cinfo);
  try {
    SetJpegMemorySource(&cinfo, jpeg, static_cast<size_t>(bytes));
    jpeg_read_header(&cinfo, TRUE);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  const uint32_t width = cinfo.image_width, height = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  frame.Resize(bytes + kFrameHeaderBytes);
  uint8_t* p = frame.GetPtr(0);
  std::memset(p, 0, kFrameHeaderBytes);
  TFrameHeader h;
  h.version = 0; // offset 0 stays 0 in a wrapped frame
  h.totalSize = static_cast<uint32_t>(bytes + kFrameHeaderBytes);
  h.videoFormat = STDJPEG;
  h.referenceFlag = 1;
  h.width = width;
  h.height = height;
  h.quality = 19125;
  h.WriteFields(p);
  std::memcpy(p + kFrameHeaderBytes, jpeg, static_cast<size_t>(bytes));
}

} // namespace NCompress::NKWVideoCodec
