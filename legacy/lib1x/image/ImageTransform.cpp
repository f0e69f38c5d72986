/*
 * Maps window positions into the source image and reads them from a pyramid of half-size copies.
 * Transform calls Sample twice with different step limits and blends the two results. Sample maps
 * the window's corners, and SelectLevel walks down the pyramid, halving matrix, anchor and region
 * at each level while Reach makes or completes that level. Blocks are computed once and stay
 * marked until Invalidate or Clear, so SetSource must come before sampling and again whenever the
 * source's pixels change. The source is held by pointer and must outlive its use here.
 */
#include "legacy/lib1x/image/ImageTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace NBase {

namespace {

// Turns a null pointer and an image without pixels into the same exception; the line argument only
// labels where the error is reported.
const CKWImageImplBase& ImplOf(const CKWImage* image, int line) {
  if (image == nullptr || !image->IsAssigned()) throw ENullPtr(TSourceLocation::At("KWImage_Impl", line));
  return *image->Impl();
}

// Only 1- and 4-byte samples are sampled or halved.
void CheckSampleSize(const CKWImageImplBase& impl, int line) {
  const int s = impl.GetSampleSize();
  if (s != 1 && s != 4) throw ERange(TSourceLocation::At("KWImage_Impl", line));
}

// Negates in unsigned arithmetic, because -INT32_MIN would overflow a signed int. That one value
// comes back unchanged, still negative.
int32_t Abs(int32_t v) { return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v; }

// Brings a product of two 16.16 numbers back to 16.16. The shift rounds down, so -1 stays -1 and
// does not become 0.
int32_t Shift16(int64_t v) { return static_cast<int32_t>(v >> 16); }

void Allocate(CKWImage& image, int format, int width, int height) {
  if (!IsPixelFormat(format)) throw ERange(TSourceLocation::At("PixelFormat", 479));
  image.CreateBySizeInPixels(format, width, height);
}

// The float means of a 1-byte image's samples below and above trunc(mean), each the mean itself
// when none qualifies.
void SplitMeans(const CKWImageImplBase& image, float mean, float& lower, float& upper) {
  // Samples equal to the truncated mean count for neither side: with 10, 20 and 30 the mean is 20,
  // lower becomes 10 and upper 30.
  const int cut = static_cast<int>(mean);
  int64_t lowSum = 0, lowCount = 0, highSum = 0, highCount = 0;
  for (int y = 0; y < image.GetDyInSamples(); ++y) {
    const uint8_t* row = image.GetPtr(0, y);
    for (int x = 0; x < image.GetDxInSamples(); ++x) {
      const int v = row[x];
      if (v < cut) lowSum += v, ++lowCount;
      else if (v > cut) highSum += v, ++highCount;
    }
  }
  lower = lowCount ? static_cast<float>(lowSum) / static_cast<float>(lowCount) : mean;
  upper = highCount ? static_cast<float>(highSum) / static_cast<float>(highCount) : mean;
}

} // namespace

// ---- Pyramid levels ------------------------------------------------------------------------------

CKWImageTransform::CMipMapper::CMipMap::CMipMap(const CKWImage* parent, CMipMap* parentLevel, int level,
                                                TPoint corner1, TPoint corner2)
    : parent_(parent), parentLevel_(parentLevel), level_(level) {
  const CKWImageImplBase& p = ImplOf(parent, 700);
  CheckSampleSize(p, 701);
  const int width = p.GetDxInPixels(), height = p.GetDyInPixels();
  // One block covers 16 samples here and 32 in the parent. The extra block takes the remainder: a
  // parent 100 wide gives a level 50 wide and 100 / 32 + 1 = 4 blocks. A parent 64 wide gets 3
  // blocks for 32 pixels; the third is empty and its loops do nothing.
  blocksAcross_ = width / 32 + 1;
  blocksDown_ = height / 32 + 1;
  computed_.assign(static_cast<size_t>(blocksAcross_) * static_cast<size_t>(blocksDown_), false);
  const int format = p.GetPixelFormat();
  const int sw = GetSampleDx(format), sh = GetSampleDy(format);
  // Half the size, rounded down to whole samples: with samples two pixels wide, 70 becomes 35 and
  // then 34.
  Allocate(*this, format, width / 2 / sw * sw, height / 2 / sh * sh);
  EnsureRegion(corner1, corner2);
}

