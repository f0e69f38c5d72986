/*
 * Blends gray frames into one stored background whose pace follows the time between frames, not
 * their number. Configure sizes and fills the buffer and restarts the clock; Add then turns the
 * elapsed time into a keep factor and Blend applies it along the runs of the mask. BlendRect
 * writes into the same buffer but passes by both mask and clock. The two readers drop the fraction
 * bits, and SetAuxData overwrites pixels while leaving clock and state alone. Configure has to
 * come first, because it gives the buffer its size.
 */
#include "legacy/lib2x/vca/SimpleBlurBck.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/image/ImagePyramid.h"

namespace ynq {

namespace {

constexpr const char* kSource = "vca_simple_blur_bck";
constexpr int64_t kWorkingAfterMs = 3000;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

// Logs and returns false before the first Configure. The readers and SetAuxData ignore the result:
// the size is still 0 x 0 then, so their loops touch nothing.
bool CVCASimpleBlurBck::Guard(const char* function, int line) const {
  if (state_ != kNotConfigured)
    return true;
  LogFailedGuard(kSource, function, line, "! IsConfigured()");
  return false;
}

bool CVCASimpleBlurBck::Configure(const CRefData& config, int dx, int dy) {
  const CRefData tree = config ? config : CRefData();
  dx_ = std::max(dx, 0);
  dy_ = std::max(dy, 0);
  MaskFromRefData(mask_, tree->GetRefData(Token("Masks")), dx_, dy_);
  tree->GetFloat(Token("Sensitivity"), sensitivity_, 50.0f);
  tree->GetInt64(Token("ReferenceTimeDiffMs"), reference_time_diff_ms_, 100);
  const double weight = tree->GetDouble(Token("ReferenceNewWeight"), 0.1);
  // Outside 0..1 the power has no meaning (a negative base gives NaN).
  weight_ = std::isnan(weight) ? 0.1 : std::clamp(weight, 0.0, 1.0);
  // Mid gray is 16384 here and the brightest pixel is 255 x 128 = 32640, so every gray level fits
  // a signed 16-bit value.
  background_.assign(static_cast<std::size_t>(dx_) * static_cast<std::size_t>(dy_), int16_t{128 * 128});
  // The next Add counts as a first frame again and sets both stored times, so they need no reset
  // here.
  started_ = false;
  reason_.clear();
  state_ = kConfigured;
  return true;
}

int32_t CVCASimpleBlurBck::KeepFactor(double weight, int64_t dt, int64_t referenceTimeDiffMs) {
  if (dt <= 0)
    return 32767;
  // A reference interval of 0 or less cannot scale the time: the frame replaces the background.
  if (referenceTimeDiffMs <= 0)
    return 0;
  // With weight 0.1, 40 ms elapsed and a reference of 100 ms this is 0.9^0.4 = 0.9587, which gives
  // a factor of 31414.
  const double base = 1.0 - (std::isnan(weight) ? 0.0 : std::clamp(weight, 0.0, 1.0));
  const double k = std::pow(base, static_cast<double>(dt) / static_cast<double>(referenceTimeDiffMs)) * 32767.0;
  return static_cast<int32_t>(std::clamp(k, 0.0, 32767.0));
}

void CVCASimpleBlurBck::Add(const TCImageView<TTGray>& image, int64_t time) { Add(image, time, weight_); }

void CVCASimpleBlurBck::Add(const TCImageView<TTGray>& image, int64_t time, double weight) {
  if (!Guard("ynq::CVCASimpleBlurBck::Add", __LINE__))
    return;
  const bool first = !started_;
  started_ = true;
  if (first)
    first_time_ = time;
  // Measured from the first frame and not from the previous one, so a clock that steps back does
  // not restart the wait.
  if (state_ == kConfigured && ElapsedMs(time, first_time_) >= kWorkingAfterMs)
    state_ = kWorking;
  // The first frame, and one whose time went back, only set the clock.
  const int64_t dt = first ? 0 : ElapsedMs(time, last_time_);
  // Stored before the early return, so a repeated, backward or pixelless frame still becomes the
  // start of the next interval.
  last_time_ = time;
  if (dt <= 0 || !image.ptr)
    return;
  // A weight that is not a number falls back to the configured one.
  Blend(image, KeepFactor(std::isnan(weight) ? weight_ : weight, dt, reference_time_diff_ms_));
}

namespace {

// b = (p x 128 x take + b x keep) >> 15 over [x, end); every term fits 16 bits and the sum 31.
void BlendSpan(int16_t* __restrict b, const uint8_t* __restrict p, int x, int end, int32_t take, int32_t keep) {
#if defined(__SSE2__)
  // Pairs (p x 128, b) times (take, keep) summed in 32 bits: one multiply-add per pixel pair.
  const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(keep) << 16) | static_cast<uint32_t>(take)));
  const __m128i zero = _mm_setzero_si128();
  for (; x + 8 <= end; x += 8) {
    // Eight bytes are widened to 16 bits and shifted by 7, which is the x 128 of the fixed point;
    // the largest, 32640, stays positive as a signed value.
    const __m128i pixels = _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x)), zero), 7);
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(pixels, back), weights), 15);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(pixels, back), weights), 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), _mm_packs_epi32(lo, hi));
  }
#endif
  // Takes the up to seven pixels left over, or the whole span without SSE2. The arithmetic is the
  // same, so the result does not depend on the path, and a span whose end lies before its start
  // does nothing.
  for (; x < end; ++x)
    b[x] = static_cast<int16_t>((p[x] * 128 * take + keep * b[x]) >> 15);
}

} // namespace

