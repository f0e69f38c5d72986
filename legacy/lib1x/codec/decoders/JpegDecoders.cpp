#include "legacy/lib1x/codec/decoders/JpegDecoders.h"

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "legacy/lib1x/codec/JpegGlue.h"
#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"
#include "main/lib/base/image_convert.h"
#include "main/lib/base/image_convert/image_convert_common.h"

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

// Copies `width` four-byte samples from `s` to `d` with byte 3 (little-endian: the spare) cleared.
// A picture row is written once and read by the next stage much later, so, as libjpeg-turbo does
// for the rows it writes, whole 16-byte stores bypass the cache; the caller fences after the last.
void ClearSpareBytes(uint8_t* d, const uint8_t* s, int width) {
  int x = 0;
  auto one = [&](int i) {
    uint32_t sample;
    std::memcpy(&sample, s + 4 * i, 4);
    sample &= 0x00FFFFFFu;
    std::memcpy(d + 4 * i, &sample, 4);
  };
#if defined(__SSE2__)
  for (; x < width && reinterpret_cast<uintptr_t>(d + 4 * x) % 16 != 0; ++x)
    one(x);
  if (reinterpret_cast<uintptr_t>(d + 4 * x) % 16 == 0) {
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    for (; x + 4 <= width; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_and_si128(v, keep));
    }
  }
#endif
  for (; x < width; ++x)
    one(x);
}

// libjpeg's colour deconverter as its private header lays it out (libjpeg-turbo 2.x: the pass
// set-up and the row method). The decoder points the row method at its own writers, so that the
// upsampled planes go into the picture's samples in one pass instead of being interleaved into
// three-byte rows first (byte by byte in the library's code) and spread once more.
#if defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER >= 2000000 && LIBJPEG_TURBO_VERSION_NUMBER < 3000000
#define KW_JPEG_OWN_DECONVERTER 1
struct TColorDeconverter {
  void (*startPass)(j_decompress_ptr);
  void (*colorConvert)(j_decompress_ptr, JSAMPIMAGE, JDIMENSION, JSAMPARRAY, int);
};

// Y, Cb, Cr planes of one row to four-byte samples with the spare byte 0, or to YUYV: the luma of
// each pixel pair and the rounded means of their chroma, as the 1.x conversion of YCbCr gives.
void PlanesToYUV(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width) {
  int x = 0;
#if KWLIB_CONVERT_SSE2
  namespace v = kwlib::convert::sse2;
  for (; x + 16 <= width; x += 16)
    v::Store16(d + 4 * x, v::Load(y + x), v::Load(cb + x), v::Load(cr + x));
#endif
  for (; x < width; ++x)
    d[4 * x] = y[x], d[4 * x + 1] = cb[x], d[4 * x + 2] = cr[x], d[4 * x + 3] = 0;
}

void PlanesToYUYV(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width) {
  int x = 0;
#if KWLIB_CONVERT_SSE2
  const __m128i low = _mm_set1_epi16(0xFF);
  auto pairs = [&](const uint8_t* c) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    return _mm_avg_epu16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
  };
  for (; x + 16 <= width; x += 16) {
    const __m128i u = pairs(cb + x), v = pairs(cr + x);
    const __m128i uv = _mm_unpacklo_epi8(_mm_packus_epi16(u, u), _mm_packus_epi16(v, v));
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_unpacklo_epi8(luma, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x + 16), _mm_unpackhi_epi8(luma, uv));
  }
#endif
  for (; x + 1 < width; x += 2) {
    uint8_t* q = d + 2 * x;
    q[0] = y[x], q[1] = static_cast<uint8_t>((cb[x] + cb[x + 1] + 1) >> 1);
    q[2] = y[x + 1], q[3] = static_cast<uint8_t>((cr[x] + cr[x + 1] + 1) >> 1);
  }
}

template <bool Yuyv>
void ConvertPlanes(j_decompress_ptr cinfo, JSAMPIMAGE in, JDIMENSION row, JSAMPARRAY out, int rows) {
  const int width = static_cast<int>(cinfo->output_width);
  for (int i = 0; i < rows; ++i, ++row)
    (Yuyv ? PlanesToYUYV : PlanesToYUV)(out[i], in[0][row], in[1][row], in[2][row], width);
}

void ConvertPlanesToBgr0(j_decompress_ptr cinfo, JSAMPIMAGE in, JDIMENSION row, JSAMPARRAY out, int rows) {
  const int width = static_cast<int>(cinfo->output_width);
  for (int i = 0; i < rows; ++i, ++row)
    YCbCrRowToBgr0(out[i], in[0][row], in[1][row], in[2][row], width);
}
#endif

#if defined(__x86_64__)
#define KW_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