bool CKWImageTransform::CMipMapper::CMipMap::IsComputed(int bx, int by) const {
  if (bx < 0 || by < 0 || bx >= blocksAcross_ || by >= blocksDown_) return false;
  return computed_[static_cast<size_t>(by) * static_cast<size_t>(blocksAcross_) + static_cast<size_t>(bx)];
}

// Clears only the marks. The pixel buffer stays allocated and is overwritten as blocks are
// computed again.
void CKWImageTransform::CMipMapper::CMipMap::Invalidate() { std::fill(computed_.begin(), computed_.end(), false); }

void CKWImageTransform::CMipMapper::CMipMap::EnsureRegion(TPoint corner1, TPoint corner2) {
  // The corners are 16.16 positions at this level's scale. >> 16 gives the whole position and / 16
  // its block, both ends included: x from 20.0 to 40.0 covers blocks 1 and 2. Clamping drops
  // blocks beyond the grid, and a region wholly outside it leaves the loops empty.
  const int x0 = std::max(0, (corner1.x >> 16) / 16), x1 = std::min((corner2.x >> 16) / 16, blocksAcross_ - 1);
  const int y0 = std::max(0, (corner1.y >> 16) / 16), y1 = std::min((corner2.y >> 16) / 16, blocksDown_ - 1);
  for (int by = y0; by <= y1; ++by)
    for (int bx = x0; bx <= x1; ++bx) ComputeBlock(bx, by);
}

void CKWImageTransform::CMipMapper::CMipMap::ComputeBlock(int bx, int by) {
  // Also ends the recursion from deeper levels, which may ask for blocks past this level's edge.
  if (bx < 0 || by < 0 || bx >= blocksAcross_ || by >= blocksDown_ || IsComputed(bx, by)) return;
  // The 16 x 16 block reads 32 x 32 parent samples, which are four parent blocks: block 1 reads
  // samples 32 to 63, blocks 2 and 3. They must be filled first. Level 1 has no parent level
  // because it reads the source image itself.
  if (parentLevel_ != nullptr)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) parentLevel_->ComputeBlock(2 * bx + i, 2 * by + j);
  const CKWImageImplBase& p = ImplOf(parent_, 710);
  const CKWImageImplBase& out = Checked(711);
  const int bytes = out.GetSampleSize();
  // Sample rows and columns; for 1-byte formats those are the pixels.
  const int xEnd = std::min(16 * bx + 16, out.GetDxInSamples()), yEnd = std::min(16 * by + 16, out.GetDyInSamples());
  for (int y = 16 * by; y < yEnd; ++y) {
    const uint8_t* r0 = p.GetPtr(0, 2 * y);
    const uint8_t* r1 = p.GetPtr(0, 2 * y + 1);
    uint8_t* o = out.GetPtr(0, y);
    for (int x = 16 * bx; x < xEnd; ++x)
      for (int b = 0; b < bytes; ++b) {
        // Each byte is averaged with the same byte of the neighbouring samples, so the channels of
        // a 4-byte sample don't mix. The shift truncates: 1 + 2 + 2 + 2 = 7 gives 1.
        const int a = (2 * x) * bytes + b, c = (2 * x + 1) * bytes + b;
        o[x * bytes + b] = static_cast<uint8_t>((r0[a] + r0[c] + r1[a] + r1[c]) >> 2);
      }
  }
  computed_[static_cast<size_t>(by) * static_cast<size_t>(blocksAcross_) + static_cast<size_t>(bx)] = true;
}

// ---- The pyramid ---------------------------------------------------------------------------------

void CKWImageTransform::CMipMapper::SetImage(const CKWImage* image) {
  int width = 0, height = 0;
  if (image != nullptr && image->IsAssigned()) {
    width = image->Impl()->GetDxInPixels();
    height = image->Impl()->GetDyInPixels();
  }
  // With the same size and format the levels keep their buffers and only lose their marks. This
  // also holds when the same image is set again, which is how new pixels in it get noticed.
  if (source_ != nullptr && !levels_.empty() && width == width_ && height == height_ &&
      image != nullptr && image->IsAssigned() &&
      levels_.front()->Impl()->GetPixelFormat() == image->Impl()->GetPixelFormat()) {
    Invalidate();
    // Only the first level reads the source; the deeper ones read the level above them, so their
    // parents stay as they are.
    levels_.front()->SetParent(image);
  } else {
    Clear();
  }
  source_ = image;
  width_ = width;
  height_ = height;
}

