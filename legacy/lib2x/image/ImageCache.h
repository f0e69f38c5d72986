#pragma once
// The current frame as 8-bit planes (luminance, U, V) at any power-of-two reduction, made
// lazily and at most once per frame from a native UYVY image or its miniature (a power-of-two
// reduction of it): levels at or below the miniature's resolution come from the miniature.
// The controlled cache also keeps a luminance histogram of each frame.
#include <cstdint>
#include <vector>

#include "legacy/lib2x/base/RefCounter.h"
#include "legacy/lib2x/image/ImagePyramid.h"

namespace ynq {

// A luminance histogram: 256 bins and their total.
struct CHistogram {
  int32_t bins[256] = {};
  int32_t total = 0;
  void Clear() {
    for (int32_t& bin : bins)
      bin = 0;
    total = 0;
  }
};

class CImageCache : public CRefCounter {
public:
  enum TKind { kLuminance = 0, kU = 1, kV = 2 };

  // The plane of that kind at that level; a private copy where the plane wraps a caller's
  // memory. Empty for another kind, a level outside the pyramids, or a frame whose sizes did not
  // hold (no plane of a wrong size is ever fed or made).
  TCImageView<TTGray> MakeOwned(int level, int kind);
  int GetMiniatureLevel() const { return m_miniatureLevel; }
  const CImagePyramid& GetPyramid(int kind) const { return m_pyramids[kind]; }

protected:
  TCImageView<TTGray> MakeImpl(int level, int kind);

  int m_finest = INT32_MAX;
  CImagePyramid m_pyramids[3];
  int m_miniatureLevel = 0;
  TCImageView<TTUYVY> m_native;
  TCImageView<TTUYVY> m_miniature;
  TCSize m_nativeSize;
  TCSize m_miniatureSize;
  TCImageView<TTGray> m_nativeLuminance;
  TCImageView<TTGray> m_miniatureLuminance;
  // Whether the frame's sizes hold: the native image has the set-up size and the miniature is
  // an exact power-of-two reduction of it.
  bool m_sizesHold = false;
};

class CControlledImageCache : public CImageCache {
public:
  // Native size in pixels (even width), the length of the ring of finest-level records (at least
  // 1), and the levels of each pyramid (1 to 31, none smaller than a pixel); "Invalid range"
  // otherwise. Needed before the first frame.
  void Setup(int nativeDx, int nativeDy, int ringLength, int levels);

  // Installs a frame; see the .cpp. False, with the planes of the frame empty, for a frame refused
  // before any work: no set-up yet, or a miniature without pixels.
  bool UpdateSource(int64_t time, const TCImageView<TTUYVY>& native, const TCImageView<TTUYVY>& miniature,
                    const TCImageView<TTGray>& miniatureLuminance);

  const CHistogram& GetHistogram() const { return m_histogram; }
  int64_t GetFrameCounter() const { return m_frames; }
  int64_t GetFrameTime() const { return m_time; }
  const std::vector<int32_t>& GetFinestLevels() const { return m_ring; }

private:
  CHistogram m_histogram;
  int64_t m_frames = 0;
  std::vector<int32_t> m_ring;
  int64_t m_time = 0;
};

} // namespace ynq
