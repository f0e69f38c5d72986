#include "legacy/lib1x/codec/JpegEncoders.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "legacy/lib1x/codec/JpegGlue.h"
#include "legacy/lib1x/codec/blockimage/ImageEncoder.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"
#include "main/lib/base/image_convert/image_convert_common.h"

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

namespace {

// One chroma row and its two luma rows from picture rows s0 and s1 (s1 may be s0) of 4-byte
// Y, Cb, Cr, X samples: luma copied with its last sample repeated to `lumaCols`, chroma the mean
// of 2 x 2 samples with the rounding alternating 1, 2 along the row, the last picture column
// repeated as far as `chromaCols` needs. Each sample is read once.
// Columns before `from` (a multiple of 16) are already written.
void PackRowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr,
                 int width, int lumaCols, int chromaCols, int from = 0) {
  int x = from;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128();
  const __m128i bias = _mm_setr_epi16(0, 1, 1, 0, 0, 2, 2, 0); // 1 for even chroma columns, 2 for odd
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto luma = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low)),
                            _mm_packs_epi32(_mm_and_si128(c, low), _mm_and_si128(d, low)));
  };
  // Four pixels of both rows to the 16-bit means of their two pixel pairs, at the sample
  // positions: (_, Cb, Cr, _) twice.
  auto means = [&](__m128i a, __m128i b) {
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    const __m128i pairs = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
    return _mm_srli_epi16(_mm_add_epi16(pairs, bias), 2);
  };
  for (; x + 16 <= width; x += 16) {
    const __m128i a0 = load(s0 + 4 * x), a1 = load(s0 + 4 * x + 16), a2 = load(s0 + 4 * x + 32),
                  a3 = load(s0 + 4 * x + 48);
    const __m128i b0 = load(s1 + 4 * x), b1 = load(s1 + 4 * x + 16), b2 = load(s1 + 4 * x + 32),
                  b3 = load(s1 + 4 * x + 48);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), luma(a0, a1, a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), luma(b0, b1, b2, b3));
    // Eight chroma columns as (_, Cb, Cr, _) samples, then Cb and Cr gathered.
    const __m128i p0 = _mm_packus_epi16(means(a0, b0), means(a1, b1));
    const __m128i p1 = _mm_packus_epi16(means(a2, b2), means(a3, b3));
    const __m128i cbs = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), low), _mm_and_si128(_mm_srli_epi32(p1, 8), low));
    const __m128i crs = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), low), _mm_and_si128(_mm_srli_epi32(p1, 16), low));
    const __m128i both = _mm_packus_epi16(cbs, crs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), both);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(both, 8));
  }
#endif
  const int chromaFrom = x / 2;
  for (; x < width; ++x)
    y0[x] = s0[4 * x], y1[x] = s1[4 * x];
  std::memset(y0 + width, y0[width - 1], static_cast<size_t>(lumaCols - width));
  std::memset(y1 + width, y1[width - 1], static_cast<size_t>(lumaCols - width));
  auto sum = [&](int i, int channel) {
    const int at = 4 * std::min(i, width - 1) + channel;
    return s0[at] + s1[at];
  };
  for (int c = chromaFrom; c < chromaCols; ++c) {
    const int bias = 1 + (c & 1);
    cb[c] = static_cast<uint8_t>((sum(2 * c, 1) + sum(2 * c + 1, 1) + bias) >> 2);
    cr[c] = static_cast<uint8_t>((sum(2 * c, 2) + sum(2 * c + 1, 2) + bias) >> 2);
  }
}

#if KWLIB_CONVERT_SSE2
// The vector part of the above for B, G, R, X samples, converted on the way with the current
// library's form of the 1.x formulas (their results lie in 0..255): sixteen columns a step.
// Returns the columns done.
int PackRgbRowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr, int width) {
  namespace v = kwlib::convert::sse2;
  const __m128i ones = _mm_set1_epi16(1), bias = _mm_setr_epi16(1, 2, 1, 2, 1, 2, 1, 2);
  // Sixteen pixels of one row: their luma bytes, and the sums of each pixel pair's U and V.
  auto row = [&](const uint8_t* s, uint8_t* luma, __m128i& u, __m128i& v) {
    __m128i b0, g0, r0, b1, g1, r1, ya, ua, va, yb, ub, vb;
    v::Split8(s, b0, g0, r0);
    v::Split8(s + 32, b1, g1, r1);
    v::YUVFromRGB(r0, g0, b0, ya, ua, va);
    v::YUVFromRGB(r1, g1, b1, yb, ub, vb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma), _mm_packus_epi16(ya, yb));
    u = _mm_packs_epi32(_mm_madd_epi16(ua, ones), _mm_madd_epi16(ub, ones));
    v = _mm_packs_epi32(_mm_madd_epi16(va, ones), _mm_madd_epi16(vb, ones));
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i u0, v0, u1, v1;
    row(s0 + 4 * x, y0 + x, u0, v0);
    row(s1 + 4 * x, y1 + x, u1, v1);
    const __m128i u = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(u0, u1), bias), 2);
    const __m128i w = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v0, v1), bias), 2);
    const __m128i both = _mm_packus_epi16(u, w);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), both);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(both, 8));
  }
  return x;
}
#endif

} // namespace