void CKWImageTransform::CMipMapper::Invalidate() {
  for (auto& level : levels_) level->Invalidate();
}

CKWImageTransform::CMipMapper::CMipMap* CKWImageTransform::CMipMapper::Reach(int n, TPoint corner1, TPoint corner2) {
  if (n <= static_cast<int>(levels_.size())) {
    CMipMap* level = levels_[static_cast<size_t>(n - 1)].get();
    level->EnsureRegion(corner1, corner2);
    return level;
  }
  // Level n sits at index n - 1, so its parent is at n - 2 and must exist already. Both callers
  // therefore go through the levels in order from 1.
  CMipMap* parentLevel = n >= 2 ? levels_[static_cast<size_t>(n - 2)].get() : nullptr;
  const CKWImage* parent = parentLevel ? static_cast<const CKWImage*>(parentLevel) : source_;
  // Levels are held by unique_ptr, so their addresses stay the same when the vector grows and the
  // parent pointers between them remain valid.
  levels_.push_back(std::make_unique<CMipMap>(parent, parentLevel, n, corner1, corner2));
  return levels_.back().get();
}

const CKWImage* CKWImageTransform::CMipMapper::GetLevel(int n) {
  if (source_ == nullptr) return nullptr;
  if (n <= 0) return source_;
  const CKWImage* level = source_;
  for (int i = 1; i <= n; ++i) {
    // Shifted in 64 bits, because a width of 32768 or more would overflow 16.16 before it is
    // halved.
    const TPoint corner2{static_cast<int32_t>((static_cast<int64_t>(width_) << 16) >> i),
                         static_cast<int32_t>((static_cast<int64_t>(height_) << 16) >> i)};
    CMipMap* m = Reach(i, TPoint{}, corner2);
    for (int by = 0; by < m->BlocksDown(); ++by)
      for (int bx = 0; bx < m->BlocksAcross(); ++bx) m->ComputeBlock(bx, by);
    level = m;
    // Stops early when nothing is left to halve, so the result can be a shallower level than asked
    // for: a one-byte 8 x 8 image goes to 4, 2 and 1, and GetLevel(5) returns level 3.
    if (m->Impl()->GetDxInPixels() < 2 || m->Impl()->GetDyInPixels() < 2) break;
  }
  return level;
}

const CKWImage* CKWImageTransform::CMipMapper::SelectLevel(int32_t matrix[4], TPoint& anchor, TPoint corner1,
                                                           TPoint corner2, int32_t limit, int32_t& coefficient) {
  if (source_ == nullptr) throw ENullPtr(TSourceLocation::At("KWImage_Impl", 720));
  // The largest coefficient stands for the sampling step. With a step of 5.0, a limit of 2.0 goes
  // down two levels (5.0, 2.5, 1.25) and a limit of 4.0 goes down one (5.0, 2.5). If the picture
  // becomes too small first, the returned coefficient can stay above the limit.
  int32_t c = std::max({Abs(matrix[0]), Abs(matrix[1]), Abs(matrix[2]), Abs(matrix[3])});
  const CKWImage* image = source_;
  int level = 0;
  // A level of 2 pixels or fewer across or down has nothing left to halve.
  auto small = [](const CKWImage* i) { return i->Impl()->GetDxInPixels() <= 2 || i->Impl()->GetDyInPixels() <= 2; };
  while (c > limit && !small(image)) {
    // A point at position p lies at p / 2 one level down, so matrix, anchor and region must be
    // halved together before Reach. Matrix and anchor belong to the caller and are changed in
    // place; the corners are copies.
    for (int i = 0; i < 4; ++i) matrix[i] >>= 1;
    anchor.x >>= 1;
    anchor.y >>= 1;
    corner1.x >>= 1;
    corner1.y >>= 1;
    corner2.x >>= 1;
    corner2.y >>= 1;
    ++level;
    image = Reach(level, corner1, corner2);
    c >>= 1;
  }
  coefficient = c;
  return image;
}

// ---- The transform -------------------------------------------------------------------------------

void CKWImageTransform::SetSource(const CKWImage* source) {
  source_ = source;
  mipMapper_.SetImage(source);
}

