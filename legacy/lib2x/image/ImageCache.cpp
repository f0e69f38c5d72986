/*
 * Serves gray planes of the current frame, doing the work only when a plane is asked for. Setup
 * must come first and sizes the three pyramids; UpdateSource then installs each frame, drops the
 * planes of the last one, fills the histogram and settles in m_sizesHold whether planes may be
 * made. A request takes its source plane from the native image or the miniature, feeds it to the
 * pyramid of that kind once per frame and lets the pyramid scale it down. Meanwhile m_finest notes
 * the levels asked for, and the next UpdateSource files it in the ring.
 */
#include "legacy/lib2x/image/ImageCache.h"

#include <cstdlib>
#include <cstring>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/Logger.h"

namespace ynq {
namespace {

constexpr const char* kSource = "image_cache";
constexpr const char* kUpdate = "ynq::CControlledImageCache::UpdateSource";

// v & (v - 1) clears the lowest set bit: 4 & 3 is 0, but 3 & 2 is 2. Zero is refused, which is the
// ratio when the miniature is larger than the native size.
bool IsPowerOf2(int value) {
  const unsigned v = static_cast<unsigned>(std::abs(value));
  return v != 0 && (v & (v - 1)) == 0;
}

// One plane of a UYVY image at its size in pixels: kind 0 the luminance, 1 U, 2 V.
void Extract(const TCImageView<TTUYVY>& source, TCImageView<TTGray>& plane, int kind) {
  for (int y = 0; y < source.dy; ++y) {
    const TTUYVY* in = source.Row(y);
    TTGray* out = plane.Row(y);
    for (int j = 0; j < source.dx; ++j) {
      const TTUYVY s = in[j];
      out[2 * j].y = kind == 0 ? s.y0 : kind == 1 ? s.u : s.v;
      out[2 * j + 1].y = kind == 0 ? s.y1 : kind == 1 ? s.u : s.v;
    }
  }
}

// A shared view of the image, or an empty one when it has no pixels.
template <class T>
TCImageView<T> Shared(const TCImageView<T>& image) {
  return image.storage && image.ptr ? image : TCImageView<T>();
}

} // namespace

TCImageView<TTGray> CImageCache::MakeOwned(int level, int kind) {
  // Recorded before any check, so a request that yields nothing counts too; level 0 is not
  // recorded, so 1 is the lowest value.
  if (level > 0 && level < m_finest)
    m_finest = level;
  TCImageView<TTGray> plane = MakeImpl(level, kind);
  if (plane.storage && !plane.storage->owns) {
    TCImageView<TTGray> copy;
    copy.Create(plane.dx, plane.dy);
    for (int y = 0; y < plane.dy; ++y)
      std::memcpy(copy.Row(y), plane.Row(y), static_cast<size_t>(plane.dx));
    return copy;
  }
  return plane;
}

TCImageView<TTGray> CImageCache::MakeImpl(int level, int kind) {
  if (kind < kLuminance || kind > kV) {
    LogFailedGuard(kSource, "ynq::CImageCache::MakeImpl", 99, "true");
    return TCImageView<TTGray>();
  }
  CImagePyramid& pyramid = m_pyramids[kind];
  if (!m_sizesHold || level < 0 || level >= pyramid.GetLevelCount())
    return TCImageView<TTGray>();
  // With the miniature at level 2, levels 0 and 1 start from the native plane at level 0, levels 2
  // and up from the miniature. Feeding level 2 first matters, as the pyramid would otherwise
  // reduce level 3 from a finer native plane.
  const bool fromNative = level < m_miniatureLevel;
  const int sourceLevel = fromNative ? 0 : m_miniatureLevel;
  if (!pyramid.IsValid(sourceLevel)) {
    const TCImageView<TTUYVY>& source = fromNative ? m_native : m_miniature;
    const TCSize size{2 * source.dx, source.dy};
    if (!source.ptr || !(pyramid.GetLevelSize(sourceLevel) == size))
      return TCImageView<TTGray>();
    TCImageView<TTGray> plane;
    if (kind == kLuminance) {
      TCImageView<TTGray>& buffer = fromNative ? m_nativeLuminance : m_miniatureLuminance;
      if (!buffer.ptr || buffer.dx != size.dx || buffer.dy != size.dy) {
        buffer = TCImageView<TTGray>();
        buffer.Create(size.dx, size.dy);
      }
      plane = buffer;
    } else {
      plane.Create(size.dx, size.dy);
    }
    Extract(source, plane, kind);
    pyramid.Feed(plane);
  }
  return pyramid.Make(level);
}

void CControlledImageCache::Setup(int nativeDx, int nativeDy, int ringLength, int levels) {
  // The bounds on levels come first, since a shift by 32 or more is undefined. For 640 x 480 at
  // most 9 levels pass: 480 >> 8 is 1, 480 >> 9 is 0.
  if (nativeDx < 2 || nativeDx % 2 != 0 || nativeDy < 1 || ringLength < 1 || levels < 1 || levels > 31 ||
      (nativeDx >> (levels - 1)) < 1 || (nativeDy >> (levels - 1)) < 1)
    throw CException("Invalid range", kSource, __LINE__);
  // Every level is a size detectors may work at.
  std::vector<TCSize> sizes;
  for (int level = 0; level < levels; ++level)
    sizes.push_back({nativeDx >> level, nativeDy >> level});
  for (CImagePyramid& pyramid : m_pyramids)
    pyramid.Init(nativeDx, nativeDy, levels, sizes);
  m_nativeSize = {nativeDx, nativeDy};
  m_ring.assign(static_cast<size_t>(ringLength), INT32_MAX);
  m_nativeLuminance = TCImageView<TTGray>();
  m_nativeLuminance.Create(nativeDx, nativeDy);
  m_histogram.Clear();
  m_frames = 0;
  m_finest = INT32_MAX;
  m_sizesHold = false;
}

bool CControlledImageCache::UpdateSource(int64_t time, const TCImageView<TTUYVY>& native,
                                         const TCImageView<TTUYVY>& miniature, const TCImageView<TTGray>& miniatureLuminance) {
  m_time = time;
  // Files the finished frame's record before it is reset; INT32_MAX means that no level was noted.
  // Before Setup the ring is empty and the modulo would divide by zero.
  if (!m_ring.empty())
    m_ring[static_cast<size_t>(m_frames % static_cast<int64_t>(m_ring.size()))] = m_finest;
  m_finest = INT32_MAX;
  m_sizesHold = false;
  // A frame with nothing to divide by is refused before any ratio or weight is formed.
  if (m_ring.empty() || !miniature.ptr || miniature.dx < 1 || miniature.dy < 1 || !native.ptr || native.dx < 1 ||
      native.dy < 1) {
    if (IsLogEnabled(kLogError))
      WriteLog(kLogError, kSource, kUpdate, __LINE__, "%s", m_ring.empty() ? "frame before set-up" : "frame refused: empty image");
    for (CImagePyramid& pyramid : m_pyramids)
      if (pyramid.IsInitialized())
        pyramid.InvalidateAll();
    m_native = TCImageView<TTUYVY>();
    m_miniature = TCImageView<TTUYVY>();
    return false;
  }

  // The histogram samples one pixel pair in every 4 rows and 8 columns of the miniature, each
  // weighted so that the total comes to about the native pixel count.
  m_histogram.Clear();
  // One pair in 16 is sampled and gives two values, hence the 16 above and the 2 below. For 640 x
  // 480 and a miniature of 80 x 120 pairs the weight is 4915200 / 19200 = 256.
  const int64_t weight = (int64_t{m_nativeLuminance.dx} * m_nativeLuminance.dy * 16) / (int64_t{miniature.dx} * miniature.dy * 2);
  const int32_t w = weight > INT32_MAX ? INT32_MAX : static_cast<int32_t>(weight);
  for (int r = 0; r < (miniature.dy - 1) / 4; ++r) {
    const TTUYVY* row = miniature.Row(2 + 4 * r);
    for (int c = 0; c < (miniature.dx - 1) / 4; ++c) {
      const TTUYVY& s = row[2 + 4 * c];
      m_histogram.bins[s.y0] += w;
      m_histogram.bins[s.y1] += w;
    }
  }
  int64_t total = 0;
  for (const int32_t bin : m_histogram.bins)
    total += bin;
  m_histogram.total = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);