// The picture's 4-byte YCbCr samples go to the library as planes already at 4:2:0, 16 rows a call:
// its own path would repack every row to three bytes, copy it again and subsample it in C code
// (there is no fast path for YCbCr input). Planes and padding are made as the library makes them:
// the last column and row repeat up to whole blocks, chroma is the mean of 2 x 2 samples with the
// rounding alternating 1, 2 along the row, and rows below the picture repeat the last chroma row.
void CVideoEncoder_STDJPEG1::WriteRawYCbCr(const NBase::CKWImageImplBase& picture, bool rgb) {
  cinfo_.raw_data_in = TRUE;
  jpeg_start_compress(&cinfo_, TRUE);
  const int width = picture.GetDxInPixels(), height = picture.GetDyInPixels();
  const int lumaCols = static_cast<int>(cinfo_.comp_info[0].width_in_blocks) * DCTSIZE;
  const int chromaCols = static_cast<int>(cinfo_.comp_info[1].width_in_blocks) * DCTSIZE;
  const size_t lumaBytes = static_cast<size_t>(lumaCols) * 16, chromaBytes = static_cast<size_t>(chromaCols) * 8;
  planes_.resize(lumaBytes + 2 * chromaBytes);
  uint8_t* luma = planes_.data();
  uint8_t* cb = luma + lumaBytes;
  uint8_t* cr = cb + chromaBytes;
  JSAMPROW yRows[16], cbRows[8], crRows[8];
  for (int r = 0; r < 16; ++r)
    yRows[r] = luma + static_cast<size_t>(r) * lumaCols;
  for (int r = 0; r < 8; ++r)
    cbRows[r] = cb + static_cast<size_t>(r) * chromaCols, crRows[r] = cr + static_cast<size_t>(r) * chromaCols;
  JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
  // An RGB picture's row pair is converted on the way with the formulas of the 1.x conversion to
  // YCbCr (the same samples as converting the whole picture first); columns the vector step
  // leaves go through two converted rows.
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  if (rgb)
    pair_.resize(2 * rowBytes);
  auto pack = [&](int top, int r) {
    const uint8_t* s0 = picture.GetPtr(0, top);
    const uint8_t* s1 = picture.GetPtr(0, std::min(top + 1, height - 1));
    if (!rgb)
      return PackRowPair(s0, s1, yRows[2 * r], yRows[2 * r + 1], cbRows[r], crRows[r], width, lumaCols, chromaCols);
    int done = 0;
#if KWLIB_CONVERT_SSE2
    done = PackRgbRowPair(s0, s1, yRows[2 * r], yRows[2 * r + 1], cbRows[r], crRows[r], width);
#endif
    uint8_t* c0 = pair_.data();
    uint8_t* c1 = c0 + rowBytes;
    kwlib::convert::RGBRowToYUV(s0 + 4 * done, c0 + 4 * done, width - done);
    kwlib::convert::RGBRowToYUV(s1 + 4 * done, c1 + 4 * done, width - done);
    PackRowPair(c0, c1, yRows[2 * r], yRows[2 * r + 1], cbRows[r], crRows[r], width, lumaCols, chromaCols, done);
  };
  for (int band = 0; band < height; band += 16) {
    for (int r = 0; r < 8; ++r) {
      const int top = band + 2 * r; // the chroma row's first luma row
      if (top >= height) {
        // Below the picture (never at r = 0): the rows above repeat.
        std::memcpy(yRows[2 * r], yRows[2 * r - 1], static_cast<size_t>(lumaCols));
        std::memcpy(yRows[2 * r + 1], yRows[2 * r - 1], static_cast<size_t>(lumaCols));
        std::memcpy(cbRows[r], cbRows[r - 1], static_cast<size_t>(chromaCols));
        std::memcpy(crRows[r], crRows[r - 1], static_cast<size_t>(chromaCols));
        continue;
      }
      // A last picture row without a partner pairs with itself; its luma row then repeats too.
      pack(top, r);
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
  // An RGB picture is converted on the way, two rows at a time; other formats first as a whole.
  const NBase::CKWImageImplBase* given = input.Impl();
  const bool rgb = given != nullptr && given->GetPtr() != nullptr && given->GetPixelFormat() == 2 &&
                   given->GetDxInPixels() > 0 && given->GetDyInPixels() > 0;
  NBase::CKWImage picture;
  if (!rgb)
    picture.ConvertOrMap(3, input);
  const NBase::CKWImageImplBase* p = rgb ? given : picture.Impl();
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
    WriteRawYCbCr(*p, rgb);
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