void CKWImageTransform::SetFromPoints(TPoint tr0, TPoint p0, TPoint p1, TPoint tr1) {
  const int64_t axis = static_cast<int64_t>(tr1.x) - tr0.x;
  if (axis == 0) throw ERange(TSourceLocation::At("ImageTransform", 30));
  imageAnchor_ = p0;
  windowAnchor_ = tr0;
  // The quotient is scaled by 65536 to stay 16.16. With a window length of 10.0 and an image
  // vector of (20.0, 5.0), a is 131072 (2.0) and b is 32768 (0.5). One step right in the window
  // then moves (2.0, 0.5) in the image and one step down moves (-0.5, 2.0): a rotation with
  // uniform scale.
  const int64_t a = ((static_cast<int64_t>(p1.x) - p0.x) * 65536) / axis;
  const int64_t b = ((static_cast<int64_t>(p1.y) - p0.y) * 65536) / axis;
  m_[0] = static_cast<int32_t>(a);
  m_[1] = static_cast<int32_t>(b);
  m_[2] = static_cast<int32_t>(-b);
  m_[3] = static_cast<int32_t>(a);
}

CKWImageTransform::TPoint CKWImageTransform::MapPoint(TPoint w) const {
  // Works relative to the anchors, so the window anchor lands exactly on the image anchor whatever
  // the matrix is.
  const int64_t dx = static_cast<int64_t>(w.x) - windowAnchor_.x, dy = static_cast<int64_t>(w.y) - windowAnchor_.y;
  return TPoint{static_cast<int32_t>(imageAnchor_.x + ((m_[0] * dx + m_[2] * dy) >> 16)),
                static_cast<int32_t>(imageAnchor_.y + ((m_[1] * dx + m_[3] * dy) >> 16))};
}

void CKWImageTransform::Scale(int32_t factor) {
  // The factor is 16.16, so 65536 changes nothing and 16384 divides by four. The low bits shifted
  // out are lost, so scaling back up need not restore the matrix.
  for (int32_t& m : m_) m = Shift16(static_cast<int64_t>(m) * factor);
}

void CKWImageTransform::Rotate(int32_t angle) {
  // The angle is in radians as 16.16. All four new coefficients are computed from the old matrix
  // before SetMatrix replaces it; the anchors stay, so the turn is about the anchor point.
  const double a = angle / 65536.0;
  const int64_t c = static_cast<int64_t>(std::trunc(std::cos(a) * 65536)), s = static_cast<int64_t>(std::trunc(std::sin(a) * 65536));
  const int64_t r0 = c, r1 = -s, r2 = s, r3 = c;
  const int32_t m0 = Shift16(r0 * m_[0] + r1 * m_[2]), m1 = Shift16(r0 * m_[1] + r1 * m_[3]);
  const int32_t m2 = Shift16(r2 * m_[0] + r3 * m_[2]), m3 = Shift16(r2 * m_[1] + r3 * m_[3]);
  SetMatrix(m0, m1, m2, m3);
}