KW_AVX2_INLINE __m256i Clamped(__m256i v) {
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// 16 pixels of B, G, R (16-bit, unclamped) as B, G, R, 0 samples: the first eight to `d`, the
// others after them.
KW_AVX2_INLINE void StoreBgr0(uint8_t* d, __m256i b, __m256i g, __m256i r, bool stream) {
  const __m256i bg = _mm256_or_si256(Clamped(b), _mm256_slli_epi16(Clamped(g), 8)), r0 = Clamped(r);
  // Per 128-bit lane: pixels 0-3 | 8-11 and 4-7 | 12-15.
  const __m256i lo = _mm256_unpacklo_epi16(bg, r0), hi = _mm256_unpackhi_epi16(bg, r0);
  const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20), second = _mm256_permute2x128_si256(lo, hi, 0x31);
  if (stream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d), first);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32), second);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), second);
  }
}

KW_AVX2_INLINE __m256i Widened(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// (pair products + add) >> 16 of the 16-bit pairs in `lo` and `hi` (unpacked low and high halves).
KW_AVX2_INLINE __m256i Scaled(__m256i lo, __m256i hi, __m256i factors, __m256i add) {
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, factors), add), 16),
                            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, factors), add), 16));
}

// libjpeg's fixed-point conversion, 16 pixels at a time, each product split so that it is a
// multiply-add of 16-bit pairs: R = Y + Cr + (26345 Cr + 2^15) >> 16, B = Y + 2 Cb +
// (-14942 Cb + 2^15) >> 16 and G = Y - Cr + (-22554 Cb + 18734 Cr + 2^15) >> 16 are its
// 91881 Cr, 116130 Cb and -22554 Cb - 46802 Cr with the whole multiples of 2^16 taken out.
// Converts from pixel `from` on in whole steps and returns where it stopped; `d` + 4 `from` on a
// 32-byte boundary streams the samples (a row written once is read much later).
__attribute__((target("avx2"))) int YCbCrRowToBgr0AVX2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                                      int from, int width) {
  const __m256i centre = _mm256_set1_epi16(128), half = _mm256_set1_epi16(16384), halfWord = _mm256_set1_epi32(32768);
  const __m256i red = _mm256_set1_epi32(26345 | (2 << 16)), blue = _mm256_set1_epi32((-14942 & 0xFFFF) | (2 << 16));
  const __m256i green = _mm256_set1_epi32((-22554 & 0xFFFF) | (18734 << 16)), none = _mm256_setzero_si256();
  int x = from;
  const bool stream = reinterpret_cast<uintptr_t>(d + 4 * from) % 32 == 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i Y = Widened(y + x), U = _mm256_sub_epi16(Widened(cb + x), centre);
    const __m256i V = _mm256_sub_epi16(Widened(cr + x), centre);
    const __m256i r = _mm256_add_epi16(_mm256_add_epi16(Y, V),
                                       Scaled(_mm256_unpacklo_epi16(V, half), _mm256_unpackhi_epi16(V, half), red, none));
    const __m256i b = _mm256_add_epi16(_mm256_add_epi16(Y, _mm256_add_epi16(U, U)),
                                       Scaled(_mm256_unpacklo_epi16(U, half), _mm256_unpackhi_epi16(U, half), blue, none));
    const __m256i g = _mm256_add_epi16(_mm256_sub_epi16(Y, V),
                                       Scaled(_mm256_unpacklo_epi16(U, V), _mm256_unpackhi_epi16(U, V), green, halfWord));
    StoreBgr0(d + 4 * x, b, g, r, stream);
  }
  return x;
}
#undef KW_AVX2_INLINE
#endif

} // namespace

void YCbCrRowToBgr0(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width) {
  const auto one = [&](int x) {
    const int Y = y[x], U = cb[x] - 128, V = cr[x] - 128;
    const auto c8 = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    d[4 * x] = c8(Y + ((116130 * U + 32768) >> 16));
    d[4 * x + 1] = c8(Y + ((-22554 * U - 46802 * V + 32768) >> 16));
    d[4 * x + 2] = c8(Y + ((91881 * V + 32768) >> 16));
    d[4 * x + 3] = 0;
  };
  int x = 0;
#if defined(__x86_64__)
  if (kwlib::Avx2Allowed()) {
    // The samples before the first 32-byte boundary one by one, so that the rest is streamed.
    const size_t lead = (32 - reinterpret_cast<uintptr_t>(d) % 32) % 32;
    const int head = lead % 4 == 0 ? std::min(width, static_cast<int>(lead / 4)) : 0;
    for (; x < head; ++x)
      one(x);
    x = YCbCrRowToBgr0AVX2(d, y, cb, cr, x, width);
  }
#endif
  for (; x < width; ++x)
    one(x);
}

namespace {

} // namespace

// ---- MJPEG1 --------------------------------------------------------------------------------------

CVideoDecoder_MJPEG1::CVideoDecoder_MJPEG1(const NBase::CKWMem& frame, int scaleDown)
    : CVideoDecoderBase(TFrameHeader::Read(CheckedFrame(frame)), scaleDown) {
  CVideoDecoder_MJPEG1::SetScaleDown(scaleDown);
  if (TFrameHeader::Read(CheckedFrame(frame)).videoFormat != MJPEG1)
    throw NBase::EFormat(TSourceLocation::At("Decoder_MJPEG1", 16));
  CheckPictureSize(width_, height_);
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
  DecodeInto(*image, frame, pixelFormat, true);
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
  return DecodeInto(target, frame, pixelFormat, false);
}