  m_native = Shared(native);
  m_miniature = Shared(miniature);
  m_miniatureSize = {2 * miniature.dx, miniature.dy};
  const int nativeDx = 2 * native.dx;
  bool hold = true;
  // Does not stop at the first failure, so one frame logs each condition it breaks. For 640 x 480
  // against 200 x 150 both ratios are 3, no power of two, and 3 * 200 is 600, not 640.
  auto guard = [&](bool failed, int line, const char* condition) {
    if (failed) {
      LogFailedGuard(kSource, kUpdate, line, condition);
      hold = false;
    }
  };
  guard(m_nativeSize.dx != nativeDx, 215, "native_size_.dx != uyvy_native_img_.GetDxInPixels()");
  guard(m_nativeSize.dy != native.dy, 216, "native_size_.dy != uyvy_native_img_.GetDyInPixels()");
  const int dxRatio = m_nativeSize.dx / m_miniatureSize.dx;
  const int dyRatio = m_nativeSize.dy / m_miniatureSize.dy;
  guard(dxRatio != dyRatio, 219, "dx_ratio != dy_ratio");
  guard(!IsPowerOf2(dxRatio), 220, "!IsPowerOf2( dx_ratio )");
  guard(!IsPowerOf2(dyRatio), 221, "!IsPowerOf2( dy_ratio )");
  guard(dxRatio * m_miniatureSize.dx != m_nativeSize.dx, 222, "dx_ratio*miniature_size_.dx != native_size_.dx");
  guard(dyRatio * m_miniatureSize.dy != m_nativeSize.dy, 223, "dy_ratio*miniature_size_.dy != native_size_.dy");

  for (CImagePyramid& pyramid : m_pyramids)
    pyramid.InvalidateAll();
  m_miniatureLuminance = Shared(miniatureLuminance);
  int level = -1;
  // Counts the halvings down to 1: ratio 4 runs through 4, 2, 1 and gives level 2. Ratio 0 leaves
  // -1, stored as 0, and hold is already false then.
  for (int ratio = std::abs(dxRatio); ratio > 0; ratio /= 2)
    ++level;
  m_miniatureLevel = level < 0 ? 0 : level;
  // Planes come only from a frame whose sizes hold, and only for levels the pyramids have.
  m_sizesHold = hold && m_miniatureLevel < m_pyramids[0].GetLevelCount();
  ++m_frames;
  return true;
}

} // namespace ynq