bool CKWImageTransform::Sample(CKWImage& target, int32_t limit, int32_t& coefficient) {
  const CKWImageImplBase& t = target.Checked(730);
  ImplOf(source_, 731);
  CheckSampleSize(t, 732);
  const int W = t.GetDxInSamples(), H = t.GetDyInSamples(), bytes = t.GetSampleSize();
  // Window coordinates are 16.16.
  if (W > 32767 || H > 32767) throw ERange(TSourceLocation::At("ImageTransform", 734));
  // The mapping is linear, so the box around the four mapped corners encloses the whole mapped
  // window. The size check above keeps W << 16 and H << 16 within 32 bits.
  TPoint corners[4] = {MapPoint({0, 0}), MapPoint({W << 16, 0}), MapPoint({0, H << 16}), MapPoint({W << 16, H << 16})};
  TPoint lo = corners[0], hi = corners[0];
  for (const TPoint& p : corners) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  // SelectLevel halves what it is given, so it gets copies and the members stay at the source's
  // scale.
  int32_t m[4] = {m_[0], m_[1], m_[2], m_[3]};
  TPoint anchor = imageAnchor_;
  const CKWImageImplBase& L = *mipMapper_.SelectLevel(m, anchor, lo, hi, limit, coefficient)->Impl();
  if (L.GetSampleSize() != bytes) throw ERange(TSourceLocation::At("KWImage_Impl", 733));
  const int64_t levelW = L.GetDxInSamples(), levelH = L.GetDyInSamples();
  // 64-bit positions: a hostile matrix walks far outside without wrapping.
  int64_t rowX = anchor.x + ((static_cast<int64_t>(m[0]) * -windowAnchor_.x + static_cast<int64_t>(m[2]) * -windowAnchor_.y) >> 16);
  // The row start is window position (0, 0) mapped at the level's scale. The window anchor is not
  // halved, since only image positions shrink with the level.
  int64_t rowY = anchor.y + ((static_cast<int64_t>(m[1]) * -windowAnchor_.x + static_cast<int64_t>(m[3]) * -windowAnchor_.y) >> 16);
  bool outside = false;
  for (int j = 0; j < H; ++j) {
    int64_t x = rowX, y = rowY;
    uint8_t* out = t.GetPtr(0, j);
    for (int i = 0; i < W; ++i, x += m[0], y += m[1], out += bytes) {
      // Interpolation also reads the right and lower neighbours, so the last column and row count
      // as outside: in a level 10 samples wide, whole positions 0 to 8 are inside.
      if (x < 0 || (x >> 16) >= levelW - 1 || y < 0 || (y >> 16) >= levelH - 1) {
        std::fill(out, out + bytes, uint8_t{255});
        outside = true;
        continue;
      }
      const int X = static_cast<int>(x >> 16), Y = static_cast<int>(y >> 16);
      // Keeps the top 8 bits of each fraction. The four weights add up to 65536, so the sum fits
      // 32 bits and >> 16 gives a byte. With fx 128, fy 0 and neighbours 10 and 20 the result is
      // 15.
      const uint32_t fx = static_cast<uint32_t>(x >> 8) & 255, fy = static_cast<uint32_t>(y >> 8) & 255;
      const uint8_t* r0 = L.GetPtr(X, Y);
      const uint8_t* r1 = L.GetPtr(X, Y + 1);
      bool all255 = true;
      for (int b = 0; b < bytes; ++b) {
        const uint32_t a = r0[b], bb = r0[bytes + b], c = r1[b], d = r1[bytes + b];
        const uint32_t v = ((d * fx + c * (256 - fx)) * fy + (a * (256 - fx) + bb * fx) * (256 - fy)) >> 16;
        out[b] = static_cast<uint8_t>(v);
        all255 = all255 && v == 255;
      }
      // 255 marks the outside samples only.
      if (all255) out[0] = 254;
    }
    rowX += m[2];
    rowY += m[3];
  }
  if (outside && bytes == 1) {
    auto at = [&](int x, int y) -> uint8_t& { return *t.GetPtr(x, y); };
    // The starting value is the last inside sample found, going column by column, within 2500
    // samples of the bottom right corner; it stays 1 when there is none.
    int fill = 1;
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y) {
        const int64_t ex = x - W, ey = y - H;
        if (at(x, y) != 255 && ex * ex + ey * ey < 6250000) fill = at(x, y);
      }
    int running = fill;
    // Carries the last inside value into the outside samples along a walk. A row of 255 255 40 50
    // 255, walked from its centre to the right and then to the left, becomes 40 40 40 50 50.
    auto step = [&](int x, int y) {
      uint8_t& v = at(x, y);
      if (v == 255) v = static_cast<uint8_t>(running);
      else running = v;
    };
    if (H > 0 && W > 0) {
      // The middle row must be filled first: each column walk starts on it and takes its first
      // value from there.
      for (int x = W / 2; x < W; ++x) step(x, H / 2);
      for (int x = W / 2; x >= 0; --x) step(x, H / 2);
      for (int x = 0; x < W; ++x) {
        for (int y = H / 2; y >= 0; --y) step(x, y);
        for (int y = H / 2; y < H; ++y) step(x, y);
      }
    }
  }
  return outside;
}