bool CVideoDecoder_STDJPEG::DecodeInto(NBase::CKWImage& target, const NBase::CKWMem& frame, int pixelFormat, bool packed) {
  const TFrameHeader h = TFrameHeader::Read(CheckedFrame(frame));
  if (h.totalSize == h.headerSize) {
    CheckPictureSize(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height));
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
    // YCbCr goes from the upsampled planes straight into the picture where the library's
    // deconverter can be replaced (three-byte rows spread into four-byte samples otherwise), and
    // so does RGB of a YCbCr file, converted by the library's formula into B, G, R, 0 samples
    // with AVX2. Other RGB comes as B, G, R, X rows, spread into the picture's samples with the
    // spare byte 0. libjpeg-turbo writes RGB rows with cache-bypassing stores when a row starts
    // on a 16-byte boundary, which would send the spreading pass to memory for every row: the
    // rows go to a small buffer kept off that boundary instead, which stays in cache.
#ifdef KW_JPEG_OWN_DECONVERTER
    const bool ownRgb = rgb && kwlib::Avx2Allowed() && cinfo_.jpeg_color_space == JCS_YCbCr && cinfo_.num_components == 3;
#else
    const bool ownRgb = false;
#endif
    cinfo_.out_color_space = rgb && !ownRgb ? JCS_EXT_BGRX : JCS_YCbCr;
    jpeg_calc_output_dimensions(&cinfo_);
    if (IsPictureTooLarge(cinfo_.output_width, cinfo_.output_height))
      throw NBase::EException(kJpegLibraryError);
    jpeg_start_decompress(&cinfo_);
    const int width = static_cast<int>(cinfo_.output_width), height = static_cast<int>(cinfo_.output_height);
#ifdef KW_JPEG_OWN_DECONVERTER
    const bool own =
        (!rgb || ownRgb) && cinfo_.out_color_components == 3 && cinfo_.cconvert != nullptr && !cinfo_.quantize_colors;
#else
    const bool own = false;
#endif
    if (ownRgb && !own)
      throw NBase::EException(kJpegLibraryError); // YCbCr rows that could not become RGB
    // YUYV straight from the planes: the same bytes as the whole YCbCr picture converted
    // afterwards (an odd width, which YUYV cannot hold, still goes that way and is refused there).
    const bool yuyv = own && packed && pixelFormat == 4 && width % 2 == 0;
    target.CreateBySizeInPixels(rgb ? 2 : yuyv ? 4 : 3, width, height);
    const NBase::CKWImageImplBase* image = target.Impl();
    constexpr int kRowsAtOnce = 16;
#ifdef KW_JPEG_OWN_DECONVERTER
    if (own) {
      reinterpret_cast<TColorDeconverter*>(cinfo_.cconvert)->colorConvert =
          ownRgb ? ConvertPlanesToBgr0 : yuyv ? ConvertPlanes<true> : ConvertPlanes<false>;
      while (cinfo_.output_scanline < cinfo_.output_height) {
        const int first = static_cast<int>(cinfo_.output_scanline);
        const int want = std::min(kRowsAtOnce, height - first);
        JSAMPROW pointers[kRowsAtOnce];
        for (int r = 0; r < want; ++r)
          pointers[r] = image->GetPtr(0, first + r);
        jpeg_read_scanlines(&cinfo_, pointers, static_cast<JDIMENSION>(want));
      }
#if defined(__SSE2__)
      _mm_sfence(); // the streamed samples are seen by whoever reads the picture next
#endif
      jpeg_finish_decompress(&cinfo_);
      return true;
    }
#endif
    constexpr size_t kAlign = 64, kOffset = 4;
    const size_t stride = (static_cast<size_t>(width) * (rgb ? 4 : 3) + kAlign - 1) / kAlign * kAlign;
    rows_.resize(stride * kRowsAtOnce + kAlign + kOffset);
    const uintptr_t at = reinterpret_cast<uintptr_t>(rows_.data());
    JSAMPLE* const scratch = rows_.data() + ((kAlign - at % kAlign) % kAlign + kOffset);
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const int first = static_cast<int>(cinfo_.output_scanline);
      const int want = std::min(kRowsAtOnce, height - first);
      JSAMPROW pointers[kRowsAtOnce];
      for (int r = 0; r < want; ++r)
        pointers[r] = scratch + static_cast<size_t>(r) * stride;
      const int got = static_cast<int>(jpeg_read_scanlines(&cinfo_, pointers, static_cast<JDIMENSION>(want)));
      for (int r = 0; r < got; ++r) {
        uint8_t* d = image->GetPtr(0, first + r);
        const JSAMPLE* s = pointers[r];
        if (rgb) {
          ClearSpareBytes(d, s, width);
          continue;
        }
        for (int x = 0; x < width; ++x) {
          d[4 * x] = s[3 * x];
          d[4 * x + 1] = s[3 * x + 1];
          d[4 * x + 2] = s[3 * x + 2];
          d[4 * x + 3] = 0;
        }
      }
    }
#if defined(__SSE2__)
    _mm_sfence(); // the streamed rows are seen by whoever reads the picture next
#endif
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