void CVCASimpleBlurBck::Blend(const TCImageView<TTGray>& image, int32_t keep) {
  // The two factors add up to 32767, so a blend never leaves the 16-bit range. A keep of 0 turns a
  // pixel of 255 into 32640 x 32767 >> 15 = 32639.
  const int32_t take = 32767 - keep;
  // Limited by background, frame and mask alike, so no row is read past the shortest of them.
  const int rows = std::min({dy_, image.dy, mask_.GetRowCount()});
  const int cols = std::min(dx_, image.dx);
  for (int y = 0; y < rows; ++y) {
    int16_t* b = background_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(dx_);
    // The row is walked as plain bytes, which needs TTGray to be exactly one byte.
    const uint8_t* p = &image.Row(y)->y;
    for (const kwlib::CRun& run : mask_.GetRow(y))
      BlendSpan(b, p, std::max(run.start, 0), std::min(run.end, cols), take, keep);
  }
}

// Neither the mask nor the elapsed time plays a part here; the weight alone decides.
void CVCASimpleBlurBck::BlendRect(int x, int y, const TCImageView<TTGray>& patch, float weight) {
  if (!Guard("ynq::CVCASimpleBlurBck::BlendRect", __LINE__) || !patch.ptr)
    return;
  const int32_t w = static_cast<int32_t>(std::clamp(std::isnan(weight) ? 0.0f : weight, 0.0f, 1.0f) * 32767.0f);
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Summed in 64 bits so that a far-off corner cannot overflow. A patch 3 wide at x = -1 ends at 2
  // and covers columns 0 and 1.
  const int x1 = static_cast<int>(std::min<int64_t>(int64_t{x} + patch.dx, dx_));
  const int y1 = static_cast<int>(std::min<int64_t>(int64_t{y} + patch.dy, dy_));
  for (int yy = y0; yy < y1; ++yy) {
    int16_t* b = background_.data() + static_cast<std::size_t>(yy) * static_cast<std::size_t>(dx_);
    // Patch rows count from the unclipped y, so a patch that starts above the background skips its
    // hidden rows.
    const TTGray* p = patch.Row(yy - y);
    for (int xx = x0; xx < x1; ++xx)
      b[xx] = static_cast<int16_t>(((32767 - w) * b[xx] + p[xx - x].y * 128 * w) >> 15);
  }
}

void CVCASimpleBlurBck::GetBck8Image(TCImageView<TTGray>& out) const {
  Guard("ynq::CVCASimpleBlurBck::GetBck8Image", __LINE__);
  out.Create(dx_, dy_);
  for (int y = 0; y < dy_; ++y) {
    const int16_t* b = background_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(dx_);
    TTGray* r = out.Row(y);
    for (int x = 0; x < dx_; ++x)
      r[x].y = static_cast<uint8_t>(b[x] >> 7);
  }
}

bool CVCASimpleBlurBck::SetAuxData(const CRefData& aux) {
  Guard("ynq::CVCASimpleBlurBck::SetAuxData", __LINE__);
  const int key = Token("Bck");
  if (!aux || !aux->HasKey(key)) {
    reason_ = "No Bck field in aux data.";
    return false;
  }
  const CKWMem bytes = aux->GetMem(key);
  CKWImage image;
  // All checks come before the first write, so a refused item cannot leave a half-copied
  // background.
  try {
    // A block without bytes would read as a default image: it is refused like any unreadable one.
    if (!bytes.HasBuffer() || bytes.GetSize() < 1)
      throw CException("no bytes", kSource, __LINE__);
    image.LoadFromKWMem(bytes);
  } catch (const std::exception&) {
    reason_ = "Bck is not an image.";
    return false;
  }
  if (image.IsEmpty() || image.GetPixelFormat() != kwlib::kPixelFormatGray) {
    reason_ = "Bck is not a gray image.";
    return false;
  }
  // A background of another size is copied over the part both have.
  const int rows = std::min(dy_, image.GetDyInPixels());
  const int cols = std::min(dx_, image.GetDxInPixels());
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = image.GetPtrAs<uint8_t>(0, y);
    int16_t* b = background_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(dx_);
    for (int x = 0; x < cols; ++x)
      b[x] = static_cast<int16_t>(row[x] * 128);
  }
  reason_.clear();
  return true;
}

// The low seven bits are lost on the way: a sample of 16547 is stored as 129 and comes back as
// 16512.
CRefData CVCASimpleBlurBck::GetAuxData() const {
  Guard("ynq::CVCASimpleBlurBck::GetAuxData", __LINE__);
  CRefData aux;
  // A background without pixels gives an empty tree, which SetAuxData refuses for its missing
  // item.
  if (dx_ < 1 || dy_ < 1)
    return aux;
  CKWImage image;
  image.CreateBySizeInPixels(kwlib::kPixelFormatGray, dx_, dy_);
  for (int y = 0; y < dy_; ++y) {
    uint8_t* row = image.GetPtrAs<uint8_t>(0, y);
    const int16_t* b = background_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(dx_);
    for (int x = 0; x < dx_; ++x)
      row[x] = static_cast<uint8_t>(b[x] >> 7);
  }
  CKWMem block;
  image.SaveToKWMem(block);
  aux->AddMem(Token("Bck"), block);
  return aux;
}

} // namespace ynq