void CKWImageTransform::Transform(CKWImage& target) {
  const CKWImageImplBase& t = target.Checked(800);
  ImplOf(source_, 801);
  CheckSampleSize(t, 802);
  const int format = t.GetPixelFormat(), bytes = t.GetSampleSize();
  const int width = t.GetDxInPixels(), height = t.GetDyInPixels();
  const int W = t.GetDxInSamples(), H = t.GetDyInSamples();
  if (bytes == 4 && mode_ == 2) throw ERange(TSourceLocation::At("ImageTransform", 803));
  int32_t c = 65536, unused = 0;
  if (mode_ == 2) {
    Allocate(work1_, format, 4 * width, 2 * height);
    Allocate(work2_, format, 4 * width, 2 * height);
    // A quarter of the step with four times the anchor makes each window sample a 4 x 4 block of
    // the work images. Being only 2 * height high, they cover the upper half of the window, which
    // leaves the target's lower half free for a second result.
    windowAnchor_.x = static_cast<int32_t>(static_cast<int64_t>(windowAnchor_.x) * 4);
    windowAnchor_.y = static_cast<int32_t>(static_cast<int64_t>(windowAnchor_.y) * 4);
    const int32_t saved[4] = {m_[0], m_[1], m_[2], m_[3]};
    Scale(16384);
    Sample(work1_, 2 * 65536, c);
    Sample(work2_, 4 * 65536, unused);
    windowAnchor_.x >>= 2;
    windowAnchor_.y >>= 2;
    // Back to the caller's matrix exactly, low bits included.
    SetMatrix(saved[0], saved[1], saved[2], saved[3]);
  } else {
    Allocate(work1_, format, width, height);
    // The lower limit goes further down the pyramid, so the target first holds the coarser
    // sampling and work1_ the finer one; they are blended into the target in place.
    Sample(target, 2 * 65536, c);
    Sample(work1_, 4 * 65536, unused);
  }
  // A coefficient of 1.25 gives h = 16384 and g = 49152: three quarters fine, one quarter coarse.
  // Just past a step of 2.0 the level changes and the coefficient falls to about 1.0, where the
  // coarse share is near 0, so the result doesn't jump. When both samplings use the same level the
  // weights cancel out and the bytes stay as they are.
  const int64_t h = static_cast<int64_t>(c) - 65536, g = 65536 - h;
  auto blend = [&](int fine, int coarse) {
    return static_cast<uint8_t>(std::clamp<int64_t>((fine * g + coarse * h) >> 16, 0, 255));
  };
  const CKWImageImplBase& w1 = work1_.Checked(810);
  if (mode_ == 0 || mode_ == 1 || bytes == 4) {
    int64_t sum = 0;
    for (int y = 0; y < H; ++y) {
      uint8_t* o = t.GetPtr(0, y);
      const uint8_t* f = w1.GetPtr(0, y);
      for (int i = 0; i < W * bytes; ++i) {
        o[i] = blend(f[i], o[i]);
        sum += o[i];
      }
    }
    // Statistics are made only in mode 1 and for 1-byte samples; otherwise the mean values keep
    // what an earlier call left.
    if (mode_ != 1 || bytes != 1) return;
    mean_ = W * H > 0 ? static_cast<float>(sum) / static_cast<float>(W * H) : 0.0f;
    SplitMeans(t, mean_, lowerMean_, upperMean_);
    return;
  }
  if (mode_ != 2) return; // other modes keep the coarser sampling
  const CKWImageImplBase& w2 = work2_.Checked(811);
  const int half = H / 2;
  int64_t sum = 0;
  // Each target column and row r reduces one 4 x 4 block: its minimum goes to row r and its
  // maximum to row r + half. A 24 x 48 target has a 96 x 96 work image, with minima in rows 0 to
  // 23 and maxima in rows 24 to 47.
  for (int r = 0; r < half; ++r)
    for (int x = 0; x < W; ++x) {
      int lo = 255, hi = 0;
      for (int yy = 4 * r; yy < 4 * r + 4; ++yy) {
        uint8_t* a = w1.GetPtr(4 * x, yy);
        const uint8_t* b = w2.GetPtr(4 * x, yy);
        for (int k = 0; k < 4; ++k) {
          // Here the finer sampling is work 2.
          const uint8_t v = blend(b[k], a[k]);
          // Written back because SplitMeans below reads the blended samples from work1_.
          a[k] = v;
          sum += v;
          if (v != 255) lo = std::min<int>(lo, v), hi = std::max<int>(hi, v);
        }
      }
      *t.GetPtr(x, r) = static_cast<uint8_t>(lo);
      *t.GetPtr(x, r + half) = static_cast<uint8_t>(hi);
    }
  // The work image has 8 samples for each target sample, 4 across and 2 down, hence the 0.125: a
  // 24 x 48 target sums 96 * 96 = 9216 = 8 * 1152 values.
  mean_ = W * H > 0 ? static_cast<float>(static_cast<double>(sum) / (H * W) * 0.125) : 0.0f;
  SplitMeans(w1, mean_, lowerMean_, upperMean_);
}

} // namespace NBase
